"""Every link, entry and callback brings its input blocks of a kind it takes:
descriptors that brought a node blocks it cannot read (every read failed
there), or one output's blocks by two paths (every read taken twice), are
refused at construction naming the link, the output and the input; the
descriptors that serve reads construct as they are."""
import json
import os

import pytest

import brennvik
import example_roads
from pipeline_helpers import EXAMPLES, echo_descriptor, run_reads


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


def kinds_refusal(where, node, module_type, kinds, method, made_by, kind, origin, state=""):
    return ("%s: node '%s' (module type '%s') takes only blocks of kind %s on method '%s'%s%s, and these blocks are "
            "of kind '%s', from %s, so every read would fail there. Link to it an output that sends blocks of kind "
            "%s." % (where, node, module_type, kinds, method, state, made_by, kind, origin, kinds))


CALLED = ", which a node of module type 'basecaller_2d' or 'call_handler' makes"
STRAND_KINDS = "'called read' or 'pair strand'"
NOTICES = ""
CALLS = ", which a node of module type 'basecaller' or 'basecaller_hmm' makes"
TRIMMED = ", which a node of module type 'data_trimmer' makes"
ENTRY = "the entry's reads as passed in"
SWITCHED_ON_ALIGNER = " while switched on (by '%s.method', '%s.reference')"
SLICER_OFF = " while switched off (without 'read_slicer.slice_length')"
SLICER_KINDS = "'read', 'trimmed read', 'events', 'calls', 'called read' or 'pair strand'"


def output(name, node, module_type):
    return "output '%s' of node '%s' (module type '%s')" % (name, node, module_type)


def link_text(name, source, destination):
    return "Link '%s' from node '%s' to node '%s'" % (name, source, destination)


# Each failed every read on the last two builds before these refusals (most
# with a block dump), as the comment says.
MISWIRED = [
    # "Field 'sequence' not found".
    ("aligner_between_the_detector_and_the_caller", "hmm_1d",
     through("aligner", "aligner", "event_detector", "basecaller"), ALIGNER_ON,
     kinds_refusal(link_text("accept_events", "event_detector", "aligner"), "aligner", "aligner", "'called read'",
                   "accept_events", CALLED, "events", output("accept_events", "event_detector", "event_detector"),
                   SWITCHED_ON_ALIGNER % ("aligner", "aligner"))),
    ("calibration_between_the_trimmer_and_the_detector", "hmm_1d",
     through("calib", "calib_detector", "data_trimmer", "event_detector"), CALIBRATION_ON,
     kinds_refusal(link_text("accept_raw_read", "data_trimmer", "calib"), "calib", "calib_detector",
                   "'called read'", "accept_raw_read", CALLED, "trimmed read",
                   output("accept_raw_read", "data_trimmer", "data_trimmer"),
                   SWITCHED_ON_ALIGNER % ("calib_detector", "calib_detector"))),
    ("barcodes_between_the_caller_and_the_call_handler", "barcode_hmm_1d", changes(
        lambda desc: desc["links"].pop(), lambda desc: desc["callbacks"].pop(),
        callback("call_handler", "accept_fastq", "basecall_1d_callback"),
        through("barcodes", "barcode_detector", "basecaller", "call_handler")), "",
     kinds_refusal(link_text("accept_basecall", "basecaller", "barcodes"), "barcodes", "barcode_detector",
                   "'called read'", "accept_basecall", CALLED, "calls",
                   output("accept_basecall", "basecaller", "basecaller_hmm"),
                   " while switched on (by 'barcode_detector.arrangements_files')")),
    # "Field 'flags' not found".
    ("barcodes_on_the_notice", "hmm_2d", through("barcodes", "barcode_detector", "hairpin_splitter", "basecaller_2d"),
     barcodes_on,
     kinds_refusal(link_text("notify_2d", "hairpin_splitter", "barcodes"), "barcodes", "barcode_detector",
                   "'called read'", "confirm_2d", CALLED, "2D notice",
                   output("notify_2d", "hairpin_splitter", "hairpin_splitter"),
                   " while switched on (by 'barcode_detector.arrangements_files')")),
    ("read_slicer_on_the_notice", "hmm_2d",
     through("read_slicer", "read_slicer", "hairpin_splitter", "basecaller_2d", "accept_entire_read"), "",
     kinds_refusal(link_text("notify_2d", "hairpin_splitter", "read_slicer"), "read_slicer", "read_slicer",
                   SLICER_KINDS, "accept_entire_read", "", "2D notice",
                   output("notify_2d", "hairpin_splitter", "hairpin_splitter"), SLICER_OFF)),
    # "Field 'start_time' not found".
    ("slicing_read_slicer_between_the_trimmer_and_the_caller", "nn_raw",
     through("read_slicer", "read_slicer", "data_trimmer", "basecaller", "accept_entire_read"), SLICING,
     kinds_refusal(link_text("accept_raw_read", "data_trimmer", "read_slicer"), "read_slicer", "read_slicer",
                   "'read'", "accept_entire_read", ", which only the entry brings (reads as passed in)",
                   "trimmed read", output("accept_raw_read", "data_trimmer", "data_trimmer"),
                   " while switched on (by 'read_slicer.slice_length')")),
    # "Unexpected complement data received for channel." for every hairpin read.
    ("summary_into_the_confirmation", "hmm_2d", retarget("hairpin_splitter", "basecaller_2d", name="summary"), "",
     kinds_refusal(link_text("summary", "hairpin_splitter", "basecaller_2d"), "basecaller_2d", "basecaller_2d",
                   "'2D notice' or 'calls'", "confirm_2d", NOTICES, "summary",
                   output("summary", "hairpin_splitter", "hairpin_splitter"))),
    # "Field 'model_state' not found".
    ("calls_straight_into_the_2d_caller", "hmm_2d", callers_straight_into_the_2d_caller, "",
     kinds_refusal(link_text("accept_complement_basecall", "basecaller_complement", "basecaller_2d"),
                   "basecaller_2d", "basecaller_2d", STRAND_KINDS, "accept_basecall", "", "calls",
                   output("accept_complement_basecall", "basecaller_complement", "basecaller_hmm"))),
    # "Field 'strand_section' not found".
    ("entry_into_the_call_handler", "hmm_1d", enter("call_handler", "accept_basecall"), "",
     kinds_refusal("Entry", "call_handler", "call_handler", "'calls'", "accept_basecall", CALLS, "read", ENTRY)),
    # "Field 'read_start_time' not found".
    ("entry_at_the_event_detector", "hmm_1d", enter("event_detector", "accept_raw_read"), "",
     kinds_refusal("Entry", "event_detector", "event_detector", "'trimmed read'", "accept_raw_read", TRIMMED, "read",
                   ENTRY)),
    ("entry_at_the_network_caller", "nn_raw", enter("basecaller", "accept_raw_read"), "",
     kinds_refusal("Entry", "basecaller", "basecaller", "'trimmed read'", "accept_raw_read", TRIMMED, "read",
                   ENTRY)),
    # A 1,000-base read came back as a 1,999-base call.
    ("two_paths_from_one_output", "hmm_1d", diamond, "",
     "The blocks of %s reach method 'accept_entire_read' of node 's3' (module type 'read_slicer') by 2 paths "
     "(%s and %s), so each of them would arrive there 2 times, and each read be taken as often. Keep one path."
     % (ENTRY, link_text("accept_sliced_read", "s1", "s3"), "l" + link_text("accept_sliced_read", "s2", "s3")[1:])),
    # "map::at" in the error record, or a block dump.
    ("self_test_summary_on_the_calls", "hmm_1d", callback("call_handler", "accept_fastq", "module1_summary"), "",
     "Callback 'module1_summary' on link 'accept_fastq' of node 'call_handler': summary 'module1_summary' is the "
     "conversion self-test's, which copies fields of reads as passed in (blocks of kind 'read'), and these blocks are "
     "of kind 'called read', from " + output("accept_fastq", "call_handler", "call_handler") + ", so every read "
     "would fail at the harvest. Give the callback a name outside the summary table to take its blocks without a "
     "summary."),
    ("self_test_summary_on_a_summary", "hmm_1d", callback("data_trimmer", "summary", "module2_output"), "",
     "Callback 'module2_output' on link 'summary' of node 'data_trimmer': summary 'module2_output' is the "
     "conversion self-test's, which copies fields of reads as passed in (blocks of kind 'read'), and these blocks are "
     "of kind 'summary', from " + output("summary", "data_trimmer", "data_trimmer") + ", so every read would fail "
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
]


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
                         [(road, lambda desc: None, "") for road in example_roads.ROADS],
                         ids=[case[0] for case in ACCEPTED] + list(example_roads.ROADS))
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


def test_the_self_test_summaries_take_reads_as_passed_in(write_config):
    """The echo descriptor calls back a switched-off read slicer's reads
    under the self-test's names."""
    brennvik.Brennvik(echo_descriptor(), write_config(), 0)
