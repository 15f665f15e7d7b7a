#!/bin/sh
# Builds and runs the HMM basecall benchmark (one rescaling call, 1024 and
# 4096 states), with the machine and its load average before and after.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/bench/build.sh" bench_hmm
/usr/bin/python3 "$root/bench/machine.py"
"$root/build/bench_hmm" "$@"
/usr/bin/python3 "$root/bench/machine.py"
