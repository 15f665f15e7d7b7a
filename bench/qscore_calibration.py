#!/usr/bin/env python3
"""Stated against measured error of every example road, and the fit of the
quality adjuster's intercept and slope.

Simulated reads (20 at each of two noise levels, factors 1 and 1.5 on the
k-mer model's level and event spreads) go through each example road's
configuration. From the FASTQ quality characters that users see, the stated
error of a call is the mean of 10^(-q/10) over its bases; the measured error
is its edit distance to the true sequence over the true length. Per road and
call kind (template, complement, 2D) the script prints both (pooled over
all reads), their ratio, overall and per noise level, and the rank
correlation (Spearman) of per-read stated against per-read measured error,
overall and within each noise level.

Fit (--fit): a second, separate set of reads (both noise levels) is called
with the adjuster
set to intercept 1, slope 1.5, which turns every raw qscore into a quality
character without the floor at 1 (raw = (q - 1) / 1.5, to within a third
of a unit). Each called base is marked wrong when the alignment to the true
sequence makes it a substitution or an insertion. For every slope on a
grid, the intercept is chosen so that the mean stated error over the fit
reads, floored and rounded as the quality characters are, equals their
measured error (deletions included); of these, the slope whose per-base
error probabilities give the bases' right/wrong marks the highest
likelihood is kept. Template and complement calls share one fit, since the
two strands read one [call_handler] section; 2D calls have their own
([basecaller_2d]). The check reads are then called with the fitted values;
--write stores them in examples/*.cfg.

Run after building: bench/qscore_calibration.py [--fit [--write]] [--roads hmm hmm-2d]
(about a minute for the check of all roads, two and a half with --fit).
"""

import argparse
import collections
import os
import re
import sys
import tempfile

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(ROOT, "examples")
sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))
sys.path.insert(0, EXAMPLES)
sys.path.insert(0, os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(ROOT, "build", "python")))

import help_without_module  # noqa: E402
help_without_module.allow("brennvik")  # --help needs no module
import basecall_example  # noqa: E402
import brennvik  # noqa: E402
import hairpin_sim  # noqa: E402
import labelled  # noqa: E402
import readsim  # noqa: E402
import road_2d  # noqa: E402
import twod_sim  # noqa: E402

ROADS = ("hmm", "nn-events", "nn-raw", "hmm-2d", "nn-2d")
CONFIG = {"hmm": "hmm_1d", "nn-events": "nn_events", "nn-raw": "nn_raw", "hmm-2d": "hmm_2d", "nn-2d": "nn_2d"}
CALLBACKS_1D = (("1d", "basecall_1d_callback", "sequence"),)
CALLBACKS_2D = (("template", "basecall_template_callback", "template"),
                ("complement", "basecall_complement_callback", "complement"),
                ("2d", "basecall_2d_callback", "template"))
# The configuration section each call kind takes its adjuster from.
SECTION = {"1d": "call_handler", "template": "call_handler", "complement": "call_handler",
           "2d": "basecaller_2d"}
# Adjuster of the fit runs: keeps raw qscores 0..60 inside the character range
# (1..91) without touching the floor at 1.
ENCODE = (1.0, 1.5)
NOISE = (1.0, 1.5)
MODEL_SEED = 7
FIT_SEED, CHECK_SEED = 101, 202


# ---------------------------------------------------------------- alignment

def base_errors(called, truth):
    """Edit distance, and per called base whether the alignment makes it a
    substitution or an insertion (a deletion has no called base)."""
    n, m = len(called), len(truth)
    wrong = np.ones(n, dtype=bool)
    if not n or not m:
        return max(n, m), wrong
    a = np.frombuffer(called.encode(), dtype=np.uint8)
    b = np.frombuffer(truth.encode(), dtype=np.uint8)
    cols = np.arange(m + 1, dtype=np.int32)
    D = np.empty((n + 1, m + 1), dtype=np.int32)
    D[0] = cols
    for i in range(1, n + 1):
        prev = D[i - 1]
        cur = np.empty(m + 1, dtype=np.int32)
        cur[0] = i
        cur[1:] = np.minimum(prev[1:] + 1, prev[:-1] + (b != a[i - 1]))
        D[i] = np.minimum.accumulate(cur - cols) + cols
    i, j = n, m
    while i > 0 and j > 0:
        d = D[i, j]
        if d == D[i - 1, j - 1] + (a[i - 1] != b[j - 1]):
            wrong[i - 1] = a[i - 1] != b[j - 1]
            i, j = i - 1, j - 1
        elif d == D[i - 1, j] + 1:
            i -= 1
        else:
            j -= 1
    return int(D[n, m]), wrong


def spearman(x, y):
    def ranks(v):
        order = np.argsort(v, kind="stable")
        r = np.empty(len(v))
        r[order] = np.arange(len(v))
        for value in np.unique(v):  # ties share their mean rank
            tie = v == value
            r[tie] = r[tie].mean()
        return r
    x, y = np.asarray(x, dtype=float), np.asarray(y, dtype=float)
    if len(x) < 3:
        return float("nan")
    rx, ry = ranks(x), ranks(y)
    if rx.std() == 0 or ry.std() == 0:
        return float("nan")
    return float(np.corrcoef(rx, ry)[0, 1])


# ------------------------------------------------------------ configuration

def read_adjusters(road):
    """{section: (intercept, slope)} of the road's example configuration."""
    text = open(os.path.join(EXAMPLES, CONFIG[road] + ".cfg")).read()
    out = {}
    for section, body in re.findall(r"^\[(\w+)\]\n(.*?)(?=^\[|\Z)", text, re.M | re.S):
        i = re.search(r"^qscore_adjuster_intercept = (\S+)", body, re.M)
        s = re.search(r"^qscore_adjuster_slope = (\S+)", body, re.M)
        if i and s:
            out[section] = (float(i.group(1)), float(s.group(1)))
    return out


def with_adjusters(text, adjusters):
    """Configuration text with the adjuster keys of the named sections replaced."""
    def section(match):
        name, body = match.group(1), match.group(2)
        if name in adjusters:
            intercept, slope = adjusters[name]
            body = re.sub(r"^qscore_adjuster_intercept = \S+", "qscore_adjuster_intercept = %g" % intercept,
                          body, flags=re.M)
            body = re.sub(r"^qscore_adjuster_slope = \S+", "qscore_adjuster_slope = %g" % slope, body, flags=re.M)
        return "[%s]\n%s" % (name, body)
    return re.sub(r"^\[(\w+)\]\n(.*?)(?=^\[|\Z)", section, text, flags=re.M | re.S)


def write_example_adjusters(road, adjusters):
    path = os.path.join(EXAMPLES, CONFIG[road] + ".cfg")
    text = open(path).read()
    with open(path, "w") as f:
        f.write(with_adjusters(text, adjusters))


# ------------------------------------------------------------------ calling

def model_for(road):
    seed = MODEL_SEED if road in ("hmm", "hmm-2d") else labelled.EXAMPLE_PORE_SEED
    return readsim.make_model(5, seed=seed)


def make_config(out_dir, road, adjusters):
    model_dir = os.path.join(out_dir, "model")
    os.makedirs(model_dir, exist_ok=True)
    if road in ("hmm", "hmm-2d"):
        model_for(road).write(os.path.join(model_dir, "kmer_model_5mer.txt"))
        model_name = "kmer_model_5mer.txt"
    elif road == "nn-2d":
        model_name = road_2d.NN_MODEL
    else:
        model_dir, model_name = os.path.join(EXAMPLES, "models"), ""
    if road in road_2d.ROADS:
        twod_sim.write_mismatch_matrix(os.path.join(model_dir, "mismatch_matrix.txt"))
    text = open(os.path.join(EXAMPLES, CONFIG[road] + ".cfg")).read()
    text = text.replace("@MODEL_PATH@", model_dir).replace("@MODEL@", model_name)
    text = with_adjusters(text.replace("@IMPLEMENTATION@", "auto"), adjusters)
    path = os.path.join(out_dir, road + ".cfg")
    with open(path, "w") as f:
        f.write(text)
    return path


def simulate(road, count, length, seed, noise):
    """`count` reads at the given noise factor on the model's level and event spreads."""
    model = road_2d.noisier(model_for(road), noise)
    if road in road_2d.ROADS:
        return hairpin_sim.simulate_reads(model, count, length, seed, prefix="n%g_" % noise)
    rng = np.random.default_rng(seed)
    return [readsim.simulate_read(model, length, rng, read_id="n%g_%d" % (noise, i), **readsim.pore_scaling(rng),
                                  stall_samples=int(rng.integers(200, 1000)))
            for i in range(count)]


def call_reads(road, config, reads, workers):
    descriptor = os.path.join(EXAMPLES, CONFIG[road] + ".jsn")
    return basecall_example.run(brennvik.Brennvik(descriptor, config, workers), reads, workers)


# One call: qscores read from its quality characters, per-base wrong marks,
# edit distance, true length and the noise level of its read.
Call = collections.namedtuple("Call", "q wrong distance length noise")


def collect(road, reads, results):
    """{kind: [Call]} and {kind: number of reads without that call}."""
    calls, missing = {}, {}
    kinds = CALLBACKS_2D if road in road_2d.ROADS else CALLBACKS_1D
    for read, noise in reads:
        record = results.get(read.read_id, {})
        for kind, callback, truth_name in kinds:
            call = record.get(callback, {})
            sequence = call.get("sequence", "")
            if not sequence:
                missing[kind] = missing.get(kind, 0) + 1
                continue
            truth = getattr(read, truth_name)
            distance, wrong = base_errors(sequence, truth)
            q = np.frombuffer(call["qstring"].encode(), dtype=np.uint8).astype(np.float64) - 33.0
            calls.setdefault(kind, []).append(Call(q, wrong, distance, len(truth), noise))
    return calls, missing


def run_road(road, adjusters, count, length, seed, workers, levels=NOISE):
    """Calls `count` reads per noise level; returns what `collect` does."""
    reads = []
    for n, noise in enumerate(levels):
        reads += [(read, noise) for read in simulate(road, count, length, seed + 17 * n, noise)]
    with tempfile.TemporaryDirectory() as out:
        config = make_config(out, road, adjusters)
        results = call_reads(road, config, [read for read, _ in reads], workers)
    return collect(road, reads, results)


# --------------------------------------------------------------------- fit

def stated_error(raw, intercept, slope, rounded=True):
    """Per-base error the adjusted qscores state: as the quality characters
    give it (rounded, capped), or as the unrounded qscores give it."""
    q = np.maximum(1.0, intercept + slope * raw)
    if rounded:
        q = np.minimum(np.floor(q + 0.5), 93.0)
    return 10.0 ** (-q / 10.0)


def measured_error(calls):
    return sum(c.distance for c in calls) / sum(c.length for c in calls)


def fit(calls):
    """(intercept, slope) from the fit run's calls of one adjuster."""
    raw = np.concatenate([(c.q - ENCODE[0]) / ENCODE[1] for c in calls])
    wrong = np.concatenate([c.wrong for c in calls])
    measured = measured_error(calls)
    best = None
    for slope in np.arange(0.1, 8.001, 0.05):
        lo, hi = -60.0, 80.0  # stated error falls as the intercept rises
        for _ in range(50):
            mid = 0.5 * (lo + hi)
            if stated_error(raw, mid, slope).mean() > measured:
                lo = mid
            else:
                hi = mid
        intercept = 0.5 * (lo + hi)
        # Unrounded, so that slopes that happen to line up with the raw
        # qscores' grid (steps of 2/3) gain nothing from it.
        p = np.clip(stated_error(raw, intercept, slope, rounded=False), 1e-9, 1 - 1e-9)
        likelihood = np.where(wrong, np.log(p), np.log1p(-p)).sum()
        if best is None or likelihood > best[0]:
            best = (likelihood, intercept, slope)
    return round(best[1], 2), round(best[2], 2)


# ------------------------------------------------------------------- report

def summary(calls):
    """Stated and measured error, pooled over bases and true lengths, the
    ratio of the two within each noise level, and the rank correlation of
    the per-read values: over all calls and within each noise level."""
    stated = [float(np.mean(10.0 ** (-c.q / 10.0))) for c in calls]
    measured = [c.distance / c.length for c in calls]
    pooled_stated = float(np.mean(np.concatenate([10.0 ** (-c.q / 10.0) for c in calls])))
    rho, ratios = [spearman(stated, measured)], []
    for noise in sorted({c.noise for c in calls}):
        level = [c for c in calls if c.noise == noise]
        ratios.append(float(np.mean(np.concatenate([10.0 ** (-c.q / 10.0) for c in level]))) / measured_error(level))
        rho.append(spearman([float(np.mean(10.0 ** (-c.q / 10.0))) for c in level],
                            [c.distance / c.length for c in level]))
    return pooled_stated, measured_error(calls), ratios, rho


# Bands of stated qscore for the per-base view (--per-base).
BANDS = (1, 10, 15, 20, 30, 94)


def per_base(calls):
    """Per band of stated qscore: share of bases, stated error and the share
    of those bases the alignment makes substitutions or insertions."""
    q = np.concatenate([c.q for c in calls])
    wrong = np.concatenate([c.wrong for c in calls])
    out = []
    for lo, hi in zip(BANDS, BANDS[1:]):
        band = (q >= lo) & (q < hi)
        if band.any():
            out.append("q%d-%d: %4.1f%% of bases, %5.2f%% vs %5.2f%%" % (
                lo, hi - 1, 100 * band.mean(), 100 * np.mean(10.0 ** (-q[band] / 10.0)), 100 * wrong[band].mean()))
    return "; ".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--roads", nargs="+", default=list(ROADS), choices=ROADS)
    parser.add_argument("--reads", type=int, default=20, help="reads per noise level")
    parser.add_argument("--length", type=int, default=2000)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--noise", type=float, nargs="+", default=list(NOISE),
                        help="noise levels of the check reads (factor on the model's spreads)")
    parser.add_argument("--fit", action="store_true", help="fit the adjusters on a separate set of reads first")
    parser.add_argument("--write", action="store_true", help="store the fitted adjusters in examples/*.cfg")
    parser.add_argument("--per-base", action="store_true",
                        help="also print stated against observed per-base error (substitutions and insertions) "
                             "by band of stated qscore")
    args = parser.parse_args()

    rows = []
    for road in args.roads:
        adjusters = read_adjusters(road)
        if args.fit:
            encode = {section: ENCODE for section in adjusters}
            calls, missing = run_road(road, encode, args.reads, args.length, FIT_SEED, args.workers)
            fitted = {}
            for section in adjusters:
                shared = [c for kind, cs in calls.items() if SECTION[kind] == section for c in cs]
                fitted[section] = fit(shared)
                print("%-9s fit [%s]: intercept %.2f, slope %.2f (%d calls, %d bases)" % (
                    road, section, fitted[section][0], fitted[section][1], len(shared),
                    sum(len(c.q) for c in shared)))
            adjusters = fitted
            if args.write:
                write_example_adjusters(road, fitted)
        calls, missing = run_road(road, adjusters, args.reads, args.length, CHECK_SEED, args.workers, args.noise)
        for kind, kind_calls in calls.items():
            if args.per_base:
                print("%-9s %-10s %s" % (road, kind, per_base(kind_calls)))
            stated, measured, ratios, rho = summary(kind_calls)
            rows.append((road, kind, adjusters[SECTION[kind]], len(kind_calls), missing.get(kind, 0),
                         1.0 - measured, stated, measured, ratios, rho))
        sys.stdout.flush()

    print()
    print("Check reads (not used for any fit): %d per noise level (%s), %d bases each; identity = 1 - measured"
          % (args.reads, ", ".join("%g" % n for n in args.noise), args.length))
    print("road       call       intercept slope calls missing identity  stated measured ratio "
          "(per noise level)  spearman (per noise level)")
    for road, kind, (intercept, slope), n, missed, identity, stated, measured, ratios, rho in rows:
        print("%-10s %-10s %9.2f %5.2f %5d %7d %8.4f %6.2f%% %7.2f%% %5.2f (%s)   %5.2f (%s)" % (
            road, kind, intercept, slope, n, missed, identity, 100 * stated, 100 * measured,
            stated / measured if measured else float("inf"), " ".join("%4.2f" % r for r in ratios),
            rho[0], " ".join("%5.2f" % r for r in rho[1:])))


if __name__ == "__main__":
    main()
