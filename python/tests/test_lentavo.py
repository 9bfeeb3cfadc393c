"""The Python binding against the library's exported pair and its own promises."""
import ctypes
import ctypes.util
import os
import shutil
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import lentavo  # noqa: E402


def library_path():
    """The library's file: $LENTAVO_LIBRARY, else the installed one."""
    path = os.environ.get("LENTAVO_LIBRARY")
    if path:
        return path
    found = ctypes.util.find_library("Lentavo")
    if not found:
        pytest.skip("set LENTAVO_LIBRARY to the built libLentavo.so")
    ctypes.CDLL(found)
    with open("/proc/self/maps") as maps:
        for line in maps:
            if "libLentavo" in line:
                return line.split()[-1]
    pytest.skip("cannot tell where %s was loaded from" % found)


def speech(samples, seed=1):
    """Deterministic voiced-speech-like int16 samples."""
    rng = np.random.default_rng(seed)
    t = np.arange(samples) / 8000.0
    pitch = 120 + 40 * np.sin(2 * np.pi * 0.7 * t)
    phase = np.cumsum(2 * np.pi * pitch / 8000.0)
    voice = sum(np.sin(h * phase) / h for h in range(1, 6))
    envelope = 0.55 + 0.45 * np.sin(2 * np.pi * 2.3 * t)
    noise = rng.integers(-300, 301, samples)
    return np.clip(9000 * envelope * voice + noise, -32768, 32767).astype(np.int16)


@pytest.fixture
def exported_pair(tmp_path):
    """DllZo_SetRate and DllZo_Calc of a fresh copy of the library, so that
    each test gets its own process-wide stream."""
    copy = tmp_path / "libLentavo-copy.so"
    shutil.copy(library_path(), copy)
    lib = ctypes.CDLL(str(copy))
    lib.DllZo_SetRate.argtypes = [ctypes.c_double, ctypes.c_int32]
    lib.DllZo_SetRate.restype = None
    lib.DllZo_Calc.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int32)]
    lib.DllZo_Calc.restype = ctypes.c_int32

    class Pair:
        def set_rate(self, value, mode):
            lib.DllZo_SetRate(value, mode)

        def calc(self, block):
            src = np.ascontiguousarray(block, dtype="<i2")
            out = np.empty(240 * (1 + src.nbytes // 2), dtype=np.uint8)
            written = ctypes.c_int32(0)
            assert lib.DllZo_Calc(src.ctypes.data, src.nbytes, out.ctypes.data, ctypes.byref(written)) == 1
            return out[: written.value].view("<i2").astype(np.int16)

    return Pair()


@pytest.fixture
def library():
    return lentavo.load_library(library_path())


@pytest.mark.parametrize("speed", [0.7, 1.0, 1.5, 2.0])
def test_output_equals_the_exported_pair(library, exported_pair, speed):
    audio = speech(40000)
    exported_pair.set_rate(speed, lentavo.RATE_SPEED)
    with lentavo.Stream(speed=speed, library=library) as stream:
        for start in range(0, audio.size, 2048):
            block = audio[start:start + 2048]
            np.testing.assert_array_equal(stream.process(block), exported_pair.calc(block))


def test_bytes_and_arrays_give_the_same_stream(library):
    audio = speech(8001)
    with lentavo.Stream(speed=1.5, library=library) as a, lentavo.Stream(speed=1.5, library=library) as b:
        raw = audio.astype("<i2").tobytes()
        # odd blocks, each at least one advance (360 bytes) long
        from_bytes = np.concatenate([a.process(raw[i:i + 401]) for i in range(0, len(raw), 401)])
        from_array = b.process(audio)
        np.testing.assert_array_equal(from_bytes, from_array)


@pytest.mark.parametrize("speed, expected", [(1.0, 16002), (1.5, 10668), (0.5, 32004)])
def test_flush_brings_out_the_tail_trimmed_to_the_expected_length(library, speed, expected):
    audio = speech(8001)
    with lentavo.Stream(speed=speed, library=library) as stream:
        out = np.concatenate([stream.process(audio[i:i + 1000]) for i in range(0, audio.size, 1000)])
        tail = stream.flush()
        assert tail.size > 0
        assert (out.size + tail.size) * 2 == expected
        assert stream.flush().size == 0
        if speed == 1.0:
            whole = np.concatenate([out, tail])
            # every sample back, self-blended ones at most one step nearer zero
            assert np.all(np.abs(whole.astype(int) - audio.astype(int)) <= 1)


def test_reset_starts_a_fresh_stream_with_the_same_rate(library):
    audio = speech(6000)
    with lentavo.Stream(speed=2.0, library=library) as used, lentavo.Stream(speed=2.0, library=library) as fresh:
        used.process(audio[:3333])
        used.reset()
        assert used.latency_bytes == 0
        np.testing.assert_array_equal(used.process(audio), fresh.process(audio))


def test_too_small_output_is_refused_without_consuming_input(library):
    audio = speech(4000)
    with lentavo.Stream(speed=1.5, library=library) as stream, lentavo.Stream(speed=1.5, library=library) as ref:
        needed = stream.max_output(audio.nbytes)
        with pytest.raises(lentavo.OutputTooSmall) as refused:
            stream.process_into(audio, np.empty(needed - 2, dtype=np.uint8))
        assert refused.value.needed_bytes == needed
        assert stream.latency_bytes == 0
        out = np.empty(needed, dtype=np.uint8)
        assert stream.process_into(audio, out) == needed
        np.testing.assert_array_equal(out.view("<i2"), ref.process(audio))


def test_rejected_rates_change_nothing(library):
    audio = speech(4000)
    with lentavo.Stream(speed=1.5, library=library) as stream, lentavo.Stream(speed=1.5, library=library) as ref:
        for value, mode in [(0.0, lentavo.RATE_SPEED), (-2.0, lentavo.RATE_SPEED), (float("nan"), lentavo.RATE_SPEED),
                            (float("inf"), lentavo.RATE_STRETCH), (121.0, lentavo.RATE_STRETCH), (1.0, 9)]:
            assert stream.set_rate(value, mode) is False
        assert stream.set_rate(3.0, lentavo.RATE_NORMAL) is True
        assert stream.set_rate(1.5) is True
        np.testing.assert_array_equal(stream.process(audio), ref.process(audio))
    with pytest.raises(ValueError):
        lentavo.Stream(speed=0, library=library)
    with pytest.raises(ValueError):
        lentavo.Stream(stretch=500, library=library)


def test_latency_reports_the_input_held_inside(library):
    audio = speech(1000)
    with lentavo.Stream(library=library) as stream:
        stream.process(audio[:50])
        assert stream.latency_bytes == 100
        stream.process(audio[50:300])
        assert stream.latency_bytes == 360  # the frame from byte 240 to 600
