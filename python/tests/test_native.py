"""Native streams from Python: the input's own rate, channels and sample type."""
import math
import re

import numpy as np
import pytest

import lentavo
from conftest import tone_mix


@pytest.mark.parametrize("sr, channels, dtype, speed", [
    (16000, 1, np.int16, 1.5),
    (44100, 2, np.float32, 0.7),
    (8000, 1, np.float32, 2.5),
    (48000, 6, np.int16, 1.25),
])
def test_stretch_keeps_rate_channels_and_type_at_the_exact_length(library, sr, channels, dtype, speed):
    y = tone_mix(sr // 2, sr, channels)
    if dtype == np.int16:
        y = np.round(y * 32767).astype(np.int16)
    if channels == 1:
        y = y[:, 0]
    out = lentavo.change_speed(y, sr, speed, library=library)
    assert out.dtype == dtype
    assert out.shape[1:] == y.shape[1:]
    assert out.shape[0] == int(np.floor(y.shape[0] / speed + 0.5))
    # At its own level: the loudness of a tone mix survives time-scaling.
    level = np.sqrt(np.mean(np.square(out.astype(np.float64))))
    assert level == pytest.approx(np.sqrt(np.mean(np.square(y.astype(np.float64)))), rel=0.2)


def test_a_stream_in_blocks_gives_the_one_call_result(library):
    y = tone_mix(30000, 44100, 2)
    whole = lentavo.change_speed(y, 44100, 0.8, library=library)
    with lentavo.Stream(speed=0.8, sample_rate=44100, channels=2, dtype=np.float32, library=library) as s:
        s._piece_bytes = 4096  # long blocks in many pieces
        parts = [s.process(y[i:i + 7001]) for i in range(0, len(y), 7001)]
        blocks = np.concatenate(parts + [s.flush()])
    np.testing.assert_array_equal(blocks, whole)
    assert blocks.shape == (whole.shape[0], 2)


def test_big_endian_and_float64_input_are_converted(library):
    y = tone_mix(8000, 16000, 1)[:, 0]
    ref = lentavo.change_speed(y, 16000, 1.5, library=library)
    np.testing.assert_array_equal(lentavo.change_speed(y.astype(">f4"), 16000, 1.5, library=library), ref)
    wide = lentavo.change_speed(y.astype(np.float64), 16000, 1.5, library=library)
    assert wide.dtype == np.float64
    np.testing.assert_array_equal(wide, ref)


@pytest.mark.parametrize("kwargs, block, error, words", [
    (dict(channels=2), np.zeros(100, dtype=np.int16), ValueError, r"shape \(frames, 2\)"),
    (dict(channels=2), np.zeros((100, 3), dtype=np.int16), ValueError, "3 channels"),
    (dict(channels=1, dtype=np.float32), np.zeros(100, dtype=np.int16), TypeError, "float32"),
    (dict(channels=2), b"\x00" * 6, ValueError, "whole frames"),
])
def test_blocks_that_do_not_fit_the_stream_are_refused(library, kwargs, block, error, words):
    with lentavo.Stream(sample_rate=16000, library=library, **kwargs) as s:
        with pytest.raises(error, match=words):
            s.process(block)


@pytest.mark.parametrize("kwargs, words", [
    (dict(sample_rate=4000), "unsupported stream"),
    (dict(sample_rate=16000, channels=9), "unsupported stream"),
    (dict(sample_rate=16000, engine="classic"), "unsupported stream"),
    (dict(sample_rate=16000, speed=20), "0.1 up to 10"),
])
def test_unsupported_streams_and_rates_are_refused(library, kwargs, words):
    with pytest.raises(ValueError, match=words):
        lentavo.Stream(library=library, **kwargs)


@pytest.mark.parametrize("kwargs", [dict(sample_rate=16000), dict()], ids=["native", "classic"])
@pytest.mark.parametrize("name, mode", [("speed", lentavo.RATE_SPEED), ("stretch", lentavo.RATE_STRETCH)])
def test_a_refused_rate_names_the_range_the_engine_takes(library, kwargs, name, mode):
    with pytest.raises(ValueError, match="outside the working range") as refused:
        lentavo.Stream(library=library, **{name: -1.0}, **kwargs)
    low, high = (float(end) for end in re.search(r"\((\S+) up to (\S+)\)", str(refused.value)).groups())
    with lentavo.Stream(library=library, **kwargs) as s:
        assert s.set_rate(low, mode) and s.set_rate(high, mode)
        assert not s.set_rate(math.nextafter(low, 0.0), mode)
        assert not s.set_rate(math.nextafter(high, math.inf), mode)


def test_an_unsupported_stream_names_what_the_native_engine_takes(library):
    with pytest.raises(ValueError, match="unsupported stream") as refused:
        lentavo.Stream(library=library, sample_rate=16000, channels=99)
    lowest, highest, channels = (int(n) for n in re.search(r"native engine takes (\d+) to (\d+) Hz, 1 to (\d+) "
                                                             r"channels", str(refused.value)).groups())
    for rate, count in [(lowest, 1), (highest, channels)]:
        lentavo.Stream(library=library, sample_rate=rate, channels=count).close()
    for rate, count in [(lowest - 1, 1), (highest + 1, 1), (lowest, channels + 1)]:
        with pytest.raises(ValueError, match="unsupported stream"):
            lentavo.Stream(library=library, sample_rate=rate, channels=count)


def test_classic_is_still_the_default_stream(library):
    with lentavo.Stream(speed=1.5, library=library) as plain, \
            lentavo.Stream(speed=1.5, sample_rate=8000, engine="classic", library=library) as named:
        block = np.arange(-4000, 4000, dtype=np.int16)
        np.testing.assert_array_equal(plain.process(block), named.process(block))


def _stream_in_blocks(library, y, **kwargs):
    with lentavo.Stream(sample_rate=16000, dtype=np.float32, library=library, **kwargs) as s:
        return np.concatenate([s.process(y[i:i + 160]) for i in range(0, len(y), 160)] + [s.flush()])


def test_a_low_latency_stream_has_the_exact_length_and_its_own_sound(library):
    y = tone_mix(16000, 16000, 1)[:, 0]
    low = _stream_in_blocks(library, y, speed=1.5, latency="low")
    default = _stream_in_blocks(library, y, speed=1.5)
    assert low.shape == default.shape == (int(np.floor(len(y) / 1.5 + 0.5)),)
    assert not np.array_equal(low, default)


@pytest.mark.parametrize("kwargs, error, words", [
    (dict(sample_rate=16000, latency="lowest"), ValueError, "latency must be"),
    (dict(latency="low"), ValueError, "needs the native engine"),
])
def test_a_latency_the_stream_cannot_have_is_refused(library, kwargs, error, words):
    with pytest.raises(error, match=words):
        lentavo.Stream(speed=1.5, library=library, **kwargs)
