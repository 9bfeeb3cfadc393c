"""Checks that the harness's measures rank what they should, on signals
whose ideal stretch is known by construction. Run: python3 selftest.py"""

import os
import sys
import unittest

import numpy as np
from scipy.signal import resample_poly

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import image  # noqa: E402
import metrics  # noqa: E402
import rank_tables  # noqa: E402
import report  # noqa: E402
import speech_time  # noqa: E402
import stoi  # noqa: E402

RATE = 8000


def voiced(seconds, speed=1.0, rate=RATE):
    """A vowel-like signal (140 Hz and its harmonics to 3.5 kHz, falling by
    6 dB an octave) under a 3 Hz syllable envelope. With speed != 1 the
    envelope runs `speed` times as fast and the pitch stays: the ideal
    stretch of voiced(seconds * speed)."""
    t = np.arange(int(round(seconds * rate))) / rate
    envelope = 0.2 + 0.8 * np.sin(np.pi * 3.0 * t * speed) ** 2
    x = np.zeros_like(t)
    for k in range(1, 26):
        x += np.sin(2 * np.pi * 140.0 * k * t + k * k) / k
    return (0.15 * envelope * x)[:, None]


class LogSpectralDistance(unittest.TestCase):
    def setUp(self):
        self.ref = voiced(3.0)
        self.speed = 1.5
        self.ideal = voiced(3.0 / self.speed, self.speed)

    def lsd(self, out, speed=None):
        return metrics.log_spectral_distance(self.ref, out, RATE, speed or self.speed)

    def test_identity_at_natural_speed_scores_zero(self):
        self.assertEqual(metrics.log_spectral_distance(self.ref, self.ref, RATE, 1.0), 0.0)

    def test_ideal_stretch_scores_low(self):
        # Not 0: between the harmonics a frame's magnitude depends on where
        # the frame falls in the pitch period, which differs between input
        # and output frames.
        self.assertLess(self.lsd(self.ideal), 2.0)

    def test_added_noise_scores_worse_than_clean(self):
        noise = 0.003 * np.random.default_rng(1).standard_normal(self.ideal.shape)
        self.assertGreater(self.lsd(self.ideal + noise), self.lsd(self.ideal) + 1.0)

    def test_naive_resampling_scores_worse_than_ideal_stretch(self):
        # Playing the samples faster gets the length right and shifts the pitch.
        naive = resample_poly(self.ref, 2, 3, axis=0)
        self.assertGreater(self.lsd(naive), self.lsd(self.ideal) + 3.0)

    def test_a_delay_is_found_and_not_penalised(self):
        delayed = np.concatenate([np.zeros((int(0.04 * RATE), 1)), self.ideal])
        self.assertLess(self.lsd(delayed), self.lsd(self.ideal) + 0.3)

    def test_each_channel_counts(self):
        stereo_ref = np.hstack([self.ref, 0.5 * self.ref])
        swapped = np.hstack([0.5 * self.ideal, self.ideal])
        right = np.hstack([self.ideal, 0.5 * self.ideal])
        d_right = metrics.log_spectral_distance(stereo_ref, right, RATE, self.speed)
        d_swapped = metrics.log_spectral_distance(stereo_ref, swapped, RATE, self.speed)
        self.assertGreater(d_swapped, d_right + 3.0)


class TonePurity(unittest.TestCase):
    def sine(self, freq, seconds=2.0):
        t = np.arange(int(seconds * RATE)) / RATE
        return (0.5 * np.sin(2 * np.pi * freq * t))[:, None]

    def test_a_clean_sine_is_pure(self):
        self.assertGreater(metrics.tone_purity(self.sine(440.0), RATE, 440.0), 80.0)

    def test_phase_jumps_make_it_less_pure(self):
        # A splice every 15 ms with a random phase jump, as a careless
        # time-scaler would make.
        t = np.arange(2 * RATE) / RATE
        phase = np.repeat(np.random.default_rng(2).uniform(0, 2 * np.pi, 2 * RATE // 120 + 1), 120)
        jumpy = (0.5 * np.sin(2 * np.pi * 440.0 * t + phase[:len(t)]))[:, None]
        self.assertLess(metrics.tone_purity(jumpy, RATE, 440.0), 20.0)

    def test_the_wrong_frequency_scores_low(self):
        self.assertLess(metrics.tone_purity(self.sine(500.0), RATE, 440.0), -40.0)


class DurationError(unittest.TestCase):
    def test_exact_and_long(self):
        self.assertEqual(metrics.duration_error(15000, 10000, 1.5), (0.0, 0))
        rel, samples = metrics.duration_error(8000, 16100, 0.5)
        self.assertAlmostEqual(rel, 0.625)
        self.assertEqual(samples, 100)


class Intelligibility(unittest.TestCase):
    def setUp(self):
        # Speech-like: the voiced signal with a second, unrelated syllable
        # rhythm on its upper harmonics, so that bands move independently.
        t = np.arange(3 * RATE) / RATE
        hiss = 0.02 * np.random.default_rng(3).standard_normal(len(t)) * (np.sin(np.pi * 5.0 * t) ** 4)
        self.clean = voiced(3.0) + hiss[:, None]

    def test_identity_scores_one(self):
        self.assertAlmostEqual(stoi.stoi(self.clean[:, 0], self.clean[:, 0], RATE), 1.0, places=9)

    def test_a_delay_is_aligned_away(self):
        delayed = np.concatenate([np.zeros((int(0.023 * RATE), 1)), self.clean])
        self.assertLess(stoi.stoi(self.clean[:, 0], delayed[:, 0], RATE), 0.9)
        self.assertGreater(stoi.round_trip_stoi(self.clean, delayed, RATE), 0.99)

    def test_more_noise_scores_lower(self):
        rng = np.random.default_rng(4)
        noise = rng.standard_normal(self.clean.shape) * np.sqrt(np.mean(self.clean ** 2))
        scores = [stoi.round_trip_stoi(self.clean, self.clean + g * noise, RATE) for g in (0.1, 0.5, 2.0)]
        self.assertGreater(scores[0], scores[1] + 0.02)
        self.assertGreater(scores[1], scores[2] + 0.1)


class StereoImage(unittest.TestCase):
    RATE = 48000

    def stereo(self, lag, gain):
        mono = resample_poly(voiced(2.0)[:, 0], 6, 1)
        right = np.concatenate([np.zeros(lag), mono])[:len(mono)]
        return np.stack([mono, gain * right], axis=1)

    def test_the_built_image_is_found(self):
        lags, levels = image.image_track(self.stereo(12, 0.7), self.RATE)
        self.assertLess(np.max(np.abs(lags - 0.25)), 0.005)
        self.assertLess(np.max(np.abs(levels - 20 * np.log10(0.7))), 0.05)

    def test_a_moved_window_is_the_worst(self):
        ref = self.stereo(12, 0.7)
        moved = ref.copy()
        w = int(image.WINDOW_S * self.RATE)
        moved[5 * w:6 * w, 1] = np.roll(ref[:, 1], 10)[5 * w:6 * w] * 1.2
        lag_mean, lag_worst, level_mean, level_worst = image.image_error(ref, moved, self.RATE)
        self.assertLess(image.image_error(ref, ref, self.RATE)[1], 0.002)
        self.assertAlmostEqual(lag_worst, 10 / self.RATE * 1000, delta=0.005)
        self.assertAlmostEqual(level_worst, 20 * np.log10(1.2), delta=0.1)
        self.assertLess(lag_mean, lag_worst / 5)


class RanksWithinNoise(unittest.TestCase):
    # LSD per file of a peer; the native engine's are these plus an offset per file.
    PEER = [2.1, 3.4, 2.8, 1.9, 3.0, 2.5]
    CASES = [  # (offsets per file, native ties with the peer)
        ([0.0] * 6, True),
        ([0.4, 0.5, 0.45, 0.55, 0.4, 0.5], False),  # worse on every file, clearly
        ([0.3, -0.2, 0.25, -0.3, 0.2, -0.07], True),  # +0.03 on average, noisy
        ([0.001] * 6, True),  # beyond the noise but equal as shown (2 digits)
    ]

    def report(self, offsets):
        files = ["f%d" % i for i in range(len(self.PEER))]
        native = [(f, v + d) for f, v, d in zip(files, self.PEER, offsets)]
        m = {("lsd", "peer", "8k", "1.5"): list(zip(files, self.PEER)),
             ("lsd", "native", "8k", "1.5"): native}
        return report.Report(m, None, ["1.5"], ["native", "peer"])

    def ranks(self, offsets):
        return rank_tables.speed_ranks(self.report(offsets), report.rank, "lsd", 2, True, "8k",
                                       "1.5")

    def test_ties_are_the_differences_within_noise(self):
        for offsets, tie in self.CASES:
            with self.subTest(offsets=offsets):
                ranks, gap = self.ranks(offsets)
                self.assertEqual(ranks["peer"], 1.0)
                self.assertEqual(ranks["native"], 1.0 if tie else 2.0)
                self.assertEqual(gap is None, tie)

    def test_a_gap_gives_its_interval(self):
        offsets = self.CASES[1][0]
        _, gap = self.ranks(offsets)
        mean, low, high = (float(v.strip("[],")) for v in gap.split(", ", 1)[1].split())
        self.assertAlmostEqual(mean, sum(offsets) / len(offsets), places=3)
        self.assertTrue(min(offsets) <= low < mean < high <= max(offsets))
        self.assertEqual(gap, self.ranks(offsets)[1])  # the seed is fixed

    def test_the_section_lists_only_the_gaps(self):
        for offsets, tie in self.CASES:
            with self.subTest(offsets=offsets):
                out = []
                rank_tables.speed_rank_section(self.report(offsets), [("8k", "8 kHz")],
                                               report.table, report.rank, out)
                behind = out[-1].split("): ", 1)[1]
                self.assertEqual(behind == "nowhere", tie)
                self.assertEqual("LSD at 1.5 (" in behind, not tie)


class SpeechTime(unittest.TestCase):
    """Speech time (smart speed's lost speech) does not move with the
    frame grid."""

    def test_a_tone_burst_is_its_length(self):
        t = np.arange(RATE) / RATE
        x = np.where((t > 0.2) & (t < 0.7), 0.3 * np.sin(2 * np.pi * 300 * t), 0.0)
        self.assertAlmostEqual(speech_time.speech_ms(x, RATE, -40.0), 500.0, delta=10.0)
        for moved in (1, 7, 24, 41):  # samples: under and over a 10 ms frame
            with self.subTest(moved=moved):
                self.assertAlmostEqual(speech_time.speech_ms(np.concatenate([np.zeros(moved), x]), RATE, -40.0),
                                       speech_time.speech_ms(x, RATE, -40.0), delta=1.0)


if __name__ == "__main__":
    unittest.main(verbosity=1)
