#!/usr/bin/env python3
"""Throughput of the whole 1D HMM road through the Python module.

Simulated reads go through data trimmer, event detector, HMM basecaller and
call handler (the bundled example's pipeline), first with no workers, then
with one worker per core. Prints bases and samples per second, per core, and
the scaling between the two. Run after building: bench/basecall_road.py
"""

import argparse
import os
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))
sys.path.insert(0, os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(ROOT, "build", "python")))

import brennvik  # noqa: E402
import readsim  # noqa: E402


def write_config(out_dir, k):
    model_dir = os.path.join(out_dir, "model")
    os.makedirs(model_dir, exist_ok=True)
    name = "model_%dmer.txt" % k
    readsim.make_model(k, seed=3).write(os.path.join(model_dir, name))
    with open(os.path.join(ROOT, "examples", "hmm_1d.cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", model_dir).replace("@MODEL@", name)
    path = os.path.join(out_dir, "bench_%dmer.cfg" % k)
    with open(path, "w") as f:
        f.write(text)
    return path


def run(config, reads, workers):
    """Seconds to basecall all reads, and the number of bases called."""
    caller = brennvik.Brennvik(os.path.join(ROOT, "examples", "hmm_1d.jsn"), config, workers)
    bases = 0
    pending = list(reversed(reads))
    done = 0
    start = time.perf_counter()
    while done < len(reads):
        if pending and caller.workers_ready() > 0:
            caller.pass_data(pending.pop())
            continue
        results = caller.get_results()
        done += len(results)
        bases += sum(len(r.get("basecall_1d_callback", {}).get("sequence", "")) for r in results.values())
        if workers and not results:
            time.sleep(0.001)
    elapsed = time.perf_counter() - start
    caller.finish_all_jobs()
    return elapsed, bases


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--kmer", type=int, default=5, choices=(5, 6))
    parser.add_argument("--reads", type=int, default=64)
    parser.add_argument("--length", type=int, default=3000)
    parser.add_argument("--workers", type=int, default=os.cpu_count())
    parser.add_argument("--out", default="/tmp/brennvik_bench")
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    config = write_config(args.out, args.kmer)
    model = readsim.make_model(args.kmer, seed=3)
    rng = np.random.default_rng(5)
    reads = [readsim.simulate_read(model, args.length, rng, read_id="b%d" % i,
                                   **readsim.pore_scaling(rng), stall_samples=500).as_dict()
             for i in range(args.reads)]
    samples = sum(len(r["raw"]) for r in reads)

    run(config, reads[:4], 0)  # warm-up: page in the library and the model
    figures = {}
    for workers in (0, args.workers):
        elapsed, bases = run(config, reads, workers)
        cores = max(workers, 1)
        figures[workers] = bases / elapsed
        print("%2d workers: %9.0f bases/s (%8.0f per core), %6.2f M samples/s (%5.2f per core), %.2f s"
              % (workers, bases / elapsed, bases / elapsed / cores, samples / elapsed / 1e6,
                 samples / elapsed / 1e6 / cores, elapsed))
    print("scaling with %d workers: %.2f x cores x the single-worker figure"
          % (args.workers, figures[args.workers] / (args.workers * figures[0])))


if __name__ == "__main__":
    main()
