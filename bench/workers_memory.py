#!/usr/bin/env python3
"""Peak memory, throughput and run-to-run sameness of the example front end
at several worker counts.

Runs `examples/basecall_example.py` under `/usr/bin/time -v` for every road
and worker count named, twice each, and prints per run the process's peak
resident set size, the bases per second the example reports and the
speed-up over the faster of the two runs of the same road at the
least worker count named; then how many of the reads'
calls differ between the two runs of the same road and worker count.

Run after building: bench/workers_memory.py [--roads hmm nn-raw]
[--workers 0 1 4 8] [--reads N]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from machine import describe  # noqa: E402


def run_example(road, workers, reads, out):
    """(peak RSS in MB, bases per second, {read id: call}) of one run."""
    done = subprocess.run(["/usr/bin/time", "-v", "/usr/bin/python3", os.path.join(ROOT, "examples",
                                                                                  "basecall_example.py"),
                           "--road", road, "--workers", str(workers), "--reads", str(reads), "--out", out],
                          check=True, capture_output=True, text=True)
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1)) / 1024.0
    speed = float(re.search(r"^(\d+) bases/s", done.stdout, re.M).group(1))
    with open(os.path.join(out, "calls.fastq")) as f:
        lines = f.read().split("\n")
    return rss, speed, {lines[i][1:]: lines[i + 1] for i in range(0, len(lines) - 1, 4)}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--roads", nargs="+", default=["hmm", "nn-raw"])
    parser.add_argument("--workers", nargs="+", type=int, default=[0, 1, 4, 8])
    parser.add_argument("--reads", type=int, default=40)
    args = parser.parse_args()
    print(describe())
    with tempfile.TemporaryDirectory() as tmp:
        for road in args.roads:
            runs = {workers: [run_example(road, workers, args.reads, os.path.join(tmp, "%s_%d_%d" % (road, workers, i)))
                              for i in range(2)] for workers in args.workers}
            alone = max(speed for _, speed, _ in runs[min(args.workers)])
            for workers, (first, second) in runs.items():
                for rss, speed, _ in (first, second):
                    print("%-7s workers %d: peak RSS %4.0f MB, %7.0f bases/s, speed-up %.2f" % (
                        road, workers, rss, speed, speed / alone))
                differ = sum(first[2].get(read_id) != call for read_id, call in second[2].items())
                print("%-7s workers %d: %d of %d calls differ between the two runs" % (
                    road, workers, differ, len(second[2])))
    print(describe())


if __name__ == "__main__":
    main()
