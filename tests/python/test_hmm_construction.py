"""Construction of HMM caller nodes: the k-mer model is found through the
node's strand section, which comes from the node's name."""
import json

import numpy as np
import pytest

import brennvik
from test_segmentation_pipeline import CONFIG as SEGMENTATION_CONFIG, _read

HMM_CONFIG = """
[basecaller_hmm]
model_path = {model_path}
model = {model}
template_model = {model}
complement_model = {model}
min_events = 10
max_events = 500
overlap = 5
min_quality = -1000.0
min_scaling_quality = -1000.0
iterations = 1
new_channel_iterations = 1
new_read_iterations = 1
stay_prob = 0.1
skip_prob = 0.1
slip_prob = 0.0
ignore_prob = 0.0
ignore_penalty = 0.0
use_coarse_scaling = false
"""


def write_model(path, rows=1024):
    """A 5-mer model table with `rows` states spread over the test signal's levels."""
    lines = ["#a comment", "kmer\tlevel_mean\tlevel_stdv\tsd_mean\tsd_stdv"]
    for state, level in enumerate(np.linspace(60.0, 120.0, rows)):
        kmer = "".join("ACGT"[(state >> (2 * (4 - i))) & 3] for i in range(5))
        lines.append("%s\t%.3f\t1.5\t1.0\t0.3" % (kmer, level))
    path.write_text("\n".join(lines) + "\n")


def hmm_descriptor(caller_node, output_link):
    """trimmer -> detector -> HMM caller; the caller's only output link is
    `output_link`, so a caller given another strand section fails. The
    detector's events also go to a callback, which completes the read."""
    return json.dumps({
        "nodes": {"trimmer": "data_trimmer", "detector": "event_detector", caller_node: "basecaller_hmm"},
        "entry": {"node": "trimmer", "method": "accept_raw_read"},
        "links": [
            {"name": "accept_raw_read", "source": "trimmer", "destination": "detector", "method": "accept_raw_read"},
            {"name": "accept_events", "source": "detector", "destination": caller_node, "method": "accept_events"},
        ],
        "callbacks": [
            {"link_name": "summary", "source": "detector", "callback_name": "event_detector_summary"},
            {"link_name": "accept_events", "source": "detector", "callback_name": "events"},
            {"link_name": output_link, "source": caller_node, "callback_name": "calls"},
        ],
    })


@pytest.fixture
def model_dir(tmp_path):
    models = tmp_path / "models"
    models.mkdir()
    write_model(models / "kmers.txt")
    return models


def hmm_config(write_config, model_dir, model="kmers.txt"):
    return write_config(SEGMENTATION_CONFIG + HMM_CONFIG.format(model_path=model_dir, model=model))


@pytest.mark.parametrize("node, output_link", [
    ("caller", "accept_basecall"),
    ("caller_template", "accept_template_basecall"),
    ("caller_complement", "accept_complement_basecall"),
    ("complement_then_template", "accept_template_basecall"),
])
def test_strand_section_comes_from_the_node_name(write_config, model_dir, node, output_link):
    caller = brennvik.Brennvik(hmm_descriptor(node, output_link), hmm_config(write_config, model_dir), 0)
    caller.pass_data(_read("a", 0))
    results = caller.get_results()
    assert results["a"]["event_detector_summary"]["num_events"] > 100


def test_hmm_model_is_always_taken_inside_the_model_directory(tmp_path, write_config, model_dir, monkeypatch):
    # A model of that name next to the working directory is not used.
    monkeypatch.chdir(tmp_path)
    write_model(tmp_path / "local.txt")
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(hmm_descriptor("caller", "accept_basecall"),
                          hmm_config(write_config, model_dir, model="local.txt"), 0)
    assert str(raised.value) == ('Error: Failed to open file "%s/local.txt": basecaller_hmm.model = local.txt, in the '
                                 'model directory basecaller_hmm.model_path = %s.' % (model_dir, model_dir))


def test_hmm_model_errors(write_config, model_dir):
    write_model(model_dir / "short.txt", rows=1023)
    with pytest.raises(RuntimeError, match=r'^Error: Model file ".*/short.txt" \(basecaller_hmm.model\) has 1023 data '
                                           r'rows; a k-mer table has one per k-mer, and the HMM basecaller calls '
                                           r'k-mer lengths 5 and 6 only \(1024 or 4096 rows\).$'):
        brennvik.Brennvik(hmm_descriptor("caller", "accept_basecall"),
                          hmm_config(write_config, model_dir, model="short.txt"), 0)
    # Only the template model is configured: a 1D node has no model setting.
    config = write_config(SEGMENTATION_CONFIG + HMM_CONFIG.replace("\nmodel = {model}\n", "\n").format(
        model_path=model_dir, model="kmers.txt"))
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(hmm_descriptor("caller", "accept_basecall"), config, 0)
    assert str(raised.value) == ("Setting basecaller_hmm.model is missing from configuration file '%s': "
                                 "add \"model = ...\" under [basecaller_hmm]." % config)


def test_a_needed_optional_key_missing_is_named_with_its_file(write_config, model_dir):
    config = write_config(SEGMENTATION_CONFIG + HMM_CONFIG.replace("stay_prob = 0.1\n", "").format(
        model_path=model_dir, model="kmers.txt"))
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(hmm_descriptor("caller", "accept_basecall"), config, 0)
    assert str(raised.value) == ("Setting basecaller_hmm.stay_prob is missing from configuration file '%s': "
                                 "add \"stay_prob = ...\" under [basecaller_hmm]." % config)


CALL_HANDLER_CONFIG = """
[call_handler]
record_base = test
qscore_adjuster_intercept = 0.0
qscore_adjuster_slope = 1.0
"""


def test_call_handler_gets_overlap_and_kmer_length_from_the_caller(write_config, model_dir):
    """No option configures a call handler's "overlap" and "labllen": the
    binding takes them from the last caller, or the handler cannot be made."""
    desc = json.loads(hmm_descriptor("basecaller", "accept_basecall"))
    desc["nodes"]["handler"] = "call_handler"
    desc["links"].append({"name": "accept_basecall", "source": "basecaller", "destination": "handler",
                          "method": "accept_basecall"})
    config = hmm_config(write_config, model_dir)
    with open(config, "a") as f:
        f.write(CALL_HANDLER_CONFIG)
    caller = brennvik.Brennvik(json.dumps(desc), config, 0)
    caller.pass_data(_read("a", 0))
    assert "event_detector_summary" in caller.get_results()["a"]
