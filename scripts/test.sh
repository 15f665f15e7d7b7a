#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests in the
# normal and the sanitizer build, then the Python tests against the module,
# then the tests that run reads on several threads under ThreadSanitizer, and
# a few seconds of each fuzz target on its corpus. CMAKE_BUILD_PARALLEL_LEVEL=N
# builds with N jobs and CTEST_PARALLEL_LEVEL=M runs M tests at once (default
# for both: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh --sanitize

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
test_jobs=${CTEST_PARALLEL_LEVEL:-$jobs}
ctest --test-dir build --output-on-failure -j"$test_jobs"
ctest --test-dir build-asan --output-on-failure -j"$test_jobs"
BRENNVIK_MODULE_DIR="$PWD/build/python" /usr/bin/python3 -m pytest -q tests/python

# Only the executables with threads are built in the ThreadSanitizer tree.
tsan_tests=(common decoding alignment workflows worker_road)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" \
  -DBRENNVIK_TSAN=ON -DBRENNVIK_PYTHON=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target "${tsan_tests[@]/#/test_}"
ctest --test-dir build-tsan --output-on-failure -j"$test_jobs" -R "^($(IFS='|'; echo "${tsan_tests[*]}"))\$"

scripts/fuzz.sh --seconds 3
