"""The HMM road with the read slicer in front: every read passed in comes
back exactly once, an empty read as an empty call, with and without workers."""
import json
import os
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import run_reads
from test_basecall_road import config_for

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import readsim  # noqa: E402


def slicer_descriptor():
    with open(os.path.join(_ROOT, "examples", "hmm_1d.jsn")) as f:
        desc = json.load(f)
    desc["nodes"]["read_slicer"] = "read_slicer"
    desc["entry"] = {"node": "read_slicer", "method": "accept_entire_read"}
    desc["links"].insert(0, {"name": "accept_sliced_read", "source": "read_slicer", "destination": "data_trimmer",
                             "method": "accept_raw_read"})
    return json.dumps(desc)


def reads():
    """An empty read and a one-sample read between reads of about 14,000
    samples, cut into slices of 4,000."""
    model = readsim.make_model(5, seed=11)
    rng = np.random.default_rng(21)
    good = [readsim.simulate_read(model, 1500, rng, read_id="good%d" % i, stall_samples=300).as_dict()
            for i in range(4)]
    odd = [{"read_id": rid, "data_id": "d-" + rid, "start_time": 0, "sampling_rate": 4000.0,
            "raw": np.asarray(raw, dtype=np.float32)} for rid, raw in (("empty", []), ("one_sample", [100.0]))]
    return good[:2] + odd[:1] + good[2:3] + odd[1:] + good[3:]


@pytest.mark.parametrize("workers", [0, 2])
def test_every_read_comes_back_exactly_once(kmer_models, tmp_path, workers):
    config = config_for(kmer_models, 5, tmp_path)
    with open(config, "a") as f:
        f.write("[read_slicer]\nslice_length = 4000\n")
    caller = brennvik.Brennvik(slicer_descriptor(), config, workers)
    passed = reads()
    run = run_reads(caller, passed, workers)
    assert run.counts() == {r["read_id"]: 1 for r in passed}
    results = run.results
    assert results["empty"]["basecall_1d_callback"]["sequence"] == ""
    for read in passed:
        if read["read_id"].startswith("good"):
            assert set(results[read["read_id"]]) == {"data_trimmer_summary", "event_detector_summary",
                                                     "basecall_1d_callback"}
            assert len(results[read["read_id"]]["basecall_1d_callback"]["sequence"]) > 1000
