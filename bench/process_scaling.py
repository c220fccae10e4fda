#!/usr/bin/env python3
"""How far independent work scales on this machine, with nothing shared.

N separate processes (N = 1, 2, 4, ... up to the processor count) each run
one-thread 1024x1024 pairs of the benchmark's vortex on their own PIV
object; the aggregate pairs per second against N times the rate of one
process is the scaling the machine allows for this workload, since the
processes share no lock, no memory and no interpreter: only the caches,
the memory bus and the processors' clocks.  The same is measured for a
loop that stays in the first-level cache (pure arithmetic), which tells
what the processors alone give.

Run by hand, never part of the test suite:
    python3 bench/process_scaling.py --kovra-path build/python [--degree 5]
"""
from __future__ import annotations

import argparse
import multiprocessing as mp
import os
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# the particle-image generator shared with the tests
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "python"))


def _pairs(args, pair, start, out):
    os.environ["OMP_NUM_THREADS"] = "1"
    sys.path.insert(0, args.kovra_path)
    import run_bench as R

    a, b = pair
    start.wait()
    m = R.worker_kovra(a, b, 1, 3, args.repeat, args.degree)
    out.put(args.repeat / sum(m["times"]))


def _arith(seconds, start, out):
    start.wait()
    x, n, t0 = 1.0, 0, time.perf_counter()
    while time.perf_counter() - t0 < seconds:
        for _ in range(10000):
            x = x * 1.0000001 + 1e-9
        n += 1
    out.put(n / (time.perf_counter() - t0))


def scale(target, extra, counts):
    rates = {}
    for n in counts:
        start, out = mp.Barrier(n), mp.Queue()
        procs = [mp.Process(target=target, args=extra + (start, out)) for _ in range(n)]
        for p in procs:
            p.start()
        total = sum(out.get() for _ in range(n))
        for p in procs:
            p.join()
        rates[n] = total
    return rates


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kovra-path", required=True)
    ap.add_argument("--degree", type=int, default=5)
    ap.add_argument("--repeat", type=int, default=8)
    args = ap.parse_args()
    import synthetic as S

    cores = os.cpu_count() or 1
    counts = [1]
    while counts[-1] * 2 <= cores:
        counts.append(counts[-1] * 2)
    if counts[-1] != cores:
        counts.append(cores)
    import run_bench as R

    pair = S.make_pair(1024, S.LambOseen(), R.CLEAN, seed=1)
    mp.set_start_method("fork")
    for label, target, extra, unit in (
        ("arithmetic in cache", _arith, (2.0,), "loops/s"),
        (f"one-thread pairs, degree {args.degree}", _pairs, (args, pair), "pairs/s"),
    ):
        rates = scale(target, extra, counts)
        print(f"{label}:")
        for n, r in rates.items():
            print(f"  {n} process(es): {r:10.2f} {unit}  {r / (n * rates[1]) * 100:5.1f} % of {n}x one")


if __name__ == "__main__":
    main()
