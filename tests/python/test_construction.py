"""Building a Brennvik object: descriptor, configuration and worker count."""
import json
import pathlib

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


BRENNVIK = "Brennvik(desc, config_file, workers)"
TAKES = BRENNVIK + " takes 3 arguments, desc (str), config_file (str) and workers (int), by position: got "


# Each row: the call, given the object's descriptor, configuration file and
# a constructed object, and the whole text of its TypeError.
@pytest.mark.parametrize("call, message", [
    (lambda d, c, o: brennvik.Brennvik(1, 2, 3),
     BRENNVIK + ": desc must be a str, not int; config_file must be a str, not int."),
    (lambda d, c, o: brennvik.Brennvik(d, c, "2"), BRENNVIK + ": workers must be an int, not str."),
    (lambda d, c, o: brennvik.Brennvik(d, c, 2.0), BRENNVIK + ": workers must be an int, not float."),
    (lambda d, c, o: brennvik.Brennvik(d, pathlib.Path(c), 0),
     BRENNVIK + ": config_file must be a str, not PosixPath."),
    (lambda d, c, o: brennvik.Brennvik(d, c), TAKES + "2."),
    (lambda d, c, o: brennvik.Brennvik(d, c, 0, 1), TAKES + "4."),
    (lambda d, c, o: brennvik.Brennvik(desc=d, config_file=c, workers=0),
     TAKES + "the keyword arguments 'desc', 'config_file', 'workers'."),
    (lambda d, c, o: o.pass_data(5), "pass_data(read): read must be a dict, not int."),
    (lambda d, c, o: o.pass_data([("read_id", "r")]), "pass_data(read): read must be a dict, not list."),
    (lambda d, c, o: o.pass_data(), "pass_data(read) takes 1 argument, read (dict), by position: got 0."),
    (lambda d, c, o: o.pass_data({}, {}), "pass_data(read) takes 1 argument, read (dict), by position: got 2."),
    (lambda d, c, o: o.pass_data(read={}),
     "pass_data(read) takes 1 argument, read (dict), by position: got the keyword argument 'read'."),
    (lambda d, c, o: brennvik.Brennvik.pass_data({}),
     "pass_data(read) is called on a Brennvik object, as caller.pass_data(read), not on dict."),
    (lambda d, c, o: o.get_results(True), "get_results() takes no arguments: got 1."),
    (lambda d, c, o: brennvik.Brennvik.get_results(),
     "get_results() is called on a Brennvik object, as caller.get_results(), not on the class."),
    (lambda d, c, o: brennvik.Brennvik.test_conversion_functions(o),
     "test_conversion_functions() takes no arguments: got 1."),
    (lambda d, c, o: brennvik.get_debug_level(0), "get_debug_level() takes no arguments: got 1."),
], ids=["types", "workers_str", "workers_float", "path", "two", "four", "keywords", "read_int", "read_list",
        "no_read", "two_reads", "read_keyword", "unbound", "results_arg", "results_unbound", "static_arg",
        "module_function"])
def test_wrong_arguments_raise_type_error_in_python_words(write_config, call, message):
    """Boost.Python's own refusal names the C++ signature; each call instead
    names itself, the arguments and the Python types they take."""
    desc, config = echo_descriptor(), write_config()
    caller = brennvik.Brennvik(desc, config, 0)
    with pytest.raises(TypeError) as raised:
        call(desc, config, caller)
    assert type(raised.value) is TypeError
    assert str(raised.value) == message
    # The object still takes reads.
    caller.pass_data({"read_id": "r", "data_id": "d", "start_time": 0})
    assert list(caller.get_results()) == ["r"]


def test_each_method_without_arguments_refuses_one(write_config):
    caller = brennvik.Brennvik(echo_descriptor(), write_config(), 0)
    for name in ("get_warnings", "workers_ready", "get_results", "finish_all_jobs"):
        with pytest.raises(TypeError) as raised:
            getattr(caller, name)(0)
        assert str(raised.value) == name + "() takes no arguments: got 1."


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
