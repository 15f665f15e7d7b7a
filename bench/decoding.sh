#!/bin/sh
# Builds and runs the decoding benchmark (states to sequence with qscores and
# the read stitcher's Accept, 5- and 6-mers) with the project's compile flags,
# outside CMake.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out=${TMPDIR:-/tmp}/brennvik_decoding_bench.$$
mkdir -p "$out"
trap 'rm -rf "$out"' EXIT
flags="-std=c++17 -O2 -DNDEBUG -ffp-contract=off -fno-math-errno -DBOOST_UBLAS_NDEBUG -I$root/src -I/usr/include/x86_64-linux-gnu/openblas-pthread"
objs=""
for src in "$root"/src/decoding/*.cpp "$root"/src/common/*.cpp; do
    case "$src" in *_module.cpp|*call_handler*|*file_locks*) continue ;; esac
    extra=""
    case "$src" in *_avx2.cpp) extra="-mavx2 -mfma" ;; esac
    obj="$out/$(basename "$src" .cpp).o"
    g++ $flags $extra -c "$src" -o "$obj" &
    objs="$objs $obj"
done
wait
g++ $flags "$root/bench/decoding_bench.cpp" $objs -o "$out/decoding_bench" -lopenblas -lpthread \
    -lboost_filesystem -lboost_system -lboost_program_options
"$out/decoding_bench"
