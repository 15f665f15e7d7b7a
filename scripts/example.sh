#!/usr/bin/env bash
# Installs what is missing, builds, and runs the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh
PYTHONPATH="$PWD/build/python" /usr/bin/python3 -c \
  'import brennvik; print("brennvik imported; debug level", brennvik.get_debug_level())'
