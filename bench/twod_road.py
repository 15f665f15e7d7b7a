#!/usr/bin/env python3
"""Speed of the 2D road against the 1D HMM road on the same reads, one core.

Simulated two-strand (hairpin) reads go once through the 1D HMM pipeline of
the example (the whole read called as one strand) and once through the 2D
pipeline (hairpin splitter, HMM calls of both strands, 2D call), with no
workers, each pipeline warmed with one read. Prints the median time per read
of several rounds, the median over rounds of the ratio of the two speeds
(also in CPU time, steadier on a loaded machine), and the mean identities of
the 2D road's calls.
Run after building: bench/twod_road.py
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))
sys.path.insert(0, os.path.join(ROOT, "examples"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(ROOT, "build", "python")))

import help_without_module  # noqa: E402
help_without_module.allow("brennvik")  # --help needs no module
import brennvik  # noqa: E402
import machine  # noqa: E402
import road_2d  # noqa: E402


def one_d_config(out_dir, config_2d):
    """The example's 1D configuration over the model the 2D inputs use."""
    model_dir = os.path.join(out_dir, "model")
    with open(os.path.join(ROOT, "examples", "hmm_1d.cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", model_dir).replace("@MODEL@", "kmer_model_5mer.txt")
    path = os.path.join(out_dir, "hmm_1d.cfg")
    with open(path, "w") as f:
        f.write(text)
    return path


def call_all(caller, reads, workers):
    """Passes every read and harvests until all are back (polling about every
    millisecond with workers, as a front end would); returns the results."""
    results = {}
    pending = list(reversed(reads))
    while len(results) < len(reads):
        if pending and (workers == 0 or caller.workers_ready() > 0):
            caller.pass_data(pending.pop())
            if workers == 0:
                results.update(caller.get_results())
            continue
        got = caller.get_results()
        results.update(got)
        if not got:
            if workers == 0:
                caller.finish_all_jobs()
            else:
                time.sleep(0.001)
    return results


def run(caller, reads, workers):
    # One read per branch first, untimed: a pipeline allocates and first
    # touches its work buffers once, not once per read.
    call_all(caller, [dict(r.as_dict(), read_id="warm%d" % i, data_id="warm%d" % i)
                      for i, r in enumerate(reads[:max(workers, 1)])], workers)
    start, cpu = time.perf_counter(), time.process_time()
    results = call_all(caller, [r.as_dict() for r in reads], workers)
    return time.perf_counter() - start, time.process_time() - cpu, results


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--reads", type=int, default=10)
    parser.add_argument("--length", type=int, default=2000, help="bases per strand")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--noise", type=float, default=1.0)
    parser.add_argument("--workers", type=int, default=0, help="worker branches of both pipelines")
    args = parser.parse_args()
    print(machine.describe())
    out = tempfile.mkdtemp(prefix="twod_road_")
    config_2d, reads = road_2d.make_inputs(out, 5, args.reads, args.length, 7, args.noise)
    config_1d = one_d_config(out, config_2d)
    times_1d, times_2d, cpu_1d, cpu_2d = [], [], [], []
    for _ in range(args.rounds):
        t1, c1, _ = run(brennvik.Brennvik(os.path.join(ROOT, "examples", "hmm_1d.jsn"), config_1d, args.workers), reads,
                        args.workers)
        t2, c2, results = run(brennvik.Brennvik(road_2d.DESCRIPTOR, config_2d, args.workers), reads, args.workers)
        times_1d.append(t1 / len(reads))
        times_2d.append(t2 / len(reads))
        cpu_1d.append(c1 / len(reads))
        cpu_2d.append(c2 / len(reads))
    median = statistics.median
    # The ratio of each round's pair, whose two runs met the same load.
    ratio = median(a / b for a, b in zip(times_1d, times_2d))
    cpu_ratio = median(a / b for a, b in zip(cpu_1d, cpu_2d))
    print("%d reads of 2 x %d bases, median of %d rounds, %s" % (
        len(reads), args.length, args.rounds, "%d workers" % args.workers if args.workers else "one core, no workers"))
    print("1D HMM road: %.1f ms/read; 2D road: %.1f ms/read; 2D speed / 1D speed = %.3f" % (
        median(times_1d) * 1e3, median(times_2d) * 1e3, ratio))
    print("CPU time: 1D HMM road: %.1f ms/read; 2D road: %.1f ms/read; ratio = %.3f" % (
        median(cpu_1d) * 1e3, median(cpu_2d) * 1e3, cpu_ratio))
    road_2d.report(reads, road_2d.write_outputs(out, reads, results))
    print(machine.describe())


if __name__ == "__main__":
    main()
