"""A read without samples comes back from every example road with a basecall
summary whose scores, transition probabilities and statistics are 0, not
NaN. As for every read, the read starts at its start_time (as an unsigned
64-bit sample index) and the strand at its offset in the read: 0, for a
read without a strand."""
import math

import numpy as np
import pytest

import brennvik
from pipeline_helpers import example_descriptor

BASECALL_CALLBACKS = ("basecall_1d_callback", "basecall_template_callback", "basecall_complement_callback",
                      "basecall_2d_callback")


@pytest.mark.parametrize("start_time", [1234, -1])
@pytest.mark.parametrize("road", ["hmm_1d", "nn_events", "nn_raw", "hmm_2d", "nn_2d"])
def test_an_empty_read_has_zeros_and_its_start_time_in_its_basecall_summaries(example_config, road, start_time):
    caller = brennvik.Brennvik(example_descriptor(road), example_config(road), 0)
    caller.pass_data({"read_id": "empty", "data_id": "d", "start_time": start_time, "sampling_rate": 4000.0,
                      "raw": np.zeros(0, dtype=np.float32)})
    caller.finish_all_jobs()
    summaries = {name: summary for name, summary in caller.get_results()["empty"].items()
                 if name in BASECALL_CALLBACKS}
    assert summaries
    for name, summary in summaries.items():
        assert summary["called_events"] == 0
        assert (summary["read_start_time"], summary["strand_start_time"]) == (start_time % 2 ** 64, 0), name
        assert [key for key, value in summary.items() if isinstance(value, float) and not math.isfinite(value)] == []
        for key in ("mean_qscore", "call_score", "stay_prob", "step_prob", "skip_prob", "median_current",
                    "median_sd"):
            assert summary[key] == 0.0, (name, key)
