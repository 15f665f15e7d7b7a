"""Reads of every kind a road must give back, simulated for each example
road."""
import json
import os

import numpy as np

import hairpin_sim
import labelled
import readsim
from pipeline_helpers import EXAMPLES, example_descriptor

ROADS = ("hmm_1d", "nn_events", "nn_raw", "hmm_2d", "nn_2d", "barcode_hmm_1d")


def descriptor(road):
    """The road's descriptor as a dict."""
    path = os.path.join(EXAMPLES, "barcoding", road + ".jsn") if road == "barcode_hmm_1d" else example_descriptor(road)
    with open(path) as f:
        return json.load(f)


def mixed_reads(road, length=600, seed=5):
    """Two reads the road calls, from the k-mer model the example_config
    fixture's configuration names, and one of each kind that goes another
    way: no samples, a short flat signal the data trimmer rejects, and
    samples given as a number instead of an array (the read fails at the
    data trimmer); on the 2D roads also a read without a hairpin, which gets
    no 2D call."""
    if road.startswith("nn"):
        model = readsim.make_model(5, seed=labelled.EXAMPLE_PORE_SEED)
    else:
        model = readsim.make_model(5, seed=11)
    rng = np.random.default_rng(seed)
    if road.endswith("_2d"):
        reads = [read.as_dict() for read in hairpin_sim.simulate_reads(model, 2, length, seed)]
        reads.append(readsim.simulate_read(model, length, rng, read_id="no_hairpin", stall_samples=300,
                                           **readsim.pore_scaling(rng)).as_dict())
    else:
        reads = [readsim.simulate_read(model, length, rng, read_id="good_%d" % i, stall_samples=300,
                                       **readsim.pore_scaling(rng)).as_dict() for i in range(2)]

    def like_first(read_id, raw):
        return dict(reads[0], read_id=read_id, data_id="d-" + read_id, raw=raw)
    return reads + [like_first("empty", np.zeros(0, np.float32)),
                    like_first("flat", (100.0 + rng.normal(0.0, 2.0, 50)).astype(np.float32)),
                    like_first("failing", 100.0)]
