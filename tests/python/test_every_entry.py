"""Every read pass_data takes comes back exactly once, whatever input of the
example roads it is entered at: the entry moved to each input a link of the
road names, on the road as it is and behind a read slicer, with 0 and 2
workers. A wiring may be refused at construction; one that constructs gives
each read back, called or as an error record."""
import json
import os

import pytest

import brennvik
import example_roads
from pipeline_helpers import EXAMPLES, run_reads


def behind_a_slicer(desc):
    entry = desc["entry"]
    return dict(desc, nodes=dict(desc["nodes"], read_slicer="read_slicer"),
                entry={"node": "read_slicer", "method": "accept_entire_read"},
                links=[{"name": "accept_sliced_read", "source": "read_slicer", "destination": entry["node"],
                        "method": entry["method"]}] + desc["links"])


def each_entry(desc):
    named = {(desc["entry"]["node"], desc["entry"]["method"])}
    named |= {(link["destination"], link["method"]) for link in desc["links"]}
    for node, method in sorted(named):
        yield dict(desc, entry={"node": node, "method": method})


def check_each_read_once(desc, config, reads, workers):
    try:
        caller = brennvik.Brennvik(json.dumps(desc), config, workers)
    except RuntimeError:
        return False
    run = run_reads(caller, reads, workers)
    # A read pass_data refused may also come back as its error record.
    counts = run.counts()
    assert {read_id: count for read_id, count in counts.items() if read_id not in run.raised} == {
        read["read_id"]: 1 for read in reads if read["read_id"] not in run.raised}, desc["entry"]
    assert all(counts.get(read_id, 0) <= 1 for read_id in run.raised), desc["entry"]
    assert caller.get_results() == {}
    return True


@pytest.mark.parametrize("workers", [0, 2])
@pytest.mark.parametrize("road", example_roads.ROADS)
def test_reads_entered_at_any_input_come_back_once(example_config, road, workers):
    config = example_config(road)
    with open(config, "a") as f:
        f.write("\n[read_slicer]\nslice_length = 400\n")
    reads = example_roads.mixed_reads(road)
    base = example_roads.descriptor(road)
    for desc in (base, behind_a_slicer(base)):
        ran = [check_each_read_once(entered, config, reads, workers) for entered in each_entry(desc)]
        assert any(ran)  # at least the road's own entry


@pytest.mark.parametrize("workers", [0, 2])
def test_pairs_entered_at_any_input_come_back_once(example_pairs, workers):
    config, reads = example_pairs
    with open(os.path.join(EXAMPLES, "hmm_1dsq.jsn")) as f:
        base = json.load(f)
    assert any([check_each_read_once(entered, config, reads, workers) for entered in each_entry(base)])
