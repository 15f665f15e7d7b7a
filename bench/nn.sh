#!/bin/sh
# Builds and runs the network basecaller benchmark (decoding of one chunk).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/bench/build.sh" bench_nn
"$root/build/bench_nn" "$@"
