"""Settings that would lose or fail every read are refused at construction,
naming the key (and, for a missing key, the configuration file): an HMM
iteration count below 1, a network prior given without its partner, and a key
the hairpin splitter's search reads that the configuration leaves out."""
import os
import re
import sys

import pytest

import brennvik

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import readsim  # noqa: E402
import twod_sim  # noqa: E402

EXAMPLES = os.path.join(_ROOT, "examples")
MODELS = os.path.join(EXAMPLES, "models")
ABASIC_KEYS = ["peak_threshold_factor", "polyt_threshold_factor", "min_peak_dur_time", "min_polyt_dur_time",
               "max_polyt_search_distance_time"]


@pytest.fixture(scope="module")
def model_dir(tmp_path_factory):
    path = tmp_path_factory.mktemp("models")
    twod_sim.write_mismatch_matrix(str(path / "mismatch_matrix.txt"))
    readsim.make_model(5, seed=11).write(str(path / "kmer_model.txt"))
    return path


def road_config(tmp_path, model_dir, road, remove=(), replace=None, add=None):
    """The example road's configuration without the keys in `remove`, with
    the values in `replace`, and with the lines in `add` put at the top of
    their section ({section: text})."""
    with open(os.path.join(EXAMPLES, road + ".cfg")) as f:
        text = f.read()
    # The 2D roads find the score table in model_dir; the networks are named
    # by full path.
    path = MODELS if road == "nn_events" else str(model_dir)
    model = "kmer_model.txt" if road.startswith("hmm") else os.path.join(MODELS, "nn_events.json")
    text = text.replace("@MODEL_PATH@", path).replace("@MODEL@", model)
    text = text.replace("@IMPLEMENTATION@", "cblas")
    for key in remove:
        text = re.sub(r"(?m)^%s = .*\n" % key, "", text)
    for key, value in (replace or {}).items():
        text, count = re.subn(r"(?m)^%s = .*$" % key, "%s = %s" % (key, value), text)
        assert count == 1, key
    for section, lines in (add or {}).items():
        text = text.replace("[%s]\n" % section, "[%s]\n%s" % (section, lines), 1)
    config = tmp_path / (road + ".cfg")
    config.write_text(text)
    return str(config)


def missing(key, config):
    return ("^Setting %s is missing from configuration file '%s': Field '%s' not found in DataBlock object.$"
            % (re.escape(key), re.escape(config), key.split(".")[1]))


@pytest.mark.parametrize("key", ["iterations", "new_channel_iterations", "new_read_iterations"])
@pytest.mark.parametrize("value", [0, -2])
def test_every_hmm_iteration_count_is_at_least_one(tmp_path, model_dir, key, value):
    # With no iteration the call of a read's first chunk fails (with
    # new_channel_iterations 0 every read of a fresh channel was lost).
    config = road_config(tmp_path, model_dir, "hmm_1d", replace={key: value})
    with pytest.raises(RuntimeError, match="^Invalid setting basecaller_hmm.%s = %d: must be at least 1.$"
                                           % (key, value)):
        brennvik.Brennvik(os.path.join(EXAMPLES, "hmm_1d.jsn"), config, 0)


@pytest.mark.parametrize("given, absent", [("skip_prob", "stay_prob"), ("stay_prob", "skip_prob")])
def test_a_network_prior_alone_is_refused(tmp_path, model_dir, given, absent):
    config = road_config(tmp_path, model_dir, "nn_events", add={"basecaller": "%s = 0.1\n" % given})
    with pytest.raises(RuntimeError, match=missing("basecaller." + absent, config)):
        brennvik.Brennvik(os.path.join(EXAMPLES, "nn_events.jsn"), config, 0)


@pytest.mark.parametrize("road", ["hmm_2d", "nn_2d"])
@pytest.mark.parametrize("key", ABASIC_KEYS)
def test_a_key_the_abasic_search_reads_is_needed_at_construction(tmp_path, model_dir, road, key):
    # Read only at a read's first hairpin search, it failed every read.
    config = road_config(tmp_path, model_dir, road, remove=[key])
    with pytest.raises(RuntimeError, match=missing("hairpin_splitter." + key, config)):
        brennvik.Brennvik(os.path.join(EXAMPLES, road + ".jsn"), config, 0)


def test_pseudo_mode_needs_none_of_the_abasic_keys(tmp_path, model_dir):
    config = road_config(tmp_path, model_dir, "hmm_2d", remove=ABASIC_KEYS, replace={"mode": "pseudo"},
                         add={"hairpin_splitter": "drop_level = 30.0\nmin_duration = 20\n"})
    brennvik.Brennvik(os.path.join(EXAMPLES, "hmm_2d.jsn"), config, 0)
