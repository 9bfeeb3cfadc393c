"""Whether two engines' figures differ by more than the harness's noise: a
paired bootstrap over the files (or tones) both were scored on."""

import numpy as np

RESAMPLES = 2000
SEED = 20261225  # fixed, so the same measurements always print the same tables
LEVEL = 0.95


def paired_items(first, second):
    """The two engines' values on the items both have, in the same order."""
    theirs = dict(second)
    common = [(v, theirs[i]) for i, v in first if i in theirs]
    return np.array([a for a, _ in common]), np.array([b for _, b in common])


def difference_interval(first, second):
    """(mean, low, high) of the mean per-item difference first - second, the
    bounds from the bootstrap's middle 95 %. Each argument is a list of
    (item, value); items only one of them has are left out. Each call starts
    from the same seed, so an interval does not depend on which comparisons
    were made before it."""
    a, b = paired_items(first, second)
    if len(a) == 0:
        return float("nan"), float("nan"), float("nan")
    diff = a - b
    picks = np.random.default_rng(SEED).integers(0, len(diff), size=(RESAMPLES, len(diff)))
    means = diff[picks].mean(axis=1)
    tail = (1.0 - LEVEL) / 2.0 * 100.0
    low, high = np.percentile(means, [tail, 100.0 - tail])
    return float(diff.mean()), float(low), float(high)


def within_noise(first, second):
    """True when the interval of the difference includes 0."""
    _, low, high = difference_interval(first, second)
    return bool(low <= 0.0 <= high)
