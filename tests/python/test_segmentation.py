"""Slicer, trimmer and event detector run through the module: the per-read
trimming and event summaries the Python side receives."""
import json

import numpy as np
import pytest

import brennvik

CALLBACKS = [
    {"link_name": "summary", "source": "trimmer", "callback_name": "data_trimmer_summary"},
    {"link_name": "summary", "source": "detector", "callback_name": "event_detector_summary"},
    {"link_name": "accept_events", "source": "detector", "callback_name": "events"},
]

DESCRIPTOR = json.dumps({
    "nodes": {"slicer": "read_slicer", "trimmer": "data_trimmer", "detector": "event_detector"},
    "entry": {"node": "slicer", "method": "accept_entire_read"},
    "links": [
        {"name": "accept_sliced_read", "source": "slicer", "destination": "trimmer", "method": "accept_raw_read"},
        {"name": "accept_raw_read", "source": "trimmer", "destination": "detector", "method": "accept_raw_read"},
    ],
    "callbacks": CALLBACKS,
})


def config(slice_length=0, min_samples_out=1000, detector_min_events=10, **overrides):
    values = {
        "read_slicer.slice_length": slice_length,
        "data_trimmer.ev_window": 3, "data_trimmer.ev_threshold": 2.0, "data_trimmer.min_events": 5,
        "data_trimmer.delta": 3.0, "data_trimmer.min_samples_out": min_samples_out,
        "event_detector.window1": 3, "event_detector.window2": 6, "event_detector.threshold1": 1.4,
        "event_detector.threshold2": 9.0, "event_detector.peak_height": 0.2,
        "event_detector.min_events": detector_min_events, "event_detector.trim_front": 0,
    }
    values.update(overrides)
    sections = {}
    for key, value in values.items():
        section, name = key.split(".")
        sections.setdefault(section, []).append("%s = %s\n" % (name, value))
    return "".join("[%s]\n%s" % (s, "".join(lines)) for s, lines in sections.items())


def stalled_read(n=13000, stall=1000):
    """A stall at 250 pA, then noise-free 20-sample steps: the trimmer's
    delta-mean segmentation finds the end of the stall exactly."""
    levels = np.array([80, 100, 90, 110, 85, 105], dtype=np.float32)
    x = levels[(np.arange(n) // 20) % len(levels)]
    x[:stall] = 250.0
    return x


def run(write_config, reads, **settings):
    caller = brennvik.Brennvik(DESCRIPTOR, write_config(config(**settings)), 0)
    results = {}
    for read_id, raw in reads:
        caller.pass_data({"data_id": "d-" + read_id, "read_id": read_id, "start_time": 700,
                          "sampling_rate": 4000.0, "raw": raw})
        results.update(caller.get_results())
    return results


def test_stall_is_trimmed_and_events_are_summarised(write_config):
    results = run(write_config, [("r1", stalled_read())])
    trimmer = results["r1"]["data_trimmer_summary"]
    assert trimmer == {"data_id": "d-r1", "read_id": "r1", "channel": 1, "read_start_time": 700,
                       "duration": 13000, "stall_duration": 1000, "status": "found"}
    detector = results["r1"]["event_detector_summary"]
    assert detector["read_id"] == "r1" and detector["channel"] == 1
    assert detector["num_events"] > 500


def test_slices_add_up_to_the_whole_read(write_config):
    whole = run(write_config, [("r1", stalled_read())])["r1"]
    sliced = run(write_config, [("r1", stalled_read())], slice_length=4000)["r1"]
    # Four slices: the durations add up and the stall is measured on the first.
    assert sliced["data_trimmer_summary"] == whole["data_trimmer_summary"]
    assert sliced["event_detector_summary"]["num_events"] > 500
    # With min_samples_out 0 the trimmer sends every slice but the last as an
    # empty chunk; the detector holds those and flushes the read at its end.
    held = run(write_config, [("r1", stalled_read())], slice_length=4000, min_samples_out=0)["r1"]
    assert held["data_trimmer_summary"] == whole["data_trimmer_summary"]
    assert held["event_detector_summary"] == whole["event_detector_summary"]


def test_flat_read_is_rejected(write_config):
    flat = np.full(8000, 95.0, dtype=np.float32)
    results = run(write_config, [("f", flat)], slice_length=3000)
    assert results["f"] == {"data_trimmer_summary": {
        "data_id": "d-f", "read_id": "f", "channel": 1, "read_start_time": 700, "duration": 8000,
        "stall_duration": 0, "status": "not_found"}}


def test_empty_read_passes_without_summaries(write_config):
    results = run(write_config, [("e", np.zeros(0, dtype=np.float32)), ("r1", stalled_read())])
    assert results["e"] == {}
    assert results["r1"]["data_trimmer_summary"]["status"] == "found"


def test_held_chunks_count_only_when_flushed(write_config):
    # The trimmer hands the detector chunks of 2000, 2000 and 8000 samples.
    # Chunks whose events are held report status 0, and the read's summary
    # counts only the chunks that were sent on: holding everything until the
    # read ends leaves just the last chunk's events in the count.
    each = run(write_config, [("r1", stalled_read())], slice_length=4000, min_samples_out=2000,
               detector_min_events=0)["r1"]["event_detector_summary"]["num_events"]
    held = run(write_config, [("r1", stalled_read())], slice_length=4000, min_samples_out=2000,
               detector_min_events=100000)["r1"]["event_detector_summary"]["num_events"]
    assert 0 < held < each


@pytest.mark.parametrize("key,value", [
    ("data_trimmer.min_events", 0),
    ("event_detector.window1", 0),
    ("event_detector.window2", -1),
    ("event_detector.trim_front", -2),
])
def test_settings_that_would_overrun_buffers_are_refused(write_config, key, value):
    with pytest.raises(RuntimeError, match=key.replace(".", r"\.")):
        brennvik.Brennvik(DESCRIPTOR, write_config(config(**{key: value})), 0)
