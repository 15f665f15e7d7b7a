#!/usr/bin/env python3
"""Identity of reads whose scale and shift jump from read to read on one channel,
against the same reads called alone, on the 1D and the 2D HMM roads.

Simulated 5-mer reads (or two-strand hairpin reads for the 2D road) go one
after another through the bundled example's configuration, so every read
after the first is called on a channel that earlier reads have used. Scales
are drawn from [0.8, 1.2], alternating between the upper and the lower half,
shifts from a normal around 0. Each read is also called alone, on a fresh
object. Per road and worker count the script prints the lowest identity, the
largest drop against the read called alone, the reads below 0.95 and, on the
2D road, the lowest margin of the 2D call over the better of its two strands
and the reads whose hairpin the splitter did not find (they get no 2D call);
and the time taken.
Options can be overridden, e.g. --set new_read_iterations=6 (a key of the
[basecaller_hmm] section) or --set basecaller_2d.band_size=8.
Run after building: bench/read_scale_identity.py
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
import hairpin_sim  # noqa: E402
import readsim  # noqa: E402
import twod_sim  # noqa: E402

ROADS = {"1d": "hmm_1d", "2d": "hmm_2d"}
MODEL = "model.txt"


def write_config(out_dir, road, overrides):
    """The road's example configuration over the model in out_dir/model."""
    model_dir = os.path.join(out_dir, "model")
    with open(os.path.join(ROOT, "examples", ROADS[road] + ".cfg")) as f:
        lines = f.read().replace("@MODEL_PATH@", model_dir).replace("@MODEL@", MODEL).splitlines()
    for key, value in overrides:
        name, key = key.split(".", 1) if "." in key else ("basecaller_hmm", key)
        section = lines.index("[%s]" % name)
        end = next((i for i in range(section + 1, len(lines)) if lines[i].startswith("[")), len(lines))
        lines[section + 1:end] = [line for line in lines[section + 1:end] if not line.startswith(key + " =")]
        lines.insert(section + 1, "%s = %s" % (key, value))
    path = os.path.join(out_dir, road + ".cfg")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def scalings(count, shift_sd, rng):
    """Scale from the upper half of [0.8, 1.2] for even reads, the lower half for odd ones."""
    return [{"scale": float(rng.uniform(1.0, 1.2) if i % 2 == 0 else rng.uniform(0.8, 1.0)),
             "shift": float(rng.normal(0.0, shift_sd))} for i in range(count)]


def simulate(road, model, count, length, shift_sd, seed):
    rng = np.random.default_rng(seed)
    reads = []
    for i, scaling in enumerate(scalings(count, shift_sd, rng)):
        stall = int(rng.integers(200, 800))
        if road == "1d":
            reads.append(readsim.simulate_read(model, length, rng, read_id="r%d" % i, stall_samples=stall, **scaling))
        else:
            reads.append(hairpin_sim.simulate_hairpin_read(model, length, rng, read_id="r%d" % i,
                                                           stall_samples=stall, **scaling))
    return reads


def run(road, config, reads, workers):
    """Every read's results, and the seconds taken."""
    caller = brennvik.Brennvik(os.path.join(ROOT, "examples", ROADS[road] + ".jsn"), config, workers)
    results = {}
    pending = list(reversed(reads))
    start = time.perf_counter()
    while pending or len(results) < len(reads):
        if pending and (workers == 0 or caller.workers_ready() > 0):
            caller.pass_data(pending.pop().as_dict())
            if workers:
                continue
        harvest = caller.get_results()
        results.update(harvest)
        if workers and not harvest:
            time.sleep(0.001)
    caller.finish_all_jobs()
    results.update(caller.get_results())
    return results, time.perf_counter() - start


def identities(road, results, read):
    """1D: (call,); 2D: (template, complement, 2D)."""
    record = results.get(read.read_id, {})

    def ident(callback, truth):
        return readsim.identity(record.get(callback, {}).get("sequence", ""), truth)

    if road == "1d":
        return (ident("basecall_1d_callback", read.sequence),)
    return (ident("basecall_template_callback", read.template),
            ident("basecall_complement_callback", read.complement),
            ident("basecall_2d_callback", read.template))


def hairpin_missed(results, reads):
    return sum(not results.get(r.read_id, {}).get("hairpin_splitter_summary", {}).get("hairpin_found", False)
               for r in reads)


def report(road, workers, reads, together, alone, elapsed, bases, missed, verbose):
    n = len(together[0])
    names = ("1D",) if n == 1 else ("template", "complement", "2D")
    parts = []
    for k, name in enumerate(names):
        ident = np.array([t[k] for t in together])
        drop = np.array([a[k] - t[k] for a, t in zip(alone, together)])
        parts.append("%s min %.4f mean %.4f drop max %.4f, %d below 0.95" % (
            name, ident.min(), ident.mean(), drop.max(), int((ident < 0.95).sum())))
    line = "%s road, %d workers: %s" % (road.upper(), workers, "; ".join(parts))
    if n == 3:
        margin = [t[2] - max(t[0], t[1]) for t in together]
        line += "; 2D - better strand min %+.4f (%d below -0.002); hairpin not found in %d" % (
            min(margin), sum(m < -0.002 for m in margin), missed)
    print(line + "; %.2f s, %.0f bases/s" % (elapsed, bases / elapsed))
    if verbose:
        for i, (read, t, a) in enumerate(zip(reads, together, alone)):
            print("  read %2d scale %.3f shift %+6.2f: %s (alone %s)" % (
                i, read.scale, read.shift, " ".join("%.4f" % x for x in t), " ".join("%.4f" % x for x in a)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reads", type=int, default=40)
    parser.add_argument("--length", type=int, default=2000)
    parser.add_argument("--shift-sd", type=float, default=10.0)
    parser.add_argument("--roads", nargs="+", default=["1d", "2d"], choices=sorted(ROADS))
    parser.add_argument("--workers", type=int, nargs="+", default=[0, 2])
    parser.add_argument("--seed", type=int, default=17)
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE")
    parser.add_argument("--verbose", action="store_true", help="list every read")
    args = parser.parse_args()

    model = readsim.make_model(5, seed=11)
    overrides = [item.split("=", 1) for item in args.set]
    with tempfile.TemporaryDirectory() as out:
        os.makedirs(os.path.join(out, "model"))
        model.write(os.path.join(out, "model", MODEL))
        twod_sim.write_mismatch_matrix(os.path.join(out, "model", "mismatch_matrix.txt"))
        for road in args.roads:
            config = write_config(out, road, overrides)
            reads = simulate(road, model, args.reads, args.length, args.shift_sd, args.seed)
            alone = [identities(road, run(road, config, [read], 0)[0], read) for read in reads]
            bases = sum(len(r.sequence if road == "1d" else r.template + r.complement) for r in reads)
            for workers in args.workers:
                results, elapsed = run(road, config, reads, workers)
                together = [identities(road, results, read) for read in reads]
                missed = hairpin_missed(results, reads) if road == "2d" else 0
                report(road, workers, reads, together, alone, elapsed, bases, missed, args.verbose)


if __name__ == "__main__":
    main()
