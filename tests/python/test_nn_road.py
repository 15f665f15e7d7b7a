"""The network roads end to end with the example models: simulated raw reads
through the data trimmer, (event detector,) network basecaller and call
handler, checked against the known sequences they were made from."""
import os
import sys
import time

import numpy as np
import pytest

import brennvik

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import labelled  # noqa: E402
import readsim  # noqa: E402

EXAMPLES = os.path.join(_ROOT, "examples")
ROADS = {"events": "nn_events", "raw": "nn_raw"}

# Mean and per-read identity bounds. Measured over 26 reads of 1,500 bases
# (these and two more seeds): event model mean 0.970-0.974 per seed, lowest
# read 0.938; raw model mean 0.934-0.945, lowest read 0.895. A misread layout
# or a broken decoder gives far less (an untrained model gives about 0).
MIN_IDENTITY = {"events": (0.95, 0.90), "raw": (0.92, 0.87)}


def config_for(road, tmp_path, implementation="cblas"):
    with open(os.path.join(EXAMPLES, ROADS[road] + ".cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", os.path.join(EXAMPLES, "models"))
    path = tmp_path / ("%s_%s.cfg" % (road, implementation))
    path.write_text(text.replace("@IMPLEMENTATION@", implementation))
    return str(path)


def descriptor(road):
    return os.path.join(EXAMPLES, ROADS[road] + ".jsn")


def simulate(count, seed, length=1500):
    model = readsim.make_model(5, seed=labelled.EXAMPLE_PORE_SEED)
    rng = np.random.default_rng(seed)
    return [readsim.simulate_read(model, length, rng, read_id="n%d_%d" % (seed, i), **readsim.pore_scaling(rng),
                                  stall_samples=int(rng.integers(200, 800)))
            for i in range(count)]


def basecall(road, config, reads, workers):
    """Every read's result; polls often, since a worker stays busy until its
    results are harvested."""
    caller = brennvik.Brennvik(descriptor(road), config, workers)
    assert caller.get_warnings() == []
    results = {}
    pending = list(reversed(reads))
    deadline = time.time() + 300
    while pending or len(results) < len(reads):
        assert time.time() < deadline, "reads did not come back"
        if pending and caller.workers_ready() > 0:
            caller.pass_data(pending.pop().as_dict())
        else:
            results.update(caller.get_results())
            if workers:
                time.sleep(0.001)
    caller.finish_all_jobs()
    results.update(caller.get_results())
    return results


def calls(results):
    return {rid: r["basecall_1d_callback"] for rid, r in results.items()}


@pytest.mark.parametrize("road", sorted(ROADS))
def test_calls_match_the_simulated_sequences(road, tmp_path):
    reads = simulate(6, seed=61)
    results = calls(basecall(road, config_for(road, tmp_path), reads, 0))
    identities = [readsim.identity(results[r.read_id]["sequence"], r.sequence) for r in reads]
    mean_bound, read_bound = MIN_IDENTITY[road]
    assert np.mean(identities) >= mean_bound, identities
    assert min(identities) >= read_bound, identities
    for read in reads:
        call = results[read.read_id]
        assert call["label_len"] == 5 and call["strand_section"] == "1d"
        assert len(call["sequence"]) == len(call["qstring"]) == call["sequence_length"]
        assert np.all((call["move"] >= 0) & (call["move"] <= 2))
        assert np.all(np.diff(call["start"].astype(np.int64)) > 0)


@pytest.mark.parametrize("road", sorted(ROADS))
def test_back_ends_give_the_same_calls(road, tmp_path):
    reads = simulate(3, seed=71)
    eigen = calls(basecall(road, config_for(road, tmp_path, "eigen"), reads, 0))
    cblas = calls(basecall(road, config_for(road, tmp_path, "cblas"), reads, 0))
    for read in reads:
        assert eigen[read.read_id]["sequence"] == cblas[read.read_id]["sequence"]
        np.testing.assert_array_equal(eigen[read.read_id]["move"], cblas[read.read_id]["move"])


@pytest.mark.parametrize("road", sorted(ROADS))
def test_one_worker_gives_the_unthreaded_result(road, tmp_path):
    reads = simulate(3, seed=81)
    config = config_for(road, tmp_path)
    unthreaded = calls(basecall(road, config, reads, 0))
    threaded = calls(basecall(road, config, reads, 1))
    assert set(threaded) == set(unthreaded) == {r.read_id for r in reads}
    for rid, call in unthreaded.items():
        assert threaded[rid]["sequence"] == call["sequence"]
        assert threaded[rid]["qstring"] == call["qstring"]
        np.testing.assert_array_equal(threaded[rid]["move"], call["move"])


@pytest.mark.parametrize("road", sorted(ROADS))
def test_many_reads_through_several_workers_none_lost(road, tmp_path):
    reads = simulate(16, seed=91, length=500)
    results = calls(basecall(road, config_for(road, tmp_path), reads, 4))
    assert set(results) == {r.read_id for r in reads}
    for read in reads:
        assert results[read.read_id]["sequence_length"] > 0.5 * len(read.sequence)
