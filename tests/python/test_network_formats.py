"""The network model formats as docs/network_formats.md gives them: each
example file of the doc loads and calls a read, and one network written in
both formats by the doc's tables calls alike."""
import json
import os

import numpy as np
import pytest

import brennvik
import labelled
import readsim
import twod_sim
from pipeline_helpers import EXAMPLES, example_descriptor, run_unthreaded
from readme_blocks import doc_blocks

DOC = "docs/network_formats.md"


def config(tmp_path, road, model, handler=True):
    """The example road's configuration with `model` in tmp_path; without
    its call handler's section when `handler` is false."""
    with open(os.path.join(EXAMPLES, road + ".cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", str(tmp_path)).replace("@IMPLEMENTATION@", "cblas")
    text = text.replace("model = %s.json" % road, "model = " + model)
    if not handler:
        text = text[:text.index("[call_handler]")]
    path = tmp_path / (model + ".cfg")
    path.write_text(text)
    return str(path)


def reads(count, length=400, seed=3):
    model = readsim.make_model(5, seed=labelled.EXAMPLE_PORE_SEED)
    rng = np.random.default_rng(seed)
    return [readsim.simulate_read(model, length, rng, read_id="r%d" % i, stall_samples=300,
                                  **readsim.pore_scaling(rng)).as_dict() for i in range(count)]


@pytest.mark.parametrize("heading, road", [("### A Tolvira example", "nn_raw"), ("### A Mivora example", "nn_events")])
def test_each_example_of_the_doc_loads_and_calls_a_read(tmp_path, heading, road):
    """A 3-mer network runs in a caller without a call handler: the read
    comes back from the network caller without an error."""
    (example,) = doc_blocks(DOC, heading, "json")
    (tmp_path / "example.json").write_text(example)
    nodes = {"trimmer": "data_trimmer", "basecaller": "basecaller"}
    links = [("trimmer", "accept_raw_read", "basecaller", "accept_raw_read")]
    if road == "nn_events":
        nodes["detector"] = "event_detector"
        links = [("trimmer", "accept_raw_read", "detector", "accept_raw_read"),
                 ("detector", "accept_events", "basecaller", "accept_events")]
    descriptor = {
        "nodes": nodes, "entry": {"node": "trimmer", "method": "accept_raw_read"},
        "links": [{"name": name, "source": source, "destination": destination, "method": method}
                  for source, name, destination, method in links],
        "callbacks": [{"link_name": "summary", "source": "trimmer", "callback_name": "data_trimmer_summary"}]}
    caller = brennvik.Brennvik(json.dumps(descriptor), config(tmp_path, road, "example.json", handler=False), 0)
    assert caller.get_warnings() == []
    assert list(run_unthreaded(caller, reads(1))["r0"]) == ["data_trimmer_summary"]


# One network, as the doc's tables lay it out in each format. Gate blocks
# are (units, inputs) matrices in the engine's order: LSTM g, i, f, o and
# GRU r, u, n.
def lstm_layers(rng, units, inputs):
    return {"W": rng.normal(0, 0.5, (4, units, inputs)), "U": rng.normal(0, 0.5, (4, units, units)),
            "b": rng.normal(0, 0.5, (4, units)), "p": rng.normal(0, 0.5, (3, units))}


def gru_layers(rng, units, inputs):
    return {"W": rng.normal(0, 0.5, (3, units, inputs)), "U": rng.normal(0, 0.5, (3, units, units)),
            "b": rng.normal(0, 0.5, (3, units))}


def tolvira_blstm(fwd, rev):
    both = [np.stack([fwd[key], rev[key]], axis=1) for key in ("W", "U", "b", "p")]
    return {"input": both[0].reshape(-1, fwd["W"].shape[2]).tolist(), "bias": both[2].ravel().tolist(),
            "internal": np.concatenate([both[1].ravel(), both[3].ravel()]).tolist()}


def mivora_lstm(gates, inputs, bias=True, peep=True):
    params = {"iW": gates["W"].transpose(1, 0, 2).tolist(), "sW": gates["U"].transpose(1, 0, 2).tolist()}
    if bias:
        params["b"] = gates["b"].T.tolist()
    if peep:
        params["p"] = gates["p"].tolist()
    return {"type": "LSTM", "activation": "tanh", "size": gates["U"].shape[1], "insize": inputs,
            "bias": bias, "peep": peep, "params": params}


def mivora_gru(gates, inputs):
    update_first = [1, 0, 2]
    return {"type": "GRU", "activation": "tanh", "size": gates["U"].shape[1], "insize": inputs, "bias": True,
            "params": {"iW": gates["W"][update_first].tolist(), "sW": gates["U"][[1, 0]].tolist(),
                       "sW2": gates["U"][2].tolist(), "b": gates["b"][update_first].tolist()}}


def parallel(fwd, rev):
    return {"type": "parallel", "sublayers": [fwd, {"type": "reverse", "sublayer": rev}]}


def softmax(rng, inputs):
    """Tolvira's output layer (the stay or bucket class last) and Mivora's
    (that class first)."""
    W, b = rng.normal(0, 1.0, (1025, inputs)), rng.normal(0, 1.0, 1025)
    return ({"input": W.tolist(), "bias": b.tolist()},
            {"type": "softmax", "size": 1025, "params": {"W": np.roll(W, 1, axis=0).tolist(), "b": np.roll(b, 1).tolist()}})


def events_lstm(rng):
    fwd, rev = lstm_layers(rng, 4, 12), lstm_layers(rng, 4, 12)
    out_t, out_m = softmax(rng, 8)
    tolvira = {"layers": [{"type": "blstm", "name": "rnn", "size": 8}, {"type": "softmax", "name": "out", "size": 1025}],
               "weights": {"rnn": tolvira_blstm(fwd, rev), "out": out_t},
               "meta": {"feature_function": "studentise", "transducer": False}}
    mivora = {"type": "serial", "meta": {"transducer": False},
              "sublayers": [parallel(mivora_lstm(fwd, 12), mivora_lstm(rev, 12)), out_m]}
    return tolvira, mivora


def events_gru(rng):
    fwd, rev = gru_layers(rng, 4, 12), gru_layers(rng, 4, 12)
    out_t, out_m = softmax(rng, 8)
    directions = [fwd, rev]
    tolvira = {"layers": [{"type": "bgru", "name": "rnn", "size": 8}, {"type": "softmax", "name": "out", "size": 1025}],
               "weights": {"rnn": {"input": np.concatenate([d["W"].reshape(-1, 12) for d in directions]).tolist(),
                                   "bias": np.concatenate([d["b"].ravel() for d in directions]).tolist(),
                                   "internal": np.concatenate([d["U"].ravel() for d in directions]).tolist()},
                           "out": out_t},
               "meta": {"trainer": "mivora", "window": [-1, 0, 1], "transducer": False}}
    mivora = {"type": "serial", "meta": {"transducer": False},
              "sublayers": [parallel(mivora_gru(fwd, 12), mivora_gru(rev, 12)), out_m]}
    return tolvira, mivora


def raw_convolution_lstm(rng):
    """A convolution, a feed-forward layer and a reverse LSTM without biases
    or peepholes (zeros in Tolvira, left out in Mivora)."""
    shape = {"insize": 1, "winlen": 5, "stride": 5, "padding": [2, 2], "activation": "tanh"}
    conv_W, conv_b = rng.normal(0, 1.0, (4, 5)), rng.normal(0, 0.5, 4)
    ff_W, ff_b = rng.normal(0, 1.0, (6, 4)), rng.normal(0, 0.5, 6)
    rnn = lstm_layers(rng, 6, 6)
    rnn["b"], rnn["p"] = np.zeros((4, 6)), np.zeros((3, 6))
    out_t, out_m = softmax(rng, 6)
    tolvira = {"layers": [dict(shape, type="convolution", name="conv", size=4),
                          {"type": "feedforward_tanh", "name": "ff", "size": 6},
                          {"type": "rlstm", "name": "rnn", "size": 6},
                          {"type": "softmax", "name": "out", "size": 1025}],
               "weights": {"conv": {"input": conv_W.tolist(), "bias": conv_b.tolist()},
                           "ff": {"input": ff_W.tolist(), "bias": ff_b.tolist()},
                           "rnn": {"input": rnn["W"].reshape(-1, 6).tolist(), "bias": rnn["b"].ravel().tolist(),
                                   "internal": np.concatenate([rnn["U"].ravel(), rnn["p"].ravel()]).tolist()},
                           "out": out_t},
               "meta": {"feature_function": "RAW", "transducer": True}}
    mivora = {"type": "serial", "sublayers": [
        dict(shape, type="convolution", size=4, params={"W": conv_W.tolist(), "b": conv_b.tolist()}),
        {"type": "feed-forward", "activation": "tanh", "size": 6, "params": {"W": ff_W.tolist(), "b": ff_b.tolist()}},
        {"type": "reverse", "sublayer": mivora_lstm(rnn, 6, bias=False, peep=False)},
        out_m]}
    return tolvira, mivora


@pytest.mark.parametrize("network, road", [(events_lstm, "nn_events"), (events_gru, "nn_events"),
                                           (raw_convolution_lstm, "nn_raw")])
def test_one_network_in_both_formats_calls_alike(tmp_path, network, road):
    calls = []
    for name, doc in zip(("tolvira.json", "mivora.json"), network(np.random.default_rng(7))):
        (tmp_path / name).write_text(json.dumps(doc))
        caller = brennvik.Brennvik(example_descriptor(road), config(tmp_path, road, name), 0)
        calls.append(run_unthreaded(caller, reads(2)))
    tolvira, mivora = calls
    for read_id, record in tolvira.items():
        call, other = record["basecall_1d_callback"], mivora[read_id]["basecall_1d_callback"]
        assert call["sequence"] and call["sequence"] == other["sequence"]
        np.testing.assert_array_equal(call["p_model_state"], other["p_model_state"])


def test_the_mivora_example_gives_a_2d_call_on_a_1dsq_road_with_its_own_networks(tmp_path):
    """The one road the doc names for a 3-mer event network: a 1D-squared
    road whose 2D node has networks of its own and no caller nodes."""
    (example,) = doc_blocks(DOC, "### A Mivora example", "json")
    (tmp_path / "example.json").write_text(example)
    twod_sim.write_mismatch_matrix(str(tmp_path / "mismatch_matrix.txt"))
    with open(os.path.join(EXAMPLES, "nn_2d.cfg")) as f:
        sections = f.read().split("\n[")
    kept = [s for s in sections[1:] if s.split("]")[0] in ("pipeline", "basecaller_2d")]
    (tmp_path / "own.cfg").write_text("[" + "\n[".join(kept) + "\nmodel_path = %s\ntemplate_model = example.json\n"
                                      "complement_model = example.json\n" % tmp_path)
    with open(os.path.join(EXAMPLES, "hmm_1dsq.jsn")) as f:
        desc = json.load(f)
    del desc["nodes"]["basecaller_template"]
    rng = np.random.default_rng(4)
    pair = twod_sim.pair_record(readsim.make_model(3, seed=11), "p", readsim.random_sequence(300, rng), rng)
    caller = brennvik.Brennvik(json.dumps(desc), str(tmp_path / "own.cfg"), 0)
    call = run_unthreaded(caller, [pair])["p"]["basecall_2d_callback"]
    assert call["label_len"] == 3 and call["sequence"]
