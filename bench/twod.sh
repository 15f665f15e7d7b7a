#!/bin/sh
# Builds and runs the 2D call benchmark (one core).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/bench/build.sh" bench_twod
"$root/build/bench_twod" "$@"
