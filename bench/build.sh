#!/bin/sh
# Builds the named benchmark targets in build/ with the project's flags, with
# CMAKE_BUILD_PARALLEL_LEVEL jobs (default: one per core).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
for target in "$@"; do
    cmake --build "$root/build" --target "$target" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
done
