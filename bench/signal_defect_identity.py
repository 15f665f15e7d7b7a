#!/usr/bin/env python3
"""Identity and mean quality of reads whose signal departs from a clean
read's, and what a front end sees of it in the summaries, on every road,
against the same reads clean.

Reads of the example's k-mer model (`readsim.make_model(5, seed=7)`, the one
the example networks were trained on) with the example's open-pore stall and
per-read shift and scale, each called on a fresh object without workers on
every road named, as they are and with one defect:

  step       the current of the strand raised by +3 pA from one third in
  drift      the current raised by 0 pA at the strand's start to 10 pA at its end
  open-pore  500 samples of open-pore current (220 pA) inserted mid-strand
  other      the read simulated from another k-mer model (seed 1001 + seed)

The 2D roads take hairpin reads of the same models, clean and "other" (both
strands simulated from the other model), and report each of the template,
complement and 2D calls.

Per road, call and defect the script prints, over all reads, the range of
identity, of mean_qscore and of the call's length over the read's length,
and of what a front end can see beside them: the events the call covers
(`called_events`) over those detected (`num_events` of
event_detector_summary; on the 2D roads the hairpin splitter's events of
that strand), bases per called event (`sequence_length` / `called_events`)
and `call_score`. The HMM road fits one scale and shift per chunk of events
with the scale's drift held at 0, so a step or a drift within a chunk shows
there; the network roads standardise each chunk's features.
Run after building: bench/signal_defect_identity.py [--reads N] [--seeds S ...]
"""

import argparse
import copy
import os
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
import glitch_identity  # noqa: E402
import hairpin_sim  # noqa: E402
import labelled  # noqa: E402
import machine  # noqa: E402
import readsim  # noqa: E402
import road_2d  # noqa: E402

ROADS = ("hmm", "nn-events", "nn-raw", "hmm-2d", "nn-2d")
DEFECTS = ("clean", "step", "drift", "open-pore", "other")
DEFECTS_2D = ("clean", "other")
# (call, callback, truth attribute, the hairpin splitter's event count of the strand)
CALLS_2D = (("template", "basecall_template_callback", "template", "num_template_events"),
            ("complement", "basecall_complement_callback", "complement", "num_complement_events"),
            ("2d", "basecall_2d_callback", "template", None))
STEP_PA = 3.0
DRIFT_PA = 10.0
OPEN_PORE_SAMPLES = 500
OPEN_PORE_LEVEL = 220.0


def configs(out):
    """{road: (descriptor, configuration)}; the HMM road takes the model the networks were trained on."""
    model_dir = os.path.join(out, "model")
    os.makedirs(model_dir, exist_ok=True)
    readsim.make_model(5, seed=labelled.EXAMPLE_PORE_SEED).write(os.path.join(model_dir, "kmer_model_5mer.txt"))
    found = {}
    for road in ROADS:
        if road in road_2d.ROADS:
            config, _ = road_2d.make_inputs(os.path.join(out, road), 5, 0, 0, labelled.EXAMPLE_PORE_SEED, 1.0, road)
            found[road] = (road_2d.descriptor(road), config)
            continue
        if road == "hmm":
            config = basecall_example.write_config(out, road, model_dir, "kmer_model_5mer.txt")
        else:
            config = basecall_example.write_config(out, road, os.path.join(EXAMPLES, "models"))
        found[road] = (os.path.join(EXAMPLES, basecall_example.ROADS[road] + ".jsn"), config)
    return found


def simulate(model, count, length, rng, prefix):
    stalls = [int(rng.integers(200, 1000)) for _ in range(count)]
    return [readsim.simulate_read(model, length, rng, read_id="%s%d" % (prefix, i), stall_samples=stall,
                                  **readsim.pore_scaling(rng))
            for i, stall in enumerate(stalls)]


def with_defect(read, defect, stall):
    """The read with the defect put into its strand (samples from `stall` on)."""
    out = copy.copy(read)
    raw = read.raw.astype(np.float64)
    strand = len(raw) - stall
    if defect == "step":
        raw[stall + strand // 3:] += STEP_PA
    elif defect == "drift":
        raw[stall:] += np.linspace(0.0, DRIFT_PA, strand)
    elif defect == "open-pore":
        middle = stall + strand // 2
        pore = OPEN_PORE_LEVEL + np.random.default_rng(strand).normal(0.0, 2.0, OPEN_PORE_SAMPLES)
        raw = np.concatenate([raw[:middle], pore, raw[middle:]])
    out.raw = raw.astype(np.float32)
    return out


def reads_of(defect, count, length, seed):
    """(read, truth) pairs of one defect; the same clean reads for every defect but "other"."""
    rng = np.random.default_rng(seed)
    if defect == "other":
        model = readsim.make_model(5, seed=1001 + seed)
        return [(r, r.sequence) for r in simulate(model, count, length, rng, "o%d_" % seed)]
    clean = simulate(readsim.make_model(5, seed=labelled.EXAMPLE_PORE_SEED), count, length, rng, "r%d_" % seed)
    return [(with_defect(r, defect, int(np.argmax(r.raw < glitch_identity.STALL_EDGE))), r.sequence) for r in clean]


def hairpin_reads(defect, count, length, seed):
    """Hairpin reads of the example's model, or with "other" of another model (both strands)."""
    model = readsim.make_model(5, seed=1001 + seed if defect == "other" else labelled.EXAMPLE_PORE_SEED)
    return hairpin_sim.simulate_reads(model, count, length, seed, prefix="%s%d_" % (defect[0], seed))


def figures(call, truth, detected, events=True):
    """(identity, mean_qscore, call length / read length, called / detected
    events, bases per called event, call_score) of one call (a missing call
    counts as empty); NaN for what the call or the road does not have (a 2D
    call's events, a road without an event detector)."""
    sequence = call.get("sequence", "")
    called = call.get("called_events", 0) if events else None
    return (readsim.identity(sequence, truth), call.get("mean_qscore", 0.0), len(sequence) / len(truth),
            called / detected if called is not None and detected else np.nan,
            len(sequence) / called if called else np.nan, call.get("call_score", np.nan))


def measure(descriptor, config, pairs):
    """The figures of each read's 1D call."""
    rows = []
    for read, truth in pairs:
        record = glitch_identity.call(descriptor, config, read)
        detected = record.get("event_detector_summary", {}).get("num_events")
        rows.append(figures(record.get("basecall_1d_callback", {}), truth, detected))
    return {"1d": np.array(rows)}


def measure_2d(descriptor, config, reads):
    """The figures of each hairpin read's template, complement and 2D calls."""
    rows = {name: [] for name, _, _, _ in CALLS_2D}
    for read in reads:
        record = glitch_identity.call(descriptor, config, read)
        split = record.get("hairpin_splitter_summary", {})
        for name, callback, truth, events in CALLS_2D:
            rows[name].append(figures(record.get(callback, {}), getattr(read, truth), split.get(events),
                                      events is not None))
    return {name: np.array(found) for name, found in rows.items()}


def span(values, digits):
    if np.isnan(values).any():
        return "-"
    low, high = float(np.min(values)), float(np.max(values))
    if round(low, digits) == round(high, digits):
        return "%.*f" % (digits, low)
    return "%.*f%s%.*f" % (digits, low, " to " if low < 0 else "-", digits, high)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reads", type=int, default=6, help="reads per seed and defect")
    parser.add_argument("--length", type=int, default=2000)
    parser.add_argument("--seeds", type=int, nargs="+", default=[1, 2, 3])
    parser.add_argument("--roads", nargs="+", default=list(ROADS), choices=ROADS)
    parser.add_argument("--defects", nargs="+", default=list(DEFECTS), choices=DEFECTS)
    args = parser.parse_args()

    print(machine.describe())
    print("module: %s" % os.path.dirname(brennvik.__file__))
    print("%d reads of %d bases per seed, seeds %s; fresh object per read, no workers" % (
        args.reads, args.length, " ".join(map(str, args.seeds))))
    print("| road | call | read | identity | mean_qscore | call length / read length | called / detected events "
          "| bases per called event | call_score |")
    print("|---|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as out:
        road_configs = configs(out)
        for road in args.roads:
            start = time.perf_counter()
            two_d = road in road_2d.ROADS
            for defect in args.defects:
                if two_d and defect not in DEFECTS_2D:
                    continue
                if two_d:
                    calls = measure_2d(*road_configs[road], [read for seed in args.seeds for read in hairpin_reads(
                        defect, args.reads, args.length, seed)])
                else:
                    calls = measure(*road_configs[road], [pair for seed in args.seeds
                                                          for pair in reads_of(defect, args.reads, args.length, seed)])
                for name, rows in calls.items():
                    print("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                        road, name, defect, span(rows[:, 0], 2), span(rows[:, 1], 1), span(rows[:, 2], 2),
                        span(rows[:, 3], 2), span(rows[:, 4], 2), span(rows[:, 5], 2)))
                sys.stdout.flush()
            sys.stderr.write("%s: %.1f s\n" % (road, time.perf_counter() - start))
    print(machine.describe())


if __name__ == "__main__":
    main()
