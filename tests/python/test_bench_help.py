"""Every bench script prints its help in a tree where the module cannot be
imported (a fresh clone before its first build)."""
import glob
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPTS = sorted(os.path.relpath(path, ROOT) for path in glob.glob(os.path.join(ROOT, "bench", "*.py"))
                 if os.path.basename(path) != "help_without_module.py")


@pytest.mark.parametrize("script", SCRIPTS)
def test_help_needs_no_module(tmp_path, script):
    env = dict(os.environ, BRENNVIK_MODULE_DIR=str(tmp_path), PYTHONPATH="")
    done = subprocess.run([sys.executable, script, "--help"], cwd=ROOT, env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() and not done.stderr
