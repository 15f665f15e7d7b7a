"""pass_data refuses a read whose id could not be told apart in the harvest:
the empty id, a reserved id, or the id of a read passed and not yet harvested. Nothing of a
refused read reaches the pipeline; an id is free again once its read has come
back (also as a failed read) or the stream has ended."""
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import brennvik
from pipeline_helpers import echo_descriptor, harvest, make_read

IN_FLIGHT = "^Read id '%s' is that of a read passed and not yet harvested. Give each read an id of its own"


def echo(write_config, workers):
    # Slicing makes a read whose samples are a number, not an array, fail in the pipeline.
    return brennvik.Brennvik(echo_descriptor(), write_config("[read_slicer]\nslice_length = 100\n"), workers)


def read(read_id, value=1, raw=None):
    return make_read(read_id, final_value=value, raw=np.zeros(10, np.float32) if raw is None else raw)


def collect(caller, workers, read_id):
    """Harvests until `read_id` is back; without workers one call does."""
    return caller.get_results() if workers == 0 else harvest(caller, read_id)


RESERVED = ("^Read id '%s' is reserved: the harvest keeps failures under \"error\" and drops what is sent under "
            "\"message\" and \"log\". Give the read another id.$")


@pytest.mark.parametrize("workers", [0, 2])
@pytest.mark.parametrize("read_id, message", [
    ("error", RESERVED % "error"),
    ("message", RESERVED % "message"),
    ("log", RESERVED % "log"),
    # The pipeline takes the empty id for "no read": two such reads would be joined.
    ("", "^Field 'read_id' is empty: results come back keyed by read id, and the pipeline takes an empty id for "
         "no read. Give the read an id.$"),
])
def test_reserved_and_empty_ids_are_refused(write_config, workers, read_id, message):
    caller = echo(write_config, workers)
    with pytest.raises(RuntimeError, match=message):
        caller.pass_data(read(read_id))
    assert caller.workers_ready() == max(workers, 1)
    caller.pass_data(read("r1"))
    results = collect(caller, workers, "r1")
    caller.finish_all_jobs()
    results.update(caller.get_results())
    assert sorted(results) == ["r1"]


@pytest.mark.parametrize("workers", [0, 2])
def test_an_id_in_flight_is_refused_until_its_read_is_harvested(write_config, workers):
    caller = echo(write_config, workers)
    caller.pass_data(read("r1", value=1))
    # Before the harvest: a second read under the id would be merged into the
    # first one's record (with workers) or lost.
    with pytest.raises(RuntimeError, match=IN_FLIGHT % "r1"):
        caller.pass_data(read("r1", value=2))
    results = collect(caller, workers, "r1")
    assert results["r1"]["module2_output"]["final_value"] == 1
    assert "error" not in results
    # Harvested: the id is free again, and so on for every later read.
    for value in (3, 4):
        caller.pass_data(read("r1", value=value))
        assert collect(caller, workers, "r1")["r1"]["module2_output"]["final_value"] == value
    caller.finish_all_jobs()
    assert caller.get_results() == {}


@pytest.mark.parametrize("workers", [0, 2])
def test_a_failed_read_keeps_its_id_until_it_comes_back(write_config, workers):
    caller = echo(write_config, workers)
    failing = read("f1", raw=5)
    if workers == 0:
        # Without workers the failure is raised, and the read still comes back.
        with pytest.raises(RuntimeError, match="^Failed to convert DataBlock field 'raw'"):
            caller.pass_data(failing)
    else:
        caller.pass_data(failing)
    with pytest.raises(RuntimeError, match=IN_FLIGHT % "f1"):
        caller.pass_data(read("f1"))
    results = collect(caller, workers, "f1")
    assert "error" in results["f1"]
    caller.pass_data(read("f1", value=7))
    results = collect(caller, workers, "f1")
    assert results["f1"]["module2_output"]["final_value"] == 7 and "error" not in results["f1"]
    caller.finish_all_jobs()
    assert caller.get_results() == {}


def test_a_refused_read_takes_no_id(write_config):
    # Refused before it enters (no data_id), the read leaves its id free.
    caller = echo(write_config, 0)
    bad = read("r1")
    del bad["data_id"]
    with pytest.raises(RuntimeError, match="^Field 'data_id' not found"):
        caller.pass_data(bad)
    caller.pass_data(read("r1"))
    assert sorted(caller.get_results()) == ["r1"]


# Passes a read of `samples` samples with the address space capped just above
# what the process holds, so that no worker thread can start (nor a million
# samples be copied), prints what pass_data raised, then lifts the cap and
# passes the same read again.
ADDRESS_SPACE = """
import json, sys
import numpy as np
import brennvik
from pipeline_helpers import address_space_capped, echo_descriptor, harvest, make_read

workers, samples, config = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
caller = brennvik.Brennvik(echo_descriptor(), config, workers)
read = make_read("r", raw=np.zeros(samples, np.float32), str_len=3)
raised = None
with address_space_capped(2 << 20):
    try:
        caller.pass_data(read)
    except Exception as error:
        raised = [type(error).__name__, str(error)]
caller.pass_data(read)
print(json.dumps({"raised": raised, "results": caller.get_results() if workers == 0 else harvest(caller, "r")}))
"""


@pytest.mark.parametrize("workers, samples, raised", [
    (2, 10, ["RuntimeError", "Read 'r' was not taken: the thread of worker 0 that would run it could not start "
                             "(Resource temporarily unavailable). Pass it again once threads or memory are free."]),
    (0, 1000000, ["MemoryError", "Out of memory: converting field 'raw' of the read."]),
])
def test_a_read_refused_for_want_of_memory_says_why_and_leaves_nothing_in_flight(write_config, workers, samples,
                                                                                 raised):
    """Refused, the read was not taken: passed again once memory is free, it
    is called (its id was held for ever, and the cause went unsaid)."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(brennvik.__file__),
                                                        os.path.dirname(os.path.abspath(__file__))]))
    done = subprocess.run([sys.executable, "-c", ADDRESS_SPACE, str(workers), str(samples), write_config()], capture_output=True,
                          text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    out = json.loads(done.stdout)
    assert out["raised"] == raised
    assert out["results"]["r"]["module1_summary"]["str_len"] == 3
