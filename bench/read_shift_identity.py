#!/usr/bin/env python3
"""Identity of reads whose shift and scale move from read to read on one channel.

Simulated 5-mer reads go one after another through the bundled example's
configuration with no workers, so every read after the first starts from what
the channel learned on the reads before it. For each per-read shift spread
the script prints the lowest and mean identity, the count below 0.95 and the
time taken. Options of the [basecaller_hmm] section can be overridden to
compare configurations, e.g. --set min_scaling_quality=1e30.
Run after building: bench/read_shift_identity.py
"""

import argparse
import os
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))
sys.path.insert(0, os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(ROOT, "build", "python")))

import help_without_module  # noqa: E402
help_without_module.allow("brennvik")  # --help needs no module
import brennvik  # noqa: E402
import readsim  # noqa: E402


def write_config(out_dir, model, overrides):
    model_dir = os.path.join(out_dir, "model")
    os.makedirs(model_dir, exist_ok=True)
    model.write(os.path.join(model_dir, "model.txt"))
    with open(os.path.join(ROOT, "examples", "hmm_1d.cfg")) as f:
        lines = f.read().replace("@MODEL_PATH@", model_dir).replace("@MODEL@", "model.txt").splitlines()
    section = lines.index("[basecaller_hmm]")
    for key, value in overrides:
        end = next((i for i in range(section + 1, len(lines)) if lines[i].startswith("[")), len(lines))
        lines[section + 1:end] = [line for line in lines[section + 1:end] if not line.startswith(key + " =")]
        lines.insert(section + 1, "%s = %s" % (key, value))
    path = os.path.join(out_dir, "shift.cfg")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def simulate(model, count, length, shift_sd, scale_sd, seed):
    rng = np.random.default_rng(seed)
    return [readsim.simulate_read(model, length, rng, read_id="s%d" % i,
                                  shift=4.0 + rng.normal(0.0, shift_sd),
                                  scale=1.05 * (1.0 + rng.normal(0.0, scale_sd)),
                                  stall_samples=int(rng.integers(200, 800)))
            for i in range(count)]


def call_all(config, reads):
    """Identities of the reads called one after another on channel 1, and seconds taken."""
    caller = brennvik.Brennvik(os.path.join(ROOT, "examples", "hmm_1d.jsn"), config, 0)
    results = {}
    start = time.perf_counter()
    for read in reads:
        caller.pass_data(read.as_dict())
        results.update(caller.get_results())
    elapsed = time.perf_counter() - start
    caller.finish_all_jobs()
    results.update(caller.get_results())
    calls = [results.get(r.read_id, {}).get("basecall_1d_callback", {}).get("sequence", "") for r in reads]
    return [readsim.identity(c, r.sequence) for c, r in zip(calls, reads)], elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reads", type=int, default=40)
    parser.add_argument("--length", type=int, default=1500)
    parser.add_argument("--scale-sd", type=float, default=0.03)
    parser.add_argument("--shift-sd", type=float, nargs="+", default=[0.0, 2.0, 5.0])
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE")
    parser.add_argument("--verbose", action="store_true", help="list the reads below 0.95")
    args = parser.parse_args()

    model = readsim.make_model(5, seed=11)
    overrides = [item.split("=", 1) for item in args.set]
    with tempfile.TemporaryDirectory() as out:
        config = write_config(out, model, overrides)
        call_all(config, simulate(model, 2, args.length, 0.0, 0.0, args.seed))  # warm-up
        for shift_sd in args.shift_sd:
            reads = simulate(model, args.reads, args.length, shift_sd, args.scale_sd, args.seed)
            identities, elapsed = call_all(config, reads)
            bases = sum(len(r.sequence) for r in reads)
            print("shift sd %.1f pA, scale sd %.3f: identity min %.3f mean %.3f, %d of %d below 0.95, "
                  "%.2f s (%.0f bases/s)" % (shift_sd, args.scale_sd, min(identities), np.mean(identities),
                                             sum(i < 0.95 for i in identities), len(reads), elapsed,
                                             bases / elapsed))
            if args.verbose:
                for i, (read, identity) in enumerate(zip(reads, identities)):
                    if identity < 0.95:
                        print("  read %d: identity %.3f, shift %.2f, scale %.3f" % (i, identity, read.shift, read.scale))


if __name__ == "__main__":
    main()
