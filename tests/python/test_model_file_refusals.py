"""Model and matrix files that cannot be meant are refused when the pipeline
is built, with a message naming the file and the layer, row or column,
instead of loading and then calling every read wrongly: the example roads'
own files, each spoiled in one place. Network weights past what a layer
reads are left out, with a warning naming the layer and the array."""
import json
import os
import shutil

import numpy as np
import pytest

import brennvik
import example_roads
import nnsim
import readsim
import twod_sim
from pipeline_helpers import EXAMPLES, example_descriptor, run_reads, run_unthreaded
from readme_blocks import doc_says
from test_defined_inputs import same

# The k-mer model name of the HMM roads' example configurations.
KMERS = "kmer_model.txt"


def refusal(desc, config):
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(desc, config, 0)
    return str(raised.value)


def road_refusal(example_config, road, model_dir):
    """What constructing the example road with its models taken from model_dir raises."""
    return refusal(example_descriptor(road), example_config(road, {"model_path": model_dir}))


# --- network models ---------------------------------------------------------

def first_number(array):
    """The innermost list that holds the first number of a weight array."""
    while isinstance(array[0], list):
        array = array[0]
    return array


def mivora_weight(value):
    def spoil(model):
        model["sublayers"][0]["sublayers"][0]["params"]["iW"][5][2][3] = value
    return spoil


def tolvira_bias(model):
    first_number(model["weights"]["rnn2"]["bias"])[0] = 1e39


def irregular(model):
    del model["sublayers"][0]["sublayers"][0]["params"]["iW"][5][2][-1]


def insize(model):
    model["sublayers"][0]["sublayers"][0]["insize"] = 13


def at_position(text, offset):
    """Line, column and offset of a place in the text, as the refusal gives them."""
    line = text.count("\n", 0, offset) + 1
    return "(line %d, column %d, offset %d)" % (line, offset - text.rfind("\n", 0, offset), offset)


LAYER_0 = "Layer 0 (parallel), forward half: Array 'iW'"


@pytest.mark.parametrize("road, spoil, message", [
    ("nn_events", mivora_weight(1e39),
     LAYER_0 + " holds the value 1e+39 at flat index 267, which is not finite in single precision."),
    ("nn_events", mivora_weight(-1e39),
     LAYER_0 + " holds the value -1e+39 at flat index 267, which is not finite in single precision."),
    ("nn_raw", tolvira_bias,
     "Layer 'rnn2' (blstm): Array 'bias' holds the value 1e+39 at flat index 0, which is not finite in single "
     "precision."),
    ("nn_events", irregular,
     LAYER_0 + ": Can only load structured array. Sizes should be [size 3, capacity 4] {48; 4; 12}, but size in "
     "dimension 3 was 11"),
    ("nn_events", insize, "Layer 0 (parallel): fwdLayer[insize] = 13, but revLayer[insize] = 12"),
], ids=["overflowing_weight", "overflowing_negative_weight", "overflowing_tolvira_bias", "irregular_array",
        "halves_of_other_widths"])
def test_a_network_model_that_loads_wrongly_is_refused_naming_file_and_layer(tmp_path, example_config, road, spoil,
                                                                             message):
    name = road + ".json"
    with open(os.path.join(EXAMPLES, "models", name)) as f:
        model = json.load(f)
    spoil(model)
    (tmp_path / name).write_text(json.dumps(model))
    assert road_refusal(example_config, road, tmp_path) == (
        "basecaller.model: model file '%s/%s': %s" % (tmp_path, name, message))


def tolvira_past_the_end(model):
    """The output layer's input weights with values short of one more per
    row, its bias longer than its classes, and a convolution's internal
    array, which no convolution reads."""
    out = model["weights"]["out"]
    out["input"] = [x for row in out["input"] for x in row] + [0.5] * 1000
    out["bias"] = out["bias"] + [1.0, 2.0]
    model["weights"]["conv"]["internal"] = [3.0]


def mivora_past_the_end(model):
    """The final softmax's weights with values short of one more per row."""
    softmax = model["sublayers"][-1]["params"]
    softmax["W"] = [x for row in softmax["W"] for x in row] + [0.5] * 7


PAST_THE_END = "fewer than one more input per row; the layer does not read those."


@pytest.mark.parametrize("road, spoil, warnings", [
    ("nn_raw", tolvira_past_the_end,
     ["Layer 'conv' (convolution): 'internal' holds 1 values; the layer reads none of them.",
      "Layer 'out' (softmax): 'input' holds 99400 values, 1025 rows of 96 inputs and 1000 more, " + PAST_THE_END,
      "Layer 'out' (softmax): 'bias' holds 1027 values; the layer reads the first 1025, not the other 2."]),
    ("nn_events", mivora_past_the_end,
     ["Layer 2 (softmax): 'W' holds 98407 values, 1025 rows of 96 inputs and 7 more, " + PAST_THE_END]),
], ids=["tolvira", "mivora"])
def test_values_past_what_a_layer_reads_are_left_out_with_a_warning(tmp_path, example_config, road, spoil, warnings):
    """The reads are called as with the example model."""
    name = road + ".json"
    with open(os.path.join(EXAMPLES, "models", name)) as f:
        model = json.load(f)
    spoil(model)
    (tmp_path / name).write_text(json.dumps(model))
    caller = brennvik.Brennvik(example_descriptor(road), example_config(road, {"model_path": tmp_path}), 0)
    assert caller.get_warnings() == ["basecaller.model: model file '%s/%s': %s" % (tmp_path, name, warning)
                                     for warning in warnings]
    plain = brennvik.Brennvik(example_descriptor(road), example_config(road), 0)
    reads = example_roads.mixed_reads(road)[:2]  # the two it calls
    results = run_unthreaded(caller, reads)
    assert all(len(record["basecall_1d_callback"]["sequence"]) > 500 for record in results.values())
    assert same(results, run_unthreaded(plain, reads))


@pytest.mark.parametrize("marker, error", [
    ("NaN", "Invalid value."),
    ("Infinity", "Invalid value."),
    ("1e400", "Number too big to be stored in double."),
    (None, None),
], ids=["nan_literal", "infinity_literal", "beyond_double", "truncated"])
def test_a_model_that_is_not_json_gets_the_parsers_error_and_position(tmp_path, example_config, marker, error):
    """A weight written as `marker`, or the file cut in half."""
    with open(os.path.join(EXAMPLES, "models", "nn_events.json")) as f:
        model = json.load(f)
    mivora_weight(12345.5)(model)
    text = json.dumps(model, indent=1)
    if marker:
        text = text.replace("12345.5", marker, 1)
        place = at_position(text, text.index(marker))
    else:
        text = text[:len(text) // 2]
        place = at_position(text, len(text))
    (tmp_path / "nn_events.json").write_text(text)
    message = road_refusal(example_config, "nn_events", tmp_path)
    prefix = "basecaller.model: Model format not recognised in '%s/nn_events.json': not valid JSON: " % tmp_path
    assert message.startswith(prefix) and message.endswith(" %s." % place), message
    if error:
        assert message == prefix + "%s %s." % (error, place)


# --- k-mer tables -----------------------------------------------------------

def set_cell(row, column, value):
    """Data row `row` (from 1) gets `value` in `column`."""
    def spoil(lines):
        cells = lines[row + 1].split("\t")
        cells[lines[1].split("\t").index(column)] = value
        lines[row + 1] = "\t".join(cells)
    return spoil


def swap_rows(lines):
    lines[3], lines[4] = lines[4], lines[3]


def drop_last_row(lines):
    del lines[-1]


def blank_line_between_rows(lines):
    lines.insert(5, "")


def out_of_place(kmer, row, expected):
    return ('k-mer "%s" in column "kmer", data row %d (line %d) of model file "{file}" is out of place: that row must '
            'hold "%s", the rows listing the k-mers in order from AAAAA to TTTTT' % (kmer, row, row + 2, expected))


def spread(column, value, row):
    return ('Invalid value "%s" in column "%s", data row %d (line %d) of model file "{file}": a spread must be above '
            '0' % (value, column, row, row + 2))


@pytest.mark.parametrize("spoil, message", [
    (swap_rows, out_of_place("AAAAG", 2, "AAAAC")),
    (set_cell(3, "kmer", "aaacu"), out_of_place("aaacu", 3, "AAAAG")),
    (set_cell(10, "level_stdv", "0"), spread("level_stdv", "0", 10)),
    (set_cell(10, "sd_mean", "-1.0"), spread("sd_mean", "-1.0", 10)),
    (set_cell(1024, "sd_stdv", "0.0"), spread("sd_stdv", "0.0", 1024) + " (at 0 the event-spread shape is infinite, "
                                                                        "which spoils the HMM's scaling fit and so "
                                                                        "every call)"),
    # Told the lengths the HMM basecaller calls, not every k-mer count.
    (drop_last_row, 'Model file "{file}" (basecaller_hmm.model) has 1023 data rows; a k-mer table has one per k-mer, '
                    'and the HMM basecaller calls k-mer lengths 5 and 6 only (1024 or 4096 rows).'),
    (blank_line_between_rows, 'Incomplete row in line 5 of file "{file}": expecting 5 columns but got 1'),
], ids=["rows_swapped", "kmer_with_u_out_of_place", "zero_level_spread", "negative_event_spread",
        "zero_event_spread_spread", "row_missing", "blank_line_between_rows"])
def test_a_kmer_table_that_cannot_be_meant_is_refused_naming_file_row_and_column(tmp_path, example_config, spoil,
                                                                                message):
    # The table as the example writes it: a comment line, the header, 1,024 rows.
    path = tmp_path / KMERS
    readsim.make_model(5, seed=11).write(str(path))
    lines = path.read_text().splitlines()
    spoil(lines)
    path.write_text("\n".join(lines) + "\n")
    assert road_refusal(example_config, "hmm_1d", tmp_path) == (
        "Error: " + message.format(file="%s/%s" % (tmp_path, KMERS)))


# --- k-mer lengths ---------------------------------------------------------

@pytest.mark.parametrize("road, k", [("hmm_1d", 3), ("hmm_1d", 4), ("hmm_1d", 7), ("hmm_2d", 3), ("hmm_2d", 7),
                                     ("barcode_hmm_1d", 4)])
def test_a_kmer_table_of_a_length_the_hmm_does_not_call_is_refused(tmp_path, example_config, road, k):
    """The table loads, but the HMM's scaling fit exists for 1,024 and 4,096
    states only: every read would fail."""
    assert doc_says("docs/models.md", "take k = 5 and 6; a table of 64, 256 or 16,384 rows (k = 3, 4 or 7) is refused at "
                       "construction, naming the file, the setting, its k and the lengths that work.")
    readsim.make_model(k, seed=11).write(str(tmp_path / KMERS))
    twod_sim.write_mismatch_matrix(str(tmp_path / "mismatch_matrix.txt"))
    setting = {"hmm_1d": "model", "hmm_2d": "complement_model", "barcode_hmm_1d": "model"}[road]
    desc = (os.path.join(EXAMPLES, "barcoding", road + ".jsn") if road.startswith("barcode")
            else example_descriptor(road))
    for name in ("arrangements.ini", "barcodes.fasta", "4x4_mismatch_matrix.txt"):
        shutil.copy(os.path.join(EXAMPLES, "barcoding", name), str(tmp_path / name))
    assert refusal(desc, example_config(road, {"model_path": tmp_path})) == (
        'Error: Model file "%s/%s" (basecaller_hmm.%s) has k-mer length %d; the HMM basecaller calls k-mer lengths '
        '5 and 6 only (1024 or 4096 rows).' % (tmp_path, KMERS, setting, k))


@pytest.mark.parametrize("road, states, k", [("nn_events", 64, 3), ("nn_events", 256, 4), ("nn_2d", 64, 3)])
def test_a_network_whose_calls_no_call_handler_joins_is_refused(tmp_path, example_config, road, states, k):
    """Networks of 64 or 256 states constructed and failed every read in the
    call handler (or their caller)."""
    assert doc_says("docs/models.md", "a call handler, which joins calls of 5-mers and 6-mers only, refuses a caller whose "
                       "network has another, naming the file, its k and the lengths that work.")
    path = tmp_path / "network.json"
    nnsim.write_mivora_event_model(str(path), np.random.default_rng(1), states=states)
    # On the 2D road the complement caller's node is the first one loaded.
    setting = "model" if road == "nn_events" else "complement_model"
    settings = {"basecaller." + setting: str(path)}
    if road == "nn_2d":
        settings["basecaller.template_model"] = str(path)
    assert refusal(example_descriptor(road), example_config(road, settings)) == (
        'Error: Model file "%s" (basecaller.%s) has k-mer length %d; a call handler joins calls of k-mer lengths '
        '5 and 6 only, so every read that got a call would fail.' % (path, setting, k))


def strand_models(tmp_path, road, template_k, complement_k):
    """Configuration settings for strand callers of two k-mer lengths: random
    networks, or k-mer tables with the 2D score table beside them."""
    if road == "nn_2d":
        settings = {}
        for strand, k, seed in (("template", template_k, 1), ("complement", complement_k, 2)):
            path = tmp_path / ("%s.json" % strand)
            nnsim.write_mivora_event_model(str(path), np.random.default_rng(seed), states=4 ** k)
            settings["basecaller.%s_model" % strand] = str(path)
        return settings
    twod_sim.write_mismatch_matrix(str(tmp_path / "mismatch_matrix.txt"))
    for strand, k in (("template", template_k), ("complement", complement_k)):
        readsim.make_model(k, seed=11).write(str(tmp_path / ("%s.txt" % strand)))
    return {"model_path": tmp_path, "template_model": "template.txt", "complement_model": "complement.txt"}


def without_2d_node(desc):
    del desc["nodes"]["basecaller_2d"]
    desc["links"] = [link for link in desc["links"] if link["destination"] != "basecaller_2d"]
    desc["callbacks"] = [callback for callback in desc["callbacks"] if callback["source"] != "basecaller_2d"]
    return json.dumps(desc)


@pytest.mark.parametrize("road, template_k, complement_k", [("nn_2d", 5, 6), ("nn_2d", 6, 5), ("hmm_2d", 6, 5)])
def test_each_call_handler_joins_its_own_callers_k_mer_length(tmp_path, example_config, road, template_k,
                                                              complement_k):
    """A hairpin road without a 2D node whose strands' callers call k-mers of
    two lengths: every call handler was given the last caller's, and every
    read failed in the other strand's call handler."""
    caller = brennvik.Brennvik(without_2d_node(example_roads.descriptor(road)),
                               example_config(road, strand_models(tmp_path, road, template_k, complement_k)), 0)
    reads = [read for read in example_roads.mixed_reads(road) if read["read_id"].startswith("h")]
    results = run_unthreaded(caller, reads)
    assert sorted(results) == sorted(read["read_id"] for read in reads)
    for record in results.values():
        assert "error" not in record
        for strand in ("template", "complement"):
            assert record["basecall_%s_callback" % strand]["sequence"]


def test_a_2d_node_whose_hmm_callers_differ_in_k_mer_length_is_warned_of(tmp_path, example_config):
    """The 2D node calls both strands with the template caller's table: every
    read with a complement fails there, while a read without one keeps its
    template call, so the road constructs and says so."""
    caller = brennvik.Brennvik(example_descriptor("hmm_2d"),
                               example_config("hmm_2d", strand_models(tmp_path, "hmm_2d", 5, 6)), 0)
    assert caller.get_warnings() == [
        'Model file "{0}/complement.txt" (basecaller_hmm.complement_model) has k-mer length 6 and model file '
        '"{0}/template.txt" (basecaller_hmm.template_model) k-mer length 5: node \'basecaller_2d\' (module type '
        '\'basecaller_2d\') calls both strands with the template caller\'s k-mer table, so every read with a '
        'complement will fail there. Give both callers models of one k-mer length.'.format(tmp_path)]
    reads = [read for read in example_roads.mixed_reads("hmm_2d") if read["read_id"] in ("h5_0", "no_hairpin")]
    run = run_reads(caller, reads, 0)
    assert "different labl lengths" in run.raised["h5_0"]
    assert run.results["no_hairpin"]["basecall_template_callback"]["sequence"]


# --- the 2D score table -----------------------------------------------------

@pytest.mark.parametrize("row, value, what", [
    (5, "1.5", "above 1, so not a probability"),
    (4096, "1e30", "above 1, so not a probability"),
    (7, "0.5.", "not a number"),
    (4097, "0.001", None),
], ids=["above_one", "huge", "not_a_number", "extra_row"])
def test_a_2d_score_table_that_is_no_probability_table_is_refused(tmp_path, example_config, row, value, what):
    readsim.make_model(5, seed=11).write(str(tmp_path / KMERS))
    path = tmp_path / "mismatch_matrix.txt"
    twod_sim.write_mismatch_matrix(str(path))
    lines = path.read_text().splitlines()
    if row < len(lines):
        lines[row] = value
    else:
        lines.append(value)
    path.write_text("\n".join(lines) + "\n")
    message = road_refusal(example_config, "hmm_2d", tmp_path)
    if what:
        assert message == "Value '%s' in column prob, data row %d, of score matrix file '%s' is %s." % (
            value, row, path, what)
    else:
        assert message == "Column prob in score matrix file '%s' has 4097 rows; 4096 are needed." % path


# --- barcode files ----------------------------------------------------------

def barcode_dir(tmp_path):
    models = tmp_path / "barcoding"
    shutil.copytree(os.path.join(EXAMPLES, "barcoding"), str(models))
    readsim.make_model(5, seed=7).write(str(models / "kmer_model_5mer.txt"))
    config = (models / "barcode_hmm_1d.cfg")
    config.write_text(config.read_text().replace("example_output/barcoding", str(models)))
    return models, str(config)


def edit(name, old, new):
    def spoil(models):
        path = models / name
        text = path.read_text()
        assert old in text
        path.write_text(text.replace(old, new))
    return spoil


@pytest.mark.parametrize("spoil, message", [
    (edit("4x4_mismatch_matrix.txt", "-4\t5\t-4\t-4", "-4\t5.5\t-4\t-4"),
     "Value '5.5' in column C, data row 2, of score matrix file '{models}/4x4_mismatch_matrix.txt' is not an integer."),
], ids=["matrix_cell_not_integer"])
def test_barcode_files_that_cannot_be_meant_are_refused(tmp_path, spoil, message):
    models, config = barcode_dir(tmp_path)
    spoil(models)
    assert refusal(os.path.join(EXAMPLES, "barcoding", "barcode_hmm_1d.jsn"), config) == message.format(models=models)


def test_the_example_files_load(tmp_path, example_config):
    """The example roads' own files pass the checks above."""
    models, config = barcode_dir(tmp_path)
    assert brennvik.Brennvik(os.path.join(EXAMPLES, "barcoding", "barcode_hmm_1d.jsn"), config, 0).workers_ready() == 1
    for road in ("nn_events", "nn_raw", "hmm_2d"):
        assert brennvik.Brennvik(example_descriptor(road), example_config(road), 0).workers_ready() == 1
