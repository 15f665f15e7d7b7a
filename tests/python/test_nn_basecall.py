"""The network basecaller end to end: simulated raw reads through the data
trimmer (and the event detector for event models), the "basecaller" module
with a small random network, and the call handler. Random weights call no
real sequence; these tests show that every read travels the whole road and
comes back as a consistent call."""
import json
import os
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import run_reads

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import nnsim  # noqa: E402
import readsim  # noqa: E402
import test_basecall_2d_nn as nn2d  # noqa: E402

STRIDE = 5


def descriptor(raw):
    nodes = {"data_trimmer": "data_trimmer", "basecaller": "basecaller", "call_handler": "call_handler"}
    links = [{"name": "accept_basecall", "source": "basecaller", "destination": "call_handler",
              "method": "accept_basecall"}]
    callbacks = [{"link_name": "summary", "source": "data_trimmer", "callback_name": "data_trimmer_summary"},
                 {"link_name": "accept_fastq", "source": "call_handler", "callback_name": "basecall_1d_callback"}]
    if raw:
        links.append({"name": "accept_raw_read", "source": "data_trimmer", "destination": "basecaller",
                      "method": "accept_raw_read"})
    else:
        nodes["event_detector"] = "event_detector"
        links += [{"name": "accept_raw_read", "source": "data_trimmer", "destination": "event_detector",
                   "method": "accept_raw_read"},
                  {"name": "accept_events", "source": "event_detector", "destination": "basecaller",
                   "method": "accept_events"}]
        callbacks.append({"link_name": "summary", "source": "event_detector",
                          "callback_name": "event_detector_summary"})
    return json.dumps({"nodes": nodes, "entry": {"node": "data_trimmer", "method": "accept_raw_read"},
                       "links": links, "callbacks": callbacks})


@pytest.fixture(scope="module")
def models(tmp_path_factory):
    path = tmp_path_factory.mktemp("nn_models")
    rng = np.random.default_rng(3)
    nnsim.write_mivora_event_model(str(path / "event_transducer.json"), rng, transducer=True)
    nnsim.write_mivora_event_model(str(path / "event_bucket.json"), rng, transducer=False)
    nnsim.write_tolvira_raw_model(str(path / "raw.json"), rng, stride=STRIDE)
    # Files that are no network model.
    (path / "a_directory").mkdir()
    (path / "empty.json").write_text("")
    readsim.make_model(5, seed=11).write(str(path / "kmer_model.txt"))
    return path


def config(models, tmp_path, model_file, raw=False, **basecaller):
    settings = {"model_path": str(models), "model": model_file, "min_events": 20, "max_events": 400, "overlap": 20,
                "min_quality": -1000.0, "min_prob": 1e-5}
    settings.update(basecaller)
    text = "\n".join([
        "[pipeline]", "log_intermodule_messages = false",
        "[data_trimmer]", "ev_window = 20", "ev_threshold = 2.0", "min_events = 3", "delta = 2.0",
        # Not a multiple of the network's stride: the binding rounds the
        # trimmer's blocks to whole network rows.
        "min_samples_out = 2003"] + ([] if raw else [
        "[event_detector]", "window1 = 3", "window2 = 6", "threshold1 = 1.4", "threshold2 = 9.0",
        "peak_height = 0.2", "min_events = 100", "trim_front = 0"]) + [
        "[basecaller]"] + ["%s = %s" % kv for kv in settings.items()] + [
        "[call_handler]", "record_base = nn", "qscore_adjuster_intercept = 0.0", "qscore_adjuster_slope = 1.0", ""])
    path = tmp_path / "nn.cfg"
    path.write_text(text)
    return str(path)


def simulate(count, seed, length=500):
    model = readsim.make_model(5, seed=11)
    rng = np.random.default_rng(seed)
    return [readsim.simulate_read(model, length, rng, read_id="n%d_%d" % (seed, i), **readsim.pore_scaling(rng),
                                  stall_samples=300)
            for i in range(count)]


def basecall(caller, reads, workers=0):
    run = run_reads(caller, reads, workers)
    assert not run.raised, run.raised
    return run.results


def check_call(call, read, raw):
    assert call["read_id"] == read.read_id and call["label_len"] == 5
    assert 0 < call["sequence_length"] == len(call["sequence"]) == len(call["qstring"])
    assert set(call["sequence"]) <= set("ACGT")
    n = call["called_events"]
    for column in ("mean", "stdv", "start", "length", "weights", "move", "model_state", "mp_state", "p_A"):
        assert len(call[column]) == n, column
    assert np.all((call["move"] >= 0) & (call["move"] <= 2))
    assert np.all((call["model_state"] >= 0) & (call["model_state"] < 1024))
    assert np.all(np.diff(call["start"].astype(np.int64)) > 0)
    if raw:
        # Pseudo-events of one network row each, from the trimmed strand start.
        assert call["start"][0] == call["strand_start_time"]
        assert np.all(call["length"] >= STRIDE) and np.all(call["length"] % STRIDE == 0)


@pytest.mark.parametrize("model, raw, implementation", [
    ("event_transducer.json", False, "auto"),
    ("event_bucket.json", False, "eigen"),
    ("raw.json", True, "cblas"),
    ("raw.json", True, "Eigen"),
])
def test_reads_travel_the_whole_road(models, tmp_path, model, raw, implementation):
    reads = simulate(3, seed=7)
    caller = brennvik.Brennvik(descriptor(raw), config(models, tmp_path, model, raw, implementation=implementation), 0)
    assert caller.get_warnings() == []
    results = basecall(caller, reads)
    assert set(results) == {r.read_id for r in reads}
    for read in reads:
        check_call(results[read.read_id]["basecall_1d_callback"], read, raw)


def test_workers_call_as_the_callers_thread_does(models, tmp_path):
    reads = simulate(4, seed=9)
    cfg = config(models, tmp_path, "raw.json", raw=True)
    alone = basecall(brennvik.Brennvik(descriptor(True), cfg, 0), reads[:1])
    together = basecall(brennvik.Brennvik(descriptor(True), cfg, 2), reads, 2)
    assert set(together) == {r.read_id for r in reads}
    first = reads[0].read_id
    assert together[first]["basecall_1d_callback"]["sequence"] == alone[first]["basecall_1d_callback"]["sequence"]


@pytest.mark.parametrize("settings, message", [
    ({"model": "missing.json"}, "^File .*/missing.json could not be opened. basecaller.model = missing.json is looked "
                                "up as given, then in the model directory basecaller.model_path = .*[.]$"),
    ({"implementation": "Auto"}, "^Invalid setting basecaller.implementation = 'Auto': must be one of 'eigen', "
                                 "'cblas', 'auto'.$"),
    ({"max_events": 20}, "^Invalid settings basecaller.max_events = 20 and basecaller.overlap = 20: "
                         "max_events must be greater than overlap.$"),
    ({"max_events": 2000000000}, "^Invalid setting basecaller.max_events = 2000000000: the largest value taken is "
                                 "1000000.$"),
    ({"scaling_start": 0.5, "scaling_end": 0.25}, "0 <= scaling_start < scaling_end <= 1 is required.$"),
    ({"scaling_start": 0.5, "scaling_end": 0.5}, "^Invalid settings basecaller.scaling_start = 0.500000 and "
                                                 "basecaller.scaling_end = 0.500000: 0 <= scaling_start < scaling_end "
                                                 "<= 1 is required.$"),
    ({"scaling_start": "nan"}, "^Invalid setting basecaller.scaling_start = nan: must be a finite number.$"),
    ({"min_events": -1}, r"^Invalid setting basecaller.min_events = -1: a count must not be negative.$"),
    ({"min_quality": "nan"}, r"^Invalid setting basecaller.min_quality = nan: must be a number.$"),
    ({"min_prob": 1.5}, r"^Invalid setting basecaller.min_prob = 1.5: a probability must lie within \[0, 1\].$"),
    ({"min_prob": "nan"}, r"^Invalid setting basecaller.min_prob = nan: must be a finite number.$"),
    ({"stay_prob": -0.1, "skip_prob": 0.1}, r"^Invalid setting basecaller.stay_prob = -0.1: a probability"),
    ({"stay_prob": 0.1, "skip_prob": "inf"}, r"^Invalid setting basecaller.skip_prob = inf: must be a finite number.$"),
    ({"stay_prob": 0.6, "skip_prob": 0.5}, r"^Invalid settings basecaller.stay_prob = 0.6 and basecaller.skip_prob = "
                                           r"0.5: together they must not exceed 1.$"),
])
def test_construction_errors(models, tmp_path, settings, message):
    with pytest.raises(RuntimeError, match=message):
        brennvik.Brennvik(descriptor(False), config(models, tmp_path, "event_transducer.json", **settings), 0)


@pytest.mark.parametrize("setting", ["basecaller.model", "basecaller_2d.template_model",
                                     "basecaller_2d.complement_model"])
@pytest.mark.parametrize("name, what", [
    ("a_directory", r" \(a directory\)"), ("empty.json", r" \(an empty file\)"),
    ("kmer_model.txt", r": not valid JSON: Invalid value\. \(line 1, column 1, offset 0\)")])
def test_a_file_that_is_no_network_model_is_named(request, tmp_path, setting, name, what):
    """A 1D caller's model, and each network of a 2D node that loads its own."""
    if setting == "basecaller.model":
        desc, cfg = descriptor(False), config(request.getfixturevalue("models"), tmp_path, name)
    else:
        networks = {"template_model": nn2d.NETWORK, "complement_model": nn2d.NETWORK, setting.split(".")[1]: name}
        desc, cfg = nn2d.ALONE, nn2d.alone_config(request.getfixturevalue("example_model_dir"), tmp_path, networks)
    with pytest.raises(RuntimeError, match=r"^%s: Model format not recognised in '.*/%s'%s.$" % (setting, name, what)):
        brennvik.Brennvik(desc, cfg, 0)


def test_malformed_model_file(models, tmp_path):
    (models / "short.json").write_text(json.dumps({
        "layers": [{"type": "softmax", "name": "out", "size": 1025}],
        "weights": {"out": {"input": [0.0] * 10, "bias": [0.0] * 1025}}}))
    with pytest.raises(RuntimeError, match=r"^basecaller.model: model file '.*/short.json': Layer 'out' \(softmax\): "
                                           r"'input' holds 10 values, but 12300 are expected.$"):
        brennvik.Brennvik(descriptor(False), config(models, tmp_path, "short.json"), 0)


def test_model_name_found_as_given_before_the_model_directory(models, tmp_path):
    """An existing name is used as it is; the model directory is only the fallback."""
    reads = simulate(1, seed=13)
    other = tmp_path / "elsewhere"
    other.mkdir()
    cfg = config(other, tmp_path, str(models / "raw.json"), raw=True)
    results = basecall(brennvik.Brennvik(descriptor(True), cfg, 0), reads)
    check_call(results[reads[0].read_id]["basecall_1d_callback"], reads[0], True)
