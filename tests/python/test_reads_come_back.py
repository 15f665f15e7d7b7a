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


CASES = [(road, None) for road in example_roads.ROADS] + [
    ("hmm_1d", without_summaries), ("hmm_1d", calls_under_another_name),
    ("barcode_hmm_1d", rejected_reads_unlinked_at_the_trimmer)]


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
    assert set(run.errors()) == {"not_float32"}
    assert run.failures == ([] if workers == 0 else [run.results["not_float32"]["error"]])

    # The trimmer rejects the flat read: it ends on the trimmer's summary.
    assert list(run.results["flat"]) == ([] if change else ["data_trimmer_summary"])
    if change is None:
        for read in reads[:2]:
            record = run.results[read["read_id"]]
            assert any(name.startswith("basecall_") and summary["sequence"] for name, summary in record.items())
    if change is calls_under_another_name:
        assert all(record == {} for record in run.results.values() if "error" not in record)
