#!/bin/sh
# Builds and runs the alignment benchmark: reads per second of the library
# back end, of the minimap2 program started per read and of the minimap2
# program run once over all reads (-t 1), on the same reads in one run.
# Usage: bench/alignment.sh [reads] [threads]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/bench/build.sh" bench_alignment
/usr/bin/python3 "$root/bench/machine.py"
"$root/build/bench_alignment" "$@"
