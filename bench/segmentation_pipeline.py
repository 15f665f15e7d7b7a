"""Throughput of the read slicer -> data trimmer -> event detector chain
through the Python module, on long simulated reads, run in the caller's
thread (one core). Prints samples per second of processor time, steady
state (after warm-up reads)."""
import argparse
import json
import os
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(ROOT, "build", "python")))
import help_without_module  # noqa: E402
help_without_module.allow("brennvik")  # --help needs no module
import brennvik  # noqa: E402

DESCRIPTOR = json.dumps({
    "nodes": {"slicer": "read_slicer", "trimmer": "data_trimmer", "detector": "event_detector"},
    "entry": {"node": "slicer", "method": "accept_entire_read"},
    "links": [
        {"name": "accept_sliced_read", "source": "slicer", "destination": "trimmer", "method": "accept_raw_read"},
        {"name": "accept_raw_read", "source": "trimmer", "destination": "detector", "method": "accept_raw_read"},
    ],
    "callbacks": [
        {"link_name": "summary", "source": "trimmer", "callback_name": "data_trimmer_summary"},
        {"link_name": "summary", "source": "detector", "callback_name": "event_detector_summary"},
        {"link_name": "accept_events", "source": "detector", "callback_name": "events"},
    ],
})

CONFIG = """[pipeline]
log_intermodule_messages = false
[read_slicer]
slice_length = 40000
[data_trimmer]
ev_window = 20
ev_threshold = 2.0
min_events = 5
delta = 3.0
min_samples_out = 10000
[event_detector]
window1 = 3
window2 = 6
threshold1 = 1.4
threshold2 = 9.0
peak_height = 0.2
min_events = 100
trim_front = 0
"""


def simulated_read(n, rng):
    """A 2000-sample stall, then steps of geometric dwell with 1.5 pA noise."""
    dwell = rng.geometric(0.12, n // 4) + 2
    levels = np.repeat(rng.uniform(60.0, 120.0, len(dwell)), dwell)[:n - 2000]
    signal = np.concatenate([np.full(2000, 250.0), levels])
    return (signal + rng.normal(0.0, 1.5, len(signal))).astype(np.float32)


def main():
    rng = np.random.default_rng(7)
    reads = [simulated_read(1_000_000, rng) for _ in range(4)]
    with tempfile.NamedTemporaryFile("w", suffix=".ini", delete=False) as f:
        f.write(CONFIG)
        path = f.name
    try:
        caller = brennvik.Brennvik(DESCRIPTOR, path, 0)
    finally:
        os.unlink(path)

    def run(count):
        events = 0
        for k in range(count):
            caller.pass_data({"data_id": "d%d" % k, "read_id": "r%d" % k, "start_time": 0,
                              "sampling_rate": 4000.0, "raw": reads[k % len(reads)]})
            for summaries in caller.get_results().values():
                events += summaries["event_detector_summary"]["num_events"]
        return events

    run(2)
    best = float("inf")
    for _ in range(5):
        start = time.process_time()
        events = run(len(reads))
        best = min(best, time.process_time() - start)
    samples = sum(len(r) for r in reads)
    print("slicer -> trimmer -> detector through Python, %d reads of %d samples, one worker thread:"
          % (len(reads), len(reads[0])))
    print("  %.1f million samples/s per core (%d events)" % (samples / best / 1e6, events))


if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__).parse_args()
    main()
