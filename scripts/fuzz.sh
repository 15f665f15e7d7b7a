#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each one,
# starting from its seed corpus in tests/fuzz/corpus/<name>/.
#   scripts/fuzz.sh                 1,000,000 executions per target
#   scripts/fuzz.sh --runs N        N executions per target
#   scripts/fuzz.sh --seconds N     N seconds per target (what CI runs)
#   scripts/fuzz.sh --runs N sam nn_mivora   only the targets named
# New inputs the fuzzer finds go to build-fuzz/corpus/, never into the seeds;
# a crashing input is written to build-fuzz/ and fails the script.
# CMAKE_BUILD_PARALLEL_LEVEL=N builds with N jobs instead of one per core.
set -euo pipefail
cd "$(dirname "$0")/.."

limit=(-runs=1000000)
case "${1:-}" in
  --runs) limit=(-runs="$2"); shift 2 ;;
  --seconds) limit=(-max_total_time="$2"); shift 2 ;;
  -*) echo "usage: $0 [--runs N | --seconds N] [target...]" >&2; exit 2 ;;
esac

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1" \
  -DCMAKE_CXX_COMPILER=clang++-14 -DBRENNVIK_FUZZ=ON -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build-fuzz -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A short quarantine, short allocation stacks and no fill of new blocks double
# the executions per second; overflows and recent use-after-free are still caught.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:max_malloc_fill_size=0:malloc_context_size=8}
# The loaders link OpenBLAS, whose idle threads would spin beside each target.
export OPENBLAS_NUM_THREADS=1
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for target in build-fuzz/fuzz_*; do names+=("${target#build-fuzz/fuzz_}"); done
fi
for name in "${names[@]}"; do
  target=build-fuzz/fuzz_$name
  work=build-fuzz/corpus/$name
  mkdir -p "$work"
  log=build-fuzz/$name.log
  if ! "$target" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -artifact_prefix=build-fuzz/"$name"- "$work" tests/fuzz/corpus/"$name" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz_$name failed; its log is $log" >&2
    exit 1
  fi
  runs=$(grep -E "^Done [0-9]+ runs" "$log")
  rate=$(grep -oE "exec/s: [0-9]+" "$log" | tail -n 1)
  echo "fuzz_$name: $runs, $rate"
done
