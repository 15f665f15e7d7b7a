#!/usr/bin/env python3
"""Basecalls simulated example reads through one of the 1D roads, or with
`--road hmm-2d` / `--road nn-2d` two-strand (hairpin) reads with the 2D
pipeline (HMM or network 1D calls).

Makes a synthetic k-mer model and raw reads from known random sequences,
runs them through `brennvik.Brennvik` with the chosen number of workers,
writes the calls as FASTQ and a per-read summary table, and prints each
call's identity against its true sequence and the throughput.

Roads: "hmm" (event detection, HMM basecaller), "nn-events" (event
detection, network basecaller with the example event model) and "nn-raw"
(network basecaller on raw samples with the example transducer model); the
2D roads "hmm-2d" and "nn-2d" (event detection, hairpin splitter, 1D calls
of both strands with the HMM or the example event model, 2D call). The
network models in examples/models were trained on reads of one fixed k-mer
model (tools/train/train_models.py), so their roads always use that model.
"""

import argparse
import os
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))
sys.path.insert(0, os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(ROOT, "build", "python")))

import brennvik  # noqa: E402
import labelled  # noqa: E402
import readsim  # noqa: E402
import road_2d  # noqa: E402

# Descriptor and configuration of each road (beside this script).
ROADS = {"hmm": "hmm_1d", "nn-events": "nn_events", "nn-raw": "nn_raw"}

SUMMARY_COLUMNS = ("read_id", "channel", "samples", "trim_status", "num_events",
                   "sequence_length", "mean_qscore", "identity")


def write_config(out_dir, road, model_dir, model_name="", implementation="auto"):
    """The road's configuration with its placeholders filled in."""
    name = ROADS[road] + ".cfg"
    with open(os.path.join(HERE, name)) as f:
        config = f.read().replace("@MODEL_PATH@", model_dir).replace("@MODEL@", model_name)
    config = config.replace("@IMPLEMENTATION@", implementation)
    config_file = os.path.join(out_dir, name)
    with open(config_file, "w") as f:
        f.write(config)
    return config_file


def make_inputs(out_dir, kmer, reads, length, seed, road="hmm", implementation="auto"):
    """Writes the model and the configuration; returns them with the reads."""
    if road == "hmm":
        model_dir = os.path.join(out_dir, "model")
        os.makedirs(model_dir, exist_ok=True)
        model = readsim.make_model(kmer, seed=seed)
        model_name = "kmer_model_%dmer.txt" % kmer
        model.write(os.path.join(model_dir, model_name))
        config_file = write_config(out_dir, road, model_dir, model_name)
    else:
        model = readsim.make_model(5, seed=labelled.EXAMPLE_PORE_SEED)
        config_file = write_config(out_dir, road, os.path.join(HERE, "models"), implementation=implementation)
    rng = np.random.default_rng(seed + 1)
    simulated = [readsim.simulate_read(model, length, rng, read_id="read_%04d" % i,
                                       **readsim.pore_scaling(rng),
                                       stall_samples=int(rng.integers(200, 1000)))
                 for i in range(reads)]
    return config_file, simulated


def run(caller, reads, workers):
    """Passes every read in and harvests results until all are back.

    With workers, results are polled about every millisecond: a worker stays
    busy until its finished read has been harvested. Without workers each
    read is processed by `pass_data` itself and harvested straight after.
    """
    results = {}
    pending = list(reversed(reads))
    while pending or len(results) < len(reads):
        if pending and caller.workers_ready() > 0:
            caller.pass_data(pending.pop().as_dict())
            continue
        harvest = caller.get_results()
        failed = {read_id: record["error"] for read_id, record in harvest.items() if "error" in record}
        if failed:
            raise RuntimeError("reads failed: %s" % failed)
        results.update(harvest)
        if workers and not harvest:
            time.sleep(0.001)
    caller.finish_all_jobs()
    results.update(caller.get_results())
    return results


def write_outputs(out_dir, reads, results):
    """FASTQ and the summary table; returns the per-read identities."""
    identities = {}
    with open(os.path.join(out_dir, "calls.fastq"), "w") as fastq, \
            open(os.path.join(out_dir, "summary.tsv"), "w") as summary:
        summary.write("\t".join(SUMMARY_COLUMNS) + "\n")
        for read in reads:
            record = results.get(read.read_id, {})
            call = record.get("basecall_1d_callback", {})
            sequence = call.get("sequence", "")
            if sequence:
                fastq.write("@%s\n%s\n+\n%s\n" % (read.read_id, sequence, call["qstring"]))
            identities[read.read_id] = readsim.identity(sequence, read.sequence)
            row = (read.read_id, record.get("data_trimmer_summary", {}).get("channel", ""), len(read.raw),
                   record.get("data_trimmer_summary", {}).get("status", ""),
                   record.get("event_detector_summary", {}).get("num_events", 0),
                   len(sequence), "%.2f" % call.get("mean_qscore", 0.0),
                   "%.4f" % identities[read.read_id])
            summary.write("\t".join(str(v) for v in row) + "\n")
    return identities


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--reads", type=int, default=20)
    parser.add_argument("--length", type=int, default=2000, help="bases per read")
    parser.add_argument("--kmer", type=int, default=5, choices=(5, 6), help="HMM roads only")
    parser.add_argument("--road", default="hmm", choices=sorted(ROADS) + sorted(road_2d.ROADS))
    parser.add_argument("--implementation", default="auto", choices=("auto", "eigen", "cblas"),
                        help="network back-end (network roads)")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--out", default=os.path.join(ROOT, "example_output"))
    parser.add_argument("--noise", type=float, default=1.0,
                        help="2D roads: factor on the simulated level and event spreads")
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    if args.road in road_2d.ROADS:
        return main_2d(args)
    config_file, reads = make_inputs(args.out, args.kmer, args.reads, args.length, args.seed, args.road,
                                     args.implementation)
    caller = brennvik.Brennvik(os.path.join(HERE, ROADS[args.road] + ".jsn"), config_file, args.workers)
    for warning in caller.get_warnings():
        print("warning:", warning)

    start = time.perf_counter()
    results = run(caller, reads, args.workers)
    elapsed = time.perf_counter() - start

    identities = write_outputs(args.out, reads, results)
    for read in reads:
        print("%s  identity %.4f" % (read.read_id, identities[read.read_id]))
    bases = sum(len(r.get("basecall_1d_callback", {}).get("sequence", "")) for r in results.values())
    samples = sum(len(r.raw) for r in reads)
    print("road %s, reads %d, workers %d, mean identity %.4f" % (
        args.road, len(reads), args.workers, float(np.mean(list(identities.values())))))
    print("%.0f bases/s, %.0f samples/s (%.2f s)" % (bases / elapsed, samples / elapsed, elapsed))
    print("FASTQ and summary table in", args.out)


def main_2d(args):
    config_file, reads = road_2d.make_inputs(args.out, args.kmer, args.reads, args.length, args.seed, args.noise,
                                             args.road, args.implementation)
    caller = brennvik.Brennvik(road_2d.descriptor(args.road), config_file, args.workers)
    for warning in caller.get_warnings():
        print("warning:", warning)
    start = time.perf_counter()
    results = run(caller, reads, args.workers)
    elapsed = time.perf_counter() - start
    road_2d.report(reads, road_2d.write_outputs(args.out, reads, results))
    print("reads %d, workers %d, %.2f s (%.2f reads/s)" % (len(reads), args.workers, elapsed, len(reads) / elapsed))
    print("FASTQ and summary table in", args.out)


if __name__ == "__main__":
    main()
