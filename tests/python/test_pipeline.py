"""Reads through a running pipeline: both runner roads, readiness, failed
jobs and draining."""
import time

import numpy as np
import pytest

import brennvik
from pipeline_helpers import echo_descriptor, make_read


def _harvest(caller, expected_reads, timeout=10.0):
    """Collects get_results() until every expected read has arrived."""
    results = {}
    deadline = time.monotonic() + timeout
    while not set(expected_reads) <= set(results):
        assert time.monotonic() < deadline, "reads did not finish: %r" % results
        results.update(caller.get_results())
        time.sleep(0.005)
    return results


def _echo_summary(read_id, final_value, final_string=""):
    return {"data_id": "d-" + read_id, "read_id": read_id, "read_start_time": 0,
            "final_string": final_string, "final_value": final_value}


def test_unthreaded_road_runs_each_read_inside_pass_data(write_config):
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
    caller.finish_all_jobs()
    assert caller.get_results() == {}


def test_threaded_road_counts_idle_workers_until_harvest(write_config):
    caller = brennvik.Brennvik(echo_descriptor(), write_config(), 4)
    assert caller.workers_ready() == 4
    caller.pass_data(make_read("a", final_value=1))
    assert caller.workers_ready() == 3
    time.sleep(0.05)
    assert caller.workers_ready() == 3  # a finished job is idle only once harvested
    results = _harvest(caller, ["a"])
    assert results["a"]["module2_output"] == _echo_summary("a", 1)
    assert caller.workers_ready() == 4

    for i in range(4):
        caller.pass_data(make_read("r%d" % i, final_value=i))
    assert caller.workers_ready() == 0
    with pytest.raises(RuntimeError, match="^Error. Attempted to pass data to a worker that was not ready."):
        caller.pass_data(make_read("late"))
    results = _harvest(caller, ["r0", "r1", "r2", "r3"])
    assert {r: results[r]["module2_output"]["final_value"] for r in results} == {"r0": 0, "r1": 1, "r2": 2, "r3": 3}

    caller.finish_all_jobs()
    assert caller.workers_ready() == 0
    assert caller.get_results() == {}
    assert caller.workers_ready() == 4


def test_failed_job_gives_an_error_record_and_the_worker_recovers(write_config):
    config = write_config("[read_slicer]\nslice_length = 10\n")
    caller = brennvik.Brennvik(echo_descriptor(), config, 2)
    caller.pass_data(make_read("bad"))
    results = _harvest(caller, ["bad"])
    error = results["bad"]["error"]
    assert error["read_id"] == "error" and error["data_id"] == "d-bad"
    assert error["error_message"].startswith("Field 'raw' not found in DataBlock object.")
    assert caller.workers_ready() == 2

    good = make_read("good", raw=np.arange(25, dtype=np.float32), final_value=5)
    caller.pass_data(good)
    results = _harvest(caller, ["good"])
    assert results["good"]["module2_output"]["final_value"] == 5


def test_unthreaded_failure_is_raised_from_pass_data(write_config):
    config = write_config("[read_slicer]\nslice_length = 10\n")
    caller = brennvik.Brennvik(echo_descriptor(), config, 0)
    with pytest.raises(RuntimeError, match="^Field 'raw' not found in DataBlock object."):
        caller.pass_data(make_read("bad"))


# Reads the slicer fails on, each with the start of its error text.
BAD_READS = {
    "no_raw": ({}, "Field 'raw' not found in DataBlock object."),
    "int_raw": ({"raw": 5}, "Failed to convert DataBlock field 'raw'"),
    "str_raw": ({"raw": "samples"}, "Failed to convert DataBlock field 'raw'"),
}


def _pass_and_count(caller, reads, workers, timeout=10.0):
    """Passes the reads in and harvests until as many have come back, as a
    front end does; without workers a failed read is raised from pass_data.
    Each read must come back in exactly one harvest."""
    returned = {}

    def take(harvest):
        for read_id, record in harvest.items():
            assert read_id not in returned, "%s came back twice" % read_id
            returned[read_id] = record

    pending = list(reads)
    deadline = time.monotonic() + timeout
    while pending or len(returned) < len(reads):
        assert time.monotonic() < deadline, "reads did not come back: %r" % sorted(returned)
        if workers == 0:
            read = pending.pop(0)
            try:
                caller.pass_data(read)
            except RuntimeError as error:
                take({read["read_id"]: {"error": {"data_id": read["data_id"], "error_message": str(error)}}})
            take(caller.get_results())
        elif pending and caller.workers_ready() > 0:
            caller.pass_data(pending.pop(0))
        else:
            take(caller.get_results())
            time.sleep(0.002)
    return returned


@pytest.mark.parametrize("workers", [0, 4])
def test_each_failed_read_comes_back_once_with_its_own_error_record(write_config, workers):
    caller = brennvik.Brennvik(echo_descriptor(), write_config("[read_slicer]\nslice_length = 10\n"), workers)
    # With 4 workers all four reads are passed before the first harvest, so
    # three jobs fail between two harvests; a second round follows the end
    # of stream.
    for round_ in ("_1", "_2"):
        reads = [make_read(name + round_, **fields) for name, (fields, _) in BAD_READS.items()]
        reads.append(make_read("good" + round_, raw=np.arange(25, dtype=np.float32), final_value=5))
        returned = _pass_and_count(caller, reads, workers)
        assert sorted(returned) == sorted(read["read_id"] for read in reads)
        for name, (_, message) in BAD_READS.items():
            error = returned[name + round_]["error"]
            assert error["data_id"] == "d-" + name + round_
            assert error["error_message"].startswith(message), error
        assert "error" not in returned["good" + round_]
        assert returned["good" + round_]["module2_output"]["final_value"] == 5

        caller.finish_all_jobs()
        assert caller.get_results() == {}
        assert caller.workers_ready() == max(workers, 1)
