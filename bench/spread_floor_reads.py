#!/usr/bin/env python3
"""Calls of raw reads with events the HMM spread floor judges: reads of k-mer
models of several spread figures, with noise-free k-mers, and digitised
with a coarse step.

The HMM caller reads an event spread at or below its model's floor as no
spread. The floor is a ten-thousandth of the model's "figure", the 5th
percentile of its table's sd_mean. The event detector gives 1e-4 to an
event whose samples do not vary, which the floor passes for a figure of
1.0 pA and more.

For each figure of --figures ("example": the example's model as it is,
whose figure is 0.836 pA; a number: that model with its sd_mean column
scaled to it; --model-seed puts another model of readsim.make_model in
the example's place) the script simulates --reads reads of --length bases
from that model, with the example's pore scaling and stall, and calls them on
the hmm road, each on a fresh object without workers, in these cases:

  as simulated
  noise-free    5 % of the k-mers carry no sample noise (flat events: 1e-4)
  step S        the samples rounded to multiples of S pA, as a digitiser of
                that step gives them, for each S of --steps

The network roads (nn-events, nn-raw) call the same cases of the example's
model only, as their networks fit no other. Each read has its own seed, so
the cases and figures share their sequences, dwells and noise draws.

Per road, figure and case the script prints the floor, the events at
exactly 1e-4 among the calls' events, identity (range and mean) and
mean_qscore (range). With --peer DIR it calls the same reads with DIR's
module in a child process first, and adds per row how many reads were
called as the peer called them, how many got a lower or a higher identity
than the peer's, and the largest change each way. The peer's own table
follows, its floor column a ten-thousandth of the least sd_mean (the rule
of builds before the floor was taken from the 5th percentile).
Run after building: bench/spread_floor_reads.py [--peer DIR]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import glitch_identity as glitch  # noqa: E402  (sets the paths and imports the module)

basecall_example, readsim = glitch.basecall_example, glitch.readsim

DETECTOR_SPREAD = np.float32(1e-4)  # the event detector's spread for an event without variance
NETWORK_ROADS = ("nn-events", "nn-raw")


def model_of(figure, seed=7):
    model = readsim.make_model(5, seed=seed)
    return model if figure == "example" else model.with_spread_figure(float(figure))


def floor_of(model):
    return float(np.float32(1e-4) * np.float32(model.spread_figure()))


def simulate(k, count, length, seed):
    """Per read: (sequence, pore scaling and stall, noise-free k-mers, seed)."""
    rng = np.random.default_rng(seed)
    reads = []
    for i in range(count):
        sequence = readsim.random_sequence(length, rng)
        quiet = rng.random(len(sequence) - k + 1) < 0.05
        reads.append((sequence, dict(readsim.pore_scaling(rng), stall_samples=int(rng.integers(200, 1000))),
                      quiet, seed * 1000 + i))
    return reads


def case_read(model, read_id, plan, case):
    sequence, scaling, quiet, seed = plan
    read = readsim.simulate_read(model, 0, np.random.default_rng(seed), read_id=read_id, sequence=sequence,
                                 noise_free=quiet if case == "noise-free" else None, **scaling)
    if case.startswith("step "):
        step = np.float32(case.split()[1])
        read.raw = (np.round(read.raw / step) * step).astype(np.float32)
    return read


def config_of(out, road, figure, model):
    if road != "hmm":
        return basecall_example.write_config(out, road, os.path.join(glitch.EXAMPLES, "models"))
    folder = os.path.join(out, "figure_%s" % figure)
    os.makedirs(folder, exist_ok=True)
    model.write(os.path.join(folder, "kmer_model_5mer.txt"))
    return basecall_example.write_config(folder, "hmm", folder, "kmer_model_5mer.txt")


def measure(args, out):
    """{(road, figure, case): [(identity, mean_qscore, sequence, events at 1e-4, events)] per read}."""
    rows = {}
    for road in ["hmm"] + [r for r in NETWORK_ROADS if r in args.roads]:
        descriptor = os.path.join(glitch.EXAMPLES, basecall_example.ROADS[road] + ".jsn")
        for figure in args.figures if road == "hmm" else ["example"]:
            model = model_of(figure, args.model_seed if road == "hmm" else 7)
            config = config_of(out, road, figure, model)
            plans = simulate(model.k, args.reads, args.length, args.seed)
            for case in ["as simulated", "noise-free"] + ["step %g" % s for s in args.steps]:
                found = []
                for i, plan in enumerate(plans):
                    read = case_read(model, "r%d" % i, plan, case)
                    call = glitch.call(descriptor, config, read).get("basecall_1d_callback", {})
                    stdv = call.get("stdv", np.empty(0, np.float32))
                    found.append((readsim.identity(call.get("sequence", ""), read.sequence),
                                  call.get("mean_qscore", 0.0), call.get("sequence", ""),
                                  int(np.sum(stdv == DETECTOR_SPREAD)), len(stdv)))
                rows[(road, figure, case)] = found
                if not args.dump:
                    print_row(road, figure, floor_of(model) if road == "hmm" else None, case, found,
                              args.peer_rows.get((road, figure, case)))
    return rows


def span(values, digits):
    low, high = min(values), max(values)
    return "%.*f" % (digits, low) if round(low, digits) == round(high, digits) else \
        "%.*f-%.*f" % (digits, low, digits, high)


def print_row(road, figure, floor, case, found, peer):
    identity = [f[0] for f in found]
    flat, events = sum(f[3] for f in found), sum(f[4] for f in found)
    cells = [road, figure, "%.4g" % floor if floor is not None else "-", case,
             "%d of %d (%.2f %%)" % (flat, events, 100.0 * flat / events) if events else "-",
             "%s (%.3f)" % (span(identity, 3), np.mean(identity)), span([f[1] for f in found], 1)]
    if peer is not None:
        change = [f[0] - p[0] for f, p in zip(found, peer)]
        lower, higher = [-c for c in change if c < 0], [c for c in change if c > 0]
        cells += ["%d of %d" % (sum(f[2] == p[2] for f, p in zip(found, peer)), len(found)),
                  "%d (%.3f)" % (len(lower), max(lower)) if lower else "0",
                  "%d (%.3f)" % (len(higher), max(higher)) if higher else "0"]
    print("| " + " | ".join(str(c) for c in cells) + " |")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reads", type=int, default=32)
    parser.add_argument("--length", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=8)
    parser.add_argument("--model-seed", type=int, default=7,
                        help="seed of the hmm road's table (readsim.make_model(5, seed)); 7 is the example's")
    parser.add_argument("--figures", nargs="+", default=["example", "0.9999", "1.0", "1.04", "1.5", "2.0"])
    parser.add_argument("--steps", type=float, nargs="+", default=[0.2, 0.35, 0.5, 0.7, 1.0])
    parser.add_argument("--roads", nargs="+", default=["hmm"] + list(NETWORK_ROADS),
                        choices=["hmm"] + list(NETWORK_ROADS))
    parser.add_argument("--peer", metavar="DIR", help="directory of a peer's brennvik module")
    parser.add_argument("--dump", help=argparse.SUPPRESS)  # the peer's child: per-read results as JSON
    args = parser.parse_args()

    args.peer_rows = {}
    if args.peer:
        with tempfile.TemporaryDirectory() as out:
            dump = os.path.join(out, "peer.json")
            command = [sys.executable, os.path.abspath(__file__), "--dump", dump, "--reads", str(args.reads),
                       "--length", str(args.length), "--seed", str(args.seed),
                       "--model-seed", str(args.model_seed), "--figures", *args.figures,
                       "--steps", *map(repr, args.steps), "--roads", *args.roads]
            env = dict(os.environ, BRENNVIK_MODULE_DIR=os.path.abspath(args.peer))
            subprocess.run(command, env=env, check=True)
            with open(dump) as f:
                args.peer_rows = {tuple(row["key"]): row["reads"] for row in json.load(f)}
    if not args.dump:
        print(glitch.machine.describe())
        print("module: %s" % os.path.dirname(glitch.brennvik.__file__))
        header = ["road", "figure (pA)", "floor", "case", "events at 1e-4", "identity (mean)", "mean_qscore"]
        if args.peer:
            header += ["called as the peer", "lower than the peer (largest)", "higher (largest)"]
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
    with tempfile.TemporaryDirectory() as out:
        rows = measure(args, out)
    if args.dump:
        with open(args.dump, "w") as f:
            json.dump([{"key": list(key), "reads": value} for key, value in rows.items()], f)
        return
    if args.peer:
        print("\npeer %s:" % args.peer)
        print("| road | figure (pA) | floor of the least sd_mean | case | events at 1e-4 | identity (mean) | "
              "mean_qscore |")
        print("|---|---|---|---|---|---|---|")
        for (road, figure, case), found in args.peer_rows.items():
            least = np.min(np.float32(["%.4f" % v for v in model_of(figure, args.model_seed).sd_mean]))
            print_row(road, figure, float(np.float32(1e-4) * least) if road == "hmm" else None, case, found, None)
    print(glitch.machine.describe())


if __name__ == "__main__":
    main()
