"""A read in other units than pA (its samples and the trimmer's ev_threshold
multiplied alike) is trimmed, segmented and called on the network roads as
the same read in pA: exactly for a power of two, which scales every sum
exactly, and within 0.02 identity for factors of 1e4 and 1e5. The HMM road
segments it as in pA but calls it as the README says. The reads and the
identities are bench/glitch_identity.py's."""
import copy
import os
import sys

import numpy as np
import pytest

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "bench"))
import glitch_identity as glitch  # noqa: E402
from readme_blocks import doc_says  # noqa: E402


def in_units(read, factor):
    out = copy.copy(read)
    out.raw = (read.raw * np.float32(factor)).astype(np.float32)
    return out


def call(descriptor, config, read, factor):
    glitch.override(config, [("data_trimmer.ev_threshold", repr(2.0 * factor))])
    return glitch.call(descriptor, config, in_units(read, factor))


def called(record):
    """The call's bases and qualities, and the event count (None on the raw road)."""
    call = record.get("basecall_1d_callback", {})
    return call.get("sequence"), call.get("qstring"), record.get("event_detector_summary", {}).get("num_events")


@pytest.mark.parametrize("road", ["nn-events", "nn-raw"])
def test_a_read_in_other_units_is_called_as_in_pa(tmp_path, road):
    descriptor, config, [read] = glitch.inputs(str(tmp_path), road, 1, 1000, 7)
    plain = call(descriptor, config, read, 1.0)
    clean = glitch.identities(road, plain, read)[0]
    assert clean > 0.9
    for factor in (2.0 ** 14, 2.0 ** 17, 2.0 ** -10):
        assert called(call(descriptor, config, read, factor)) == called(plain), factor
    for factor in (1e4, 1e5):
        assert glitch.identities(road, call(descriptor, config, read, factor), read)[0] >= clean - 0.02, factor


def test_the_hmm_caller_needs_pa(tmp_path):
    """bench/units_identity.py's reads: the same events in every unit, no
    error record, and the README's identities and qscores (how many reads
    come back without a call is bench/README.md's to say)."""
    assert doc_says("docs/calling.md", "The HMM caller needs samples in pA, the unit of its k-mer model: it calls a read in another "
                       "unit wrong, without error.")
    assert doc_says("docs/calling.md", "samples times 0.5 and 2 were called at identity 0.98 and 0.99, times 10 at 0.37 and "
                       "`mean_qscore` 5.7, times 10,000 at 0.08, and times 0.1 gave no bases; no read came back with "
                       "an error record (some with an empty call, or without a call summary). The trimmer and the "
                       "event detector find the same events in any unit")
    descriptor, config, reads = glitch.inputs(str(tmp_path), "hmm", 4, 2000, 7)
    # factor: (least mean identity, most mean identity, most mean qscore)
    expected = {1.0: (0.99, 1.0, None), 0.5: (0.97, 1.0, None), 2.0: (0.98, 1.0, None),
                10.0: (0.32, 0.42, 6.2), 1e4: (0.03, 0.13, 4.7), 0.1: (0.0, 0.0, 0.0)}
    events = None
    for factor, (least, most, qscore) in expected.items():
        records = [call(descriptor, config, read, factor) for read in reads]
        assert all("error" not in r for r in records), factor
        counts = [r["event_detector_summary"]["num_events"] for r in records]
        assert counts == (events or counts), factor
        events = counts
        identity = np.mean([glitch.identities("hmm", r, read)[0] for r, read in zip(records, reads)])
        assert least <= identity <= most, (factor, identity)
        if qscore is not None:
            assert np.mean([r.get("basecall_1d_callback", {}).get("mean_qscore", 0.0) for r in records]) <= qscore, \
                factor
