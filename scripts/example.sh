#!/usr/bin/env bash
# Installs what is missing, builds, simulates example reads and basecalls them
# (arguments go to examples/basecall_example.py, e.g. --workers 4).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh
BRENNVIK_MODULE_DIR="$PWD/build/python" /usr/bin/python3 examples/basecall_example.py "$@"
