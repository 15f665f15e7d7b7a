#!/usr/bin/env python3
"""Identity of reads with one glitch sample against the same reads without it.

Simulated example reads (those of examples/basecall_example.py: 2,000 bases,
the example's k-mer model and configuration) are called on a fresh object
each, without workers: once clean, and once per spike value and position with
one sample set to that value. Positions are fractions of the strand: "start"
(5% in), "middle" and "end" (95%); on the 2D roads of the template strand,
and "complement" is the middle of the complement strand. "stall-50" and
"stall-100" are samples 50 and 100 of the open-pore stall before the
strand; on the 2D roads "hairpin" is the middle of the hairpin's poly-T
stretch. Chunk edges, named with --positions only: "first" and "last"
are the read's first and last samples; "chunk-end" and "chunk-start", which
need --slice-length, the last sample of the trimmer's first chunk out and
the first of its second (the stall the trimmer cut from the clean read plus
7,999 and 8,000, the example's `min_samples_out`). --positions picks some
of them. --slice-length N puts a read slicer with slices of N samples in
front of every road: the trimmer then holds the slices and sends chunks of
8,000 samples (a whole read, as the example passes it, goes out as one).
Per road, spike value and position the script prints the mean identity of
the clean and of the spiked reads and the largest drop of one read (clean
minus spiked); on the 2D roads for the template, complement and 2D calls.
It also counts the spiked reads whose events moved (the start or length of
an event of a 1D call differs from the clean call's, or its event count),
gives the farthest moved boundary from the glitch sample (a boundary of one
call that the other lacks; from the first sample of a burst) and the largest
move (from such a boundary to the nearest one the other call lacks), counts
the reads with an event more or fewer, and those with NaN or infinity in a
float array or a float value of any result.

--burst N sets N consecutive samples from each position on instead of one;
--fraction F sets a fraction F of the samples from the strand's start to the
read's end, chosen at random, and reports them as position "scattered";
--every K sets every K-th sample from the strand's start on (dense
glitches), reported as position "every-K".
Spike values are numbers in pA; "max" is the largest float32 and "lowest"
its negative (argparse takes a negative number only in plain decimal form,
such as -10000). --zero-tail F gives every read, clean and spiked, a tail of
zeros F times its length (a zero-filled stretch).
Options can be overridden, e.g. --set basecaller_hmm.ignore_prob=0 or
--set basecaller_hmm.use_coarse_scaling=false (section.key of the road's
configuration). --peer DIR runs the same reads, in the same run, with the
module built in DIR (e.g. a build of main before a change) and prints its
table after this one; repeat it for more peers.
Run after building: bench/glitch_identity.py [--peer DIR]
"""

import argparse
import copy
import json
import os
import subprocess
import sys
import tempfile
import time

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
import hairpin_sim  # noqa: E402
import machine  # noqa: E402
import readsim  # noqa: E402
import road_2d  # noqa: E402

ROADS = ("hmm", "hmm-2d", "nn-events", "nn-2d", "nn-raw")
FLOAT32_MAX = float(np.float32(3.4028235e38))
VALUE_NAMES = {"max": FLOAT32_MAX, "lowest": -FLOAT32_MAX}
POSITIONS = {"start": 0.05, "middle": 0.5, "end": 0.95}
STALL_POSITIONS = {"stall-50": 50, "stall-100": 100}
EDGE_POSITIONS = ("first", "last", "chunk-end", "chunk-start")
CHUNK_SAMPLES = 8000  # the example roads' data_trimmer.min_samples_out
STALL_EDGE = 180.0


def override(config, overrides):
    """Rewrites config with each section.key = value in place of its line."""
    with open(config) as f:
        lines = f.read().splitlines()
    for key, value in overrides:
        section, key = key.split(".", 1)
        first = lines.index("[%s]" % section) + 1
        end = next((i for i in range(first, len(lines)) if lines[i].startswith("[")), len(lines))
        lines[first:end] = [line for line in lines[first:end] if not line.startswith(key + " =")]
        lines.insert(first, "%s = %s" % (key, value))
    with open(config, "w") as f:
        f.write("\n".join(lines) + "\n")


def sliced(descriptor, config, slice_length):
    """The descriptor (as JSON text) with a read slicer of slices of
    `slice_length` samples in front of its data trimmer; the setting added to
    the configuration."""
    with open(descriptor) as f:
        desc = json.load(f)
    desc["nodes"]["read_slicer"] = "read_slicer"
    desc["entry"] = {"node": "read_slicer", "method": "accept_entire_read"}
    desc["links"].insert(0, {"name": "accept_sliced_read", "source": "read_slicer", "destination": "data_trimmer",
                             "method": "accept_raw_read"})
    with open(config, "a") as f:
        f.write("[read_slicer]\nslice_length = %d\n" % slice_length)
    return json.dumps(desc)


def inputs(out, road, count, length, seed, slice_length=0):
    """Descriptor, configuration and reads of the road, as the example makes
    them; with a read slicer in front for a `slice_length` above 0."""
    if road in road_2d.ROADS:
        config, reads = road_2d.make_inputs(out, 5, count, length, seed, 1.0, road)
        descriptor = road_2d.descriptor(road)
    else:
        config, reads = basecall_example.make_inputs(out, 5, count, length, seed, road)
        descriptor = os.path.join(EXAMPLES, basecall_example.ROADS[road] + ".jsn")
    if slice_length > 0:
        descriptor = sliced(descriptor, config, slice_length)
    return descriptor, config, reads


def strand_start(road, read):
    """Index of the first sample of the (template) strand."""
    if road in road_2d.ROADS:
        return read.stall_samples
    # The 1D reads' open-pore stall (220 pA) lies far above every strand level.
    return int(np.argmax(read.raw < STALL_EDGE))


def spike_sample(road, read, position, clean=None):
    """Index of the sample at `position` of the strand, stall or stretch it
    names; chunk edges from the stall the trimmer cut from the read's clean
    record `clean`."""
    if position in STALL_POSITIONS:
        return STALL_POSITIONS[position]
    if position in ("first", "last"):
        return 0 if position == "first" else len(read.raw) - 1
    if position in ("chunk-end", "chunk-start"):
        return clean["data_trimmer_summary"]["stall_duration"] + CHUNK_SAMPLES - (position == "chunk-end")
    if position == "hairpin":
        polyt = read.split_sample + hairpin_sim.PEAK_SAMPLES + hairpin_sim.SLOPE_SAMPLES
        return polyt + hairpin_sim.POLYT_SAMPLES // 2
    if road not in road_2d.ROADS:
        first, end = strand_start(road, read), len(read.raw)
    elif position == "complement":
        first, end = read.complement_sample, len(read.raw)
    else:
        first, end = strand_start(road, read), read.split_sample
    return first + int(POSITIONS.get(position, 0.5) * (end - first))


def road_positions(road):
    """Every position the road's reads have."""
    return list(POSITIONS) + list(STALL_POSITIONS) + (["complement", "hairpin"] if road in road_2d.ROADS else [])


def identities(road, record, read):
    """1D: (call,); 2D: (template, complement, 2D)."""
    if road in road_2d.ROADS:
        return tuple(readsim.identity(record.get(callback, {}).get("sequence", ""), getattr(read, truth))
                     for _, callback, truth in road_2d.CALLS)
    return (readsim.identity(record.get("basecall_1d_callback", {}).get("sequence", ""), read.sequence),)


def boundaries(call):
    """Sample indices at which the call's events start, and where its last ends."""
    start, length = call.get("start", np.empty(0, np.uint64)), call.get("length", np.empty(0, np.uint64))
    return set(start.tolist()) | ({int(start[-1] + length[-1])} if len(start) else set())


def events_moved(road, clean, spiked, glitch):
    """None when the events of the 1D calls of the spiked read start and end
    where the clean read's do; else (the farthest boundary of one call that
    the other lacks, in samples from the glitch sample `glitch` (None if not
    one place), the largest distance from such a boundary to the nearest one
    the other call lacks, whether the calls differ in event count)."""
    callbacks = [c for _, c, _ in road_2d.CALLS[:2]] if road in road_2d.ROADS else ["basecall_1d_callback"]
    farthest = move = 0
    count_changed = moved = False
    for callback in callbacks:
        a, b = clean.get(callback, {}), spiked.get(callback, {})
        only_a, only_b = boundaries(a) - boundaries(b), boundaries(b) - boundaries(a)
        count_changed |= len(a.get("start", [])) != len(b.get("start", []))
        moved |= bool(only_a or only_b) or not np.array_equal(a.get("length", []), b.get("length", []))
        for mine, other in ((only_a, only_b), (only_b, only_a)):
            for boundary in mine:
                farthest = max(farthest, abs(boundary - glitch)) if glitch is not None else farthest
                move = max(move, min(abs(boundary - o) for o in other)) if other else move
    return (farthest if glitch is not None else None, move, count_changed) if moved else None


def non_finite(record):
    """Whether a float array or a float value of any result is or holds NaN
    or infinity."""
    return any((isinstance(v, np.ndarray) and v.dtype.kind == "f" or isinstance(v, float)) and not np.all(np.isfinite(v))
               for summary in record.values() for v in summary.values())


def zero_tailed(read, factor):
    """The read with zeros `factor` times its length after it."""
    out = copy.copy(read)
    out.raw = np.concatenate([read.raw, np.zeros(int(factor * len(read.raw)), dtype=read.raw.dtype)])
    return out


def results(descriptor, config, read):
    """Every record a fresh object without workers gives for the read."""
    caller = brennvik.Brennvik(descriptor, config, 0)
    caller.pass_data(read.as_dict())
    records = caller.get_results()
    caller.finish_all_jobs()
    records.update(caller.get_results())
    return records


def call(descriptor, config, read):
    """The read's record from a fresh object without workers."""
    return results(descriptor, config, read).get(read.read_id, {})


def spike_samples(road, read, position, burst, fraction, seed, clean):
    """Indices of the samples set to the spike value: `burst` samples from
    `position` on; at position "scattered" a `fraction` of the samples from
    the strand's start to the read's end, chosen at random; at "every-K"
    every K-th sample from the strand's start on."""
    if position.startswith("every-"):
        return np.arange(strand_start(road, read), len(read.raw), int(position[len("every-"):]))
    if position != "scattered":
        first = spike_sample(road, read, position, clean)
        return np.arange(first, min(first + burst, len(read.raw)))
    first = strand_start(road, read)
    rng = np.random.default_rng(seed)
    return first + np.flatnonzero(rng.random(len(read.raw) - first) < fraction)


def spiked(read, samples, value):
    out = copy.copy(read)
    out.raw = read.raw.copy()
    out.raw[samples] = value
    return out


def measure(road, count, length, seed, values, overrides, burst=1, fraction=None, positions=None, zero_tail=0.0,
            slice_length=0, every=None):
    """Rows (value, position, clean means, spiked means, largest drops,
    events_moved of each read, reads with a non-finite result) and seconds,
    at the given positions (by default all the road's reads have but chunk
    edges)."""
    rows = []
    with tempfile.TemporaryDirectory() as out:
        descriptor, config, reads = inputs(out, road, count, length, seed, slice_length)
        override(config, overrides)
        start = time.perf_counter()
        # Positions are placed on the read as made; the zeros follow it.
        called = [(read, zero_tailed(read, zero_tail)) for read in reads]
        clean = [call(descriptor, config, tailed) for _, tailed in called]
        clean_identities = [identities(road, record, read) for record, read in zip(clean, reads)]
        if positions is None:
            positions = road_positions(road)
        positions = [p for p in positions if p in road_positions(road) + list(EDGE_POSITIONS)]
        if fraction is not None:
            positions = ["scattered"]
        if every is not None:
            positions = ["every-%d" % every]
        for value in values:
            for position in positions:
                samples = [spike_samples(road, read, position, burst, fraction, seed + i, record)
                           for i, (read, record) in enumerate(zip(reads, clean))]
                records = [call(descriptor, config, spiked(tailed, where, value))
                           for (_, tailed), where in zip(called, samples)]
                dirty = [identities(road, record, read) for record, read in zip(records, reads)]
                drop = np.max(np.array(clean_identities) - np.array(dirty), axis=0)
                # Scattered and dense glitches have no one place to count from.
                glitches = [None if position == "scattered" or position.startswith("every-") else int(where[0])
                            for where in samples]
                moved = [events_moved(road, a, b, at) for a, b, at in zip(clean, records, glitches)]
                bad = sum(non_finite(record) for record in records)
                rows.append((value, position, np.mean(clean_identities, axis=0), np.mean(dirty, axis=0), drop, moved,
                             bad))
        return rows, time.perf_counter() - start


def run_peers(peers, command):
    """Runs `command` (this script's run again) with each peer's module, after
    a line naming the peer."""
    for peer in peers:
        sys.stdout.flush()
        print("\npeer %s:" % peer)
        sys.stdout.flush()
        subprocess.run(command, env=dict(os.environ, BRENNVIK_MODULE_DIR=os.path.abspath(peer)), check=True)


def spike_value(text):
    return VALUE_NAMES[text] if text in VALUE_NAMES else float(text)


def value_text(value, plain="%r"):
    """The value as spike_value reads it back (a name, or plain % value)."""
    names = {v: k for k, v in VALUE_NAMES.items()}
    return names[value] if value in names else plain % value


def value_args(values):
    """The values as command-line arguments that spike_value reads back."""
    return [value_text(v, "%f" if v < 0 else "%r") for v in values]


def triple(values):
    return " / ".join("%.4f" % v for v in values)


def moves(moved):
    """Reads with events moved; the farthest moved boundary from the glitch
    and the largest move, in samples; reads with an event more or fewer."""
    hits = [m for m in moved if m is not None]
    farthest = [m[0] for m in hits if m[0] is not None]
    return "%d | %s | %s | %d" % (len(hits), max(farthest) if farthest else "-", max((m[1] for m in hits), default="-"),
                                  sum(m[2] for m in hits))


def report(roads, count, length, seed, values, overrides, burst, fraction, positions, zero_tail, slice_length,
           every):
    print(machine.describe())
    print("module: %s" % os.path.dirname(brennvik.__file__))
    print("| road | spike (pA) | position | identity clean | identity with spike | largest drop | events moved "
          "| farthest moved boundary | largest move | event count changed | non-finite |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for road in roads:
        rows, elapsed = measure(road, count, length, seed, values, overrides, burst, fraction, positions, zero_tail,
                                slice_length, every)
        moved, reads, bad = [], 0, 0
        for value, position, clean, dirty, drop, row_moved, row_bad in rows:
            print("| %s | %s | %s | %s | %s | %s | %s | %d |" % (road, value_text(value, "%g"), position, triple(clean),
                                                                 triple(dirty), triple(drop), moves(row_moved),
                                                                 row_bad))
            moved, reads, bad = moved + row_moved, reads + count, bad + row_bad
        print("| %s | all | all | | | | %s | %d of %d |" % (road, moves(moved).replace(" |", " of %d |" % reads, 1),
                                                           bad, reads))
        sys.stderr.write("%s: %.1f s\n" % (road, elapsed))
    print(machine.describe())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reads", type=int, default=4, help="reads per road")
    parser.add_argument("--length", type=int, default=2000)
    parser.add_argument("--roads", nargs="+", default=["hmm", "hmm-2d", "nn-events"], choices=ROADS)
    parser.add_argument("--values", type=spike_value, nargs="+",
                        default=[1e4, 1e6, -1e4, 1e8, 1e10, 1e20, FLOAT32_MAX, -FLOAT32_MAX])
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--burst", type=int, default=1, help="consecutive samples set from each position on")
    parser.add_argument("--fraction", type=float,
                        help="set this fraction of the samples from the strand's start on, at random, instead")
    parser.add_argument("--every", type=int, metavar="K",
                        help="set every K-th sample from the strand's start on instead")
    parser.add_argument("--positions", nargs="+", metavar="POSITION",
                        choices=list(POSITIONS) + list(STALL_POSITIONS) + ["complement", "hairpin"]
                        + list(EDGE_POSITIONS),
                        help="only these positions (by default all that a road's reads have but chunk edges)")
    parser.add_argument("--zero-tail", type=float, default=0.0, metavar="F",
                        help="zeros after every read, F times its length")
    parser.add_argument("--slice-length", type=int, default=0, metavar="N",
                        help="a read slicer with slices of N samples in front (needed by chunk-end and chunk-start)")
    parser.add_argument("--set", action="append", default=[], metavar="SECTION.KEY=VALUE")
    parser.add_argument("--peer", metavar="DIR", action="append", default=[],
                        help="directory of a peer's brennvik module (repeat for more peers)")
    args = parser.parse_args()
    if args.slice_length <= 0 and {"chunk-end", "chunk-start"} & set(args.positions or []):
        parser.error("chunk-end and chunk-start lie on chunk edges only with --slice-length (the trimmer sends a "
                     "whole read as one chunk)")

    overrides = [item.split("=", 1) for item in args.set]
    spikes = "%g of the samples" % args.fraction if args.fraction is not None else "%d sample(s)" % args.burst
    spikes = "every %d-th sample" % args.every if args.every is not None else spikes
    tail = "; a zero-filled tail %g times the read's length" % args.zero_tail if args.zero_tail else ""
    tail += "; sliced into %d samples" % args.slice_length if args.slice_length > 0 else ""
    print("2D roads: template / complement / 2D call; %d reads of %d bases per road%s; %s per spike; "
          "settings changed: %s" % (args.reads, args.length, tail, spikes, ", ".join(args.set) or "none"))
    report(args.roads, args.reads, args.length, args.seed, args.values, overrides, args.burst, args.fraction,
           args.positions, args.zero_tail, args.slice_length, args.every)
    command = [sys.executable, os.path.abspath(__file__), "--reads", str(args.reads), "--length",
               str(args.length), "--seed", str(args.seed), "--roads", *args.roads,
               "--values", *value_args(args.values)]
    for item in args.set:
        command += ["--set", item]
    command += ["--burst", str(args.burst)] + (["--fraction", repr(args.fraction)] if args.fraction is not None else [])
    command += ["--every", str(args.every)] if args.every is not None else []
    command += ["--positions", *args.positions] if args.positions else []
    command += ["--zero-tail", repr(args.zero_tail), "--slice-length", str(args.slice_length)]
    run_peers(args.peer, command)


if __name__ == "__main__":
    main()
