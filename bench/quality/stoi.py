"""Short-time objective intelligibility (STOI) of a processed signal against
its clean original, after Taal, Hendriks, Heusdens and Jensen, "An Algorithm
for Intelligibility Prediction of Time-Frequency Weighted Noisy Speech"
(IEEE TASLP 19(7), 2011).

Both signals are taken to 10 kHz and cut into 256-sample Hann frames at half
overlap (zero-padded to 512 points); frames more than 40 dB below the clean
signal's loudest are dropped from both. The spectra are grouped into 15
one-third-octave bands from 150 Hz, and each band's envelope over 30 frames
(384 ms) of the processed signal, scaled to the clean one's energy and
clipped 15 dB above it, is correlated with the clean one's. The score is the
mean correlation: 1 for identity, lower is less intelligible.

A time-scaler's round trip may drift by a few milliseconds over a sentence,
which the paper's frame-locked comparison would count as lost intelligibility.
`round_trip_stoi` therefore aligns the whole signal first and then lets each
384 ms segment take its own best lag within +-LAG_FRAMES frames.
"""

import numpy as np
from scipy.signal import resample_poly

RATE = 10000
FRAME = 256
HOP = FRAME // 2
N_FFT = 512
BANDS = 15
LOWEST_HZ = 150.0
SEGMENT = 30
DYNAMIC_RANGE_DB = 40.0
CLIP_DB = -15.0  # beta: the processed envelope may exceed the clean one by 1 + 10^(-beta/20)
LAG_FRAMES = 4  # +-51 ms per segment
MAX_ALIGN_S = 0.2


def to_stoi_rate(x, rate):
    """Mono float signal resampled to 10 kHz."""
    g = np.gcd(int(rate), RATE)
    return resample_poly(np.asarray(x, dtype=np.float64), RATE // g, int(rate) // g)


def third_octave_matrix():
    """(BANDS, bins) 0/1 matrix summing FFT bins into one-third-octave bands."""
    f = np.fft.rfftfreq(N_FFT, 1.0 / RATE)
    k = np.arange(BANDS)
    centre = LOWEST_HZ * 2.0 ** (k / 3.0)
    low = centre * 2.0 ** (-1.0 / 6.0)
    high = centre * 2.0 ** (1.0 / 6.0)
    matrix = np.zeros((BANDS, len(f)))
    for j in range(BANDS):
        # Band edges snapped to the nearest bins, as the paper's bank does.
        lo = int(np.argmin(np.abs(f - low[j])))
        hi = int(np.argmin(np.abs(f - high[j])))
        matrix[j, lo:hi] = 1.0
    return matrix


_BANDS = third_octave_matrix()
_WINDOW = np.hanning(FRAME + 2)[1:-1]


def _frames(x):
    count = 1 + (len(x) - FRAME) // HOP if len(x) >= FRAME else 0
    idx = np.arange(FRAME)[None, :] + HOP * np.arange(count)[:, None]
    return x[idx] * _WINDOW


def _drop_silent_frames(clean, processed):
    """Both signals rebuilt by overlap-add from the frames where the clean one
    is within DYNAMIC_RANGE_DB of its loudest frame."""
    n = min(len(clean), len(processed))
    fc, fp = _frames(clean[:n]), _frames(processed[:n])
    energy = 20.0 * np.log10(np.linalg.norm(fc, axis=1) + np.finfo(float).eps)
    keep = energy > energy.max() - DYNAMIC_RANGE_DB
    fc, fp = fc[keep], fp[keep]
    length = (len(fc) - 1) * HOP + FRAME if len(fc) else 0
    out_c, out_p = np.zeros(length), np.zeros(length)
    for i in range(len(fc)):
        out_c[i * HOP:i * HOP + FRAME] += fc[i]
        out_p[i * HOP:i * HOP + FRAME] += fp[i]
    return out_c, out_p


def band_envelopes(x):
    """(BANDS, frames) one-third-octave magnitudes."""
    spectrum = np.abs(np.fft.rfft(_frames(x), n=N_FFT, axis=1)) ** 2
    return np.sqrt(_BANDS @ spectrum.T)


def _segment_score(X, Y):
    """Mean over bands of the correlation of X's envelope with Y's, Y scaled
    to X's energy and clipped; X, Y shaped (BANDS, SEGMENT)."""
    eps = np.finfo(float).eps
    alpha = np.linalg.norm(X, axis=1, keepdims=True) / (np.linalg.norm(Y, axis=1, keepdims=True) + eps)
    Yc = np.minimum(alpha * Y, X * (1.0 + 10.0 ** (-CLIP_DB / 20.0)))
    Xm = X - X.mean(axis=1, keepdims=True)
    Ym = Yc - Yc.mean(axis=1, keepdims=True)
    num = (Xm * Ym).sum(axis=1)
    den = np.linalg.norm(Xm, axis=1) * np.linalg.norm(Ym, axis=1) + eps
    return float(np.mean(num / den))


def stoi_envelopes(X, Y, lag_frames=0):
    """STOI from band envelopes; each segment may take the best lag of Y
    within +-lag_frames."""
    scores = []
    for m in range(SEGMENT, X.shape[1] + 1):
        best = -np.inf
        for lag in range(-lag_frames, lag_frames + 1):
            a, b = m - SEGMENT + lag, m + lag
            if a < 0 or b > Y.shape[1]:
                continue
            best = max(best, _segment_score(X[:, m - SEGMENT:m], Y[:, a:b]))
        if best > -np.inf:
            scores.append(best)
    return float(np.mean(scores)) if scores else float("nan")


def stoi(clean, processed, rate, lag_frames=0):
    """STOI of mono `processed` against mono `clean`, both at `rate`, frame
    for frame (lag_frames=0 is the paper's measure)."""
    c, p = _drop_silent_frames(to_stoi_rate(clean, rate), to_stoi_rate(processed, rate))
    return stoi_envelopes(band_envelopes(c), band_envelopes(p), lag_frames)


def align(clean, processed):
    """`processed` shifted by the whole-signal delay (within MAX_ALIGN_S) that
    best matches `clean`, cut or zero-padded to its length."""
    n = 1 << int(np.ceil(np.log2(len(clean) + len(processed))))
    xc = np.fft.irfft(np.fft.rfft(processed, n) * np.conj(np.fft.rfft(clean, n)), n)
    reach = int(MAX_ALIGN_S * RATE)
    lags = np.concatenate([np.arange(0, reach + 1), np.arange(-reach, 0)])
    best = int(lags[np.argmax(np.concatenate([xc[:reach + 1], xc[-reach:]]))])
    shifted = processed[best:] if best >= 0 else np.concatenate([np.zeros(-best), processed])
    out = np.zeros(len(clean))
    m = min(len(out), len(shifted))
    out[:m] = shifted[:m]
    return out


def round_trip_stoi(ref, back, rate):
    """STOI of a round trip `back` against `ref` (float arrays (frames,
    channels)), aligned as a whole and then per segment; the mean over
    channels."""
    if ref.shape[1] != back.shape[1]:
        raise ValueError("channel counts differ: %d and %d" % (ref.shape[1], back.shape[1]))
    scores = []
    for ch in range(ref.shape[1]):
        c = to_stoi_rate(ref[:, ch], rate)
        p = align(c, to_stoi_rate(back[:, ch], rate))
        c, p = _drop_silent_frames(c, p)
        scores.append(stoi_envelopes(band_envelopes(c), band_envelopes(p), LAG_FRAMES))
    return float(np.mean(scores))
