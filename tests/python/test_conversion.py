"""Values crossing the boundary: dict -> block on pass_data, block -> dict on
get_results, and the built-in conversion self-test."""
import math

import numpy as np
import pytest

import brennvik
from pipeline_helpers import echo_descriptor, make_read


@pytest.fixture
def echo(write_config):
    """Passes one value through the echo pipeline and returns it as
    get_results() hands it back."""
    caller = brennvik.Brennvik(echo_descriptor(), write_config(), 0)

    def run(value):
        caller.pass_data(make_read(final_value=value))
        return caller.get_results()["r1"]["module2_output"]["final_value"]
    run.caller = caller
    return run


def _float32_array():
    return np.arange(6, dtype=np.float32)


@pytest.mark.parametrize("value, expected", [
    (True, 1),
    (False, 0),
    (None, False),
    (2147483647, 2147483647),
    (-2147483648, -2147483648),
    (0.1, 0.10000000149011612),
    (1e300, math.inf),
    ("h\u00e9llo", "h\u00e9llo"),
    (np.float64(0.5), 0.5),  # a float subclass
])
def test_scalar_values_take_their_block_types(echo, value, expected):
    result = echo(value)
    assert result == expected
    assert type(result) is type(expected)


def test_nan_stays_nan(echo):
    assert math.isnan(echo(math.nan))


@pytest.mark.parametrize("dtype", [np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32,
                                   np.int64, np.uint64, np.float32])
def test_accepted_arrays_come_back_with_their_type(echo, dtype):
    values = np.array([0, 1, 2, 100], dtype=dtype)
    result = echo(values)
    assert result.dtype == values.dtype and result.dtype.num == values.dtype.num
    np.testing.assert_array_equal(result, values)


@pytest.mark.parametrize("view, expected", [
    (lambda a: a[::-1], [5, 4, 3, 2, 1, 0]),
    (lambda a: a[::2], [0, 2, 4]),
    (lambda a: a[4:0:-3], [4, 1]),
    (lambda a: np.zeros(0, np.float32), []),
    (lambda a: np.array([], np.float32), []),
    (lambda a: a[3:3], []),
    # NumPy gives a scalar's [None] a stride of 0; one element needs no stride.
    (lambda a: np.float32(7)[None], [7]),
    # Unaligned element addresses are read correctly.
    (lambda a: np.frombuffer(b"\0" + a.tobytes(), dtype=np.float32, offset=1), [0, 1, 2, 3, 4, 5]),
])
def test_arrays_are_copied_in_logical_order(echo, view, expected):
    source = _float32_array()
    result = echo(view(source))
    assert result.dtype == np.float32
    assert result.flags["C_CONTIGUOUS"]
    np.testing.assert_array_equal(result, np.array(expected, np.float32))


def test_array_is_copied_not_shared(echo):
    source = _float32_array()
    result = echo(source)
    source[0] = 42
    assert result[0] == 0


def _packed_float_field():
    record = np.zeros(3, dtype=np.dtype([("a", "u1"), ("b", "<f4")], align=False))
    return record["b"]


# Each refusal names the field and keeps the class of the conversion's error.
@pytest.mark.parametrize("value, error, message", [
    (2147483648, OverflowError, "bad numeric conversion: positive overflow"),
    (-2147483649, OverflowError, "bad numeric conversion: negative overflow"),
    (2 ** 40, OverflowError, "bad numeric conversion: positive overflow"),
    (2 ** 64, OverflowError, "Python int too large to convert to C long"),
    ([1.0], RuntimeError, "Unrecognised python class 'list' for conversion to DataBlock field."),
    (b"x", RuntimeError, "Unrecognised python class 'bytes' for conversion to DataBlock field."),
    ({"a": 1}, RuntimeError, "Unrecognised python class 'dict' for conversion to DataBlock field."),
    (np.int64(3), RuntimeError, "Unrecognised python class 'int64' for conversion to DataBlock field."),
    (np.zeros(3), RuntimeError, "Unrecognised ndarray type 'numpy.float64' for conversion to std::vector."),
    (np.zeros((2, 2)), RuntimeError, "Unrecognised ndarray type 'numpy.float64' for conversion to std::vector."),
    (np.zeros(3, bool), RuntimeError, "Unrecognised ndarray type 'numpy.bool_' for conversion to std::vector."),
    (np.zeros(3, np.longlong), RuntimeError,
     "Unrecognised ndarray type 'numpy.longlong' for conversion to std::vector."),
    (np.zeros((2, 2), np.float32), RuntimeError, "Numpy array must be 1D."),
    (np.array(1.0, np.float32), RuntimeError, "Numpy array must be 1D."),
    (np.broadcast_to(np.float32(1), (3,)), RuntimeError, "Size must be >= 0, and stride cannot be zero."),
    (np.lib.stride_tricks.as_strided(np.zeros(4, np.float32), shape=(3,), strides=(2,)), RuntimeError,
     "Size must be >= 0, and stride cannot be zero."),
    (np.zeros(3, ">f4"), RuntimeError, "Numpy array must be in native byte order."),
    (_packed_float_field(), RuntimeError, "Numpy array stride must be a whole number of elements."),
    # A Unicode error's text is built from its parts: the name is in its reason.
    ("\ud800", UnicodeEncodeError, None),
])
def test_refused_values_name_the_field(echo, value, error, message):
    with pytest.raises(error) as raised:
        echo.caller.pass_data(make_read(final_value=value))
    if message is not None:
        assert str(raised.value) == "Field 'final_value': " + message
    else:
        assert raised.value.reason == "Field 'final_value': surrogates not allowed"
    # Nothing reached the pipeline: the next read is accepted.
    assert echo.caller.workers_ready() == 1


def test_refused_keys_and_missing_start_time(echo):
    caller = echo.caller
    with pytest.raises(TypeError):
        caller.pass_data({**make_read(), 1: 2})
    read = make_read()
    del read["start_time"]
    with pytest.raises(RuntimeError, match="^Field 'start_time' not found in DataBlock object. Fields present are:"):
        caller.pass_data(read)
    with pytest.raises(OverflowError, match="^Field 'start_time' must be an int from -2147483648 to 2147483647"):
        caller.pass_data(make_read(start_time=2 ** 31))
    # A bad key is reported before a bad value of the same item.
    with pytest.raises(TypeError):
        caller.pass_data({**make_read(), 1: [1]})
    assert caller.workers_ready() == 1


def test_a_summary_missing_a_copied_field_is_the_reads_error(echo):
    # The aggregator's plain lookup fails; the read still comes back, with
    # that failure as its error record beside its other summary.
    read = make_read()
    del read["str_len"]
    echo.caller.pass_data(read)
    record = echo.caller.get_results()["r1"]
    assert record["error"] == {"read_id": "error", "data_id": "d-r1", "error_message": "map::at"}
    assert record["module2_output"]["final_value"] == 0
    assert "module1_summary" not in record
    assert echo.caller.workers_ready() == 1


def test_self_test_conversions_on_the_class():
    direct, back, results = brennvik.Brennvik.test_conversion_functions()
    vecfloat = np.array([i * np.float32(0.1) for i in range(5)], np.float32)
    assert set(direct) == {"foo", "five_plus_five", "stuff", "32bit", "64bit", "vecint", "vecfloat"}
    for converted, pi in ((direct, 3.14159), (back, 3.141590118408203)):
        assert converted["foo"] == "bar"
        assert converted["five_plus_five"] == 10
        assert converted["stuff"] == "my stuff"
        assert converted["32bit"] == 1.5
        assert converted["64bit"] == pi
        assert converted["vecint"].dtype == np.int32
        np.testing.assert_array_equal(converted["vecint"], [4, 3, 2, 1, 0])
        assert converted["vecfloat"].dtype == np.float32
        np.testing.assert_array_equal(converted["vecfloat"], vecfloat)
    assert results == {
        "read1": {
            "module1_summary": {"data_id": "data1", "read_id": "read1", "read_start_time": 25, "str_len": 6},
            "module2_output": {"data_id": "data1", "read_id": "read1", "read_start_time": 25,
                               "final_string": "foo", "final_value": 7},
        },
        "read2": {
            "module1_summary": {"data_id": "data2", "read_id": "read2", "read_start_time": 30, "str_len": 5},
            "module2_output": {"data_id": "data2", "read_id": "read2", "read_start_time": 30,
                               "final_string": "bar", "final_value": 9},
        },
    }
    again = brennvik.Brennvik.test_conversion_functions()
    assert again[2] == results and again[1]["64bit"] == back["64bit"]
