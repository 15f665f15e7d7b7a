#!/usr/bin/env python3
"""How often one glitch sample inside a hairpin's poly-T stretch hides the
hairpin from the splitter.

Hairpin reads of the `hmm-2d` example road (1,000-base strands, the example's
model, configuration and signature) are called on a fresh object each,
without workers: clean, and with one sample of the poly-T stretch set to each
value at 10%, 50% and 90% into the stretch. Per value and position the script
prints how many reads still have their hairpin found (`hairpin_found` of
hairpin_splitter_summary). --peer DIR runs the same reads, in the same run,
with the module built in DIR; repeat it for more peers.
Run after building: bench/hairpin_glitch.py [--reads N] [--seeds S ...] [--peer DIR]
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

import help_without_module  # noqa: E402
help_without_module.allow("brennvik")  # --help needs no module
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


def label(value):
    """The value in pA, or its name (max, lowest)."""
    names = {v: k for k, v in glitch_identity.VALUE_NAMES.items()}
    return names.get(value, "{:,.0f} pA".format(value))


def glitched(read, fraction, value):
    out = copy.copy(read)
    out.raw = read.raw.copy()
    out.raw[read.split_sample + POLYT_START + int(fraction * hairpin_sim.POLYT_SAMPLES)] = value
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reads", type=int, default=6, help="reads per seed")
    parser.add_argument("--seeds", type=int, nargs="+", default=[7, 8])
    parser.add_argument("--values", type=glitch_identity.spike_value, nargs="+",
                        default=[1e4, 1e6, -1e4, glitch_identity.FLOAT32_MAX, -glitch_identity.FLOAT32_MAX])
    parser.add_argument("--peer", metavar="DIR", action="append", default=[],
                        help="directory of a peer's brennvik module (repeat for more peers)")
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
                print("| {} | {:.0f}% | {} of {} |".format(label(value), 100 * fraction, kept, len(reads)))
                sys.stdout.flush()
    print(machine.describe())
    glitch_identity.run_peers(args.peer, [sys.executable, os.path.abspath(__file__), "--reads", str(args.reads),
                                          "--seeds", *map(str, args.seeds),
                                          "--values", *glitch_identity.value_args(args.values)])


if __name__ == "__main__":
    main()
