#!/bin/sh
# Network inference engine benchmark: both back-ends, PyTorch on the CPU and a
# NumPy float64 reference on the same models, plus the check of the engine
# against PyTorch's own layers. PyTorch is a benchmark-time tool only.
#
# The engine and PyTorch are timed alike: one thread each, pinned to the same
# core (CORE, default the last one), median of the same number of runs (REPS,
# default 7). Prints a table to paste into bench/README.md.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
if ! /usr/bin/python3 -c "import torch" 2>/dev/null; then
    sudo apt-get install -y python3-torch || apt-get install -y python3-torch
fi
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$root/build" --target bench_nn_engine -j3 >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
core=${CORE:-$(($(nproc) - 1))}
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1
/usr/bin/python3 "$root/bench/machine.py" | tee "$dir/machine_before.log"
taskset -c "$core" "$root/build/bench_nn_engine" "$dir" "${REPS:-7}" | tee "$dir/engine.log"
taskset -c "$core" /usr/bin/python3 "$root/bench/nn_engine_compare.py" "$dir" "$dir/engine.log" "$dir/machine_before.log"
