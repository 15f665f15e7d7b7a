#!/bin/sh
# Builds and runs the barcode classification study (accuracy on simulated
# called reads and time per read, one core).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/bench/build.sh" bench_barcoding
"$root/build/bench_barcoding" "$@"
