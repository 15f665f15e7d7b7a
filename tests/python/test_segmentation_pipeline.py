"""A small segmentation pipeline (data trimmer -> event detector) through both
runner roads: what the Python side sees of real module summaries."""
import json
import time

import numpy as np
import pytest

import brennvik
from pipeline_helpers import make_read

DESCRIPTOR = json.dumps({
    "nodes": {"trimmer": "data_trimmer", "detector": "event_detector"},
    "entry": {"node": "trimmer", "method": "accept_raw_read"},
    "links": [{"name": "accept_raw_read", "source": "trimmer", "destination": "detector",
               "method": "accept_raw_read"}],
    "callbacks": [
        {"link_name": "summary", "source": "trimmer", "callback_name": "data_trimmer_summary"},
        {"link_name": "summary", "source": "detector", "callback_name": "event_detector_summary"},
        {"link_name": "accept_events", "source": "detector", "callback_name": "events_not_aggregated"},
    ],
})

CONFIG = """
[data_trimmer]
ev_window = 20
ev_threshold = 2.0
min_events = 3
delta = 2.0
min_samples_out = 1000
[event_detector]
window1 = 3
window2 = 6
threshold1 = 1.4
threshold2 = 9.0
peak_height = 0.2
min_events = 10
trim_front = 0
"""


def _signal(seed):
    """A high stall, then 300 steps between distinct current levels."""
    rng = np.random.default_rng(seed)
    levels = rng.uniform(60.0, 120.0, 300)
    steps = np.repeat(levels, 40) + rng.normal(0.0, 1.0, 300 * 40)
    return np.concatenate([np.full(1000, 250.0), steps]).astype(np.float32)


def _read(read_id, start_time, seed=1):
    return {"data_id": "d-" + read_id, "read_id": read_id, "start_time": start_time,
            "sampling_rate": 4000.0, "raw": _signal(seed)}


def _check_summaries(summaries, read_id, start_time, channel):
    trimmer = summaries["data_trimmer_summary"]
    assert trimmer["read_id"] == read_id and trimmer["data_id"] == "d-" + read_id
    assert trimmer["channel"] == channel
    assert trimmer["read_start_time"] == start_time
    assert trimmer["duration"] == len(_signal(1))
    assert trimmer["status"] in ("found", "not_found")
    detector = summaries["event_detector_summary"]
    assert detector["read_id"] == read_id and detector["channel"] == channel
    assert type(detector["num_events"]) is int and detector["num_events"] > 100
    assert set(summaries) == {"data_trimmer_summary", "event_detector_summary"}


def test_unthreaded_segmentation(write_config):
    caller = brennvik.Brennvik(DESCRIPTOR, write_config(CONFIG), 0)
    caller.pass_data(_read("a", 5))
    results = caller.get_results()
    _check_summaries(results["a"], "a", 5, 1)
    # The last start sample pass_data takes arrives unchanged.
    caller.pass_data(_read("b", 2 ** 31 - 1))
    _check_summaries(caller.get_results()["b"], "b", 2 ** 31 - 1, 1)
    caller.finish_all_jobs()
    assert caller.get_results() == {}


def test_threaded_segmentation_serves_one_channel_per_worker(write_config):
    caller = brennvik.Brennvik(DESCRIPTOR, write_config(CONFIG), 2)
    caller.pass_data(_read("a", 0))
    caller.pass_data(_read("b", 7, seed=2))
    results = {}
    deadline = time.monotonic() + 20
    while len(results) < 2:
        assert time.monotonic() < deadline
        results.update(caller.get_results())
        time.sleep(0.01)
    _check_summaries(results["a"], "a", 0, 1)
    assert results["b"]["data_trimmer_summary"]["channel"] == 2
    caller.finish_all_jobs()
    caller.get_results()
    assert caller.workers_ready() == 2
