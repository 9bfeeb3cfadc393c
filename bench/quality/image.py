"""The stereo image of a two-channel signal, window by window: the lag of the
right channel behind the left (from the peak of their cross-correlation,
refined between samples by a parabola through it and its neighbours) and
the level of the right over the left, in 100 ms windows. A time-scaler that
splices both channels at the same place keeps the input's lag and level; one
that lets the channels drift apart moves the image.
"""

import numpy as np

WINDOW_S = 0.1
MAX_LAG_S = 0.001
# Windows this far below the loudest one are left out: there the channels'
# rounding noise, not the image, sets the lag.
QUIET_DB = 40.0


def window_image(left, right, rate):
    """(lag in ms of right behind left, level of right over left in dB).
    Both without their mean; the lag from their first differences, so that
    a window of near silence over a DC offset or hum, whose correlation is
    flat across the lags, still has the peak its detail gives; the level
    with the right channel taken that lag later, so that a loud onset at the
    window's edge, in one channel's window and not yet in the other's, does
    not count as a change of level."""
    left, right = left - left.mean(), right - right.mean()
    lag_ms = _lag_ms(np.diff(left), np.diff(right), rate)
    k = int(round(lag_ms * rate / 1000.0))
    left, right = (left[:len(left) - k], right[k:]) if k >= 0 else (left[-k:], right[:len(right) + k])
    level_db = 10.0 * np.log10((right @ right + 1e-30) / (left @ left + 1e-30))
    return lag_ms, level_db


def _lag_ms(left, right, rate):
    """The lag of right behind left in ms, between samples by a parabola."""
    reach = max(1, int(round(MAX_LAG_S * rate)))
    n = len(left)
    size = 1 << int(np.ceil(np.log2(2 * n)))
    xc = np.fft.irfft(np.fft.rfft(right, size) * np.conj(np.fft.rfft(left, size)), size)
    lags = np.arange(-reach, reach + 1)
    values = xc[lags % size]
    k = int(np.argmax(values))
    frac = 0.0
    if 0 < k < len(values) - 1:
        a, b, c = values[k - 1], values[k], values[k + 1]
        curve = a - 2.0 * b + c
        if curve < 0.0:
            frac = 0.5 * (a - c) / curve
    return 1000.0 * (lags[k] + frac) / rate


def image_track(x, rate):
    """(lags ms, levels dB) of every loud enough 100 ms window of a stereo x."""
    size = int(round(WINDOW_S * rate))
    count = len(x) // size
    if x.shape[1] != 2 or count == 0:
        return np.array([]), np.array([])
    wins = [x[i * size:(i + 1) * size] for i in range(count)]
    energy = np.array([10.0 * np.log10((w * w).sum() + 1e-30) for w in wins])
    loud = [w for w, e in zip(wins, energy) if e > energy.max() - QUIET_DB]
    pairs = [window_image(w[:, 0], w[:, 1], rate) for w in loud]
    return np.array([p[0] for p in pairs]), np.array([p[1] for p in pairs])


def image_error(ref, out, rate):
    """(mean |lag error| ms, worst, mean |level error| dB, worst) of `out`'s
    windows against the reference's image, taken as the median over its own
    windows (the input is built with one lag and one gain)."""
    ref_lag, ref_level = image_track(ref, rate)
    lag, level = image_track(out, rate)
    if len(lag) == 0 or len(ref_lag) == 0:
        return (float("nan"),) * 4
    lag_err = np.abs(lag - np.median(ref_lag))
    level_err = np.abs(level - np.median(ref_level))
    return float(lag_err.mean()), float(lag_err.max()), float(level_err.mean()), float(level_err.max())
