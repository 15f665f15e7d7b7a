"""Simulated reads that know the k-mer under every sample and every event.

`simulate_labelled_read` draws exactly what `readsim.simulate_read` draws
(same random calls in the same order, so one seed gives the same samples)
and keeps the dwell of every k-mer, so each sample carries the index of the
k-mer it was made from. `detect_events` segments samples the way the event
detector module does (multi t-test), so that events made here for training
are the events the pipeline sees; `label_events` puts the k-mer under each.
"""

import numpy as np

import readsim

# Seed of the k-mer model the example networks were trained on; reads for
# those networks must come from the same model.
EXAMPLE_PORE_SEED = 7


class LabelledRead(readsim.SimulatedRead):
    """A simulated read with `states` (k-mer state per k-mer of the sequence)
    and `sample_kmer` (index into `states` per sample, -1 in a stall)."""

    def __init__(self, read_id, sequence, raw, shift, scale, states, sample_kmer):
        super().__init__(read_id, sequence, raw, shift, scale)
        self.states = states
        self.sample_kmer = sample_kmer


def simulate_labelled_read(model, length, rng, read_id="read", shift=None, scale=None,
                           mean_dwell=9.0, min_dwell=3, stall_samples=0, stall_level=220.0):
    """`readsim.simulate_read` with per-sample k-mer labels."""
    if shift is None:
        shift = rng.uniform(-5.0, 5.0)
    if scale is None:
        scale = rng.uniform(0.9, 1.1)
    sequence = readsim.random_sequence(length, rng)
    states = readsim.kmer_states(sequence, model.k)
    extra = max(mean_dwell - min_dwell, 0.0)
    dwell = min_dwell + rng.geometric(1.0 / (1.0 + extra), size=len(states)) - 1
    levels = model.level_mean[states] + rng.normal(0.0, 1.0, len(states)) * model.level_stdv[states]
    spreads = model.sd_mean[states]
    sample_level = np.repeat(levels * scale + shift, dwell)
    sample_sd = np.repeat(spreads * scale, dwell)
    raw = sample_level + rng.normal(0.0, 1.0, len(sample_level)) * sample_sd
    sample_kmer = np.repeat(np.arange(len(states)), dwell)
    if stall_samples:
        stall = stall_level + rng.normal(0.0, 2.0, stall_samples)
        raw = np.concatenate([stall, raw])
        sample_kmer = np.concatenate([np.full(stall_samples, -1), sample_kmer])
    return LabelledRead(read_id, sequence, raw.astype(np.float32), shift, scale, states, sample_kmer)


def _tstat(sum_, sumsq, n, w):
    """t-statistic track for window w (0 where two full windows do not fit)."""
    t = np.zeros(n)
    if 2 * w >= n:
        return t
    i = np.arange(w, n - w)
    s1 = sum_[i] - sum_[i - w]
    s2 = sum_[i + w] - sum_[i]
    q1 = sumsq[i] - sumsq[i - w]
    q2 = sumsq[i + w] - sumsq[i]
    d = (q1 + q2) - (s1 * s1 + s2 * s2) * (1.0 / w)
    d = np.where(d > 1e-20, d, 1e-20)
    diff = s2 - s1
    t[w:n - w] = np.sqrt(diff * diff / d)
    return t


def _peaks(t1, t2, w1, w2, threshold1, threshold2, peak_height):
    """Event starts from the short (t1) and long (t2) tracks; the short
    detector, while armed, resets and masks the long one."""
    position = [-1, -1]
    value = [1e100, 1e100]
    confirmed = [False, False]
    threshold = (threshold1, threshold2)
    half = (w1 // 2, w2 // 2)
    mask_end = -1
    found = [0]
    for i in range(len(t1)):
        for k, v in ((0, t1[i]), (1, t2[i])):
            if k == 1 and i <= mask_end:
                continue
            if position[k] == -1:
                opens = not (value[k] > v) and v - value[k] > peak_height
                value[k] = min(value[k], v)
                if opens:
                    value[k] = v
                    position[k] = i
                continue
            if v > value[k]:
                value[k] = v
                position[k] = i
            if k == 0 and value[0] > threshold[0]:
                mask_end = position[0] + w1
                position[1], value[1], confirmed[1] = -1, 1e100, False
            confirmed[k] = confirmed[k] or (value[k] - v > peak_height and value[k] > threshold[k])
            if confirmed[k] and i - position[k] > half[k]:
                found.append(position[k])
                position[k], value[k], confirmed[k] = -1, v, False
    return np.array(found, dtype=np.int64)


def detect_events(raw, window1=3, window2=6, threshold1=1.4, threshold2=9.0, peak_height=0.2):
    """Events (mean, stdv, start, length) of the samples, as the multi t-test
    event detector makes them; defaults are the example's settings."""
    x = np.asarray(raw, dtype=np.float32).astype(np.float64)
    n = len(x)
    sum_ = np.concatenate([[0.0], np.cumsum(x)])
    sumsq = np.concatenate([[0.0], np.cumsum(x * x)])
    if n == 0:
        return (np.zeros(0, np.float32), np.zeros(0, np.float32), np.zeros(0, np.uint64), np.zeros(0, np.uint64))
    if max(window1, window2) >= (n + 1) // 2:
        starts = np.array([0], dtype=np.int64)
    else:
        starts = _peaks(_tstat(sum_, sumsq, n, window1), _tstat(sum_, sumsq, n, window2),
                        window1, window2, threshold1, threshold2, peak_height)
    ends = np.append(starts[1:], n)
    length = (ends - starts).astype(np.float64)
    mean = ((sum_[ends] - sum_[starts]) / length).astype(np.float32)
    var = (sumsq[ends] - sumsq[starts]) / length - mean.astype(np.float64) ** 2
    stdv = np.where(var > 0, np.sqrt(np.maximum(var, 0.0)), 1e-4).astype(np.float32)
    return mean, stdv, starts.astype(np.uint64), (ends - starts).astype(np.uint64)


def label_events(read, start, length):
    """Index into `read.states` of the k-mer under the middle sample of each
    event (-1 for an event in a stall)."""
    middle = np.asarray(start, dtype=np.int64) + np.asarray(length, dtype=np.int64) // 2
    return read.sample_kmer[middle]
