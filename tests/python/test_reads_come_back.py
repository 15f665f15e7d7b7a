"""Every read that pass_data takes comes back exactly once, on every example
road and on roads whose reads end on outputs that no link or callback takes:
with what it left in the callbacks, or as an empty record."""
import json

import pytest

import brennvik
import example_roads
from pipeline_helpers import run_reads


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


CASES = [(road, None) for road in example_roads.ROADS] + [
    ("hmm_1d", without_summaries), ("hmm_1d", calls_under_another_name), ("hmm_1d", summaries_only),
    ("hmm_1d", quality_control_with_an_aligner), ("hmm_1d", no_callbacks), ("hmm_2d", only_the_2d_call), ("nn_2d", only_the_2d_call),
    ("hmm_2d", the_2d_call_and_the_trimmer_summary), ("nn_2d", the_2d_call_and_the_trimmer_summary),
    ("barcode_hmm_1d", rejected_reads_unlinked_at_the_trimmer),
    ("barcode_hmm_1d", barcodes_called_back_beside_an_aligner)]

# What the flat read, which the trimmer rejects, comes back with.
FLAT = {None: ["data_trimmer_summary"], summaries_only: ["data_trimmer_summary"],
        quality_control_with_an_aligner: ["data_trimmer_summary"],
        the_2d_call_and_the_trimmer_summary: ["data_trimmer_summary"]}


@pytest.mark.parametrize("workers", [0, 2])
@pytest.mark.parametrize("road, change", CASES,
                         ids=[road + ("-" + change.__name__ if change else "") for road, change in CASES])
def test_every_read_comes_back_exactly_once(example_config, road, change, workers):
    desc = example_roads.descriptor(road)
    if change:
        desc = change(desc)
    config = example_config(road)
    caller = brennvik.Brennvik(json.dumps(desc), config, workers)
    reads = example_roads.mixed_reads(road)
    run = run_reads(caller, reads, workers)
    assert run.counts() == {read["read_id"]: 1 for read in reads}
    assert set(run.errors()) == {"no_raw"}
    assert run.failures == ([] if workers == 0 else [run.results["no_raw"]["error"]])

    # The trimmer rejects the flat read: it ends on the trimmer's summary.
    assert list(run.results["flat"]) == FLAT.get(change, [])
    if change in (None, only_the_2d_call, barcodes_called_back_beside_an_aligner):
        for read in reads[:2]:
            record = run.results[read["read_id"]]
            assert any(name.startswith("basecall_") and summary["sequence"] for name, summary in record.items())
    if change in (calls_under_another_name, no_callbacks):
        assert all(record == {} for record in run.results.values() if "error" not in record)
    if change is summaries_only:
        assert list(run.results["good_0"]) == ["data_trimmer_summary", "event_detector_summary"]
    if change is only_the_2d_call:
        assert run.results["empty"] == {}
