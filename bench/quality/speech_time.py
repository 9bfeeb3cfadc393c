"""How much speech an output holds, and how much of it pause shortening lost.

Counting 10 ms frames over a threshold depends on where the frame grid falls:
the same recording moved by 3 ms gains or loses up to six frames at the
threshold. Here the 10 ms level is taken every millisecond, so that speech
time does not depend on the grid. A stretch to 1.5x has its own spread too:
where its splices fall moves a few milliseconds of speech across the
threshold at onsets and word ends, and two uniform renderings of the same
speech, one with the input's start moved by a few milliseconds, differ by
tens of them. Speech lost to pause shortening is the smart output's shortfall
against the uniform one beyond the largest shortfall of those moved uniform
renderings.

Speech counts from 3 dB over the threshold: a word's fading end that lies
within a few dB of the recording's own background (kristoff's, 7 dB louder
than its quietest tenth) is pause to the engine's detector, which ends
speech 3 dB over the background it tracks, and speech to a threshold set
from the quietest noise; the margin keeps the measure to clear speech.
"""
import os

import numpy as np

HOP_S = 0.001
WINDOW_S = 0.01
MARGIN_DB = 3.0
# Starts moved by these (the input's first samples repeated): splices fall
# elsewhere, speech stays the same.
SHIFTS_S = (0.001, 0.002, 0.003, 0.005, 0.007)


def fine_levels_db(x, rate):
    """10 ms window levels in dBFS every millisecond of a mono signal."""
    n = int(rate * WINDOW_S)
    hop = int(rate * HOP_S)
    if len(x) < n:
        return np.zeros(0)
    c = np.concatenate([[0.0], np.cumsum(x * x)])
    starts = np.arange(0, len(x) - n + 1, hop)
    return 10.0 * np.log10((c[starts + n] - c[starts]) / n + 1e-12)


def speech_ms(x, rate, threshold_db):
    """Milliseconds of x whose 10 ms level is MARGIN_DB over threshold_db."""
    return float(np.sum(fine_levels_db(x, rate) > threshold_db + MARGIN_DB)) * HOP_S * 1000.0


def rendering_spread_ms(render, x, rate, speed, threshold_db, reference_ms, work, write_wav, read_mono):
    """The largest shortfall of speech time against reference_ms among
    uniform renderings at speed of x with its start moved; render(src, dst,
    speed) makes one."""
    worst = 0.0
    for shift in SHIFTS_S:
        k = int(round(shift * rate))
        src = os.path.join(work, "moved.wav")
        dst = os.path.join(work, "moved-out.wav")
        write_wav(src, rate, np.concatenate([x[:k], x]))
        render(src, dst, speed)
        worst = max(worst, reference_ms - speech_ms(read_mono(dst)[1], rate, threshold_db))
    return worst

