"""pass_data refuses a read field that the pipeline's modules could not read,
naming the field and the type it takes, before the read enters; what
constructs and serves reads otherwise is taken as before."""
from collections import OrderedDict

import numpy as np
import pytest

import brennvik
import example_roads
from pipeline_helpers import echo_descriptor, example_descriptor, harvest, make_read
from readme_blocks import doc_says

START_TIME = "Field 'start_time' must be an int from -2147483648 to 2147483647 (the read's first sample), not %s."
RAW = "Field 'raw' must be a one-dimensional float32 NumPy array (the samples in pA), not %s."
SAMPLING_RATE = "Field 'sampling_rate' must be a float (samples per second, such as 4000.0), not %s."


def raw_read(read_id="r1", **fields):
    return dict({"read_id": read_id, "data_id": "d-" + read_id, "start_time": 0, "sampling_rate": 4000.0,
                 "raw": np.zeros(0, np.float32)}, **fields)


@pytest.mark.parametrize("field, value, error, message", [
    ("sampling_rate", 4000, RuntimeError, SAMPLING_RATE % "int"),
    ("sampling_rate", np.float32(4000.0), RuntimeError, SAMPLING_RATE % "numpy.float32"),
    ("sampling_rate", None, RuntimeError, SAMPLING_RATE % "None"),
    ("start_time", 2 ** 31, OverflowError, START_TIME % "2147483648"),
    ("start_time", -2 ** 31 - 1, OverflowError, START_TIME % "-2147483649"),
    ("start_time", 2 ** 40, OverflowError, START_TIME % "1099511627776"),
    ("start_time", -2 ** 70, OverflowError, START_TIME % "-1180591620717411303424"),
    ("start_time", 5.0, RuntimeError, START_TIME % "float"),
    ("read_id", b"r1", RuntimeError, "Field 'read_id' must be a str, not bytes."),
    ("read_id", None, RuntimeError, "Field 'read_id' must be a str, not None."),
    ("data_id", 7, RuntimeError, "Field 'data_id' must be a str, not int."),
    ("raw", np.zeros(10), RuntimeError, RAW % "a numpy.float64 array"),
    ("raw", np.zeros(10, np.float16), RuntimeError, RAW % "a numpy.float16 array"),
    ("raw", [1.0, 2.0], RuntimeError, RAW % "list"),
    # ADC counts: every step that reads the samples takes float32 in pA.
    ("raw", np.zeros(10, np.int16), RuntimeError, RAW % "a numpy.int16 array"),
    ("raw", np.zeros(10, np.uint16), RuntimeError, RAW % "a numpy.uint16 array"),
    ("raw", np.zeros(10, np.int32), RuntimeError, RAW % "a numpy.int32 array"),
    ("raw", np.zeros(10, np.int64), RuntimeError, RAW % "a numpy.int64 array"),
    ("raw", np.zeros(10, np.uint8), RuntimeError, RAW % "a numpy.uint8 array"),
    # Refused by the conversion, which names the field.
    ("raw", np.zeros((2, 5), np.float32), RuntimeError, "Field 'raw': Numpy array must be 1D."),
    ("raw", np.zeros(10, ">f4"), RuntimeError, "Field 'raw': Numpy array must be in native byte order."),
    ("channel", 2 ** 40, OverflowError, "Field 'channel': bad numeric conversion: positive overflow"),
    ("read_number", np.zeros(3), RuntimeError,
     "Field 'read_number': Unrecognised ndarray type 'numpy.float64' for conversion to std::vector."),
    ("context", {"a": 1}, RuntimeError,
     "Field 'context': Unrecognised python class 'dict' for conversion to DataBlock field."),
])
def test_a_field_of_another_type_is_refused_naming_the_field(example_config, field, value, error, message):
    caller = brennvik.Brennvik(example_descriptor("hmm_1d"), example_config("hmm_1d"), 0)
    with pytest.raises(error) as raised:
        caller.pass_data(dict(raw_read(), **{field: value}))
    assert str(raised.value) == message
    # Nothing reached the pipeline: the read's id is free and the next read is taken.
    assert caller.workers_ready() == 1
    caller.pass_data(raw_read())
    assert "basecall_1d_callback" in caller.get_results()["r1"]


@pytest.mark.parametrize("road", ["hmm_1d", "nn_raw"])
@pytest.mark.parametrize("field, wanted", [
    ("raw", "a one-dimensional float32 NumPy array (the samples in pA)"),
    ("sampling_rate", "a float (samples per second, such as 4000.0)"),
])
def test_a_field_the_pipeline_reads_is_refused_when_missing(example_config, road, field, wanted):
    """The read failed at the data trimmer with a dump of its block."""
    assert doc_says("docs/reads.md", "and so does a missing `raw` or `sampling_rate` wherever a step of the "
                                     "pipeline reads it")
    caller = brennvik.Brennvik(example_descriptor(road), example_config(road), 0)
    read = raw_read()
    del read[field]
    with pytest.raises(RuntimeError) as raised:
        caller.pass_data(read)
    assert str(raised.value) == "Field '%s' is missing: this pipeline reads it as %s." % (field, wanted)
    assert caller.workers_ready() == 1
    caller.pass_data(raw_read())
    assert caller.get_results()["r1"]


@pytest.mark.parametrize("fields", [
    # No module of the echo pipeline reads the sampling rate, nor the
    # samples where it does not slice (make_read gives none).
    {"sampling_rate": 4000},
    {"sampling_rate": np.float64(4000.0)},
    {"start_time": 2147483647},
    {"start_time": -2147483648},
    {"start_time": True},
    # Integer samples and scalars are converted; only a module that reads them refuses them.
    {"raw": np.zeros(3, np.int16)},
    {"raw": 5},
])
def test_values_no_module_reads_as_another_type_are_taken(write_config, fields):
    caller = brennvik.Brennvik(echo_descriptor(), write_config(), 0)
    caller.pass_data(make_read(final_value=3, **fields))
    assert caller.get_results()["r1"]["module2_output"]["final_value"] == 3


@pytest.mark.parametrize("field, value, message", [
    ("sampling_rate", np.float32(4000.0), SAMPLING_RATE % "numpy.float32"),
    ("label_len", [5], "Field 'label_len' must be an int (the k-mer length of the pair's states, such as 5), not "
                       "list."),
    ("template_mean", np.zeros((2, 3), np.int16), "Field 'template_mean' must be a one-dimensional float32 NumPy "
                                                  "array (one value per event), not a numpy.int16 array."),
    ("complement_skip_prob", b"0.1", "Field 'complement_skip_prob' must be a probability given as a float or an int, "
                                     "not bytes."),
])
def test_a_value_no_conversion_takes_is_refused_in_its_fields_words_where_no_step_reads_it(write_config, field,
                                                                                            value, message):
    """The echo pipeline reads none of these: they got the conversion's
    "Field 'sampling_rate': Unrecognised python class 'float32' for
    conversion to DataBlock field.", where a step reads them the field's own
    words."""
    assert doc_says("docs/reads.md", "in the words of that type, whether or not a step of the pipeline reads it")
    caller = brennvik.Brennvik(echo_descriptor(), write_config(), 0)
    with pytest.raises(RuntimeError) as raised:
        caller.pass_data(make_read(**{field: value}))
    assert str(raised.value) == message
    assert caller.workers_ready() == 1


@pytest.mark.parametrize("slicer, refused", [
    ("", False),
    ("[read_slicer]\nslice_length = 0\n", False),
    # Any other length slices, a negative one into one slice of the whole read.
    ("[read_slicer]\nslice_length = 4000\n", True),
    ("[read_slicer]\nslice_length = 1\n", True),
    ("[read_slicer]\nslice_length = -1\n", True),
])
def test_integer_samples_are_refused_where_the_read_slicer_slices(write_config, slicer, refused):
    assert doc_says("docs/reads.md", "and the read slicer with a `slice_length` other than 0), a `raw` of integers")
    caller = brennvik.Brennvik(echo_descriptor(), write_config(slicer), 0)
    read = make_read(final_value=3, raw=np.arange(10, dtype=np.int16))
    if refused:
        with pytest.raises(RuntimeError) as raised:
            caller.pass_data(read)
        assert str(raised.value) == RAW % "a numpy.int16 array"
        assert caller.workers_ready() == 1
        read["raw"] = np.arange(10, dtype=np.float32)
    caller.pass_data(read)
    assert caller.get_results()["r1"]["module2_output"]["final_value"] == 3


class PlainDictSubclass(dict):
    pass


@pytest.mark.parametrize("kind", [OrderedDict, PlainDictSubclass])
def test_a_read_passed_as_a_dict_subclass_is_taken_like_a_dict(example_config, kind):
    caller = brennvik.Brennvik(example_descriptor("hmm_1d"), example_config("hmm_1d"), 0)
    read = example_roads.mixed_reads("hmm_1d")[0]
    caller.pass_data(dict(read))
    as_dict = caller.get_results()[read["read_id"]]
    caller.pass_data(kind(read))
    record = caller.get_results()[read["read_id"]]
    assert record["basecall_1d_callback"]["sequence"]
    assert record["basecall_1d_callback"]["sequence"] == as_dict["basecall_1d_callback"]["sequence"]
    # Its fields are checked as a dict's are.
    with pytest.raises(RuntimeError) as raised:
        caller.pass_data(kind(read, sampling_rate=4000))
    assert str(raised.value) == SAMPLING_RATE % "int"


# Timings differ from run to run.
TIMING = {"work_duration", "speed_ksample_per_sec", "speed_kevent_per_sec", "speed_kbase_per_sec"}


def summaries_of(road, example_config, read, start_time):
    caller = brennvik.Brennvik(example_descriptor(road), example_config(road), 0)
    caller.pass_data(dict(read, start_time=start_time))
    results = caller.get_results()
    caller.finish_all_jobs()
    results.update(caller.get_results())
    return results[read["read_id"]]


def same_value(a, b):
    if isinstance(a, tuple):
        return len(a) == len(b) and all(same_value(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        return a.dtype == b.dtype and np.array_equal(a, b)
    return a == b


@pytest.mark.parametrize("road", ["hmm_1d", "nn_raw", "hmm_2d"])
def test_a_negative_start_time_is_sign_extended_and_the_read_called_as_with_0(example_config, road):
    read = example_roads.mixed_reads(road)[0]
    at_zero = summaries_of(road, example_config, read, 0)
    assert any(name.startswith("basecall_") and summary["sequence"] for name, summary in at_zero.items())
    for start_time in (-1, -4000, -2 ** 31):
        record = summaries_of(road, example_config, read, start_time)
        assert list(record) == list(at_zero), start_time
        for name, summary in record.items():
            if "read_start_time" in summary:
                assert summary["read_start_time"] == start_time % 2 ** 64, (start_time, name)
            differing = [key for key in set(summary) | set(at_zero[name])
                         if key not in TIMING | {"read_start_time"}
                         and not same_value(summary.get(key), at_zero[name].get(key))]
            assert differing == [], (start_time, name)


@pytest.mark.parametrize("workers", [0, 2])
def test_channel_is_the_worker_not_the_callers(example_config, workers):
    caller = brennvik.Brennvik(example_descriptor("hmm_1d"), example_config("hmm_1d"), workers)
    reads = [raw_read("r%d" % i, channel=57, raw=np.full(400, 100.0, np.float32)) for i in range(max(workers, 1))]
    for read in reads:
        caller.pass_data(read)
    results = harvest(caller, *[read["read_id"] for read in reads]) if workers else caller.get_results()
    # Each read went to the first idle worker: r0 to worker 1, r1 to worker 2.
    assert {read_id: {summary["channel"] for summary in record.values()} for read_id, record in results.items()} == \
        {"r%d" % i: {i + 1} for i in range(len(reads))}
