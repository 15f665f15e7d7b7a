"""The hairpin splitter on simulated two-strand and one-strand reads, behind
the data trimmer and event detector, and pipelines naming the new module
types."""
import json
import os
import sys

import numpy as np
import pytest

import brennvik

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import hairpin_sim  # noqa: E402
import readsim  # noqa: E402

# The event detector holds every event until the read ends, so the splitter
# sees each read as one block and its summary describes the whole read.
SEGMENTATION = """
[data_trimmer]
ev_window = 20
ev_threshold = 2.0
min_events = 3
delta = 2.0
min_samples_out = 8000
[event_detector]
window1 = 3
window2 = 6
threshold1 = 1.4
threshold2 = 9.0
peak_height = 0.2
min_events = 1000000
trim_front = 0
"""

SPLITTER = json.dumps({
    "nodes": {"trimmer": "data_trimmer", "detector": "event_detector", "splitter": "hairpin_splitter"},
    "entry": {"node": "trimmer", "method": "accept_raw_read"},
    "links": [
        {"name": "accept_raw_read", "source": "trimmer", "destination": "detector", "method": "accept_raw_read"},
        {"name": "accept_events", "source": "detector", "destination": "splitter", "method": "accept_events"},
    ],
    "callbacks": [
        {"link_name": "summary", "source": "trimmer", "callback_name": "data_trimmer_summary"},
        {"link_name": "summary", "source": "splitter", "callback_name": "hairpin_splitter_summary"},
        {"link_name": "accept_template_events", "source": "splitter", "callback_name": "template_events"},
        {"link_name": "accept_complement_events", "source": "splitter", "callback_name": "complement_events"},
    ],
})

MEAN_DWELL = 9.0      # samples per strand event in the simulated reads
TOLERANCE_EVENTS = 3  # "within a few events"


def run(caller, reads):
    results = {}
    for read in reads:
        caller.pass_data(read.as_dict())
        results.update(caller.get_results())
    caller.finish_all_jobs()
    results.update(caller.get_results())
    return results


def split_error_events(read, summaries):
    """Distance in strand events between the found and the true hairpin start:
    the template's events start where the trimmer cut the stall and cover
    the samples before the hairpin without gaps."""
    start = summaries["data_trimmer_summary"]["stall_duration"]
    found = start + summaries["hairpin_splitter_summary"]["template_duration"]
    return abs(found - read.split_sample) / MEAN_DWELL


@pytest.fixture(scope="module")
def model():
    return readsim.make_model(5, seed=11)


def test_split_found_near_the_truth_on_hairpin_reads_and_never_on_one_strand_reads(model, write_config):
    config = write_config(SEGMENTATION + hairpin_sim.HAIRPIN_CONFIG)
    hairpin_reads = hairpin_sim.simulate_reads(model, 60, 800, seed=3)
    one_strand_reads = hairpin_sim.simulate_reads(model, 40, 1600, seed=4, hairpin=False)
    results = run(brennvik.Brennvik(SPLITTER, config, 0), hairpin_reads + one_strand_reads)

    errors = []
    for read in hairpin_reads:
        summary = results[read.read_id]["hairpin_splitter_summary"]
        errors.append(split_error_events(read, results[read.read_id]) if summary["hairpin_found"] else np.inf)
        if summary["hairpin_found"]:
            assert summary["num_complement_events"] > 0
    errors = np.array(errors)
    hits = np.mean(errors <= TOLERANCE_EVENTS)
    false_hits = [r.read_id for r in one_strand_reads
                  if results[r.read_id]["hairpin_splitter_summary"]["hairpin_found"]]
    print("split within %d events: %.3f of hairpin reads; median error %.2f events; false splits: %d of %d"
          % (TOLERANCE_EVENTS, hits, np.median(errors), len(false_hits), len(one_strand_reads)))
    assert hits >= 0.95
    assert false_hits == []
    for read in one_strand_reads:
        summary = results[read.read_id]["hairpin_splitter_summary"]
        assert summary["num_complement_events"] == 0 and summary["complement_duration"] == 0
