"""Python binding of Lentavo: speech faster or slower without a change of pitch.

Two engines: the native one keeps the input's own sample rate (8000 to
192000 Hz) and channels (1 to 8) and takes int16 or float32 samples; the
classic one is the engine of the library's exported pair, 8 kHz mono int16.

    import lentavo
    y2 = lentavo.stretch(y, sr, 1.5)        # native, y of shape (frames,) or (frames, channels)

    with lentavo.Stream(speed=1.5, sample_rate=44100, channels=2, dtype=np.float32) as s:
        out = np.concatenate([s.process(block) for block in blocks] + [s.flush()])

A Stream without sample_rate is a classic stream (as in version 1.0): 1-D
int16 arrays in either byte order, or bytes-like objects of little-endian
samples. Each Stream is an independent stream of the library's stream-handle
API.

flush() ends the stream: the Stream is then as reset() leaves it, and the
next block starts a new stream at the same rate.

The library is found through $LENTAVO_LIBRARY, else as libLentavo.so.1 on the
loader's path.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import numbers
import os
from typing import Any, List, Optional, Union

import numpy as np

__version__ = "1.1.0"

RATE_SPEED = 0
RATE_STRETCH = 1
RATE_NORMAL = 2

ENGINE_NATIVE = "native"
ENGINE_CLASSIC = "classic"

_INT16 = 0
_FLOAT32 = 1
_ENGINE_CODES = {ENGINE_NATIVE: 0, ENGINE_CLASSIC: 1}

# Result codes of the stream-handle functions.
_OK = 1
_ERR_BUFFER_TOO_SMALL = -2
_ERR_OUT_OF_MEMORY = -3

_INT32_MAX = 2**31 - 1

# Blocks longer than this go to the library in pieces. At the slowest rate
# (an advance of 2 bytes) 16 MiB of input gives just under 2^31 bytes of
# output, the most one call can report.
_PIECE_BYTES = 1 << 24

__all__ = [
    "Stream",
    "stretch",
    "ENGINE_NATIVE",
    "ENGINE_CLASSIC",
    "OutputTooSmall",
    "LibraryNotFound",
    "RATE_SPEED",
    "RATE_STRETCH",
    "RATE_NORMAL",
    "load_library",
    "library_version",
    "__version__",
]

Samples = Union[np.ndarray, bytes, bytearray, memoryview]


class OutputTooSmall(ValueError):
    """The output array cannot hold what the call would write; nothing was consumed."""

    def __init__(self, needed_bytes: int) -> None:
        super().__init__("output needs room for %d bytes" % needed_bytes)
        self.needed_bytes = needed_bytes


class LibraryNotFound(OSError):
    """The shared library could not be loaded."""


class _Config(ctypes.Structure):
    """lentavo_stream_config."""
    _fields_ = [("sample_rate", ctypes.c_int32), ("channels", ctypes.c_int32), ("sample_format", ctypes.c_int32),
                ("engine", ctypes.c_int32), ("reserved", ctypes.c_int32 * 4)]


class _Limits(ctypes.Structure):
    """lentavo_engine_limits."""
    _fields_ = [("min_sample_rate", ctypes.c_int32), ("max_sample_rate", ctypes.c_int32),
                ("max_channels", ctypes.c_int32), ("reserved", ctypes.c_int32), ("min_speed", ctypes.c_double),
                ("max_speed", ctypes.c_double), ("min_stretch", ctypes.c_double), ("max_stretch", ctypes.c_double)]


def load_library(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the shared library and declares the stream-handle functions.

    path defaults to $LENTAVO_LIBRARY, else libLentavo.so.1 on the loader's
    path. Raises LibraryNotFound when it cannot be loaded."""
    path = path or os.environ.get("LENTAVO_LIBRARY") or ctypes.util.find_library("Lentavo") or "libLentavo.so.1"
    try:
        lib = ctypes.CDLL(path)
    except OSError as error:
        raise LibraryNotFound(
            "cannot load the Lentavo library %s (%s); set LENTAVO_LIBRARY to the path of libLentavo.so.1"
            % (path, error)) from None
    handle = ctypes.c_void_p
    i32 = ctypes.c_int32
    out_len = ctypes.POINTER(i32)
    signatures = {
        "lentavo_version_string": (ctypes.c_char_p, []),
        "lentavo_strerror": (ctypes.c_char_p, [i32]),
        "lentavo_stream_create": (handle, []),
        "lentavo_stream_open": (handle, [ctypes.POINTER(_Config), ctypes.POINTER(i32)]),
        "lentavo_engine_limits_for": (i32, [i32, ctypes.POINTER(_Limits)]),
        "lentavo_stream_destroy": (None, [handle]),
        "lentavo_stream_reset": (None, [handle]),
        "lentavo_stream_set_rate": (i32, [handle, ctypes.c_double, i32]),
        "lentavo_stream_max_output": (ctypes.c_int64, [handle, i32]),
        "lentavo_stream_safe_block": (i32, [handle, i32]),
        "lentavo_stream_process": (i32, [handle, ctypes.c_void_p, i32, ctypes.c_void_p, i32, out_len]),
        "lentavo_stream_latency": (i32, [handle]),
        "lentavo_stream_flush": (i32, [handle, ctypes.c_void_p, i32, out_len]),
    }
    for name, (restype, argtypes) in signatures.items():
        try:
            fn = getattr(lib, name)
        except AttributeError:
            raise LibraryNotFound("%s lacks %s: it is older than version %s; set LENTAVO_LIBRARY to a newer one"
                                  % (path, name, __version__)) from None
        fn.restype = restype
        fn.argtypes = argtypes
    return lib


_default_library: Optional[ctypes.CDLL] = None


def _library() -> ctypes.CDLL:
    global _default_library
    if _default_library is None:
        _default_library = load_library()
    return _default_library


def library_version(library: Optional[ctypes.CDLL] = None) -> str:
    """The loaded library's version, e.g. "1.1.0"."""
    return (library or _library()).lentavo_version_string().decode()


def _engine_limits(lib: ctypes.CDLL, engine: str) -> _Limits:
    """What the library's engine takes, for messages."""
    limits = _Limits()
    result = lib.lentavo_engine_limits_for(_ENGINE_CODES[engine], ctypes.byref(limits))
    if result != _OK:
        raise RuntimeError("lentavo_engine_limits_for failed: %s" % lib.lentavo_strerror(result).decode())
    return limits


def _decimal(value: float) -> str:
    """The shortest decimal that gives value back, without a trailing ".0"."""
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text


def _range(low: float, high: float) -> str:
    return "%s up to %s" % (_decimal(low), _decimal(high))


def _engines_taken(lib: ctypes.CDLL) -> str:
    """What the two engines take, in words."""
    native = _engine_limits(lib, ENGINE_NATIVE)
    classic = _engine_limits(lib, ENGINE_CLASSIC)
    classic_channels = "mono" if classic.max_channels == 1 else "1 to %d channels" % classic.max_channels
    return ("the native engine takes %d to %d Hz, 1 to %d channels, int16 or float32; the classic one %d Hz %s int16"
            % (native.min_sample_rate, native.max_sample_rate, native.max_channels, classic.max_sample_rate,
               classic_channels))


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


class Stream:
    """One time-scaled stream. Not thread-safe; use one Stream per thread.

    With sample_rate given the stream uses the native engine (unless engine
    is ENGINE_CLASSIC) at that rate, with channels interleaved channels of
    dtype samples (int16 or float32); blocks are arrays of shape (frames,)
    for one channel or (frames, channels), or bytes of whole frames, and the
    output has the same shape and type. Without sample_rate it is a classic
    stream, 8 kHz mono int16, as in version 1.0. Native streams take speeds
    and length factors from 0.1 up to 10.

    A stream runs from its first block until flush(), which ends it, or
    reset(), which drops it; after either the next block starts a new stream
    at the same rate. A closed Stream raises ValueError on every use."""

    def __init__(self, speed: Optional[float] = None, stretch: Optional[float] = None,
                 library: Optional[ctypes.CDLL] = None, sample_rate: Optional[int] = None, channels: int = 1,
                 dtype: Any = np.int16, engine: Optional[str] = None) -> None:
        self._handle: Optional[int] = None
        # Longest block handed to the library in one call (at least 1024);
        # the tests lower it.
        self._piece_bytes = _PIECE_BYTES
        if speed is not None and stretch is not None:
            raise ValueError("give speed or stretch, not both")
        engine = engine or (ENGINE_NATIVE if sample_rate is not None else ENGINE_CLASSIC)
        if engine not in _ENGINE_CODES:
            raise ValueError("engine must be %r or %r, not %r" % (ENGINE_NATIVE, ENGINE_CLASSIC, engine))
        self._dtype = np.dtype(dtype)
        if self._dtype not in (np.dtype(np.int16), np.dtype(np.float32)):
            raise TypeError("dtype must be int16 or float32, not %s" % self._dtype)
        self._native = engine == ENGINE_NATIVE
        self._channels = int(channels)
        self._lib = library or _library()
        if engine == ENGINE_CLASSIC and sample_rate in (None, 8000) and self._channels == 1 \
                and self._dtype == np.int16:
            self._handle = self._lib.lentavo_stream_create()
            if not self._handle:
                raise MemoryError("lentavo_stream_create failed: out of memory")
        else:
            config = _Config(int(sample_rate if sample_rate is not None else 8000), self._channels,
                             _INT16 if self._dtype == np.int16 else _FLOAT32, _ENGINE_CODES[engine])
            error = ctypes.c_int32(0)
            self._handle = self._lib.lentavo_stream_open(ctypes.byref(config), ctypes.byref(error))
            if not self._handle:
                if error.value == _ERR_OUT_OF_MEMORY:
                    raise MemoryError("lentavo_stream_open failed: out of memory")
                raise ValueError("unsupported stream: %s engine, %s Hz, %d channels, %s (%s)"
                                 % (engine, sample_rate, self._channels, self._dtype.name, _engines_taken(self._lib)))
        if speed is not None and not self.set_rate(speed, RATE_SPEED):
            self.close()
            limits = _engine_limits(self._lib, engine)
            raise ValueError("speed %r is outside the working range (%s)"
                             % (speed, _range(limits.min_speed, limits.max_speed)))
        if stretch is not None and not self.set_rate(stretch, RATE_STRETCH):
            self.close()
            limits = _engine_limits(self._lib, engine)
            raise ValueError("stretch %r is outside the working range (%s)"
                             % (stretch, _range(limits.min_stretch, limits.max_stretch)))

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
        return self._lib.lentavo_stream_set_rate(handle, float(value), int(mode)) == _OK

    def reset(self) -> None:
        """A fresh, unprimed stream with the same rate."""
        self._lib.lentavo_stream_reset(self._open_handle())

    @property
    def latency_bytes(self) -> int:
        """Input bytes received but not yet reflected in the output."""
        return self._lib.lentavo_stream_latency(self._open_handle())

    def max_output(self, src_bytes: int) -> int:
        """The exact number of bytes process_into with src_bytes of input writes
        (src_bytes up to 2^31 - 1)."""
        handle = self._open_handle()
        if not 0 <= src_bytes <= _INT32_MAX:
            raise ValueError("src_bytes must lie between 0 and 2^31 - 1, not %d" % src_bytes)
        return self._lib.lentavo_stream_max_output(handle, int(src_bytes))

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
        if result == _ERR_BUFFER_TOO_SMALL:
            raise OutputTooSmall(written.value)
        if result != _OK:
            raise ValueError("the library refused the block: %s" % self._lib.lentavo_strerror(result).decode())
        return written.value

    def _to_samples(self, data: np.ndarray) -> np.ndarray:
        """Output bytes as the stream's samples: int16 for a classic stream;
        for a native one its type, shaped (frames,) or (frames, channels)."""
        if not self._native:
            return data.view("<i2").astype(np.int16)
        samples = data.view(self._dtype.newbyteorder("<")).astype(self._dtype)
        return samples if self._channels == 1 else samples.reshape(-1, self._channels)

    def process(self, samples: Samples) -> np.ndarray:
        """Processes the next block, of any length; returns the output as the
        stream's samples (int16 for a classic stream)."""
        handle = self._open_handle()
        if self._native:
            return self._process_native(handle, _frames_bytes(samples, self._channels, self._dtype))
        src = _input_bytes(samples)
        pieces: List[np.ndarray] = []
        pos = 0
        while pos < src.size or not pieces:
            n = self._piece_length(handle, src.size - pos)
            out = np.empty(self._lib.lentavo_stream_max_output(handle, n), dtype=np.uint8)
            written = self._call_process(handle, src[pos:pos + n], out)
            pieces.append(out[:written])
            pos += n
        whole = pieces[0] if len(pieces) == 1 else np.concatenate(pieces)
        return self._to_samples(whole)

    def _process_native(self, handle: int, src: np.ndarray) -> np.ndarray:
        """A native stream's output does not depend on how its input is
        divided, so a long block goes in pieces of whole frames, each small
        enough that its output (at most ten times as long, at speed 0.1) fits
        one call."""
        frame = self._channels * self._dtype.itemsize
        piece = max(frame, self._piece_bytes // 16 // frame * frame)
        pieces: List[np.ndarray] = []
        pos = 0
        while pos < src.size or not pieces:
            n = min(piece, src.size - pos)
            out = np.empty(self._lib.lentavo_stream_max_output(handle, n), dtype=np.uint8)
            written = self._call_process(handle, src[pos:pos + n], out)
            pieces.append(out[:written])
            pos += n
        return self._to_samples(pieces[0] if len(pieces) == 1 else np.concatenate(pieces))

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
        if result == _OK:
            return self._to_samples(np.empty(0, dtype=np.uint8))
        if result != _ERR_BUFFER_TOO_SMALL:
            raise RuntimeError("lentavo_stream_flush failed: %s" % self._lib.lentavo_strerror(result).decode())
        out = np.empty(needed.value, dtype=np.uint8)
        written = ctypes.c_int32(0)
        result = self._lib.lentavo_stream_flush(handle, out.ctypes.data, out.size, ctypes.byref(written))
        if result != _OK:
            raise RuntimeError("lentavo_stream_flush failed: %s" % self._lib.lentavo_strerror(result).decode())
        return self._to_samples(out[:written.value])


def stretch(y: np.ndarray, sr: int, speed: float, library: Optional[ctypes.CDLL] = None) -> np.ndarray:
    """Plays y (int16 or float32 samples at sr Hz, shape (frames,) or
    (frames, channels)) at speed with the native engine, in one call; returns
    the whole output, of the same type and channels, input frames / speed
    long (rounded to the nearest frame). Other float arrays are taken as
    float32."""
    y = np.asarray(y)
    if y.ndim not in (1, 2):
        raise ValueError("y must be of shape (frames,) or (frames, channels), not %s" % (y.shape,))
    if y.dtype.kind == "f" and y.dtype != np.float32:
        y = y.astype(np.float32)
    dtype = np.int16 if y.dtype.kind == "i" and y.dtype.itemsize == 2 else y.dtype
    channels = 1 if y.ndim == 1 else y.shape[1]
    with Stream(speed=speed, sample_rate=sr, channels=channels, dtype=dtype, library=library) as stream:
        body = stream.process(y)
        return np.concatenate([body, stream.flush()])
