"""What every test of the binding shares: which lentavo is tested, and its library.

The tests import the tree's python/lentavo unless LENTAVO_TEST_INSTALLED is
set, when they test the lentavo that Python finds (a wheel in a venv, or
Debian's package)."""
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(__file__), ".."))
if not os.environ.get("LENTAVO_TEST_INSTALLED"):
    sys.path.insert(0, SOURCE_DIR)
import lentavo  # noqa: E402

if os.environ.get("LENTAVO_TEST_INSTALLED") and os.path.dirname(lentavo.__path__[0]) == SOURCE_DIR:
    raise ImportError("LENTAVO_TEST_INSTALLED is set, but lentavo is the tree's own %s" % lentavo.__path__[0])


def loaded_library_file():
    """The libLentavo file the loader has mapped, from /proc/self/maps."""
    with open("/proc/self/maps") as maps:
        for line in maps:
            if "libLentavo" in line:
                return line.split()[-1]
    return None


def library_path():
    """The library's file: the one lentavo finds by itself ($LENTAVO_LIBRARY,
    the wheel's, or the system's)."""
    path = lentavo.default_library_path()
    if os.path.isabs(path):
        return path
    try:
        lentavo.load_library(path)
    except lentavo.LibraryNotFound:
        pytest.skip("set LENTAVO_LIBRARY to the built libLentavo.so")
    found = loaded_library_file()
    if not found:
        pytest.skip("cannot tell where %s was loaded from" % path)
    return found


@pytest.fixture
def library():
    return lentavo.load_library(library_path())


def speech(samples, seed=1, rate=8000):
    """Deterministic voiced-speech-like int16 samples."""
    rng = np.random.default_rng(seed)
    t = np.arange(samples) / rate
    pitch = 120 + 40 * np.sin(2 * np.pi * 0.7 * t)
    phase = np.cumsum(2 * np.pi * pitch / rate)
    voice = sum(np.sin(h * phase) / h for h in range(1, 6))
    envelope = 0.55 + 0.45 * np.sin(2 * np.pi * 2.3 * t)
    noise = rng.integers(-300, 301, samples)
    return np.clip(9000 * envelope * voice + noise, -32768, 32767).astype(np.int16)


def tone_mix(frames, sr, channels):
    """A few partials, a different mix in each channel, in float32."""
    t = np.arange(frames) / sr
    cols = [0.3 * np.sin(2 * np.pi * (150 + 40 * c) * t) + 0.1 * np.sin(2 * np.pi * 1100 * t + c)
            for c in range(channels)]
    return np.stack(cols, axis=1).astype(np.float32)


def tool_path():
    """The lentavo tool to compare with: $LENTAVO_TOOL, else the one built
    beside $LENTAVO_LIBRARY's build tree, else lentavo on the PATH."""
    candidates = [os.environ.get("LENTAVO_TOOL")]
    if os.environ.get("LENTAVO_LIBRARY"):
        build = os.path.dirname(os.path.dirname(os.path.abspath(os.environ["LENTAVO_LIBRARY"])))
        candidates.append(os.path.join(build, "tools", "lentavo"))
    candidates.append(shutil.which("lentavo"))
    for candidate in candidates:
        if candidate and os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    pytest.skip("set LENTAVO_TOOL to the lentavo tool")


@pytest.fixture
def tool():
    """Runs the tool with the given arguments; a failure fails the test."""
    path = tool_path()

    def run(*args):
        subprocess.run([path, "-q", *map(str, args)], check=True)
    return run
