"""Small pipelines and reads shared by the tests."""
import json
import time


def echo_descriptor():
    """A read slicer that passes every read on unchanged (no slice length) to
    the two self-test callbacks, whose aggregators copy a few fields verbatim:
    module1_summary keeps "str_len", module2_output "final_value" and
    "final_string"."""
    callbacks = [
        {"link_name": "accept_sliced_read", "source": "slicer", "callback_name": "module1_summary"},
        {"link_name": "accept_sliced_read", "source": "slicer", "callback_name": "module2_output"},
    ]
    return json.dumps({
        "nodes": {"slicer": "read_slicer"},
        "entry": {"node": "slicer", "method": "accept_entire_read"},
        "links": [],
        "callbacks": callbacks,
    })


def make_read(read_id="r1", **fields):
    """A read dict with every field the echo pipeline's aggregators copy."""
    read = {"data_id": "d-" + read_id, "read_id": read_id, "start_time": 0, "read_start_time": 0,
            "str_len": 0, "final_value": 0, "final_string": ""}
    read.update(fields)
    return read


def harvest(caller, read_id, timeout=10.0):
    """get_results() of a caller with workers, collected until `read_id` has
    come back (with its summaries or its error record)."""
    results = {}
    deadline = time.monotonic() + timeout
    while read_id not in results:
        assert time.monotonic() < deadline, "%s did not come back: %r" % (read_id, results)
        results.update(caller.get_results())
        time.sleep(0.002)
    return results


def run_unthreaded(caller, reads):
    """Passes simulated reads (objects with as_dict()) to a caller without
    workers, then ends the stream; every summary returned, by read id."""
    results = {}
    for read in reads:
        caller.pass_data(read.as_dict())
        results.update(caller.get_results())
    caller.finish_all_jobs()
    results.update(caller.get_results())
    return results
