#!/usr/bin/env python3
"""2D calls of reads one of whose strands covers only part of the other, for
settings of basecaller_2d.start_end_penalty and gap_penalty, beside other
builds in one run.

Tables (--tables, default all three):
  hairpin  hairpin reads of the `hmm-2d` and `nn-2d` example roads whose
           complement reads the first 20, 30, 45, 70 or 100% of the template's
           reverse complement, so it covers the template's last part
           (--reads per fraction, --length bases)
  pairs    the 1D-squared pair fixture of tests/python/test_1dsq_road.py: a
           template of 400 events (404 bases) and a complement cut to its
           first 1 to 400 events, which cover the template's last n + 4 bases
  defects  full complements whose 1D call fails while the template's survives
           (`hmm-2d` and `nn-2d`, --defect-length bases): the complement's
           current raised by +10 pA from a third of its samples on; the
           complement read through another k-mer model; the complement's first
           or second half passed at half speed (twice the mean dwell)

Each read is called on a fresh object without workers, with the road's
example configuration, gap_penalty set to each value of --gaps (default:
the examples' 400) and start_end_penalty to each value of --penalties. The
window is the
stretch of the template both strands read; the tables say what they
measure of each 2D call against it (LEGEND below), with the reads of a case
grouped (--detail: one row per fraction and complement length).

This tree's module and each --peer run in their own process on the same
reads; the tables put the builds side by side.
Run after building: bench/twod_partial_strands.py [--peer NAME=DIR ...] [--penalties 1000 300] [--gaps 400 200]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(ROOT, "examples")
sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))
sys.path.insert(0, EXAMPLES)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(ROOT, "build", "python")))

import hairpin_sim  # noqa: E402
import labelled  # noqa: E402
import machine  # noqa: E402
import readsim  # noqa: E402
import road_2d  # noqa: E402
import twod_sim  # noqa: E402

FRACTIONS = (0.2, 0.3, 0.45, 0.7, 1.0)
PAIR_EVENTS = (1, 2, 5, 10, 20, 50, 100, 140, 199, 200, 300, 400)
PAIR_TEMPLATE_BASES = 404
DEFECTS = ("step", "other model", "slow first half", "slow second half")
STEP_PA = 10.0
OTHER_MODEL_SEED = 1001


# ------------------------------------------------------------------ reads

def road_model(road, seed):
    """The k-mer model the road's reads come from (the network road's is fixed)."""
    return readsim.make_model(5, seed=labelled.EXAMPLE_PORE_SEED if road == "nn-2d" else seed)


def hairpin_reads(road, count, length, seed):
    """(read, fraction, window: the template stretch both strands read) for `count` reads per fraction."""
    model = road_model(road, seed)
    rng = np.random.default_rng(seed + 1)
    out = []
    for fraction in FRACTIONS:
        for i in range(count):
            read = hairpin_sim.simulate_hairpin_read(model, length, rng, read_id="f%g_%d" % (fraction, i),
                                                     complement_fraction=fraction)
            out.append((read, fraction, read.template[len(read.template) - len(read.complement):]))
    return out


def defect_read(model, length, rng, read_id, defect):
    if defect == "other model":
        return hairpin_sim.simulate_hairpin_read(model, length, rng, read_id=read_id,
                                                 complement_model=readsim.make_model(5, seed=OTHER_MODEL_SEED))
    read = hairpin_sim.simulate_hairpin_read(model, length, rng, read_id=read_id)
    head = read.raw[:read.complement_sample]
    if defect == "step":
        strand = read.raw[read.complement_sample:].copy()
        strand[len(strand) // 3:] += STEP_PA
    else:
        states = len(read.complement) - model.k + 1
        slow = np.arange(states) < states // 2
        dwell = np.where(slow if defect == "slow first half" else ~slow, 18.0, 9.0)
        strand = hairpin_sim.strand_signal(model, read.complement, rng, read.shift, read.scale, mean_dwell=dwell)
    read.raw = np.concatenate([head, strand]).astype(np.float32)
    return read


def defect_reads(road, count, length, seed):
    model = road_model(road, seed)
    rng = np.random.default_rng(seed + 2)
    return [(defect_read(model, length, rng, "%s_%d" % (defect.replace(" ", "_"), i), defect), defect,
             None) for defect in DEFECTS for i in range(count)]


# ---------------------------------------------------------------- calling

def with_penalty(config_text, gap, penalty):
    head, body = config_text.split("[basecaller_2d]")
    lines = ["start_end_penalty = %d" % penalty if line.startswith("start_end_penalty = ") else
             "gap_penalty = %d" % gap if line.startswith("gap_penalty = ") else line for line in body.split("\n")]
    return head + "[basecaller_2d]" + "\n".join(lines)


def call(descriptor, config_text, reads, out):
    """Each read on a fresh object, no workers: {read_id: record}."""
    import brennvik  # the build this process measures
    path = os.path.join(out, "road.cfg")
    with open(path, "w") as f:
        f.write(config_text)
    results = {}
    for read in reads:
        caller = brennvik.Brennvik(descriptor, path, 0)
        caller.pass_data(read)
        caller.finish_all_jobs()
        results.update(caller.get_results())
    return results


def infix_end(called, truth):
    """(edit distance, end) of the best match of `called` to a stretch of
    `truth` ending before `end`: leading and trailing bases of `truth` are free."""
    t = np.frombuffer(truth.encode(), dtype=np.uint8)
    cols = np.arange(len(truth) + 1)
    row = np.zeros(len(truth) + 1, dtype=np.int64)
    for i, ch in enumerate(called.encode(), start=1):
        cur = np.empty_like(row)
        cur[0] = i
        cur[1:] = np.minimum(row[1:] + 1, row[:-1] + (t != ch))
        row = np.minimum.accumulate(cur - cols) + cols
    end = int(np.argmin(row))
    return int(row[end]), end


def placement(called, truth):
    """(edit distance, start, end) of `called` against the stretch of `truth` it matches best."""
    distance, end = infix_end(called, truth)
    _, reversed_end = infix_end(called[::-1], truth[::-1])
    return distance, len(truth) - reversed_end, end


def measure(call_record, window, truth):
    """What a row reports of one 2D call against the truth of its window
    (the stretch of `truth` both strands read, which ends `truth`)."""
    sequence = call_record.get("sequence", "")
    q = np.frombuffer(call_record.get("qstring", "").encode(), dtype=np.uint8).astype(float) - 33.0
    row = {"length": len(sequence), "window": len(window), "mean_q": float(call_record.get("mean_qscore", 0.0)),
           "distance": readsim.edit_distance(sequence, window) if sequence else len(window),
           "stated_sum": float(np.sum(10.0 ** (-q / 10.0))), "identity": readsim.identity(sequence, window)}
    if sequence:
        # Where the call lies on the molecule: bases beyond the window, and
        # its own errors wherever it lies.
        distance, start, end = placement(sequence, truth)
        window_start = len(truth) - len(window)
        row.update(beyond=max(0, window_start - start), missed=max(0, start - window_start) + len(truth) - end,
                   own_distance=distance)
    alignment = call_record.get("alignment")
    if alignment is not None and len(alignment[0]):
        t, c = (np.asarray(a) for a in alignment)
        row["paired_share"] = float(np.count_nonzero((t >= 0) & (c >= 0))) / len(t)
    return row


def settings(gaps, penalties):
    """(gap_penalty, start_end_penalty) of every run."""
    return [(gap, penalty) for gap in gaps for penalty in penalties]


def run_hairpin_like(table, road, gaps, penalties, reads, length, seed, make):
    rows = []
    with tempfile.TemporaryDirectory() as out:
        config, _ = road_2d.make_inputs(out, 5, 0, length, seed, 1.0, road=road)
        text = open(config).read()
        cases = make(road, reads, length, seed)
        for gap, penalty in settings(gaps, penalties):
            results = call(road_2d.descriptor(road), with_penalty(text, gap, penalty),
                           [r.as_dict() for r, _, _ in cases], out)
            for read, case, window in cases:
                record = results.get(read.read_id, {})
                template = record.get("basecall_template_callback", {})
                row = measure(record.get("basecall_2d_callback", {}), window or read.template, read.template)
                complement = record.get("basecall_complement_callback", {})
                row.update(table=table, road=road, gap=gap, penalty=penalty, case=case,
                           template_identity=readsim.identity(template.get("sequence", ""), read.template),
                           complement_identity=readsim.identity(complement.get("sequence", ""), read.complement),
                           complement_q=complement.get("mean_qscore"))
                rows.append(row)
    return rows


def run_pairs(gaps, penalties, seed):
    rng = np.random.default_rng(seed)
    model = readsim.make_model(5, seed=11)
    reads, windows = [], {}
    for n in PAIR_EVENTS:
        sequence = readsim.random_sequence(PAIR_TEMPLATE_BASES, rng)
        read = twod_sim.first_events(twod_sim.pair_record(model, "cut%d" % n, sequence, rng), "complement_", n)
        reads.append(read)
        windows[read["read_id"]] = (n, sequence[PAIR_TEMPLATE_BASES - (n + 4):], sequence)
    rows = []
    with tempfile.TemporaryDirectory() as out:
        model.write(os.path.join(out, "model_5mer.txt"))
        twod_sim.write_mismatch_matrix(os.path.join(out, "mismatch_matrix.txt"))
        text = open(os.path.join(EXAMPLES, "hmm_2d.cfg")).read()
        text = twod_sim.pair_config(text.replace("@MODEL_PATH@", out).replace("@MODEL@", "model_5mer.txt"))
        for gap, penalty in settings(gaps, penalties):
            results = call(twod_sim.PAIR_DESCRIPTOR, with_penalty(text, gap, penalty), reads, out)
            for read_id, (n, window, sequence) in windows.items():
                row = measure(results.get(read_id, {}).get("basecall_2d_callback", {}), window, sequence)
                row.update(table="pairs", road="1D-squared", gap=gap, penalty=penalty, case=n)
                rows.append(row)
    return rows


def emit(args):
    """This process's build: every row as JSON on standard output."""
    rows = []
    if "hairpin" in args.tables:
        for road in args.roads:
            rows += run_hairpin_like("hairpin", road, args.gaps, args.penalties, args.reads, args.length, args.seed,
                                     hairpin_reads)
    if "pairs" in args.tables:
        rows += run_pairs(args.gaps, args.penalties, args.seed)
    if "defects" in args.tables:
        for road in args.roads:
            rows += run_hairpin_like("defects", road, args.gaps, args.penalties, args.reads, args.defect_length,
                                     args.seed,
                                     defect_reads)
    json.dump(rows, sys.stdout)


# ----------------------------------------------------------------- report

def group(row, detail):
    """The table row a measured read falls in."""
    case = row["case"]
    if row["table"] == "hairpin":
        return "%d%%" % round(100 * case) if detail or case == 1.0 else "20-70%"
    if row["table"] == "pairs":
        return "%d events" % case if detail else ("1-199 events" if case < 200 else "200-400 events")
    return case


def span(values, text="%.2f"):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    lo, hi = min(values), max(values)
    return text % lo if text % lo == text % hi else (text + "-" + text) % (lo, hi)


COLUMNS = ("reads called", "length / window", "identity", "mean_qscore", "beyond", "missed", "paired",
           "stated / measured", "1D calls")


def cells(rows):
    """The 2D calls of some reads in brief (the columns above)."""
    called = [r for r in rows if r["length"]]
    one_d = "-"
    if "template_identity" in rows[0]:
        one_d = "%s; %s, q %s" % (span([r["template_identity"] for r in rows], "%.3f"),
                                  span([r["complement_identity"] for r in rows], "%.3f"),
                                  span([r["complement_q"] for r in rows], "%.1f"))
    if not called:
        return ["0 of %d" % len(rows)] + ["-"] * (len(COLUMNS) - 2) + [one_d]
    stated = sum(r["stated_sum"] for r in called)
    own = sum(r["own_distance"] for r in called)
    window = sum(r["distance"] for r in called)
    return ["%d of %d" % (len(called), len(rows)), span([r["length"] / r["window"] for r in called]),
            span([r["identity"] for r in called], "%.3f"), span([r["mean_q"] for r in called], "%.1f"),
            span([r["beyond"] for r in called], "%d"), span([r["missed"] for r in called], "%d"),
            span([r.get("paired_share") for r in called]),
            "%s (%s)" % ("%.2f" % (stated / own) if own else "-", "%.2f" % (stated / window) if window else "-"),
            one_d]


def report(builds, detail):
    keys = []
    for _, rows in builds:
        for r in rows:
            key = (r["table"], r["road"], r["gap"], r["penalty"], group(r, detail))
            if key not in keys:
                keys.append(key)
    table = None
    for key in keys:
        if key[0] != table:
            table = key[0]
            print("\n%s\n\n| road | gap_penalty | start_end_penalty | case | build | %s |" % (
                TITLES[table], " | ".join(COLUMNS)))
            print("|---|---|---|---|---|" + "---|" * len(COLUMNS))
        for name, rows in builds:
            row = cells([r for r in rows if (r["table"], r["road"], r["gap"], r["penalty"], group(r, detail)) == key])
            print("| %s | %d | %d | %s | %s | %s |" % (key[1], key[2], key[3], key[4], name, " | ".join(row)))


LEGEND = """Per case and build: reads with a 2D call; the call's length over the window's; its identity
against the window; its mean_qscore; bases beyond the window and bases of the window the call
misses (from where the call matches the template best); the share of the call's 2D positions
that pair both strands; and its stated error over its measured error, pooled over the reads,
measured against the stretch of the molecule the call matches (against the window in brackets);
and the 1D calls: the template call's identity; the complement call's identity and mean_qscore."""

TITLES = {"hairpin": "Hairpin reads, complement of part of the template (window: the template's last part)",
          "pairs": "1D-squared pairs, template of 400 events, complement of its first n (window: the last n + 4 bases)",
          "defects": "Full complements the 1D template call survives (window: the whole template)"}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tables", nargs="+", default=["hairpin", "pairs", "defects"],
                        choices=["hairpin", "pairs", "defects"])
    parser.add_argument("--roads", nargs="+", default=list(road_2d.ROADS), choices=list(road_2d.ROADS))
    parser.add_argument("--penalties", type=int, nargs="+", default=[1000, 400, 300, 200])
    parser.add_argument("--gaps", type=int, nargs="+", default=[400], help="values of gap_penalty")
    parser.add_argument("--reads", type=int, default=3, help="reads per fraction or defect")
    parser.add_argument("--length", type=int, default=1500, help="template bases of the hairpin reads")
    parser.add_argument("--defect-length", type=int, default=1000, help="template bases of the defect reads")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--peer", action="append", default=[], metavar="[NAME=]DIR",
                        help="directory of another build's brennvik module, named NAME in the tables")
    parser.add_argument("--detail", action="store_true", help="one table row per fraction and complement length")
    parser.add_argument("--emit", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.emit:
        emit(args)
        return

    print(machine.describe())
    forwarded = ["--tables", *args.tables, "--roads", *args.roads, "--penalties", *map(str, args.penalties),
                 "--gaps", *map(str, args.gaps),
                 "--reads", str(args.reads), "--length", str(args.length), "--defect-length",
                 str(args.defect_length), "--seed", str(args.seed)]
    own = os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(ROOT, "build", "python"))
    builds = []
    for peer in ["this build=" + own] + args.peer:
        name, directory = peer.split("=", 1) if "=" in peer else (peer, peer)
        env = dict(os.environ, BRENNVIK_MODULE_DIR=os.path.abspath(directory))
        done = subprocess.run([sys.executable, os.path.abspath(__file__), "--emit"] + forwarded, env=env,
                              check=True, stdout=subprocess.PIPE)
        builds.append((name, json.loads(done.stdout)))
    print("%d reads per case; hairpin reads of %d bases, defect reads of %d; seed %d" % (
        args.reads, args.length, args.defect_length, args.seed))
    print(LEGEND)
    report(builds, args.detail)
    print(machine.describe())


if __name__ == "__main__":
    main()
