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
     "Callback 'basecall_1d_callback' on link 'accept_fastq' of node 'call_handler' is given twice."),
    # Reads would come back as if the trimmer had rejected them.
    ("link_on_an_unsent_output", set_link_name(0, "accept_raw_reads"),
     "Link 'accept_raw_reads' from node 'data_trimmer' to node 'event_detector': module type 'data_trimmer' sends "
     "only on 'accept_raw_read', 'summary'."),
    ("link_on_a_misspelt_call_output", set_link_name(2, "accept_basecal"),
     "Link 'accept_basecal' from node 'basecaller' to node 'call_handler': node 'basecaller' (module type "
     "'basecaller_hmm') serves 1D reads " + NOT_STRAND_NAMED + " and sends only on 'accept_basecall', 'summary'."),
    ("link_on_another_strands_output", set_link_name(2, "accept_template_basecall"),
     "Link 'accept_template_basecall' from node 'basecaller' to node 'call_handler': node 'basecaller' (module type "
     "'basecaller_hmm') serves 1D reads " + NOT_STRAND_NAMED + " and sends only on 'accept_basecall', 'summary'."),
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
     "of node 'event_detector': a read's blocks under one summary name make one summary, so every read would fail "
     "or mix them. Give each callback a name of its own."),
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
     "'accept_fastq' of node 'barcodes': a read's blocks under one summary name make one summary, so every read "
     "would fail or mix them. Give each callback a name of its own."),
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


def test_a_node_named_twice_is_refused(hmm_config):
    text = json.dumps(example_roads.descriptor("hmm_1d")).replace(
        '"nodes": {', '"nodes": {"basecaller": "basecaller_nn", ', 1)
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(text, hmm_config, 0)
    assert str(raised.value) == "Pipeline descriptor node 'basecaller' is given twice in 'nodes'."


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


@pytest.mark.parametrize("name, meant", [
    ("basecall_1d_calback", "basecall_1d_callback"),
    ("Basecall_1D_callback", "basecall_1d_callback"),
    ("basecall_1d_callbacks", "basecall_1d_callback"),
    ("fastq_blocks", None),
    ("basecall_2d", None),
])
def test_a_callback_name_close_to_a_summary_name_is_warned_of(hmm_config, name, meant):
    desc = example_roads.descriptor("hmm_1d")
    desc["callbacks"][2]["callback_name"] = name
    warnings = brennvik.Brennvik(json.dumps(desc), hmm_config, 0).get_warnings()
    expected = ("Callback '%s' on link 'accept_fastq' of node 'call_handler' gives no summary: its name is not in "
                "the summary table. Did you mean '%s'?" % (name, meant))
    assert (expected in warnings) == (meant is not None)
    assert not any(w.startswith("Callback ") for w in warnings if w != expected)
