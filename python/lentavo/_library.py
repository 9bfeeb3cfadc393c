"""Finding and loading the shared library, and what its engines take."""
from __future__ import annotations

import ctypes
import ctypes.util
import os
from typing import Optional

from ._version import __version__

LIBRARY_NAME = "libLentavo.so.1"

ENGINE_NATIVE = "native"
ENGINE_CLASSIC = "classic"
ENGINE_CODES = {ENGINE_NATIVE: 0, ENGINE_CLASSIC: 1}
# lentavo_stream_config.latency: the default design, or at most 20 ms held (native only).
LATENCY_CODES = {"default": 0, "low": 1}

# Result codes of the stream-handle functions.
OK = 1
ERR_BUFFER_TOO_SMALL = -2
ERR_OUT_OF_MEMORY = -3


class LibraryNotFound(OSError):
    """The shared library could not be loaded."""


class Config(ctypes.Structure):
    """lentavo_stream_config."""
    _fields_ = [("sample_rate", ctypes.c_int32), ("channels", ctypes.c_int32), ("sample_format", ctypes.c_int32),
                ("engine", ctypes.c_int32), ("latency", ctypes.c_int32), ("max_pause_ms", ctypes.c_int32),
                ("pause_speed_milli", ctypes.c_int32), ("reserved", ctypes.c_int32 * 1)]


class Limits(ctypes.Structure):
    """lentavo_engine_limits."""
    _fields_ = [("min_sample_rate", ctypes.c_int32), ("max_sample_rate", ctypes.c_int32),
                ("max_channels", ctypes.c_int32), ("reserved", ctypes.c_int32), ("min_speed", ctypes.c_double),
                ("max_speed", ctypes.c_double), ("min_stretch", ctypes.c_double), ("max_stretch", ctypes.c_double)]


def bundled_library() -> Optional[str]:
    """The library a wheel carries beside this module, if there is one."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
    return path if os.path.isfile(path) else None


def default_library_path() -> str:
    """Where load_library looks: $LENTAVO_LIBRARY when set (an explicit
    choice wins), else the library beside this module (a wheel's), else the
    system's libLentavo.so.1 on the loader's path."""
    return (os.environ.get("LENTAVO_LIBRARY") or bundled_library() or ctypes.util.find_library("Lentavo")
            or LIBRARY_NAME)


_SIGNATURES = {
    "lentavo_version_string": (ctypes.c_char_p, []),
    "lentavo_strerror": (ctypes.c_char_p, [ctypes.c_int32]),
    "lentavo_stream_create": (ctypes.c_void_p, []),
    "lentavo_stream_open": (ctypes.c_void_p, [ctypes.POINTER(Config), ctypes.POINTER(ctypes.c_int32)]),
    "lentavo_engine_limits_for": (ctypes.c_int32, [ctypes.c_int32, ctypes.POINTER(Limits)]),
    "lentavo_stream_destroy": (None, [ctypes.c_void_p]),
    "lentavo_stream_reset": (None, [ctypes.c_void_p]),
    "lentavo_stream_set_rate": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_double, ctypes.c_int32]),
    "lentavo_stream_max_output": (ctypes.c_int64, [ctypes.c_void_p, ctypes.c_int32]),
    "lentavo_stream_safe_block": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_int32]),
    "lentavo_stream_process": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p,
                                                ctypes.c_int32, ctypes.POINTER(ctypes.c_int32)]),
    "lentavo_stream_latency": (ctypes.c_int32, [ctypes.c_void_p]),
    "lentavo_stream_flush": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32,
                                              ctypes.POINTER(ctypes.c_int32)]),
}


def load_library(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the shared library and declares the stream-handle functions.

    path defaults to default_library_path(). Raises LibraryNotFound when it
    cannot be loaded or lacks a function this module calls."""
    path = path or default_library_path()
    try:
        lib = ctypes.CDLL(path)
    except OSError as error:
        raise LibraryNotFound(
            "cannot load the Lentavo library %s (%s); set LENTAVO_LIBRARY to the path of libLentavo.so.1"
            % (path, error)) from None
    for name, (restype, argtypes) in _SIGNATURES.items():
        try:
            fn = getattr(lib, name)
        except AttributeError:
            raise LibraryNotFound("%s lacks %s: it is older than version %s; set LENTAVO_LIBRARY to a newer one"
                                  % (path, name, __version__)) from None
        fn.restype = restype
        fn.argtypes = argtypes
    return lib


_default_library: Optional[ctypes.CDLL] = None


def default_library() -> ctypes.CDLL:
    """The library every call without library= uses, loaded once."""
    global _default_library
    if _default_library is None:
        _default_library = load_library()
    return _default_library


def library_version(library: Optional[ctypes.CDLL] = None) -> str:
    """The loaded library's version, e.g. "1.1.0"."""
    return (library or default_library()).lentavo_version_string().decode()


def engine_limits(lib: ctypes.CDLL, engine: str) -> Limits:
    """What the library's engine takes."""
    limits = Limits()
    result = lib.lentavo_engine_limits_for(ENGINE_CODES[engine], ctypes.byref(limits))
    if result != OK:
        raise RuntimeError("lentavo_engine_limits_for failed: %s" % lib.lentavo_strerror(result).decode())
    return limits


def engines_taken(lib: ctypes.CDLL) -> str:
    """What the two engines take, in words, for messages."""
    native = engine_limits(lib, ENGINE_NATIVE)
    classic = engine_limits(lib, ENGINE_CLASSIC)
    classic_channels = "mono" if classic.max_channels == 1 else "1 to %d channels" % classic.max_channels
    return ("the native engine takes %d to %d Hz, 1 to %d channels, int16 or float32; the classic one %d Hz %s int16"
            % (native.min_sample_rate, native.max_sample_rate, native.max_channels, classic.max_sample_rate,
               classic_channels))
