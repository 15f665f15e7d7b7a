"""The network 2D road end to end: simulated two-strand reads through the
hairpin splitter, network calls of both strands with the example event model
and the 2D call, checked against the sequences the reads were made from; and
the construction of a 2D node that loads its own networks."""
import json
import os
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import TWOD_ALONE, run_reads

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import hairpin_sim  # noqa: E402
import labelled  # noqa: E402
import readsim  # noqa: E402

EXAMPLES = os.path.join(_ROOT, "examples")
DESCRIPTOR = os.path.join(EXAMPLES, "nn_2d.jsn")
NETWORK = os.path.join(EXAMPLES, "models", "nn_events.json")
CALLBACKS = {"template": "basecall_template_callback", "complement": "basecall_complement_callback",
             "2d": "basecall_2d_callback"}

# Measured on these reads (4 of 600 bases, seed 3): mean identity template
# 0.977, complement 0.928, 2D 0.999, lowest 2D read 0.997; over 20 reads of
# 1,000 bases the 2D mean is 0.026 above the better strand's. A 2D call that
# ignored one strand, or posteriors of the wrong strand orientation, would
# fall to the 1D figures or far below.
MIN_2D_MEAN, MIN_2D_READ, MIN_GAIN = 0.995, 0.99, 0.015


def config_for(model_dir, tmp_path, implementation="cblas"):
    with open(os.path.join(EXAMPLES, "nn_2d.cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", str(model_dir)).replace("@MODEL@", NETWORK)
    path = tmp_path / ("nn_2d_%s.cfg" % implementation)
    path.write_text(text.replace("@IMPLEMENTATION@", implementation))
    return str(path)


def simulate(count, length, seed):
    model = readsim.make_model(5, seed=labelled.EXAMPLE_PORE_SEED)
    return hairpin_sim.simulate_reads(model, count, length, seed)


def basecall(config, reads, workers):
    caller = brennvik.Brennvik(DESCRIPTOR, config, workers)
    assert caller.get_warnings() == []
    run = run_reads(caller, reads, workers)
    assert not run.raised, run.raised
    return run.results


def test_network_2d_calls_beat_both_strands(example_model_dir, tmp_path):
    reads = simulate(4, 600, seed=3)
    results = basecall(config_for(example_model_dir, tmp_path), reads, 0)
    identities = {kind: [] for kind in CALLBACKS}
    for read in reads:
        record = results[read.read_id]
        assert "error" not in record, record.get("error")
        assert record["hairpin_splitter_summary"]["hairpin_found"]
        for kind, callback in CALLBACKS.items():
            call = record[callback]
            assert len(call["sequence"]) == len(call["qstring"]) > 0, kind
            truth = read.complement if kind == "complement" else read.template
            identities[kind].append(readsim.identity(call["sequence"], truth))
        call = record["basecall_2d_callback"]
        assert call["label_len"] == 5 and call["mean_qscore"] > 0
        template_index, complement_index = call["alignment"]
        used = template_index[template_index >= 0]
        assert np.array_equal(used, np.arange(used[0], used[0] + len(used)))
        assert not np.any((template_index < 0) & (complement_index < 0))
    means = {kind: float(np.mean(values)) for kind, values in identities.items()}
    print("identities:", {kind: ["%.3f" % x for x in values] for kind, values in identities.items()})
    assert means["2d"] >= MIN_2D_MEAN and min(identities["2d"]) >= MIN_2D_READ, identities
    assert means["2d"] >= max(means["template"], means["complement"]) + MIN_GAIN, means


def test_workers_and_back_ends_give_the_unthreaded_calls(example_model_dir, tmp_path):
    # Each branch's 2D node keeps its own per-read transition values and
    # network runners; nothing may leak between reads or branches.
    reads = simulate(4, 400, seed=4)
    cblas = config_for(example_model_dir, tmp_path)
    unthreaded = basecall(cblas, reads, 0)
    for config, workers in ((cblas, 2), (config_for(example_model_dir, tmp_path, "eigen"), 0)):
        other = basecall(config, reads, workers)
        for read in reads:
            for callback in CALLBACKS.values():
                assert other[read.read_id][callback]["sequence"] == unthreaded[read.read_id][callback]["sequence"]
            assert other[read.read_id]["basecall_2d_callback"]["qstring"] == \
                unthreaded[read.read_id]["basecall_2d_callback"]["qstring"]


# A 2D node without 1D caller nodes before it loads the networks itself.
ALONE = TWOD_ALONE


def alone_config(model_dir, tmp_path, networks):
    with open(os.path.join(EXAMPLES, "nn_2d.cfg")) as f:
        text = f.read()
    section = text[text.index("[basecaller_2d]"):]
    path = tmp_path / "alone.cfg"
    path.write_text("[pipeline]\nlog_intermodule_messages = false\n\n" + section +
                    "model_path = %s\n" % model_dir + "".join("%s = %s\n" % item for item in networks.items()))
    return str(path)


@pytest.mark.parametrize("networks, message", [
    ({"template_model": NETWORK, "complement_model": NETWORK}, None),
    ({"template_model": NETWORK}, "^Setting basecaller_2d.complement_model is missing from configuration file "),
    ({"template_model": NETWORK, "complement_model": "missing.json"}, "missing.json could not be opened."),
])
def test_a_2d_node_without_1d_callers_loads_its_own_networks(example_model_dir, tmp_path, networks, message):
    config = alone_config(example_model_dir, tmp_path, networks)
    if message is None:
        assert brennvik.Brennvik(ALONE, config, 2).workers_ready() == 2
    else:
        with pytest.raises(RuntimeError, match=message):
            brennvik.Brennvik(ALONE, config, 0)


def test_network_callers_without_a_complement_caller_are_refused(example_model_dir, tmp_path):
    # The other caller serves 1D reads: it cannot feed the complement's call
    # handler, so it is left unlinked.
    with open(DESCRIPTOR) as f:
        desc = json.loads(f.read().replace("basecaller_complement", "basecaller_other"))
    desc["links"] = [link for link in desc["links"] if "basecaller_other" not in (link["source"], link["destination"])]
    desc = json.dumps(desc)
    config = config_for(example_model_dir, tmp_path)
    with open(config) as f:
        text = f.read()
    with open(config, "w") as f:  # the other caller is a 1D node, with a 1D model
        f.write(text.replace("[basecaller]\n", "[basecaller]\nmodel = %s\n" % NETWORK))
    with pytest.raises(RuntimeError, match="^Basecaller2D needs a template and a complement network model.$"):
        brennvik.Brennvik(desc, config, 0)
