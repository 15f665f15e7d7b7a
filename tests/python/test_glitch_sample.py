"""One glitch sample, far outside any pore current, does not wreck a call:
an example read of 2,000 bases with one sample set to a spike value of any
finite size (up to the largest float32 and its negative) in its strand, its
open-pore stall or its hairpin is called, on a fresh object without workers,
within 0.02 identity of the same read without it (every call of the 2D
road). The reads, the spike's place and the identities are
bench/glitch_identity.py's."""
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

# road, settings changed from the example's, spike values, positions
CASES = [
    ("hmm", [], (1e4, -1e4) + HUGE, ("start", "middle")),
    # A few hundred pA off: enough to mislead the HMM's fit of the read.
    ("hmm", [], (600, -600), ("start", "middle")),
    ("hmm", [("basecaller_hmm.max_events", "4000"), ("basecaller_hmm.ignore_prob", "0")], (1e6, 1e20),
     ("middle",)),
    ("hmm", [], STALL, ("stall-50", "stall-100")),
    ("hmm-2d", [], (1e6,) + HUGE, ("start", "middle", "complement")),
    ("hmm-2d", [], STALL[:1], ("stall-50",)),
    ("hmm-2d", [], HAIRPIN, ("hairpin",)),
    ("nn-events", [], (1e4, -1e4) + HUGE, ("start", "middle")),
    ("nn-events", [], STALL, ("stall-50", "stall-100")),
]


@pytest.mark.parametrize("road, settings, values, positions", CASES)
def test_one_glitch_sample_keeps_the_call_within_0_02_identity(tmp_path, road, settings, values, positions):
    descriptor, config, reads = glitch.inputs(str(tmp_path), road, 1, 2000, 7)
    glitch.override(config, settings)
    read = reads[0]
    clean = glitch.identities(road, glitch.call(descriptor, config, read), read)
    assert min(clean) > 0.95, clean
    for value in values:
        for position in positions:
            spiked = glitch.spiked(read, glitch.spike_sample(road, read, position), value)
            identity = glitch.identities(road, glitch.call(descriptor, config, spiked), read)
            assert all(c - s <= 0.02 for c, s in zip(clean, identity)), (value, position, clean, identity)
