"""The Python binding against the library's exported pair and its own promises."""
import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import lentavo
from conftest import library_path, speech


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


def test_versions_agree(library):
    assert lentavo.__version__ == "1.1.0"
    assert lentavo.library_version(library) == lentavo.__version__


def test_flush_ends_the_stream_and_the_next_block_starts_a_new_one(library):
    first, second = speech(3001, seed=2), speech(5000, seed=3)
    with lentavo.Stream(speed=1.5, library=library) as stream, lentavo.Stream(speed=1.5, library=library) as fresh:
        stream.process(first)
        assert stream.flush().size > 0
        assert stream.latency_bytes == 0
        np.testing.assert_array_equal(stream.process(second), fresh.process(second))


@pytest.mark.parametrize("speed", [0.5, 1.0, 1.5, 2.5, 5.0, 13.0])
@pytest.mark.parametrize("piece_bytes", [1024, 1501, 4099])
def test_long_blocks_go_in_pieces_that_join_seamlessly(library, speed, piece_bytes):
    # Pieces end where frames start. Above an advance of 512 the library
    # skips the input between frames, and a piece that ended inside such a
    # skip would lose the rest of it. When slowing down, frames overlap and
    # any division into blocks changes the splices, so there only the length
    # is the same as in one call.
    audio = speech(30001, seed=4)
    with lentavo.Stream(speed=speed, library=library) as pieced, lentavo.Stream(speed=speed, library=library) as whole:
        pieced._piece_bytes = piece_bytes
        calls = []
        real_call = pieced._call_process

        def counting_call(handle, src, dst):
            calls.append(src.size)
            return real_call(handle, src, dst)

        pieced._call_process = counting_call
        for block in (audio[:77], audio[77:], audio[:5]):  # an odd start, one long block, a short one
            got, expected = pieced.process(block), whole.process(block)
            assert got.size == expected.size
            if speed >= 1.0:
                np.testing.assert_array_equal(got, expected)
        assert pieced.flush().size == whole.flush().size
        assert len(calls) > 3
        assert sum(calls) == audio.nbytes + 10
        assert max(calls) <= max(piece_bytes, 240 * speed)


def test_the_default_piece_output_fits_one_call(library):
    with lentavo.Stream(speed=1.0 / 120.0, library=library) as slowest:
        assert slowest.max_output(lentavo._stream._PIECE_BYTES) <= 2**31 - 1


def test_big_endian_samples_are_converted(library):
    audio = speech(6000, seed=5)
    with lentavo.Stream(speed=1.5, library=library) as a, lentavo.Stream(speed=1.5, library=library) as b:
        np.testing.assert_array_equal(a.process(audio.astype(">i2")), b.process(audio))


@pytest.mark.parametrize("samples, error, words", [
    (np.zeros((100, 2), dtype=np.int16), ValueError, "multi-channel"),
    (np.zeros(100, dtype=np.float32), TypeError, "int16"),
    (np.zeros(100, dtype=np.int32), TypeError, "int16"),
    ("text", TypeError, "bytes-like"),
])
def test_unsupported_blocks_are_refused(library, samples, error, words):
    with lentavo.Stream(library=library) as stream:
        with pytest.raises(error, match=words):
            stream.process(samples)
        assert stream.latency_bytes == 0


def strided_view(n):
    return np.zeros(2 * n, dtype=np.uint8)[::2]


def read_only(n):
    a = np.zeros(n, dtype=np.uint8)
    a.flags.writeable = False
    return a


@pytest.mark.parametrize("make_out, error, words", [
    (strided_view, ValueError, "contiguous"),
    (read_only, ValueError, "read-only"),
    (lambda n: bytes(n), ValueError, "read-only"),
    (lambda n: np.zeros((2, n), dtype=np.uint8), ValueError, "1-D"),
    (lambda n: np.zeros(n // 2, dtype=">i2"), TypeError, "little-endian"),
    (lambda n: np.zeros(n // 4, dtype=np.float32), TypeError, "uint8"),
])
def test_unusable_output_is_refused_before_anything_is_written(library, make_out, error, words):
    audio = speech(4000, seed=6)
    with lentavo.Stream(speed=1.5, library=library) as stream, lentavo.Stream(speed=1.5, library=library) as ref:
        out = make_out(stream.max_output(audio.nbytes) + 64)
        before = bytes(np.asarray(out).tobytes()) if not isinstance(out, bytes) else out
        base = out.base.copy() if isinstance(out, np.ndarray) and out.base is not None else None
        with pytest.raises(error, match=words):
            stream.process_into(audio, out)
        assert (out if isinstance(out, bytes) else np.asarray(out).tobytes()) == before
        if base is not None:
            np.testing.assert_array_equal(out.base, base)
        assert stream.latency_bytes == 0
        np.testing.assert_array_equal(stream.process(audio), ref.process(audio))


def test_writable_buffers_and_int16_arrays_are_filled(library):
    audio = speech(4000, seed=7)
    with lentavo.Stream(speed=1.5, library=library) as a, lentavo.Stream(speed=1.5, library=library) as b:
        expected = b.process(audio)
        room = a.max_output(audio.nbytes)
        buffer = bytearray(room)
        assert a.process_into(audio, buffer) == room
        a.reset()
        samples = np.zeros(room // 2, dtype=np.int16)
        assert a.process_into(audio, samples) == room
        np.testing.assert_array_equal(np.frombuffer(bytes(buffer), dtype="<i2"), expected)
        np.testing.assert_array_equal(samples, expected)


def test_a_closed_stream_says_so(library):
    stream = lentavo.Stream(library=library)
    stream.close()
    stream.close()
    assert stream.closed
    for call in (lambda: stream.process(speech(100)), lambda: stream.flush(), lambda: stream.set_rate(1.5),
                 lambda: stream.reset(), lambda: stream.latency_bytes, lambda: stream.max_output(10),
                 lambda: stream.process_into(speech(100), np.empty(1000, np.uint8))):
        with pytest.raises(ValueError, match="closed"):
            call()


def test_modes_outside_int32_are_rejected_not_wrapped(library):
    audio = speech(4000, seed=8)
    with lentavo.Stream(speed=2.0, library=library) as stream, lentavo.Stream(speed=2.0, library=library) as ref:
        assert stream.set_rate(1.5, 2**32) is False  # 2^32 cut to 32 bits would be RATE_SPEED
        assert stream.set_rate(1.5, -2**31 - 1) is False
        with pytest.raises(TypeError):
            stream.set_rate(1.5, 0.0)
        np.testing.assert_array_equal(stream.process(audio), ref.process(audio))


def test_a_missing_library_gives_one_clear_error(tmp_path):
    script = "import lentavo\nlentavo.Stream(speed=1.5)\n"
    env = dict(os.environ, LENTAVO_LIBRARY=str(tmp_path / "no-such-libLentavo.so"), PYTHONDONTWRITEBYTECODE="1")
    run = subprocess.run([sys.executable, "-c", script], cwd=os.path.dirname(os.path.dirname(lentavo.__file__)),
                         env=env, capture_output=True, text=True)
    assert run.returncode == 1
    assert run.stderr.count("Traceback") == 1
    assert "Exception ignored" not in run.stderr
    assert "LibraryNotFound" in run.stderr and "LENTAVO_LIBRARY" in run.stderr


@pytest.mark.parametrize("override, expected", [(None, "bundled"), ("chosen", "chosen")])
def test_the_library_beside_the_module_comes_first_unless_one_is_chosen(tmp_path, override, expected):
    package = tmp_path / "site" / "lentavo"
    shutil.copytree(os.path.dirname(lentavo.__file__), package, ignore=shutil.ignore_patterns("*.so*", "__pycache__"))
    shutil.copy(library_path(), package / "libLentavo.so.1")
    shutil.copy(library_path(), tmp_path / "chosen.so")
    paths = {"bundled": str(package / "libLentavo.so.1"), "chosen": str(tmp_path / "chosen.so")}
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", PYTHONPATH=str(tmp_path / "site"))
    env.pop("LENTAVO_LIBRARY", None)
    if override:
        env["LENTAVO_LIBRARY"] = paths[override]
    script = ("import lentavo, numpy as np\n"
              "print(lentavo.default_library_path())\n"
              "print(lentavo.change_speed(np.zeros(1600, np.int16), 8000, 2.0).size)\n")
    run = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == [paths[expected], "800"]
