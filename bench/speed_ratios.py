#!/usr/bin/env python3
"""Kovra's parallel figures against what this machine allows, in one run.

Every figure is a ratio to a yardstick measured in the same run, in rounds
that take turns, so that a drift of the machine's load falls on all alike:

- one thread: time of a 1024x1024 pair (SetImg + PIV_Run), and the faster
  OpenPIV backend's time on the same pair (--openpiv);
- all cores: the pair run back to back (a steady loop of its own), and
  the first all-core run after the caller did something else for
  --caller-ms (numpy work on one thread, or sleeping), as a user's loop
  does;
- the ceiling: N separate processes each running one-thread pairs (nothing
  shared but the machine), pairs per second against N times one process;
- a pool of N Python threads running one-thread pairs in one process,
  against the same N processes;
- the batch program with couples in parallel (--batch), against the same
  ceiling;
- peak memory of the all-core process.

Run by hand on an otherwise idle machine (it spins every core for minutes):
    python3 bench/speed_ratios.py --kovra-path build/python [--rounds 3]
The OpenPIV figures need bench/.venv (bench/setup_env.sh); run the script
with bench/.venv/bin/python then.
"""
from __future__ import annotations

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from types import SimpleNamespace

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# the particle-image generator shared with the tests
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "python"))


def _peak_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def make_piv(K, threads, degree):
    """A PIV object with the benchmark's settings (run_bench.worker_kovra)."""
    import run_bench as R

    p = K.PIV()
    p.DefaultValues()
    inp = p.Inp
    inp.dt, inp.RisX, inp.RisY, inp.FlagLog = 10000.0, 1.0, 1.0, 0
    inp.FlagNumThreads = threads
    inp.numInitIt, inp.NIterazioni = len(R.WINDOWS) - 1, 1
    inp.IntIniz = inp.IntFin = 50 + degree
    inp.FlagInt, inp.IntVel, inp.IntCorr = 0, 53, 3
    inp.FlagBordo, inp.FlagFilt = 0, 0
    n = len(R.WINDOWS)
    iv = lambda vals: np.ascontiguousarray(vals, dtype=np.int32)  # noqa: E731
    p.SetVect([iv(R.WINDOWS), iv(R.STEPS), iv(R.WINDOWS), iv(R.STEPS)])
    p.SetWindowingVect([iv([-2] * n)] + [iv([0] * n)] * 4)
    return p


def caller_work(a, ms):
    """About ms milliseconds of one-thread numpy work of the caller's own
    (statistics of the image, as a user's loop does between pairs)."""
    t0 = time.perf_counter()
    s = 0.0
    while (time.perf_counter() - t0) * 1e3 < ms:
        s += float(np.sort(a[:256].ravel())[1000]) + float(a.mean())
    return s


def run_pair(p, a, b):
    t0 = time.perf_counter()
    p.SetImg([a, b])
    p.PIV_Run()
    return time.perf_counter() - t0


# --------------------------------------------------------------------------
# Children (each in a fresh process)

def worker_single(a, b, args):
    """One-thread pairs back to back, all-core pairs back to back, then the
    user's loop: the caller's own work (or a sleep) before each all-core
    pair.  The back-to-back figures come from steady loops of their own, so
    that neither pays for what ran before it."""
    import Kovra_PIV as K

    n = args.procs
    one, full = make_piv(K, 1, args.degree), make_piv(K, n, args.degree)
    t = {"one": [], "b2b": [], "busy": [], "sleep": []}
    for _ in range(2):
        run_pair(one, a, b)
    for _ in range(args.repeat):
        t["one"].append(run_pair(one, a, b))
    for _ in range(3):
        run_pair(full, a, b)
    for _ in range(args.repeat):
        t["b2b"].append(run_pair(full, a, b))
    for _ in range(args.repeat):
        caller_work(a, args.caller_ms)
        t["busy"].append(run_pair(full, a, b))
        time.sleep(args.caller_ms * 1e-3)
        t["sleep"].append(run_pair(full, a, b))
    res = {k: float(np.median(v)) for k, v in t.items()}
    res["peak_mb"] = _peak_mb()
    return res


def _wait_until(t):
    while time.time() < t:
        time.sleep(min(0.01, max(0.0, t - time.time())))


def worker_pool(a, b, args, nthreads):
    """nthreads Python threads (1: the calling thread) each running
    args.repeat one-thread pairs, all starting at args.start; returns the
    wall-clock end."""
    import Kovra_PIV as K

    objs = [make_piv(K, 1, args.degree) for _ in range(nthreads)]
    for p in objs:
        run_pair(p, a, b)

    def work(p):
        _wait_until(args.start)
        for _ in range(args.repeat):
            run_pair(p, a, b)

    ts = [threading.Thread(target=work, args=(p,)) for p in objs]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    return {"end": time.time()}


def worker_openpiv(a, b, args, rust):
    import run_bench as R

    m = R.worker_openpiv(a, b, 1, 3, args.repeat_openpiv, args.degree, rust=rust)
    return {"time": float(np.median(m["times"]))}


def worker_main(args):
    a = np.load(os.path.join(args.dir, "A.npy"))
    b = np.load(os.path.join(args.dir, "B.npy"))
    if args.worker == "single":
        r = worker_single(a, b, args)
    elif args.worker == "pool":
        r = worker_pool(a, b, args, args.threads)
    else:  # openpiv, openpiv-rust
        r = worker_openpiv(a, b, args, args.worker == "openpiv-rust")
    print("RESULT " + json.dumps(r))
    return 0


# --------------------------------------------------------------------------
# Parent

def child_cmd(args, worker, extra=()):
    return [sys.executable, os.path.abspath(__file__), "--worker", worker, "--dir", args.dir,
            "--procs", str(args.procs), "--repeat", str(args.repeat),
            "--repeat-openpiv", str(args.repeat_openpiv), "--degree", str(args.degree),
            "--caller-ms", str(args.caller_ms), "--kovra-path", args.kovra_path, *extra]


def child_env(args, omp_threads=None):
    env = dict(os.environ)
    for k in ("OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "NUMEXPR_NUM_THREADS"):
        env[k] = "1"
    if omp_threads is not None:
        env["OMP_NUM_THREADS"] = env["RAYON_NUM_THREADS"] = str(omp_threads)
    env["PYTHONPATH"] = os.pathsep.join([args.kovra_path, HERE] +
                                        ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    return env


def parse_result(out):
    for line in out.splitlines():
        if line.startswith("RESULT "):
            return json.loads(line[7:])
    raise RuntimeError(f"child gave no result: {out[-500:]}")


def run_one(args, worker, omp_threads=None, extra=()):
    r = subprocess.run(child_cmd(args, worker, extra), env=child_env(args, omp_threads),
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"{worker} failed: {r.stderr[-800:]}")
    return parse_result(r.stdout)


def pool_rate(args, nproc, nthreads):
    """Pairs per second of nproc processes each with nthreads Python
    threads of one-thread pairs, all starting together."""
    start = time.time() + 2.0 + 0.3 * nproc  # after every child's set-up
    extra = ("--threads", str(nthreads), "--start", repr(start))
    ps = [subprocess.Popen(child_cmd(args, "pool", extra), env=child_env(args, 1),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
          for _ in range(nproc)]
    ends = []
    for p in ps:
        out, err = p.communicate()
        if p.returncode != 0:
            raise RuntimeError(f"pool child failed: {err[-800:]}")
        ends.append(parse_result(out)["end"])
    if min(ends) <= start:
        raise RuntimeError("a pool child started late")
    return nproc * nthreads * args.repeat / (max(ends) - start)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kovra-path", default=os.path.join(os.path.dirname(HERE), "build", "python"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--repeat", type=int, default=8, help="pairs per timing")
    ap.add_argument("--repeat-openpiv", type=int, default=3)
    ap.add_argument("--degree", type=int, default=7)
    ap.add_argument("--procs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--caller-ms", type=float, default=100.0)
    ap.add_argument("--batch", type=int, default=32, help="couples of the batch program (0 skips)")
    ap.add_argument("--openpiv", action="store_true", help="time OpenPIV too (bench/.venv)")
    ap.add_argument("--json", default="")
    ap.add_argument("--worker", help=argparse.SUPPRESS)
    ap.add_argument("--dir", help=argparse.SUPPRESS)
    ap.add_argument("--threads", type=int, default=1, help=argparse.SUPPRESS)
    ap.add_argument("--start", type=float, default=0.0, help=argparse.SUPPRESS)
    args = ap.parse_args()
    args.kovra_path = os.path.abspath(args.kovra_path)
    if args.worker:
        return worker_main(args)

    import run_bench as R
    import synthetic as S

    n = args.procs
    args.dir = tempfile.mkdtemp(prefix="kovra_speed_")
    rounds = []
    try:
        a, b = S.make_pair(1024, S.LambOseen(), R.CLEAN, seed=1)
        np.save(os.path.join(args.dir, "A.npy"), a)
        np.save(os.path.join(args.dir, "B.npy"), b)
        with open("/proc/loadavg") as f:
            print(f"load at start: {f.read().split()[0]}, {n} processors, degree {args.degree}")
        for k in range(args.rounds):
            r = {}
            r.update(run_one(args, "single"))
            r["proc1"] = pool_rate(args, 1, 1)
            r["procN"] = pool_rate(args, n, 1)
            r["threadN"] = pool_rate(args, 1, n)
            if args.batch > 0:
                bargs = SimpleNamespace(kovra_path=args.kovra_path, batch=args.batch,
                                        degree=args.degree)
                br = R.batch_rates(bargs, args.dir, n)
                if br:
                    r["batch1"], r["batchN"] = br["rate1"], br["rate"]
                    shutil.rmtree(os.path.join(args.dir, "batch"), ignore_errors=True)
            if args.openpiv:
                t = [run_one(args, "openpiv", 1)["time"]]
                try:
                    t.append(run_one(args, "openpiv-rust", 1)["time"])
                except RuntimeError as e:
                    print(f"OpenPIV with Rust: {str(e)[-200:]}")
                r["openpiv"] = min(x for x in t if x)
            rounds.append(r)
            report(r, n, k)
        if args.json:
            with open(args.json, "w") as f:
                json.dump(rounds, f, indent=1)
    finally:
        shutil.rmtree(args.dir, ignore_errors=True)
    return 0


def report(r, n, k):
    ceiling = r["procN"] / (n * r["proc1"])
    eff_one = r["one"] / (n * r["b2b"])  # T1 / (n Tn)
    print(f"round {k + 1}:")
    print(f"  one thread {r['one'] * 1e3:.1f} ms; all cores back to back {r['b2b'] * 1e3:.1f} ms, "
          f"after {r.get('busy', 0) * 1e3:.1f} ms (busy caller) / {r['sleep'] * 1e3:.1f} ms (sleeping caller)")
    print(f"  first run after the caller: {r['busy'] / r['b2b']:.2f}x / {r['sleep'] / r['b2b']:.2f}x "
          f"back to back (target <= 1.2)")
    print(f"  ceiling ({n} processes): {ceiling:.3f} of {n}x one")
    print(f"  one pair on all cores: efficiency {eff_one:.3f}, {eff_one / ceiling:.3f} of the ceiling "
          f"(target >= 0.9)")
    print(f"  {n} Python threads: {r['threadN'] / r['procN']:.3f} of {n} processes (target >= 0.95)")
    if "batchN" in r:
        eff_b = r["batchN"] / (n * r["batch1"])
        print(f"  batch program: {r['batchN']:.2f} couples/s, efficiency {eff_b:.3f}, "
              f"{eff_b / ceiling:.3f} of the ceiling")
    if "openpiv" in r:
        print(f"  OpenPIV (faster backend) {r['openpiv'] * 1e3:.0f} ms: one thread "
              f"{r['openpiv'] / r['one']:.1f}x faster (target >= 12)")
    print(f"  peak memory of the all-core process: {r['peak_mb']:.0f} MB (target <= 150)")
    sys.stdout.flush()


if __name__ == "__main__":
    sys.exit(main())
