import os
import sys

# The extension module is imported from the build tree.
_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.environ.get("BRENNVIK_MODULE_DIR", os.path.join(_ROOT, "build", "python")))
