"""Python binding of Lentavo: speech faster or slower without a change of pitch.

Audio is 8 kHz mono 16-bit: 1-D numpy arrays of int16 samples in either byte
order, or bytes-like objects of little-endian samples. Each Stream is an
independent stream of the library's stream-handle API.

    import lentavo
    with lentavo.Stream(speed=1.5) as s:
        out = np.concatenate([s.process(block) for block in blocks] + [s.flush()])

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

# Result codes of the stream-handle functions.
_OK = 1
_ERR_BUFFER_TOO_SMALL = -2

_INT32_MAX = 2**31 - 1

# Blocks longer than this go to the library in pieces. At the slowest rate
# (an advance of 2 bytes) 16 MiB of input gives just under 2^31 bytes of
# output, the most one call can report.
_PIECE_BYTES = 1 << 24

# Bytes of one frame.
_FRAME_BYTES = 512

__all__ = [
    "Stream",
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
        "lentavo_stream_destroy": (None, [handle]),
        "lentavo_stream_reset": (None, [handle]),
        "lentavo_stream_set_rate": (i32, [handle, ctypes.c_double, i32]),
        "lentavo_stream_max_output": (ctypes.c_int64, [handle, i32]),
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


def _input_bytes(samples: Samples) -> np.ndarray:
    """The block as a contiguous 1-D uint8 array of little-endian samples.

    int16 arrays of either byte order are converted; uint8 arrays and
    bytes-like objects pass as they are."""
    if isinstance(samples, np.ndarray):
        if samples.ndim != 1:
            raise ValueError("samples must be a 1-D array of mono samples, not %d-D (multi-channel audio is not "
                             "supported)" % samples.ndim)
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


def _output_bytes(out: Any) -> np.ndarray:
    """out as a writable 1-D uint8 array over the same memory, or an exception."""
    if isinstance(out, np.ndarray):
        if out.ndim != 1:
            raise ValueError("out must be a 1-D array, not %d-D" % out.ndim)
        if not out.flags.writeable:
            raise ValueError("out is read-only")
        if not out.flags.c_contiguous:
            raise ValueError("out must be contiguous (a strided view would be written past its elements)")
        if out.dtype == np.uint8 or out.dtype == np.dtype("<i2"):
            return out.view(np.uint8)
        raise TypeError("out must be a uint8 or little-endian int16 array, not %s" % out.dtype)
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

    A stream runs from its first block until flush(), which ends it, or
    reset(), which drops it; after either the next block starts a new stream
    at the same rate. A closed Stream raises ValueError on every use."""

    def __init__(self, speed: Optional[float] = None, stretch: Optional[float] = None,
                 library: Optional[ctypes.CDLL] = None) -> None:
        self._handle: Optional[int] = None
        # Longest block handed to the library in one call (at least 1024);
        # the tests lower it.
        self._piece_bytes = _PIECE_BYTES
        if speed is not None and stretch is not None:
            raise ValueError("give speed or stretch, not both")
        self._lib = library or _library()
        self._handle = self._lib.lentavo_stream_create()
        if not self._handle:
            raise MemoryError("lentavo_stream_create failed: out of memory")
        if speed is not None and not self.set_rate(speed, RATE_SPEED):
            self.close()
            raise ValueError("speed %r is outside the working range (1/120 up to 8947848)" % speed)
        if stretch is not None and not self.set_rate(stretch, RATE_STRETCH):
            self.close()
            raise ValueError("stretch %r is outside the working range (0.000000112 up to 120)" % stretch)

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
        src = _input_bytes(samples)
        dst = _output_bytes(out)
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

    def process(self, samples: Samples) -> np.ndarray:
        """Processes the next block, of any length; returns the output as int16 samples."""
        handle = self._open_handle()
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
        return whole.view("<i2").astype(np.int16)

    def _piece_length(self, handle: int, remaining: int) -> int:
        """How much of the remaining input the next call takes: all of it when
        it is short enough, else a piece that ends where a frame starts.

        Only there does the stream go on exactly as if the block had come in
        one call: a frame that starts before a block is re-read from the
        frame buffer, which the cross-fade has changed, and above an advance
        of 512 a frame start beyond a block's end is not carried over. A
        frame starts 512 bytes before it completes, and each completion is a
        step in the planned output."""
        limit = self._piece_bytes
        if remaining <= limit:
            return remaining

        def planned(n: int) -> int:
            return self._lib.lentavo_stream_max_output(handle, n)

        def first_reaching(output: int, lo: int, hi: int) -> int:
            # The shortest input in [lo, hi] whose planned output reaches output.
            while lo < hi:
                mid = (lo + hi) // 2
                if planned(mid) >= output:
                    hi = mid
                else:
                    lo = mid + 1
            return lo

        reach = limit + _FRAME_BYTES
        output = planned(reach)
        start = first_reaching(output, 1, reach) - _FRAME_BYTES  # of the last frame completed within reach
        if start >= 1:
            return start
        # No frame starts inside the limit: the advance is longer than it,
        # and the next frame starts at most one advance further on.
        end = min(remaining + _FRAME_BYTES, _INT32_MAX)
        if planned(end) == output:
            # None before the block's end (or, at advances near 2^31, none
            # that one call can see).
            return min(remaining, _INT32_MAX)
        return min(first_reaching(output + 1, reach + 1, end) - _FRAME_BYTES, remaining)

    def flush(self) -> np.ndarray:
        """Ends the stream: returns the held-back tail, trimmed so that the
        whole output has the expected length, and leaves the Stream as
        reset() does (the next block starts a new stream at the same rate)."""
        handle = self._open_handle()
        needed = ctypes.c_int32(0)
        result = self._lib.lentavo_stream_flush(handle, None, 0, ctypes.byref(needed))
        if result == _OK:
            return np.empty(0, dtype=np.int16)
        if result != _ERR_BUFFER_TOO_SMALL:
            raise RuntimeError("lentavo_stream_flush failed: %s" % self._lib.lentavo_strerror(result).decode())
        out = np.empty(needed.value, dtype=np.uint8)
        written = ctypes.c_int32(0)
        result = self._lib.lentavo_stream_flush(handle, out.ctypes.data, out.size, ctypes.byref(written))
        if result != _OK:
            raise RuntimeError("lentavo_stream_flush failed: %s" % self._lib.lentavo_strerror(result).decode())
        return out[:written.value].view("<i2").astype(np.int16)
