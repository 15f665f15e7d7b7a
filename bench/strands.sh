#!/bin/sh
# Builds and runs the hairpin splitter benchmark (detector alone, and the
# module's read flow with one block per read and with blocks of 500 events).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/bench/build.sh" bench_strands
"$root/build/bench_strands" "$@"
