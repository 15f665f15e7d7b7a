"""The example roads as the example front end and the quality benchmark build
them (descriptor, configuration with its models beside it, simulated reads),
the barcode example road, and reads of every kind a road must give back."""
import json
import os
import shutil
import sys

import numpy as np

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(_ROOT, "examples")
sys.path.insert(0, os.path.join(_ROOT, "bench"))
import qscore_calibration as calibration  # noqa: E402
import readsim  # noqa: E402  (on the path through qscore_calibration)

ROADS = calibration.ROADS + ("barcode",)


def descriptor(road):
    """The road's descriptor as a dict."""
    if road == "barcode":
        path = os.path.join(EXAMPLES, "barcoding", "barcode_hmm_1d.jsn")
    else:
        path = os.path.join(EXAMPLES, calibration.CONFIG[road] + ".jsn")
    with open(path) as f:
        return json.load(f)


def config(out_dir, road):
    """The road's configuration file, written into out_dir with its models."""
    if road != "barcode":
        return calibration.make_config(str(out_dir), road, {})
    model_dir = os.path.join(str(out_dir), "barcoding")
    shutil.copytree(os.path.join(EXAMPLES, "barcoding"), model_dir)
    calibration.model_for("hmm").write(os.path.join(model_dir, "kmer_model_5mer.txt"))
    with open(os.path.join(model_dir, "barcode_hmm_1d.cfg")) as f:
        text = f.read().replace("model_path = example_output/barcoding", "model_path = " + model_dir)
    path = os.path.join(model_dir, "road.cfg")
    with open(path, "w") as f:
        f.write(text)
    return path


def mixed_reads(road, length=600, seed=5):
    """Two good reads, and one of each kind that goes another way: no samples,
    a short flat signal the data trimmer rejects, and samples that are not
    float32 (the read fails)."""
    good = calibration.simulate("hmm" if road == "barcode" else road, 2, length, seed, 1.0)
    reads = [read.as_dict() for read in good]
    rng = np.random.default_rng(seed)

    def like_first(read_id, raw):
        return dict(reads[0], read_id=read_id, data_id="d-" + read_id, raw=raw)
    return reads + [like_first("empty", np.zeros(0, np.float32)),
                    like_first("flat", (100.0 + rng.normal(0.0, 2.0, 50)).astype(np.float32)),
                    like_first("not_float32", reads[0]["raw"].astype(np.int16))]
