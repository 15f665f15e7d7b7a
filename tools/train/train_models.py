#!/usr/bin/env python3
"""Trains the two example network models on simulated reads and exports them.

- The event model reads event features ("studentise": scaled mean, spread,
  dwell and step to the next event, through the window -1, 0, 1), runs two
  bidirectional LSTM layers and a softmax over the 1,024 5-mer states plus
  a bucket class (never a training target). Exported in the Mivora format
  (examples/models/nn_events.json).
- The raw model reads samples scaled by median and MAD, runs a strided
  convolution with tanh, two bidirectional LSTM layers and a softmax over
  the 1,024 states plus a stay class, and is decoded as a transducer.
  Exported in the Tolvira format (examples/models/nn_raw.json).

Labels come from the simulator: the k-mer under each event; for the raw
model the k-mer a row ends in, or stay when the row adds no new k-mer (rows
that add more than two are left out of the loss). PyTorch is needed here
only; the library never uses it. Beside each model the script writes a
check file under tests/data/nn/: a short input, the features computed here
and the posteriors PyTorch gives with the weights exactly as written.

Usage: /usr/bin/python3 tools/train/train_models.py [--seed 1] [--quick]

The committed models came from the defaults (seed 1): the event model from
`--only events`; the raw model from `--only raw`, then continued from a copy
of the file the previous step wrote (`--raw-from <copy of nn_raw.json>`,
each step a fresh learning-rate cycle) with, in order: `--epochs 3 --lr
3e-3`, `--epochs 3 --lr 3e-3`, `--epochs 10 --lr 1e-2`, `--epochs 12 --lr
1e-2`.
"""

import argparse
import json
import os
import sys
import time

import numpy as np
import torch
from torch import nn

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "sim"))
sys.path.insert(0, HERE)

import features  # noqa: E402
import labelled  # noqa: E402
import readsim  # noqa: E402

STATES = 1024
K = 5
UNITS = 48            # per direction
CONV_SIZE = 32
CONV_WINLEN = 11
CONV_STRIDE = 5       # with at least 3 samples per k-mer, a row never adds more than 2 bases
CONV_PADDING = (3, 3)  # window centred on its row; keeps one output row per 5 samples
DIGITS = "%.5g"       # weights are rounded to this before export, and the check uses the rounded ones
MAX_FILE_BYTES = 2 * 1024 * 1024
IGNORE = -100
# Sharp per-state posteriors from current levels need large input and
# softmax weights; training reaches them much sooner when the network scales
# its input and its logits by fixed factors, which the export folds into the
# weights.
SCALES = {"events": (5.0, 5.0), "raw": (5.0, 5.0)}
EPOCHS = {"events": 10, "raw": 8}
LEARNING_RATE = {"events": 1e-2, "raw": 1e-2}


def set_threads():
    # The machine is shared.
    torch.set_num_threads(3)


# ---------------------------------------------------------------- models

class ScaledNet(nn.Module):
    """Scales its input and its logits; `fold_scales` moves both factors
    into the weights (first layer's input weights, softmax weights and
    biases), after which the network computes the same without them."""

    def __init__(self, input_scale=1.0, logit_scale=1.0):
        super().__init__()
        self.input_scale = input_scale
        self.logit_scale = logit_scale

    def first_layer_input_weights(self):
        raise NotImplementedError

    def fold_scales(self):
        with torch.no_grad():
            for w in self.first_layer_input_weights():
                w.mul_(self.input_scale)
            self.out.weight.mul_(self.logit_scale)
            self.out.bias.mul_(self.logit_scale)
        self.input_scale = self.logit_scale = 1.0


class EventNet(ScaledNet):
    def __init__(self):
        super().__init__(*SCALES["events"])
        self.rnn1 = nn.LSTM(12, UNITS, batch_first=True, bidirectional=True)
        self.rnn2 = nn.LSTM(2 * UNITS, UNITS, batch_first=True, bidirectional=True)
        self.out = nn.Linear(2 * UNITS, STATES + 1)

    def first_layer_input_weights(self):
        return [self.rnn1.weight_ih_l0, self.rnn1.weight_ih_l0_reverse]

    def forward(self, x):
        return self.out(self.rnn2(self.rnn1(x * self.input_scale)[0])[0]) * self.logit_scale


class RawNet(ScaledNet):
    def __init__(self):
        super().__init__(*SCALES["raw"])
        self.conv = nn.Conv1d(1, CONV_SIZE, CONV_WINLEN, stride=CONV_STRIDE)
        self.rnn1 = nn.LSTM(CONV_SIZE, UNITS, batch_first=True, bidirectional=True)
        self.rnn2 = nn.LSTM(2 * UNITS, UNITS, batch_first=True, bidirectional=True)
        self.out = nn.Linear(2 * UNITS, STATES + 1)

    def first_layer_input_weights(self):
        return [self.conv.weight]

    def forward(self, x):
        # x: batch x samples (a whole number of rows)
        h = torch.tanh(self.conv(nn.functional.pad(x.unsqueeze(1) * self.input_scale, CONV_PADDING)))
        return self.out(self.rnn2(self.rnn1(h.transpose(1, 2))[0])[0]) * self.logit_scale


# ---------------------------------------------------------------- data

def training_reads(count, length, seed):
    model = readsim.make_model(K, seed=labelled.EXAMPLE_PORE_SEED)
    rng = np.random.default_rng(seed)
    return [labelled.simulate_labelled_read(model, length, rng, read_id="t%d" % i, **readsim.pore_scaling(rng))
            for i in range(count)]


def event_chunks(reads, chunk):
    """Feature and label arrays of event chunks of `chunk` events."""
    xs, ys = [], []
    for read in reads:
        mean, stdv, start, length = labelled.detect_events(read.raw)
        labels = read.states[labelled.label_events(read, start, length)]
        dwell = features.dwell_seconds(length, readsim.SAMPLING_RATE)
        for b in range(0, len(mean) - chunk + 1, chunk):
            e = b + chunk
            xs.append(features.event_features(mean[b:e], stdv[b:e], dwell[b:e]))
            ys.append(labels[b:e])
    return np.stack(xs), np.stack(ys).astype(np.int64)


def row_labels(read, first, rows):
    """Transducer label of each row of CONV_STRIDE samples from sample `first`:
    the state of the k-mer the row ends in when the row adds one or two
    k-mers, stay (STATES) when it adds none, left out when it adds more."""
    ends = first + (np.arange(rows) + 1) * CONV_STRIDE - 1
    kmer = read.sample_kmer[ends]
    labels = read.states[kmer].astype(np.int64)
    moves = np.diff(kmer)
    labels[1:][moves == 0] = STATES
    labels[1:][moves > 2] = IGNORE
    return labels


def raw_chunks(reads, rows):
    xs, ys = [], []
    span = rows * CONV_STRIDE
    for read in reads:
        for b in range(0, len(read.raw) - span + 1, span):
            xs.append(features.raw_features(read.raw[b:b + span]))
            ys.append(row_labels(read, b, rows))
    return np.stack(xs), np.stack(ys)


# ---------------------------------------------------------------- training

def train(net, x, y, epochs, batch, lr, seed, log):
    torch.manual_seed(seed)
    gen = torch.Generator().manual_seed(seed)
    x, y = torch.from_numpy(x), torch.from_numpy(y)
    opt = torch.optim.Adam(net.parameters(), lr=lr)
    steps = epochs * ((len(x) + batch - 1) // batch)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=lr, total_steps=steps)
    loss_fn = nn.CrossEntropyLoss(ignore_index=IGNORE)
    for epoch in range(epochs):
        net.train()
        order = torch.randperm(len(x), generator=gen)
        total, count, t0 = 0.0, 0, time.time()
        for b in range(0, len(x), batch):
            idx = order[b:b + batch]
            logits = net(x[idx])
            loss = loss_fn(logits.reshape(-1, STATES + 1), y[idx].reshape(-1))
            opt.zero_grad()
            loss.backward()
            nn.utils.clip_grad_norm_(net.parameters(), 1.0)
            opt.step()
            sched.step()
            total += loss.item() * len(idx)
            count += len(idx)
        log("epoch %d loss %.4f (%.0f s)" % (epoch + 1, total / count, time.time() - t0))


def row_accuracy(net, x, y):
    net.eval()
    with torch.no_grad():
        pred = net(torch.from_numpy(x)).argmax(-1).numpy()
    keep = y != IGNORE
    return float((pred[keep] == y[keep]).mean())


# ---------------------------------------------------------------- export

def round_parameters(net):
    """Folds the scales, then rounds every weight to the precision written,
    so that the check posteriors come from the weights exactly as the file
    holds them."""
    net.fold_scales()
    with torch.no_grad():
        for p in net.parameters():
            v = p.detach().numpy().astype(np.float64)
            p.copy_(torch.from_numpy(np.array([float(DIGITS % a) for a in v.ravel()],
                                              dtype=np.float32).reshape(v.shape)))


class Raw(str):
    """Pre-formatted JSON number text."""


def to_json(obj):
    """Compact JSON in which float arrays are written with DIGITS."""
    if isinstance(obj, np.ndarray):
        if obj.ndim == 1:
            return "[" + ",".join(DIGITS % v for v in obj.tolist()) + "]"
        return "[" + ",".join(to_json(row) for row in obj) + "]"
    if isinstance(obj, dict):
        return "{" + ",".join(json.dumps(k) + ":" + to_json(v) for k, v in obj.items()) + "}"
    if isinstance(obj, (list, tuple)):
        return "[" + ",".join(to_json(v) for v in obj) + "]"
    return json.dumps(obj)


# PyTorch keeps LSTM gates as input, forget, cell input, output; the engine
# (and both file formats) as cell input, input, forget, output.
GATE_ORDER = [2, 0, 1, 3]


def lstm_direction(lstm, suffix):
    """Gate-major blocks (4, units, inputs), (4, units, units) and (4, units)
    of one direction in the engine's gate order, biases summed."""
    w_ih = getattr(lstm, "weight_ih_l0" + suffix).detach().numpy()
    w_hh = getattr(lstm, "weight_hh_l0" + suffix).detach().numpy()
    bias = (getattr(lstm, "bias_ih_l0" + suffix) + getattr(lstm, "bias_hh_l0" + suffix)).detach().numpy()
    s = lstm.hidden_size
    return (w_ih.reshape(4, s, -1)[GATE_ORDER], w_hh.reshape(4, s, s)[GATE_ORDER],
            bias.reshape(4, s)[GATE_ORDER])


def mivora_lstm(lstm, suffix):
    w, r, b = lstm_direction(lstm, suffix)
    # The file keeps unit-major arrays: [unit][gate][input].
    return {"type": "LSTM", "activation": "tanh", "size": lstm.hidden_size, "insize": lstm.input_size,
            "bias": True, "peep": False,
            "params": {"iW": w.transpose(1, 0, 2), "sW": r.transpose(1, 0, 2), "b": b.T}}


def export_mivora_events(net, path):
    """The event model: "transducer" false (the last column is a bucket
    class), and the final softmax's class 0 is that bucket class, since the
    reader moves file class 0 to the last column."""
    layers = []
    for lstm in (net.rnn1, net.rnn2):
        layers.append({"type": "parallel", "sublayers": [
            mivora_lstm(lstm, ""), {"type": "reverse", "sublayer": mivora_lstm(lstm, "_reverse")}]})
    w = net.out.weight.detach().numpy()
    b = net.out.bias.detach().numpy()
    order = [STATES] + list(range(STATES))
    layers.append({"type": "softmax", "size": STATES + 1, "params": {"W": w[order], "b": b[order]}})
    doc = {"type": "serial", "meta": {"feature_function": "studentise", "transducer": False}, "sublayers": layers}
    write_model(path, doc)


def tolvira_blstm(lstm):
    f, r = lstm_direction(lstm, ""), lstm_direction(lstm, "_reverse")
    # Per gate the forward block, then the reverse block.
    w = np.stack([f[0], r[0]], axis=1).reshape(-1, lstm.input_size)
    rec = np.stack([f[1], r[1]], axis=1).ravel()
    bias = np.stack([f[2], r[2]], axis=1).ravel()
    peepholes = np.zeros(3 * 2 * lstm.hidden_size, dtype=np.float32)
    return {"input": w, "bias": bias, "internal": np.concatenate([rec, peepholes])}


def load_tolvira_raw(net, path):
    """Starts a raw model from an exported file (the inverse of
    export_tolvira_raw), in the network's scaled parametrisation."""
    with open(path) as f:
        weights = json.load(f)["weights"]
    torch_from_engine = [GATE_ORDER.index(g) for g in range(4)]
    with torch.no_grad():
        conv = np.array(weights["conv"]["input"], dtype=np.float32) / net.input_scale
        net.conv.weight.copy_(torch.from_numpy(conv[:, None, :]))
        net.conv.bias.copy_(torch.tensor(weights["conv"]["bias"]))
        for name in ("rnn1", "rnn2"):
            lstm, w = getattr(net, name), weights[name]
            s, m = lstm.hidden_size, lstm.input_size
            inputs = np.array(w["input"], dtype=np.float32).reshape(4, 2, s, m)[torch_from_engine]
            rec = np.array(w["internal"], dtype=np.float32)[:8 * s * s].reshape(4, 2, s, s)[torch_from_engine]
            bias = np.array(w["bias"], dtype=np.float32).reshape(4, 2, s)[torch_from_engine]
            for d, suffix in enumerate(("", "_reverse")):
                getattr(lstm, "weight_ih_l0" + suffix).copy_(torch.from_numpy(inputs[:, d].reshape(4 * s, m)))
                getattr(lstm, "weight_hh_l0" + suffix).copy_(torch.from_numpy(rec[:, d].reshape(4 * s, s)))
                getattr(lstm, "bias_ih_l0" + suffix).copy_(torch.from_numpy(bias[:, d].reshape(4 * s)))
                getattr(lstm, "bias_hh_l0" + suffix).zero_()
        net.out.weight.copy_(torch.tensor(weights["out"]["input"]) / net.logit_scale)
        net.out.bias.copy_(torch.tensor(weights["out"]["bias"]) / net.logit_scale)


def export_tolvira_raw(net, path):
    """The raw transducer model: no reordering or rotation; the stay class
    is the last column as the network computes it."""
    layers = [
        {"type": "convolution", "name": "conv", "size": CONV_SIZE, "insize": 1, "winlen": CONV_WINLEN,
         "stride": CONV_STRIDE, "padding": list(CONV_PADDING), "activation": "tanh"},
        {"type": "blstm", "name": "rnn1", "size": 2 * UNITS},
        {"type": "blstm", "name": "rnn2", "size": 2 * UNITS},
        {"type": "softmax", "name": "out", "size": STATES + 1},
    ]
    weights = {
        "conv": {"input": net.conv.weight.detach().numpy()[:, 0, :], "bias": net.conv.bias.detach().numpy()},
        "rnn1": tolvira_blstm(net.rnn1),
        "rnn2": tolvira_blstm(net.rnn2),
        "out": {"input": net.out.weight.detach().numpy(), "bias": net.out.bias.detach().numpy()},
    }
    doc = {"layers": layers, "weights": weights,
           "meta": {"feature_function": "raw", "window": [0], "transducer": True}}
    write_model(path, doc)


def write_model(path, doc):
    text = to_json(doc)
    if len(text) > MAX_FILE_BYTES:
        raise RuntimeError("%s would be %d bytes, above %d" % (path, len(text), MAX_FILE_BYTES))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text + "\n")


def write_check(path, arrays):
    """Named arrays as text: a line "name rows cols", then one line per row."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        for name, a in arrays:
            a = np.asarray(a, dtype=np.float32)
            a2 = a.reshape(len(a), -1)
            f.write("%s %d %d\n" % (name, a2.shape[0], a2.shape[1]))
            for row in a2:
                f.write(" ".join("%.9g" % v for v in row) + "\n")


def posteriors(net, x):
    net.eval()
    with torch.no_grad():
        return torch.softmax(net(torch.from_numpy(x[None]))[0], dim=-1).numpy()


def event_check(net, path, seed):
    read = training_reads(1, 200, seed)[0]
    mean, stdv, _, length = labelled.detect_events(read.raw)
    n = 20
    mean, stdv = mean[10:10 + n], stdv[10:10 + n]
    dwell = features.dwell_seconds(length[10:10 + n], readsim.SAMPLING_RATE)
    x = features.event_features(mean, stdv, dwell)
    write_check(path, [("mean", mean), ("stdv", stdv), ("dwell", dwell), ("features", x),
                       ("posteriors", posteriors(net, x))])


def raw_check(net, path, seed):
    read = training_reads(1, 200, seed)[0]
    raw = read.raw[100:100 + 20 * CONV_STRIDE]
    x = features.raw_features(raw)
    write_check(path, [("raw", raw), ("features", x), ("posteriors", posteriors(net, x))])


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--reads", type=int, default=150, help="training reads per model")
    parser.add_argument("--length", type=int, default=2000, help="bases per training read")
    parser.add_argument("--epochs", type=int, help="epochs for both models (default: %s)" % EPOCHS)
    parser.add_argument("--quick", action="store_true", help="a tiny run to try the script")
    parser.add_argument("--raw-from", help="continue training the raw model from this exported file")
    parser.add_argument("--lr", type=float, help="peak learning rate (default: %s)" % LEARNING_RATE)
    parser.add_argument("--only", choices=("events", "raw"))
    parser.add_argument("--models", default=os.path.join(ROOT, "examples", "models"))
    parser.add_argument("--checks", default=os.path.join(ROOT, "tests", "data", "nn"))
    args = parser.parse_args()
    if args.quick:
        args.reads, args.length, args.epochs = 8, 600, 1
    epochs = {name: args.epochs or count for name, count in EPOCHS.items()}
    rates = {name: args.lr or rate for name, rate in LEARNING_RATE.items()}
    set_threads()
    torch.manual_seed(args.seed)

    def log(text):
        print(text, flush=True)

    reads = training_reads(args.reads, args.length, 1000 + args.seed)
    held_out = training_reads(max(2, args.reads // 20), args.length, 2000 + args.seed)

    if args.only in (None, "events"):
        x, y = event_chunks(reads, 400)
        hx, hy = event_chunks(held_out, 400)
        log("event model: %d chunks of 400 events" % len(x))
        net = EventNet()
        train(net, x, y, epochs["events"], 16, rates["events"], args.seed, log)
        log("event model: held-out row accuracy %.3f" % row_accuracy(net, hx, hy))
        round_parameters(net)
        log("event model: held-out row accuracy %.3f as exported" % row_accuracy(net, hx, hy))
        export_mivora_events(net, os.path.join(args.models, "nn_events.json"))
        event_check(net, os.path.join(args.checks, "nn_events_check.txt"), 3000 + args.seed)

    if args.only in (None, "raw"):
        x, y = raw_chunks(reads, 500)
        hx, hy = raw_chunks(held_out, 500)
        log("raw model: %d chunks of 500 rows" % len(x))
        net = RawNet()
        if args.raw_from:
            load_tolvira_raw(net, args.raw_from)
            log("raw model: held-out row accuracy %.3f at the start" % row_accuracy(net, hx, hy))
        train(net, x, y, epochs["raw"], 16, rates["raw"], args.seed + 1, log)
        log("raw model: held-out row accuracy %.3f" % row_accuracy(net, hx, hy))
        round_parameters(net)
        log("raw model: held-out row accuracy %.3f as exported" % row_accuracy(net, hx, hy))
        export_tolvira_raw(net, os.path.join(args.models, "nn_raw.json"))
        raw_check(net, os.path.join(args.checks, "nn_raw_check.txt"), 3000 + args.seed)


if __name__ == "__main__":
    main()
