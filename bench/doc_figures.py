#!/usr/bin/env python3
"""The figures README.md and docs/ quote of single behaviours, one
measurement per subcommand (each prints the figures it gives):

  log-lines        lines `log_intermodule_messages = true` writes on the hmm
                   road for one read of 400 and one of 2,000 bases
  slices           example reads passed through a read slicer of 1,000 to
                   10,000 samples on the 1D roads, against the reads passed whole
  walk-through-tables  the README walk-through's first read on the table of a
                   plain example run and on the tables `--seed 3` and `--kmer 6`
                   write (the figures of reads from another model on every
                   road are bench/signal_defect_identity.py's)
  spelled-bases    example reads on the 1D roads (`nn-raw` with and without
                   homopolymer correction): calls whose `sequence` differs from
                   the bases `model_state` and `move` spell, and by how many
  min-quality-inf  `basecaller_hmm.min_quality = inf` on reads cut to 20,000
                   and 20,001 samples, sliced in 4,000s and 10,000s
  penalties        2D calls of the example hairpin reads at `start_end_penalty`
                   from 1,000 to 2,147,483,647 (`gap_penalty` 400)
  pair-spreads     2D calls of 1D-squared pairs with one strand's spreads or
                   both set to 0
  network-fit      the example raw network with each convolution padding from
                   [2, 2] to [6, 6] on `nn-raw`, with either back end; random
                   event networks of each state count on the event road
                   without a call handler: refused, or what the reads give
  own-table        the k-mer table recipe of docs/models.md on the events and
                   states of example reads called at high identity (on the
                   nn-events road, and on the hmm road with a table whose
                   spread columns hold one value), its table against the true
                   one on held-out reads on the hmm road
  tolvira-step     example reads on the nn-events road with the example event
                   network as written (Mivora format) and in the Tolvira format
                   with and without "feature_function": "studentise"

Run after building: bench/doc_figures.py SUBCOMMAND [...]
"""

import argparse
import copy
import json
import os
import re
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "examples"))
sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))
sys.path.insert(0, os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(ROOT, "build", "python")))

import help_without_module  # noqa: E402
help_without_module.allow("brennvik")  # --help needs no module
import basecall_example  # noqa: E402
import brennvik  # noqa: E402
import readsim  # noqa: E402
import road_2d  # noqa: E402
import twod_sim  # noqa: E402
from machine import describe  # noqa: E402

ONE_D = ("hmm", "nn-events", "nn-raw")


def descriptor(road, slicer=False):
    """The 1D road's descriptor file, or with `slicer` its text with a read
    slicer in front of the data trimmer."""
    path = os.path.join(ROOT, "examples", basecall_example.ROADS[road] + ".jsn")
    if not slicer:
        return path
    with open(path) as f:
        desc = json.load(f)
    first = desc["entry"]["node"]
    desc["nodes"]["read_slicer"] = "read_slicer"
    desc["entry"] = {"node": "read_slicer", "method": "accept_entire_read"}
    desc["links"].insert(0, {"name": "accept_sliced_read", "source": "read_slicer", "destination": first,
                             "method": "accept_raw_read"})
    return json.dumps(desc)


def edit(config, changes, extra=""):
    """Writes `config` again with each `key = value` of `changes` replaced."""
    with open(config) as f:
        text = f.read()
    for key, value in changes.items():
        text, n = re.subn(r"(?m)^%s = .*$" % key, "%s = %s" % (key, value), text)
        assert n == 1, key
    out = config + ".%d.cfg" % abs(hash((tuple(sorted(changes.items())), extra)))
    with open(out, "w") as f:
        f.write(text + extra)
    return out


def call_all(desc, config, reads):
    """{read id: record}, every read passed without workers on a fresh object."""
    return basecall_example.run(brennvik.Brennvik(desc, config, 0), reads, 0)


def same(a, b):
    """Whether two summaries hold the same fields with equal values, arrays
    compared element by element."""
    return a is not None and b is not None and a.keys() == b.keys() and all(
        np.array_equal(a[k], b[k]) if isinstance(a[k], np.ndarray) else a[k] == b[k] for k in a)


def span(values, form="%.2f"):
    return (form + "-" + form) % (min(values), max(values)) if values else "-"


def log_lines(args, out):
    for length in (400, 2000):
        config, reads = basecall_example.make_inputs(os.path.join(out, str(length)), 5, 1, length, 7, "hmm")
        config = edit(config, {"log_intermodule_messages": "true"})
        caller = brennvik.Brennvik(descriptor("hmm"), config, 0)
        sys.stdout.flush()
        saved = os.dup(1)
        with tempfile.TemporaryFile(mode="w+") as log:
            os.dup2(log.fileno(), 1)
            try:
                basecall_example.run(caller, reads, 0)
            finally:
                sys.stdout.flush()
                os.dup2(saved, 1)
                os.close(saved)
            log.seek(0)
            lines = log.read().count("\n")
        print("read of %d bases: %d lines" % (length, lines))


def slices(args, out):
    for road in ONE_D:
        os.makedirs(os.path.join(out, road))
        config, reads = basecall_example.make_inputs(os.path.join(out, road), 5, args.reads, 2000, 7, road)
        whole = call_all(descriptor(road), config, reads)
        for length in (1000, 2000, 4000, 8000, 10000):
            sliced = call_all(descriptor(road, True), edit(config, {}, "\n[read_slicer]\nslice_length = %d\n" % length),
                              reads)
            alike = sum(same(sliced[r.read_id].get("basecall_1d_callback"), whole[r.read_id]["basecall_1d_callback"])
                        for r in reads)
            rejected = sum("basecall_1d_callback" not in sliced[r.read_id] for r in reads)
            print("%-9s slices of %5d: %d of %d reads called as whole (every array and value), %d rejected"
                  % (road, length, alike, len(reads), rejected))


def walk_through_tables(args, out):
    rng = np.random.default_rng(1)
    walk = readsim.simulate_read(readsim.make_model(5, seed=7), 2000, rng, read_id="read_0000", stall_samples=500,
                                 **readsim.pore_scaling(rng))
    for kmer, seed in ((5, 7), (5, 3), (6, 7)):
        config, _ = basecall_example.make_inputs(os.path.join(out, "walk_%d_%d" % (kmer, seed)), kmer, 0, 2000, seed)
        caller = brennvik.Brennvik(descriptor("hmm"), config, 0)
        call = basecall_example.run(caller, [walk], 0)["read_0000"]["basecall_1d_callback"]
        print("walk-through read_0000 on the table of --kmer %d --seed %d: identity %.2f, mean_qscore %.1f, "
              "warnings %d" % (kmer, seed, readsim.identity(call["sequence"], walk.sequence), call["mean_qscore"],
                               len(caller.get_warnings())))


def spelled(call):
    """The bases a call's `model_state` and `move` spell: the first event's
    k-mer, then the last `move` bases of each later event's k-mer (a move
    beyond k spells A for the digits above the k-mer, as the caller does)."""
    k = call["label_len"]
    bases = ["ACGT"[(int(call["model_state"][0]) >> 2 * (k - 1 - j)) & 3] for j in range(k)]
    for state, move in zip(call["model_state"][1:], call["move"][1:]):
        bases += ["ACGT"[(int(state) >> 2 * (int(move) - 1 - j)) & 3 if int(move) - 1 - j < k else 0]
                  for j in range(int(move))]
    return "".join(bases)


def spelled_bases(args, out):
    for road, correct in (("hmm", None), ("nn-events", None), ("nn-raw", "true"), ("nn-raw", "false")):
        os.makedirs(os.path.join(out, "%s_%s" % (road, correct)))
        config, reads = basecall_example.make_inputs(os.path.join(out, "%s_%s" % (road, correct)), 5, args.reads,
                                                     2000, 7, road)
        if correct is not None:
            with open(config) as f:
                text = f.read().replace("[basecaller]\n", "[basecaller]\nhomopolymer_correct = %s\n" % correct, 1)
            with open(config, "w") as f:
                f.write(text)
        results = call_all(descriptor(road), config, reads)
        calls = [results[r.read_id]["basecall_1d_callback"] for r in reads]
        lengths = sum(len(c["sequence"]) == c["label_len"] + int(c["move"].sum()) - 1 for c in calls)
        differ = [sum(a != b for a, b in zip(spelled(c), c["sequence"])) for c in calls if spelled(c) != c["sequence"]]
        print("%-9s homopolymer correction %-5s: len(sequence) = k + sum(move) - 1 in %d of %d calls; sequence "
              "differs from model_state and move in %d of them, by %s bases; largest move %d" % (
                  road, correct or "off", lengths, len(calls), len(differ), span(differ, "%d"),
                  max(int(c["move"].max()) for c in calls)))


def reads_in_pieces():
    """Example reads with a stall cut to 20,000 and 20,001 samples, and one
    without a stall cut to 20,000: sliced, those whose slices before the
    last hold 16,000 samples after the stall reach the caller in pieces of
    the trimmer's 8,000 samples."""
    rng = np.random.default_rng(3)
    model = readsim.make_model(5, seed=7)
    reads = []
    for i, stall in enumerate((int(rng.integers(200, 1000)), int(rng.integers(200, 1000)), 0)):
        read = readsim.simulate_read(model, 2300, rng, read_id="r%d" % i, stall_samples=stall,
                                     **readsim.pore_scaling(rng))
        for n in (20000, 20001) if stall else (20000,):
            reads.append(copy.copy(read))
            reads[-1].read_id, reads[-1].raw = "%s_%d" % (read.read_id, n), read.raw[:n]
    return reads


def min_quality_inf(args, out):
    reads = reads_in_pieces()
    config, _ = basecall_example.make_inputs(out, 5, 0, 2000, 7, "hmm")
    for length in (4000, 10000):
        slicer = "\n[read_slicer]\nslice_length = %d\n" % length
        example = call_all(descriptor("hmm", True), edit(config, {}, slicer), reads)
        at_inf = call_all(descriptor("hmm", True), edit(config, {"min_quality": "inf"}, slicer), reads)
        for read in reads:
            whole, call = example[read.read_id], at_inf[read.read_id]["basecall_1d_callback"]
            stall = whole["data_trimmer_summary"]["stall_duration"]
            end = int(call["start"][-1] + call["length"][-1]) if len(call["start"]) else 0
            kept = "the whole call" if call["sequence"] == whole["basecall_1d_callback"]["sequence"] else \
                "its first piece's call"
            print("slices of %5d, %d samples, stall %3d: %s (called_events %d of num_events %d, last event ends "
                  "%d samples after the stall)" % (
                      length, len(read.raw), stall, kept,
                      call["called_events"], whole["event_detector_summary"]["num_events"], end - stall))


def penalties(args, out):
    for road in ("hmm-2d", "nn-2d"):
        config, reads = road_2d.make_inputs(os.path.join(out, road), 5, args.reads, 1000, 7, 1.0, road)
        calls = {}
        for value in (1000, 10 ** 4, 10 ** 5, 10 ** 7, 10 ** 9, 2 ** 31 - 1):
            results = call_all(road_2d.descriptor(road), edit(config, {"start_end_penalty": value}), reads)
            calls[value] = [{f: results[r.read_id]["basecall_2d_callback"][f] for f in ("sequence", "qstring",
                                                                                     "mean_qscore")} for r in reads]
        print("%s, gap_penalty 400, %d reads: start_end_penalty values giving the calls of 1,000: %s" % (
            road, len(reads), ", ".join(str(v) for v in calls if calls[v] == calls[1000])))


def pair_spreads(args, out):
    model = readsim.make_model(5, seed=11)
    model.write(os.path.join(out, "kmer_model_5mer.txt"))
    twod_sim.write_mismatch_matrix(os.path.join(out, "mismatch_matrix.txt"))
    with open(os.path.join(ROOT, "examples", "hmm_2d.cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", out).replace("@MODEL@", "kmer_model_5mer.txt")
    config = os.path.join(out, "1dsq.cfg")
    with open(config, "w") as f:
        f.write(twod_sim.pair_config(text))
    rng = np.random.default_rng(5)
    sequences = [readsim.random_sequence(300, rng) for _ in range(args.reads)]
    pairs = [twod_sim.pair_record(model, "n%d" % i, s, rng, level_noise=5.0, spread_noise=0.5)
             for i, s in enumerate(sequences)]
    caller = brennvik.Brennvik(os.path.join(ROOT, "examples", "hmm_1dsq.jsn"), config, 0)
    for name, strands in (("real spreads", ()), ("template spreads 0", ("template",)),
                          ("complement spreads 0", ("complement",)), ("both spreads 0", ("template", "complement"))):
        identities, qscores = [], []
        for pair, sequence in zip(pairs, sequences):
            read = dict(pair, **{s + "_stdv": np.zeros_like(pair[s + "_stdv"]) for s in strands})
            caller.pass_data(read)
            call = caller.get_results()[read["read_id"]]["basecall_2d_callback"]
            identities.append(readsim.identity(call["sequence"], sequence))
            qscores.append(call["mean_qscore"])
        print("%-20s identity %s, mean_qscore %s" % (name, span(identities, "%.3f"), span(qscores, "%.1f")))
    caller.finish_all_jobs()


def outcome(desc, config, reads):
    """What a pipeline gives reads: its refusal, each read's error, or the
    identity range of the calls."""
    try:
        caller = brennvik.Brennvik(desc, config, 0)
    except RuntimeError as error:
        return "refused: " + str(error).split(": ", 2)[-1][:60] + "..."
    errors, identities = set(), []
    for read in reads:
        try:
            caller.pass_data(read.as_dict())
        except RuntimeError as error:  # without workers a failing read raises here
            errors.add(str(error))
        record = caller.get_results().get(read.read_id, {})
        if "error" in record:
            errors.add(record["error"]["error_message"])
        elif "basecall_1d_callback" in record:
            identities.append(readsim.identity(record["basecall_1d_callback"]["sequence"], read.sequence))
    if errors:
        return "every read fails: " + "; ".join(sorted(errors)) if not identities else "some reads fail"
    return ("identity " + span(identities, "%.3f")) if identities else "every read comes back without an error"


def network_fit(args, out):
    import nnsim
    config, reads = basecall_example.make_inputs(out, 5, args.reads, 2000, 7, "nn-raw")
    with open(os.path.join(ROOT, "examples", "models", "nn_raw.json")) as f:
        network = json.load(f)
    for implementation in ("cblas", "eigen"):
        for padding in ([2, 2], [2, 3], [3, 3], [4, 4], [5, 5], [5, 6], [6, 6]):
            model = copy.deepcopy(network)
            model["layers"][0]["padding"] = padding
            path = os.path.join(out, "raw_%d_%d.json" % tuple(padding))
            with open(path, "w") as f:
                json.dump(model, f)
            cfg = edit(config, {"model": path, "implementation": implementation})
            print("nn-raw, %s, padding %s (sum %d): %s" % (implementation, padding, sum(padding),
                                                             outcome(descriptor("nn-raw"), cfg, reads)))
    config, reads = basecall_example.make_inputs(out, 5, args.reads, 2000, 7, "nn-events")
    with open(config) as f:
        text = f.read()
    no_handler = json.loads(open(descriptor("nn-events")).read())
    no_handler["nodes"] = {n: t for n, t in no_handler["nodes"].items() if t != "call_handler"}
    no_handler["links"] = [link for link in no_handler["links"] if link["destination"] in no_handler["nodes"]]
    no_handler["callbacks"] = [c for c in no_handler["callbacks"] if c["source"] in no_handler["nodes"]]
    for states in (64, 256, 1024, 4096):
        for transducer in (True, False):
            path = os.path.join(out, "events_%d_%d.json" % (states, transducer))
            nnsim.write_mivora_event_model(path, np.random.default_rng(1), states=states, transducer=transducer)
            cfg = os.path.join(out, "events_%d_%d.cfg" % (states, transducer))
            with open(cfg, "w") as f:
                f.write(re.sub(r"(?m)^model = .*$", "model = " + path, text[:text.index("[call_handler]")]))
            print("event road without a call handler, %d states, %s: %s" % (
                states, "transducer" if transducer else "bucket class",
                outcome(json.dumps(no_handler), cfg, reads).replace("identity", "called at identity")))
def own_table(args, out):
    sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
    from readme_blocks import doc_blocks
    recipe = {}
    exec(doc_blocks("docs/models.md", "### Columns from your own events", "python")[0], recipe)
    model = readsim.make_model(5, seed=7)
    rng = np.random.default_rng(12)

    def simulated(prefix, count):
        return [readsim.simulate_read(model, 2000, rng, read_id="%s%03d" % (prefix, i), stall_samples=500,
                                      **readsim.pore_scaling(rng)) for i in range(count)]

    def hmm_config(name, columns):
        recipe["write_kmer_table"](os.path.join(out, name), columns, 5)
        with open(os.path.join(ROOT, "examples", "hmm_1d.cfg")) as f:
            text = f.read().replace("@MODEL_PATH@", out).replace("@MODEL@", name)
        path = os.path.join(out, name + ".cfg")
        with open(path, "w") as f:
            f.write(text)
        return path

    def identities(desc, config, reads):
        results = call_all(desc, config, reads)
        return {read.read_id: (readsim.identity(results[read.read_id]["basecall_1d_callback"]["sequence"],
                                                read.sequence), results[read.read_id]["basecall_1d_callback"])
                for read in reads}

    true_columns = {name: getattr(model, name) for name in ("level_mean", "level_stdv", "sd_mean", "sd_stdv")}
    # A table of the pore's levels whose spread columns are one round value
    # each, near the model's medians (1.16 and 0.30).
    flat = dict(true_columns, sd_mean=np.full(1024, 1.0), sd_stdv=np.full(1024, 0.3))
    nn_config = basecall_example.write_config(out, "nn-events", os.path.join(ROOT, "examples", "models"))
    labellers = (("nn-events road, example network", descriptor("nn-events"), nn_config),
                 ("hmm road, sd_mean 1.0 and sd_stdv 0.3 for every k-mer", descriptor("hmm"),
                  hmm_config("flat.txt", flat)))
    training, held_out = simulated("t", args.reads), simulated("h", 16)
    truth = identities(descriptor("hmm"), hmm_config("true.txt", true_columns), held_out)
    print("held-out reads, true table: identity %s" % span([i for i, _ in truth.values()], "%.4f"))
    for name, desc, config in labellers:
        called = identities(desc, config, training)
        kept = [call for identity, call in called.values() if identity >= args.min_identity]
        columns = recipe["kmer_columns"](np.concatenate([c["model_state"] for c in kept]),
                                         np.concatenate([c["mean"] for c in kept]),
                                         np.concatenate([c["stdv"] for c in kept]), 5)
        missing = int(np.isnan(columns["level_mean"]).sum())
        if missing:
            columns["level_mean"][np.isnan(columns["level_mean"])] = model.level_mean[np.isnan(columns["level_mean"])]
        own = identities(descriptor("hmm"), hmm_config("own.txt", columns), held_out)
        print("%s: %d of %d reads at identity >= %.2f labelled (%d k-mers without events); held-out reads, "
              "own table: identity %s, per read against the true table %s" % (
                  name, len(kept), len(training), args.min_identity, missing,
                  span([i for i, _ in own.values()], "%.4f"),
                  span([own[r][0] - truth[r][0] for r in own], "%+.4f")))


def mivora_lstm_gates(layer, forward_flags):
    """A Mivora LSTM layer's arrays as gate blocks in the engine's order:
    W (4, s, n), U (4, s, s), b (4, s), p (3, s); the forward half's flags
    decide whether b and p are read."""
    s, n, params = layer["size"], layer["insize"], layer["params"]
    gates = {"W": np.reshape(params["iW"], (s, 4, n)).transpose(1, 0, 2),
             "U": np.reshape(params["sW"], (s, 4, s)).transpose(1, 0, 2)}
    gates["b"] = np.reshape(params["b"], (s, 4)).T if forward_flags.get("bias") is True else np.zeros((4, s))
    gates["p"] = np.reshape(params["p"], (3, s)) if forward_flags.get("peep") is True else np.zeros((3, s))
    return gates


def mivora_events_to_tolvira(doc, meta):
    """The Mivora event network `doc` (two-direction LSTM layers, then a
    softmax) in the Tolvira format with `meta`."""
    layers, weights = [], {}
    for i, entry in enumerate(doc["sublayers"]):
        name = "layer%d" % i
        if entry["type"] == "parallel":
            fwd, rev = entry["sublayers"][0], entry["sublayers"][1]["sublayer"]
            halves = [mivora_lstm_gates(half, fwd) for half in (fwd, rev)]
            both = {key: np.stack([halves[0][key], halves[1][key]], axis=1) for key in halves[0]}
            weights[name] = {"input": both["W"].reshape(-1, fwd["insize"]).tolist(), "bias": both["b"].ravel().tolist(),
                             "internal": np.concatenate([both["U"].ravel(), both["p"].ravel()]).tolist()}
            layers.append({"type": "blstm", "name": name, "size": 2 * fwd["size"]})
        else:
            assert entry["type"] == "softmax" and i == len(doc["sublayers"]) - 1
            # The Mivora file keeps the bucket class first; the engine takes it last.
            weights[name] = {"input": np.roll(np.asarray(entry["params"]["W"]), -1, axis=0).tolist(),
                             "bias": np.roll(np.asarray(entry["params"]["b"]), -1).tolist()}
            layers.append({"type": "softmax", "name": name, "size": entry["size"]})
    return {"meta": meta, "layers": layers, "weights": weights}


def tolvira_step(args, out):
    config, reads = basecall_example.make_inputs(out, 5, args.reads, 2000, 7, "nn-events")
    truths = {read.read_id: read.sequence for read in reads}
    with open(os.path.join(ROOT, "examples", "models", "nn_events.json")) as f:
        mivora = json.load(f)
    models = {"Mivora format": os.path.join(ROOT, "examples", "models", "nn_events.json")}
    for name, meta in (("Tolvira, studentise", {"feature_function": "studentise"}), ("Tolvira, no meta", {})):
        path = os.path.join(out, name.replace(", ", "_").replace(" ", "_") + ".json")
        with open(path, "w") as f:
            json.dump(mivora_events_to_tolvira(mivora, meta), f)
        models[name] = path
    calls = {}
    with open(config) as f:
        text = f.read()
    for name, path in models.items():
        named = os.path.join(out, "tolvira_step_%d.cfg" % len(calls))
        with open(named, "w") as f:
            f.write(re.sub(r"(?m)^model = .*$", "model = " + path, text))
        caller = brennvik.Brennvik(descriptor("nn-events"), named, 0)
        warnings = caller.get_warnings()
        results = basecall_example.run(caller, reads, 0)
        calls[name] = {read_id: record["basecall_1d_callback"]["sequence"] for read_id, record in results.items()}
        print("%-20s warnings %d, identity %s" % (name, len(warnings), span(
            [readsim.identity(calls[name][r], truths[r]) for r in truths], "%.3f")))
    for name in models:
        if name == "Mivora format":
            continue
        alike = sum(calls[name][r] == calls["Mivora format"][r] for r in truths)
        drops = [readsim.identity(calls["Mivora format"][r], truths[r]) - readsim.identity(calls[name][r], truths[r])
                 for r in truths]
        print("%-20s calls as the Mivora file's: %d of %d; identity lower by %s" % (
            name, alike, len(truths), span(drops, "%.3f")))


COMMANDS = {"log-lines": log_lines, "slices": slices, "walk-through-tables": walk_through_tables,
            "spelled-bases": spelled_bases, "min-quality-inf": min_quality_inf, "penalties": penalties,
            "pair-spreads": pair_spreads, "network-fit": network_fit, "own-table": own_table,
            "tolvira-step": tolvira_step}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=sorted(COMMANDS))
    parser.add_argument("--reads", type=int, default=4,
                        help="reads per road (not log-lines, walk-through-tables, min-quality-inf)")
    parser.add_argument("--min-identity", type=float, default=0.97,
                        help="own-table: the least identity of a call whose events are labelled")
    args = parser.parse_args()
    print(describe())
    with tempfile.TemporaryDirectory() as out:
        COMMANDS[args.command](args, out)


if __name__ == "__main__":
    main()
