#!/usr/bin/env python3
"""Calls of reads in other units than pA against the same reads in pA.

Simulated example reads (those of bench/glitch_identity.py: 2,000 bases, the
example's model and configuration) are called on a fresh object each,
without workers: in pA, and with their samples and the trimmer's
`ev_threshold` multiplied by each factor, on the 1D roads. Per road and
factor the script prints the mean identity in pA and in the other unit, the
largest drop of one read, how many calls have the same bases as in pA, the
mean `mean_qscore` in pA and in the other unit, and on the event roads the
range of event counts.
--peer DIR runs the same reads, in the same run, with the module built in DIR
and prints its table after this one; repeat it for more peers.
Run after building: bench/units_identity.py [--peer DIR]
"""

import argparse
import copy
import os
import sys
import tempfile

import numpy as np

import glitch_identity as glitch

ROADS = ("hmm", "nn-events", "nn-raw")
EV_THRESHOLD = 2.0  # the example configurations' data_trimmer.ev_threshold


def in_units(read, factor):
    out = copy.copy(read)
    out.raw = (read.raw * np.float32(factor)).astype(np.float32)
    return out


def calls(road, descriptor, config, reads, factor):
    """(identity, bases, events) of every read in the unit."""
    glitch.override(config, [("data_trimmer.ev_threshold", repr(EV_THRESHOLD * factor))])
    out = []
    for read in reads:
        record = glitch.call(descriptor, config, in_units(read, factor))
        call = record.get("basecall_1d_callback", {})
        out.append((glitch.identities(road, record, read)[0], call.get("sequence"),
                    record.get("event_detector_summary", {}).get("num_events"), call.get("mean_qscore", 0.0)))
    return out


def report(roads, count, length, seed, factors):
    print(glitch.machine.describe())
    print("module: %s" % os.path.dirname(glitch.brennvik.__file__))
    print("| road | factor | identity in pA | identity in the unit | largest drop | same bases as in pA | "
          "mean_qscore in pA | in the unit | events |")
    print("|---|---|---|---|---|---|---|---|---|")
    for road in roads:
        with tempfile.TemporaryDirectory() as out:
            descriptor, config, reads = glitch.inputs(out, road, count, length, seed)
            plain = calls(road, descriptor, config, reads, 1.0)
            for factor in factors:
                other = calls(road, descriptor, config, reads, factor)
                events = [o[2] for o in other if o[2] is not None]
                print("| %s | %g | %.4f | %.4f | %.4f | %d of %d | %.1f | %.1f | %s |" % (
                    road, factor, np.mean([p[0] for p in plain]), np.mean([o[0] for o in other]),
                    max(p[0] - o[0] for p, o in zip(plain, other)),
                    sum(p[1] == o[1] for p, o in zip(plain, other)), len(reads),
                    np.mean([p[3] for p in plain]), np.mean([o[3] for o in other]),
                    "%d-%d" % (min(events), max(events)) if events else ""))
                sys.stdout.flush()
    print(glitch.machine.describe())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reads", type=int, default=4, help="reads per road")
    parser.add_argument("--length", type=int, default=2000)
    parser.add_argument("--roads", nargs="+", default=list(ROADS), choices=ROADS)
    parser.add_argument("--factors", type=float, nargs="+", default=[1e4, 1e5])
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--peer", metavar="DIR", action="append", default=[],
                        help="directory of a peer's brennvik module (repeat for more peers)")
    args = parser.parse_args()

    report(args.roads, args.reads, args.length, args.seed, args.factors)
    command = [sys.executable, os.path.abspath(__file__), "--reads", str(args.reads), "--length", str(args.length),
               "--seed", str(args.seed), "--roads", *args.roads, "--factors", *map(repr, args.factors)]
    glitch.run_peers(args.peer, command)


if __name__ == "__main__":
    main()
