"""Pause shortening from Python: Stream's and the whole-clip helpers' max_pause and pause_speed."""
import numpy as np
import pytest

import lentavo
from conftest import tone_mix


def _talk(sr):
    """A second of tones, a 1.5 s pause of faint noise, a second of tones."""
    rng = np.random.default_rng(3)
    voice = tone_mix(sr, sr, 1)[:, 0] * 0.5
    pause = np.zeros(sr * 3 // 2)
    return np.round((np.concatenate([voice, pause, voice]) + rng.uniform(-0.002, 0.002, sr * 7 // 2)) * 32767) \
        .astype(np.int16)


def test_max_pause_shortens_the_pause_and_keeps_the_rest(library):
    sr = 16000
    y = _talk(sr)
    uniform = lentavo.change_speed(y, sr, 1.25, library=library)
    smart = lentavo.change_speed(y, sr, 1.25, max_pause=0.3, library=library)
    # The 1.2 s the pause takes at 1.25 becomes at most 0.3 s (and a splice).
    assert len(uniform) - len(smart) == pytest.approx(1.2 * sr - 0.3 * sr, abs=0.03 * sr)
    # The noise goes on: no run of digital silence.
    assert np.count_nonzero(smart == 0) < 0.01 * len(smart)


def test_a_stream_in_blocks_gives_the_whole_clip(library):
    sr = 8000
    y = _talk(sr)
    whole = lentavo.time_stretch(y, sr, 1.0, pause_speed=3, library=library)
    assert len(whole) < len(y) - sr // 2
    with lentavo.Stream(speed=1.0, sample_rate=sr, pause_speed=3, library=library) as s:
        parts = [s.process(y[i:i + 999]) for i in range(0, len(y), 999)]
        blocks = np.concatenate(parts + [s.flush()])
    np.testing.assert_array_equal(blocks, whole)


@pytest.mark.parametrize("kwargs, error", [
    (dict(sample_rate=16000, max_pause=0.05), ValueError),
    (dict(sample_rate=16000, max_pause=61), ValueError),
    (dict(sample_rate=16000, pause_speed=0.5), ValueError),
    (dict(sample_rate=16000, pause_speed=11), ValueError),
    (dict(sample_rate=16000, pause_speed="2"), TypeError),
    (dict(max_pause=0.4), ValueError),  # a classic stream
])
def test_settings_outside_the_ranges_are_refused(library, kwargs, error):
    with pytest.raises(error):
        lentavo.Stream(speed=1.0, library=library, **kwargs)
