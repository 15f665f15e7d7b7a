"""The 2D caller's score table for simulated reads, and 1D-squared pairs.

`write_mismatch_matrix` writes "mismatch_matrix.txt": 4096 rows, one per
(template 3-mer, complement 3-mer) pair in template orientation (row 64 i + j),
column "prob": a strong diagonal and the rest of each row's mass spread
evenly, so no entry is zero unless asked for.

`pair_record` makes the record "prepare_1dsq" takes: both strands of one
molecule as their 1D calls describe them; `PAIR_DESCRIPTOR` and
`pair_config` give the road that calls such records with the 2D caller.
"""
import json
import os

import numpy as np

import hairpin_sim
import readsim


def write_mismatch_matrix(path, match=0.7, mismatch=None):
    """mismatch defaults to (1 - match) / 63; a mismatch of 0 writes zeros."""
    if mismatch is None:
        mismatch = (1.0 - match) / 63.0
    with open(path, "w") as f:
        f.write("prob\n")
        for i in range(64):
            for j in range(64):
                f.write("%.6g\n" % (match if i == j else mismatch))


# The example's 1D-squared road. Its HMM caller node is not linked: it only
# names the k-mer model that the 2D caller's re-calls use.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "hmm_1dsq.jsn")) as f:
    PAIR_DESCRIPTOR = f.read()


def strand_road():
    """A road that re-calls a pair's strands in 1D with HMM callers, without
    a 2D caller: callbacks "basecall_template_callback" and
    "basecall_complement_callback"."""
    nodes, links, callbacks = {"pair": "prepare_1dsq"}, [], []
    for strand in ("template", "complement"):
        caller, handler = "basecaller_" + strand, "call_handler_" + strand
        nodes.update({caller: "basecaller_hmm", handler: "call_handler"})
        links += [{"name": "accept_%s_fastq" % strand, "source": "pair", "destination": caller,
                   "method": "accept_events"},
                  {"name": "accept_%s_basecall" % strand, "source": caller, "destination": handler,
                   "method": "accept_basecall"}]
        callbacks.append({"link_name": "accept_%s_fastq" % strand, "source": handler,
                          "callback_name": "basecall_%s_callback" % strand})
    return json.dumps({"nodes": nodes, "entry": {"node": "pair", "method": "accept_paired_reads"},
                       "links": links, "callbacks": callbacks})


def pair_config(example_2d_config):
    """The 1D-squared road's configuration: the sections of its node types
    from the text of the HMM 2D example's configuration (placeholders filled)."""
    sections = example_2d_config.split("\n[")
    kept = [s for s in sections[1:] if s.split("]")[0] in ("pipeline", "basecaller_hmm", "basecaller_2d")]
    return "[" + "\n[".join(kept) + "\n[prepare_1dsq]\nmax_open_pore = 1.0\nmax_seq_len_ratio = 2.0\n"


def strand_config(example_2d_config):
    """The configuration of `strand_road`: `pair_config` and the example's call handler."""
    handler = "[call_handler]" + example_2d_config.split("[call_handler]")[1].split("\n[")[0]
    return pair_config(example_2d_config) + "\n" + handler + "\n"


def pair_record(model, read_id, sequence, rng, level_noise=0.5, spread_noise=0.0):
    """Both strands as their 1D calls describe them: one event per k-mer of
    the model at its level (plus normal noise of sd `level_noise`) with its
    spread (times e to a normal noise of sd `spread_noise`), and the k-mer's
    state index."""
    read = {"read_id": read_id, "data_id": "d-" + read_id, "start_time": 0, "sampling_rate": 4000.0,
            "label_len": model.k}
    start = 0
    for prefix, strand in (("template_", sequence), ("complement_", hairpin_sim.reverse_complement(sequence))):
        states = readsim.kmer_states(strand, model.k)
        n = len(states)
        read[prefix + "mean"] = (model.level_mean[states] + rng.normal(0.0, level_noise, n)).astype(np.float32)
        spread = model.sd_mean[states]
        if spread_noise:
            spread = spread * np.exp(rng.normal(0.0, spread_noise, n))
        read[prefix + "stdv"] = spread.astype(np.float32)
        read[prefix + "start"] = (start + np.arange(n) * 10).astype(np.uint64)
        read[prefix + "length"] = np.full(n, 10, dtype=np.uint64)
        read[prefix + "model_state"] = states.astype(np.int32)
        read[prefix + "stay_prob"] = 0.1
        read[prefix + "step_prob"] = 0.8
        read[prefix + "skip_prob"] = 0.1
        start += n * 10 + 1000
    return read


def first_events(read, prefix, n):
    """One strand ("template_" or "complement_") of a pair record cut to its
    first n events. The complement reads the template's reverse complement,
    so its first n events cover the template's last n + k - 1 bases."""
    for column in ("mean", "stdv", "start", "length", "model_state"):
        read[prefix + column] = read[prefix + column][:n]
    return read
