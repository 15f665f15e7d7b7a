"""One glitch sample, far outside any pore current, does not wreck a call:
an example read of 2,000 bases with one sample set to a spike value of any
finite size (up to the largest float32 and its negative) in its strand, its
open-pore stall or its hairpin, with or without a zero-filled tail, and a
read passed whole or sliced with one on the first or last sample of a chunk
the detectors take, is called, on a fresh object without workers, within
0.01 identity of the same read without it (every call of the 2D road), with
no NaN or infinity in any array or value it gets. Nor does any result of the
raw network road hold one when every second or third strand sample is a
glitch. The reads, the spike's place and the identities are
bench/glitch_identity.py's."""
import os
import sys

import numpy as np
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

# road, settings changed from the example's, spike values, positions, zeros
# after the read (times its length)
CASES = [
    ("hmm", [], (1e4, -1e4) + HUGE, ("start", "middle"), 0),
    # A few hundred pA off: enough to mislead the HMM's fit of the read.
    ("hmm", [], (600, -600), ("start", "middle"), 0),
    ("hmm", [("basecaller_hmm.max_events", "4000"), ("basecaller_hmm.ignore_prob", "0")], (1e6, 1e20),
     ("middle",), 0),
    ("hmm", [], STALL, ("stall-50", "stall-100"), 0),
    # Three quarters of the trimmer's samples one value: the spread of the rest.
    ("hmm", [], (1e6, 1e10, 1e20, -1e20), ("middle",), 4),
    ("hmm-2d", [], (1e6,) + HUGE, ("start", "middle", "complement"), 0),
    ("hmm-2d", [], STALL[:1], ("stall-50",), 0),
    ("hmm-2d", [], HAIRPIN, ("hairpin",), 0),
    ("nn-events", [], (1e4, -1e4) + HUGE, ("start", "middle"), 0),
    ("nn-events", [], STALL, ("stall-50", "stall-100"), 0),
    ("nn-events", [], (1e10, -1e20), ("middle",), 4),
    ("nn-raw", [], (1e4, -1e4) + HUGE, ("start", "middle"), 0),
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


# A few hundred pA off already made an event of its own on a chunk's edge.
EDGE_VALUES = (600, 1000, 2000, -600, 1e4, 1e20, -glitch.FLOAT32_MAX)

# road, slice length (0: the read passed whole, so the trimmer sends it as one
# chunk; 4,000: the trimmer sends chunks of 8,000 samples), bases, positions.
# On the sliced read of 5,000 bases a glitch of 1000 or -600 pA taken in on
# its first chunk's last sample cuts the HMM call to 888 bases.
EDGE_CASES = [(road, 0, 2000, ("first", "last")) for road in ("hmm", "nn-events", "nn-raw")] + [
    (road, 4000, 5000, ("chunk-end", "chunk-start", "last")) for road in ("hmm", "nn-events", "nn-raw")]


@pytest.mark.parametrize("road, slice_length, length, positions", EDGE_CASES)
def test_one_glitch_sample_on_a_chunk_edge_keeps_the_call_within_0_01_identity(tmp_path, road, slice_length, length,
                                                                              positions):
    descriptor, config, [read] = glitch.inputs(str(tmp_path), road, 1, length, 7, slice_length)
    clean_record = glitch.call(descriptor, config, read)
    [clean] = glitch.identities(road, clean_record, read)
    assert clean > 0.9
    for value in EDGE_VALUES:
        for position in positions:
            record = glitch.call(descriptor, config,
                                 glitch.spiked(read, glitch.spike_sample(road, read, position, clean_record), value))
            [identity] = glitch.identities(road, record, read)
            assert clean - identity <= 0.01, (value, position, clean, identity)
            assert not glitch.non_finite(record), (value, position)


# Every second sample a glitch may leave the network nothing to decode (the
# read then comes back with its trimmer summary alone); every third it calls.
@pytest.mark.parametrize("every, calls", [(2, False), (3, True)])
def test_dense_glitches_give_the_raw_network_road_no_nan_or_infinity(tmp_path, every, calls):
    descriptor, config, [read] = glitch.inputs(str(tmp_path), "nn-raw", 1, 2000, 7)
    first = glitch.strand_start("nn-raw", read)
    for value in (1e20, glitch.FLOAT32_MAX, -glitch.FLOAT32_MAX):
        for phase in range(every):
            results = glitch.results(descriptor, config,
                                     glitch.spiked(read, np.arange(first + phase, len(read.raw), every), value))
            assert list(results) == [read.read_id], (value, phase)
            record = results[read.read_id]
            assert record, (value, phase)
            if calls:
                assert "basecall_1d_callback" in record, (value, phase)
            assert not glitch.non_finite(record), (value, phase)
