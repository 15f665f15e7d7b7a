"""Reads through a running pipeline: both runner roads, readiness, failed
jobs and draining."""
import time

import numpy as np
import pytest

import brennvik
from pipeline_helpers import echo_descriptor, harvest, make_read, run_reads
from readme_blocks import doc_says


def _echo_summary(read_id, final_value, final_string=""):
    return {"data_id": "d-" + read_id, "read_id": read_id, "read_start_time": 0,
            "final_string": final_string, "final_value": final_value}


def test_unthreaded_road_runs_each_read_inside_pass_data(write_config):
    assert doc_says("README.md", "Without workers, call `get_results()` after every `pass_data()`, also after one that "
                       "succeeded: until then the next `pass_data()` is refused with \"Error. Attempted to pass data "
                       "before getting results from previous pass.\" (that read never comes back; pass it again "
                       "after the harvest).")
    caller = brennvik.Brennvik(echo_descriptor(), write_config(), 0)
    assert caller.workers_ready() == 1
    caller.pass_data(make_read("a", final_value=1, final_string="x"))
    assert caller.workers_ready() == 0
    with pytest.raises(RuntimeError, match="^Error. Attempted to pass data before getting results"):
        caller.pass_data(make_read("b"))
    results = caller.get_results()
    assert results == {"a": {"module1_summary": {"data_id": "d-a", "read_id": "a", "read_start_time": 0,
                                                 "str_len": 0},
                             "module2_output": _echo_summary("a", 1, "x")}}
    assert caller.workers_ready() == 1
    assert caller.get_results() == {}
    caller.pass_data(make_read("b"))
    assert list(caller.get_results()) == ["b"]
    caller.finish_all_jobs()
    assert caller.get_results() == {}


def test_threaded_road_counts_idle_workers_until_harvest(write_config):
    caller = brennvik.Brennvik(echo_descriptor(), write_config(), 4)
    assert caller.workers_ready() == 4
    caller.pass_data(make_read("a", final_value=1))
    assert caller.workers_ready() == 3
    time.sleep(0.05)
    assert caller.workers_ready() == 3  # a finished job is idle only once harvested
    results = harvest(caller, "a")
    assert results["a"]["module2_output"] == _echo_summary("a", 1)
    assert caller.workers_ready() == 4

    for i in range(4):
        caller.pass_data(make_read("r%d" % i, final_value=i))
    assert caller.workers_ready() == 0
    with pytest.raises(RuntimeError, match="^Error. Attempted to pass data to a worker that was not ready."):
        caller.pass_data(make_read("late"))
    results = harvest(caller, "r0", "r1", "r2", "r3")
    assert {r: results[r]["module2_output"]["final_value"] for r in results} == {"r0": 0, "r1": 1, "r2": 2, "r3": 3}

    caller.finish_all_jobs()
    assert caller.workers_ready() == 0
    assert caller.get_results() == {}
    assert caller.workers_ready() == 4


def test_failed_job_gives_both_error_records_and_the_worker_recovers(write_config, capfd):
    config = write_config("[read_slicer]\nslice_length = 10\n")
    caller = brennvik.Brennvik(echo_descriptor(), config, 2)
    caller.pass_data(make_read("bad", raw=5))
    results = harvest(caller, "bad")
    # The harvest's read "error", and the failed read under its own id.
    assert set(results) == {"bad", "error"}
    assert results["error"] == {"error": results["bad"]["error"]}
    error = results["bad"]["error"]
    assert set(error) == {"read_id", "data_id", "error_message"}
    assert error["read_id"] == "error" and error["data_id"] == "d-bad"
    assert error["error_message"].startswith("Failed to convert DataBlock field 'raw'")
    assert capfd.readouterr().err == "Aggregating 1 errors.\n"
    assert caller.workers_ready() == 2

    good = make_read("good", raw=np.arange(25, dtype=np.float32), final_value=5)
    caller.pass_data(good)
    results = harvest(caller, "good")
    assert results["good"]["module2_output"]["final_value"] == 5


def test_unthreaded_failure_is_raised_and_the_next_harvest_returns_the_read(write_config, capfd):
    config = write_config("[read_slicer]\nslice_length = 10\n")
    caller = brennvik.Brennvik(echo_descriptor(), config, 0)
    with pytest.raises(RuntimeError, match="^Failed to convert DataBlock field 'raw'"):
        caller.pass_data(make_read("bad", raw=5))
    assert caller.workers_ready() == 0
    good = make_read("good", raw=np.arange(25, dtype=np.float32), final_value=5)
    with pytest.raises(RuntimeError, match="^Error. Attempted to pass data before getting results from previous pass.$"):
        caller.pass_data(good)
    results = caller.get_results()
    assert list(results) == ["bad"]  # no read "error" without workers
    assert results["bad"]["error"]["data_id"] == "d-bad"
    assert results["bad"]["error"]["error_message"].startswith("Failed to convert DataBlock field 'raw'")
    assert capfd.readouterr().err == ""
    caller.pass_data(good)
    assert caller.get_results()["good"]["module2_output"]["final_value"] == 5


@pytest.mark.parametrize("workers", [0, 2])
def test_a_read_without_a_string_read_id_is_refused_and_the_next_is_served(write_config, workers):
    caller = brennvik.Brennvik(echo_descriptor(), write_config(), workers)
    no_read_id = make_read("x")
    del no_read_id["read_id"]
    no_data_id = make_read("y")
    del no_data_id["data_id"]
    cases = [(no_read_id, "^Field 'read_id' not found in DataBlock object. Fields present are:"),
             ({**make_read("x"), "read_id": None}, "^Field 'read_id' must be a str, not None.$"),
             ({**make_read("x"), "read_id": 5}, "^Field 'read_id' must be a str, not int.$"),
             # A missing data id is refused in the same form.
             (no_data_id, "^Field 'data_id' not found in DataBlock object. Fields present are:")]
    for read, message in cases:
        with pytest.raises(RuntimeError, match=message):
            caller.pass_data(read)
        assert caller.workers_ready() == max(workers, 1)
    caller.pass_data(make_read("good", final_value=5))
    assert harvest(caller, "good")["good"]["module2_output"]["final_value"] == 5


# Reads the slicer fails on, each with the start of its error text.
BAD_READS = {
    "float_raw": ({"raw": 5.0}, "Failed to convert DataBlock field 'raw'"),
    "int_raw": ({"raw": 5}, "Failed to convert DataBlock field 'raw'"),
    "str_raw": ({"raw": "samples"}, "Failed to convert DataBlock field 'raw'"),
}


@pytest.mark.parametrize("workers", [0, 4])
def test_each_failed_read_comes_back_once_with_its_own_error_record(write_config, capfd, workers):
    caller = brennvik.Brennvik(echo_descriptor(), write_config("[read_slicer]\nslice_length = 10\n"), workers)
    # With 4 workers all four reads are passed before the first harvest, so
    # three jobs fail between two harvests; a second round follows the end
    # of stream.
    for round_ in ("_1", "_2"):
        reads = [make_read(name + round_, **fields) for name, (fields, _) in BAD_READS.items()]
        reads.append(make_read("good" + round_, raw=np.arange(25, dtype=np.float32), final_value=5))
        run = run_reads(caller, reads, workers)
        assert run.counts() == {read["read_id"]: 1 for read in reads}
        for name, (_, message) in BAD_READS.items():
            error = run.results[name + round_]["error"]
            assert error["data_id"] == "d-" + name + round_
            assert error["error_message"].startswith(message), error
            if workers == 0:
                assert run.raised[name + round_] == error["error_message"]
        assert "error" not in run.results["good" + round_]
        assert run.results["good" + round_]["module2_output"]["final_value"] == 5
        # With workers, each harvest with failures has its read "error" (the
        # first of them) and one line on standard error; without, neither.
        lines = capfd.readouterr().err.splitlines()
        assert len(lines) == len(run.failures)
        assert sum(int(line.split()[1]) for line in lines) == (len(BAD_READS) if workers else 0)
        for failure in run.failures:
            assert failure in [run.results[name + round_]["error"] for name in BAD_READS]

        assert caller.get_results() == {}
        assert caller.workers_ready() == max(workers, 1)
