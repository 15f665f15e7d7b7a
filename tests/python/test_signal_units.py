"""A read in other units than pA (its samples and the trimmer's ev_threshold
multiplied alike) is trimmed, segmented and called on the network roads as
the same read in pA: exactly for a power of two, which scales every sum
exactly, and within 0.02 identity for factors of 1e4 and 1e5. The read and
the identities are bench/glitch_identity.py's."""
import copy
import os
import sys

import numpy as np
import pytest

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "bench"))
import glitch_identity as glitch  # noqa: E402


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
