#!/bin/sh
# Builds and runs the HMM basecall benchmark (one rescaling call, 1024 and
# 4096 states) with the project's compile flags, outside CMake.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out=${TMPDIR:-/tmp}/brennvik_hmm_bench.$$
mkdir -p "$out"
trap 'rm -rf "$out"' EXIT
flags="-std=c++17 -O2 -DNDEBUG -ffp-contract=off -fno-math-errno -DBOOST_UBLAS_NDEBUG -I$root/src -I/usr/include/x86_64-linux-gnu/openblas-pthread"
objs=""
for src in "$root"/src/hmm/*.cpp "$root"/src/decoding/quality_scorer.cpp "$root"/src/decoding/moves.cpp \
           "$root"/src/common/vector_math.cpp; do
    case "$src" in *_module.cpp) continue ;; esac
    extra=""
    case "$src" in *_avx2.cpp) extra="-mavx2 -mfma" ;; esac
    obj="$out/$(basename "$src" .cpp).o"
    g++ $flags $extra -c "$src" -o "$obj" &
    objs="$objs $obj"
done
wait
g++ $flags "$root/bench/hmm_bench.cpp" $objs -o "$out/hmm_bench" -lopenblas -lpthread
"$out/hmm_bench"
