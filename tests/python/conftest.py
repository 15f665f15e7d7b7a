import os
import re
import shutil
import sys

import numpy as np
import pytest

# The extension module is imported from the build tree.
_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(_ROOT, "build", "python")))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import readsim  # noqa: E402
import twod_sim  # noqa: E402
from pipeline_helpers import EXAMPLES  # noqa: E402

EVENTS_MODEL = os.path.join(EXAMPLES, "models", "nn_events.json")


@pytest.fixture
def write_config(tmp_path):
    """Writes an INI configuration; the pipeline section is always present
    unless `pipeline` is None."""
    def write(body="", pipeline="log_intermodule_messages = false\n", name="config.ini"):
        text = ("[pipeline]\n" + pipeline if pipeline is not None else "") + body
        path = tmp_path / name
        path.write_text(text)
        return str(path)
    return write


@pytest.fixture(scope="module")
def kmer_models(tmp_path_factory):
    """Model directory with a 5-mer and a 6-mer model."""
    path = tmp_path_factory.mktemp("models")
    for k in (5, 6):
        readsim.make_model(k, seed=11).write(str(path / ("model_%dmer.txt" % k)))
    return path


@pytest.fixture(scope="module")
def example_model_dir(tmp_path_factory):
    """The 2D caller's score table, a k-mer model, the barcode files, and two
    files that are no network model; the example networks are named by full
    path."""
    path = tmp_path_factory.mktemp("example_models")
    twod_sim.write_mismatch_matrix(str(path / "mismatch_matrix.txt"))
    readsim.make_model(5, seed=11).write(str(path / "kmer_model.txt"))
    for name in ("arrangements.ini", "barcodes.fasta", "4x4_mismatch_matrix.txt"):
        shutil.copy(os.path.join(EXAMPLES, "barcoding", name), str(path / name))
    (path / "a_directory").mkdir()
    (path / "empty.json").write_text("")
    return path


def set_setting(text, key, value):
    """The configuration text with `key` set to `value`, or left out when
    `value` is None. A "section.key" is set in that section only (added when
    the section lacks it); a bare key in every section that has it."""
    if "." not in key:
        return re.sub(r"(?m)^%s = .*\n" % re.escape(key), "" if value is None else "%s = %s\n" % (key, value), text)
    section, name = key.split(".", 1)
    start = text.index("[%s]\n" % section)
    end = text.find("\n[", start + 1)
    end = len(text) if end < 0 else end + 1
    line = "" if value is None else "%s = %s\n" % (name, value)
    body, count = re.subn(r"(?m)^%s = .*\n" % re.escape(name), line, text[start:end])
    if count == 0:
        body = body.rstrip("\n") + "\n" + line + "\n"
    return text[:start] + body + text[end:]


@pytest.fixture
def example_config(tmp_path, example_model_dir):
    """Writes an example road's configuration (road: "hmm_1d", "nn_raw", ...,
    "barcode_hmm_1d") with the `settings` of `set_setting` applied; `own_2d`,
    the networks of a 2D node without 1D callers, goes into the 2D section
    with the model directory."""
    def write(road, settings=None, own_2d=""):
        cfg = os.path.join("barcoding", road + ".cfg") if road.startswith("barcode") else road + ".cfg"
        with open(os.path.join(EXAMPLES, cfg)) as f:
            text = f.read()
        # The 1D network roads name their models inside the example model
        # directory, the others in example_model_dir or by full path.
        path = os.path.join(EXAMPLES, "models") if road in ("nn_events", "nn_raw") else str(example_model_dir)
        model = "kmer_model.txt" if road.startswith("hmm") else EVENTS_MODEL
        text = text.replace("@MODEL_PATH@", path).replace("@MODEL@", model)
        text = text.replace("@IMPLEMENTATION@", "cblas")
        text = text.replace("example_output/barcoding", path).replace("kmer_model_5mer.txt", "kmer_model.txt")
        for key, value in (settings or {}).items():
            text = set_setting(text, key, value)
        if own_2d:
            text += "model_path = %s\n" % example_model_dir + own_2d
        config = tmp_path / (road + ".cfg")
        config.write_text(text)
        return str(config)
    return write


@pytest.fixture(scope="module")
def example_pairs(tmp_path_factory):
    """The 1D-squared example's configuration over a scratch model directory,
    and three pair records."""
    path = tmp_path_factory.mktemp("pairs")
    model = readsim.make_model(5, seed=7)
    model.write(str(path / "kmer_model_5mer.txt"))
    twod_sim.write_mismatch_matrix(str(path / "mismatch_matrix.txt"))
    with open(os.path.join(EXAMPLES, "hmm_1dsq.cfg")) as f:
        (path / "hmm_1dsq.cfg").write_text(f.read().replace("example_output/model", str(path)))
    rng = np.random.default_rng(6)
    return str(path / "hmm_1dsq.cfg"), [twod_sim.pair_record(model, "pair%d" % i, readsim.random_sequence(300, rng), rng)
                                        for i in range(3)]
