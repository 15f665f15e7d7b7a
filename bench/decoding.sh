#!/bin/sh
# Builds and runs the decoding benchmark (states to sequence with qscores and
# the read stitcher's Accept, 5- and 6-mers).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/bench/build.sh" bench_decoding
"$root/build/bench_decoding" "$@"
