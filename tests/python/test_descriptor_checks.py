"""Descriptors under which reads would crash the process, be delivered twice,
fail at every pass or never come back are refused at construction, naming
what to change; descriptors that serve reads keep constructing."""
import json

import pytest

import brennvik
import example_roads


@pytest.fixture
def hmm_config(example_config):
    return example_config("hmm_1d")


def link(source, name, destination, method):
    return {"name": name, "source": source, "destination": destination, "method": method}


def add_link(*args):
    return lambda desc: desc["links"].append(link(*args))


def set_method(index, method):
    return lambda desc: desc["links"][index].update(method=method)


def repeat(part, index):
    return lambda desc: desc[part].append(dict(desc[part][index]))


def keep_callbacks(keep):
    return lambda desc: desc.update(callbacks=[c for c in desc["callbacks"] if keep(c)])


def set_entry_method(method):
    return lambda desc: desc["entry"].update(method=method)


CALL_HANDLER_OUTPUTS = "one of the outputs 'accept_complement_fastq', 'accept_fastq', 'accept_template_fastq'"

REFUSED = [
    ("self_link", add_link("data_trimmer", "accept_raw_read", "data_trimmer", "accept_raw_read"),
     "Pipeline links form a cycle: 'data_trimmer' -> 'data_trimmer'. A block would travel it without end."),
    ("back_to_the_trimmer", add_link("call_handler", "accept_fastq", "data_trimmer", "accept_raw_read"),
     "Pipeline links form a cycle: 'data_trimmer' -> 'event_detector' -> 'basecaller' -> 'call_handler' -> "
     "'data_trimmer'. A block would travel it without end."),
    ("unknown_link_method", set_method(1, "accept_evnts"),
     "Link 'accept_events' from node 'event_detector' to node 'basecaller': node 'basecaller' (module type "
     "'basecaller_hmm') takes no method 'accept_evnts'; it takes 'accept_events'."),
    ("unknown_entry_method", set_entry_method("accept_raw"),
     "Entry: node 'data_trimmer' (module type 'data_trimmer') takes no method 'accept_raw'; it takes "
     "'accept_raw_read'."),
    ("link_twice", repeat("links", 2),
     "Link 'accept_basecall' from node 'basecaller' to node 'call_handler' with method 'accept_basecall' is "
     "given twice."),
    ("callback_twice", repeat("callbacks", 2),
     "Callback 'basecall_1d_callback' on link 'accept_fastq' of node 'call_handler' is given twice."),
    ("no_callbacks", keep_callbacks(lambda c: False),
     "The pipeline descriptor has no callbacks, so no read could come back: add a callback on "
     + CALL_HANDLER_OUTPUTS + " of node 'call_handler'."),
    ("summaries_only", keep_callbacks(lambda c: c["link_name"] == "summary"),
     "No callback takes the reads of node 'call_handler' or of a node before it, so no read could come back: "
     "add a callback on " + CALL_HANDLER_OUTPUTS + " of node 'call_handler'."),
]


@pytest.mark.parametrize("change, message", [case[1:] for case in REFUSED], ids=[case[0] for case in REFUSED])
@pytest.mark.parametrize("workers", [0, 3])
def test_a_descriptor_that_cannot_serve_reads_is_refused(hmm_config, change, message, workers):
    desc = example_roads.descriptor("hmm_1d")
    change(desc)
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(json.dumps(desc), hmm_config, workers)
    assert str(raised.value) == message


def test_a_node_named_twice_is_refused(hmm_config):
    text = json.dumps(example_roads.descriptor("hmm_1d")).replace(
        '"nodes": {', '"nodes": {"basecaller": "basecaller_nn", ', 1)
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(text, hmm_config, 0)
    assert str(raised.value) == "Pipeline descriptor node 'basecaller' is given twice in 'nodes'."


ACCEPTED = [
    # The call handler, aligner and barcode detector serve every method name.
    ("call_handler_any_method", set_method(2, "take_this")),
    # A callback on the reads before the road's last node brings them back.
    ("calls_before_the_end", lambda desc: (
        desc["nodes"].update(aligner="aligner"),
        desc["links"].append(link("call_handler", "accept_fastq", "aligner", "accept_fastq")))),
    # Names outside the summary table take a read's blocks and give none.
    ("calls_under_another_name", keep_callbacks(lambda c: c["source"] == "call_handler")),
    ("one_output_two_names", lambda desc: desc["callbacks"].append(
        {"link_name": "accept_fastq", "source": "call_handler", "callback_name": "fastq_blocks"})),
]


@pytest.mark.parametrize("change", [case[1] for case in ACCEPTED], ids=[case[0] for case in ACCEPTED])
def test_a_descriptor_that_serves_reads_constructs(hmm_config, change):
    desc = example_roads.descriptor("hmm_1d")
    change(desc)
    brennvik.Brennvik(json.dumps(desc), hmm_config, 0)
