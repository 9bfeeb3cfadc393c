"""Short-time objective intelligibility (STOI) of a processed signal against
a reference of the same timing, for the round trip (speed S, then 1/S)
against the input. Written after Taal et al. (2011): 10 kHz, 256-sample
Hann frames at half overlap, frames 40 dB under the reference's loudest
dropped from both, 15 third-octave bands from 150 Hz, 384 ms segments whose
processed envelope is scaled to the reference's and clipped 15 dB above it,
then correlated. 1 is identical, higher is better.
"""

import numpy as np
from scipy.signal import resample_poly

RATE = 10000
FRAME = 256
FFT = 512
BANDS = 15
LOWEST_HZ = 150.0
SEGMENT = 30
CLIP_DB = -15.0
DYNAMIC_DB = 40.0
MAX_DELAY_S = 0.1


def third_octave_matrix():
    f = np.linspace(0, RATE / 2, FFT // 2 + 1)
    centres = LOWEST_HZ * 2.0 ** (np.arange(BANDS) / 3.0)
    lo, hi = centres * 2.0 ** (-1 / 6), centres * 2.0 ** (1 / 6)
    m = np.zeros((BANDS, len(f)))
    for b in range(BANDS):
        m[b, (f >= lo[b]) & (f < hi[b])] = 1.0
    return m


def frames(x):
    window = np.hanning(FRAME + 2)[1:-1]
    count = 1 + (len(x) - FRAME) // (FRAME // 2)
    idx = np.arange(FRAME)[None, :] + (FRAME // 2) * np.arange(count)[:, None]
    return x[idx] * window


def drop_silent(x, y):
    """Overlap-adds again the frames where the reference is within 40 dB of
    its loudest, in both signals."""
    fx, fy = frames(x), frames(y)
    energy = 20 * np.log10(np.linalg.norm(fx, axis=1) + 1e-12)
    keep = energy > energy.max() - DYNAMIC_DB
    fx, fy = fx[keep], fy[keep]
    n = (len(fx) + 1) * (FRAME // 2)
    ox, oy = np.zeros(n), np.zeros(n)
    for i in range(len(fx)):
        ox[i * FRAME // 2:i * FRAME // 2 + FRAME] += fx[i]
        oy[i * FRAME // 2:i * FRAME // 2 + FRAME] += fy[i]
    return ox, oy


def band_envelopes(x, m):
    spectrum = np.fft.rfft(frames(x), n=FFT, axis=1)
    return np.sqrt((np.abs(spectrum) ** 2) @ m.T).T  # (bands, frames)


def align(ref, out, rate):
    """`out` shifted by the delay within MAX_DELAY_S that best lines it up
    with `ref` (engines delay by different amounts), cut or padded to its
    length."""
    reach = int(MAX_DELAY_S * rate)
    n = len(ref) + len(out)
    corr = np.fft.irfft(np.fft.rfft(out, n) * np.conj(np.fft.rfft(ref, n)), n)
    lags = np.concatenate([np.arange(0, reach + 1), np.arange(-reach, 0)])
    values = np.concatenate([corr[:reach + 1], corr[n - reach:]])
    d = int(lags[np.argmax(values)])
    shifted = out[d:] if d >= 0 else np.concatenate([np.zeros(-d), out])
    shifted = shifted[:len(ref)]
    return np.concatenate([shifted, np.zeros(len(ref) - len(shifted))])


def stoi(ref, out, rate):
    """STOI of `out` against `ref` (float arrays (frames, channels), channels
    mixed), after lining them up."""
    x = ref.mean(axis=1)
    y = align(x, out.mean(axis=1), rate)
    g = np.gcd(rate, RATE)
    x, y = resample_poly(x, RATE // g, rate // g), resample_poly(y, RATE // g, rate // g)
    x, y = drop_silent(x, y)
    m = third_octave_matrix()
    ex, ey = band_envelopes(x, m), band_envelopes(y, m)
    if ex.shape[1] < SEGMENT:
        return float("nan")
    clip = 10 ** (-CLIP_DB / 20)
    scores = []
    for j in range(SEGMENT, ex.shape[1] + 1):
        sx, sy = ex[:, j - SEGMENT:j], ey[:, j - SEGMENT:j]
        scale = np.linalg.norm(sx, axis=1, keepdims=True) / (np.linalg.norm(sy, axis=1, keepdims=True) + 1e-12)
        sy = np.minimum(sy * scale, sx * (1 + clip))
        sx = sx - sx.mean(axis=1, keepdims=True)
        sy = sy - sy.mean(axis=1, keepdims=True)
        denom = np.linalg.norm(sx, axis=1) * np.linalg.norm(sy, axis=1) + 1e-12
        scores.append(np.sum(sx * sy, axis=1) / denom)
    return float(np.mean(scores))
