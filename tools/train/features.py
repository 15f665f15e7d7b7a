"""Network input features, computed as the network runner computes them.

Everything is single precision with sums in index order, so that a model
trained on these features sees at run time what it saw in training.
"""

import numpy as np

F32 = np.float32


def _ordered_sum(x):
    """Sum in index order in single precision (numpy's sum is pairwise)."""
    if len(x) == 0:
        return F32(0.0)
    return np.cumsum(x, dtype=F32)[-1]


def scale_array(x, center, start=0.0, end=1.0):
    """Standardises x over the region [start, end) of its length and applies
    the statistics to every element."""
    x = np.asarray(x, dtype=F32)
    n = len(x)
    s, e = int(F32(start) * F32(n)), int(F32(end) * F32(n))
    with np.errstate(divide="ignore", invalid="ignore"):
        q = F32(1.0) / F32(e - s)
        m = _ordered_sum(x[s:e]) * q
        v = _ordered_sum((x[s:e] - m) * (x[s:e] - m)) * q
        d = np.sqrt(v, dtype=F32)
        scale = F32(1.0) if d == 0 else F32(1.0) / d
        c = m if center else F32(0.0)
        out = ((x - c) * scale).astype(F32)
        if center:
            r = _ordered_sum(out[max(s, 0):min(e, n)])
            if abs(r) > 1e-30:
                out = (out - r * q).astype(F32)
    return out


def event_features(mean, stdv, dwell, window=(-1, 0, 1), start=0.0, end=1.0):
    """Input rows of an event chunk for the "studentise" feature function:
    scaled mean, spread, dwell and the absolute step to the next mean, laid
    side by side for each window offset with zero rows beyond the chunk."""
    mean = np.asarray(mean, dtype=F32)
    n = len(mean)
    left, right = max(0, -min(window)), max(0, max(window))
    work = np.zeros((left + n + right, 4), dtype=F32)
    work[left:left + n, 0] = scale_array(mean, True, start, end)
    work[left:left + n, 1] = scale_array(stdv, True, start, end)
    work[left:left + n, 2] = scale_array(dwell, True, start, end)
    step = np.zeros(n, dtype=F32)
    step[:-1] = np.abs(mean[1:] - mean[:-1])
    work[left:left + n, 3] = scale_array(step, True, start, end)
    return np.concatenate([work[left + w:left + w + n] for w in window], axis=1)


def dwell_seconds(length, sampling_rate):
    return (np.asarray(length).astype(F32) * (F32(1.0) / F32(sampling_rate))).astype(F32)


def raw_features(raw):
    """(x - median) / (1.4826 x MAD), both taken as the value of rank n/2."""
    x = np.asarray(raw, dtype=F32)
    n = len(x)
    median = np.partition(x, n // 2)[n // 2]
    dev = np.abs(x - median)
    mad = np.partition(dev, n // 2)[n // 2]
    with np.errstate(divide="ignore", invalid="ignore"):
        scale = F32(1.0) / (F32(1.4826) * mad)
        return ((x - median) * scale).astype(F32)
