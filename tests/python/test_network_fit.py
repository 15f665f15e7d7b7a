"""A network model whose output rows or state count no read could be called
with where the pipeline runs it is refused when the pipeline is built,
naming the setting, the file and the layer or k-mer length; every network
that calls on some road still loads there. (These networks loaded, and
then every read failed: "row index out of bounds.", "Weight vector
corrupted." or "Unsupported number of states: 256".)"""
import json
import os

import numpy as np
import pytest

import brennvik
import example_roads
import nnsim
import readsim
import twod_sim
from pipeline_helpers import EXAMPLES, TWOD_ALONE, example_descriptor, run_reads
from readme_blocks import doc_says

DOC = "docs/network_formats.md"


def refusal(desc, config):
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(desc, config, 0)
    return str(raised.value)


def example_raw(padding, transducer=True):
    """The example raw network (winlen 11, stride 5) with another padding."""
    def write(path):
        with open(os.path.join(EXAMPLES, "models", "nn_raw.json")) as f:
            model = json.load(f)
        model["layers"][0]["padding"] = padding
        model["meta"]["transducer"] = transducer
        with open(path, "w") as f:
            json.dump(model, f)
    return write


def mivora_raw(padding):
    """A Mivora raw network of winlen 9 and stride 4."""
    return lambda path: nnsim.write_mivora_raw_model(path, np.random.default_rng(2), padding=padding)


def event_convolution(padding, stride=1, transducer=True):
    """A Tolvira event network with a convolution of winlen 3."""
    return lambda path: nnsim.write_tolvira_event_convolution_model(
        path, np.random.default_rng(3), padding=padding, stride=stride, transducer=transducer)


def fewer(layer, padding, winlen, stride, unit, fits):
    return ("Layer %s: 'padding' %s pads the input with %d row%s for windows of 'winlen' %d at 'stride' %d: the "
            "network gives 1 output row fewer than one per %s of a chunk, so every read would fail. The two values "
            "of 'padding' must add up to %s." % (layer, padding, sum(padding), "s" * (sum(padding) != 1), winlen,
                                                 stride, unit, fits))


def more(layer, padding, winlen, stride, unit, fits):
    return ("Layer %s: 'padding' %s pads the input with %d rows for windows of 'winlen' %d at 'stride' %d: the "
            "network gives 1 output row more than one per %s of a chunk, where a transducer network's caller reads "
            "exactly one, so every read would fail. The two values of 'padding' must add up to %s." % (
                layer, padding, sum(padding), winlen, stride, unit, fits))


RAW_FITS = "6 to 10 ('winlen' - 'stride' to 'winlen' - 1)"
MIVORA_FITS = "5 to 8 ('winlen' - 'stride' to 'winlen' - 1)"
CONV = "'conv' (convolution)"
STRIDED = ("Layer 'conv' (convolution): 'stride' 2 in a network that takes events gives one output row per 2 events, "
           "not one per event, so every read would fail. An event network's convolutions take 'stride' 1 and a "
           "'padding' whose two values add up to 'winlen' - 1 (2 here).")

# Both ends of the range that fits call, with either back end; one past
# either end is refused. More rows than a chunk's are read as the first rows
# by a caller of a network without the transducer flag, which calls.
PADDINGS = [
    ("nn_raw", example_raw([3, 2]), fewer(CONV, [3, 2], 11, 5, "5 raw samples", RAW_FITS)),
    ("nn_raw", example_raw([3, 3]), None),
    ("nn_raw", example_raw([5, 5]), None),
    ("nn_raw", example_raw([5, 6]), more(CONV, [5, 6], 11, 5, "5 raw samples", RAW_FITS)),
    ("nn_raw", example_raw([5, 6], transducer=False), None),
    ("nn_raw", mivora_raw([2, 2]), fewer("0 (convolution)", [2, 2], 9, 4, "4 raw samples", MIVORA_FITS)),
    ("nn_raw", mivora_raw([2, 3]), None),
    ("nn_raw", mivora_raw([4, 4]), None),
    ("nn_raw", mivora_raw([4, 5]), more("0 (convolution)", [4, 5], 9, 4, "4 raw samples", MIVORA_FITS)),
    ("nn_events", event_convolution([1, 0]), fewer(CONV, [1, 0], 3, 1, "event", "2 ('winlen' - 1)")),
    ("nn_events", event_convolution([1, 1]), None),
    ("nn_events", event_convolution([1, 2]), more(CONV, [1, 2], 3, 1, "event", "2 ('winlen' - 1)")),
    ("nn_events", event_convolution([1, 2], transducer=False), None),
    ("nn_events", event_convolution([1, 1], stride=2), STRIDED),
]
PADDING_IDS = ["tolvira_short", "tolvira_least", "tolvira_most", "tolvira_long", "tolvira_long_no_transducer",
               "mivora_short", "mivora_least", "mivora_most", "mivora_long", "events_short", "events_fit",
               "events_long", "events_long_no_transducer", "events_strided"]


@pytest.mark.parametrize("implementation", ["cblas", "eigen"])
@pytest.mark.parametrize("road, write, message", PADDINGS, ids=PADDING_IDS)
def test_a_convolution_whose_rows_do_not_fit_the_chunk_is_refused(tmp_path, example_config, implementation, road,
                                                                   write, message):
    path = tmp_path / "network.json"
    write(str(path))
    config = example_config(road, {"model_path": tmp_path, "basecaller.model": "network.json",
                                   "basecaller.implementation": implementation})
    if message is not None:
        assert refusal(example_descriptor(road), config) == "basecaller.model: model file '%s': %s" % (path, message)
        return
    reads = example_roads.mixed_reads(road)[:2]
    run = run_reads(brennvik.Brennvik(example_descriptor(road), config, 0), reads, 0)
    assert not run.raised and not run.failures
    for read in reads:
        assert run.results[read["read_id"]]["basecall_1d_callback"]["sequence"]
    assert doc_says(DOC, "the two values of `padding` must add up to `winlen` - `stride` to `winlen` - 1")


def own_networks_config(tmp_path, network):
    """A 2D node without 1D callers, running `network` for both strands."""
    twod_sim.write_mismatch_matrix(str(tmp_path / "mismatch_matrix.txt"))
    with open(os.path.join(EXAMPLES, "nn_2d.cfg")) as f:
        text = f.read()
    path = tmp_path / "own.cfg"
    path.write_text("[pipeline]\nlog_intermodule_messages = false\n\n" + text[text.index("[basecaller_2d]"):] +
                    "model_path = %s\ntemplate_model = %s\ncomplement_model = %s\n" % (tmp_path, network, network))
    return str(path)


def pairs(k, count=2):
    model = readsim.make_model(k, seed=11)
    rng = np.random.default_rng(4)
    return [twod_sim.pair_record(model, "p%d" % i, readsim.random_sequence(300, rng), rng) for i in range(count)]


@pytest.mark.parametrize("write, message", [
    (event_convolution([1, 0]), fewer(CONV, [1, 0], 3, 1, "event", "2 ('winlen' - 1)")),
    (event_convolution([1, 1], stride=2), STRIDED),
    # The 2D node reads a chunk's rows only: more rows call, transducer or not.
    (event_convolution([1, 2]), None),
], ids=["short", "strided", "long"])
def test_a_2d_nodes_own_network_needs_a_row_per_event(tmp_path, write, message):
    path = tmp_path / "network.json"
    write(str(path))
    config = own_networks_config(tmp_path, path)
    if message is not None:
        assert refusal(TWOD_ALONE, config) == "basecaller_2d.template_model: model file '%s': %s" % (path, message)
        return
    records = pairs(5)
    run = run_reads(brennvik.Brennvik(TWOD_ALONE, config, 0), records, 0)
    assert not run.raised and not run.failures
    assert all(run.results[read["read_id"]]["basecall_2d_callback"]["sequence"] for read in records)


def without_handler(road, tmp_path, model):
    """The road's configuration without its call handler, with `model`."""
    with open(os.path.join(EXAMPLES, road + ".cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", str(tmp_path)).replace("@IMPLEMENTATION@", "cblas")
    text = text[:text.index("[call_handler]")].replace("model = %s.json" % road, "model = " + model)
    path = tmp_path / "no_handler.cfg"
    path.write_text(text)
    return str(path)


# The example's event road up to its caller, with no call handler.
NO_HANDLER = json.dumps({
    "nodes": {"trimmer": "data_trimmer", "detector": "event_detector", "basecaller": "basecaller"},
    "entry": {"node": "trimmer", "method": "accept_raw_read"},
    "links": [{"name": "accept_raw_read", "source": "trimmer", "destination": "detector", "method": "accept_raw_read"},
              {"name": "accept_events", "source": "detector", "destination": "basecaller", "method": "accept_events"}],
    "callbacks": [{"link_name": "summary", "source": "trimmer", "callback_name": "data_trimmer_summary"}]})

# A pair's strands re-called by network callers, with no call handler.
PAIR_RECALL = json.dumps({
    "nodes": {"pair": "prepare_1dsq", "basecaller_template": "basecaller", "basecaller_complement": "basecaller"},
    "entry": {"node": "pair", "method": "accept_paired_reads"},
    "links": [{"name": "accept_%s_fastq" % s, "source": "pair", "destination": "basecaller_" + s,
               "method": "accept_events"} for s in ("template", "complement")],
    "callbacks": []})


def states_text(path, setting, what):
    return ('Error: Model file "%s" (basecaller.%s) has %s; a network caller decodes 64, 1,024 or 4,096 states only '
            '(k-mer lengths 3, 5 and 6), so every read that got a call would fail.' % (path, setting, what))


@pytest.mark.parametrize("desc, states, transducer, what", [
    (NO_HANDLER, 256, True, "k-mer length 4 (256 states)"),
    (NO_HANDLER, 256, False, "k-mer length 4 (256 states)"),
    (NO_HANDLER, 99, True, "an output of 100 columns (99 states, which is no k-mer count)"),
    (PAIR_RECALL, 256, True, "k-mer length 4 (256 states)"),
    (NO_HANDLER, 64, True, None),
    (NO_HANDLER, 4096, False, None),
], ids=["k4", "k4_no_transducer", "no_kmer_count", "pair_recall_k4", "k3", "k6"])
def test_a_network_caller_refuses_a_state_count_it_does_not_decode(tmp_path, desc, states, transducer, what):
    """Transducer networks too: their caller makes the HMM decoder, whose
    quality scorer serves every call, for each chunk."""
    path = tmp_path / "network.json"
    nnsim.write_mivora_event_model(str(path), np.random.default_rng(1), states=states, transducer=transducer)
    config = without_handler("nn_events", tmp_path, "network.json")
    if desc == PAIR_RECALL:
        config_text = open(config).read().replace("model = network.json", "template_model = network.json\n"
                                                  "complement_model = network.json")
        with open(config, "w") as f:
            f.write(config_text)
    if what is not None:
        setting = "model" if desc == NO_HANDLER else "complement_model"
        assert refusal(desc, config) == states_text(path, setting, what)
        return
    model = readsim.make_model(5, seed=3)
    reads = [readsim.simulate_read(model, 400, np.random.default_rng(i), read_id="r%d" % i, stall_samples=300,
                                   **readsim.pore_scaling(np.random.default_rng(i))) for i in range(2)]
    run = run_reads(brennvik.Brennvik(desc, config, 0), reads, 0)
    assert not run.raised and not run.failures and sorted(run.results) == ["r0", "r1"]
    assert doc_says(DOC, "A network caller node that reads reach refuses a network of another state count")


def test_a_network_caller_that_only_serves_the_2d_node_its_network_takes_256_states(tmp_path):
    """Unlinked network callers lend the 2D node their networks, and the 2D
    node decodes 256 states: its pairs are called as before."""
    path = tmp_path / "network.json"
    nnsim.write_mivora_event_model(str(path), np.random.default_rng(1), states=256)
    desc = json.loads(twod_sim.PAIR_DESCRIPTOR)
    desc["nodes"].update({"basecaller_template": "basecaller", "basecaller_complement": "basecaller"})
    config = own_networks_config(tmp_path, path)
    with open(os.path.join(EXAMPLES, "nn_events.cfg")) as f:
        section = f.read().split("\n[basecaller]")[1].split("\n[")[0]
    with open(config, "a") as f:
        f.write("\n[basecaller]" + section.replace("@MODEL_PATH@", str(tmp_path)).replace("@IMPLEMENTATION@", "cblas")
                .replace("model = nn_events.json", "template_model = network.json\ncomplement_model = network.json"))
    caller = brennvik.Brennvik(json.dumps(desc), config, 0)
    records = pairs(4)
    run = run_reads(caller, records, 0)
    assert not run.raised and not run.failures
    assert all(run.results[read["read_id"]]["basecall_2d_callback"]["sequence"] for read in records)
