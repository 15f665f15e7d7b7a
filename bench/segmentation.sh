#!/bin/sh
# Builds and runs the segmentation benchmarks: the multi t-test detector in
# C++ (compiled here from the sources, with the project's flags), then the
# read slicer, data trimmer and event detector chain through the Python module
# when it has been built (build/python, or BRENNVIK_MODULE_DIR).
# For stable figures run it pinned to one idle core, e.g.
#   taskset -c 2 bench/segmentation.sh
# (the AVX2 detector keeps the core's vector units busy, so a busy neighbour
# on the same physical core lowers its figure more than the others').
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${TMPDIR:-/tmp}/brennvik_segmentation_bench.$$
mkdir -p "$OUT"
trap 'rm -rf "$OUT"' EXIT
FLAGS="-std=c++17 -O2 -DNDEBUG -Wall -Wextra -ffp-contract=off -fno-math-errno -I$ROOT/src"
g++ $FLAGS -c "$ROOT/src/segmentation/multi_ttest.cpp" -o "$OUT/multi_ttest.o"
g++ $FLAGS -mavx2 -mfma -c "$ROOT/src/segmentation/multi_ttest_avx2.cpp" -o "$OUT/multi_ttest_avx2.o"
g++ $FLAGS "$ROOT/bench/segmentation_bench.cpp" "$OUT/multi_ttest.o" "$OUT/multi_ttest_avx2.o" -o "$OUT/bench"
"$OUT/bench" "$@"
MODULE_DIR=${BRENNVIK_MODULE_DIR:-$ROOT/build/python}
if ls "$MODULE_DIR"/brennvik*.so >/dev/null 2>&1; then
    BRENNVIK_MODULE_DIR=$MODULE_DIR /usr/bin/python3 "$ROOT/bench/segmentation_pipeline.py"
else
    echo "pipeline benchmark skipped: no brennvik module in $MODULE_DIR"
fi
