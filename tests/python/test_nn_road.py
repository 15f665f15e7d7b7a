"""The network roads end to end with the example models: simulated raw reads
through the data trimmer, (event detector,) network basecaller and call
handler, checked against the known sequences they were made from."""
import os
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import run_reads
from readme_blocks import doc_says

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
    run = run_reads(caller, reads, workers)
    assert not run.raised, run.raised
    return run.results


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


def odd_reads(seed=17):
    """Raw reads whose strand the network basecaller cannot call in full,
    each made from one simulated read, and that read itself; the notes hold
    for a minimum of 1,000 events (rows on the raw road)."""
    model = readsim.make_model(5, seed=labelled.EXAMPLE_PORE_SEED)
    rng = np.random.default_rng(seed)
    read = readsim.simulate_read(model, 1500, rng, read_id="good", stall_samples=300, **readsim.pore_scaling(rng))
    raw = read.as_dict()["raw"]
    stall, strand = raw[:300], raw[300:]
    spiky = raw[:7200].copy()
    spiky[::50] = 1e30
    return {
        # a strand of 3,000 samples: below the minimum on both roads;
        "short": raw[:3300],
        # every 50th sample at 1e30: each a lone glitch, which the trimmer and
        # the event detector take at its neighbour's value (the raw network
        # takes them as they are);
        "spiky": spiky,
        # a flat stretch before the strand: the first chunk fails to decode;
        "flat_then_strand": np.concatenate([stall, np.full(6000, 100.0), strand]),
        # a flat stretch after it: the last chunk fails;
        "strand_then_flat": np.concatenate([raw, np.full(6000, 100.0)]),
        # three in five samples equal: no spread around the median, every
        # chunk fails on the raw road;
        "mostly_flat": np.concatenate([stall, np.where(np.arange(len(strand)) % 5 < 3, 100.0, strand)]),
        # samples of +-1e30 before the strand: one event;
        "huge_then_strand": np.concatenate([stall, np.tile([1e30, -1e30], 3000), strand]),
        "good": raw,
    }


@pytest.mark.parametrize("workers", [0, 2])
@pytest.mark.parametrize("road", sorted(ROADS))
def test_every_read_comes_back_once_with_its_summaries(road, workers, tmp_path):
    config = config_for(road, tmp_path)
    with open(config) as f:
        text = f.read()
    with open(config, "w") as f:
        f.write(text.replace("[basecaller]\n", "[basecaller]\nmin_events = 1000\n").replace(
            "\nmin_events = 50\n", "\n"))
    reads = odd_reads()
    caller = brennvik.Brennvik(descriptor(road), config, workers)
    run = run_reads(caller, [{"read_id": rid, "data_id": "d-" + rid, "start_time": 0, "sampling_rate": 4000.0,
                              "raw": np.asarray(raw, dtype=np.float32)} for rid, raw in reads.items()], workers)
    assert run.counts() == {rid: 1 for rid in reads}
    seen = run.results
    summaries = {"data_trimmer_summary", "basecall_1d_callback"} | (
        {"event_detector_summary"} if road == "events" else set())
    for rid, record in seen.items():
        assert set(record) == summaries, (rid, sorted(record))
        call = record["basecall_1d_callback"]
        assert call["read_id"] == rid and len(call["sequence"]) == len(call["qstring"])
    assert len(seen["good"]["basecall_1d_callback"]["sequence"]) > 1000
    # A read whose first chunk fails is called from the chunks after it.
    assert len(seen["flat_then_strand"]["basecall_1d_callback"]["sequence"]) > 1000
    assert seen["short"]["basecall_1d_callback"]["sequence"] == ""


@pytest.mark.parametrize("road, corrects", [("events", False), ("raw", True)])
def test_only_a_transducer_network_corrects_homopolymers_by_default(road, corrects, tmp_path):
    """The default of `basecaller.homopolymer_correct` is the network's
    transducer flag: the raw-sample example network corrects, the event one
    calls as with the correction off until it is switched on."""
    assert doc_says("README.md", "it corrects homopolymers by default only with a transducer network, such as the "
                                 "raw-sample network of `nn-raw`, and with an event network such as that of "
                                 "`nn-events` only when `basecaller.homopolymer_correct = true`")
    reads = simulate(4, seed=23, length=2000)
    config = config_for(road, tmp_path)
    default = calls(basecall(road, config, reads, 0))
    with open(config) as f:
        text = f.read()
    assert "homopolymer_correct" not in text
    for value in ("false", "true"):
        path = tmp_path / ("%s.cfg" % value)
        path.write_text(text.replace("[basecaller]\n", "[basecaller]\nhomopolymer_correct = %s\n" % value))
        setting = calls(basecall(road, str(path), reads, 0))
        same = all(setting[r.read_id]["sequence"] == default[r.read_id]["sequence"] for r in reads)
        assert same == ((value == "true") == corrects), value
