import os
import pydoc
import subprocess
import sys

import brennvik
from pipeline_helpers import echo_descriptor


def test_module_imports_with_debug_level_zero():
    assert brennvik.get_debug_level() == 0


def test_help_gives_each_call_its_python_signature_and_no_cpp_types():
    text = pydoc.render_doc(brennvik, renderer=pydoc.plaintext)
    calls = ["__init__"] + [name for name in dir(brennvik.Brennvik) if not name.startswith("_")]
    for name, call in [(name, getattr(brennvik.Brennvik, name)) for name in calls] + [
            ("get_debug_level", brennvik.get_debug_level)]:
        signature = call.__doc__.strip().split("\n")[0]
        assert signature.startswith("Brennvik(" if name == "__init__" else name + "("), signature
        assert signature in text
    for cpp in ("C++ signature", "std::", "boost::", "BrennvikPy", "arg1"):
        assert cpp not in text


def _run_python(code):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(brennvik.__file__))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)


def test_import_without_numpy_fails_with_runtime_error():
    # None in sys.modules makes every import of numpy fail.
    done = _run_python(
        "import sys\n"
        "sys.modules['numpy'] = None\n"
        "try:\n"
        "    import brennvik\n"
        "except RuntimeError as e:\n"
        "    print(repr(str(e)))\n")
    assert done.stdout.strip() == repr("Could not import numpy.core.multiarray.")
    assert "numpy" in done.stderr  # NumPy's own error is printed first


# The module's work runs with flush-to-zero and denormals-are-zero on; the
# caller's thread gets its own mode back from the import and from every call.
CALLERS_MODE = """
import sys
import numpy as np

def own_mode():
    tiny = np.float32(1.1754944e-38)      # the smallest normal float32
    half = tiny / np.float32(2)           # flushed to 0 by flush-to-zero
    return bool(half > 0) and bool(half * np.float32(2) == tiny)  # read as 0 by denormals-are-zero

seen = [("before the import", own_mode())]
import brennvik
seen.append(("import", own_mode()))
desc, config = sys.argv[1:3]
for workers in (0, 2):
    caller = brennvik.Brennvik(desc, config, workers)
    seen.append(("construction", own_mode()))
    caller.get_warnings()
    caller.workers_ready()
    caller.pass_data({"read_id": "r1", "data_id": "d1", "start_time": 0, "read_start_time": 0, "str_len": 0,
                      "final_value": 1, "final_string": ""})
    seen.append(("pass_data", own_mode()))
    while not caller.get_results():
        seen.append(("get_results", own_mode()))
    caller.finish_all_jobs()
    seen.append(("finish_all_jobs", own_mode()))
    caller.get_results()
    brennvik.Brennvik.test_conversion_functions()
    seen.append(("get_results, test_conversion_functions", own_mode()))
print([call for call, kept in seen if not kept])
"""


def test_the_callers_floating_point_mode_is_its_own_after_every_call(write_config):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(brennvik.__file__))
    done = subprocess.run([sys.executable, "-c", CALLERS_MODE, echo_descriptor(), write_config()],
                          capture_output=True, text=True, env=env)
    assert done.stdout.strip() == "[]", done.stderr
