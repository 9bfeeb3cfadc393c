"""The harness's quality measures, on WAV files or float arrays.

Signals are float arrays of shape (frames, channels), full scale 1.0.
"""

import numpy as np
from scipy.io import wavfile
from scipy.signal import windows

# Magnitudes more than this far below the reference's loudest bin count as
# this floor: below it lie silence and rounding noise, where a decibel
# difference says nothing about how the speech sounds.
FLOOR_DB = 60.0

# Engines delay their output by different amounts; the distance is taken at
# the best global delay within this range (seconds of output).
MAX_DELAY_S = 0.1

TONE_BAND_HZ = 15.0
TONE_EDGE_S = 0.25


def read_wav(path):
    """Returns (rate, samples as float (frames, channels))."""
    rate, data = wavfile.read(path)
    if data.dtype == np.int16:
        data = data.astype(np.float64) / 32768.0
    elif data.dtype == np.int32:
        data = data.astype(np.float64) / 2147483648.0
    else:
        data = data.astype(np.float64)
    if data.ndim == 1:
        data = data[:, None]
    return rate, data


def frame_geometry(rate):
    """STFT size (the power of two nearest 32 ms) and hop (a quarter of it)."""
    n_fft = 1 << int(round(np.log2(0.032 * rate)))
    return n_fft, n_fft // 4


def stft_magnitude(x, rate):
    """Magnitudes, shape (channels, frames, bins), Hann window, full frames only."""
    n_fft, hop = frame_geometry(rate)
    count = 1 + (len(x) - n_fft) // hop if len(x) >= n_fft else 0
    window = np.hanning(n_fft + 1)[:-1]
    mags = []
    for channel in x.T:
        idx = np.arange(n_fft)[None, :] + hop * np.arange(count)[:, None]
        mags.append(np.abs(np.fft.rfft(channel[idx] * window, axis=1)))
    return np.array(mags)


def _distance_at(ref_mag, out_log, speed, delay_frames):
    """Mean over channels and output frames of the per-frame RMS dB difference,
    with output frame j set against reference position (j - delay) * speed."""
    n_ref = ref_mag.shape[1]
    j = np.arange(out_log.shape[1])
    pos = (j - delay_frames) * speed
    valid = (pos >= 0) & (pos <= n_ref - 1)
    # A delay that leaves less than half the expected frames compared is no match.
    if valid.sum() < 0.5 * min(out_log.shape[1], n_ref / speed):
        return np.inf
    pos = pos[valid]
    lo = np.minimum(np.floor(pos).astype(int), n_ref - 1)
    hi = np.minimum(lo + 1, n_ref - 1)
    frac = (pos - lo)[None, :, None]
    want = (1.0 - frac) * ref_mag[:, lo, :] + frac * ref_mag[:, hi, :]
    diff = 20.0 * np.log10(want) - out_log[:, valid, :]
    return float(np.mean(np.sqrt(np.mean(diff * diff, axis=2))))


def log_spectral_distance(ref, out, rate, speed):
    """Log-spectral distance in dB between `out` and `ref` played at `speed`:
    the output's STFT magnitudes against the reference's, interpolated along
    time by the speed, at the best global delay. 0 for identity, lower is
    better."""
    if ref.shape[1] != out.shape[1]:
        raise ValueError("channel counts differ: %d and %d" % (ref.shape[1], out.shape[1]))
    ref_mag = stft_magnitude(ref, rate)
    out_mag = stft_magnitude(out, rate)
    if ref_mag.shape[1] < 2 or out_mag.shape[1] < 2:
        return np.inf
    floor = ref_mag.max() * 10.0 ** (-FLOOR_DB / 20.0)
    ref_mag = np.maximum(ref_mag, floor)
    out_log = 20.0 * np.log10(np.maximum(out_mag, floor))
    n_fft, hop = frame_geometry(rate)
    reach = np.ceil(MAX_DELAY_S * rate / hop)
    # Coarse search in whole frames, then a fine one in eighths around the best.
    coarse = np.arange(-reach, reach + 1)
    scores = [_distance_at(ref_mag, out_log, speed, d) for d in coarse]
    best = coarse[int(np.argmin(scores))]
    fine = best + np.arange(-8, 9) / 8.0
    return min(_distance_at(ref_mag, out_log, speed, d) for d in fine)


def tone_purity(out, rate, freq):
    """Energy within ±15 Hz of `freq` (or of any of several, a chord's
    partials) over all the rest, in dB, on the output without its first and
    last quarter second (all channels together)."""
    edge = int(TONE_EDGE_S * rate)
    seg = out[edge:len(out) - edge]
    if len(seg) < rate // 4:
        return -np.inf
    # Blackman-Harris: sidelobes near -92 dB, so leakage stays below what
    # 16-bit samples can show; zero-padded to bins of at most 1 Hz.
    window = windows.blackmanharris(len(seg))[:, None]
    n = 1 << int(np.ceil(np.log2(max(len(seg), rate))))
    power = (np.abs(np.fft.rfft(seg * window, n=n, axis=0)) ** 2).sum(axis=1)
    f = np.fft.rfftfreq(n, 1.0 / rate)
    band = np.zeros(len(f), dtype=bool)
    for partial in np.atleast_1d(freq):
        band |= np.abs(f - partial) <= TONE_BAND_HZ
    rest = power[~band].sum()
    if rest <= 0.0:
        return np.inf
    return float(10.0 * np.log10(power[band].sum() / rest))


def duration_error(in_frames, out_frames, speed):
    """(relative error in %, error in samples) of the output length against
    input length / speed."""
    expected = in_frames / speed
    return 100.0 * (out_frames - expected) / expected, out_frames - round(expected)
