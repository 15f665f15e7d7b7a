"""Small network model files with random weights, in both model formats, for
running reads through the network basecaller end to end. The weights are
random: the models show that the road works, not how well they call."""
import json

import numpy as np


def _w(rng, *shape):
    return (rng.normal(0.0, 0.5, shape)).round(4).tolist()


def write_mivora_event_model(path, rng, hidden=8, states=1024, transducer=True):
    """Feed-forward over the 12 windowed event features, a bidirectional LSTM
    and a softmax over the k-mer states plus one class."""
    half = hidden // 2

    def lstm():
        return {"type": "LSTM", "activation": "tanh", "size": half, "insize": hidden, "bias": True, "peep": True,
                "params": {"iW": _w(rng, half, 4, hidden), "sW": _w(rng, half, 4, half),
                           "b": _w(rng, half, 4), "p": _w(rng, 3, half)}}

    model = {
        "type": "serial",
        "meta": {"feature_function": "studentise", "transducer": transducer},
        "sublayers": [
            {"type": "feed-forward", "activation": "tanh", "size": hidden,
             "params": {"W": _w(rng, hidden, 12), "b": _w(rng, hidden)}},
            {"type": "parallel", "sublayers": [lstm(), {"type": "reverse", "sublayer": lstm()}]},
            {"type": "softmax", "size": states + 1,
             "params": {"W": _w(rng, states + 1, hidden), "b": _w(rng, states + 1)}},
        ],
    }
    with open(path, "w") as f:
        json.dump(model, f)


def write_tolvira_raw_model(path, rng, stride=5, hidden=8, states=1024):
    """A strided convolution over raw samples, a GRU and a softmax; the
    convolution's padding makes one output row per `stride` samples."""
    winlen = stride + 2
    pad = (winlen - 1) // 2
    model = {
        "meta": {"feature_function": "raw", "window": [0], "transducer": True},
        "layers": [
            {"type": "convolution", "name": "conv", "size": hidden, "insize": 1, "winlen": winlen,
             "stride": stride, "padding": [pad, winlen - 1 - pad], "activation": "tanh"},
            {"type": "gru", "name": "gru", "size": hidden},
            {"type": "softmax", "name": "out", "size": states + 1},
        ],
        "weights": {
            "conv": {"input": _w(rng, hidden, winlen), "bias": _w(rng, hidden)},
            "gru": {"input": _w(rng, 3 * hidden, hidden), "bias": _w(rng, 3 * hidden),
                    "internal": _w(rng, 3 * hidden * hidden)},
            "out": {"input": _w(rng, states + 1, hidden), "bias": _w(rng, states + 1)},
        },
    }
    with open(path, "w") as f:
        json.dump(model, f)


def write_mivora_raw_model(path, rng, winlen=9, stride=4, padding=(3, 3), hidden=8, states=1024,
                           transducer=True):
    """A strided convolution over raw samples, a feed-forward layer and a
    softmax, in the Mivora format (a first convolution makes a raw model)."""
    model = {
        "type": "serial",
        "meta": {"transducer": transducer},
        "sublayers": [
            {"type": "convolution", "size": hidden, "insize": 1, "winlen": winlen, "stride": stride,
             "padding": list(padding), "activation": "tanh",
             "params": {"W": _w(rng, hidden, winlen), "b": _w(rng, hidden)}},
            {"type": "feed-forward", "activation": "tanh", "size": hidden,
             "params": {"W": _w(rng, hidden, hidden), "b": _w(rng, hidden)}},
            {"type": "softmax", "size": states + 1,
             "params": {"W": _w(rng, states + 1, hidden), "b": _w(rng, states + 1)}},
        ],
    }
    with open(path, "w") as f:
        json.dump(model, f)


def write_tolvira_event_convolution_model(path, rng, winlen=3, stride=1, padding=(1, 1), hidden=8, states=1024,
                                          transducer=True):
    """A convolution over the 12 windowed event features, a GRU and a
    softmax, in the Tolvira format."""
    model = {
        "meta": {"feature_function": "studentise", "transducer": transducer},
        "layers": [
            {"type": "convolution", "name": "conv", "size": hidden, "insize": 12, "winlen": winlen,
             "stride": stride, "padding": list(padding), "activation": "tanh"},
            {"type": "gru", "name": "gru", "size": hidden},
            {"type": "softmax", "name": "out", "size": states + 1},
        ],
        "weights": {
            "conv": {"input": _w(rng, hidden, 12 * winlen), "bias": _w(rng, hidden)},
            "gru": {"input": _w(rng, 3 * hidden, hidden), "bias": _w(rng, 3 * hidden),
                    "internal": _w(rng, 3 * hidden * hidden)},
            "out": {"input": _w(rng, states + 1, hidden), "bias": _w(rng, states + 1)},
        },
    }
    with open(path, "w") as f:
        json.dump(model, f)
