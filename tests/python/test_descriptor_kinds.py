"""Every link, entry and callback brings its input blocks that carry the
fields it reads: descriptors that brought a node blocks without them (every
read failed there), or one output's blocks by two paths (every read taken
twice), are refused at construction naming the link or entry, the output and
the input; the descriptors that serve reads construct and give the records
they gave."""
import json
import os

import numpy as np
import pytest

import brennvik
import example_roads
import labelled
import readsim
from pipeline_helpers import EXAMPLES, echo_descriptor, fields_refusal, run_reads, run_unthreaded


def link(source, name, destination, method):
    return {"name": name, "source": source, "destination": destination, "method": method}


def through(node, module_type, source, destination, name=None):
    """`node` put between `source` and `destination`: the link between them
    goes into the node, and on from it under the same name."""
    def change(desc):
        old = next(l for l in desc["links"] if (l["source"], l["destination"]) == (source, destination))
        desc["nodes"][node] = module_type
        desc["links"].remove(old)
        into = name or old["method"]
        desc["links"] += [link(source, old["name"], node, into),
                          link(node, "accept_sliced_read" if module_type == "read_slicer" else old["name"],
                               destination, old["method"])]
    return change


def retarget(old_source, old_destination, **fields):
    """The link from old_source to old_destination with other fields."""
    return lambda desc: next(l for l in desc["links"]
                             if (l["source"], l["destination"]) == (old_source, old_destination)).update(fields)


def enter(node, method):
    return lambda desc: desc.update(entry={"node": node, "method": method})


def callback(source, link_name, callback_name):
    return lambda desc: desc["callbacks"].append(
        {"link_name": link_name, "source": source, "callback_name": callback_name})


def changes(*steps):
    return lambda desc: [step(desc) for step in steps]


def callers_straight_into_the_2d_caller(desc):
    for strand in ("template", "complement"):
        del desc["nodes"]["call_handler_" + strand]
    desc["links"] = [l for l in desc["links"] if not l["source"].startswith("call_handler")]
    for l in desc["links"]:
        if l["destination"].startswith("call_handler"):
            l["destination"] = "basecaller_2d"
    desc["callbacks"] = [c for c in desc["callbacks"] if not c["source"].startswith("call_handler")]


def diamond(desc):
    """Read slicers s0 -> (s1, s2) -> s3 -> the data trimmer."""
    desc["nodes"].update({"s%d" % i: "read_slicer" for i in range(4)})
    desc["entry"] = {"node": "s0", "method": "accept_entire_read"}
    desc["links"] += [link(a, "accept_sliced_read", b, "accept_entire_read")
                      for a, b in (("s0", "s1"), ("s0", "s2"), ("s1", "s3"), ("s2", "s3"))]
    desc["links"].append(link("s3", "accept_sliced_read", "data_trimmer", "accept_raw_read"))


ALIGNER_ON = "[aligner]\nreference = {ref}\nmethod = minimap2_library\n"
CALIBRATION_ON = ("[calib_detector]\nreference = {ref}\nmethod = minimap2_library\nmin_sequence_length = 0\n"
                  "max_sequence_length = 100000\n")
SLICING = "[read_slicer]\nslice_length = 4000\n"


def barcodes_on(example_dir):
    """The barcode road's barcode section, for a road without one."""
    with open(os.path.join(EXAMPLES, "barcoding", "barcode_hmm_1d.cfg")) as f:
        text = f.read()
    return text[text.index("[barcode_detector]"):].replace("example_output/barcoding", example_dir)


CALLED = ("Link to it an output whose blocks carry what it reads: blocks of kind 'called read' or '2D call', which "
          "a node of module type 'call_handler' or 'basecaller_2d' makes.")
STRAND_CALLED = ("Link to it an output whose blocks carry what it reads: blocks of kind 'called read', which a node of "
                 "module type 'call_handler' makes.")
DATA_BLOCKS = "Link to it an output whose blocks carry what it reads: blocks of any kind but '2D notice' or 'summary'."
READS_ONLY = ("Link to it an output whose blocks carry what it reads: blocks of kind 'read', which the entry brings "
              "(reads as passed in).")
ENTER = ("Enter the reads at a node of module type 'data_trimmer', 'prepare_1dsq' or 'read_slicer', which reads what a "
         "read passed in carries.")
ENTRY = "the entry's reads as passed in"
SWITCHED_ON_ALIGNER = " while switched on (by '%s.method', '%s.reference')"
SWITCHED_OFF_ALIGNER = " while switched off (without '%s.method', '%s.reference')"
SLICER_OFF = " while switched off (without 'read_slicer.slice_length')"
BARCODES_ON = " while switched on (by 'barcode_detector.arrangements_files')"


def output(name, node, module_type):
    return "output '%s' of node '%s' (module type '%s')" % (name, node, module_type)


def link_text(name, source, destination):
    return "Link '%s' from node '%s' to node '%s'" % (name, source, destination)


def entry_at(node, module_type, method="accept_raw_read"):
    """The node put before the data trimmer and entered there."""
    def change(desc):
        desc["nodes"][node] = module_type
        desc["entry"] = {"node": node, "method": method}
        desc["links"].append(link(node, method, "data_trimmer", "accept_raw_read"))
    return change


def into_a_second_2d_caller(desc):
    desc["nodes"]["second"] = "basecaller_2d"
    desc["links"] += [link("basecaller_2d", "accept_2d_call", "second", "accept_basecall"),
                      link("hairpin_splitter", "notify_2d", "second", "confirm_2d")]


CALL_HANDLER_1D = changes(
    lambda desc: desc["nodes"].update(basecaller="basecaller_hmm", call_handler="call_handler"),
    lambda desc: desc["links"].extend([link("event_detector", "accept_events", "basecaller", "accept_events"),
                                       link("basecaller", "accept_basecall", "call_handler", "accept_basecall"),
                                       link("call_handler", "accept_fastq", "basecaller_2d", "accept_basecall")]))


def entry_at_the_2d_caller(desc):
    desc["entry"] = {"node": "basecaller_2d", "method": "accept_basecall"}


# Each failed every read on the builds before these refusals (most with a
# block dump), as the comment says.
MISWIRED = [
    # "Field 'sequence' not found".
    ("aligner_between_the_detector_and_the_caller", "hmm_1d",
     through("aligner", "aligner", "event_detector", "basecaller"), ALIGNER_ON,
     fields_refusal(link_text("accept_events", "event_detector", "aligner"), "aligner", "aligner", "field 'sequence'",
                    "accept_events", "events", output("accept_events", "event_detector", "event_detector"), CALLED,
                    SWITCHED_ON_ALIGNER % ("aligner", "aligner"))),
    ("calibration_between_the_trimmer_and_the_detector", "hmm_1d",
     through("calib", "calib_detector", "data_trimmer", "event_detector"), CALIBRATION_ON,
     fields_refusal(link_text("accept_raw_read", "data_trimmer", "calib"), "calib", "calib_detector",
                    "field 'sequence'", "accept_raw_read", "trimmed read",
                    output("accept_raw_read", "data_trimmer", "data_trimmer"), CALLED,
                    SWITCHED_ON_ALIGNER % ("calib_detector", "calib_detector"))),
    ("barcodes_between_the_caller_and_the_call_handler", "barcode_hmm_1d", changes(
        lambda desc: desc["links"].pop(), lambda desc: desc["callbacks"].pop(),
        callback("call_handler", "accept_fastq", "basecall_1d_callback"),
        through("barcodes", "barcode_detector", "basecaller", "call_handler")), "",
     fields_refusal(link_text("accept_basecall", "basecaller", "barcodes"), "barcodes", "barcode_detector",
                    "field 'sequence'", "accept_basecall", "calls",
                    output("accept_basecall", "basecaller", "basecaller_hmm"), CALLED, BARCODES_ON)),
    # "Field 'flags' not found".
    ("barcodes_on_the_notice", "hmm_2d", through("barcodes", "barcode_detector", "hairpin_splitter", "basecaller_2d"),
     barcodes_on,
     fields_refusal(link_text("notify_2d", "hairpin_splitter", "barcodes"), "barcodes", "barcode_detector",
                    "fields 'flags' and 'sequence'", "confirm_2d", "2D notice",
                    output("notify_2d", "hairpin_splitter", "hairpin_splitter"), CALLED, BARCODES_ON)),
    ("read_slicer_on_the_notice", "hmm_2d",
     through("read_slicer", "read_slicer", "hairpin_splitter", "basecaller_2d", "accept_entire_read"), "",
     fields_refusal(link_text("notify_2d", "hairpin_splitter", "read_slicer"), "read_slicer", "read_slicer",
                    "field 'flags'", "accept_entire_read", "2D notice",
                    output("notify_2d", "hairpin_splitter", "hairpin_splitter"), DATA_BLOCKS, SLICER_OFF)),
    # "Field 'start_time' not found".
    ("slicing_read_slicer_between_the_trimmer_and_the_caller", "nn_raw",
     through("read_slicer", "read_slicer", "data_trimmer", "basecaller", "accept_entire_read"), SLICING,
     fields_refusal(link_text("accept_raw_read", "data_trimmer", "read_slicer"), "read_slicer", "read_slicer",
                    "field 'start_time'", "accept_entire_read", "trimmed read",
                    output("accept_raw_read", "data_trimmer", "data_trimmer"), READS_ONLY,
                    " while switched on (by 'read_slicer.slice_length')")),
    # "Unexpected complement data received for channel." for every hairpin read.
    ("summary_into_the_confirmation", "hmm_2d", retarget("hairpin_splitter", "basecaller_2d", name="summary"), "",
     "%s: node 'basecaller_2d' (module type 'basecaller_2d') takes notices of a read's blocks still to come on "
     "method 'confirm_2d', and summary blocks, from %s, come after the blocks they report on, so every read with a "
     "complement would fail. Link 'notify_2d' to it instead." % (
         link_text("summary", "hairpin_splitter", "basecaller_2d"),
         output("summary", "hairpin_splitter", "hairpin_splitter"))),
    # "Field 'model_state' not found".
    ("calls_straight_into_the_2d_caller", "hmm_2d", callers_straight_into_the_2d_caller, "",
     fields_refusal(link_text("accept_complement_basecall", "basecaller_complement", "basecaller_2d"),
                    "basecaller_2d", "basecaller_2d", "field 'model_state'", "accept_basecall", "calls",
                    output("accept_complement_basecall", "basecaller_complement", "basecaller_hmm"),
                    STRAND_CALLED)),
    # "Field 'strand_section' not found".
    ("entry_into_the_call_handler", "hmm_1d", enter("call_handler", "accept_basecall"), "",
     fields_refusal("Entry", "call_handler", "call_handler",
                    "fields 'read_start_time', 'strand_start_time', 'strand_section', 'duration', 'events' and "
                    "'call_result'", "accept_basecall", "read", ENTRY, ENTER)),
    # "Field 'read_start_time' not found".
    ("entry_at_the_event_detector", "hmm_1d", enter("event_detector", "accept_raw_read"), "",
     fields_refusal("Entry", "event_detector", "event_detector", "fields 'read_start_time' and 'chunk_start_time'",
                    "accept_raw_read", "read", ENTRY, ENTER)),
    ("entry_at_the_network_caller", "nn_raw", enter("basecaller", "accept_raw_read"), "",
     fields_refusal("Entry", "basecaller", "basecaller", "fields 'read_start_time' and 'chunk_start_time'",
                    "accept_raw_read", "read", ENTRY, ENTER)),
    # "Failed to convert DataBlock field 'read_start_time'": no read passed
    # in holds the sample index or strand a 2D caller reads.
    ("entry_at_the_2d_caller", "hmm_2d", entry_at_the_2d_caller, "",
     fields_refusal("Entry", "basecaller_2d", "basecaller_2d",
                    "fields 'read_start_time', 'strand_section', 'events' and 'model_state'", "accept_basecall", "read",
                    ENTRY, ENTER)),
    # No read came back (888c261 refused this entry).
    ("entry_at_the_2d_callers_notices", "hmm_2d", enter("basecaller_2d", "confirm_2d"), "",
     "Entry: node 'basecaller_2d' (module type 'basecaller_2d') takes notices only on method 'confirm_2d', of the "
     "reads whose blocks it takes on method 'accept_basecall': it notes a read there and sends nothing on, so no read "
     "passed in would come back. " + ENTER),
    # "Field 'message' not found" for every read, also in the reset after it
    # (with workers every harvest raised and the reads never came back).
    ("entry_at_an_aligner", "hmm_1d", entry_at("aligner", "aligner"), ALIGNER_ON,
     fields_refusal("Entry", "aligner", "aligner", "fields 'message' and 'sequence'", "accept_raw_read", "read",
                    ENTRY, ENTER, SWITCHED_ON_ALIGNER % ("aligner", "aligner"))),
    ("entry_at_an_aligner_switched_off", "hmm_1d", entry_at("aligner", "aligner"), "",
     fields_refusal("Entry", "aligner", "aligner", "field 'message'", "accept_raw_read", "read", ENTRY, ENTER,
                    SWITCHED_OFF_ALIGNER % ("aligner", "aligner"))),
    ("entry_at_a_calibration_detector", "hmm_1d", entry_at("calib", "calib_detector"), CALIBRATION_ON,
     fields_refusal("Entry", "calib", "calib_detector", "fields 'message' and 'sequence'", "accept_raw_read", "read",
                    ENTRY, ENTER, SWITCHED_ON_ALIGNER % ("calib_detector", "calib_detector"))),
    ("entry_at_a_barcode_detector_switched_off", "hmm_1d", entry_at("barcodes", "barcode_detector"), "",
     fields_refusal("Entry", "barcodes", "barcode_detector", "field 'message'", "accept_raw_read", "read", ENTRY,
                    ENTER, " while switched off (without 'barcode_detector.arrangements_files')")),
    # "Basecaller2D accepts template and complement reads only, got a 2d read."
    ("a_2d_call_into_a_second_2d_caller", "hmm_2d", into_a_second_2d_caller, "",
     link_text("accept_2d_call", "basecaller_2d", "second") + ": node 'second' (module type 'basecaller_2d') takes "
     "only blocks of the template strand and the complement strand on method 'accept_basecall', and this link brings "
     "2D calls, so every read would fail there."),
    ("a_1d_call_handler_into_the_2d_caller", "hmm_2d", CALL_HANDLER_1D, "",
     link_text("accept_fastq", "call_handler", "basecaller_2d") + ": node 'basecaller_2d' (module type "
     "'basecaller_2d') takes only blocks of the template strand and the complement strand on method "
     "'accept_basecall', and this link brings 1D reads, so every read would fail there."),
    # "Field 'events' not found": a link that carries nothing back to the
    # entry left the check no start.
    ("trimmer_reads_into_a_caller_and_a_link_that_carries_nothing_to_the_entry", "hmm_1d", changes(
        lambda desc: desc["nodes"].update(b2="basecaller_hmm"),
        lambda desc: desc["links"].extend([link("call_handler", "accept_fastqs", "data_trimmer", "accept_raw_read"),
                                           link("data_trimmer", "accept_raw_read", "b2", "accept_events")])), "",
     fields_refusal(link_text("accept_raw_read", "data_trimmer", "b2"), "b2", "basecaller_hmm", "field 'events'",
                    "accept_events", "trimmed read", output("accept_raw_read", "data_trimmer", "data_trimmer"),
                    "Link to it an output whose blocks carry what it reads: blocks of kind 'events', 'calls', "
                    "'called read' or 'pair strand', which a node of module type 'event_detector', "
                    "'hairpin_splitter', 'basecaller', 'basecaller_hmm', 'call_handler' or 'prepare_1dsq' makes.")),
    # A 1,000-base read came back as a 1,999-base call.
    ("two_paths_from_one_output", "hmm_1d", diamond, "",
     "The blocks of %s reach method 'accept_entire_read' of node 's3' (module type 'read_slicer') by 2 paths "
     "(%s and %s), so each of them would arrive there 2 times, and each read be taken as often. Keep one path."
     % (ENTRY, link_text("accept_sliced_read", "s1", "s3"), "l" + link_text("accept_sliced_read", "s2", "s3")[1:])),
    # "map::at" in the error record, or a block dump.
    ("self_test_summary_on_the_calls", "hmm_1d", callback("call_handler", "accept_fastq", "module1_summary"), "",
     "Callback 'module1_summary' on link 'accept_fastq' of node 'call_handler': summary 'module1_summary' is the "
     "conversion self-test's, which copies field 'str_len' of each read's blocks, and these blocks, of kind 'called "
     "read' from " + output("accept_fastq", "call_handler", "call_handler") + ", carry none, so every read would "
     "fail at the harvest. Give the callback a name outside the summary table to take its blocks without a summary."),
    ("self_test_summary_on_a_summary", "hmm_1d", callback("data_trimmer", "summary", "module2_output"), "",
     "Callback 'module2_output' on link 'summary' of node 'data_trimmer': summary 'module2_output' is the "
     "conversion self-test's, which copies fields 'data_id', 'read_id', 'read_start_time', 'final_string' and "
     "'final_value' of each read's blocks, and summary blocks, from " +
     output("summary", "data_trimmer", "data_trimmer") + ", which report on a read's work, so every read would fail "
     "at the harvest. Give the callback a name outside the summary table to take its blocks without a summary."),
]


def slicer_road(desc):
    desc["nodes"]["read_slicer"] = "read_slicer"
    desc["entry"] = {"node": "read_slicer", "method": "accept_entire_read"}
    desc["links"].append(link("read_slicer", "accept_sliced_read", "data_trimmer", "accept_raw_read"))


def aligner_behind(source, name):
    def change(desc):
        desc["nodes"]["aligner"] = "aligner"
        desc["links"].append(link(source, name, "aligner", name))
    return change


# Descriptors that serve reads, beside the example roads and the tables of
# test_descriptor_checks.py; each keeps constructing.
ACCEPTED = [
    ("slicing_before_the_trimmer", "hmm_1d", slicer_road, SLICING),
    ("read_slicer_switched_off_before_the_trimmer", "hmm_1d", slicer_road, ""),
    ("read_slicer_switched_off_between_the_trimmer_and_the_caller", "nn_raw",
     through("read_slicer", "read_slicer", "data_trimmer", "basecaller", "accept_entire_read"), ""),
    ("aligner_switched_off_between_the_detector_and_the_caller", "hmm_1d",
     through("aligner", "aligner", "event_detector", "basecaller"), ""),
    ("aligner_behind_the_call_handler", "hmm_1d", aligner_behind("call_handler", "accept_fastq"), ALIGNER_ON),
    ("aligner_behind_the_2d_caller", "hmm_2d", aligner_behind("basecaller_2d", "accept_2d_call"), ALIGNER_ON),
    ("aligner_switched_off_on_the_notice", "hmm_2d", through("aligner", "aligner", "hairpin_splitter",
                                                             "basecaller_2d"), ""),
    ("barcodes_behind_the_2d_caller", "hmm_2d",
     lambda desc: (desc["nodes"].update(barcodes="barcode_detector"),
                   desc["links"].append(link("basecaller_2d", "accept_2d_call", "barcodes", "accept_2d_call"))),
     barcodes_on),
    # Two outputs of one node, or two nodes' outputs, into one input.
    ("two_summaries_into_an_aligner_switched_off", "hmm_1d", changes(
        aligner_behind("data_trimmer", "summary"),
        lambda desc: desc["links"].append(link("event_detector", "summary", "aligner", "summary"))), ""),
    # A call handler's reads carry the read id and channel that the 2D
    # caller reads of a notice.
    ("call_handler_reads_on_confirm_2d", "hmm_2d",
     retarget("hairpin_splitter", "basecaller_2d", source="call_handler_template", name="accept_template_fastq"), ""),
]


def called_again(source, output, caller_type):
    """A second caller and call handler take the blocks of `output`, and the
    1D call summary is theirs."""
    def change(desc):
        desc["nodes"].update(again=caller_type, handler_again="call_handler")
        desc["links"] += [link(source, output, "again", "accept_events"),
                          link("again", "accept_basecall", "handler_again", "accept_basecall")]
        desc["callbacks"] = [c for c in desc["callbacks"] if c["callback_name"] != "basecall_1d_callback"]
        desc["callbacks"].append({"link_name": "accept_fastq", "source": "handler_again",
                                  "callback_name": "basecall_1d_callback"})
    return change


def carrying_nothing_into(module_type, method):
    """A node of the type, fed only by a link on an output the data trimmer
    never sends on."""
    def change(desc):
        desc["nodes"]["extra"] = module_type
        desc["links"].append(link("data_trimmer", "accept_nothing", "extra", method))
    return change


# The module types with a method each, and a road whose configuration
# builds a node of the type.
EVERY_TYPE = [("data_trimmer", "accept_raw_read", "hmm_1d"), ("read_slicer", "accept_entire_read", "hmm_1d"),
              ("event_detector", "accept_raw_read", "hmm_1d"), ("basecaller_hmm", "accept_events", "hmm_1d"),
              ("basecaller", "accept_raw_read", "nn_events"), ("call_handler", "accept_basecall", "hmm_1d"),
              ("hairpin_splitter", "accept_events", "hmm_2d"), ("prepare_1dsq", "accept_paired_reads", "hmm_1d"),
              ("basecaller_2d", "confirm_2d", "hmm_2d"), ("barcode_detector", "accept_fastq", "hmm_1d"),
              ("aligner", "accept_fastq", "hmm_1d"), ("calib_detector", "accept_fastq", "hmm_1d")]


def configure(example_config, example_model_dir, tmp_path, road, config_text):
    config = example_config(road)
    reference = tmp_path / "ref.fa"
    reference.write_text(">chr1\n" + "ACGTTGCAAGCTTAGC" * 40 + "\n")
    text = config_text(str(example_model_dir)) if callable(config_text) else config_text
    with open(config, "a") as f:
        f.write("\n" + text.format(ref=reference))
    return config


@pytest.mark.parametrize("road, change, config_text, message", [case[1:] for case in MISWIRED],
                         ids=[case[0] for case in MISWIRED])
@pytest.mark.parametrize("workers", [0, 2])
def test_a_link_that_brings_blocks_of_another_kind_is_refused(example_config, example_model_dir, tmp_path, road,
                                                              change, config_text, message, workers):
    desc = example_roads.descriptor(road)
    change(desc)
    config = configure(example_config, example_model_dir, tmp_path, road, config_text)
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(json.dumps(desc), config, workers)
    assert str(raised.value) == message


@pytest.mark.parametrize("road, change, config_text", [case[1:] for case in ACCEPTED] +
                         [(road, carrying_nothing_into(module_type, method), "")
                          for module_type, method, road in EVERY_TYPE] +
                         [(road, lambda desc: None, "") for road in example_roads.ROADS],
                         ids=[case[0] for case in ACCEPTED] +
                         ["link_carrying_nothing_into_" + case[0] for case in EVERY_TYPE] + list(example_roads.ROADS))
def test_a_descriptor_whose_kinds_agree_constructs(example_config, example_model_dir, tmp_path, road, change,
                                                    config_text):
    desc = example_roads.descriptor(road)
    change(desc)
    config = configure(example_config, example_model_dir, tmp_path, road, config_text)
    brennvik.Brennvik(json.dumps(desc), config, 0)


def records(desc, config, road, workers):
    """Per read, the summaries that came back; without workers each call's
    bases too (with workers HMM calls may differ between runs)."""
    caller = brennvik.Brennvik(json.dumps(desc), config, workers)
    run = run_reads(caller, example_roads.mixed_reads(road), workers)
    return {read_id: {name: bool(summary.get("sequence")) if workers else summary.get("sequence", sorted(summary))
                      for name, summary in record.items()}
            for read_id, record in run.results.items()}


@pytest.mark.parametrize("workers", [0, 2])
def test_a_callers_calls_serve_the_2d_caller_as_notices(example_config, workers):
    """The 2D caller reads only a block's read id and channel on confirm_2d:
    the template caller's calls there give what the splitter's notices give
    (without workers the end of the stream failed)."""
    config = example_config("hmm_2d")
    desc = example_roads.descriptor("hmm_2d")
    plain = records(desc, config, "hmm_2d", workers)
    retarget("hairpin_splitter", "basecaller_2d", source="basecaller_template", name="accept_template_basecall")(desc)
    assert records(desc, config, "hmm_2d", workers) == plain
    assert all(plain["h5_%d" % i]["basecall_2d_callback"] for i in range(2))


def notice_through(*passing, direct=True):
    """The splitter's notices also reach confirm_2d through each of the
    nodes `passing` (name, module type), switched off; without `direct`,
    only through them."""
    def change(desc):
        if not direct:
            desc["links"] = [l for l in desc["links"] if l["name"] != "notify_2d"]
        for node, module_type in passing:
            desc["nodes"][node] = module_type
            desc["links"] += [link("hairpin_splitter", "notify_2d", node, "notify_2d"),
                              link(node, "notify_2d", "basecaller_2d", "confirm_2d")]
    return change


@pytest.mark.parametrize("change", [
    notice_through(("aligner", "aligner")),
    notice_through(("barcodes", "barcode_detector")),
    notice_through(("a1", "aligner"), ("a2", "aligner"), direct=False),
], ids=["direct_and_through_an_aligner", "direct_and_through_a_barcode_detector", "through_two_aligners"])
@pytest.mark.parametrize("workers", [0, 2])
def test_a_notice_that_reaches_the_2d_caller_by_two_paths_gives_the_plain_roads_records(example_config, change,
                                                                                         workers):
    """The 2D caller reads a notice for its read id only, never joining it:
    a notice that comes twice tells what it told once (as two paths to an
    input that joins or cuts a read's blocks would not)."""
    config = example_config("hmm_2d")
    desc = example_roads.descriptor("hmm_2d")
    plain = records(desc, config, "hmm_2d", workers)
    change(desc)
    assert records(desc, config, "hmm_2d", workers) == plain
    assert all(plain["h5_%d" % i]["basecall_2d_callback"] for i in range(2))


def test_the_self_test_summaries_take_reads_as_passed_in(write_config):
    """The echo descriptor calls back a switched-off read slicer's reads
    under the self-test's names."""
    brennvik.Brennvik(echo_descriptor(), write_config(), 0)


@pytest.mark.parametrize("road, source, output, caller_type, least", [
    ("hmm_1d", "call_handler", "accept_fastq", "basecaller_hmm", 0.9),
    ("hmm_1d", "basecaller", "accept_basecall", "basecaller_hmm", 0.9),
    ("nn_events", "call_handler", "accept_fastq", "basecaller", 0.85),
    ("nn_events", "basecaller", "accept_basecall", "basecaller", 0.85),
])
def test_called_reads_and_calls_are_called_again(example_config, road, source, output, caller_type, least):
    """A caller reads the events of the blocks it takes, which a call
    handler's reads and a caller's calls carry: a second caller calls them
    (they were refused as blocks of another kind)."""
    desc = example_roads.descriptor(road)
    called_again(source, output, caller_type)(desc)
    seed = labelled.EXAMPLE_PORE_SEED if road.startswith("nn") else 11
    model, rng = readsim.make_model(5, seed=seed), np.random.default_rng(3)
    reads = [readsim.simulate_read(model, 600, rng, read_id="r%d" % i, stall_samples=300, **readsim.pore_scaling(rng))
             for i in range(2)]
    results = run_unthreaded(brennvik.Brennvik(json.dumps(desc), example_config(road), 0), reads)
    for read in reads:
        assert readsim.identity(results[read.read_id]["basecall_1d_callback"]["sequence"], read.sequence) > least


@pytest.mark.parametrize("module_type, method, road", EVERY_TYPE, ids=[case[0] for case in EVERY_TYPE])
def test_a_link_that_carries_nothing_changes_no_record(example_config, module_type, method, road):
    """Nothing reaches the node it leads to, so nothing it would read is asked
    of a read (a plain read was refused for the 1D-squared pair's
    "label_len"), and the records are those of the road without it."""
    desc = example_roads.descriptor(road)
    plain = records(desc, example_config(road), road, 0)
    carrying_nothing_into(module_type, method)(desc)
    assert records(desc, example_config(road), road, 0) == plain
