"""Every read that pass_data takes comes back exactly once, on every example
road and on roads whose reads end on outputs that no link or callback takes:
with what it left in the callbacks, or as an empty record; and on roads
whose reads end in a step that sends nothing on, as an error record naming
that step."""
import collections
import json
import os

import pytest

import brennvik
import example_roads
from pipeline_helpers import EXAMPLES, run_reads


def without_summaries(desc):
    """No callback on any summary: a read the trimmer rejects ends there."""
    desc["callbacks"] = [c for c in desc["callbacks"] if c["link_name"] != "summary"]
    return desc


def calls_under_another_name(desc):
    """The calls taken under a name outside the summary table, which gives
    no summary; nothing else called back."""
    desc["callbacks"] = [dict(c, callback_name="fastq_blocks") for c in desc["callbacks"]
                         if c["source"] == "call_handler"]
    return desc


def rejected_reads_unlinked_at_the_trimmer(desc):
    """The descriptor as the barcode example was before its trimmer summary."""
    desc["callbacks"] = [c for c in desc["callbacks"] if c["source"] != "data_trimmer"]
    return desc


def summaries_only(desc):
    """A quality-control road: the trimmer's and the detector's summaries."""
    desc["callbacks"] = [c for c in desc["callbacks"] if c["link_name"] == "summary"]
    return desc


def quality_control_with_an_aligner(desc):
    """The segmentation summaries and the summary of an aligner behind the
    call handler (without a reference, it passes the calls on)."""
    desc["nodes"]["aligner"] = "aligner"
    desc["links"].append({"name": "accept_fastq", "source": "call_handler", "destination": "aligner",
                          "method": "accept_fastq"})
    desc["callbacks"] = [c for c in desc["callbacks"] if c["link_name"] == "summary"] + [
        {"link_name": "summary", "source": "aligner", "callback_name": "aligner_summary_1d"}]
    return desc


def no_callbacks(desc):
    desc["callbacks"] = []
    return desc


def only_the_2d_call(desc):
    """Strands that get no 2D call (an empty read) end at the 2D caller."""
    desc["callbacks"] = [c for c in desc["callbacks"] if c["source"] == "basecaller_2d"]
    return desc


def the_2d_call_and_the_trimmer_summary(desc):
    desc["callbacks"] = [c for c in desc["callbacks"] if c["source"] in ("basecaller_2d", "data_trimmer")]
    return desc


def barcodes_called_back_beside_an_aligner(desc):
    """The calls go to the barcode detector and to an aligner (without a
    reference, it only passes them on); only the barcode detector's are
    called back."""
    desc["nodes"]["aligner"] = "aligner"
    desc["links"].append({"name": "accept_fastq", "source": "call_handler", "destination": "aligner",
                          "method": "accept_fastq"})
    desc["callbacks"] = [c for c in desc["callbacks"] if c["source"] == "barcodes"]
    return desc


CALLED = "a call"  # the good reads come back with a call summary that holds bases

# road, descriptor change, what the flat read (which the trimmer rejects)
# comes back with, what the two good reads come back with (CALLED, or the
# exact names; None: not checked), what the empty read comes back with
# (None: not checked).
Case = collections.namedtuple("Case", "road change flat good empty")
CASES = [Case(road, None, ["data_trimmer_summary"], CALLED, None) for road in example_roads.ROADS] + [
    Case("hmm_1d", without_summaries, [], None, None),
    Case("hmm_1d", calls_under_another_name, [], [], []),
    Case("hmm_1d", summaries_only, ["data_trimmer_summary"], ["data_trimmer_summary", "event_detector_summary"],
         None),
    Case("hmm_1d", quality_control_with_an_aligner, ["data_trimmer_summary"], None, None),
    Case("hmm_1d", no_callbacks, [], [], []),
    Case("hmm_2d", only_the_2d_call, [], CALLED, []),
    Case("nn_2d", only_the_2d_call, [], CALLED, []),
    Case("hmm_2d", the_2d_call_and_the_trimmer_summary, ["data_trimmer_summary"], None, None),
    Case("nn_2d", the_2d_call_and_the_trimmer_summary, ["data_trimmer_summary"], None, None),
    Case("barcode_hmm_1d", rejected_reads_unlinked_at_the_trimmer, [], None, None),
    Case("barcode_hmm_1d", barcodes_called_back_beside_an_aligner, [], CALLED, None),
]


@pytest.mark.parametrize("workers", [0, 2])
@pytest.mark.parametrize("case", CASES, ids=[c.road + ("-" + c.change.__name__ if c.change else "") for c in CASES])
def test_every_read_comes_back_exactly_once(example_config, case, workers):
    desc = example_roads.descriptor(case.road)
    if case.change:
        desc = case.change(desc)
    caller = brennvik.Brennvik(json.dumps(desc), example_config(case.road), workers)
    reads = example_roads.mixed_reads(case.road)
    run = run_reads(caller, reads, workers)
    assert run.counts() == {read["read_id"]: 1 for read in reads}
    assert set(run.errors()) == {"failing"}
    assert run.failures == ([] if workers == 0 else [run.results["failing"]["error"]])

    assert list(run.results["flat"]) == case.flat
    for read in reads[:2]:
        record = run.results[read["read_id"]]
        if case.good == CALLED:
            assert any(name.startswith("basecall_") and summary["sequence"] for name, summary in record.items())
        elif case.good is not None:
            assert list(record) == case.good
    if case.empty is not None:
        assert list(run.results["empty"]) == case.empty


# A read that no step sends on to a callback, nor to an output that nothing
# takes, comes back after the end of the stream all the same, with an error
# record naming the node that took its last block.
NOT_BACK = ("The read did not come back by the end of the stream: node 'basecaller_2d' (module type 'basecaller_2d') "
            "took its last block and held the read or sent nothing of it on, so nothing of it reached a callback. "
            "Check the links that bring the read to that node and those that take what it sends.")


def complement_as_notice(desc):
    """The complement strand taken as a notice: the 2D caller holds each
    pair's template, confirmed, for a complement that never comes."""
    for link in desc["links"]:
        if link["name"] == "accept_complement_fastq":
            link["method"] = "confirm_2d"
    return desc


def strands_as_notices(desc):
    """Both strands taken as notices: every block of a pair ends in the 2D
    caller, which sends nothing."""
    for link in desc["links"]:
        link["method"] = "confirm_2d"
    return desc


@pytest.mark.parametrize("workers", [0, 2])
@pytest.mark.parametrize("change", [complement_as_notice, strands_as_notices], ids=lambda change: change.__name__)
def test_a_read_no_step_sends_on_comes_back_naming_the_node(example_pairs, change, workers):
    config, reads = example_pairs
    with open(os.path.join(EXAMPLES, "hmm_1dsq.jsn")) as f:
        desc = change(json.load(f))
    caller = brennvik.Brennvik(json.dumps(desc), config, workers)
    run = run_reads(caller, reads, workers)
    assert run.counts() == {read["read_id"]: 1 for read in reads}
    assert run.results == {read["read_id"]: {"error": {"read_id": "error", "data_id": read["data_id"],
                                                       "error_message": NOT_BACK}} for read in reads}
    assert run.failures == [] and run.raised == {}
    assert caller.get_results() == {}
