#!/usr/bin/env bash
# Builds brennvik into build/ (Release: the extension module, the C++ tests
# and the bench programs). With --module, builds the extension module alone,
# all the example and the Python front ends need. With --sanitize, also
# builds the C++ tests with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/. CMAKE_BUILD_PARALLEL_LEVEL=N builds with N jobs instead
# of one per core.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=()
sanitize=false
for arg in "$@"; do
  case "$arg" in
    --module) targets=(--target brennvik) ;;
    --sanitize) sanitize=true ;;
    *) echo "usage: scripts/build.sh [--module | --sanitize]" >&2; exit 2 ;;
  esac
done

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build -j"$jobs" "${targets[@]}"

if $sanitize; then
  # -Og with line tables only: stack traces keep file and line, and the tree
  # compiles in less than half the time -O1 with full debug information takes.
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" \
    -DBRENNVIK_SANITIZE=ON -DBRENNVIK_PYTHON=OFF >/dev/null
  cmake --build build-asan -j"$jobs"
fi
