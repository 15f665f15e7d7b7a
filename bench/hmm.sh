#!/bin/sh
# Builds and runs the HMM basecall benchmark (one rescaling call, 1024 and
# 4096 states).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/bench/build.sh" bench_hmm
"$root/build/bench_hmm" "$@"
