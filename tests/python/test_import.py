import os
import subprocess
import sys

import brennvik


def test_module_imports_with_debug_level_zero():
    assert brennvik.get_debug_level() == 0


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


def test_import_flushes_denormals_in_the_importing_thread():
    done = _run_python(
        "tiny = float('5e-324')\n"
        "kept_before = tiny * 1.0 > 0.0\n"
        "import brennvik\n"
        "print(kept_before, tiny * 1.0 == 0.0)\n")
    assert done.stdout.split() == ["True", "True"]
