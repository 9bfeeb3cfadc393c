"""Streams: the library's stream handles, block by block."""
from __future__ import annotations

import ctypes
import math
import numbers
from typing import Any, Callable, List, Optional, Tuple, Union

import numpy as np

from ._checks import real_number, whole_number
from ._library import (ENGINE_CLASSIC, ENGINE_CODES, ENGINE_NATIVE, ERR_BUFFER_TOO_SMALL, ERR_OUT_OF_MEMORY,
                       LATENCY_CODES, OK, Config, default_library, engine_limits, engines_taken)

RATE_SPEED = 0
RATE_STRETCH = 1
RATE_NORMAL = 2

_INT16 = 0
_FLOAT32 = 1

_INT32_MAX = 2**31 - 1

# Blocks longer than this go to the library in pieces. At the slowest rate
# (an advance of 2 bytes) 16 MiB of input gives just under 2^31 bytes of
# output, the most one call can report.
_PIECE_BYTES = 1 << 24

Samples = Union[np.ndarray, bytes, bytearray, memoryview]


class OutputTooSmall(ValueError):
    """The output array cannot hold what the call would write; nothing was consumed."""

    def __init__(self, needed_bytes: int) -> None:
        super().__init__("output needs room for %d bytes" % needed_bytes)
        self.needed_bytes = needed_bytes


def _decimal(value: float) -> str:
    """The shortest decimal that gives value back, without a trailing ".0"."""
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text


def _range(low: float, high: float) -> str:
    return "%s up to %s" % (_decimal(low), _decimal(high))


def _frames_bytes(samples: Samples, channels: int, dtype: np.dtype) -> np.ndarray:
    """A native stream's block as a contiguous 1-D uint8 array of little-endian
    interleaved frames. Arrays are (frames,) for one channel or (frames,
    channels), of the stream's sample type in either byte order; bytes-like
    objects pass as they are, in whole frames."""
    if isinstance(samples, np.ndarray):
        if samples.dtype == np.uint8:
            data = np.ascontiguousarray(samples).reshape(-1)
        else:
            if samples.dtype.kind != dtype.kind or samples.dtype.itemsize != dtype.itemsize:
                raise TypeError("samples must be %s, the stream's sample type, not %s" % (dtype.name, samples.dtype))
            if samples.ndim == 2 and samples.shape[1] != channels:
                raise ValueError("samples have %d channels; the stream has %d" % (samples.shape[1], channels))
            if samples.ndim > 2 or (samples.ndim == 1 and channels != 1):
                raise ValueError("samples must be of shape (frames, %d), not %s" % (channels, samples.shape))
            data = np.ascontiguousarray(samples, dtype=dtype.newbyteorder("<")).reshape(-1).view(np.uint8)
    else:
        data = _input_bytes(samples)
    if data.size % (channels * dtype.itemsize) != 0:
        raise ValueError("a block must hold whole frames of %d bytes" % (channels * dtype.itemsize))
    return data


def _input_bytes(samples: Samples) -> np.ndarray:
    """The block as a contiguous 1-D uint8 array of little-endian samples.

    int16 arrays of either byte order are converted; uint8 arrays and
    bytes-like objects pass as they are."""
    if isinstance(samples, np.ndarray):
        if samples.ndim != 1:
            raise ValueError("samples must be a 1-D array of mono samples, not %d-D (multi-channel audio needs "
                             "a native Stream: give sample_rate and channels)" % samples.ndim)
        if samples.dtype == np.uint8:
            return np.ascontiguousarray(samples)
        if samples.dtype.kind != "i" or samples.dtype.itemsize != 2:
            raise TypeError("samples must be int16 (or uint8 bytes), not %s" % samples.dtype)
        return np.ascontiguousarray(samples, dtype="<i2").view(np.uint8)
    try:
        view = memoryview(samples)
    except TypeError:
        raise TypeError("samples must be a numpy array or a bytes-like object, not %s"
                        % type(samples).__name__) from None
    if not view.c_contiguous:
        raise ValueError("a bytes-like block must be contiguous")
    return np.frombuffer(view.cast("B"), dtype=np.uint8)


def _output_bytes(out: Any, sample_type: np.dtype = np.dtype(np.int16)) -> np.ndarray:
    """out as a writable 1-D uint8 array over the same memory, or an exception.
    Arrays may be uint8 or of the stream's sample type, little-endian."""
    if isinstance(out, np.ndarray):
        if out.ndim != 1:
            raise ValueError("out must be a 1-D array, not %d-D" % out.ndim)
        if not out.flags.writeable:
            raise ValueError("out is read-only")
        if not out.flags.c_contiguous:
            raise ValueError("out must be contiguous (a strided view would be written past its elements)")
        if out.dtype in (np.dtype(np.uint8), sample_type.newbyteorder("<")):
            return out.view(np.uint8)
        raise TypeError("out must be a uint8 or little-endian %s array, not %s" % (sample_type.name, out.dtype))
    try:
        view = memoryview(out)
    except TypeError:
        raise TypeError("out must be a numpy array or a writable buffer, not %s" % type(out).__name__) from None
    if view.readonly:
        raise ValueError("out is read-only (%s)" % type(out).__name__)
    if not view.c_contiguous:
        raise ValueError("out must be contiguous")
    return np.frombuffer(view.cast("B"), dtype=np.uint8)


def _stream_sample_type(dtype: Any) -> np.dtype:
    """The stream's sample type, int16 or float32, in the machine's byte
    order: blocks may come in either."""
    try:
        sample_type = np.dtype(dtype) if dtype is not None else None
    except TypeError:
        sample_type = None
    if sample_type is None or sample_type.kind not in "if" or \
            sample_type.newbyteorder("=") not in (np.dtype(np.int16), np.dtype(np.float32)):
        raise TypeError("dtype must be int16 or float32 (either byte order), not %r" % (dtype,))
    return sample_type.newbyteorder("=")


def _engine_for(engine: Optional[str], sample_rate: Optional[int], channels: int, dtype: np.dtype) -> str:
    """The engine a Stream's arguments ask for. Without sample_rate and
    engine it is the classic engine, which takes only 8 kHz mono int16, so
    other channels or a float type then mean a forgotten sample_rate."""
    if engine is None:
        if sample_rate is None and (channels != 1 or dtype != np.int16):
            raise ValueError("a stream of %d channels of %s needs sample_rate (the native engine); without it "
                             "a Stream is a classic 8 kHz mono int16 stream" % (channels, dtype.name))
        engine = ENGINE_NATIVE if sample_rate is not None else ENGINE_CLASSIC
    if engine not in ENGINE_CODES:
        raise ValueError("engine must be %r or %r, not %r" % (ENGINE_NATIVE, ENGINE_CLASSIC, engine))
    return engine


def _pause_fields(max_pause: Optional[float], pause_speed: Optional[float], native: bool) -> Tuple[int, int]:
    """lentavo_stream_config's max_pause_ms and pause_speed_milli (0: off).
    The ranges are the library's to check; values that round to 0 are
    refused here, as 0 would mean off."""
    fields = []
    for value, name, scale in ((max_pause, "max_pause", 1000.0), (pause_speed, "pause_speed", 1000.0)):
        if value is None:
            fields.append(0)
            continue
        number = real_number(value, name)
        if not native:
            raise ValueError("%s goes with the native engine (give sample_rate)" % name)
        if not math.isfinite(number) or round(number * scale) <= 0 or abs(number * scale) >= 2.0**31:
            raise ValueError("%s %r is out of range" % (name, value))
        fields.append(int(round(number * scale)))
    return fields[0], fields[1]


def _pauses_shown(fields: Tuple[int, int]) -> str:
    """The pause settings for a message, or nothing when they are off."""
    shown = []
    if fields[0]:
        shown.append("max_pause %s s" % _decimal(fields[0] / 1000.0))
    if fields[1]:
        shown.append("pause_speed %s" % _decimal(fields[1] / 1000.0))
    return "".join(", " + text for text in shown)


class Stream:
    """One time-scaled stream. Not thread-safe; use one Stream per thread.

    With sample_rate given the stream uses the native engine (unless engine
    is ENGINE_CLASSIC) at that rate, with channels interleaved channels of
    dtype samples (int16 or float32, either byte order); blocks are arrays
    of shape (frames,) or (frames, 1) for one channel or (frames, channels),
    or bytes of whole frames, and the output has the same shape and type.
    Numbers are checked: bool, strings and None raise TypeError, fractional
    sample rates and channels ValueError. Without sample_rate it is a classic
    stream, 8 kHz mono int16, as in version 1.0. Native streams take speeds
    and length factors from 0.1 up to 10. latency="low" gives a native
    stream that holds at most 20 ms of input before its output reflects it
    (for live speed control), at some cost in sound; "default" the best sound.

    max_pause (seconds, 0.1 to 60) and pause_speed (1 to 10) shorten pauses
    on a native stream: each pause plays at most max_pause long, and pauses
    play pause_speed times faster than speech; a pause under 150 ms is never
    touched, 40 ms next to speech play at the speech rate, and the room noise
    goes on. The output is then shorter than the input / speed, by what the
    pauses give, and each block's output waits for up to 150 ms of input.

    A stream runs from its first block until flush(), which ends it, or
    reset(), which drops it; after either the next block starts a new stream
    at the same rate. A closed Stream raises ValueError on every use."""

    def __init__(self, speed: Optional[float] = None, stretch: Optional[float] = None,
                 library: Optional[ctypes.CDLL] = None, sample_rate: Optional[int] = None, channels: int = 1,
                 dtype: Any = np.int16, engine: Optional[str] = None, latency: str = "default",
                 max_pause: Optional[float] = None, pause_speed: Optional[float] = None) -> None:
        self._handle: Optional[int] = None
        # Longest block handed to the library in one call (at least 1024);
        # the tests lower it.
        self._piece_bytes = _PIECE_BYTES
        # Whether the last one-channel block was (frames, 1), so that its flush is too.
        self._columns = False
        if speed is not None and stretch is not None:
            raise ValueError("give speed or stretch, not both")
        rates = [(value, mode, name) for value, mode, name in
                 ((speed, RATE_SPEED, "speed"), (stretch, RATE_STRETCH, "stretch")) if value is not None]
        for value, _, name in rates:
            real_number(value, name)
        self._channels = whole_number(channels, "channels")
        self._dtype = _stream_sample_type(dtype)
        if latency not in LATENCY_CODES:
            raise ValueError("latency must be 'default' or 'low', not %r" % (latency,))
        engine = _engine_for(engine, sample_rate, self._channels, self._dtype)
        if latency != "default" and engine != ENGINE_NATIVE:
            raise ValueError("latency=%r needs the native engine (give sample_rate)" % (latency,))
        self._latency = LATENCY_CODES[latency]
        self._native = engine == ENGINE_NATIVE
        self._pauses = _pause_fields(max_pause, pause_speed, self._native)
        self._lib = library or default_library()
        self._handle = self._open(engine, None if sample_rate is None else whole_number(sample_rate, "sample_rate"))
        for value, mode, name in rates:
            if not self.set_rate(value, mode):
                self.close()
                limits = engine_limits(self._lib, engine)
                low, high = ((limits.min_speed, limits.max_speed) if mode == RATE_SPEED
                             else (limits.min_stretch, limits.max_stretch))
                raise ValueError("%s %r is outside the working range (%s)" % (name, value, _range(low, high)))

    def _open(self, engine: str, sample_rate: Optional[int]) -> int:
        """A handle for the configuration, or the reason there is none."""
        if engine == ENGINE_CLASSIC and sample_rate in (None, 8000) and self._channels == 1 \
                and self._dtype == np.int16:
            handle = self._lib.lentavo_stream_create()
            if not handle:
                raise MemoryError("lentavo_stream_create failed: out of memory")
            return handle
        rate = sample_rate if sample_rate is not None else 8000
        config = Config(rate, self._channels, _INT16 if self._dtype == np.int16 else _FLOAT32, ENGINE_CODES[engine],
                        self._latency)
        config.max_pause_ms, config.pause_speed_milli = self._pauses
        error = ctypes.c_int32(0)
        handle = self._lib.lentavo_stream_open(ctypes.byref(config), ctypes.byref(error))
        if not handle:
            if error.value == ERR_OUT_OF_MEMORY:
                raise MemoryError("lentavo_stream_open failed: out of memory")
            raise ValueError("unsupported stream: %s engine, %d Hz, %d channels, %s%s (%s)"
                             % (engine, rate, self._channels, self._dtype.name, _pauses_shown(self._pauses),
                                engines_taken(self._lib)))
        return handle

    def close(self) -> None:
        """Releases the stream; later calls raise ValueError. Closing twice is harmless."""
        handle = getattr(self, "_handle", None)
        if handle:
            self._lib.lentavo_stream_destroy(handle)
        self._handle = None

    @property
    def closed(self) -> bool:
        """Whether close() has been called."""
        return not self._handle

    def __enter__(self) -> "Stream":
        self._open_handle()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def _open_handle(self) -> int:
        if not self._handle:
            raise ValueError("the lentavo stream is closed")
        return self._handle

    def set_rate(self, value: float, mode: int = RATE_SPEED) -> bool:
        """Sets the rate: a playing speed (RATE_SPEED), a length factor
        (RATE_STRETCH) or natural speed (RATE_NORMAL, value ignored).

        Returns True when the rate was accepted; a value outside the working
        range or an unknown mode returns False and changes nothing."""
        handle = self._open_handle()
        if isinstance(mode, bool) or not isinstance(mode, numbers.Integral):
            raise TypeError("mode must be an integer (RATE_SPEED, RATE_STRETCH or RATE_NORMAL), not %r" % (mode,))
        if not -2**31 <= int(mode) < 2**31:
            return False  # no such mode; never let ctypes cut it to 32 bits
        return self._lib.lentavo_stream_set_rate(handle, real_number(value, "value"), int(mode)) == OK

    def reset(self) -> None:
        """A fresh, unprimed stream with the same rate."""
        self._lib.lentavo_stream_reset(self._open_handle())

    @property
    def latency_bytes(self) -> int:
        """Input bytes received but not yet reflected in the output."""
        return self._lib.lentavo_stream_latency(self._open_handle())

    def max_output(self, src_bytes: int) -> int:
        """The exact number of bytes process_into with src_bytes of input writes
        (src_bytes up to 2^31 - 1, whole frames on a native stream)."""
        handle = self._open_handle()
        src_bytes = whole_number(src_bytes, "src_bytes")
        if not 0 <= src_bytes <= _INT32_MAX:
            raise ValueError("src_bytes must lie between 0 and 2^31 - 1, not %d" % src_bytes)
        frame = self._channels * self._dtype.itemsize if self._native else 1
        if src_bytes % frame != 0:
            raise ValueError("src_bytes must be whole frames of %d bytes, not %d" % (frame, src_bytes))
        return self._lib.lentavo_stream_max_output(handle, src_bytes)

    def process_into(self, samples: Samples, out: Any) -> int:
        """Processes the next block into out (a writable, contiguous uint8 or
        little-endian int16 array, or a bytearray) in one library call;
        returns the bytes written.

        Raises OutputTooSmall, consuming nothing, when out cannot hold them,
        and ValueError for blocks of 2^31 bytes or more (process() takes those)."""
        handle = self._open_handle()
        src = _frames_bytes(samples, self._channels, self._dtype) if self._native else _input_bytes(samples)
        dst = _output_bytes(out, self._dtype)
        if src.size > _INT32_MAX:
            raise ValueError("process_into takes blocks under 2^31 bytes; process() takes any length")
        return self._call_process(handle, src, dst)

    def _call_process(self, handle: int, src: np.ndarray, dst: np.ndarray) -> int:
        written = ctypes.c_int32(0)
        result = self._lib.lentavo_stream_process(handle, src.ctypes.data, src.size, dst.ctypes.data,
                                                  min(dst.size, _INT32_MAX), ctypes.byref(written))
        if result == ERR_BUFFER_TOO_SMALL:
            raise OutputTooSmall(written.value)
        if result != OK:
            raise ValueError("the library refused the block: %s" % self._lib.lentavo_strerror(result).decode())
        return written.value

    def _to_samples(self, data: np.ndarray, columns: bool = False) -> np.ndarray:
        """Output bytes as the stream's samples: int16 for a classic stream;
        for a native one its type, shaped (frames, channels), or (frames,)
        for one channel unless columns asks for (frames, 1)."""
        if not self._native:
            return data.view("<i2").astype(np.int16)
        samples = data.view(self._dtype.newbyteorder("<")).astype(self._dtype)
        return samples.reshape(-1, self._channels) if self._channels > 1 or columns else samples

    def process(self, samples: Samples) -> np.ndarray:
        """Processes the next block, of any length; returns the output as the
        stream's samples (int16 for a classic stream). A one-channel block of
        shape (frames, 1) comes back as (frames, 1), as does the flush after it."""
        handle = self._open_handle()
        if self._native:
            src = _frames_bytes(samples, self._channels, self._dtype)
            self._columns = isinstance(samples, np.ndarray) and samples.ndim == 2
            frame = self._channels * self._dtype.itemsize
            piece = max(frame, self._piece_bytes // 16 // frame * frame)
            return self._to_samples(self._in_pieces(handle, src, lambda remaining: min(piece, remaining)),
                                    self._columns)
        src = _input_bytes(samples)
        return self._to_samples(self._in_pieces(handle, src, lambda remaining: self._piece_length(handle, remaining)))

    def _in_pieces(self, handle: int, src: np.ndarray, piece_length: Callable[[int], int]) -> np.ndarray:
        """The output of src given to the library in pieces of piece_length(the
        bytes remaining). A native stream's output does not depend on how its
        input is divided, so its pieces are whole frames, each small enough
        that its output (at most ten times as long, at speed 0.1) fits one
        call; a classic stream's are what _piece_length says."""
        pieces: List[np.ndarray] = []
        pos = 0
        while pos < src.size or not pieces:
            n = piece_length(src.size - pos)
            out = np.empty(self._lib.lentavo_stream_max_output(handle, n), dtype=np.uint8)
            written = self._call_process(handle, src[pos:pos + n], out)
            pieces.append(out[:written])
            pos += n
        return pieces[0] if len(pieces) == 1 else np.concatenate(pieces)

    def _piece_length(self, handle: int, remaining: int) -> int:
        """How much of the remaining input the next call takes: all of it when
        it is short enough, else a piece of the length the library says the
        stream takes without losing input (where the classic engine skips
        input between frames, one that ends where a frame starts). At natural
        speed and faster the stream then goes on as if the block had come in
        one call; slowing down, the splices can differ, the length cannot."""
        limit = self._piece_bytes
        if remaining <= limit:
            return remaining
        return min(self._lib.lentavo_stream_safe_block(handle, limit), remaining)

    def flush(self) -> np.ndarray:
        """Ends the stream: returns the held-back tail, trimmed so that the
        whole output has the expected length, and leaves the Stream as
        reset() does (the next block starts a new stream at the same rate)."""
        handle = self._open_handle()
        needed = ctypes.c_int32(0)
        result = self._lib.lentavo_stream_flush(handle, None, 0, ctypes.byref(needed))
        if result == OK:
            return self._to_samples(np.empty(0, dtype=np.uint8), self._columns)
        if result != ERR_BUFFER_TOO_SMALL:
            raise RuntimeError("lentavo_stream_flush failed: %s" % self._lib.lentavo_strerror(result).decode())
        out = np.empty(needed.value, dtype=np.uint8)
        written = ctypes.c_int32(0)
        result = self._lib.lentavo_stream_flush(handle, out.ctypes.data, out.size, ctypes.byref(written))
        if result != OK:
            raise RuntimeError("lentavo_stream_flush failed: %s" % self._lib.lentavo_strerror(result).decode())
        return self._to_samples(out[:written.value], self._columns)
