"""Settings that would lose or fail every read are refused at construction,
naming the key (and, for a missing key, the configuration file): an HMM
iteration count below 1, a network stay prior given without the skip prior,
and a key the hairpin splitter's search reads that the configuration leaves
out. A skip prior alone is not used, and said so."""
import os
import re

import pytest

import brennvik
from pipeline_helpers import EXAMPLES

ABASIC_KEYS = ["peak_threshold_factor", "polyt_threshold_factor", "min_peak_dur_time", "min_polyt_dur_time",
               "max_polyt_search_distance_time"]


def add_to_section(config, section, lines):
    """Puts `lines` at the top of `section` of the configuration file."""
    with open(config) as f:
        text = f.read()
    with open(config, "w") as f:
        f.write(text.replace("[%s]\n" % section, "[%s]\n%s" % (section, lines), 1))
    return config


def missing(key, config):
    section, parameter = key.split(".")
    return ("^Setting %s is missing from configuration file '%s': add \"%s = ...\" under \\[%s\\].$"
            % (re.escape(key), re.escape(config), parameter, section))


@pytest.mark.parametrize("key", ["iterations", "new_channel_iterations", "new_read_iterations"])
@pytest.mark.parametrize("value", [0, -2])
def test_every_hmm_iteration_count_is_at_least_one(example_config, key, value):
    # With no iteration the call of a read's first chunk fails (with
    # new_channel_iterations 0 every read of a fresh channel was lost).
    config = example_config("hmm_1d", {key: value})
    with pytest.raises(RuntimeError, match="^Invalid setting basecaller_hmm.%s = %d: must be at least 1.$"
                                           % (key, value)):
        brennvik.Brennvik(os.path.join(EXAMPLES, "hmm_1d.jsn"), config, 0)


def test_a_stay_prior_alone_is_refused(example_config):
    config = add_to_section(example_config("nn_events"), "basecaller", "stay_prob = 0.1\n")
    with pytest.raises(RuntimeError, match=missing("basecaller.skip_prob", config)):
        brennvik.Brennvik(os.path.join(EXAMPLES, "nn_events.jsn"), config, 0)


def test_a_skip_prior_alone_means_no_priors_and_a_warning(example_config):
    # Commenting out stay_prob switches the fixed priors off.
    config = add_to_section(example_config("nn_events"), "basecaller", "skip_prob = 0.1\n")
    caller = brennvik.Brennvik(os.path.join(EXAMPLES, "nn_events.jsn"), config, 0)
    assert caller.get_warnings() == [
        "Setting basecaller.skip_prob is not used without basecaller.stay_prob: the network caller then has no "
        "fixed priors and estimates them for each chunk."]


@pytest.mark.parametrize("road", ["hmm_2d", "nn_2d"])
@pytest.mark.parametrize("key", ABASIC_KEYS)
def test_a_key_the_abasic_search_reads_is_needed_at_construction(example_config, road, key):
    # Read only at a read's first hairpin search, it failed every read.
    config = example_config(road, {key: None})
    with pytest.raises(RuntimeError, match=missing("hairpin_splitter." + key, config)):
        brennvik.Brennvik(os.path.join(EXAMPLES, road + ".jsn"), config, 0)


def test_pseudo_mode_needs_none_of_the_abasic_keys(example_config):
    settings = dict.fromkeys(ABASIC_KEYS)
    settings["mode"] = "pseudo"
    config = add_to_section(example_config("hmm_2d", settings), "hairpin_splitter",
                            "drop_level = 30.0\nmin_duration = 20\n")
    brennvik.Brennvik(os.path.join(EXAMPLES, "hmm_2d.jsn"), config, 0)
