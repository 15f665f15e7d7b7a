#!/usr/bin/env python3
"""How often one glitch sample inside a hairpin's poly-T stretch hides the
hairpin from the splitter.

Hairpin reads of the `hmm-2d` example road (1,000-base strands, the example's
model, configuration and signature) are called on a fresh object each,
without workers: clean, and with one sample of the poly-T stretch set to each
value at 10%, 50% and 90% into the stretch. Per value and position the script
prints how many reads still have their hairpin found (`hairpin_found` of
hairpin_splitter_summary).
Run after building: bench/hairpin_glitch.py [--reads N] [--seeds S ...]
"""

import argparse
import copy
import os
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))
sys.path.insert(0, os.path.join(ROOT, "examples"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(ROOT, "build", "python")))

import brennvik  # noqa: E402
import glitch_identity  # noqa: E402
import hairpin_sim  # noqa: E402
import machine  # noqa: E402
import road_2d  # noqa: E402

POSITIONS = (0.1, 0.5, 0.9)
POLYT_START = hairpin_sim.PEAK_SAMPLES + hairpin_sim.SLOPE_SAMPLES  # from the read's split sample


def found(descriptor, config, read):
    return glitch_identity.call(descriptor, config, read).get("hairpin_splitter_summary", {}).get("hairpin_found",
                                                                                                    False)


def glitched(read, fraction, value):
    out = copy.copy(read)
    out.raw = read.raw.copy()
    out.raw[read.split_sample + POLYT_START + int(fraction * hairpin_sim.POLYT_SAMPLES)] = value
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reads", type=int, default=6, help="reads per seed")
    parser.add_argument("--seeds", type=int, nargs="+", default=[7, 8])
    parser.add_argument("--values", type=float, nargs="+", default=[1e4, 1e6, -1e4])
    args = parser.parse_args()

    print(machine.describe())
    print("module: %s" % os.path.dirname(brennvik.__file__))
    descriptor = road_2d.descriptor("hmm-2d")
    with tempfile.TemporaryDirectory() as out:
        reads = []  # (configuration, read): each seed has its own model
        for seed in args.seeds:
            config, simulated = road_2d.make_inputs(os.path.join(out, str(seed)), 5, args.reads, 1000, seed, 1.0)
            reads += [(config, read) for read in simulated]
        print("| glitch sample | position in the poly-T stretch | hairpins found |")
        print("|---|---|---|")
        print("| none | | %d of %d |" % (sum(found(descriptor, c, r) for c, r in reads), len(reads)))
        for value in args.values:
            for fraction in POSITIONS:
                kept = sum(found(descriptor, c, glitched(r, fraction, value)) for c, r in reads)
                print("| {:,.0f} pA | {:.0f}% | {} of {} |".format(value, 100 * fraction, kept, len(reads)))
                sys.stdout.flush()
    print(machine.describe())


if __name__ == "__main__":
    main()
