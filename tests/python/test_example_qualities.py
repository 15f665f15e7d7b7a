"""The example configurations' quality characters state the error rate
their calls have: bench/qscore_calibration.py's check reads (20 reads of
2,000 bases at each of two noise levels) through each example road, the mean
of 10^(-q/10) over all bases against the edit distance to the true
sequences, pooled over both levels, for every call the road makes (template,
complement and 2D on the 2D roads). Without workers, so that the calls do
not depend on which worker took which read."""
import os
import sys

import pytest

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "bench"))
import qscore_calibration as calibration  # noqa: E402


@pytest.mark.parametrize("road", calibration.ROADS)
def test_stated_error_agrees_with_the_measured_error_within_a_factor_of_1_5(road):
    calls, missing = calibration.run_road(road, calibration.read_adjusters(road), 20, 2000,
                                          calibration.CHECK_SEED, workers=0)
    assert missing == {}
    for kind, kind_calls in calls.items():
        stated, measured, _, _ = calibration.summary(kind_calls)
        assert measured / 1.5 < stated < measured * 1.5, (kind, stated, measured)
