"""Building a Brennvik object: descriptor, configuration and worker count."""
import json

import pytest

import brennvik
from pipeline_helpers import echo_descriptor, example_descriptor


def test_missing_descriptor_file(write_config):
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik("/nonexistent/pipeline.jsn", write_config(), 0)
    assert str(raised.value) == "Could not load file /nonexistent/pipeline.jsn"


def test_descriptor_is_read_from_a_jsn_file_or_as_text(tmp_path, write_config):
    config = write_config()
    desc_file = tmp_path / "pipeline.jsn"
    desc_file.write_text(echo_descriptor())
    brennvik.Brennvik(str(desc_file), config, 0)
    brennvik.Brennvik(echo_descriptor(), config, 0)
    # Two characters are descriptor text, not a file name.
    with pytest.raises(RuntimeError, match="^Pipeline descriptor missing 'nodes' field.$"):
        brennvik.Brennvik("{}", config, 0)


@pytest.mark.parametrize("desc, message", [
    ('{"nodes": {}', "^Pipeline descriptor is not valid JSON: Missing a comma or '}' after an object member. "
                     r"\(line 1, column 13, offset 12\).$"),
    ('{\n  "nodes": {},\n}', r"^Pipeline descriptor is not valid JSON: .* \(line 3, column 1, offset 17\).$"),
    ("", r"^Pipeline descriptor is not valid JSON: The document is empty. \(line 1, column 1, offset 0\).$"),
    # Not ending in ".jsn", a file name is read as descriptor text.
    ("pipeline.json", r"^Pipeline descriptor is not valid JSON: .* \(line 1, column 1, offset 0\). "
                      r"A descriptor file name ends in '.jsn': 'pipeline.json' was read as descriptor text.$"),
    ('{"entry": {}}', "^Pipeline descriptor missing 'nodes' field.$"),
], ids=["unclosed", "trailing_comma", "empty", "file_name", "no_nodes"])
def test_descriptor_text_that_is_no_descriptor(write_config, desc, message):
    with pytest.raises(RuntimeError, match=message):
        brennvik.Brennvik(desc, write_config(), 0)


def nn_raw_road_with_aligner(callback_source, link_name):
    """The example raw-sample network road, an aligner (without a reference:
    it only passes blocks on) behind the call handler, and one more callback."""
    with open(example_descriptor("nn_raw")) as f:
        desc = json.load(f)
    desc["nodes"]["aligner"] = "aligner"
    desc["links"].append({"name": "accept_fastq", "source": "call_handler", "destination": "aligner",
                          "method": "accept_fastq"})
    desc["callbacks"].append({"link_name": link_name, "source": callback_source, "callback_name": "extra"})
    return json.dumps(desc)


@pytest.mark.parametrize("source, link_name, sent", [
    ("aligner", "accept_fastq", None),  # passed on under the name it arrives with
    ("aligner", "summary", None),
    ("basecaller", "accept_basecall", None),
    ("aligner", "made_up", "'accept_fastq', 'summary'"),
    ("data_trimmer", "accept_events", "'accept_raw_read', 'summary'"),
])
def test_a_callback_on_a_link_its_source_never_sends_on_takes_nothing(example_config, source, link_name, sent):
    config = example_config("nn_raw")
    desc = nn_raw_road_with_aligner(source, link_name)
    warnings = brennvik.Brennvik(desc, config, 0).get_warnings()
    never_sent = [w for w in warnings if "sends only on" in w]
    if sent is None:
        assert never_sent == []
    else:
        assert never_sent == ["Callback 'extra' on link '%s' of node '%s': module type '%s' sends only on %s, so the "
                              "callback takes nothing." % (link_name, source, json.loads(desc)["nodes"][source], sent)]


ONE_D = "1D reads (its name holds neither \"template\" nor \"complement\")"


@pytest.mark.parametrize("source, link_name, sent", [
    ("call_handler", "summary", "accept_fastq"),
    # Another strand's output: a node of that name never sends on it.
    ("basecaller", "accept_template_basecall", "accept_basecall', 'summary"),
])
def test_a_callback_on_an_output_of_another_strand_or_none(example_config, source, link_name, sent):
    """Callers and call handlers send their reads only on the output of the
    strand their node's name says: a callback on another strand's output, or
    on one the module type never sends on, takes nothing."""
    desc = nn_raw_road_with_aligner(source, link_name)
    text = "Callback 'extra' on link '%s' of node '%s': node '%s' (module type '%s') serves %s and sends only on '%s'" % (
        link_name, source, source, json.loads(desc)["nodes"][source], ONE_D, sent)
    warnings = brennvik.Brennvik(desc, example_config("nn_raw"), 0).get_warnings()
    assert text + ", so the callback takes nothing." in warnings


def test_unknown_module_type_names_the_node_and_the_registered_types(write_config):
    desc = json.dumps({"nodes": {"x": "no_such_module"}, "entry": {"node": "x", "method": "m"},
                       "links": [], "callbacks": []})
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(desc, write_config(), 0)
    assert str(raised.value) == (
        "Error: Module 'no_such_module' not registered: node 'x' names it. The registered module types are "
        "'aligner', 'barcode_detector', 'basecaller', 'basecaller_2d', 'basecaller_hmm', 'calib_detector', "
        "'call_handler', 'data_trimmer', 'event_detector', 'hairpin_splitter', 'prepare_1dsq', 'read_slicer'.")


def test_configuration_errors(tmp_path, write_config):
    missing = str(tmp_path / "missing.ini")
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(echo_descriptor(), missing, 0)
    assert str(raised.value) == "Could not open config file '" + missing + "'."

@pytest.mark.parametrize("named", [True, False], ids=["file", "no_file"])
def test_a_configuration_without_the_log_flag_is_told_to_give_it(write_config, named):
    """Declared among the optional parameters, the flag is read from every
    configuration: the refusal names the file that lacks it."""
    config = write_config(pipeline=None) if named else ""
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(echo_descriptor(), config, 0)
    assert str(raised.value) == (
        "Parameter 'pipeline.log_intermodule_messages' not found in options: it is missing from %s, and every "
        "configuration must give it. Add \"log_intermodule_messages = false\" (or true) under [pipeline]." % (
            "configuration file '%s'" % config if named else "the configuration"))


def test_negative_worker_count_is_refused_before_anything_is_read(tmp_path):
    # Neither the descriptor nor the configuration file exists: the worker
    # count is checked first.
    with pytest.raises(ValueError):
        brennvik.Brennvik(str(tmp_path / "none.jsn"), str(tmp_path / "none.ini"), -1)


def test_arguments_are_positional_and_typed(write_config):
    with pytest.raises(TypeError):
        brennvik.Brennvik(echo_descriptor(), write_config(), "2")
    with pytest.raises(TypeError):
        brennvik.Brennvik(desc=echo_descriptor(), config_file=write_config(), workers=0)


def test_unknown_options_become_warnings_returned_once(write_config):
    config = write_config("[read_slicer]\nbogus = 1\n")
    caller = brennvik.Brennvik(echo_descriptor(), config, 0)
    assert caller.get_warnings() == [
        "The following unknown options were specified in config file '" + config + "'.\nread_slicer.bogus\n1",
        "Node 'slicer' (module type 'read_slicer') passes every read through untouched: it works only with "
        "read_slicer.slice_length set (to a text that is not empty or a number other than 0), and "
        "read_slicer.slice_length is not set."]
    assert caller.get_warnings() == []


def test_missing_required_option_raises_instead_of_ending_the_interpreter(write_config):
    desc = json.dumps({"nodes": {"trimmer": "data_trimmer"},
                       "entry": {"node": "trimmer", "method": "accept_raw_read"},
                       "links": [], "callbacks": []})
    with pytest.raises(RuntimeError) as raised:
        brennvik.Brennvik(desc, write_config(), 0)
    lines = str(raised.value).splitlines()
    assert lines[:4] == ["Missing required option 'data_trimmer.ev_window'.",
                         "Missing required option 'data_trimmer.ev_threshold'.",
                         "Missing required option 'data_trimmer.min_events'.",
                         "Missing required option 'data_trimmer.delta'."]
    assert "Required Parameters:" in lines
