#!/usr/bin/env python3
"""Construction time of long descriptors: a chain of read slicers, its links
listed in chain order and against it, with a callback at its end; each
construction in a process of its own, without workers.

Prints, per module and chain, the median of `--repeats` constructions (the
time `brennvik.Brennvik(...)` takes, the descriptor already in memory).
`--peer DIR` times the module in DIR too (the folder holding another
build's brennvik*.so), for a side-by-side figure in one run.

Run after building: bench/construction_time.py [--nodes 1000 4000 8000 20000]
[--repeats 3] [--peer DIR]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from machine import describe  # noqa: E402

CONSTRUCT = """
import json, sys, time
import brennvik
length, order, config = int(sys.argv[1]), sys.argv[2], sys.argv[3]
nodes = ["s%d" % i for i in range(length)]
links = [{"name": "accept_sliced_read", "source": nodes[i], "destination": nodes[i + 1],
          "method": "accept_entire_read"} for i in range(length - 1)]
if order == "against":
    links.reverse()
desc = json.dumps({"nodes": {node: "read_slicer" for node in nodes},
                   "entry": {"node": nodes[0], "method": "accept_entire_read"}, "links": links,
                   "callbacks": [{"link_name": "accept_sliced_read", "source": nodes[-1],
                                  "callback_name": "module1_summary"}]})
start = time.perf_counter()
brennvik.Brennvik(desc, config, 0)
print(time.perf_counter() - start)
"""


def construct(module_dir, length, order, config):
    env = dict(os.environ, PYTHONPATH=module_dir)
    done = subprocess.run(["/usr/bin/python3", "-c", CONSTRUCT, str(length), order, config], env=env, check=True,
                          capture_output=True, text=True)
    return float(done.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nodes", nargs="+", type=int, default=[1000, 4000, 8000, 20000])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--peer", help="folder of another build's module, timed beside this one")
    args = parser.parse_args()
    modules = [("this build", os.path.join(ROOT, "build", "python"))]
    if args.peer:
        modules.append(("peer", args.peer))
    print(describe())
    with tempfile.TemporaryDirectory() as tmp:
        config = os.path.join(tmp, "slicers.cfg")
        with open(config, "w") as f:
            f.write("[pipeline]\nlog_intermodule_messages = false\n[read_slicer]\nslice_length = 4000\n")
        for length in args.nodes:
            for order in ("chain", "against"):
                for name, module_dir in modules:
                    times = [construct(module_dir, length, order, config) for _ in range(args.repeats)]
                    print("%-10s %6d read slicers, links in %-7s order: %7.3f s (median of %d)" % (
                        name, length, order, statistics.median(times), args.repeats))


if __name__ == "__main__":
    main()
