#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests in the
# normal and the sanitizer build, then the Python tests against the module.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh --sanitize

jobs=$(nproc)
ctest --test-dir build --output-on-failure -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"
BRENNVIK_MODULE_DIR="$PWD/build/python" /usr/bin/python3 -m pytest -q tests/python
