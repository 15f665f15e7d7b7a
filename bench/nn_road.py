#!/usr/bin/env python3
"""Throughput of the whole network road through the Python module.

Simulated reads go through the data trimmer, (event detector,) network
basecaller and call handler, with the example event model, the example raw
transducer model and a realistic-size event model with random weights
(three bidirectional LSTM layers of 96 units, softmax over 1,025 columns),
on both back-ends, first with no workers, then with each worker count given.
Each figure is the median of --repeats runs. Bases per second for the
random model are its events per second divided by the simulator's events per
base (its calls are meaningless); for the example models they are the bases
called.

Run after building the module:
    bench/nn_road.py                    # no workers: single-core figures
    bench/nn_road.py --workers 0 8      # and with 8 workers (scaling)
"""

import argparse
import json
import os
import statistics
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(ROOT, "examples")
sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))
sys.path.insert(0, os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(ROOT, "build", "python")))

import help_without_module  # noqa: E402
help_without_module.allow("brennvik")  # --help needs no module
import brennvik  # noqa: E402
import labelled  # noqa: E402
import readsim  # noqa: E402

RANDOM_UNITS = 96


def random_event_model(path, seed=4):
    """An event model of the realistic size with random weights, in the
    format whose arrays are the engine's own."""
    rng = np.random.default_rng(seed)
    layers, weights = [], {}
    width = 12
    for i in range(3):
        name = "rnn%d" % i
        s = RANDOM_UNITS
        layers.append({"type": "blstm", "name": name, "size": 2 * s})
        weights[name] = {
            "input": (rng.normal(0, 1, (8 * s, width)) / np.sqrt(width)).tolist(),
            "bias": rng.normal(0, 0.1, 8 * s).tolist(),
            "internal": np.concatenate([rng.normal(0, 1, 8 * s * s) / np.sqrt(s), np.zeros(6 * s)]).tolist(),
        }
        width = 2 * s
    layers.append({"type": "softmax", "name": "out", "size": 1025})
    weights["out"] = {"input": (rng.normal(0, 1, (1025, width)) / np.sqrt(width)).tolist(),
                      "bias": np.zeros(1025).tolist()}
    doc = {"layers": layers, "weights": weights,
           "meta": {"feature_function": "studentise", "window": [-1, 0, 1], "transducer": False}}
    with open(path, "w") as f:
        json.dump(doc, f)


def write_config(out_dir, road, model_dir, model, implementation):
    with open(os.path.join(EXAMPLES, road + ".cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", model_dir).replace("@IMPLEMENTATION@", implementation)
    text = text.replace("model = %s.json" % road, "model = %s" % model)
    path = os.path.join(out_dir, "%s_%s_%s.cfg" % (road, os.path.splitext(model)[0], implementation))
    with open(path, "w") as f:
        f.write(text)
    return path


def run(road, config, reads, workers):
    """Seconds to basecall all reads, bases called and events detected."""
    caller = brennvik.Brennvik(os.path.join(EXAMPLES, road + ".jsn"), config, workers)
    bases = events = done = 0
    pending = list(reversed(reads))
    start = time.perf_counter()
    while done < len(reads):
        if pending and caller.workers_ready() > 0:
            caller.pass_data(pending.pop())
            continue
        results = caller.get_results()
        done += len(results)
        for r in results.values():
            bases += len(r.get("basecall_1d_callback", {}).get("sequence", ""))
            events += r.get("event_detector_summary", {}).get("num_events", 0)
        if workers and not results:
            time.sleep(0.001)
    elapsed = time.perf_counter() - start
    caller.finish_all_jobs()
    return elapsed, bases, events


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reads", type=int, default=16)
    parser.add_argument("--length", type=int, default=3000)
    parser.add_argument("--workers", type=int, nargs="+", default=[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--implementations", nargs="+", default=["eigen", "cblas"])
    parser.add_argument("--out", default="/tmp/brennvik_nn_bench")
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    random_event_model(os.path.join(args.out, "random_3x96.json"))
    model = readsim.make_model(5, seed=labelled.EXAMPLE_PORE_SEED)
    rng = np.random.default_rng(5)
    simulated = [readsim.simulate_read(model, args.length, rng, read_id="b%d" % i, **readsim.pore_scaling(rng),
                                       stall_samples=500) for i in range(args.reads)]
    reads = [r.as_dict() for r in simulated]
    total_bases = sum(len(r.sequence) for r in simulated)

    cases = [("nn_events", os.path.join(EXAMPLES, "models"), "nn_events.json", "example event model"),
             ("nn_raw", os.path.join(EXAMPLES, "models"), "nn_raw.json", "example raw model"),
             ("nn_events", args.out, "random_3x96.json", "random 3 x BiLSTM 96")]
    print("%d reads of %d bases; median of %d runs; machine possibly loaded" % (args.reads, args.length,
                                                                                  args.repeats))
    for road, model_dir, model_file, label in cases:
        for implementation in args.implementations:
            config = write_config(args.out, road, model_dir, model_file, implementation)
            run(road, config, reads[:2], 0)  # warm-up: page in the library and the model
            per_core = {}
            for workers in args.workers:
                runs = [run(road, config, reads, workers) for _ in range(args.repeats)]
                elapsed = statistics.median(r[0] for r in runs)
                bases, events = runs[0][1], runs[0][2]
                if model_file.startswith("random"):
                    # Events per second over the simulator's events per base on these reads.
                    rate = events / elapsed / (events / total_bases)
                    note = "%.0f events/s, %.2f events/base" % (events / elapsed, events / total_bases)
                else:
                    rate = bases / elapsed
                    note = "%d bases called" % bases
                cores = max(workers, 1)
                per_core[workers] = rate / cores
                print("%-22s %-5s %2d workers: %8.0f bases/s, %7.0f per core (%s; %.2f s)"
                      % (label, implementation, workers, rate, rate / cores, note, elapsed))
            if 0 in per_core:
                for workers in args.workers:
                    if workers:
                        print("%-22s %-5s scaling with %d workers: %.2f x cores x the no-worker figure"
                              % (label, implementation, workers, per_core[workers] / per_core[0]))


if __name__ == "__main__":
    main()
