#!/usr/bin/env python3
"""Calls of example reads at several `max_events`, from the least value the
caller takes up to the examples' 1,000.

Simulated example reads (those of examples/basecall_example.py: 2,000 bases,
the example's k-mer model and configuration, overlap 50) are called without
workers on each 1D road with `max_events` changed. Per road and value the
script prints the range of call lengths, identities and mean qscores, the
calls that ended early (their last event ends before the read's last
sample; not counted on the raw-sample road, whose calls end on the
trimmer's rounded chunks), the events of the event detector (`num_events`) that the whole
calls leave out (`num_events` less `called_events`; the raw-sample road has
no event detector) and those the calls that ended early cover, the error
records and the time taken.
--peer DIR runs the same reads, in the same run, with the module built in
DIR (e.g. a build of main before a change) and prints its table after this
one.
Run after building: bench/chunk_size_calls.py [--peer DIR]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))
sys.path.insert(0, os.path.join(ROOT, "examples"))
sys.path.insert(0, os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(ROOT, "build", "python")))

import help_without_module  # noqa: E402
help_without_module.allow("brennvik")  # --help needs no module
import basecall_example  # noqa: E402
import brennvik  # noqa: E402
import machine  # noqa: E402
import readsim  # noqa: E402

# The least max_events with the examples' overlap of 50 (rows of raw samples
# round up, so the raw road takes one less), then larger values.
VALUES = {"hmm": (76, 100, 200, 1000), "nn-events": (76, 100, 200, 1000), "nn-raw": (75, 100, 200, 1000)}


def call_all(road, max_events, count, length, seed):
    """Per read: (call length, identity, mean qscore, called_events, num_events or None, whether the call
    reaches the read's last sample), errors, seconds."""
    with tempfile.TemporaryDirectory() as out:
        config, reads = basecall_example.make_inputs(out, 5, count, length, seed, road)
        with open(config) as f:
            text = f.read()
        with open(config, "w") as f:
            f.write(text.replace("max_events = 1000", "max_events = %d" % max_events))
        caller = brennvik.Brennvik(os.path.join(ROOT, "examples", basecall_example.ROADS[road] + ".jsn"), config, 0)
        start = time.time()
        results = {}
        for read in reads:
            caller.pass_data(read.as_dict())
            results.update(caller.get_results())
        caller.finish_all_jobs()
        results.update(caller.get_results())
        seconds = time.time() - start
    calls, errors = [], 0
    for read in reads:
        record = results[read.read_id]
        if "error" in record:
            errors += 1
            continue
        call = record.get("basecall_1d_callback", {})
        sequence = call.get("sequence", "")
        detected = record.get("event_detector_summary", {}).get("num_events")
        end = int(call["start"][-1] + call["length"][-1]) if len(call.get("start", ())) else 0
        calls.append((len(sequence), readsim.identity(sequence, read.sequence), call.get("mean_qscore", 0.0),
                      call.get("called_events", 0), detected, end == len(read.raw)))
    return calls, errors, seconds


def span(values, form):
    if not values:
        return "-"
    low, high = form % min(values), form % max(values)
    return low if low == high else low + "-" + high


def report(roads, count, length, seed):
    print(machine.describe())
    print("%d reads of %d bases per road, overlap 50" % (count, length))
    print("| road | max_events | call length | identity | mean qscore | calls ended early | whole calls leave out "
          "| ended early: called / num_events | errors | s |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for road in roads:
        for value in VALUES[road]:
            calls, errors, seconds = call_all(road, value, count, length, seed)
            # The raw road's calls end on its trimmer's rounded chunks, not
            # the read's last sample, and it detects no events: no count.
            events = road != "nn-raw"
            ended = [c for c in calls if not c[5]]
            left_out = span([c[4] - c[3] for c in calls if c[5]], "%d") if events else "-"
            covered = span([c[3] / c[4] for c in ended], "%.2f") if events else "-"
            print("| %s | %d | %s | %s | %s | %s | %s | %s | %d | %.1f |" % (
                road, value, span([c[0] for c in calls], "%d"), span([c[1] for c in calls], "%.2f"),
                span([c[2] for c in calls], "%.1f"), len(ended) if events else "-", left_out, covered, errors,
                seconds))
            sys.stdout.flush()
    print(machine.describe())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--roads", nargs="+", default=sorted(VALUES), choices=sorted(VALUES))
    parser.add_argument("--reads", type=int, default=20)
    parser.add_argument("--length", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--peer", metavar="DIR", help="directory of the peer's brennvik module")
    args = parser.parse_args()
    report(args.roads, args.reads, args.length, args.seed)
    if args.peer:
        print("\npeer:")
        sys.stdout.flush()
        command = [sys.executable, os.path.abspath(__file__), "--reads", str(args.reads), "--length",
                   str(args.length), "--seed", str(args.seed), "--roads", *args.roads]
        subprocess.run(command, env=dict(os.environ, BRENNVIK_MODULE_DIR=os.path.abspath(args.peer)), check=True)


if __name__ == "__main__":
    main()
