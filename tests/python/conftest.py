import os
import sys

import pytest

# The extension module is imported from the build tree.
_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(_ROOT, "build", "python")))


@pytest.fixture
def write_config(tmp_path):
    """Writes an INI configuration; the pipeline section is always present
    unless `pipeline` is None."""
    def write(body="", pipeline="log_intermodule_messages = false\n", name="config.ini"):
        text = ("[pipeline]\n" + pipeline if pipeline is not None else "") + body
        path = tmp_path / name
        path.write_text(text)
        return str(path)
    return write
