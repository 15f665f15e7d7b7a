"""The README's loops for 0 and for N workers, run as written on the HMM
example road with reads of every kind its table names: each read passed in
comes back once, a failed one with its error record, a refused one not at
all, and the loops end."""
import os
import signal
import sys
import time
import types

import numpy as np
import pytest

import brennvik
from readme_blocks import doc_blocks

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_ROOT, "tests", "sim"))
import readsim  # noqa: E402

DESCRIPTOR = "examples/hmm_1d.jsn"


@pytest.fixture(scope="module")
def config(tmp_path_factory):
    path = tmp_path_factory.mktemp("readme")
    readsim.make_model(5, seed=11).write(str(path / "model.txt"))
    with open(os.path.join(_ROOT, "examples", "hmm_1d.cfg")) as f:
        text = f.read().replace("@MODEL_PATH@", str(path)).replace("@MODEL@", "model.txt")
    (path / "hmm_1d.cfg").write_text(text)
    return str(path / "hmm_1d.cfg")


def reads():
    rng = np.random.default_rng(2)
    good = readsim.simulate_read(readsim.make_model(5, seed=11), 400, rng, read_id="called", stall_samples=300,
                                 **readsim.pore_scaling(rng)).as_dict()

    def read(read_id, raw):
        return dict(good, read_id=read_id, data_id="d-" + read_id, raw=raw)
    no_read_id = read("x", good["raw"])
    del no_read_id["read_id"]
    failing = read("failing", 100.0)  # samples given as a number: fails at the data trimmer
    return [good, read("empty", np.zeros(0, np.float32)),
            read("rejected", (100.0 + rng.normal(0.0, 2.0, 300)).astype(np.float32)),
            failing, read("float64", good["raw"].astype(np.float64)), no_read_id]


def run_block(code, namespace):
    def stop(*_):
        raise TimeoutError("the README loop did not end")
    signal.signal(signal.SIGALRM, stop)
    signal.alarm(300)
    try:
        exec(code, namespace)
    finally:
        signal.alarm(0)
    return namespace


@pytest.mark.parametrize("section", ["Harvesting results", "Workers"])
def test_the_readme_loops_end_with_every_read_back_once(config, section, capsys):
    if section == "Harvesting results":
        loop = doc_blocks("README.md", "### " + section, "python")[-1]
        namespace = {"caller": brennvik.Brennvik(os.path.join(_ROOT, DESCRIPTOR), config, 0)}
    else:
        construction, loop = doc_blocks("README.md", "### " + section)

        def construct(desc, _, workers):
            assert desc == DESCRIPTOR
            return brennvik.Brennvik(os.path.join(_ROOT, desc), config, workers)
        namespace = run_block(construction, {"brennvik": types.SimpleNamespace(Brennvik=construct)})
        assert namespace["workers"] > 1
    namespace = run_block(loop, dict(namespace, reads=reads(), time=time))

    results, refused = namespace["results"], namespace["refused"]
    assert sorted(results) == ["called", "empty", "failing", "rejected"]
    assert sorted(refused, key=str) == [None, "float64"]
    assert str(refused[None]).startswith("Field 'read_id' not found in DataBlock object.")
    assert set(results["called"]) == {"data_trimmer_summary", "event_detector_summary", "basecall_1d_callback"}
    assert len(results["called"]["basecall_1d_callback"]["sequence"]) > 300
    assert list(results["empty"]) == ["basecall_1d_callback"]
    assert results["empty"]["basecall_1d_callback"]["sequence"] == ""
    assert list(results["rejected"]) == ["data_trimmer_summary"]
    assert list(results["failing"]) == ["error"]
    error = results["failing"]["error"]
    assert error["data_id"] == "d-failing" and error["error_message"].startswith(
        "Failed to convert DataBlock field 'raw'")
    capsys.readouterr()
