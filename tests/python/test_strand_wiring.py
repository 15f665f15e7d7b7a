"""Strands and notices brought to the nodes that join a read's blocks.

A caller or call handler makes one call of its strand from every block of a
read it takes, so it takes one strand of each read: its own where its name
says template or complement, whole reads or any one strand where it says
neither. Wirings that bring it two strands of a read, or the other strand,
are refused at construction, naming the node, each link and the strands it
brings. A 2D caller that never gets one of the strands it joins, or whose
notices of a read all come after the read's blocks, never calls: it is
warned of, and every read still comes back with its 1D calls."""
import json

import numpy as np
import pytest

import brennvik
import example_roads
import readsim
import twod_sim
from pipeline_helpers import run_reads


def link(source, name, destination, method):
    return {"name": name, "source": source, "destination": destination, "method": method}


def add_links(*links):
    return lambda desc: desc["links"].extend(link(*l) for l in links)


def retarget(old_source, old_destination, **fields):
    """The link from old_source to old_destination with other fields."""
    return lambda desc: next(l for l in desc["links"]
                             if (l["source"], l["destination"]) == (old_source, old_destination)).update(fields)


def a_1d_caller(caller_type, *sources):
    """A 1D caller and call handler, called back, fed by (node, output) each."""
    def change(desc):
        desc["nodes"].update(basecaller=caller_type, call_handler="call_handler")
        desc["links"] += [link(source, output, "basecaller", "accept_events") for source, output in sources]
        desc["links"].append(link("basecaller", "accept_basecall", "call_handler", "accept_basecall"))
        desc["callbacks"].append({"link_name": "accept_fastq", "source": "call_handler",
                                  "callback_name": "basecall_1d_callback"})
    return change


def both_strands_through_an_aligner(desc):
    """Both of the splitter's strands passed on by a switched-off aligner
    into one 1D caller."""
    desc["nodes"]["aligner"] = "aligner"
    for strand in ("template", "complement"):
        desc["links"].append(link("hairpin_splitter", "accept_%s_events" % strand, "aligner", "accept_events"))
    a_1d_caller("basecaller_hmm", ("aligner", "accept_template_events"), ("aligner", "accept_complement_events"))(desc)


def swap_strands(desc):
    """Each of the splitter's strands into the other strand's caller."""
    for l in desc["links"]:
        if l["source"] == "hairpin_splitter" and l["destination"] in ("basecaller_template", "basecaller_complement"):
            l["destination"] = {"basecaller_template": "basecaller_complement",
                                "basecaller_complement": "basecaller_template"}[l["destination"]]


def recall_road():
    return json.loads(twod_sim.strand_road())


def road_of(road):
    return recall_road() if road == "recall" else example_roads.descriptor(road)


# Every caller node of an HMM road, whatever strand its name gives, has a
# k-mer model.
HMM_MODELS = {"basecaller_hmm.model": "kmer_model.txt", "basecaller_hmm.template_model": "kmer_model.txt",
              "basecaller_hmm.complement_model": "kmer_model.txt"}


@pytest.fixture
def road_config(example_config, tmp_path):
    """A road's configuration; the recall road's from the HMM 2D example's."""
    def config(road):
        if road != "recall":
            return example_config(road, None if road.startswith("nn") else HMM_MODELS)
        with open(example_config("hmm_2d", HMM_MODELS)) as f:
            text = twod_sim.strand_config(f.read())
        path = tmp_path / "recall.cfg"
        path.write_text(text)
        return str(path)
    return config


LINK = "Link '%s' from node '%s' to node '%s'"
SERVES = {"template": "the template strand (its name holds \"template\")",
          "complement": "the complement strand (its name holds \"complement\")",
          "1d": "1D reads (its name holds neither \"template\" nor \"complement\")"}
OWN_ONLY = ("It takes one strand of each read, its own: link it the %s strand only (or whole 1D reads alone), and "
            "each other strand to a node named for that strand.")
ONE_ONLY = ("It takes one strand of each read: link it whole 1D reads or one strand only, and each other strand to a "
            "node of its own named for that strand (\"template\" or \"complement\").")
JOINED = "template strand and complement strand would be joined into one call"


def refusal(node, module_type, brought, fault):
    """What a node that serves a strand is refused with: `brought` holds
    (output, source node, strands) of each link into it, in link order."""
    said = [(LINK % (output, source, node)) + (" brings " if i == 0 else " ") + strands
            for i, (output, source, strands) in enumerate(brought)]
    said[1:] = ["l" + part[1:] for part in said[1:]]
    own = "template" if "template" in node else "complement" if "complement" in node else "1d"
    return ("%s: node '%s' (module type '%s') serves %s and joins the blocks of each read it takes into one call, so "
            "each read's %s. %s" % (" and ".join(said), node, module_type, SERVES[own], fault,
                                     ONE_ONLY if own == "1d" else OWN_ONLY % own))


T_EVENTS = ("accept_template_events", "hairpin_splitter", "the template strand")
C_EVENTS = ("accept_complement_events", "hairpin_splitter", "the complement strand")

# One class: a node that serves a strand given two strands of a read, or
# the other strand. What the builds before this refusal gave, for 600-base
# molecules, is said with each.
STRANDS_REFUSED = [
    # Every read with strands failed: "Unexpected complement data received
    # for channel."
    ("template_events_beside_the_complement", "hmm_2d",
     add_links(("hairpin_splitter", "accept_template_events", "basecaller_complement", "accept_events")),
     refusal("basecaller_complement", "basecaller_hmm", [C_EVENTS, T_EVENTS], JOINED)),
    # 2D calls of 1,021-1,048 bases; reads without a hairpin failed.
    ("template_events_instead_of_the_complement", "hmm_2d",
     retarget("hairpin_splitter", "basecaller_complement", name="accept_template_events"),
     refusal("basecaller_complement", "basecaller_hmm", [T_EVENTS],
             "template strand would be called as its complement strand")),
    # No read got a 2D call; reads without a hairpin failed.
    ("strands_swapped_between_the_callers", "nn_2d", swap_strands,
     refusal("basecaller_complement", "basecaller", [T_EVENTS],
             "template strand would be called as its complement strand")),
    # Template calls of 1,198-1,203 bases.
    ("complement_events_beside_the_template", "hmm_2d",
     add_links(("hairpin_splitter", "accept_complement_events", "basecaller_template", "accept_events")),
     refusal("basecaller_template", "basecaller_hmm", [T_EVENTS, C_EVENTS], JOINED)),
    # 1D calls of 1,198-1,203 bases, directly or through a switched-off
    # aligner.
    ("both_strands_into_one_1d_caller", "hmm_2d",
     a_1d_caller("basecaller_hmm", ("hairpin_splitter", "accept_template_events"),
                 ("hairpin_splitter", "accept_complement_events")),
     refusal("basecaller", "basecaller_hmm", [T_EVENTS, C_EVENTS], JOINED)),
    ("both_strands_passed_on_into_one_1d_caller", "hmm_2d", both_strands_through_an_aligner,
     refusal("basecaller", "basecaller_hmm", [("accept_template_events", "aligner", "the template strand"),
                                              ("accept_complement_events", "aligner", "the complement strand")],
             JOINED)),
    # Template calls of 1,196-1,206 bases beside good 2D calls (refused
    # before as whole reads beside a strand).
    ("whole_reads_beside_the_template", "hmm_2d",
     add_links(("event_detector", "accept_events", "basecaller_template", "accept_events")),
     refusal("basecaller_template", "basecaller_hmm", [T_EVENTS, ("accept_events", "event_detector", "1D reads")],
             "template strand and whole (1D) read would be joined into one call")),
    # Every read came back with its calls and an error record.
    ("whole_reads_beside_the_complement", "hmm_2d",
     add_links(("event_detector", "accept_events", "basecaller_complement", "accept_events")),
     refusal("basecaller_complement", "basecaller_hmm", [C_EVENTS, ("accept_events", "event_detector", "1D reads")],
             "complement strand and whole (1D) read would be joined into one call")),
    # A 1D-squared pair re-called in 1D: complement calls of both strands.
    ("a_pairs_template_beside_its_complement", "recall",
     add_links(("pair", "accept_template_fastq", "basecaller_complement", "accept_events")),
     refusal("basecaller_complement", "basecaller_hmm",
             [("accept_complement_fastq", "pair", "the complement strand"),
              ("accept_template_fastq", "pair", "the template strand")], JOINED)),
]


@pytest.mark.parametrize("road, change, message", [case[1:] for case in STRANDS_REFUSED],
                         ids=[case[0] for case in STRANDS_REFUSED])
@pytest.mark.parametrize("workers", [0, 2])
def test_a_strand_caller_given_two_strands_or_the_other_strand_is_refused(road_config, road, change, message,
                                                                         workers):
    desc = road_of(road)
    change(desc)
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(json.dumps(desc), road_config(road), workers)
    assert str(raised.value) == message


def calls(desc, config, reads):
    """Per read, the length of each call that came back."""
    caller = brennvik.Brennvik(json.dumps(desc), config, 0)
    assert [w for w in caller.get_warnings() if not w.startswith("The following unknown options")] == []
    run = run_reads(caller, reads, 0)
    assert run.counts() == {read["read_id"]: 1 for read in reads}
    return {read_id: {name: len(summary["sequence"]) for name, summary in record.items() if "sequence" in summary}
            for read_id, record in run.results.items()}


def template_caller_and_call_handler(desc):
    for old, new in (("basecaller", "basecaller_template"), ("call_handler", "call_handler_template")):
        desc["nodes"][new] = desc["nodes"].pop(old)
        for part in desc["links"] + desc["callbacks"]:
            for key in ("source", "destination"):
                if part.get(key) == old:
                    part[key] = new
    retarget("basecaller_template", "call_handler_template", name="accept_template_basecall")(desc)
    desc["callbacks"][2].update(link_name="accept_template_fastq", callback_name="basecall_template_callback")


# One strand of each read: each keeps constructing and calls each strand
# alone, as every build before did.
STRANDS_TAKEN = [
    ("the_templates_events_also_into_a_1d_caller", "hmm_2d",
     a_1d_caller("basecaller_hmm", ("hairpin_splitter", "accept_template_events"))),
    ("whole_reads_into_a_template_caller", "hmm_1d", template_caller_and_call_handler),
    ("each_pair_strand_into_its_own_caller", "recall", lambda desc: None),
    ("a_pairs_complement_also_into_a_1d_caller", "recall",
     a_1d_caller("basecaller_hmm", ("pair", "accept_complement_fastq"))),
]


@pytest.mark.parametrize("road, change", [case[1:] for case in STRANDS_TAKEN], ids=[case[0] for case in STRANDS_TAKEN])
def test_a_strand_caller_given_one_strand_of_each_read_calls_it(road_config, road, change):
    desc = road_of(road)
    change(desc)
    model = readsim.make_model(5, seed=11)
    if road == "recall":
        rng = np.random.default_rng(9)
        reads = [twod_sim.pair_record(model, "p%d" % i, readsim.random_sequence(600, rng), rng) for i in range(2)]
    else:
        reads = [read for read in example_roads.mixed_reads(road) if read["read_id"].startswith(("h5", "good"))]
    lengths = calls(desc, road_config(road), reads)
    for read in reads:
        assert lengths[read["read_id"]] and all(500 < n < 700 for n in lengths[read["read_id"]].values()), lengths


TWO_D = "Node 'basecaller_2d' (module type 'basecaller_2d')"
WITHOUT = "every read comes back without what it sends on 'accept_2d_call'."


def notices_listed_first(desc):
    """The splitter's template events on confirm_2d, by the first link."""
    notice = next(l for l in desc["links"] if l["name"] == "notify_2d")
    desc["links"].remove(notice)
    desc["links"].insert(0, dict(notice, name="accept_template_events"))


def aligner_on_the_notices(desc):
    desc["nodes"]["aligner"] = "aligner"
    retarget("hairpin_splitter", "basecaller_2d", destination="aligner")(desc)
    desc["links"].append(link("aligner", "notify_2d", "basecaller_2d", "confirm_2d"))


# 2D callers that never call, and what get_warnings() says of each. The
# builds before these warnings said nothing (888c261 refused both).
NEVER_CALLS = [
    ("complement_call_handler_on_the_notices", "hmm_2d",
     retarget("call_handler_complement", "basecaller_2d", method="confirm_2d"),
     TWO_D + " joins the template strand and the complement strand of each read on method 'accept_basecall', and no "
     "link brings it the complement strand there (link 'accept_complement_fastq' from node 'call_handler_complement' "
     "to node 'basecaller_2d' brings the complement strand to method 'confirm_2d' instead), so it never joins them: " +
     WITHOUT),
    ("template_events_on_the_notices", "nn_2d",
     retarget("hairpin_splitter", "basecaller_2d", name="accept_template_events"),
     TWO_D + " takes notices of a read on method 'confirm_2d', and no link of an output 'notify_2d' brings it any: "
     "link 'accept_template_events' from node 'hairpin_splitter' to node 'basecaller_2d' comes after link "
     "'accept_template_events' from node 'hairpin_splitter' to node 'basecaller_template' on that output, which takes "
     "each block on to method 'accept_basecall' first. Each block of a read reaches it there before the read's "
     "notice, so it never joins a read: " + WITHOUT + " Link 'notify_2d' to method 'confirm_2d' instead."),
]

# 2D callers whose notices come in time: each calls every hairpin read and
# draws no warning.
CALLS = [
    ("the_2d_road", "hmm_2d", lambda desc: None),
    ("call_handler_reads_on_the_notices", "hmm_2d",
     retarget("hairpin_splitter", "basecaller_2d", source="call_handler_template", name="accept_template_fastq")),
    ("callers_calls_on_the_notices", "hmm_2d",
     retarget("hairpin_splitter", "basecaller_2d", source="basecaller_template", name="accept_template_basecall")),
    ("template_events_on_the_notices_listed_first", "nn_2d", notices_listed_first),
    ("notices_through_a_switched_off_aligner", "hmm_2d", aligner_on_the_notices),
]


@pytest.mark.parametrize("road, change, warning", [case[1:] for case in NEVER_CALLS] +
                         [case[1:] + (None,) for case in CALLS],
                         ids=[case[0] for case in NEVER_CALLS + CALLS])
@pytest.mark.parametrize("workers", [0, 2])
def test_a_2d_caller_that_never_calls_is_warned_of_and_reads_keep_their_1d_calls(road_config, road, change, warning,
                                                                                workers):
    desc = road_of(road)
    change(desc)
    caller = brennvik.Brennvik(json.dumps(desc), road_config(road), workers)
    assert [w for w in caller.get_warnings() if w.startswith(TWO_D)] == ([warning] if warning else [])
    reads = example_roads.mixed_reads(road)
    run = run_reads(caller, reads, workers)
    assert run.counts() == {read["read_id"]: 1 for read in reads}
    for read_id in ("h5_0", "h5_1"):
        record = run.results[read_id]
        assert 500 < len(record["basecall_template_callback"]["sequence"]) < 700
        assert ("basecall_2d_callback" in record) == (warning is None)
