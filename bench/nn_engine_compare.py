"""PyTorch (CPU, one thread) and a NumPy float64 reference on the models the
engine benchmark wrote: rows per second side by side with the engine, and the
engine's outputs checked against PyTorch's own layers where the formulas
coincide (feed-forward, softmax, LSTM without peepholes) and against a few
lines of PyTorch tensor code for the GRU, whose reset gate acts before the
recurrent product here.

PyTorch is timed as the engine was: one thread on one core (the core this
process may run on first, or CORE), median of as many runs as the engine's
log names. The figures end in a Markdown table with the machine, for
bench/README.md.

Usage: nn_engine_compare.py DIR ENGINE_LOG [MACHINE_LOG]
  (DIR and ENGINE_LOG as written by bench_nn_engine; MACHINE_LOG: the line of
  bench/machine.py taken before the engine ran)
"""
import os
import sys

if __name__ == "__main__" and {"-h", "--help"} & set(sys.argv[1:]):
    print(__doc__)  # without PyTorch, which the figures need
    sys.exit(0)

# Before NumPy and PyTorch load their BLAS: one thread, as the engine.
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import json  # noqa: E402
import re  # noqa: E402
import statistics  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402
import torch  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import machine  # noqa: E402

CORE = int(os.environ.get("CORE", min(os.sched_getaffinity(0))))
os.sched_setaffinity(0, {CORE})
torch.set_num_threads(1)
torch.set_num_interop_threads(1)


def load(path, shape=None):
    a = np.fromfile(path, dtype=np.float32)
    return a.reshape(shape) if shape is not None else a


def median_seconds(fn, reps):
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


# ---- float64 NumPy reference of the engine's formulas ----
def sigmoid(z):
    return 1.0 / (1.0 + np.exp(-z))


def np_lstm(x, W, b, extra, n, dirs, which, forward):
    nIn = W.size // (4 * dirs * n)
    Wb = W.reshape(4 * dirs, n, nIn).astype(np.float64)
    bb = b.reshape(4 * dirs, n).astype(np.float64)
    R = extra[: 4 * dirs * n * n].reshape(4 * dirs, n, n).astype(np.float64)
    P = extra[4 * dirs * n * n:].reshape(3 * dirs, n).astype(np.float64)
    blk = [dirs * g + which for g in range(4)]
    Wx = np.concatenate([Wb[k] for k in blk]).T          # nIn x 4n: g, i, f, o
    Wh = np.concatenate([R[k] for k in blk]).T
    bias = np.concatenate([bb[k] for k in blk])
    pi, pf, po = (P[dirs * g + which] for g in range(3))
    T = x.shape[0]
    h = np.zeros(n)
    c = np.zeros(n)
    out = np.zeros((T, n))
    xin = x @ Wx  # the same sums, grouped differently
    for t in range(T):
        v = t if forward else T - 1 - t
        a = xin[v] + h @ Wh + bias
        g = np.tanh(a[:n])
        i = sigmoid(a[n:2 * n] + pi * c)
        f = sigmoid(a[2 * n:3 * n] + pf * c)
        c = f * c + i * g
        o = sigmoid(a[3 * n:] + po * c)
        h = o * np.tanh(c)
        out[v] = h
    return out


def np_gru(x, W, b, extra, n, forward):
    nIn = W.size // (3 * n)
    Wx = W.reshape(3 * n, nIn).astype(np.float64).T
    bias = b.astype(np.float64)
    Ur = extra[: 2 * n * n].reshape(2 * n, n).astype(np.float64).T
    Uc = extra[2 * n * n:].reshape(n, n).astype(np.float64).T
    T = x.shape[0]
    h = np.zeros(n)
    out = np.zeros((T, n))
    xin = x @ Wx + bias
    for t in range(T):
        v = t if forward else T - 1 - t
        ru = sigmoid(xin[v, :2 * n] + h @ Ur)
        r, u = ru[:n], ru[n:]
        cand = np.tanh(xin[v, 2 * n:] + (r * h) @ Uc)
        h = u * h + (1 - u) * cand
        out[v] = h
    return out


def np_forward(model, d):
    x = load(f"{d}/{model['name']}_x.f32", (model["rows"], model["nIn"])).astype(np.float64)
    for i, layer in enumerate(model["layers"]):
        stem = f"{d}/{model['name']}_{i}"
        W, b, extra = (load(f"{stem}_{k}.f32") for k in ("W", "b", "extra"))
        t, n = layer["type"], layer["size"]
        if t == "lstm":
            x = np_lstm(x, W, b, extra, n, 1, 0, True)
        elif t == "blstm":
            x = np.hstack([np_lstm(x, W, b, extra, n // 2, 2, 0, True), np_lstm(x, W, b, extra, n // 2, 2, 1, False)])
        elif t == "gru":
            x = np_gru(x, W, b, extra, n, True)
        else:
            z = x @ W.reshape(n, -1).astype(np.float64).T + b
            if t == "feedforward_tanh":
                x = np.tanh(z)
            else:  # softmax: no maximum subtracted, 1e-6 added
                e = np.exp(z) + 1e-6
                x = e / e.sum(axis=1, keepdims=True)
    return x


# ---- PyTorch's own layers on the same weights ----
def torch_lstm_weights(W, b, extra, n, nIn, dirs, which):
    """Engine gate blocks g, i, f, o -> PyTorch's i, f, g, o."""
    Wb = torch.from_numpy(W.reshape(4 * dirs, n, nIn))
    R = torch.from_numpy(extra[: 4 * dirs * n * n].reshape(4 * dirs, n, n))
    bb = torch.from_numpy(b.reshape(4 * dirs, n))
    order = [dirs * g + which for g in (1, 2, 0, 3)]
    return (torch.cat([Wb[k] for k in order]), torch.cat([R[k] for k in order]), torch.cat([bb[k] for k in order]))


def torch_model(model, d):
    """A torch.nn.Module computing the model (GRU: PyTorch's own formula, for timing)."""
    mods = []
    width = model["nIn"]
    for i, layer in enumerate(model["layers"]):
        stem = f"{d}/{model['name']}_{i}"
        W, b, extra = (load(f"{stem}_{k}.f32") for k in ("W", "b", "extra"))
        t, n = layer["type"], layer["size"]
        if t in ("lstm", "blstm"):
            dirs = 2 if t == "blstm" else 1
            m = torch.nn.LSTM(width, n // dirs, batch_first=True, bidirectional=dirs == 2)
            for which in range(dirs):
                wi, wh, bi = torch_lstm_weights(W, b, extra, n // dirs, width, dirs, which)
                sfx = "_l0" + ("_reverse" if which else "")
                getattr(m, "weight_ih" + sfx).data.copy_(wi)
                getattr(m, "weight_hh" + sfx).data.copy_(wh)
                getattr(m, "bias_ih" + sfx).data.copy_(bi)
                getattr(m, "bias_hh" + sfx).data.zero_()
            mods.append(("rnn", m))
        elif t == "gru":
            m = torch.nn.GRU(width, n, batch_first=True)
            mods.append(("rnn", m))
        else:
            m = torch.nn.Linear(width, n)
            m.weight.data.copy_(torch.from_numpy(W.reshape(n, width)))
            m.bias.data.copy_(torch.from_numpy(b))
            mods.append(("tanh" if t == "feedforward_tanh" else "softmax", m))
        width = n

    def run(x):
        for kind, m in mods:
            if kind == "rnn":
                x = m(x)[0]
            else:
                x = m(x)
                x = torch.tanh(x) if kind == "tanh" else torch.softmax(x, dim=-1)
        return x

    return run


def torch_gru_engine_formula(model, d):
    """The engine's GRU (reset gate applied to the state before the candidate's product) in torch tensors."""
    (layer,) = model["layers"]
    n = layer["size"]
    W, b, extra = (torch.from_numpy(load(f"{d}/{model['name']}_0_{k}.f32")).double() for k in ("W", "b", "extra"))
    x = torch.from_numpy(load(f"{d}/{model['name']}_x.f32", (model["rows"], model["nIn"]))).double()
    xin = x @ W.reshape(3 * n, -1).T + b
    Ur, Uc = extra[: 2 * n * n].reshape(2 * n, n).T, extra[2 * n * n:].reshape(n, n).T
    h = torch.zeros(n, dtype=torch.float64)
    out = []
    for v in range(x.shape[0]):
        r, u = torch.sigmoid(xin[v, : 2 * n] + h @ Ur).split(n)
        c = torch.tanh(xin[v, 2 * n:] + (r * h) @ Uc)
        h = u * h + (1 - u) * c
        out.append(h)
    return torch.stack(out).numpy()


def read_engine_log(log):
    """The engine's rows per second by (model, back-end) and its run count."""
    engine, reps = {}, None
    for line in open(log):
        parts = line.split()
        if len(parts) == 5 and parts[1] in ("eigen", "cblas"):
            engine[(parts[0], parts[1])] = float(parts[2])
        found = re.match(r"median of (\d+) runs", line)
        if found:
            reps = int(found.group(1))
    if reps is None:
        sys.exit("%s names no run count ('median of N runs'): rebuild bench_nn_engine" % log)
    return engine, reps


# Rows of the table for bench/README.md, in this order and with these names.
TABLE_MODELS = (("lstm", "LSTM 96"), ("gru", "GRU 96"), ("blstm3_softmax", "3 x BLSTM 96 + softmax 1025"))


def print_table(rows_per_s, reps, machine_before):
    print("\nFor bench/README.md (rows per second, 2,000 rows; median of %d runs for the engine and PyTorch %s, "
          "one thread each, both pinned to CPU %d; NumPy float64 reference: median of 3 runs, 1 for the stack):"
          % (reps, torch.__version__, CORE))
    print()
    if machine_before:
        print("- before: " + machine_before.replace("machine: ", ""))
    print("- after: " + machine.describe().replace("machine: ", ""))
    print()
    print("| model | Eigen | CBLAS | PyTorch | NumPy float64 | Eigen / PyTorch | CBLAS / PyTorch |")
    print("|---|---|---|---|---|---|---|")
    for name, label in TABLE_MODELS:
        e, c, t, n = rows_per_s[name]
        print("| %s | %s | %s | %s | %s | %.2f | %.2f |" % (label, f"{e:,.0f}", f"{c:,.0f}", f"{t:,.0f}", f"{n:,.0f}",
                                                          e / t, c / t))


def main():
    d, log = sys.argv[1], sys.argv[2]
    machine_before = open(sys.argv[3]).read().strip() if len(sys.argv) > 3 else ""
    engine, reps = read_engine_log(log)
    models = json.load(open(f"{d}/manifest.json"))
    print(f"\n{'model':<18} {'eigen':>9} {'cblas':>9} {'torch':>9} {'numpy64':>9}  rows/s;"
          f" eigen/torch cblas/torch")
    agreement = []
    rows_per_s = {}
    for model in models:
        name, rows = model["name"], model["rows"]
        x32 = torch.from_numpy(load(f"{d}/{name}_x.f32", (rows, model["nIn"]))).unsqueeze(0)
        run = torch_model(model, d)
        with torch.no_grad():
            run(x32)
            t_torch = median_seconds(lambda: run(x32), reps)
            t_np = median_seconds(lambda: np_forward(model, d), reps=1 if name == "blstm3_softmax" else 3)
            ref64 = np_forward(model, d)
            if name == "gru":
                theirs = torch_gru_engine_formula(model, d)
            else:
                theirs = run(x32)[0].double().numpy()
        e, c = engine[(name, "eigen")], engine[(name, "cblas")]
        print(f"{name:<18} {e:9.0f} {c:9.0f} {rows / t_torch:9.0f} {rows / t_np:9.0f}"
              f"  {e * t_torch / rows:10.2f} {c * t_torch / rows:11.2f}")
        rows_per_s[name] = (e, c, rows / t_torch, rows / t_np)
        for backend in ("eigen", "cblas"):
            out = load(f"{d}/{name}_out_{backend}.f32", ref64.shape).astype(np.float64)
            agreement.append((name, backend, np.abs(out - theirs).max(), np.abs(out - ref64).max()))
    print(f"\n{'model':<18} {'engine':<6} {'max |engine - torch|':>21} {'max |engine - numpy64|':>23}")
    ok = True
    for name, backend, dt, dn in agreement:
        print(f"{name:<18} {backend:<6} {dt:21.2e} {dn:23.2e}")
        ok &= dt < 1e-4 and dn < 1e-5
    print("\nagreement within 1e-4 of torch and 1e-5 of numpy64:", "yes" if ok else "NO")
    print_table(rows_per_s, reps, machine_before)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
