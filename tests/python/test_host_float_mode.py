"""A host whose floating-point mode is not the default (exceptions unmasked,
another rounding direction) gets the same calls as any other, and its mode
back from every call."""
import os
import pickle
import subprocess
import sys

import numpy as np
import pytest

import brennvik
import example_roads
from pipeline_helpers import example_descriptor, run_reads

HERE = os.path.dirname(os.path.abspath(__file__))

# glibc's <fenv.h> on x86-64.
FE_INVALID, FE_DIVBYZERO = 0x01, 0x04
FE_DOWNWARD, FE_TOWARDZERO = 0x400, 0xC00

# Sets the host's mode through libm (as a C host or a debugger would) right
# after the imports or before them, runs the reads with 0 and 2 workers, and
# writes what came back with every call after which the host's mode was not
# the one it set.
HOST = """
import ctypes, pickle, sys
libm = ctypes.CDLL("libm.so.6")
desc, config, reads_file, out_file, enable, rounding, when = sys.argv[1:8]
enable, rounding = int(enable), int(rounding)

def set_mode():
    libm.feenableexcept(enable)
    libm.fesetround(rounding)

def mode():
    return libm.fegetexcept(), libm.fegetround()

if when == "before_import":
    set_mode()
import brennvik
import pipeline_helpers
if when == "after_import":
    set_mode()
host = mode()
changed = []

class Checked:
    def __init__(self, workers):
        self.inner = brennvik.Brennvik(desc, config, workers)
        self.check("construction")

    def check(self, call):
        if mode() != host and call not in changed:
            changed.append(call)

    def __getattr__(self, name):
        def call(*args):
            result = getattr(self.inner, name)(*args)
            self.check(name)
            return result
        return call

with open(reads_file, "rb") as f:
    reads = pickle.load(f)
runs = {}
for workers in (0, 2):
    run = pipeline_helpers.run_reads(Checked(workers), reads, workers)
    runs[workers] = (run.results, run.raised)
with open(out_file, "wb") as f:
    pickle.dump({"runs": runs, "changed": changed, "host": host == (enable, rounding)}, f)
"""


def comparable(results, raised):
    """What a run gave back, in a form compared exactly: arrays as their
    bytes, floats as their text, a failure as the first line of its message
    (whether pass_data raised it or it came back), and without the channel a
    read ran on (which of two workers takes a read depends on timing)."""
    def value(v):
        if isinstance(v, np.ndarray):
            return [v.dtype.str, v.shape, v.tobytes().hex()]
        return repr(v) if isinstance(v, float) else v

    out = {read_id: {"error": text.splitlines()[0]} for read_id, text in raised.items()}
    for read_id, record in results.items():
        out[read_id] = {name: {key: value(v) for key, v in summary.items() if key != "channel"}
                        for name, summary in record.items()}
        if "error" in record:
            out[read_id]["error"] = record["error"]["error_message"].splitlines()[0]
    return out


@pytest.mark.parametrize("road", ["hmm_1d", "nn_raw"])
@pytest.mark.parametrize("enable, rounding, when", [
    (FE_INVALID | FE_DIVBYZERO, 0, "after_import"),
    (FE_INVALID | FE_DIVBYZERO, 0, "before_import"),
    (0, FE_DOWNWARD, "after_import"),
    (0, FE_TOWARDZERO, "before_import"),
], ids=["trapping", "trapping_from_the_start", "downward", "toward_zero_from_the_start"])
def test_a_host_mode_gives_the_same_calls_and_is_kept(example_config, tmp_path, road, enable, rounding, when):
    desc, config, reads = example_descriptor(road), example_config(road), example_roads.mixed_reads(road)
    # The HMM caller takes values from its channel's earlier reads, so each
    # worker count gives its own calls.
    expected = {}
    for workers in (0, 2):
        run = run_reads(brennvik.Brennvik(desc, config, workers), reads, workers)
        expected[workers] = comparable(run.results, run.raised)
    reads_file, out_file = tmp_path / "reads.pickle", tmp_path / "out.pickle"
    reads_file.write_bytes(pickle.dumps(reads))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.dirname(brennvik.__file__), HERE, os.path.join(os.path.dirname(HERE), "sim")]))
    done = subprocess.run([sys.executable, "-c", HOST, desc, config, str(reads_file), str(out_file), str(enable),
                           str(rounding), when], capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr[-2000:]
    seen = pickle.loads(out_file.read_bytes())
    assert seen["host"] and seen["changed"] == []
    for workers, (results, raised) in seen["runs"].items():
        assert comparable(results, raised) == expected[workers], workers


def test_the_conversion_self_test_gives_its_samples_in_any_rounding_mode():
    code = ("import ctypes, brennvik\n"
            "ctypes.CDLL('libm.so.6').fesetround(%d)\n"
            "print(repr(brennvik.Brennvik.test_conversion_functions()))" % FE_DOWNWARD)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(brennvik.__file__))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert done.stdout.strip() == repr(brennvik.Brennvik.test_conversion_functions()), done.stderr
