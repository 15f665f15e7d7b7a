import os
import re
import sys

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
    """The 2D caller's score table, a k-mer model, and two files that are no
    network model; the example networks are named by full path."""
    path = tmp_path_factory.mktemp("example_models")
    twod_sim.write_mismatch_matrix(str(path / "mismatch_matrix.txt"))
    readsim.make_model(5, seed=11).write(str(path / "kmer_model.txt"))
    (path / "a_directory").mkdir()
    (path / "empty.json").write_text("")
    return path


@pytest.fixture
def example_config(tmp_path, example_model_dir):
    """Writes an example road's configuration (road: "hmm_1d", "nn_raw", ...)
    with its settings replaced by `settings` (None leaves a setting out);
    `own_2d`, the networks of a 2D node without 1D callers, goes into the 2D
    section with the model directory."""
    def write(road, settings=None, own_2d=""):
        with open(os.path.join(EXAMPLES, road + ".cfg")) as f:
            text = f.read()
        # The 1D network roads name their models inside the example model
        # directory, the others in example_model_dir or by full path.
        path = os.path.join(EXAMPLES, "models") if road in ("nn_events", "nn_raw") else str(example_model_dir)
        model = "kmer_model.txt" if road.startswith("hmm") else EVENTS_MODEL
        text = text.replace("@MODEL_PATH@", path).replace("@MODEL@", model)
        text = text.replace("@IMPLEMENTATION@", "cblas")
        for key, value in (settings or {}).items():
            text = re.sub(r"(?m)^%s = .*\n" % key, "" if value is None else "%s = %s\n" % (key, value), text)
        if own_2d:
            text += "model_path = %s\n" % example_model_dir + own_2d
        config = tmp_path / (road + ".cfg")
        config.write_text(text)
        return str(config)
    return write
