#!/bin/sh
# Builds and runs the alignment benchmark: reads per second of the library
# back end and of the minimap2 program started per read, on the same reads.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/bench/build.sh" bench_alignment
"$root/build/bench_alignment" "$@"
