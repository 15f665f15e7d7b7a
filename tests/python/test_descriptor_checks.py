"""Descriptors under which reads would crash the process, be delivered twice,
fail at every pass or never come back are refused at construction, naming
what to change; descriptors that serve reads keep constructing."""
import json
import os
import resource
import subprocess
import sys

import pytest

import brennvik
import example_roads
from conftest import set_setting
from pipeline_helpers import EXAMPLES, fields_refusal, run_reads, run_unthreaded


@pytest.fixture
def hmm_config(example_config):
    return example_config("hmm_1d")


def link(source, name, destination, method):
    return {"name": name, "source": source, "destination": destination, "method": method}


def add_link(*args):
    return lambda desc: desc["links"].append(link(*args))


def add_node(name, module_type):
    return lambda desc: desc["nodes"].update({name: module_type})


def set_method(index, method):
    return lambda desc: desc["links"][index].update(method=method)


def repeat(part, index):
    return lambda desc: desc[part].append(dict(desc[part][index]))


def keep_callbacks(keep):
    return lambda desc: desc.update(callbacks=[c for c in desc["callbacks"] if keep(c)])


def set_entry_method(method):
    return lambda desc: desc["entry"].update(method=method)


def set_link_name(index, name):
    return lambda desc: desc["links"][index].update(name=name)


def set_callback(index, **fields):
    return lambda desc: desc["callbacks"][index].update(fields)


def add_callback(source, link_name, callback_name):
    return lambda desc: desc["callbacks"].append(
        {"link_name": link_name, "source": source, "callback_name": callback_name})


def rename_node(old, new):
    """The node under another name, in every link, callback and the entry."""
    def change(desc):
        desc["nodes"][new] = desc["nodes"].pop(old)
        for part in desc["links"] + desc["callbacks"]:
            for key in ("source", "destination"):
                if part.get(key) == old:
                    part[key] = new
    return change


def changes(*steps):
    return lambda desc: [step(desc) for step in steps]


NOT_STRAND_NAMED = "(its name holds neither \"template\" nor \"complement\")"
CALL_OUTPUTS = "'accept_fastq', 'accept_template_fastq' or 'accept_complement_fastq'"
SUMMARY_ADVICE = ("(also when passed on), and these blocks come from output '%s' of node '%s' (module type '%s'). "
                  "Call back such an output under this name, or give this callback a name outside the summary table "
                  "to take its blocks without a summary.")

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
     "Callback 'basecall_1d_callback' on link 'accept_fastq' of node 'call_handler' is given twice: the summary "
     "joins a read's blocks into one call, so each read's call would be joined with itself. Give it once."),
    # Every read would fail at the harvest.
    ("call_summary_on_the_callers_output", set_callback(2, link_name="accept_basecall", source="basecaller"),
     "Callback 'basecall_1d_callback' on link 'accept_basecall' of node 'basecaller': summary 'basecall_1d_callback' "
     "is made from what a node of module type 'call_handler' sends on " + CALL_OUTPUTS + " " +
     SUMMARY_ADVICE % ("accept_basecall", "basecaller", "basecaller_hmm")),
    ("trimmer_summary_on_the_detectors_summary_alone", changes(
        set_callback(0, callback_name="trimmer"), set_callback(1, callback_name="data_trimmer_summary")),
     "Callback 'data_trimmer_summary' on link 'summary' of node 'event_detector': summary 'data_trimmer_summary' is "
     "made from what a node of module type 'data_trimmer' sends on 'summary' " +
     SUMMARY_ADVICE % ("summary", "event_detector", "event_detector")),
    ("trimmer_summary_on_both_summaries", set_callback(1, callback_name="data_trimmer_summary"),
     "Callback name 'data_trimmer_summary' is given to link 'summary' of node 'data_trimmer' and to link 'summary' "
     "of node 'event_detector': the summary adds up the counts of a read's blocks, so each read's counts from both "
     "would be added up. Give each callback a name of its own."),
    ("call_summary_passed_on_from_the_detector", changes(
        lambda desc: desc["nodes"].update(aligner="aligner"),
        add_link("event_detector", "accept_events", "aligner", "accept_events"),
        set_callback(2, callback_name="fastq_blocks"), add_callback("aligner", "accept_events", "basecall_1d_callback")),
     "Callback 'basecall_1d_callback' on link 'accept_events' of node 'aligner': summary 'basecall_1d_callback' is "
     "made from what a node of module type 'call_handler' sends on " + CALL_OUTPUTS + " " +
     SUMMARY_ADVICE % ("accept_events", "event_detector", "event_detector")),
    ("failure_records_name", set_callback(0, callback_name="error"),
     "Callback 'error' on link 'summary' of node 'data_trimmer': the name 'error' is kept for the records of failed "
     "reads. Give the callback another name."),
    # Every call would hold each chunk twice.
    ("one_summary_name_on_two_outputs", changes(
        lambda desc: desc["nodes"].update(barcodes="barcode_detector"),
        add_link("call_handler", "accept_fastq", "barcodes", "accept_fastq"),
        add_callback("barcodes", "accept_fastq", "basecall_1d_callback")),
     "Callback name 'basecall_1d_callback' is given to link 'accept_fastq' of node 'call_handler' and to link "
     "'accept_fastq' of node 'barcodes': the summary joins a read's blocks into one call, so each read's calls from "
     "both would be joined into one. Give each callback a name of its own."),
    # The call handler would refuse every read's strand.
    ("template_caller_before_a_1d_call_handler", changes(
        rename_node("basecaller", "basecaller_template"), set_link_name(2, "accept_template_basecall")),
     "Link 'accept_template_basecall' from node 'basecaller_template' to node 'call_handler': node "
     "'basecaller_template' serves the template strand (its name holds \"template\") and node 'call_handler' 1D "
     "reads " + NOT_STRAND_NAMED + ". A caller and the call handler behind it serve one strand, the one their "
     "names say: name both for the same strand."),
    ("1d_caller_before_a_complement_call_handler", changes(
        rename_node("call_handler", "call_handler_complement"), set_callback(2, link_name="accept_complement_fastq")),
     "Link 'accept_basecall' from node 'basecaller' to node 'call_handler_complement': node 'basecaller' serves 1D "
     "reads " + NOT_STRAND_NAMED + " and node 'call_handler_complement' the complement strand (its name holds "
     "\"complement\"). A caller and the call handler behind it serve one strand, the one their names say: name "
     "both for the same strand."),
]

@pytest.mark.parametrize("change, message", [case[1:] for case in REFUSED], ids=[case[0] for case in REFUSED])
@pytest.mark.parametrize("workers", [0, 3])
def test_a_descriptor_that_cannot_serve_reads_is_refused(hmm_config, change, message, workers):
    desc = example_roads.descriptor("hmm_1d")
    change(desc)
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(json.dumps(desc), hmm_config, workers)
    assert str(raised.value) == message


@pytest.mark.parametrize("change, warning, summaries", [
    # Reads come back as if the trimmer had rejected them.
    (set_link_name(0, "accept_raw_reads"),
     "Link 'accept_raw_reads' from node 'data_trimmer' to node 'event_detector': module type 'data_trimmer' sends "
     "only on 'accept_raw_read', 'summary', so the link carries nothing.", {"data_trimmer_summary"}),
    (set_link_name(2, "accept_basecal"),
     "Link 'accept_basecal' from node 'basecaller' to node 'call_handler': node 'basecaller' (module type "
     "'basecaller_hmm') serves 1D reads " + NOT_STRAND_NAMED + " and sends only on 'accept_basecall', 'summary', so "
     "the link carries nothing.", {"data_trimmer_summary", "event_detector_summary"}),
], ids=["trimmer_output", "call_output"])
def test_a_misspelt_output_constructs_and_its_link_carries_nothing(hmm_config, change, warning, summaries):
    desc = example_roads.descriptor("hmm_1d")
    change(desc)
    caller = brennvik.Brennvik(json.dumps(desc), hmm_config, 0)
    assert caller.get_warnings() == [warning]
    results = run_unthreaded(caller, example_roads.mixed_reads("hmm_1d")[:2])
    assert [set(record) for record in results.values()] == [summaries] * 2


def test_a_node_named_twice_is_one_node_of_the_later_type(hmm_config):
    """Given first as a network caller and then as the HMM caller, the node
    is the road's HMM caller: its reads are called as on the road itself."""
    desc = example_roads.descriptor("hmm_1d")
    text = json.dumps(desc).replace('"nodes": {', '"nodes": {"basecaller": "basecaller_nn", ', 1)
    caller = brennvik.Brennvik(text, hmm_config, 0)
    [warning] = [w for w in caller.get_warnings() if w.startswith("Node 'basecaller' is given twice")]
    assert "'basecaller_nn' and then 'basecaller_hmm'" in warning

    def calls(caller):
        results = run_unthreaded(caller, example_roads.mixed_reads("hmm_1d")[:2])
        return {read_id: record["basecall_1d_callback"]["sequence"] for read_id, record in results.items()}
    plain = calls(brennvik.Brennvik(json.dumps(desc), hmm_config, 0))
    assert len(plain) == 2 and all(plain.values())
    assert calls(caller) == plain


CALLS_INSTEAD = ("Link to it an output whose blocks carry what it reads: blocks of kind 'calls', which a node of "
                 "module type 'basecaller' or 'basecaller_hmm' makes.")
# What a call handler reads of calls that other blocks lack.
LACKED_BY = {
    "events": "fields 'strand_start_time', 'strand_section', 'duration', 'call_result', 'score', 'stay_prob', "
              "'step_prob' and 'skip_prob'",
    "trimmed read": "fields 'strand_start_time', 'strand_section', 'duration', 'events', 'call_result', 'score', "
                    "'stay_prob', 'step_prob' and 'skip_prob'",
    "called read": "field 'score'",
}


REGISTERED = ("'aligner', 'barcode_detector', 'basecaller', 'basecaller_2d', 'basecaller_hmm', 'calib_detector', "
              "'call_handler', 'data_trimmer', 'event_detector', 'hairpin_splitter', 'prepare_1dsq', 'read_slicer'")


@pytest.mark.parametrize("later, refusal", [
    ("data_trimmer", "Link 'accept_events' from node 'event_detector' to node 'basecaller': node 'basecaller' (module "
                     "type 'data_trimmer') takes no method 'accept_events'; it takes 'accept_raw_read'."),
    ("call_handler", fields_refusal("Link 'accept_events' from node 'event_detector' to node 'basecaller'",
                                    "basecaller", "call_handler", LACKED_BY["events"], "accept_events", "events",
                                    "output 'accept_events' of node 'event_detector' (module type 'event_detector')",
                                    CALLS_INSTEAD)),
    ("basecaller_hmn", "Error: Module 'basecaller_hmn' not registered: node 'basecaller' names it. The registered "
                       "module types are " + REGISTERED + "."),
], ids=["data_trimmer", "call_handler", "unregistered"])
def test_a_node_named_twice_whose_later_type_does_not_fit_is_refused_saying_so(hmm_config, later, refusal):
    """The refusal speaks of the later type: it also says that the node was
    given twice and which type was kept."""
    text = json.dumps(example_roads.descriptor("hmm_1d")).replace(
        '"basecaller": "basecaller_hmm"', '"basecaller": "basecaller_hmm", "basecaller": "%s"' % later)
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(text, hmm_config, 0)
    assert str(raised.value) == refusal + (
        " Node 'basecaller' is given twice in 'nodes', as module type 'basecaller_hmm' and then '%s': it is one node, "
        "of the last type '%s', and every link, callback and entry naming it goes to that node." % (later, later))


def test_a_refusal_that_quotes_an_output_named_like_a_node_given_twice_says_nothing_of_the_node(hmm_config):
    """The refusal concerns the event detector and the caller; the node
    named like the output it quotes is not said to be given twice."""
    desc = example_roads.descriptor("hmm_1d")
    set_method(1, "accept_evnts")(desc)
    text = json.dumps(desc).replace('"nodes": {', '"nodes": {"accept_events": "aligner", "accept_events": "aligner", ',
                                    1)
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(text, hmm_config, 0)
    assert str(raised.value) == (
        "Link 'accept_events' from node 'event_detector' to node 'basecaller': node 'basecaller' (module type "
        "'basecaller_hmm') takes no method 'accept_evnts'; it takes 'accept_events'.")


def without_node(node):
    return lambda desc: (desc["nodes"].pop(node), desc.update(
        links=[l for l in desc["links"] if node not in (l["source"], l["destination"])]))


def test_a_call_handler_that_no_caller_feeds_is_refused_saying_so(hmm_config):
    """It was refused as if its caller's model had k-mer length 0."""
    desc = example_roads.descriptor("hmm_1d")
    without_node("basecaller")(desc)
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(json.dumps(desc), hmm_config, 0)
    assert str(raised.value) == (
        "Node 'call_handler' (module type 'call_handler') joins the calls of a caller, but no caller feeds it: the "
        "descriptor has no node of module type 'basecaller' or 'basecaller_hmm'. Link a caller's calls to it, or leave "
        "the call handler out.")


def a_second_call_handler(name, source, output):
    return changes(add_node(name, "call_handler"), add_link(source, output, name, "accept_basecall"))


# A call handler fed by a node that sends no calls: every read failed there
# ("Field 'strand_section' not found", or 'score' for a call handler's reads),
# also while a caller fed another call handler.
@pytest.mark.parametrize("change, link_name, source, handler, kind, origin, origin_type", [
    (changes(without_node("basecaller"), add_link("event_detector", "accept_events", "call_handler",
                                                  "accept_basecall")),
     "accept_events", "event_detector", "call_handler", "events", "event_detector", "event_detector"),
    (a_second_call_handler("call_handler_template", "event_detector", "accept_events"),
     "accept_events", "event_detector", "call_handler_template", "events", "event_detector", "event_detector"),
    (a_second_call_handler("call_handler2", "data_trimmer", "accept_raw_read"),
     "accept_raw_read", "data_trimmer", "call_handler2", "trimmed read", "data_trimmer", "data_trimmer"),
    (a_second_call_handler("call_handler2", "call_handler", "accept_fastq"),
     "accept_fastq", "call_handler", "call_handler2", "called read", "call_handler", "call_handler"),
    # Passed on by a switched-off aligner, the blocks are still the detector's.
    (changes(add_node("aligner", "aligner"), add_link("event_detector", "accept_events", "aligner", "accept_events"),
             a_second_call_handler("call_handler2", "aligner", "accept_events")),
     "accept_events", "aligner", "call_handler2", "events", "event_detector", "event_detector"),
], ids=["events_without_a_caller", "events_beside_a_caller", "raw_samples", "a_call_handlers_reads",
        "events_passed_on"])
def test_a_call_handler_fed_by_a_node_that_sends_no_calls_is_refused(hmm_config, change, link_name, source, handler,
                                                                      kind, origin, origin_type):
    desc = example_roads.descriptor("hmm_1d")
    change(desc)
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(json.dumps(desc), hmm_config, 0)
    assert str(raised.value) == fields_refusal(
        "Link '%s' from node '%s' to node '%s'" % (link_name, source, handler), handler, "call_handler",
        LACKED_BY[kind], "accept_basecall", kind,
        "output '%s' of node '%s' (module type '%s')" % (link_name, origin, origin_type), CALLS_INSTEAD)


def summary_instead_of(source, destination):
    """The link from source to destination carries source's summary instead."""
    return lambda desc: [l.update(name="summary") for l in desc["links"]
                         if (l["source"], l["destination"]) == (source, destination)]


def barcodes_given_the_trimmers_summary(desc):
    """The barcode detector takes only the data trimmer's summaries; the
    calls are called back from the call handler."""
    desc["links"] = [l for l in desc["links"] if l["destination"] != "barcodes"]
    desc["links"].append(link("data_trimmer", "summary", "barcodes", "accept_fastq"))
    desc["callbacks"] = [c for c in desc["callbacks"] if c["source"] != "barcodes"]
    desc["callbacks"].append({"link_name": "accept_fastq", "source": "call_handler",
                              "callback_name": "basecall_1d_callback"})


SUMMARY_LINK = ("Link 'summary' from node '%s' to node '%s' brings summary blocks to node '%s' (module type '%s'), "
                "which reads the read's data in every block it takes: a summary block reports on a read and holds "
                "none of its data, so every read it reports on would fail there (\"Field 'flags' not found\"). Take "
                "summaries with a callback, not a link.")

TRIMMER_SUMMARY_INTO_A_SLICER = changes(add_node("read_slicer", "read_slicer"),
                                        add_link("data_trimmer", "summary", "read_slicer", "accept_entire_read"))


# A summary output linked, without the read's blocks beside it, to an input
# that reads the read's data in its blocks: every read the summary reported
# on failed there at every pass.
@pytest.mark.parametrize("road, change, config_text, source, node, module_type", [
    ("hmm_1d", summary_instead_of("basecaller", "call_handler"), "", "basecaller", "call_handler", "call_handler"),
    ("hmm_1d", summary_instead_of("event_detector", "basecaller"), "", "event_detector", "basecaller",
     "basecaller_hmm"),
    ("hmm_1d", changes(add_node("trimmer2", "data_trimmer"),
                       add_link("event_detector", "summary", "trimmer2", "accept_raw_read")), "",
     "event_detector", "trimmer2", "data_trimmer"),
    # Switched on by its arrangement files, the barcode detector reads what
    # it is given.
    ("barcode_hmm_1d", barcodes_given_the_trimmers_summary, "", "data_trimmer", "barcodes", "barcode_detector"),
    # A read slicer reads every block's flags, slicing or not.
    ("hmm_1d", TRIMMER_SUMMARY_INTO_A_SLICER, "", "data_trimmer", "read_slicer", "read_slicer"),
    ("hmm_1d", TRIMMER_SUMMARY_INTO_A_SLICER, "[read_slicer]\nslice_length = 0\n", "data_trimmer", "read_slicer",
     "read_slicer"),
    ("hmm_1d", TRIMMER_SUMMARY_INTO_A_SLICER, "[read_slicer]\nslice_length = 4000\n", "data_trimmer",
     "read_slicer", "read_slicer"),
], ids=["into_the_call_handler", "into_the_caller", "into_a_second_trimmer", "into_a_barcode_detector",
        "into_a_read_slicer_without_slice_length", "into_a_read_slicer_switched_off", "into_a_slicing_read_slicer"])
def test_a_summary_link_alone_into_an_input_that_reads_data_is_refused(example_config, road, change, config_text,
                                                                        source, node, module_type):
    desc = example_roads.descriptor(road)
    change(desc)
    config = example_config(road)
    with open(config, "a") as f:
        f.write(config_text)
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(json.dumps(desc), config, 0)
    assert str(raised.value) == SUMMARY_LINK % (source, node, node, module_type)


def what_comes_back(desc, config, reads, workers):
    """Per read, the summaries that come back: the call's bases, the fields
    of the others."""
    caller = brennvik.Brennvik(json.dumps(desc), config, workers)
    return {read_id: {name: summary.get("sequence", sorted(summary)) for name, summary in record.items()}
            for read_id, record in run_reads(caller, reads, workers).results.items()}


def switched_off_barcodes(config):
    with open(config) as f:
        text = f.read()
    with open(config, "w") as f:
        f.write(set_setting(text, "barcode_detector.arrangements_files", ""))


# A node switched off so that it passes every block on untouched reads none:
# a summary link into it, alone or beside the read's blocks, gives each read
# what the road without that link gives. (Beside a data link it was refused.)
@pytest.mark.parametrize("road, change, switch_off", [
    ("hmm_1d", changes(add_node("aligner", "aligner"), add_link("event_detector", "summary", "aligner",
                                                                "accept_events")), None),
    ("hmm_1d", changes(add_node("aligner", "aligner"), add_link("call_handler", "accept_fastq", "aligner",
                                                                "accept_fastq"),
                       set_callback(2, source="aligner"),
                       add_link("event_detector", "summary", "aligner", "accept_fastq")), None),
    # Its summary is not called back: it would hold the trimmer's.
    ("barcode_hmm_1d", changes(keep_callbacks(lambda c: c["callback_name"] != "barcode_summary"),
                               add_link("data_trimmer", "summary", "barcodes", "accept_fastq")),
     switched_off_barcodes),
], ids=["alone_into_an_aligner", "beside_the_calls_into_an_aligner", "beside_the_calls_into_a_barcode_detector"])
@pytest.mark.parametrize("workers", [0, 2])
def test_a_summary_link_into_a_node_switched_off_passes_through(example_config, road, change, switch_off, workers):
    desc = example_roads.descriptor(road)
    change(desc)
    config = example_config(road)
    if switch_off:
        switch_off(config)
    reads = example_roads.mixed_reads(road)
    plain = dict(desc, links=[l for l in desc["links"] if l["name"] != "summary"])
    results = what_comes_back(desc, config, reads, workers)
    assert results == what_comes_back(plain, config, reads, workers)
    assert sorted(results) == sorted(read["read_id"] for read in reads)
    assert all(results["good_%d" % i]["basecall_1d_callback"] for i in range(2))


def test_a_2d_caller_without_its_confirmation_link_is_refused(example_config):
    desc = example_roads.descriptor("hmm_2d")
    desc["links"] = [link for link in desc["links"] if link["method"] != "confirm_2d"]
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(json.dumps(desc), example_config("hmm_2d"), 0)
    assert str(raised.value) == (
        "Node 'basecaller_2d' (module type 'basecaller_2d') takes reads, but no link feeds its method 'confirm_2d', "
        "so every read with a complement would fail: add a link named 'notify_2d' from node 'hairpin_splitter' to "
        "method 'confirm_2d' of node 'basecaller_2d'.")


def test_a_call_summary_on_the_pair_preparations_strands_is_refused(hmm_config):
    """The pair preparation sends strands without a call: a call summary
    there would fail every pair at the harvest."""
    desc = {"nodes": {"pair": "prepare_1dsq", "basecaller_template": "basecaller_hmm",
                      "basecaller_2d": "basecaller_2d"},
            "entry": {"node": "pair", "method": "accept_paired_reads"},
            "links": [link("pair", "notify_2d", "basecaller_2d", "confirm_2d"),
                      link("pair", "accept_template_fastq", "basecaller_2d", "accept_basecall"),
                      link("pair", "accept_complement_fastq", "basecaller_2d", "accept_basecall")],
            "callbacks": [{"link_name": "accept_template_fastq", "source": "pair",
                           "callback_name": "basecall_template_callback"}]}
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(json.dumps(desc), hmm_config, 0)
    assert str(raised.value) == (
        "Callback 'basecall_template_callback' on link 'accept_template_fastq' of node 'pair': summary "
        "'basecall_template_callback' is made from what a node of module type 'call_handler' sends on "
        + CALL_OUTPUTS + " " + SUMMARY_ADVICE % ("accept_template_fastq", "pair", "prepare_1dsq"))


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
    # Reads come back without a callback on their calls (the call handler can
    # write its own files).
    ("summaries_only", keep_callbacks(lambda c: c["link_name"] == "summary")),
    ("no_callbacks", keep_callbacks(lambda c: False)),
    # A call summary passed on by the modules behind the call handler.
    ("call_summary_behind_an_aligner", changes(
        lambda desc: desc["nodes"].update(aligner="aligner"),
        add_link("call_handler", "accept_fastq", "aligner", "accept_fastq"),
        set_callback(2, source="aligner"))),
    # Switched off (no reference), an aligner passes summary blocks on
    # untouched.
    ("a_summary_into_an_aligner_that_passes_it_on", changes(
        add_node("aligner", "aligner"), add_link("event_detector", "summary", "aligner", "accept_events"))),
    # Calls passed on to the call handler are still a caller's calls.
    ("calls_passed_on_to_the_call_handler", changes(
        add_node("aligner", "aligner"), add_link("basecaller", "accept_basecall", "aligner", "accept_basecall"),
        lambda desc: desc["links"][2].update(source="aligner"))),
    # Strand-named callers and call handlers of one strand.
    ("template_caller_and_call_handler", changes(
        rename_node("basecaller", "basecaller_template"), rename_node("call_handler", "call_handler_template"),
        set_link_name(2, "accept_template_basecall"), set_callback(2, link_name="accept_template_fastq"))),
]


@pytest.mark.parametrize("change", [case[1] for case in ACCEPTED], ids=[case[0] for case in ACCEPTED])
def test_a_descriptor_that_serves_reads_constructs(example_config, change):
    desc = example_roads.descriptor("hmm_1d")
    change(desc)
    # A strand-named caller takes the model of its strand.
    brennvik.Brennvik(json.dumps(desc), example_config("hmm_1d", {"basecaller_hmm.template_model": "kmer_model.txt"}), 0)


def slicers_in_a_cycle(*slicers, fed_by=None, behind=()):
    """Read slicers linked one to the next and the last back to the first,
    fed only by `fed_by` (source, output) if given; each of `behind` a read
    slicer fed by the last of them."""
    def change(desc):
        ring = list(slicers) + [slicers[0]]
        for node in list(slicers) + list(behind):
            desc["nodes"][node] = "read_slicer"
        for source, destination in list(zip(ring, ring[1:])) + [(slicers[-1], node) for node in behind]:
            desc["links"].append(link(source, "accept_sliced_read", destination, "accept_entire_read"))
        if fed_by:
            desc["links"].append(link(fed_by[0], fed_by[1], slicers[0], "accept_entire_read"))
    return change


CYCLE_FEEDS = ("Node '%s' (module type 'read_slicer') gets no reads: the links that lead to it come from a cycle of "
               "links that no read enters, so it never runs and reads come back without what it would give.")


# Links that no read travels, refused as cycles before: every read comes back
# as on the road without their nodes, and get_warnings() says why they get
# nothing.
@pytest.mark.parametrize("change, warnings", [
    (slicers_in_a_cycle("s1", "s2", fed_by=("data_trimmer", "accept_nothing")),
     ["Link 'accept_nothing' from node 'data_trimmer' to node 's1': module type 'data_trimmer' sends only on "
      "'accept_raw_read', 'summary', so the link carries nothing."]),
    (slicers_in_a_cycle("s1", "s2"), [CYCLE_FEEDS % "s1", CYCLE_FEEDS % "s2"]),
    (slicers_in_a_cycle("s1"), [CYCLE_FEEDS % "s1"]),
    (slicers_in_a_cycle("s1", "s2", behind=["s3"]), [CYCLE_FEEDS % node for node in ("s1", "s2", "s3")]),
], ids=["behind_a_link_that_carries_nothing", "that_no_link_reaches", "one_slicer_to_itself", "and_a_node_behind"])
@pytest.mark.parametrize("workers", [0, 2])
def test_a_cycle_that_no_read_enters_constructs_and_is_said(hmm_config, change, warnings, workers):
    with open(hmm_config, "a") as f:
        f.write("[read_slicer]\nslice_length = 4000\n")

    def records(desc):
        caller = brennvik.Brennvik(json.dumps(desc), hmm_config, workers)
        said = caller.get_warnings()
        run = run_reads(caller, example_roads.mixed_reads("hmm_1d"), workers)
        return said, run.failures, {read_id: {name: bool(summary.get("sequence")) if workers else
                                              summary.get("sequence", sorted(summary))
                                              for name, summary in record.items()}
                                    for read_id, record in run.results.items()}

    desc = example_roads.descriptor("hmm_1d")
    plain = records(desc)
    change(desc)
    assert records(desc) == (warnings,) + plain[1:]
    assert all(plain[2]["good_%d" % i]["basecall_1d_callback"] for i in range(2))


@pytest.mark.parametrize("name, meant", [
    ("basecall_1d_calback", "basecall_1d_callback"),
    ("Basecall_1D_callback", "basecall_1d_callback"),
    ("basecall_1d_callbacks", "basecall_1d_callback"),
    # More than two edits from every summary name of this output; the other
    # strands' outputs give the strand summaries.
    ("basecall_template_calback", None),
    ("Basecall_1D_Callback", None),
    ("basecall1d", None),
    ("fastq_blocks", None),
    ("basecall_2d", None),
    # Near names a callback may not take, or that this output does not give.
    ("errors", None),
    ("module1_sumary", None),
    ("event_detector_sumary", None),
])
def test_a_callback_name_that_gives_no_summary_is_warned_of(hmm_config, name, meant):
    """The warning names the summaries the output gives, and the one meant
    when the name is a few edits from one of them."""
    desc = example_roads.descriptor("hmm_1d")
    desc["callbacks"][2]["callback_name"] = name
    warnings = brennvik.Brennvik(json.dumps(desc), hmm_config, 0).get_warnings()
    expected = ("Callback '%s' on link 'accept_fastq' of node 'call_handler' gives no summary: its name is not in the "
                "summary table, so what it takes comes back in no record. This output gives 'basecall_1d_callback'."
                % name) + (" Did you mean '%s'?" % meant if meant else "")
    assert [w for w in warnings if w.startswith("Callback ")] == [expected]


@pytest.mark.parametrize("index, name, strand", [(3, "basecall_template_calback", "template"),
                                                 (4, "basecall_complement_calback", "complement")])
def test_each_strands_call_output_names_its_own_summary(example_config, index, name, strand):
    """A call handler's output of one strand gives that strand's summary only."""
    desc = example_roads.descriptor("hmm_2d")
    desc["callbacks"][index]["callback_name"] = name
    warnings = brennvik.Brennvik(json.dumps(desc), example_config("hmm_2d"), 0).get_warnings()
    assert warnings == [
        "Callback '%s' on link 'accept_%s_fastq' of node 'call_handler_%s' gives no summary: its name is not in the "
        "summary table, so what it takes comes back in no record. This output gives 'basecall_%s_callback'. Did you "
        "mean 'basecall_%s_callback'?" % (name, strand, strand, strand, strand)]


def drop_link(source, destination):
    return lambda desc: desc.update(links=[l for l in desc["links"]
                                           if (l["source"], l["destination"]) != (source, destination)])


def link_text(name, source, destination):
    return "Link '%s' from node '%s' to node '%s'" % (name, source, destination)


def joined_twice(first, second, strands, node, module_type):
    """What the refusal of two links into a joining input names; the wiring
    checks' own tests hold its whole text."""
    return [first + " and l" + second[1:] + " both bring " + strands,
            "to node '%s' (module type '%s'), which joins the blocks of each read" % (node, module_type)]


# The real module types that join a read's blocks, each reached by two links
# that bring one strand of a read (wired so, the node joined each read with
# itself: calls as long as two reads, or a read that failed on its second
# copy), or by a summary output beside the read's blocks (every read failed
# on the summary, which holds none of its data).
FAN_IN = [
    ("two_callers_into_one_call_handler", "hmm_1d", changes(
        add_node("basecaller2", "basecaller_hmm"), add_link("event_detector", "accept_events", "basecaller2",
                                                            "accept_events"),
        add_link("basecaller2", "accept_basecall", "call_handler", "accept_basecall")),
     joined_twice(link_text("accept_basecall", "basecaller", "call_handler"),
                  link_text("accept_basecall", "basecaller2", "call_handler"), "1D reads", "call_handler",
                  "call_handler")),
    ("two_methods_of_one_call_handler", "hmm_1d",
     add_link("basecaller", "accept_basecall", "call_handler", "accept_basecall_too"),
     joined_twice(link_text("accept_basecall", "basecaller", "call_handler") + " with method 'accept_basecall'",
                  link_text("accept_basecall", "basecaller", "call_handler") + " with method 'accept_basecall_too'",
                  "1D reads", "call_handler", "call_handler")),
    ("two_event_detectors_into_one_caller", "hmm_1d", changes(
        add_node("event_detector2", "event_detector"),
        add_link("data_trimmer", "accept_raw_read", "event_detector2", "accept_raw_read"),
        add_link("event_detector2", "accept_events", "basecaller", "accept_events")),
     joined_twice(link_text("accept_events", "event_detector", "basecaller"),
                  link_text("accept_events", "event_detector2", "basecaller"), "1D reads", "basecaller",
                  "basecaller_hmm")),
    ("two_call_handlers_into_one_barcode_detector", "barcode_hmm_1d", changes(
        add_node("call_handler2", "call_handler"),
        add_link("basecaller", "accept_basecall", "call_handler2", "accept_basecall"),
        add_link("call_handler2", "accept_fastq", "barcodes", "accept_fastq")),
     joined_twice(link_text("accept_fastq", "call_handler", "barcodes"),
                  link_text("accept_fastq", "call_handler2", "barcodes"), "1D reads", "barcodes",
                  "barcode_detector")),
    ("a_second_complement_call_handler_into_the_2d_caller", "hmm_2d", changes(
        add_node("call_handler_complement2", "call_handler"),
        add_link("basecaller_complement", "accept_complement_basecall", "call_handler_complement2",
                 "accept_basecall"),
        add_link("call_handler_complement2", "accept_complement_fastq", "basecaller_2d", "accept_basecall")),
     joined_twice(link_text("accept_complement_fastq", "call_handler_complement", "basecaller_2d"),
                  link_text("accept_complement_fastq", "call_handler_complement2", "basecaller_2d"),
                  "the complement strand", "basecaller_2d", "basecaller_2d")),
    ("the_callers_summary_into_the_call_handler", "hmm_1d",
     add_link("basecaller", "summary", "call_handler", "accept_basecall"),
     [link_text("summary", "basecaller", "call_handler") + " brings summary blocks to node 'call_handler' (module "
      "type 'call_handler'), which reads the read's data in every block it takes"]),
    ("the_detectors_summary_into_the_caller", "hmm_1d",
     add_link("event_detector", "summary", "basecaller", "accept_events"),
     [link_text("summary", "event_detector", "basecaller") + " brings summary blocks to node 'basecaller' (module "
      "type 'basecaller_hmm'), which reads the read's data in every block it takes"]),
    # The strand check comes before the output check: a call handler named
    # outside the naming rule is named with its caller.
    ("a_call_handler_named_for_no_strand", "hmm_2d", rename_node("call_handler_template", "handler_t"),
     [link_text("accept_template_basecall", "basecaller_template", "handler_t") + ": node 'basecaller_template' "
      "serves the template strand", "and node 'handler_t' 1D reads"]),
]


@pytest.mark.parametrize("road, change, named", [case[1:] for case in FAN_IN], ids=[case[0] for case in FAN_IN])
def test_links_that_join_a_read_with_itself_are_refused(example_config, road, change, named):
    desc = example_roads.descriptor(road)
    change(desc)
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(json.dumps(desc), example_config(road), 0)
    assert [part for part in named if part not in str(raised.value)] == [], str(raised.value)


def swap_strand_summaries(desc):
    for callback in desc["callbacks"]:
        name = callback["callback_name"]
        if "template" in name or "complement" in name:
            callback["callback_name"] = (name.replace("template", "x").replace("complement", "template")
                                         .replace("x", "complement"))


def all_three_call_outputs_into(node):
    return changes(add_node(node, "aligner"), *[add_link("call_handler", output, node, output) for output in
                                                ("accept_fastq", "accept_template_fastq", "accept_complement_fastq")])


def aligner_behind_the_call_handler(desc):
    desc["nodes"]["aligner"] = "aligner"
    desc["links"].append(link("call_handler", "accept_fastq", "aligner", "accept_fastq"))


def with_read_slicer(desc):
    desc["nodes"]["read_slicer"] = "read_slicer"
    desc["entry"] = {"node": "read_slicer", "method": "accept_entire_read"}
    desc["links"].append(link("read_slicer", "accept_sliced_read", "data_trimmer", "accept_raw_read"))


UNFED = ("Node '%s' (module type '%s') gets no reads: no link leads to it and it is not the entry, so it never runs "
         "and reads come back without what it would give.")
TAKES_NOTHING = ("%s: node 'call_handler' (module type 'call_handler') serves 1D reads " + NOT_STRAND_NAMED +
                 " and sends only on 'accept_fastq', so the %s nothing.")
NO_STRAND = ("Node 'basecaller_2d' (module type 'basecaller_2d') joins the template strand and the complement strand "
             "of each read on method 'accept_basecall', and no link brings it the %s strand there, so it never joins "
             "them: every read comes back without what it sends on 'accept_2d_call'.")
OTHER_STRAND = ("Callback '%s' on link 'accept_%s_fastq' of node 'call_handler_%s': summary '%s' is of the %s strand, "
                "and node 'call_handler_%s' serves the %s strand (its name holds \"%s\"). Name the callback for the "
                "strand of its blocks.")
PASSES_AS = ("Node '%s' (module type '%s') passes every read through untouched: it works only with %s set (to a "
             "text that is not empty or a number %s), and %s.")
PASSES = PASSES_AS % ("%s", "%s", "%s", "above 0", "%s")
ALIGNER_OFF = PASSES % ("aligner", "aligner", "aligner.reference and aligner.method", "%s")

# Descriptors and configurations that construct but lose what the user
# meant, and what get_warnings() says of each: (road, descriptor change,
# configuration text to append or a section to rename, warnings).
WARNED = [
    ("forgotten_trimmer_link", "hmm_1d", drop_link("data_trimmer", "event_detector"), "",
     [UNFED % ("event_detector", "event_detector")]),
    ("forgotten_caller_link", "hmm_1d", drop_link("event_detector", "basecaller"), "",
     [UNFED % ("basecaller", "basecaller_hmm")]),
    ("forgotten_call_handler_link", "hmm_1d", drop_link("basecaller", "call_handler"), "",
     [UNFED % ("call_handler", "call_handler")]),
    # The 2D caller never gets that strand, so it never calls.
    ("forgotten_complement_caller_link", "hmm_2d", drop_link("hairpin_splitter", "basecaller_complement"), "",
     [UNFED % ("basecaller_complement", "basecaller_hmm"), NO_STRAND % "complement"]),
    # The 2D caller takes this node's k-mer tables, but it sends its calls on.
    ("forgotten_template_caller_link", "hmm_2d", drop_link("hairpin_splitter", "basecaller_template"), "",
     [UNFED % ("basecaller_template", "basecaller_hmm"), NO_STRAND % "template"]),
    ("forgotten_network_caller_link", "nn_2d", drop_link("hairpin_splitter", "basecaller_complement"), "",
     [UNFED % ("basecaller_complement", "basecaller"), NO_STRAND % "complement"]),
    ("a_callback_on_an_output_without_summaries", "hmm_1d", add_callback("event_detector", "accept_events",
                                                                          "my_events"), "",
     ["Callback 'my_events' on link 'accept_events' of node 'event_detector' gives no summary: its name is not in "
      "the summary table, so what it takes comes back in no record. This output gives no summary."]),
    ("template_and_complement_names_swapped", "hmm_2d", swap_strand_summaries, "",
     [OTHER_STRAND % ("basecall_complement_callback", "template", "template", "basecall_complement_callback",
                      "complement", "template", "template", "template"),
      OTHER_STRAND % ("basecall_template_callback", "complement", "complement", "basecall_template_callback",
                      "template", "complement", "complement", "complement")]),
    ("other_strands_outputs_of_a_1d_call_handler", "hmm_1d", changes(
        add_callback("call_handler", "accept_template_fastq", "basecall_template_callback"),
        add_callback("call_handler", "accept_complement_fastq", "basecall_complement_callback")), "",
     [TAKES_NOTHING % ("Callback 'basecall_template_callback' on link 'accept_template_fastq' of node 'call_handler'",
                       "callback takes"),
      TAKES_NOTHING % ("Callback 'basecall_complement_callback' on link 'accept_complement_fastq' of node "
                       "'call_handler'", "callback takes")]),
    ("all_call_outputs_into_a_pass_through_node", "hmm_1d", all_three_call_outputs_into("aligner"), "",
     [TAKES_NOTHING % (link_text("accept_template_fastq", "call_handler", "aligner"), "link carries"),
      TAKES_NOTHING % (link_text("accept_complement_fastq", "call_handler", "aligner"), "link carries"),
      ALIGNER_OFF % "aligner.reference is not set and aligner.method is not set"]),
    ("a_misspelt_aligner_section", "hmm_1d", aligner_behind_the_call_handler,
     "[aligne]\nreference = reference.fa\nmethod = minimap2_library\n",
     [ALIGNER_OFF % "aligner.reference is not set and aligner.method is not set" + " The configuration gives "
      "'aligne.reference' and 'aligne.method', which no module type takes: did you mean [aligner] for [aligne]?"]),
    ("an_aligner_method_without_reference", "hmm_1d", aligner_behind_the_call_handler,
     "[aligner]\nmethod = minimap2_library\n", [ALIGNER_OFF % "aligner.reference is not set"]),
    ("a_misspelt_barcode_section", "barcode_hmm_1d", lambda desc: None, "barcode_detecter",
     [PASSES % ("barcodes", "barcode_detector", "barcode_detector.arrangements_files",
                "barcode_detector.arrangements_files is not set") +
      " The configuration gives 'barcode_detecter.arrangements_files', which no module type takes: did you mean "
      "[barcode_detector] for [barcode_detecter]?"]),
    ("a_misspelt_read_slicer_section", "hmm_1d", with_read_slicer, "[read_slicr]\nslice_length = 4000\n",
     [PASSES_AS % ("read_slicer", "read_slicer", "read_slicer.slice_length", "other than 0",
                   "read_slicer.slice_length is not set") +
      " The configuration gives 'read_slicr.slice_length', which no module type takes: did you mean [read_slicer] "
      "for [read_slicr]?"]),
]


@pytest.mark.parametrize("road, change, config_change, expected", [case[1:] for case in WARNED],
                         ids=[case[0] for case in WARNED])
def test_wiring_that_loses_what_was_meant_is_warned_of(example_config, road, change, config_change, expected):
    desc = example_roads.descriptor(road)
    change(desc)
    config = example_config(road)
    with open(config) as f:
        text = f.read()
    if config_change.startswith("["):
        text += config_change
    elif config_change:
        text = text.replace("[barcode_detector]", "[%s]" % config_change)
    with open(config, "w") as f:
        f.write(text)
    warnings = brennvik.Brennvik(json.dumps(desc), config, 0).get_warnings()
    ours = [w for w in warnings if not w.startswith("The following unknown options")]
    assert ours == expected


# Nodes switched off by the value the configuration gives them: the road's
# descriptor change and the configuration text to append, or a setting line
# to replace.
SWITCHED_OFF = [
    ("read_slicer_slice_length_0", "hmm_1d", with_read_slicer, "[read_slicer]\nslice_length = 0\n"),
    ("aligner_reference_empty", "hmm_1d", aligner_behind_the_call_handler, "[aligner]\nreference =\n"),
    ("aligner_reference_empty_with_a_method", "hmm_1d", aligner_behind_the_call_handler,
     "[aligner]\nreference =\nmethod = minimap2_library\n"),
    ("barcode_arrangements_files_empty", "barcode_hmm_1d", lambda desc: None, ("arrangements_files", "")),
]


@pytest.mark.parametrize("road, change, config_change", [case[1:] for case in SWITCHED_OFF],
                         ids=[case[0] for case in SWITCHED_OFF])
def test_a_node_switched_off_as_written_is_not_warned_of(example_config, road, change, config_change):
    desc = example_roads.descriptor(road)
    change(desc)
    config = example_config(road)
    with open(config) as f:
        text = f.read()
    if isinstance(config_change, tuple):
        key, value = config_change
        text = "\n".join("%s = %s" % (key, value) if line.startswith(key + " ") else line
                          for line in text.split("\n"))
    else:
        text += config_change
    with open(config, "w") as f:
        f.write(text)
    caller = brennvik.Brennvik(json.dumps(desc), config, 0)
    assert caller.get_warnings() == []
    results = run_unthreaded(caller, [read for read in example_roads.mixed_reads(road) if read["read_id"] == "good_0"])
    assert results["good_0"]["basecall_1d_callback"]["sequence"]


def test_two_barcode_detectors_under_one_summary_name_construct(example_config):
    """A barcode detector behind the template call handler and one behind
    the 2D caller, both under barcode_summary: the summary keeps the last
    block, and every read comes back with its barcode."""
    desc = example_roads.descriptor("hmm_2d")
    for name, source, output in (("barcodes_template", "call_handler_template", "accept_template_fastq"),
                                 ("barcodes_2d", "basecaller_2d", "accept_2d_call")):
        desc["nodes"][name] = "barcode_detector"
        desc["links"].append(link(source, output, name, output))
        desc["callbacks"].append({"link_name": "summary", "source": name, "callback_name": "barcode_summary"})
    config = example_config("hmm_2d")
    with open(os.path.join(EXAMPLES, "barcoding", "barcode_hmm_1d.cfg")) as f:
        barcode_section = f.read().split("[barcode_detector]")[1]
    with open(config, "a") as f:
        f.write("[barcode_detector]" + barcode_section)
    caller = brennvik.Brennvik(json.dumps(desc), config, 0)
    assert caller.get_warnings() == [
        "Callback name 'barcode_summary' is given to link 'summary' of node 'barcodes_template' and to link 'summary' "
        "of node 'barcodes_2d': the summary keeps the last block a read sends under this name, whichever of the two "
        "sends it last, and drops the others."]
    reads = [read for read in example_roads.mixed_reads("hmm_2d") if read["read_id"].startswith("h")]
    results = run_unthreaded(caller, reads)
    assert sorted(results) == sorted(read["read_id"] for read in reads)
    for record in results.values():
        assert record["basecall_2d_callback"]["sequence"]
        assert record["barcode_summary"]["barcode_arrangement"]


# Builds a chain of read slicers, constructs it on a thread with a stack of
# `construct` KiB (0: the main thread), passes one read and harvests it on a
# thread of `run` KiB and prints what came back. With `fail`, the read fails
# in the first slicer (given a slice length), and its reset pass travels the
# whole chain on the harvesting thread. With `cap`, the read is passed with
# the address space nearly used up. A crash ends only this child process.
CHAIN = """
import json, sys, threading, time
import numpy as np
import brennvik
from pipeline_helpers import address_space_capped, echo_descriptor, make_read

length, workers, config = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
construct, run, fail, cap = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6] == "fail", sys.argv[7] == "cap"
desc = json.loads(echo_descriptor())
desc["nodes"] = {"s%d" % i: "read_slicer" for i in range(length)}
desc["entry"]["node"] = "s0"
desc["links"] = [{"name": "accept_sliced_read", "source": "s%d" % i, "destination": "s%d" % (i + 1),
                  "method": "accept_entire_read"} for i in range(length - 1)]
# Sliced, a read whose samples are a number, not an array, fails.
read = make_read("r", raw=1 if fail else np.zeros(10, np.float32), str_len=3)
for callback in desc["callbacks"]:
    callback["source"] = "s%d" % (length - 1)


def on_thread(kib, work):
    if not kib:
        return work()
    out = []
    threading.stack_size(kib * 1024)
    thread = threading.Thread(target=lambda: out.append(work()))
    thread.start()
    thread.join()
    return out[0]


caller = on_thread(construct, lambda: brennvik.Brennvik(json.dumps(desc), config, workers))


def pass_and_harvest():
    if cap:
        # No thread with a stack of its own can start.
        with address_space_capped(4 << 20):
            try:
                caller.pass_data(read)
            except RuntimeError:
                pass  # the read comes back with the same text
    else:
        caller.pass_data(read)
    results = {}
    while not results:
        results = caller.get_results()
        time.sleep(0.001)
    return results


print(json.dumps(on_thread(run, pass_and_harvest)))
"""


def run_chain(length, workers, config, construct=0, run=0, fail=False, stack_limit=None, cap=False):
    """`stack_limit`: the child's RLIMIT_STACK ("ulimit -s"), which sizes its
    main thread and the threads it starts."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(brennvik.__file__),
                                                        os.path.dirname(os.path.abspath(__file__))]))
    done = subprocess.run([sys.executable, "-c", CHAIN, str(length), str(workers), config, str(construct), str(run),
                           "fail" if fail else "call",
                           "cap" if cap else "free"], capture_output=True, text=True, env=env, timeout=600,
                          preexec_fn=None if stack_limit is None else lambda: resource.setrlimit(
                              resource.RLIMIT_STACK, (stack_limit, resource.getrlimit(resource.RLIMIT_STACK)[1])))
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    return json.loads(done.stdout)


# (nodes, workers, KiB of the constructing thread, KiB of the thread that
# passes and harvests; 0: the main thread, whatever "ulimit -s" gives it)
@pytest.mark.parametrize("length, workers, construct, run, stack_limit", [
    (104, 0, 0, 64, None), (2045, 0, 0, 1024, None), (20000, 0, 65536, 0, None), (20000, 2, 0, 64, None),
    (60000, 2, 0, 0, resource.RLIM_INFINITY)])
def test_a_chain_of_any_length_serves_reads_from_a_thread_of_any_stack(write_config, length, workers, construct,
                                                                      run, stack_limit):
    """A block travels the chain nested, one call per node, on the thread
    that passes the read (no workers) or a worker's: the chain goes on on
    threads of their own where that stack runs low. Each of these ended the
    process, or the chain was refused at construction."""
    record = run_chain(length, workers, write_config(), construct, run, stack_limit=stack_limit)["r"]
    assert record["module1_summary"]["str_len"] == 3


def test_a_failed_reads_reset_pass_runs_a_long_chain_from_a_small_harvesting_thread(write_config):
    """The reset pass of a read that failed on a worker runs on the thread
    that harvests it."""
    record = run_chain(4000, 2, write_config("[read_slicer]\nslice_length = 4000\n"), run=1024, fail=True)["r"]
    assert record["error"]["error_message"].startswith("Failed to convert DataBlock field 'raw'")


def test_a_chain_that_finds_no_thread_to_go_on_on_fails_its_read_with_the_cause(write_config):
    """Passed from a thread of 128 KiB with no address space left for
    another thread's stack, the read comes back with an error record naming
    where the chain stopped and why, and why the reset pass after it
    stopped too."""
    record = run_chain(300, 0, write_config(), run=128, cap=True)["r"]
    stopped = ("The stack of the thread that runs the read is nearly used up at module Modules::ReadSlicer (input "
               "'accept_entire_read'), and the thread that would take the rest of the chain could not start: Resource "
               "temporarily unavailable.")
    assert record["error"]["error_message"] == stopped + " Pipeline could not be reset: " + stopped
