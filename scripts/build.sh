#!/usr/bin/env bash
# Builds brennvik into build/ (Release: the extension module and the C++
# tests). With --sanitize, also builds the C++ tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/. CMAKE_BUILD_PARALLEL_LEVEL=N
# builds with N jobs instead of one per core.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build -j"$jobs"

if [ "${1:-}" = "--sanitize" ]; then
  # -Og with line tables only: stack traces keep file and line, and the tree
  # compiles in less than half the time -O1 with full debug information takes.
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" \
    -DBRENNVIK_SANITIZE=ON -DBRENNVIK_PYTHON=OFF >/dev/null
  cmake --build build-asan -j"$jobs"
fi
