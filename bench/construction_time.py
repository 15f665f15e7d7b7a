#!/usr/bin/env python3
"""Construction time of large descriptors, in three shapes; each
construction in a process of its own, without workers:

- chain: read slicers in a chain, its links listed in chain order and
  against it, with a callback at its end;
- handlers: one HMM caller, behind the example's data trimmer and event
  detector, feeding that many call handlers (a callback on the first);
- roads: the example 2D HMM road (examples/hmm_2d.jsn) repeated that many
  times behind one read slicer, which feeds each copy's data trimmer (the
  callbacks of the first copy kept).

Prints, per shape, size and module, the median of `--repeats` constructions
in CPU seconds (what `brennvik.Brennvik(...)` takes, the descriptor already
in memory; steadier than wall time on a shared machine). `--peer DIR`, once
or more, times the module in DIR too (the folder holding another build's
brennvik*.so, named by the commit of the tree it lies in), the modules
taking turns, so that a change of the machine's load falls on all alike.

Run after building: /usr/bin/python3 bench/construction_time.py
[--slicers 1000 4000 8000 20000] [--handlers 500 2000] [--roads 100 400]
[--repeats 3] [--peer DIR ...]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))
from machine import describe  # noqa: E402
import readsim  # noqa: E402
import twod_sim  # noqa: E402

CONSTRUCT = """
import json, sys, time
import brennvik
shape, size, order, config, road = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]


def link(source, name, destination, method):
    return {"name": name, "source": source, "destination": destination, "method": method}


if shape == "chain":
    nodes = ["s%d" % i for i in range(size)]
    links = [link(nodes[i], "accept_sliced_read", nodes[i + 1], "accept_entire_read") for i in range(size - 1)]
    if order == "against":
        links.reverse()
    desc = {"nodes": {node: "read_slicer" for node in nodes},
            "entry": {"node": nodes[0], "method": "accept_entire_read"}, "links": links,
            "callbacks": [{"link_name": "accept_sliced_read", "source": nodes[-1], "callback_name": "module1_summary"}]}
elif shape == "handlers":
    handlers = ["call_handler_%d" % i for i in range(size)]
    desc = {"nodes": dict({"data_trimmer": "data_trimmer", "event_detector": "event_detector",
                           "basecaller": "basecaller_hmm"}, **{handler: "call_handler" for handler in handlers}),
            "entry": {"node": "data_trimmer", "method": "accept_raw_read"},
            "links": [link("data_trimmer", "accept_raw_read", "event_detector", "accept_raw_read"),
                      link("event_detector", "accept_events", "basecaller", "accept_events")] +
                     [link("basecaller", "accept_basecall", handler, "accept_basecall") for handler in handlers],
            "callbacks": [{"link_name": "accept_fastq", "source": handlers[0], "callback_name": "basecall_1d_callback"}]}
else:
    with open(road) as f:
        one = json.load(f)
    desc = {"nodes": {"slicer": "read_slicer"}, "entry": {"node": "slicer", "method": "accept_entire_read"},
            "links": [], "callbacks": []}
    for copy in range(size):
        named = lambda node: "%s_%d" % (node, copy)
        desc["nodes"].update({named(node): module_type for node, module_type in one["nodes"].items()})
        desc["links"].append(link("slicer", "accept_sliced_read", named(one["entry"]["node"]), one["entry"]["method"]))
        desc["links"] += [dict(l, source=named(l["source"]), destination=named(l["destination"]))
                          for l in one["links"]]
        if copy == 0:
            desc["callbacks"] += [dict(c, source=named(c["source"])) for c in one["callbacks"]]
text = json.dumps(desc)
start = time.process_time()
brennvik.Brennvik(text, config, 0)
print(time.process_time() - start)
"""


def construct(module_dir, shape, size, order, config):
    # One math-library thread: idle worker threads that spin at start-up
    # would add their CPU time to the construction's.
    env = dict(os.environ, PYTHONPATH=module_dir, OPENBLAS_NUM_THREADS="1")
    road = os.path.join(ROOT, "examples", "hmm_2d.jsn")
    done = subprocess.run(["/usr/bin/python3", "-c", CONSTRUCT, shape, str(size), order, config, road], env=env,
                          check=True, capture_output=True, text=True)
    return float(done.stdout)


def module_name(module_dir):
    """The commit of the source tree a module folder lies in, or the folder."""
    done = subprocess.run(["git", "-C", module_dir, "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
    return done.stdout.strip() or module_dir


def write_configs(tmp):
    """The configurations of the three shapes, over a simulated 5-mer model
    and the 2D caller's score table."""
    model_dir = os.path.join(tmp, "model")
    os.makedirs(model_dir)
    readsim.make_model(5, seed=7).write(os.path.join(model_dir, "kmer_model_5mer.txt"))
    twod_sim.write_mismatch_matrix(os.path.join(model_dir, "mismatch_matrix.txt"))
    slicing = "[read_slicer]\nslice_length = 4000\n"
    configs = {"chain": "[pipeline]\nlog_intermodule_messages = false\n" + slicing}
    for shape, example in (("handlers", "hmm_1d"), ("roads", "hmm_2d")):
        with open(os.path.join(ROOT, "examples", example + ".cfg")) as f:
            text = f.read().replace("@MODEL_PATH@", model_dir).replace("@MODEL@", "kmer_model_5mer.txt")
        configs[shape] = text + "\n" + slicing
    paths = {}
    for shape, text in configs.items():
        paths[shape] = os.path.join(tmp, shape + ".cfg")
        with open(paths[shape], "w") as f:
            f.write(text)
    return paths


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--slicers", nargs="*", type=int, default=[1000, 4000, 8000, 20000])
    parser.add_argument("--handlers", nargs="*", type=int, default=[500, 2000])
    parser.add_argument("--roads", nargs="*", type=int, default=[100, 400])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--peer", action="append", default=[],
                        help="folder of another build's module, timed beside this one")
    args = parser.parse_args()
    modules = [("this build", os.path.join(ROOT, "build", "python"))]
    modules += [(module_name(peer), peer) for peer in args.peer]
    print(describe())
    runs = [("chain", size, order, "%6d read slicers, links in %-7s order" % (size, order))
            for size in args.slicers for order in ("chain", "against")]
    runs += [("handlers", size, "", "%6d call handlers behind one HMM caller" % size) for size in args.handlers]
    runs += [("roads", size, "", "%6d 2D HMM roads behind one read slicer" % size) for size in args.roads]
    with tempfile.TemporaryDirectory() as tmp:
        configs = write_configs(tmp)
        for shape, size, order, what in runs:
            times = {name: [] for name, _ in modules}
            for _ in range(args.repeats):
                for name, module_dir in modules:
                    times[name].append(construct(module_dir, shape, size, order, configs[shape]))
            for name, _ in modules:
                print("%-10s %s: %7.3f s CPU (median of %d)" % (name, what, statistics.median(times[name]),
                                                                args.repeats))


if __name__ == "__main__":
    main()
