"""One glitch sample, far outside any pore current, does not wreck a call:
an example read of 2,000 bases with one sample set to a spike value of any
finite size (up to the largest float32 and its negative) in its strand, its
open-pore stall, its hairpin or on the edge of a chunk the detectors take,
with or without a zero-filled tail, is called, on a fresh object without
workers, within 0.01 identity of the same read without it (every call of
the 2D road), with no NaN or infinity in any array it gets. The reads, the
spike's place and the identities are bench/glitch_identity.py's."""
import os
import sys

import pytest

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "bench"))
import glitch_identity as glitch  # noqa: E402

# Glitches whose square (up to 1e77) swamps a running sum of the samples.
HUGE = (1e8, 1e10, 1e20, glitch.FLOAT32_MAX, -glitch.FLOAT32_MAX)

# Glitches low enough to end the stall where they lie, or high enough to lift
# the hairpin's poly-T stretch above its threshold.
STALL = (-1e5, -glitch.FLOAT32_MAX, glitch.FLOAT32_MAX)
HAIRPIN = (1e4, glitch.FLOAT32_MAX)

# The read's first and last samples, and the two sides of the first chunk
# boundary after the stall.
EDGES = ("first", "last", "chunk-end", "chunk-start")

# road, settings changed from the example's, spike values, positions, zeros
# after the read (times its length)
CASES = [
    ("hmm", [], (1e4, -1e4) + HUGE, ("start", "middle"), 0),
    # A few hundred pA off: enough to mislead the HMM's fit of the read.
    ("hmm", [], (600, -600), ("start", "middle"), 0),
    ("hmm", [("basecaller_hmm.max_events", "4000"), ("basecaller_hmm.ignore_prob", "0")], (1e6, 1e20),
     ("middle",), 0),
    ("hmm", [], STALL, ("stall-50", "stall-100"), 0),
    ("hmm", [], (1e4, -1e4, 1e20, -glitch.FLOAT32_MAX), EDGES, 0),
    # Three quarters of the trimmer's samples one value: the spread of the rest.
    ("hmm", [], (1e6, 1e10, 1e20, -1e20), ("middle",), 4),
    ("hmm-2d", [], (1e6,) + HUGE, ("start", "middle", "complement"), 0),
    ("hmm-2d", [], STALL[:1], ("stall-50",), 0),
    ("hmm-2d", [], HAIRPIN, ("hairpin",), 0),
    ("nn-events", [], (1e4, -1e4) + HUGE, ("start", "middle"), 0),
    ("nn-events", [], STALL, ("stall-50", "stall-100"), 0),
    ("nn-events", [], (1e10, -1e20), ("middle",), 4),
    ("nn-raw", [], (1e4, -1e4) + HUGE, ("start", "middle"), 0),
    ("nn-raw", [], (1e4, 1e20, -glitch.FLOAT32_MAX), EDGES, 0),
]


@pytest.mark.parametrize("road, settings, values, positions, zero_tail", CASES)
def test_one_glitch_sample_keeps_the_call_within_0_01_identity(tmp_path, road, settings, values, positions,
                                                                 zero_tail):
    descriptor, config, reads = glitch.inputs(str(tmp_path), road, 1, 2000, 7)
    glitch.override(config, settings)
    read = reads[0]
    tailed = glitch.zero_tailed(read, zero_tail)
    clean = glitch.identities(road, glitch.call(descriptor, config, tailed), read)
    assert min(clean) > 0.9, clean
    for value in values:
        for position in positions:
            record = glitch.call(descriptor, config, glitch.spiked(tailed, glitch.spike_sample(road, read, position),
                                                                   value))
            identity = glitch.identities(road, record, read)
            assert all(c - s <= 0.01 for c, s in zip(clean, identity)), (value, position, clean, identity)
            assert not glitch.non_finite(record), (value, position)
