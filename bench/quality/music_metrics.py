"""The music condition's measures: warble and chord purity.

Signals are float arrays of shape (frames, channels), full scale 1.0, as in
metrics.py.
"""

import numpy as np
from scipy.signal import fftconvolve, windows

import metrics

LEVEL_STEP_S = 0.005  # a partial's level is read every 5 ms
AVERAGE_S = 0.25  # and set against its own average over 250 ms
EDGE_S = 0.25  # the ends, where engines fade in and out, are left out
NEIGHBOUR_HZ = 50.0  # a partial this close to another cannot be read alone
SEPARATION_CYCLES = 4.0  # Blackman-Harris span: this many cycles of the closest spacing
WEAKEST = 1.0 / 60.0  # partials weaker than this (of the loudest) are too faint to read


def readable_partials(freqs, amplitudes):
    """The partials whose level one narrow band can follow: strong enough and
    at least NEIGHBOUR_HZ from every other."""
    freqs = np.asarray(freqs, dtype=np.float64)
    amplitudes = np.asarray(amplitudes, dtype=np.float64)
    keep = []
    for i, f in enumerate(freqs):
        others = np.delete(freqs, i)
        if amplitudes[i] >= WEAKEST * amplitudes.max() and np.min(np.abs(others - f)) >= NEIGHBOUR_HZ:
            keep.append(f)
    return keep


def partial_levels(x, rate, freq, span_s):
    """The level in dB of the partial at `freq` every LEVEL_STEP_S: the
    signal shifted down by `freq` and smoothed by a Blackman-Harris window of
    `span_s`, whose sidelobes (-92 dB) keep the neighbours out."""
    mono = x.sum(axis=1)
    t = np.arange(len(mono)) / rate
    shifted = mono * np.exp(-2j * np.pi * freq * t)
    window = windows.blackmanharris(int(span_s * rate) | 1)
    window /= window.sum()
    step = int(LEVEL_STEP_S * rate)
    smooth = fftconvolve(shifted, window, mode="same")[::step]
    return 20.0 * np.log10(np.maximum(np.abs(smooth), 1e-9))


def warble(x, rate, freqs, amplitudes):
    """Mean over the readable partials of each one's level ripple: the RMS in
    dB of its level around its own 250 ms running average, without the ends.
    A steady chord scores 0; splices that do not line its partials up dip
    them in turn."""
    partials = readable_partials(freqs, amplitudes)
    spacing = min(np.min(np.abs(np.subtract.outer(partials, partials)) + 1e9 * np.eye(len(partials))),
                  NEIGHBOUR_HZ)
    span = SEPARATION_CYCLES / spacing
    n_avg = int(round(AVERAGE_S / LEVEL_STEP_S))
    edge = int(round((EDGE_S + span) / LEVEL_STEP_S)) + n_avg // 2
    ripples = []
    for f in partials:
        level = partial_levels(x, rate, f, span)
        if len(level) <= 2 * edge + n_avg:
            return float("nan")
        average = np.convolve(level, np.ones(n_avg) / n_avg, mode="same")
        deviation = (level - average)[edge:len(level) - edge]
        ripples.append(np.sqrt(np.mean(deviation * deviation)))
    return float(np.mean(ripples))


def chord_purity(x, rate, freqs):
    """Energy within ±15 Hz of any of the chord's partials over all the
    rest, in dB, without the first and last quarter second: tone purity
    (metrics.py) for a chord."""
    return metrics.tone_purity(x, rate, freqs)
