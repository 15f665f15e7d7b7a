#!/bin/sh
# Builds and runs the segmentation benchmarks: the multi t-test detector in
# C++ (built in build/ with the project's flags), then the
# read slicer, data trimmer and event detector chain through the Python module
# when it has been built (build/python, or BRENNVIK_MODULE_DIR).
# For stable figures run it pinned to one idle core, e.g.
#   taskset -c 2 bench/segmentation.sh
# (the AVX2 detector keeps the core's vector units busy, so a busy neighbour
# on the same physical core lowers its figure more than the others').
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/bench/build.sh" bench_segmentation
"$ROOT/build/bench_segmentation" "$@"
MODULE_DIR=${BRENNVIK_MODULE_DIR:-$ROOT/build/python}
if ls "$MODULE_DIR"/brennvik*.so >/dev/null 2>&1; then
    BRENNVIK_MODULE_DIR=$MODULE_DIR /usr/bin/python3 "$ROOT/bench/segmentation_pipeline.py"
else
    echo "pipeline benchmark skipped: no brennvik module in $MODULE_DIR"
fi
