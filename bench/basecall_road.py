#!/usr/bin/env python3
"""Throughput of the whole 1D HMM road through the Python module.

Simulated reads go through data trimmer, event detector, HMM basecaller and
call handler (the bundled example's pipeline): first with no workers, then
with one worker per core, then in as many independent single-threaded
processes, each calling its share of the reads. Prints bases and samples per
second, and how the worker and the process figures scale against the
single-threaded one, side by side. Every run first calls one read per branch
(or process) untimed, so each starts with its buffers in place.
Run after building: bench/basecall_road.py
"""

import argparse
import multiprocessing
import os
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))
sys.path.insert(0, os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(ROOT, "build", "python")))

import help_without_module  # noqa: E402
help_without_module.allow("brennvik")  # --help needs no module
import brennvik  # noqa: E402
import readsim  # noqa: E402

DESCRIPTOR = os.path.join(ROOT, "examples", "hmm_1d.jsn")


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


def call_all(caller, reads, workers):
    """Passes every read and harvests until all are back, polling about every
    millisecond as a front end would; returns the bases called."""
    bases = 0
    pending = list(reversed(reads))
    done = 0
    while done < len(reads):
        if pending and caller.workers_ready() > 0:
            caller.pass_data(pending.pop())
            continue
        results = caller.get_results()
        done += len(results)
        bases += sum(len(r.get("basecall_1d_callback", {}).get("sequence", "")) for r in results.values())
        if workers and not results:
            time.sleep(0.001)
    return bases


def warm_reads(reads, count):
    return [dict(r, read_id="warm%d" % i) for i, r in enumerate(reads[:count])]


def run(config, reads, workers):
    """Seconds to basecall all reads, and the number of bases called."""
    caller = brennvik.Brennvik(DESCRIPTOR, config, workers)
    call_all(caller, warm_reads(reads, max(workers, 1)), workers)  # one read per branch
    start = time.perf_counter()
    bases = call_all(caller, reads, workers)
    elapsed = time.perf_counter() - start
    caller.finish_all_jobs()
    return elapsed, bases


def process_share(config, reads, barrier, queue):
    """One independent single-threaded process: warms up, waits for the
    others, then calls its share of the reads."""
    caller = brennvik.Brennvik(DESCRIPTOR, config, 0)
    call_all(caller, warm_reads(reads, 1), 0)
    barrier.wait()
    start = time.monotonic()
    bases = call_all(caller, reads, 0)
    queue.put((bases, start, time.monotonic()))


def run_processes(config, reads, count):
    """Seconds from the common start to the last process's end, and the bases called."""
    context = multiprocessing.get_context("spawn")
    barrier = context.Barrier(count)
    queue = context.Queue()
    processes = [context.Process(target=process_share, args=(config, reads[i::count], barrier, queue))
                 for i in range(count)]
    for p in processes:
        p.start()
    shares = [queue.get() for _ in processes]
    for p in processes:
        p.join()
    return max(s[2] for s in shares) - min(s[1] for s in shares), sum(s[0] for s in shares)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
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

    # --workers 0: the run without workers only.
    runs = [("no workers", 1, lambda: run(config, reads, 0))]
    if args.workers > 0:
        runs += [("%d workers" % args.workers, args.workers, lambda: run(config, reads, args.workers)),
                 ("%d processes" % args.workers, args.workers, lambda: run_processes(config, reads, args.workers))]
    figures = {}
    for label, cores, measure in runs:
        elapsed, bases = measure()
        figures[label] = bases / elapsed
        print("%-12s: %9.0f bases/s (%8.0f per core), %6.2f M samples/s (%5.2f per core), %.2f s"
              % (label, bases / elapsed, bases / elapsed / cores, samples / elapsed / 1e6,
                 samples / elapsed / 1e6 / cores, elapsed))
    if args.workers == 0:
        return
    single = args.workers * figures["no workers"]
    print("scaling, x cores x the single-threaded figure: %.2f with %d workers, %.2f with %d processes"
          % (figures["%d workers" % args.workers] / single, args.workers,
             figures["%d processes" % args.workers] / single, args.workers))


if __name__ == "__main__":
    main()
