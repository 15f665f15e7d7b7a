"""Deterministic read simulator: synthetic k-mer models and raw reads made
from known random sequences, for tests, benchmarks and the bundled example.

A k-mer is the state whose base-4 digits are its bases (A=0, C=1, G=2, T=3,
first base most significant), the ordering the k-mer model files use.
"""

import numpy as np

BASES = "ACGT"
SAMPLING_RATE = 4000.0


class KmerModel:
    """Per-state level mean/spread and event-spread mean/spread."""

    def __init__(self, k, level_mean, level_stdv, sd_mean, sd_stdv):
        self.k = k
        self.level_mean = level_mean
        self.level_stdv = level_stdv
        self.sd_mean = sd_mean
        self.sd_stdv = sd_stdv

    def write(self, path, value="%.4f"):
        """Writes the tab-separated model table (one row per k-mer state),
        each value in the format `value` ("%.6g" keeps a spread of 1e-6)."""
        row = "\t".join(["%s"] + [value] * 4) + "\n"
        with open(path, "w") as f:
            f.write("#synthetic k-mer model, k=%d\n" % self.k)
            f.write("kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv\n")
            for state in range(4 ** self.k):
                f.write(row % (state_to_kmer(state, self.k), self.level_mean[state],
                               self.level_stdv[state], self.sd_mean[state], self.sd_stdv[state]))

    def with_sd_mean(self, sd_mean):
        """The same model with another mean event spread column."""
        return KmerModel(self.k, self.level_mean, self.level_stdv, np.asarray(sd_mean, dtype=float), self.sd_stdv)

    def with_one_sd_mean(self, state, value):
        """The model with k-mer `state`'s sd_mean at `value`: a table with one
        odd row (written with "%.6g" a value such as 1e-6 stays itself)."""
        return self.with_sd_mean(np.where(np.arange(len(self.sd_mean)) == state, value, self.sd_mean))

    def spread_figure(self):
        """The 5th percentile of the sd_mean column as `write` gives it
        (nearest rank below: the 52nd least of 1,024), the figure the HMM
        caller's spread floor is a ten-thousandth of."""
        return float(np.float32("%.4f" % self._rank_5th(self.sd_mean)))

    def with_spread_figure(self, figure):
        """The model with its sd_mean column scaled so that `spread_figure` is
        `figure` (to the table's four decimals)."""
        return self.with_sd_mean(self.sd_mean * (figure / self._rank_5th(self.sd_mean)))

    @staticmethod
    def _rank_5th(values):
        return np.sort(values)[int(0.05 * (len(values) - 1))]


def state_to_kmer(state, k):
    return "".join(BASES[(state >> (2 * (k - 1 - i))) & 3] for i in range(k))


def make_model(k, seed=1):
    """A random k-mer model: levels spread over 50-130 pA, small spreads."""
    rng = np.random.default_rng(seed)
    n = 4 ** k
    return KmerModel(
        k,
        level_mean=rng.uniform(50.0, 130.0, n),
        level_stdv=rng.uniform(0.7, 1.5, n),
        sd_mean=rng.uniform(0.8, 1.5, n),
        sd_stdv=rng.uniform(0.2, 0.4, n),
    )


def random_sequence(length, rng):
    return "".join(rng.choice(list(BASES), size=length))


def kmer_states(sequence, k):
    codes = np.array([BASES.index(b) for b in sequence], dtype=np.int64)
    states = np.zeros(len(sequence) - k + 1, dtype=np.int64)
    for i in range(k):
        states = states * 4 + codes[i:len(codes) - k + 1 + i]
    return states


class SimulatedRead:
    def __init__(self, read_id, sequence, raw, shift, scale):
        self.read_id = read_id
        self.sequence = sequence
        self.raw = raw
        self.shift = shift
        self.scale = scale

    def as_dict(self, start_time=0):
        """The read as `Brennvik.pass_data` takes it."""
        return {
            "read_id": self.read_id,
            "data_id": self.read_id,
            "start_time": start_time,
            "sampling_rate": SAMPLING_RATE,
            "raw": self.raw,
        }


def pore_scaling(rng, shift=4.0, scale=1.05):
    """Per-read shift and scale as one pore gives them: a fixed offset from
    the model, with a little drift between reads (about 0.3 pA and 0.3 %)."""
    return {"shift": shift + rng.normal(0.0, 0.3), "scale": scale * (1.0 + rng.normal(0.0, 0.003))}


def simulate_read(model, length, rng, read_id="read", shift=None, scale=None,
                  mean_dwell=9.0, min_dwell=3, stall_samples=0, stall_level=220.0, sequence=None, noise_free=None):
    """Raw samples for a random sequence of `length` bases (or for `sequence`
    when given; `length` is then not used).

    Each k-mer dwells for min_dwell plus a geometric number of samples (mean
    `mean_dwell` in all); its event level is drawn around the model level and
    every sample carries noise of about the model's event spread. The read's
    current is model level x scale + shift. An optional open-pore stall of
    `stall_samples` samples at `stall_level` pA precedes the strand. The
    k-mers where the boolean array `noise_free` (one entry per k-mer) is true
    carry no sample noise.
    """
    if shift is None:
        shift = rng.uniform(-5.0, 5.0)
    if scale is None:
        scale = rng.uniform(0.9, 1.1)
    if sequence is None:
        sequence = random_sequence(length, rng)
    states = kmer_states(sequence, model.k)
    extra = max(mean_dwell - min_dwell, 0.0)
    dwell = min_dwell + rng.geometric(1.0 / (1.0 + extra), size=len(states)) - 1
    levels = model.level_mean[states] + rng.normal(0.0, 1.0, len(states)) * model.level_stdv[states]
    spreads = model.sd_mean[states]
    if noise_free is not None:
        spreads = np.where(noise_free, 0.0, spreads)
    sample_level = np.repeat(levels * scale + shift, dwell)
    sample_sd = np.repeat(spreads * scale, dwell)
    raw = sample_level + rng.normal(0.0, 1.0, len(sample_level)) * sample_sd
    if stall_samples:
        stall = stall_level + rng.normal(0.0, 2.0, stall_samples)
        raw = np.concatenate([stall, raw])
    return SimulatedRead(read_id, sequence, raw.astype(np.float32), shift, scale)


def edit_distance(a, b):
    """Levenshtein distance, one vectorised DP row per base of a."""
    if not a or not b:
        return max(len(a), len(b))
    bb = np.frombuffer(b.encode(), dtype=np.uint8)
    cols = np.arange(len(b) + 1)
    prev = cols.copy()
    for i, ch in enumerate(a.encode(), start=1):
        cur = np.empty_like(prev)
        cur[0] = i
        cur[1:] = np.minimum(prev[1:] + 1, prev[:-1] + (bb != ch))
        # insertions chain along the row: cur[j] = min_k cur[k] + (j - k)
        cur = np.minimum.accumulate(cur - cols) + cols
        prev = cur
    return int(prev[-1])


def identity(called, truth):
    """1 - edit distance / truth length (0 for an empty call)."""
    if not called:
        return 0.0
    return max(0.0, 1.0 - edit_distance(called, truth) / len(truth))
