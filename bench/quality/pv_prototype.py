"""A phase-locked phase vocoder, to learn what a tonal path can reach:

  pv_prototype.py IN.wav OUT.wav SPEED [--frame N] [--overlap K] [--no-lock] [--no-reset]

Frames of N samples (Hann) every N/K at the output; frame k reads the input
at k*hop*SPEED. Each bin's phase advance over one output hop is taken from
two analysis frames one output hop apart (at t and t - hop), so it needs no
unwrapping and no angles: the advance is the ratio of the two spectra. With
phase locking, only the spectral peaks advance that way; every other bin
keeps its phase relative to the peak whose region it lies in. An onset
(spectral flux well above its recent level) takes the input's phases as
they are. Written for measurement, not speed.
"""

import argparse

import numpy as np
from scipy.io import wavfile

TINY = 1e-30


def hann(n):
    return 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)


def frame_at(x, pos, n, window):
    """n samples of x from pos (zero outside), windowed, as a spectrum."""
    seg = np.zeros(n)
    lo, hi = max(pos, 0), min(pos + n, len(x))
    if hi > lo:
        seg[lo - pos:hi - pos] = x[lo:hi]
    return np.fft.rfft(seg * window)


def peak_regions(mag):
    """For each bin, the peak it belongs to: a peak is a bin above its two
    neighbours on each side; a bin belongs to the nearest peak (the boundary
    at the lowest bin between two peaks)."""
    m = len(mag)
    padded = np.concatenate([[0, 0], mag, [0, 0]])
    is_peak = ((mag > padded[0:m]) & (mag > padded[1:m + 1]) & (mag >= padded[3:m + 3])
               & (mag >= padded[4:m + 4]))
    peaks = np.flatnonzero(is_peak)
    owner = np.arange(m)
    if len(peaks) == 0:
        return owner, peaks
    bounds = [0]
    for a, b in zip(peaks[:-1], peaks[1:]):
        bounds.append(a + int(np.argmin(mag[a:b + 1])))
    bounds.append(m)
    for i, p in enumerate(peaks):
        owner[bounds[i]:bounds[i + 1]] = p
    return owner, peaks


def stretch_channel(x, speed, n, overlap, lock, reset):
    hop = n // overlap
    window = hann(n)
    out_len = int(round(len(x) / speed))
    frames = out_len // hop + overlap + 1
    y = np.zeros(frames * hop + n)
    norm = np.zeros_like(y)
    prev_phasor = None
    prev_mag = None
    flux_avg = None
    for k in range(frames):
        centre = int(round(k * hop * speed))
        pos = centre - n // 2
        a = frame_at(x, pos, n, window)
        b = frame_at(x, pos - hop, n, window)
        mag = np.abs(a)
        if prev_phasor is None:
            phasor = a / np.maximum(mag, TINY)
        else:
            advance = a * np.conj(b)
            advance /= np.maximum(np.abs(advance), TINY)
            if lock:
                owner, _ = peak_regions(mag)
                peak_phasor = prev_phasor[owner] * advance[owner]
                own = a / np.maximum(mag, TINY)
                rel = own * np.conj(own[owner])
                phasor = peak_phasor * rel
            else:
                phasor = prev_phasor * advance
            if reset:
                flux = np.sum(np.maximum(mag - prev_mag, 0.0))
                total = np.sum(mag) + TINY
                if flux_avg is not None and flux / total > 0.3 and flux > 2.0 * flux_avg:
                    phasor = a / np.maximum(mag, TINY)
                flux_avg = flux if flux_avg is None else 0.9 * flux_avg + 0.1 * flux
        phasor /= np.maximum(np.abs(phasor), TINY)
        prev_phasor = phasor
        prev_mag = mag
        seg = np.fft.irfft(mag * phasor, n) * window
        start = k * hop
        y[start:start + n] += seg
        norm[start:start + n] += window * window
    # frame k's centre sits at k*hop + n/2 in y
    y = y[n // 2:n // 2 + out_len]
    norm = norm[n // 2:n // 2 + out_len]
    return y / np.maximum(norm, 1e-3)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("inp")
    p.add_argument("out")
    p.add_argument("speed", type=float)
    p.add_argument("--frame", type=int, default=4096)
    p.add_argument("--overlap", type=int, default=4)
    p.add_argument("--no-lock", action="store_true")
    p.add_argument("--no-reset", action="store_true")
    args = p.parse_args()
    rate, x = wavfile.read(args.inp)
    x = x.astype(np.float64) / 32768.0
    if x.ndim == 1:
        x = x[:, None]
    y = np.stack([stretch_channel(x[:, c], args.speed, args.frame, args.overlap, not args.no_lock,
                                  not args.no_reset) for c in range(x.shape[1])], axis=1)
    y = np.clip(np.round(y * 32768.0), -32768, 32767).astype(np.int16)
    wavfile.write(args.out, rate, y if y.shape[1] > 1 else y[:, 0])


if __name__ == "__main__":
    main()
