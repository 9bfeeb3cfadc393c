"""Python binding of Lentavo: speech faster or slower without a change of pitch.

Two engines: the native one keeps the input's own sample rate (8000 to
192000 Hz) and channels (1 to 8) and takes int16 or float32 samples; the
classic one is the engine of the library's exported pair, 8 kHz mono int16.

    import lentavo
    y2 = lentavo.change_speed(y, sr, 1.5)     # 1.5 times as fast; y (frames,) or (frames, channels)
    y3 = lentavo.time_stretch(y, sr, 1.5)     # librosa's convention: y (frames,) or (channels, frames)
    y4 = lentavo.change_speed(y, sr, stretch_factor=2)    # twice as long
    y5 = lentavo.change_speed(y, sr, [(0, 1.0), (30, 1.5)])  # 1.5 times as fast from 0:30 on

    with lentavo.Stream(speed=1.5, sample_rate=44100, channels=2, dtype=np.float32) as s:
        out = np.concatenate([s.process(block) for block in blocks] + [s.flush()])

The whole-clip functions always use the native engine and return the input's
dtype (int16, int32, float32, float64) and layout. lentavo.process_file
does a sound file (with soundfile installed), lentavo.dask.stretch_files many
of them on a Dask cluster.

A Stream without sample_rate is a classic stream (as in version 1.0): 1-D
int16 arrays in either byte order, or bytes-like objects of little-endian
samples. Each Stream is an independent stream of the library's stream-handle
API. flush() ends the stream: the Stream is then as reset() leaves it, and
the next block starts a new stream at the same rate.

The library is $LENTAVO_LIBRARY when that is set, else the libLentavo.so.1
beside this module (a wheel carries one), else the system's libLentavo.so.1.
"""
from ._clip import change_speed, stretch, time_stretch
from ._files import process_file
from ._library import (ENGINE_CLASSIC, ENGINE_NATIVE, LibraryNotFound, default_library_path, library_version,
                       load_library)
from ._stream import RATE_NORMAL, RATE_SPEED, RATE_STRETCH, OutputTooSmall, Stream
from ._version import __version__

__all__ = [
    "Stream",
    "change_speed",
    "time_stretch",
    "stretch",
    "process_file",
    "ENGINE_NATIVE",
    "ENGINE_CLASSIC",
    "OutputTooSmall",
    "LibraryNotFound",
    "RATE_SPEED",
    "RATE_STRETCH",
    "RATE_NORMAL",
    "load_library",
    "default_library_path",
    "library_version",
    "__version__",
]
