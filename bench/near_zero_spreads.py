#!/usr/bin/env python3
"""Calls of reads whose event spreads lie at or near 0, against the same
reads with their own spreads, on the HMM roads.

Three sets of reads, each called on a fresh object without workers:

  pairs     the 1D-squared pair road (examples/hmm_1dsq.jsn): molecules of
            --length bases as twod_sim.pair_record makes them, "clean" (its
            default noise) and "noisy" (level noise 5 pA, spreads times e to
            a normal noise of sd 0.5), with every spread of the template, or
            of both strands, set to each value of --values
  events    the same clean pairs' strands re-called by a 1D HMM caller
            (prepare_1dsq -> basecaller_hmm -> call_handler, template and
            complement), with every spread of both strands at each value
  samples   raw reads of examples/basecall_example.py's hmm road (its
            k-mer model, pore scaling and stall): as simulated, with 5 % of
            their k-mers noise-free (the event detector gives a flat event
            1e-4) or all of them, and clipped at 120 pA and at 100 pA

For every set and case it prints the range over the reads of identity, of
call length over the molecule's length and of mean_qscore (2D calls on the
pair road, the template and complement calls on the others), and of each
read's identity and mean_qscore less the same read's with its own spreads
("own"; "as simulated" for the raw reads). --odd-row gives the callers a
table with one k-mer's sd_mean at 1e-6 (the reads stay the model's). --peer DIR
runs the same reads, in the same run, with the module built in DIR (a build
of main before a change) and prints its table after this one.
Run after building: bench/near_zero_spreads.py [--peer DIR]
"""

import argparse
import os
import sys
import tempfile

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(ROOT, "examples")
sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))
sys.path.insert(0, EXAMPLES)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(ROOT, "build", "python")))

import help_without_module  # noqa: E402
help_without_module.allow("brennvik")  # --help needs no module
import basecall_example  # noqa: E402
import brennvik  # noqa: E402
import glitch_identity  # noqa: E402
import hairpin_sim  # noqa: E402
import machine  # noqa: E402
import readsim  # noqa: E402
import twod_sim  # noqa: E402

VALUES = ("0", "1e-37", "1e-20", "1e-15", "1e-10", "1e-8", "1e-6", "1e-4")
MODEL = "kmer_model_5mer.txt"
STRANDS = ("template", "complement")
SAMPLE_CASES = ("as simulated", "5% of k-mers noise-free", "every k-mer noise-free", "clipped at 120 pA",
                "clipped at 100 pA")


def configs(out, model, odd_row):
    """(pair road configuration, strand road configuration, 1D road
    configuration); with odd_row the table gives k-mer 100 an sd_mean of
    1e-6 (a user's table with one odd row), the reads stay the model's."""
    if odd_row:
        model.with_one_sd_mean(100, 1e-6).write(os.path.join(out, MODEL), "%.6g")
    else:
        model.write(os.path.join(out, MODEL))
    twod_sim.write_mismatch_matrix(os.path.join(out, "mismatch_matrix.txt"))
    with open(os.path.join(EXAMPLES, "hmm_2d.cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", out).replace("@MODEL@", MODEL)
    paths = []
    for name, text in (("pair.cfg", twod_sim.pair_config(text)), ("strands.cfg", twod_sim.strand_config(text))):
        paths.append(os.path.join(out, name))
        with open(paths[-1], "w") as f:
            f.write(text)
    return paths + [basecall_example.write_config(out, "hmm", out, MODEL)]


def with_spreads(read, strands, value):
    out = dict(read)
    for strand in strands:
        out[strand + "_stdv"] = np.full_like(read[strand + "_stdv"], value)
    return out


def call(descriptor, config, read, callbacks):
    caller = brennvik.Brennvik(descriptor, config, 0)
    caller.pass_data(read)
    results = caller.get_results()
    caller.finish_all_jobs()
    results.update(caller.get_results())
    record = results.get(read["read_id"], {})
    return [record.get(name, {}) for name in callbacks]


def rows_of(calls):
    """(identity, length ratio, mean_qscore) of each (call, truth)."""
    return np.array([(readsim.identity(c.get("sequence", ""), truth), len(c.get("sequence", "")) / len(truth),
                      c.get("mean_qscore", 0.0)) for c, truth in calls])


def span(values, digits):
    low, high = float(np.min(values)), float(np.max(values))
    return ("%.*f" % (digits, low)) if round(low, digits) == round(high, digits) else \
        "%.*f-%.*f" % (digits, low, digits, high)


def print_row(road, reads, case, rows, own):
    """One table row; the last two columns are each read's figure less the
    same read's with its own spreads (as simulated)."""
    print("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
        road, reads, case, span(rows[:, 0], 3), span(rows[:, 1], 2), span(rows[:, 2], 1),
        span(rows[:, 0] - own[:, 0], 3), span(rows[:, 2] - own[:, 2], 1)))
    sys.stdout.flush()


def sample_read(model, length, rng, read_id, case):
    """A read of the example's hmm road (its pore scaling and stall) in one of SAMPLE_CASES."""
    sequence = readsim.random_sequence(length, rng)
    quiet = rng.random(len(sequence) - model.k + 1) < (1.0 if case.startswith("every") else 0.05)
    read = readsim.simulate_read(model, 0, rng, read_id=read_id, sequence=sequence,
                                 stall_samples=int(rng.integers(200, 1000)), **readsim.pore_scaling(rng),
                                 noise_free=quiet if "noise-free" in case else None)
    if case.startswith("clipped"):
        read.raw = np.minimum(read.raw, float(case.split()[2])).astype(np.float32)
    return read


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pairs", type=int, default=4, help="molecules per pair set")
    parser.add_argument("--length", type=int, default=400, help="bases per molecule")
    parser.add_argument("--reads", type=int, default=4, help="raw reads per sample case")
    parser.add_argument("--read-length", type=int, default=2000)
    parser.add_argument("--values", nargs="+", default=list(VALUES))
    parser.add_argument("--sets", nargs="+", default=["pairs", "events", "samples"],
                        choices=("pairs", "events", "samples"))
    parser.add_argument("--odd-row", action="store_true", help="the callers' table with k-mer 100 at sd_mean 1e-6")
    parser.add_argument("--peer", action="append", default=[], help="module directory of another build")
    args = parser.parse_args()

    print(machine.describe())
    print("module: %s" % os.path.dirname(brennvik.__file__))
    print("| road | reads | spreads | identity | length / molecule | mean_qscore | identity over own | "
          "mean_qscore over own |")
    print("|---|---|---|---|---|---|---|---|")
    model = readsim.make_model(5, seed=7)
    with tempfile.TemporaryDirectory() as out:
        pair_cfg, strand_cfg, raw_cfg = configs(out, model, args.odd_row)
        pair_desc = os.path.join(EXAMPLES, "hmm_1dsq.jsn")
        rng = np.random.default_rng(4)
        sets = {"clean": [], "noisy": []}
        for i in range(args.pairs):
            for name, noise in (("clean", {}), ("noisy", {"level_noise": 5.0, "spread_noise": 0.5})):
                molecule = readsim.random_sequence(args.length, rng)
                sets[name].append((twod_sim.pair_record(model, "%s%d" % (name, i), molecule, rng, **noise),
                                   molecule))
        cases = [((), None)] + [(strands, float(v)) for v in args.values for strands in (("template",), STRANDS)]
        if "pairs" in args.sets:
            for name, pairs in sets.items():
                for strands, value in cases:
                    calls = [(call(pair_desc, pair_cfg, with_spreads(read, strands, value), ["basecall_2d_callback"])[0],
                              molecule) for read, molecule in pairs]
                    rows = rows_of(calls)
                    own = rows if value is None else own
                    case = "own" if value is None else "%s at %g" % ("+".join(s[0] for s in strands), value)
                    print_row("pair, 2D call", name, case, rows, own)
        if "events" in args.sets:
            callbacks = ["basecall_%s_callback" % s for s in STRANDS]
            for value in [None] + [float(v) for v in args.values]:
                calls = []
                for read, molecule in sets["clean"]:
                    truths = (molecule, hairpin_sim.reverse_complement(molecule))
                    found = call(twod_sim.strand_road(), strand_cfg, read if value is None else
                                 with_spreads(read, STRANDS, value), callbacks)
                    calls += list(zip(found, truths))
                rows = rows_of(calls)
                own = rows if value is None else own
                print_row("pair strands, 1D calls", "clean", "own" if value is None else "t+c at %g" % value,
                          rows, own)
        if "samples" in args.sets:
            for case in SAMPLE_CASES:
                rng = np.random.default_rng(8)
                calls = []
                for i in range(args.reads):
                    read = sample_read(model, args.read_length, rng, "r%d" % i, case)
                    found = call(os.path.join(EXAMPLES, "hmm_1d.jsn"), raw_cfg, read.as_dict(),
                                 ["basecall_1d_callback"])
                    calls.append((found[0], read.sequence))
                rows = rows_of(calls)
                own = rows if case == SAMPLE_CASES[0] else own
                print_row("hmm, 1D calls", args.reads, case, rows, own)
    glitch_identity.run_peers(args.peer, [
        sys.executable, os.path.abspath(__file__), "--pairs", str(args.pairs), "--length", str(args.length),
        "--reads", str(args.reads), "--read-length", str(args.read_length), "--values", *args.values,
        "--sets", *args.sets] + ["--odd-row"] * args.odd_row)


if __name__ == "__main__":
    main()
