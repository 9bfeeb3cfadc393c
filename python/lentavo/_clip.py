"""Whole clips in one call, with numpy's conventions: the output has the
input's type and layout."""
from __future__ import annotations

import ctypes
import math
import warnings
from typing import Callable, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from ._checks import real_number, whole_number
from ._library import ENGINE_NATIVE, default_library, engine_limits
from ._stream import Stream, _range

_INT32_SCALE = 2.0**31

# A speed, or a speed map: (time in seconds of the input, speed) pairs.
SpeedOrMap = Union[float, Sequence[Tuple[float, float]]]


def change_speed(y: np.ndarray, sr: int, speed: Optional[SpeedOrMap] = None, *, stretch_factor: Optional[float] = None,
                 axis: int = 0, library: Optional[ctypes.CDLL] = None, max_pause: Optional[float] = None,
                 pause_speed: Optional[float] = None) -> np.ndarray:
    """Plays y at speed (1.5 plays one and a half times as fast: the output
    is shorter) without a change of pitch, with the native engine; or, with
    stretch_factor instead of speed, makes it that many times as long.

    y holds samples at sr Hz with time on axis (default 0: shape (frames,)
    or (frames, channels), as the tool and the Stream take them). The output
    has y's dtype and layout, floor(frames / speed + 0.5) frames long.
    int16 and float32 go to the engine as they are. float64 is processed in
    float32 (the engine's precision) and returned as float64. int32 (24-bit
    audio as scipy reads it) is scaled by 2^-31 into float32, exactly for
    24-bit audio; 32-bit audio loses the bits below the 24 that float32
    holds; the output is scaled back, rounded to the nearest integer and
    clipped to the int32 range. Raises TypeError for other types and for
    arguments that are not numbers, ValueError for values out of range and
    shapes that cannot be audio.

    speed may also be a speed map, a list of (time, speed) pairs such as
    [(0, 1.0), (30, 1.5)]: from each time (seconds of the input, growing)
    on, y plays at its speed, changed at the nearest frame
    (floor(time * sr + 0.5)); before the first time at natural speed. The
    output then holds floor(frames / speed + 0.5) frames for each stretch
    between changes. max_pause (seconds) and pause_speed shorten pauses, as
    Stream's do: the output is then shorter."""
    return _whole_clip(y, sr, _length_rate(speed, stretch_factor, "speed"), axis, library,
                       dict(max_pause=max_pause, pause_speed=pause_speed))


def time_stretch(y: np.ndarray, sr: int, rate: Optional[SpeedOrMap] = None, *, stretch_factor: Optional[float] = None,
                 axis: int = -1, library: Optional[ctypes.CDLL] = None, max_pause: Optional[float] = None,
                 pause_speed: Optional[float] = None) -> np.ndarray:
    """librosa.effects.time_stretch's meaning with the native engine: rate
    2 makes y twice as fast (half as long), and time is the last axis by
    default, so multi-channel audio is (channels, frames) as librosa loads
    it. stretch_factor instead of rate gives the length factor. Types, the
    result's layout, the checks and the pause settings are change_speed's."""
    return _whole_clip(y, sr, _length_rate(rate, stretch_factor, "rate"), axis, library,
                       dict(max_pause=max_pause, pause_speed=pause_speed))


def stretch(y: np.ndarray, sr: int, speed: SpeedOrMap, library: Optional[ctypes.CDLL] = None) -> np.ndarray:
    """Deprecated: the name read as a length factor although it
    takes a speed. change_speed(y, sr, speed) does the same; time_stretch
    follows librosa."""
    warnings.warn("lentavo.stretch(y, sr, speed) is deprecated: use lentavo.change_speed(y, sr, speed) "
                  "(speed > 1 is shorter), lentavo.time_stretch(y, sr, rate) for librosa's conventions, "
                  "or stretch_factor= for a length factor", DeprecationWarning, stacklevel=2)
    return change_speed(y, sr, speed, library=library)


def _length_rate(speed: Optional[SpeedOrMap], stretch_factor: Optional[float], name: str) -> Tuple[str, object]:
    """The one rate given, as Stream's keyword and its value, or "map" and
    the checked speed map."""
    if (speed is None) == (stretch_factor is None):
        raise TypeError("give one of %s and stretch_factor" % name)
    if isinstance(speed, (list, tuple)):
        return "map", _speed_map(speed, name)
    if speed is not None:
        return "speed", real_number(speed, name)
    return "stretch", real_number(stretch_factor, "stretch_factor")


def _speed_map(pairs: Sequence[Tuple[float, float]], name: str) -> List[Tuple[float, float]]:
    """pairs as (time, speed) floats, the times finite, from 0 on and
    growing; the speeds are the engine's to check."""
    checked: List[Tuple[float, float]] = []
    for pair in pairs:
        if not isinstance(pair, (list, tuple)) or len(pair) != 2:
            raise TypeError("a speed map's entries are (time, speed) pairs, not %r" % (pair,))
        time = real_number(pair[0], "a time of the %s map" % name)
        speed = real_number(pair[1], "a speed of the %s map" % name)
        if not (math.isfinite(time) and time >= 0):
            raise ValueError("a speed map's times are seconds from 0 on, not %r" % (pair[0],))
        if checked and time <= checked[-1][0]:
            raise ValueError("a speed map's times must grow: %r comes after %r" % (pair[0], checked[-1][0]))
        checked.append((time, speed))
    if not checked:
        raise ValueError("the %s map is empty: give (time, speed) pairs" % name)
    return checked


def _through_stream(stream: Stream, samples: np.ndarray, sr: int, speed_map: Optional[List[Tuple[float, float]]],
                    lib: ctypes.CDLL) -> np.ndarray:
    """samples through the stream and its flush; with a speed map, the
    samples go in up to each change's frame and the rate changes there."""
    pieces = []
    start = 0
    for time, speed in speed_map or []:
        frame = min(int(math.floor(time * sr + 0.5)), len(samples))
        if frame > start:
            pieces.append(stream.process(samples[start:frame]))
            start = frame
        if not stream.set_rate(speed):
            limits = engine_limits(lib, ENGINE_NATIVE)
            raise ValueError("speed %r of the map is outside the working range (%s)"
                             % (speed, _range(limits.min_speed, limits.max_speed)))
    pieces.append(stream.process(samples[start:]))
    return np.concatenate(pieces + [stream.flush()])


def _whole_clip(y: np.ndarray, sr: int, rate: Tuple[str, object], axis: int, library: Optional[ctypes.CDLL],
                pauses: Optional[Dict[str, Optional[float]]] = None) -> np.ndarray:
    """y through one native stream at rate (Stream's keyword and value) and
    the pause settings, back in y's dtype and layout."""
    if sr is None:
        raise TypeError("sr is required: the native engine works at the input's own sample rate")
    sr = whole_number(sr, "sr")
    y = np.asarray(y)
    lib = library or default_library()
    frames = _frames_view(y, whole_number(axis, "axis"), engine_limits(lib, ENGINE_NATIVE).max_channels)
    samples, restore = _engine_samples(frames)
    speed_map = rate[1] if rate[0] == "map" else None
    keyword = {} if speed_map is not None else {rate[0]: rate[1]}
    with Stream(sample_rate=sr, channels=samples.shape[1], dtype=samples.dtype, library=lib, **keyword,
                **(pauses or {})) as stream:
        out = _through_stream(stream, samples, sr, speed_map, lib)
    out = restore(out.reshape(-1, samples.shape[1]))
    return np.ascontiguousarray(np.moveaxis(out, 0, axis)) if y.ndim == 2 else out.reshape(-1)


def _frames_view(y: np.ndarray, axis: int, max_channels: int) -> np.ndarray:
    """y as (frames, channels), time on axis; a shape that cannot be audio
    raises ValueError naming the likely mistake."""
    if y.ndim not in (1, 2):
        raise ValueError("y must be 1-D or 2-D (frames and channels), not of shape %s" % (y.shape,))
    if not -y.ndim <= axis < y.ndim:
        raise ValueError("axis %d does not exist in an array of shape %s" % (axis, y.shape))
    if y.ndim == 1:
        return y.reshape(-1, 1)
    frames = np.moveaxis(y, axis, 0)
    count, channels = frames.shape
    if channels == 0:
        raise ValueError("y has no channels (shape %s)" % (y.shape,))
    other = 1 - axis % 2
    # Fewer frames than channels is no recording: the axes are swapped.
    if channels > max_channels or 0 < count < channels:
        raise ValueError("shape %s with time on axis %d gives %d frames of %d channels (at most %d): the array "
                         "looks transposed; give axis=%d if time runs along axis %d, or pass y.T"
                         % (y.shape, axis % 2, count, channels, max_channels, other, other))
    return frames


def _engine_samples(frames: np.ndarray) -> Tuple[np.ndarray, Callable[[np.ndarray], np.ndarray]]:
    """The frames in a type the engine takes (int16 or float32, in the
    machine's byte order), and the function that turns its output back into
    the input's dtype."""
    dtype = frames.dtype
    kind = (dtype.kind, dtype.itemsize)
    if kind == ("i", 2) or kind == ("f", 4):
        return frames, lambda out: out.astype(dtype)
    if kind == ("f", 8):
        return frames.astype(np.float32), lambda out: out.astype(dtype)
    if kind == ("i", 4):
        # int32 converts to float64 exactly and the scale is a power of two,
        # so the only rounding is float32's 24 significant bits.
        scaled = (frames.astype(np.float64) / _INT32_SCALE).astype(np.float32)
        return scaled, lambda out: np.clip(np.rint(out.astype(np.float64) * _INT32_SCALE),
                                           -_INT32_SCALE, _INT32_SCALE - 1).astype(dtype)
    raise TypeError("y must be int16, int32, float32 or float64 samples, not %s" % dtype)
