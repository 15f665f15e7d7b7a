#!/usr/bin/env bash
# Installs what is missing, builds the extension module alone (the C++ tests
# and bench programs are left to scripts/test.sh), simulates example reads and
# basecalls them (arguments go to examples/basecall_example.py, e.g. --workers 4).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh --module
BRENNVIK_MODULE_DIR="$PWD/build/python" /usr/bin/python3 examples/basecall_example.py "$@"
