#!/usr/bin/env python3
"""2D calls of the example roads' hairpin reads under changed basecaller_2d
settings, beside other builds: for each case the range of the 2D calls'
identity against the template, their lengths and mean qscores, how many
came back empty or as an error, the time per read and how many warnings
construction gave.

Each case is the road's example configuration with the settings of the case
changed ("key=value", several joined by ","); --cases replaces the default
list. Reads: --reads simulated hairpin reads of --length bases per road
(the example roads' simulation), called without workers on a fresh object.
This tree's module and each --peer run in their own process on the same
reads.
Run after building: bench/twod_settings.py [--peer NAME=DIR ...] [--roads hmm-2d nn-2d] [--cases ...]
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(ROOT, "examples")
sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))
sys.path.insert(0, EXAMPLES)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

DEFAULT_CASES = [
    "",
    "basecaller_2d.start_end_penalty=100", "basecaller_2d.start_end_penalty=10",
    "basecaller_2d.gap_penalty=2000", "basecaller_2d.gap_penalty=10000", "basecaller_2d.gap_penalty=100000",
    "basecaller_2d.gap_penalty=100000,basecaller_2d.start_end_penalty=75000",
    "basecaller_2d.gap_penalty=100000000,basecaller_2d.start_end_penalty=75000000",
    "basecaller_2d.chunksize=10,basecaller_2d.overlap=5", "basecaller_2d.chunksize=50,basecaller_2d.overlap=5",
    "basecaller_2d.chunksize=2,basecaller_2d.overlap=1", "basecaller_2d.chunksize=10,basecaller_2d.overlap=1",
    "basecaller_2d.chunksize=2,basecaller_2d.overlap=30",
    "basecaller_2d.overlap=250", "basecaller_2d.overlap=400",
    "basecaller_2d.chunksize=5000,basecaller_2d.band_size=1000", "basecaller_2d.1d_iterations=100",
    "basecaller_hmm.new_read_iterations=1000",
]


def with_settings(text, settings):
    """The configuration text with each "section.key" set to its value."""
    for key, value in settings:
        section, name = key.split(".")
        head = "[%s]" % section
        body = text.split(head, 1)[1]
        end = body.find("\n[")
        part = body if end < 0 else body[:end]
        line = re.compile(r"(?m)^%s = .*$" % re.escape(name))
        part = line.sub("%s = %s" % (name, value), part) if line.search(part) else part + "%s = %s\n" % (name, value)
        text = text.split(head, 1)[0] + head + part + ("" if end < 0 else body[end:])
    return text


def measure(module_dir, road, length, count, seed, cases):
    """Runs in the child process of one build: one row per case."""
    sys.path.insert(0, module_dir)
    import brennvik
    import readsim
    import road_2d

    out_dir = tempfile.mkdtemp(prefix="twod_settings_")
    config_file, reads = road_2d.make_inputs(out_dir, 5, count, length, seed, 1.0, road)
    with open(config_file) as f:
        base = f.read()
    rows = []
    for case in cases:
        settings = [tuple(s.split("=", 1)) for s in case.split(",") if s]
        row = {"case": case or "(example)"}
        if any("[%s]" % key.split(".")[0] not in base for key, _ in settings):
            row["refused"] = "(not a section of this road)"
            rows.append(row)
            continue
        path = os.path.join(out_dir, "case.cfg")
        with open(path, "w") as f:
            f.write(with_settings(base, settings))
        try:
            caller = brennvik.Brennvik(road_2d.descriptor(road), path, 0)
        except RuntimeError as e:
            row["refused"] = str(e)[:100]
            rows.append(row)
            continue
        row["warnings"] = len(caller.get_warnings())
        identities, lengths, qscores, errors = [], [], [], 0
        start = time.perf_counter()
        for read in reads:
            caller.pass_data(read.as_dict())
            record = caller.get_results().get(read.read_id, {})
            if "error" in record:
                errors += 1
                continue
            call = record.get("basecall_2d_callback", {})
            sequence = call.get("sequence", "")
            lengths.append(len(sequence))
            if sequence:
                qscores.append(call["mean_qscore"])
            identities.append(readsim.identity(sequence, read.template))
        caller.finish_all_jobs()
        row.update(ms_per_read=1000 * (time.perf_counter() - start) / len(reads), errors=errors,
                   empty=sum(1 for n in lengths if n == 0), identity=[min(identities, default=0), max(identities, default=0)],
                   length=[min(lengths, default=0), max(lengths, default=0)],
                   qscore=[min(qscores, default=0), max(qscores, default=0)])
        rows.append(row)
    print(json.dumps(rows))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--roads", nargs="+", default=["hmm-2d", "nn-2d"])
    parser.add_argument("--reads", type=int, default=6)
    parser.add_argument("--length", type=int, default=600)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--cases", nargs="+", default=DEFAULT_CASES)
    parser.add_argument("--peer", action="append", default=[], help="NAME=DIR of another build's module")
    parser.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        return measure(args.child[0], args.child[1], args.length, args.reads, args.seed, args.cases)

    import machine
    print(machine.describe())
    builds = [("this tree", os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(ROOT, "build", "python")))]
    builds += [tuple(p.split("=", 1)) for p in args.peer]
    print("%d hairpin reads of %d bases per road, seed %d" % (args.reads, args.length, args.seed))
    for road in args.roads:
        print("\n%s" % road)
        results = {}
        for name, module_dir in builds:
            child = subprocess.run([sys.executable, __file__, "--child", module_dir, road, "--reads", str(args.reads),
                                    "--length", str(args.length), "--seed", str(args.seed), "--cases"] + args.cases,
                                   capture_output=True, text=True)
            if child.returncode:
                sys.exit(child.stderr)
            results[name] = json.loads(child.stdout.strip().splitlines()[-1])
        print("%-72s %-10s %s" % ("case", "build", "identity   length    qscore     empty errors warnings ms/read"))
        for i, case in enumerate(args.cases):
            for name, _ in builds:
                r = results[name][i]
                if "refused" in r:
                    print("%-72s %-10s refused: %s" % (r["case"], name, r["refused"]))
                    continue
                print("%-72s %-10s %.2f-%.2f  %4d-%-4d %4.1f-%-4.1f %5d %6d %8d %7.0f" % (
                    r["case"], name, r["identity"][0], r["identity"][1], r["length"][0], r["length"][1],
                    r["qscore"][0], r["qscore"][1], r["empty"], r["errors"], r["warnings"], r["ms_per_read"]))


if __name__ == "__main__":
    main()
