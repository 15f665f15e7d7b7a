#!/usr/bin/env python3
"""One line naming the machine a benchmark runs on, printed beside its
figures: date, CPU model, logical CPUs, widest vector extension and load
average. A figure taken on another CPU or under load reads differently, so
every run says where it came from.

Run as a script (shell benchmarks) or import `describe` (Python ones).
"""

import argparse
import datetime
import os


def _cpuinfo():
    model, flags = "unknown CPU", set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                key = key.strip()
                if key == "model name" and model == "unknown CPU":
                    model = value.strip()
                elif key == "flags" and not flags:
                    flags = set(value.split())
    except OSError:
        pass
    return model, flags


def describe():
    model, flags = _cpuinfo()
    vector = "AVX-512" if "avx512f" in flags else "AVX2" if "avx2" in flags else "no AVX2"
    load = " ".join("%.2f" % x for x in os.getloadavg())
    return "machine: %s | %s | %d logical CPUs | %s | load average %s" % (
        datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), model, os.cpu_count(), vector, load)


if __name__ == "__main__":
    argparse.ArgumentParser(description=__doc__).parse_args()
    print(describe())
