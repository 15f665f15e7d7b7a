"""Construction refuses a caller's model setting that the configuration does
not give, a model or matrix file that cannot be opened (naming the setting
that gives it), and a network model that the descriptor would feed the wrong
input (events to a raw-sample model, raw samples to an event model)."""
import json
import os
import shutil

import pytest

import brennvik
from pipeline_helpers import EXAMPLES, TWOD_ALONE, example_descriptor

MODELS = os.path.join(EXAMPLES, "models")
EVENTS_MODEL = os.path.join(MODELS, "nn_events.json")
RAW_MODEL = os.path.join(MODELS, "nn_raw.json")


def twod_behind_raw_callers():
    """The strand callers take raw samples from the trimmer, and the 2D node
    is given their models."""
    with open(example_descriptor("nn_2d")) as f:
        desc = json.load(f)
    for link in desc["links"]:
        if link["destination"] in ("basecaller_template", "basecaller_complement"):
            link.update(source="data_trimmer", name="accept_raw_read", method="accept_raw_read")
    return json.dumps(desc)


def takes(setting, model, what):
    return "Setting %s = '%s' names a model that takes %s, " % (setting, model, what)


EVENTS_ONLY_2D = "but the 2D node 'basecaller_2d' runs its networks on the strands' events."


@pytest.mark.parametrize("road, desc, settings, own_2d, refusal", [
    ("nn_events", None, {}, "", None),
    ("nn_raw", None, {}, "", None),
    ("nn_raw", None, {"model": "nn_events.json"}, "",
     takes("basecaller.model", "nn_events.json", "events") +
     "but node 'basecaller' is given raw samples on 'accept_raw_read' from node 'data_trimmer'."),
    ("nn_events", None, {"model": "nn_raw.json"}, "",
     takes("basecaller.model", "nn_raw.json", "raw samples") +
     "but node 'basecaller' is given events on 'accept_events' from node 'event_detector'."),
    ("nn_2d", None, {}, "", None),
    ("nn_2d", None, {"complement_model": RAW_MODEL}, "",
     takes("basecaller.complement_model", RAW_MODEL, "raw samples") +
     "but node 'basecaller_complement' is given events on 'accept_events' from node 'hairpin_splitter'."),
    ("nn_2d", twod_behind_raw_callers(), {"template_model": RAW_MODEL, "complement_model": RAW_MODEL}, "",
     takes("basecaller.template_model", RAW_MODEL, "raw samples") + EVENTS_ONLY_2D),
    ("nn_2d", TWOD_ALONE, {}, "template_model = %s\ncomplement_model = %s\n" % (EVENTS_MODEL, EVENTS_MODEL), None),
    ("nn_2d", TWOD_ALONE, {}, "template_model = %s\ncomplement_model = %s\n" % (EVENTS_MODEL, RAW_MODEL),
     takes("basecaller_2d.complement_model", RAW_MODEL, "raw samples") + EVENTS_ONLY_2D),
], ids=["events", "raw", "events_model_on_raw", "raw_model_on_events", "2d",
        "raw_complement_on_events", "2d_behind_raw_callers", "2d_alone", "2d_alone_raw_complement"])
def test_a_network_model_must_take_what_the_descriptor_gives_its_node(example_config, road, desc, settings, own_2d,
                                                                      refusal):
    config = example_config(road, settings, own_2d)
    desc = desc or example_descriptor(road)
    if refusal is None:
        assert brennvik.Brennvik(desc, config, 0).workers_ready() == 1
    else:
        with pytest.raises(RuntimeError) as raised:
            brennvik.Brennvik(desc, config, 0)
        assert str(raised.value) == refusal


def missing(setting, config):
    section, parameter = setting.split(".")
    return "Setting %s is missing from configuration file '%s': add \"%s = ...\" under [%s]." % (
        setting, config, parameter, section)


@pytest.mark.parametrize("road, desc, left_out, own_2d, setting", [
    ("nn_raw", None, "model", "", "basecaller.model"),
    ("nn_2d", None, "template_model", "", "basecaller.template_model"),
    ("nn_2d", TWOD_ALONE, "complement_model", "template_model = %s\n" % EVENTS_MODEL, "basecaller_2d.complement_model"),
    ("hmm_2d", None, "complement_model", "", "basecaller_hmm.complement_model"),
], ids=["nn_1d", "nn_strand", "2d_alone", "hmm_strand"])
def test_a_missing_model_setting_is_named_with_the_configuration_file(example_config, road, desc, left_out, own_2d,
                                                                      setting):
    """The refusal ended in the lookup's "Field 'basecaller_template.template_model'
    not found in DataBlock object."; it says where to add the setting."""
    config = example_config(road, {left_out: None}, own_2d)
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(desc or example_descriptor(road), config, 0)
    assert str(raised.value) == missing(setting, config)


SCORE_TABLE = ("the 2D caller's score table, which is always mismatch_matrix.txt (not basecaller_2d.score_matrix) "
               "in the model directory")
BARCODE_MATRIX = ("the barcode detector's score matrix, which is always 4x4_mismatch_matrix.txt (not "
                  "barcode_detector.score_matrix) in the model directory")
OWN_NETWORKS = {"basecaller_2d.template_model": EVENTS_MODEL, "basecaller_2d.complement_model": EVENTS_MODEL}


@pytest.mark.parametrize("road, desc, settings, own_2d, message", [
    ("hmm_1d", None, {"basecaller_hmm.model": "absent.txt"}, "",
     'Error: Failed to open file "{models}/absent.txt": basecaller_hmm.model = absent.txt, in the model directory '
     "basecaller_hmm.model_path = {models}."),
    ("hmm_2d", None, {"basecaller_hmm.complement_model": "absent.txt"}, "",
     'Error: Failed to open file "{models}/absent.txt": basecaller_hmm.complement_model = absent.txt, in the model '
     "directory basecaller_hmm.model_path = {models}."),
    ("nn_events", None, {"basecaller.model": "absent.json"}, "",
     "File {examples}/absent.json could not be opened. basecaller.model = absent.json is looked up as given, then "
     "in the model directory basecaller.model_path = {examples}."),
    ("nn_2d", None, {"basecaller.template_model": "absent.json"}, "",
     "File {models}/absent.json could not be opened. basecaller.template_model = absent.json is looked up as given, "
     "then in the model directory basecaller.model_path = {models}."),
    ("nn_2d", TWOD_ALONE, {}, "template_model = %s\ncomplement_model = absent.json\n" % EVENTS_MODEL,
     "File {models}/absent.json could not be opened. basecaller_2d.complement_model = absent.json is looked up as "
     "given, then in the model directory basecaller_2d.model_path = {models}."),
    ("hmm_2d", None, {"basecaller_hmm.model_path": "{no_matrix}"}, "",
     'Error: Failed to open file "{no_matrix}/mismatch_matrix.txt": %s basecaller_hmm.model_path = {no_matrix}.'
     % SCORE_TABLE),
    ("nn_2d", None, {"basecaller.model_path": "{no_matrix}"}, "",
     'Error: Failed to open file "{no_matrix}/mismatch_matrix.txt": %s basecaller.model_path = {no_matrix}.'
     % SCORE_TABLE),
    ("nn_2d", TWOD_ALONE, dict(OWN_NETWORKS, **{"basecaller_2d.model_path": "{no_matrix}"}), "",
     'Error: Failed to open file "{no_matrix}/mismatch_matrix.txt": %s basecaller_2d.model_path = {no_matrix}.'
     % SCORE_TABLE),
    ("barcode_hmm_1d", os.path.join(EXAMPLES, "barcoding", "barcode_hmm_1d.jsn"),
     {"basecaller_hmm.model_path": "{no_matrix}"}, "",
     'Error: Failed to open file "{no_matrix}/4x4_mismatch_matrix.txt": %s basecaller_hmm.model_path = {no_matrix}.'
     % BARCODE_MATRIX),
    ("hmm_1d", None, {"basecaller_hmm.model_path": "relative/models"}, "",
     'Error: Failed to open file "relative/models/kmer_model.txt": basecaller_hmm.model = kmer_model.txt, in the '
     "model directory basecaller_hmm.model_path = relative/models (a relative path, taken from the working "
     "directory {cwd})."),
], ids=["hmm", "hmm_strand", "network", "network_strand", "2d_alone_network", "hmm_2d_score_table",
        "nn_2d_score_table", "2d_alone_score_table", "barcode_matrix", "relative_model_directory"])
def test_a_missing_model_or_matrix_file_is_named_with_its_setting(example_config, example_model_dir, tmp_path,
                                                                  monkeypatch, road, desc, settings, own_2d, message):
    # A model directory with the k-mer model and the barcode files, but
    # neither score matrix.
    no_matrix = tmp_path / "no_matrix"
    no_matrix.mkdir()
    for name in ("kmer_model.txt", "arrangements.ini", "barcodes.fasta"):
        shutil.copy(str(example_model_dir / name), str(no_matrix))
    monkeypatch.chdir(tmp_path)
    places = {"models": example_model_dir, "examples": MODELS, "no_matrix": no_matrix, "cwd": tmp_path}
    config = example_config(road, {key: value.format(**places) for key, value in settings.items()}, own_2d)
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(desc or example_descriptor(road), config, 0)
    assert str(raised.value) == message.format(**places)
