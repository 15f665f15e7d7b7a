"""The 2D roads of the example: simulated two-strand (hairpin) reads through
event detection, the hairpin splitter, 1D calls of both strands (HMM, or the
example event network) and the 2D call. Writes FASTQ of the template,
complement and 2D calls and a summary table, and reports each call's
identity against the true sequence."""

import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))

import hairpin_sim  # noqa: E402
import labelled  # noqa: E402
import readsim  # noqa: E402
import twod_sim  # noqa: E402

# Configuration and descriptor of each road (beside this script).
ROADS = {"hmm-2d": "hmm_2d", "nn-2d": "nn_2d"}
DESCRIPTOR = os.path.join(HERE, "hmm_2d.jsn")
NN_MODEL = os.path.join(HERE, "models", "nn_events.json")
CALLS = (("template", "basecall_template_callback", "template"),
         ("complement", "basecall_complement_callback", "complement"),
         ("2d", "basecall_2d_callback", "template"))


def noisier(model, noise):
    """The model with its level and event spreads scaled by `noise`, to
    simulate reads that are harder to call than the model expects."""
    return readsim.KmerModel(model.k, model.level_mean, model.level_stdv * noise, model.sd_mean * noise,
                             model.sd_stdv)


def descriptor(road="hmm-2d"):
    return os.path.join(HERE, ROADS[road] + ".jsn")


def make_inputs(out_dir, kmer, reads, length, seed, noise, road="hmm-2d", implementation="auto"):
    """Model directory (k-mer model for the HMM road, and the 2D caller's
    score table) and configuration; returns the configuration file and the
    reads. The network road uses the example event model, trained on reads
    of one fixed 5-mer model, so its reads always come from that model."""
    model_dir = os.path.join(out_dir, "model")
    os.makedirs(model_dir, exist_ok=True)
    if road == "nn-2d":
        model = readsim.make_model(5, seed=labelled.EXAMPLE_PORE_SEED)
        model_name = NN_MODEL
    else:
        model = readsim.make_model(kmer, seed=seed)
        model_name = "kmer_model_%dmer.txt" % kmer
        model.write(os.path.join(model_dir, model_name))
    twod_sim.write_mismatch_matrix(os.path.join(model_dir, "mismatch_matrix.txt"))
    name = ROADS[road] + ".cfg"
    with open(os.path.join(HERE, name)) as f:
        config = f.read().replace("@MODEL_PATH@", model_dir).replace("@MODEL@", model_name)
    config_file = os.path.join(out_dir, name)
    with open(config_file, "w") as f:
        f.write(config.replace("@IMPLEMENTATION@", implementation))
    simulated = hairpin_sim.simulate_reads(noisier(model, noise), reads, length, seed + 1, prefix="read_")
    return config_file, simulated


def write_outputs(out_dir, reads, results):
    """FASTQ per call kind and the summary table; returns {kind: identities}."""
    identities = {kind: [] for kind, _, _ in CALLS}
    files = {kind: open(os.path.join(out_dir, "calls_%s.fastq" % kind), "w") for kind, _, _ in CALLS}
    with open(os.path.join(out_dir, "summary_2d.tsv"), "w") as summary:
        summary.write("read_id\thairpin_found\t" + "\t".join(
            "%s_length\t%s_mean_qscore\t%s_identity" % (k, k, k) for k, _, _ in CALLS) + "\n")
        for read in reads:
            record = results.get(read.read_id, {})
            found = record.get("hairpin_splitter_summary", {}).get("hairpin_found", False)
            row = [read.read_id, str(found)]
            for kind, callback, truth in CALLS:
                call = record.get(callback, {})
                sequence = call.get("sequence", "")
                if sequence:
                    files[kind].write("@%s\n%s\n+\n%s\n" % (read.read_id, sequence, call["qstring"]))
                identity = readsim.identity(sequence, getattr(read, truth))
                identities[kind].append(identity)
                row += [str(len(sequence)), "%.2f" % call.get("mean_qscore", 0.0), "%.4f" % identity]
            summary.write("\t".join(row) + "\n")
    for f in files.values():
        f.close()
    return identities


def report(reads, identities):
    for i, read in enumerate(reads):
        print("%s  identity template %.4f  complement %.4f  2d %.4f" % (
            read.read_id, identities["template"][i], identities["complement"][i], identities["2d"][i]))
    means = {kind: float(np.mean(values)) for kind, values in identities.items()}
    print("mean identity: template %.4f, complement %.4f, 2d %.4f (2d - better strand %+.4f)" % (
        means["template"], means["complement"], means["2d"],
        means["2d"] - max(means["template"], means["complement"])))
    return means
