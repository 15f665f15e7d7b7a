"""Two-strand reads: a template strand, the hairpin's current signature and
the reverse complement of the template, with the true split recorded; and
one-strand reads made the same way without the signature.

The signature is what the abasic hairpin detector looks for: a high peak, a
short descent, a low poly-T stretch, a short rise and a second high peak.
Its levels lie far outside every strand level of a `readsim.make_model`
model read with `readsim.pore_scaling`, and `HAIRPIN_CONFIG` sets threshold
factors and durations so that no strand event crosses either threshold while
every part of the signature passes its duration test.

    import hairpin_sim, readsim
    model = readsim.make_model(5, seed=11)
    read = hairpin_sim.simulate_hairpin_read(model, 1500, rng, read_id="h0")
    caller.pass_data(read.as_dict())
    read.template, read.complement      # the two strands' base sequences
    read.split_sample                   # first sample of the hairpin in read.raw
    read.complement_sample              # first sample of the complement strand
"""

import numpy as np

import readsim

PEAK_LEVEL = 250.0
POLYT_LEVEL = 10.0
SLOPE_LEVEL = 120.0   # descent and rise, between the two thresholds
SIGNATURE_NOISE = 1.5

# Sample counts of the signature's parts at readsim.SAMPLING_RATE (4 kHz).
PEAK_SAMPLES = 60     # each peak; HAIRPIN_CONFIG asks for at least 20
SLOPE_SAMPLES = 20    # descent and rise each
POLYT_SAMPLES = 240   # HAIRPIN_CONFIG asks for at least 100; descent +
                      # poly-T + rise (280) stay below its 600

# Strand levels of a pore_scaling read lie within about 55-147 pA, with a
# median near 98 and a m.a.d. near 20 over the window the splitter uses, so
# the thresholds fall near 180 (peaks) and 38 (poly-T).
HAIRPIN_CONFIG = """[hairpin_splitter]
mode = abasic
min_send_events = 20
min_proc_events = 100
peak_threshold_factor = 4.0
polyt_threshold_factor = -3.0
min_peak_dur_time = 0.005
min_polyt_dur_time = 0.025
max_afterpeak_time = 0.1
max_polyt_search_distance_time = 0.15
"""

_COMPLEMENT = str.maketrans("ACGT", "TGCA")


def reverse_complement(sequence):
    return sequence.translate(_COMPLEMENT)[::-1]


class HairpinRead:
    """A simulated read. `raw` holds the stall (if any), the template, the
    signature (two-strand reads only) and the complement. Sample positions
    index `raw`. For a one-strand read `complement` is empty and
    `split_sample` and `complement_sample` are None."""

    def __init__(self, read_id, raw, template, complement, stall_samples, split_sample, complement_sample,
                 shift, scale):
        self.read_id = read_id
        self.raw = raw
        self.template = template
        self.complement = complement
        self.stall_samples = stall_samples
        self.split_sample = split_sample
        self.complement_sample = complement_sample
        self.shift = shift
        self.scale = scale

    @property
    def has_hairpin(self):
        return self.split_sample is not None

    def as_dict(self, start_time=0):
        """The read as `Brennvik.pass_data` takes it."""
        return {"read_id": self.read_id, "data_id": self.read_id, "start_time": start_time,
                "sampling_rate": readsim.SAMPLING_RATE, "raw": self.raw}


def strand_signal(model, sequence, rng, shift, scale, mean_dwell=9.0, min_dwell=3):
    """Raw samples of one strand, made as `readsim.simulate_read` makes them.
    `mean_dwell` is one value or one per k-mer of the strand."""
    states = readsim.kmer_states(sequence, model.k)
    extra = np.maximum(np.asarray(mean_dwell, dtype=float) - min_dwell, 0.0)
    dwell = min_dwell + rng.geometric(1.0 / (1.0 + extra), size=len(states)) - 1
    levels = model.level_mean[states] + rng.normal(0.0, 1.0, len(states)) * model.level_stdv[states]
    sample_level = np.repeat(levels * scale + shift, dwell)
    sample_sd = np.repeat(model.sd_mean[states] * scale, dwell)
    return sample_level + rng.normal(0.0, 1.0, len(sample_level)) * sample_sd


def hairpin_signature(rng):
    """Peak, descent, poly-T, rise, peak."""
    parts = [(PEAK_LEVEL, PEAK_SAMPLES), (SLOPE_LEVEL, SLOPE_SAMPLES), (POLYT_LEVEL, POLYT_SAMPLES),
             (SLOPE_LEVEL, SLOPE_SAMPLES), (PEAK_LEVEL, PEAK_SAMPLES)]
    signal = np.concatenate([np.full(n, level) for level, n in parts])
    return signal + rng.normal(0.0, SIGNATURE_NOISE, len(signal))


def simulate_hairpin_read(model, length, rng, read_id="read", hairpin=True, complement_model=None,
                          complement_fraction=1.0, stall_samples=None, stall_level=220.0, **scaling):
    """A two-strand read of a random template of `length` bases (or, with
    hairpin=False, a one-strand read of it alone).

    The complement strand reads the reverse complement of the template,
    its first `complement_fraction` part only, through `complement_model`
    (default: the template's model). Shift and scale come from `scaling`
    ("shift", "scale") or from `readsim.pore_scaling`. An open-pore stall of
    `stall_samples` samples (default: 200-800 at random) comes first.
    """
    if not scaling:
        scaling = readsim.pore_scaling(rng)
    shift, scale = scaling["shift"], scaling["scale"]
    if stall_samples is None:
        stall_samples = int(rng.integers(200, 800))
    template = readsim.random_sequence(length, rng)
    pieces = [stall_level + rng.normal(0.0, 2.0, stall_samples)] if stall_samples else []
    pieces.append(strand_signal(model, template, rng, shift, scale))
    complement, split, complement_start = "", None, None
    if hairpin:
        complement = reverse_complement(template)[:int(round(length * complement_fraction))]
        split = sum(len(p) for p in pieces)
        pieces.append(hairpin_signature(rng))
        complement_start = sum(len(p) for p in pieces)
        pieces.append(strand_signal(complement_model or model, complement, rng, shift, scale))
    raw = np.concatenate(pieces).astype(np.float32)
    return HairpinRead(read_id, raw, template, complement, stall_samples, split, complement_start, shift, scale)


def simulate_reads(model, count, length, seed, hairpin=True, prefix=None, **options):
    """`count` reads from one random generator seeded with `seed`."""
    rng = np.random.default_rng(seed)
    prefix = prefix or ("h%d_" % seed if hairpin else "s%d_" % seed)
    return [simulate_hairpin_read(model, length, rng, read_id=prefix + str(i), hairpin=hairpin, **options)
            for i in range(count)]
