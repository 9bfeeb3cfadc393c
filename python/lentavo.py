"""Python binding of Lentavo: speech faster or slower without a change of pitch.

Audio is 8 kHz mono 16-bit: numpy arrays of int16 samples (or bytes-like
objects of little-endian samples). Each Stream is an independent stream of
the library's stream-handle API.

    import lentavo
    with lentavo.Stream(speed=1.5) as s:
        out = np.concatenate([s.process(block) for block in blocks] + [s.flush()])

The library is found through $LENTAVO_LIBRARY, else as libLentavo.so.1 on the
loader's path.
"""
import ctypes
import ctypes.util
import os

import numpy as np

RATE_SPEED = 0
RATE_STRETCH = 1
RATE_NORMAL = 2

__all__ = ["Stream", "OutputTooSmall", "RATE_SPEED", "RATE_STRETCH", "RATE_NORMAL", "load_library"]


class OutputTooSmall(ValueError):
    """The output array cannot hold what the call would write; nothing was consumed."""

    def __init__(self, needed_bytes):
        super().__init__("output needs room for %d bytes" % needed_bytes)
        self.needed_bytes = needed_bytes


def load_library(path=None):
    """Loads the shared library and declares the stream-handle functions."""
    path = path or os.environ.get("LENTAVO_LIBRARY") or ctypes.util.find_library("Lentavo") or "libLentavo.so.1"
    lib = ctypes.CDLL(path)
    handle = ctypes.c_void_p
    i32 = ctypes.c_int32
    out_len = ctypes.POINTER(i32)
    signatures = {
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
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes
    return lib


_default_library = None


def _library():
    global _default_library
    if _default_library is None:
        _default_library = load_library()
    return _default_library


def _as_bytes(samples):
    """int16 arrays are passed as their little-endian bytes; uint8 arrays and
    bytes-like objects pass as they are."""
    if isinstance(samples, np.ndarray):
        if samples.dtype == np.uint8:
            return np.ascontiguousarray(samples).reshape(-1)
        if samples.dtype != np.int16:
            raise TypeError("samples must be int16 (or uint8 bytes), not %s" % samples.dtype)
        return np.ascontiguousarray(samples, dtype="<i2").view(np.uint8).reshape(-1)
    return np.frombuffer(memoryview(samples).cast("B"), dtype=np.uint8)


class Stream:
    """One time-scaled stream. Not thread-safe; use one Stream per thread."""

    def __init__(self, speed=None, stretch=None, library=None):
        self._lib = library or _library()
        self._handle = self._lib.lentavo_stream_create()
        if not self._handle:
            raise MemoryError("lentavo_stream_create failed")
        if speed is not None and stretch is not None:
            raise ValueError("give speed or stretch, not both")
        if speed is not None and not self.set_rate(speed, RATE_SPEED):
            raise ValueError("speed %r is outside the working range (1/120 up to 8947848)" % speed)
        if stretch is not None and not self.set_rate(stretch, RATE_STRETCH):
            raise ValueError("stretch %r is outside the working range (0.000000112 up to 120)" % stretch)

    def close(self):
        if self._handle:
            self._lib.lentavo_stream_destroy(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def set_rate(self, value, mode=RATE_SPEED):
        """Returns True when the rate was accepted; a rejected rate changes nothing."""
        return self._lib.lentavo_stream_set_rate(self._handle, float(value), int(mode)) == 1

    def reset(self):
        """A fresh, unprimed stream with the same rate."""
        self._lib.lentavo_stream_reset(self._handle)

    @property
    def latency_bytes(self):
        """Input bytes received but not yet reflected in the output."""
        return self._lib.lentavo_stream_latency(self._handle)

    def max_output(self, src_bytes):
        """The exact number of bytes the next call with src_bytes of input writes."""
        return self._lib.lentavo_stream_max_output(self._handle, int(src_bytes))

    def process_into(self, samples, out):
        """Processes samples into the uint8 or int16 array out; returns the bytes written.

        Raises OutputTooSmall, consuming nothing, when out cannot hold them."""
        src = _as_bytes(samples)
        dst = out.view(np.uint8).reshape(-1)
        written = ctypes.c_int32(0)
        ok = self._lib.lentavo_stream_process(self._handle, src.ctypes.data, src.size, dst.ctypes.data, dst.size,
                                              ctypes.byref(written))
        if ok != 1:
            needed = self.max_output(src.size)
            if needed > dst.size:
                raise OutputTooSmall(needed)
            raise ValueError("the library refused the block")
        return written.value

    def process(self, samples):
        """Processes the next block; returns the output as int16 samples."""
        src = _as_bytes(samples)
        out = np.empty(self.max_output(src.size), dtype=np.uint8)
        written = self.process_into(src, out)
        return out[:written].view("<i2").astype(np.int16)

    def flush(self):
        """Ends the stream: the held-back tail, trimmed to the expected length."""
        needed = ctypes.c_int32(0)
        if self._lib.lentavo_stream_flush(self._handle, None, 0, ctypes.byref(needed)) == 1:
            return np.empty(0, dtype=np.int16)
        out = np.empty(needed.value, dtype=np.uint8)
        written = ctypes.c_int32(0)
        if self._lib.lentavo_stream_flush(self._handle, out.ctypes.data, out.size, ctypes.byref(written)) != 1:
            raise RuntimeError("lentavo_stream_flush failed")
        return out[:written.value].view("<i2").astype(np.int16)
