#!/usr/bin/env python3
"""Accuracy and speed of Kovra against OpenPIV on synthetic image pairs.

Run by hand (see bench/README.md); never part of the test suite.

For every case the parent process renders one image pair with a known
displacement field (tests/python/synthetic.py), then runs each library on it in a
child process of its own, once per thread count, so that the child's peak
resident memory (VmHWM) belongs to that library alone and the thread
count is fixed in the environment before any library is imported. The
child times several runs and writes its last field to disk; the parent
scores it against the truth at the library's own vector positions.

Matched settings (both libraries):
  three passes 64 -> 32 -> 16 px at 50 % overlap (steps 32, 16, 8);
  first pass without deformation, later passes with symmetric window
  deformation by quintic B-spline image interpolation (--degree) and a
  cubic spline predictor of the displacement between passes; FFT (circular)
  correlation of unweighted windows; three-point Gaussian sub-pixel fit
  without bias-compensation weights (Kovra IntCorr 3); median
  validation with replacement between passes (each library's own default
  test). See README.md for the exact parameters.
"""
from __future__ import annotations

import argparse
import json
import math
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import zlib
from dataclasses import dataclass

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
# the particle-image generator shared with the tests
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))

import synthetic as S  # noqa: E402

WINDOWS = (64, 32, 16)
STEPS = (32, 16, 8)

# Where each library places its vectors, as an offset to add to the
# reported coordinates to get the coordinates of the generator (pixel c
# spans [c, c+1), its centre at x = c + 0.5).
#  - Kovra reports x = j*step + W/2 for the window starting at column
#    j*step, in those coordinates; its own velocity predictor puts that grid
#    node at pixel (W-1)/2 + j*step, whose centre is at j*step + W/2.
#  - OpenPIV reports x = j*step + W/2 too, but its own deformation code
#    uses those numbers directly as pixel indices (map_coordinates), so its
#    vectors belong to the centre of pixel x, at x + 0.5.
POS_OFFSET = {"kovra": 0.0, "openpiv": 0.5, "openpiv-rust": 0.5}
LABELS = {"kovra": "Kovra", "openpiv": "OpenPIV", "openpiv-rust": "OP-rust"}
PEERS = ("openpiv", "openpiv-rust")


# --------------------------------------------------------------------------
# Cases

@dataclass(frozen=True)
class Case:
    name: str
    size: int
    field: object
    imaging: S.Imaging
    group: str           # "clean" or "hard"

    @property
    def seed(self):
        return zlib.crc32(f"{self.name}|{self.size}".encode()) & 0x7FFFFFFF

    @property
    def subpixel_shift(self):
        f = self.field
        return isinstance(f, S.Uniform) and (f.u % 1.0 != 0.0 or f.v % 1.0 != 0.0)


CLEAN = S.Imaging(density=0.05, diameter=2.5, peak=0.4, background=0.02,
                  noise=0.005, bits=16, loss=0.0)
HARD = S.Imaging(density=0.04, diameter=2.2, peak=0.5, background=0.05,
                 noise=0.03, bits=8, loss=0.2)

SHIFTS = [0.0, 0.1, 0.25, 0.5, 0.75, 1.3, 2.6, 4.2, 8.0]


def shift_field(s):
    # v = -s/2: both components non-zero, of different sizes and signs
    return S.Uniform(s, -0.5 * s)


def make_cases(mode):
    cases = []

    def add(group, size, fld, im):
        cases.append(Case(f"{group:5s} {fld.label()}", size, fld, im, group))

    if mode == "quick":
        for s in (0.25, 2.6):
            add("clean", 512, shift_field(s), CLEAN)
        add("clean", 512, S.LambOseen(), CLEAN)
        add("clean", 512, S.SineShear(), CLEAN)
        add("hard", 512, S.LambOseen(), HARD)
        return cases
    for size in (512, 1024):
        for s in SHIFTS:
            add("clean", size, shift_field(s), CLEAN)
        add("clean", size, S.LambOseen(), CLEAN)
        add("clean", size, S.SineShear(), CLEAN)
        for s in (0.5, 2.6):
            add("hard", size, shift_field(s), HARD)
        add("hard", size, S.LambOseen(), HARD)
        add("hard", size, S.SineShear(), HARD)
    return cases


# --------------------------------------------------------------------------
# Child side: run one library on one image pair

def _rss_mb():
    """Peak resident memory of this process, MB. VmHWM belongs to the
    process image: unlike ru_maxrss, which after fork/vfork + exec starts
    from the parent's peak, it counts only what this child touched."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def worker_kovra(a, b, threads, intcorr, repeat, degree=5):
    import Kovra_PIV as K

    p = K.PIV()
    p.DefaultValues()
    inp = p.Inp
    # displacement output = displacement * 1e4 / (dt * Ris): pixels
    inp.dt = 10000.0
    inp.RisX = 1.0
    inp.RisY = 1.0
    inp.FlagLog = 0                 # no per-pass lines
    inp.FlagNumThreads = threads
    inp.numInitIt = len(WINDOWS) - 1   # refinement passes 64, 32
    inp.NIterazioni = 1             # then one pass with the final 16 px window
    inp.IntIniz = 50 + degree       # B-spline image deformation (55: quintic)
    inp.IntFin = 50 + degree
    inp.FlagInt = 0
    inp.IntVel = 53                 # cubic B-spline predictor
    inp.IntCorr = intcorr           # 3: 3-point Gaussian without bias weights, as OpenPIV
    inp.FlagBordo = 0
    inp.FlagFilt = 0
    n = len(WINDOWS)
    iv = lambda vals: np.ascontiguousarray(vals, dtype=np.int32)  # noqa: E731
    p.SetVect([iv(WINDOWS), iv(STEPS), iv(WINDOWS), iv(STEPS)])
    p.SetWindowingVect([
        iv([-2] * n),   # peak search over the whole map (+-W/2), as OpenPIV
        iv([0] * n),    # velocity update without weighting
        iv([0] * n),    # unweighted (top-hat) windows, plain correlation
        iv([0] * n),    # no velocity-weighting window
        iv([0] * n),    # FFT correlation, no direct correlation
    ])
    base = _rss_mb()
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        p.SetImg([a, b])
        p.PIV_Run()
        times.append(time.perf_counter() - t0)
    engine = engine_times(K, p, repeat)
    x = np.array(p.x, dtype=np.float64)
    y = np.array(p.y, dtype=np.float64)
    u = np.array(p.u, dtype=np.float64)
    v = np.array(p.v, dtype=np.float64)
    info = np.array(p.Info, dtype=np.float64)
    replaced = np.abs(info) <= 0.001
    version = ""
    try:
        version = str(K.Version(0))
    except Exception:  # noqa: BLE001
        pass
    return dict(x=x, y=y, u=u, v=v, replaced=replaced, times=times, base=base,
                version=version, engine=engine)


def engine_times(K, p, repeat):
    """Times of the engine's Process alone on the record that PIV_Run just
    ran (called through ctypes on the library, the interpreter lock left),
    so that SetImg + PIV_Run minus this is the facade's own time."""
    import ctypes
    lib_path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(K.__file__))),
                            "libkovra.so")
    try:
        lib = ctypes.CDLL(lib_path if os.path.exists(lib_path) else "libkovra.so")
    except OSError:
        return []
    out = ctypes.create_string_buffer(1 << 16)  # room for an OutputVar
    inp = ctypes.c_void_p(int(p.Inp.this))
    times = []
    for _ in range(repeat):
        lib.InitOutVar(out)
        t0 = time.perf_counter()
        rc = lib.Process(inp, out)
        times.append(time.perf_counter() - t0)
        lib.FreeOutVar(out)
        if rc != 0:
            return []
    return times


def kovra_pool(a, b, repeat, nthreads, degree=5):
    """Pairs per second of nthreads Python threads, each running one-thread
    pairs on its own PIV object, against one thread alone (same process)."""
    import threading
    import Kovra_PIV as K

    def make():
        p = K.PIV()
        p.DefaultValues()
        inp = p.Inp
        inp.dt, inp.RisX, inp.RisY, inp.FlagLog = 10000.0, 1.0, 1.0, 0
        inp.FlagNumThreads = 1
        inp.numInitIt, inp.NIterazioni = len(WINDOWS) - 1, 1
        inp.IntIniz = inp.IntFin = 50 + degree
        inp.IntVel, inp.IntCorr = 53, 3
        iv = lambda vals: np.ascontiguousarray(vals, dtype=np.int32)  # noqa: E731
        n = len(WINDOWS)
        p.SetVect([iv(WINDOWS), iv(STEPS), iv(WINDOWS), iv(STEPS)])
        p.SetWindowingVect([iv([-2] * n)] + [iv([0] * n)] * 4)
        return p

    def runs(p, k):
        for _ in range(k):
            p.SetImg([a, b])
            p.PIV_Run()

    one = make()
    runs(one, 1)
    t0 = time.perf_counter()
    runs(one, repeat)
    rate1 = repeat / (time.perf_counter() - t0)
    objs = [make() for _ in range(nthreads)]
    for o in objs:
        runs(o, 1)
    start = threading.Barrier(nthreads + 1)

    def work(o):
        start.wait()
        runs(o, repeat)

    ts = [threading.Thread(target=work, args=(o,)) for o in objs]
    for t in ts:
        t.start()
    start.wait()
    t0 = time.perf_counter()
    for t in ts:
        t.join()
    rate = nthreads * repeat / (time.perf_counter() - t0)
    return {"rate1": rate1, "rate": rate, "threads": nthreads,
            "efficiency": rate / (nthreads * rate1)}


def worker_openpiv(a, b, threads, intcorr, repeat, degree=5, rust=False):
    if not rust:
        # OpenPIV 0.26 uses its Rust kernels whenever openpiv_rust imports:
        # hide it for the pure Python/SciPy row.
        sys.modules["openpiv_rust"] = None
    import openpiv
    from openpiv import pyprocess, windef
    from openpiv.settings import PIVSettings

    if rust and not getattr(pyprocess, "HAS_RUST", False):
        raise RuntimeError("openpiv-rust is not installed (pip install openpiv-rust)")

    s = PIVSettings()
    s.windowsizes = WINDOWS
    s.overlap = tuple(w - st for w, st in zip(WINDOWS, STEPS))
    s.num_iterations = len(WINDOWS)
    s.correlation_method = "circular"
    s.normalized_correlation = False
    s.subpixel_method = "gaussian"
    s.deformation_method = "symmetric"
    if degree < 1:
        raise ValueError(f"OpenPIV deforms images with spline orders 1 to 5, not {degree}")
    # OpenPIV's highest order is 5: with a higher Kovra degree (7, the
    # careful user's choice) it runs its best, quintic.
    s.interpolation_order = min(degree, 5)
    s.scaling_factor = 1.0
    s.dt = 1.0
    s.replace_vectors = True
    s.smoothn = False
    base = _rss_mb()
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        x, y, u, v, flags = windef.simple_multipass(a, b, s)
        times.append(time.perf_counter() - t0)
    # simple_multipass returns "physical" coordinates (transform_coordinates:
    # y rows reversed, v negated); the transform is its own inverse.
    y = np.asarray(y)[::-1, :]
    v = -np.asarray(v)
    version = getattr(openpiv, "__version__", "")
    rust = bool(getattr(pyprocess, "HAS_RUST", False))
    return dict(x=np.asarray(x, np.float64), y=np.asarray(y, np.float64),
                u=np.asarray(u, np.float64), v=np.asarray(v, np.float64),
                replaced=np.asarray(flags, bool), times=times, base=base,
                version=f"{version}{' (rust backend)' if rust else ''}")


def worker_main(args):
    a = np.load(os.path.join(args.dir, "A.npy"))
    b = np.load(os.path.join(args.dir, "B.npy"))
    out = os.path.join(args.dir, f"{args.worker}_{args.threads}")
    if args.worker == "kovra-pool":
        with open(out + ".json", "w") as f:
            json.dump({"ok": True, "pool": kovra_pool(a, b, args.repeat, args.threads,
                                                            args.degree),
                       "peak_mb": _rss_mb()}, f)
        return 0
    if args.worker == "kovra":
        fn = worker_kovra
    else:
        def fn(*xs):
            return worker_openpiv(*xs, rust=args.worker == "openpiv-rust")
    try:
        r = fn(a, b, args.threads, args.intcorr, args.repeat, args.degree)
    except Exception as e:  # noqa: BLE001  (reported, not hidden)
        with open(out + ".json", "w") as f:
            msg = " ".join(str(e).split())
            json.dump({"ok": False, "error": f"{type(e).__name__}: {msg}"}, f)
        return 0
    np.savez(out + ".npz", x=r["x"], y=r["y"], u=r["u"], v=r["v"],
             replaced=r["replaced"])
    with open(out + ".json", "w") as f:
        json.dump({"ok": True, "times": r["times"], "base_mb": r["base"],
                   "peak_mb": _rss_mb(), "version": r["version"],
                   "engine": r.get("engine", [])}, f)
    return 0


# --------------------------------------------------------------------------
# Parent side

def run_child(lib, case_dir, threads, args):
    env = dict(os.environ)
    for k in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS",
              "NUMEXPR_NUM_THREADS", "RAYON_NUM_THREADS"):
        env[k] = str(threads)
    pp = [args.kovra_path, HERE]
    if env.get("PYTHONPATH"):
        pp.append(env["PYTHONPATH"])
    env["PYTHONPATH"] = os.pathsep.join(pp)
    cmd = [sys.executable, os.path.abspath(__file__), "--worker", lib,
           "--dir", case_dir, "--threads", str(threads),
           "--repeat", str(args.repeat), "--intcorr", str(args.intcorr),
           "--degree", str(args.degree)]
    log = os.path.join(case_dir, f"{lib}_{threads}.log")
    with open(log, "w") as f:
        rc = subprocess.run(cmd, env=env, stdout=f, stderr=subprocess.STDOUT).returncode
    meta_path = os.path.join(case_dir, f"{lib}_{threads}.json")
    if rc != 0 or not os.path.exists(meta_path):
        with open(log) as f:
            tail = f.read()[-400:]
        return {"ok": False, "error": f"child exited with {rc}: {tail.strip()}"}
    with open(meta_path) as f:
        meta = json.load(f)
    npz = os.path.join(case_dir, f"{lib}_{threads}.npz")
    if meta["ok"] and os.path.exists(npz):
        with np.load(npz) as d:
            meta["field"] = {k: d[k] for k in d.files}
    return meta


def score(case, lib, fld, off=None):
    off = POS_OFFSET[lib] if off is None else off
    xi = fld["x"] + off
    yi = fld["y"] + off
    ut, vt = S.truth_at(case.field, case.size, xi, yi)
    du = fld["u"] - ut
    dv = fld["v"] - vt
    e = np.hypot(du, dv)
    # vectors whose final window lies a whole window inside the image
    w = WINDOWS[-1]
    inner = ((xi >= 1.5 * w) & (xi <= case.size - 1.5 * w)
             & (yi >= 1.5 * w) & (yi <= case.size - 1.5 * w))
    return {
        "n": int(e.size),
        "rms": float(np.sqrt(np.mean(e * e))),
        "rms_inner": float(np.sqrt(np.mean(e[inner] ** 2))) if inner.any() else float("nan"),
        "bias_u": float(np.mean(du)),
        "bias_v": float(np.mean(dv)),
        "rms_u": float(np.sqrt(np.mean(du * du))),
        "rms_v": float(np.sqrt(np.mean(dv * dv))),
        "off05": float(np.mean(e > 0.5)),
        "replaced": float(np.mean(fld["replaced"])),
    }


def fmt_ms(t):
    return f"{1000 * t:9.1f}" if t is not None else f"{'n/a':>9s}"


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--mode", choices=("quick", "full"), default="quick")
    ap.add_argument("--threads", default="1,all",
                    help="comma-separated thread counts ('all' = every core); "
                         "default 1,all")
    ap.add_argument("--repeat", type=int, default=5,
                    help="timed runs per library, case and thread count (median reported)")
    ap.add_argument("--libs", default="kovra,openpiv,openpiv-rust",
                    help="libraries to run: kovra, openpiv (pure Python/SciPy), openpiv-rust "
                         "(OpenPIV with its Rust backend)")
    ap.add_argument("--pool", type=int, default=-1,
                    help="Python threads of the thread-pool measurement (-1: every core, "
                         "0: skip)")
    ap.add_argument("--batch", type=int, default=32,
                    help="couples of 1024x1024 for the batch-program measurement (0: skip)")
    ap.add_argument("--load", action="store_true",
                    help="also time the Kovra pair while busy processes keep every core busy")
    ap.add_argument("--intcorr", type=int, default=3,
                    help="Kovra sub-pixel estimator code (3: 3-point Gaussian without "
                         "bias-compensation weights, OpenPIV's estimator; 0: with them); "
                         "default 3")
    ap.add_argument("--degree", type=int, default=5,
                    help="spline degree of the image deformation (Kovra IntIniz = IntFin = "
                         "50 + degree, OpenPIV interpolation_order = min(degree, 5), its "
                         "highest); default 5")
    ap.add_argument("--cases", default="",
                    help="only cases whose name contains this text")
    ap.add_argument("--sizes", default="",
                    help="only these image sizes, e.g. 1024")
    ap.add_argument("--kovra-path", default=os.path.join(ROOT, "build", "python"),
                    help="folder holding the built Kovra_PIV module")
    ap.add_argument("--json", default=os.path.join(HERE, "results", "latest.json"),
                    help="where to write all figures ('' for nowhere)")
    ap.add_argument("--markdown", default=os.path.join(HERE, "results", "latest.md"),
                    help="where to write the summary table ('' for nowhere)")
    ap.add_argument("--position-check", action="store_true",
                    help="also print the RMS error of the non-uniform cases with the "
                         "vector positions moved by -0.5 and +0.5 px")
    ap.add_argument("--keep", action="store_true", help="keep the image folders")
    # child mode
    ap.add_argument("--worker", choices=("kovra", "openpiv", "openpiv-rust", "kovra-pool"),
                    help=argparse.SUPPRESS)
    ap.add_argument("--dir", help=argparse.SUPPRESS)
    args = ap.parse_args()

    if args.worker:
        args.threads = int(args.threads)
        return worker_main(args)

    ncores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    threads = []
    for t in args.threads.split(","):
        t = t.strip()
        n = ncores if t == "all" else int(t)
        if n not in threads:
            threads.append(n)
    libs = [l.strip() for l in args.libs.split(",") if l.strip()]
    cases = make_cases(args.mode)
    if args.cases:
        cases = [c for c in cases if args.cases in c.name]
    if args.sizes:
        sizes = {int(s) for s in args.sizes.split(",")}
        cases = [c for c in cases if c.size in sizes]

    load = os.getloadavg()[0] if hasattr(os, "getloadavg") else float("nan")
    print(f"Kovra vs OpenPIV, mode {args.mode}, {len(cases)} cases, threads {threads}, "
          f"{args.repeat} timed runs each (median), {ncores} cores, load {load:.1f}")
    print(f"passes {WINDOWS} px, steps {STEPS} px, deformation spline degree {args.degree}, "
          f"Kovra IntCorr {args.intcorr}")
    hdr = (f"{'case':34s} {'size':>5s} {'lib':8s} {'RMS px':>8s} {'inner':>7s} {'bias u':>8s} "
           f"{'bias v':>8s} {'>0.5px':>7s} {'repl':>6s} "
           + " ".join(f"{'t[' + str(t) + '] ms':>9s}" for t in threads)
           + f" {'peak MB':>8s} {'+run MB':>8s}")
    print(hdr)
    print("-" * len(hdr))

    results = []
    versions = {}
    work = tempfile.mkdtemp(prefix="kovra_bench_")
    try:
        for ci, case in enumerate(cases):
            cdir = os.path.join(work, f"case{ci:02d}")
            os.makedirs(cdir)
            a, b = S.make_pair(case.size, case.field, case.imaging, seed=case.seed)
            np.save(os.path.join(cdir, "A.npy"), a)
            np.save(os.path.join(cdir, "B.npy"), b)
            del a, b
            rec = {"case": case.name.strip(), "group": case.group, "size": case.size,
                   "subpixel_shift": case.subpixel_shift, "libs": {}}
            for lib in libs:
                lr = {"times": {}, "peak_mb": {}, "base_mb": {}}
                for t in threads:
                    m = run_child(lib, cdir, t, args)
                    if not m["ok"]:
                        lr.setdefault("error", m["error"])
                        continue
                    versions[lib] = m.get("version", "")
                    lr["times"][t] = float(np.median(m["times"]))
                    if m.get("engine"):
                        lr.setdefault("facade", {})[t] = \
                            1.0 - float(np.median(m["engine"])) / lr["times"][t]
                    lr["peak_mb"][t] = m["peak_mb"]
                    lr["base_mb"][t] = m["base_mb"]
                    if "score" not in lr:
                        lr["score"] = score(case, lib, m["field"])
                        if args.position_check and not isinstance(case.field, S.Uniform):
                            lr["pos_check"] = {
                                str(d): score(case, lib, m["field"], POS_OFFSET[lib] + d)["rms"]
                                for d in (-0.5, 0.0, 0.5)}
                    else:
                        # same field whatever the thread count?
                        sc = score(case, lib, m["field"])
                        if abs(sc["rms"] - lr["score"]["rms"]) > 1e-6:
                            lr.setdefault("thread_dependent", []).append(t)
                rec["libs"][lib] = lr
            results.append(rec)
            print_case(rec, libs, threads)
            if not args.keep:
                shutil.rmtree(cdir, ignore_errors=True)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print(f"image folders kept in {work}")

    extra = extra_measurements(args, libs, ncores)
    summary = summarize(results, threads, ncores, extra)
    print()
    for line in summary["lines"]:
        print(line)
    meta = {"mode": args.mode, "threads": threads, "repeat": args.repeat,
            "cores": ncores, "load_at_start": load, "intcorr": args.intcorr,
            "degree": args.degree,
            "versions": versions, "windows": WINDOWS, "steps": STEPS, "extra": extra,
            "imaging": {"clean": CLEAN.asdict(), "hard": HARD.asdict()}}
    if args.json:
        os.makedirs(os.path.dirname(args.json), exist_ok=True)
        with open(args.json, "w") as f:
            json.dump({"meta": meta, "results": results, "summary": summary["checks"]},
                      f, indent=1, default=str)
    if args.markdown:
        os.makedirs(os.path.dirname(args.markdown), exist_ok=True)
        with open(args.markdown, "w") as f:
            f.write(markdown(results, threads, meta, summary))
    return 0


def extra_measurements(args, libs, ncores):
    """Python thread pool, batch program and all-core run under load, each
    on 1024x1024 vortex pairs (skipped when Kovra is not among the libs)."""
    extra = {}
    if "kovra" not in libs:
        return extra
    work = tempfile.mkdtemp(prefix="kovra_bench_x_")
    try:
        case = Case("clean vortex", 1024, S.LambOseen(), CLEAN, "clean")
        a, b = S.make_pair(case.size, case.field, case.imaging, seed=case.seed)
        np.save(os.path.join(work, "A.npy"), a)
        np.save(os.path.join(work, "B.npy"), b)
        if args.pool != 0:
            n = ncores if args.pool < 0 else args.pool
            m = run_child("kovra-pool", work, n, args)
            if m.get("ok"):
                extra["pool"] = m["pool"]
                print(f"Python thread pool: {json.dumps(m['pool'])}")
            else:
                print(f"Python thread pool: {m.get('error', '')[:200]}")
        if args.batch > 0:
            r = batch_rates(args, work, ncores)
            if r:
                extra["batch"] = r
                print(f"Batch program: {json.dumps(r)}")
        if args.load:
            extra["load"] = under_load(args, work, ncores)
            print(f"Under load: {json.dumps(extra['load'])}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return extra


BATCH_PROC = """%Ky000N5 processing parameters of the benchmark's batch
[64 32 16], HCellaVec
[64 32 16], WCellaVec
[32 16 8], HOverlapVec
[32 16 8], WOverlapVec
0, FlagBordo
1, NIterazioni
[{code} 0 {code}], IntIniz FlagInt IntFin
3, IntCorr
53, IntVel
[2 1 2.0 0.5], median validation
[2 1.5 0.3], signal-to-noise and peak tests
0, region growing off
[2.0 3.0], SogliaNoise SogliaStd
0, FlagCorrHart
1, FlagSecMax
1, FlagCorrezioneVel
[1 0], InfoSi InfoNo
[0], FlagCalcVelVec
[0], FlagWindowingVec
[0], SemiDimCalcVelVec
[0], FlagDirectCorrVec
[-2], MaxDispInCCVec
1, FlagSommaProd
0, adaptive window off
0, ItAtt
0, FlagFilt
0, FlagRemNoise
0, PercCap
"""


def batch_rates(args, work, ncores):
    """Couples per second of the batch program kovra_tpiv on args.batch
    couples of 1024x1024, one couple at a time on one thread, then couples
    in parallel ("%Ky10002", switch 1) on every core."""
    build = os.path.dirname(os.path.abspath(args.kovra_path))
    make, tpiv = os.path.join(build, "kovra_make_demo"), os.path.join(build, "kovra_tpiv")
    if not (os.access(make, os.X_OK) and os.access(tpiv, os.X_OK)):
        print(f"Batch program: {make} or {tpiv} not built")
        return None
    d = os.path.join(work, "batch")
    subprocess.run([make, d, str(args.batch), "1024"], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(d, "proc.cfg"), "w") as f:
        f.write(BATCH_PROC.replace("{code}", str(50 + args.degree)))
    with open(os.path.join(d, "piv.cfg")) as f:
        lines = f.read().splitlines()
    rates = {}
    for parallel, threads in ((0, 1), (1, ncores)):
        cfg = []
        for line in lines:
            if line.endswith(", couples in parallel"):
                line = f"{parallel}, couples in parallel"
            elif line.endswith(", FlagLog: pass lines to the run log"):
                line = "0, FlagLog"
            elif line.endswith(", statistics on"):
                line = "-1, statistics off"
            elif line.endswith(", write each couple's field"):
                line = "0, no field files"
            cfg.append(line)
        with open(os.path.join(d, "piv.cfg"), "w") as f:
            f.write("\n".join(cfg) + "\n")
        env = dict(os.environ, OMP_NUM_THREADS=str(threads))
        t0 = time.perf_counter()
        run = subprocess.run([tpiv, "TPiv.cfg"], cwd=d, env=env, capture_output=True, text=True)
        elapsed = time.perf_counter() - t0
        if run.returncode != 0:
            print(f"Batch program failed: {run.stdout[-300:]}")
            return None
        rates[threads] = args.batch / elapsed
    return {"couples": args.batch, "threads": ncores, "rate1": rates[1], "rate": rates[ncores],
            "efficiency": rates[ncores] / (ncores * rates[1])}


def under_load(args, work, ncores):
    """Median time of the Kovra pair on one thread and on every core while
    ncores busy processes keep every core busy.  The two settings take
    turns over three rounds, so that a drift of the machine's share for the
    pair (the busy processes and the pair compete for every core) falls on
    both alike."""
    hogs = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(ncores)]
    try:
        time.sleep(0.5)
        times = {1: [], ncores: []}
        for _ in range(3):
            for t in (1, ncores):
                m = run_child("kovra", work, t, args)
                if m.get("ok"):
                    times[t] += m["times"]
        res = {t: float(np.median(v)) if v else float("nan") for t, v in times.items()}
    finally:
        for h in hogs:
            h.kill()
        for h in hogs:
            h.wait()
    return {"hogs": ncores, "threads": ncores, "one": res[1], "all": res[ncores]}


def print_case(rec, libs, threads):
    first = True
    for lib in libs:
        lr = rec["libs"].get(lib, {})
        name = rec["case"] if first else ""
        size = str(rec["size"]) if first else ""
        first = False
        label = LABELS.get(lib, lib)
        sc = lr.get("score")
        if sc is None:
            err = lr.get("error", "no result")
            print(f"{name:34s} {size:>5s} {label:8s} n/a: {err[:90]}")
            continue
        t = lr["times"]
        tmax = max(t) if t else None
        print(f"{name:34s} {size:>5s} {label:8s} {sc['rms']:8.4f} {sc['rms_inner']:7.4f} {sc['bias_u']:+8.4f} "
              f"{sc['bias_v']:+8.4f} {100 * sc['off05']:6.2f}% {100 * sc['replaced']:5.1f}% "
              + " ".join(fmt_ms(t.get(n)) for n in threads)
              + f" {lr['peak_mb'][tmax]:8.1f} {lr['peak_mb'][tmax] - lr['base_mb'][tmax]:8.1f}"
              + (f"  (field differs at threads {lr['thread_dependent']})"
                 if lr.get("thread_dependent") else ""))
        if lib == "kovra" and lr.get("facade"):
            print(f"{'':34s} {'':5s} {'':8s} facade's own share of SetImg + PIV_Run: "
                  + ", ".join(f"{100 * f:.1f} % ({n} thr)" for n, f in sorted(lr["facade"].items())))
        if lr.get("pos_check"):
            pc = lr["pos_check"]
            print(f"{'':34s} {'':5s} {'':8s} position check: RMS at offset -0.5 "
                  f"{pc['-0.5']:.4f}, 0 {pc['0.0']:.4f}, +0.5 {pc['0.5']:.4f}")
    k = rec["libs"].get("kovra", {})
    for peer in PEERS:
        o = rec["libs"].get(peer, {})
        if not (k.get("score") and o.get("score")):
            continue
        ratios = []
        for n in threads:
            tk, to = k["times"].get(n), o["times"].get(n)
            ratios.append(f"{to / tk:8.1f}x" if tk and to else f"{'n/a':>9s}")
        tmk, tmo = max(k["peak_mb"]), max(o["peak_mb"])
        rr = k["score"]["rms"] / o["score"]["rms"] if o["score"]["rms"] > 0 else float("nan")
        ri = k["score"]["rms_inner"] / o["score"]["rms_inner"]
        tag = "K/" + ("O" if peer == "openpiv" else "R")
        print(f"{'':34s} {'':5s} {tag:8s} {rr:8.3f} {ri:7.3f} {'':8s} {'':8s} {'':7s} {'':6s} "
              + " ".join(ratios) + f" {k['peak_mb'][tmk] / o['peak_mb'][tmo]:8.2f}"
              + f"   (RMS ratio; speed-up {LABELS[peer]}/Kovra; memory ratio)")


def summarize(results, threads, ncores, extra=None):
    extra = extra or {}
    lines = ["Targets (Kovra against its peers and itself, ratios within this run):"]
    checks = {}

    def kov(r):
        return r["libs"].get("kovra", {})

    for peer in PEERS:
        both = [r for r in results if kov(r).get("score") and r["libs"].get(peer, {}).get("score")]
        if not both:
            continue
        label = LABELS[peer]
        worse = []
        for r in both:
            rk, ro = kov(r)["score"]["rms"], r["libs"][peer]["score"]["rms"]
            if rk > 1.05 * ro:
                worse.append(f"{r['case']} @{r['size']} ({rk:.4f} vs {ro:.4f}, x{rk / ro:.2f})")
        ratios = [kov(r)["score"]["rms"] / r["libs"][peer]["score"]["rms"]
                  for r in both if r["libs"][peer]["score"]["rms"] > 0]
        ok = not worse
        checks[f"accuracy_rms_{peer}"] = {"ok": ok, "worst_ratio": max(ratios), "failing": worse}
        lines.append(f"  [{'PASS' if ok else 'FAIL'}] RMS error within 5 % of {label}'s on every case: "
                     f"worst ratio {max(ratios):.3f}, median {np.median(ratios):.3f}")
        for w in worse:
            lines.append(f"         {w}")
    sub = [r for r in results if r["subpixel_shift"] and r["group"] == "clean" and kov(r).get("score")]
    if sub:
        worst = max(max(abs(kov(r)["score"]["bias_u"]), abs(kov(r)["score"]["bias_v"])) for r in sub)
        ok = worst <= 0.005
        checks["subpixel_bias"] = {"ok": ok, "worst": worst}
        lines.append(f"  [{'PASS' if ok else 'FAIL'}] mean bias on uniform sub-pixel shifts "
                     f"(16-bit set) at most 0.005 px: worst {worst:.4f} px")
    kres = [r for r in results if kov(r).get("times")]
    big = [r for r in kres if r["size"] == 1024] or \
        ([r for r in kres if r["size"] == max(x["size"] for x in kres)] if kres else [])
    if big:
        size = big[0]["size"]
        if 1 in threads:
            tk = float(np.median([kov(r)["times"][1] for r in big if 1 in kov(r)["times"]]))
            lines.append(f"         Kovra, one thread, {size}x{size}: {1000 * tk:.1f} ms per pair "
                         f"({1 / tk:.2f} pairs/s, median over cases)")
            for peer in PEERS:
                sp = [r["libs"][peer]["times"][1] / kov(r)["times"][1] for r in big
                      if 1 in kov(r)["times"] and 1 in r["libs"].get(peer, {}).get("times", {})]
                if not sp:
                    continue
                ok = min(sp) >= 10 and size == 1024
                checks[f"speed_1thread_{peer}"] = {"ok": ok, "min": min(sp),
                                                   "median": float(np.median(sp)), "size": size}
                to = float(np.median([r["libs"][peer]["times"][1] for r in big
                                      if 1 in r["libs"][peer].get("times", {})]))
                lines.append(f"  [{'PASS' if ok else 'FAIL'}] one thread, {size}x{size} pair, at least "
                             f"10x faster than {LABELS[peer]}: min {min(sp):.1f}x, median "
                             f"{np.median(sp):.1f}x ({LABELS[peer]} {1000 * to:.0f} ms)")
        nmax = max(threads)
        if 1 in threads and nmax > 1:
            eff = [kov(r)["times"][1] / (nmax * kov(r)["times"][nmax])
                   for r in big if 1 in kov(r)["times"] and nmax in kov(r)["times"]]
            if eff:
                ok = min(eff) >= 0.75
                checks["parallel_efficiency"] = {"ok": ok, "min": min(eff),
                                                 "median": float(np.median(eff)), "threads": nmax}
                tk = float(np.median([kov(r)["times"][nmax] for r in big]))
                lines.append(f"  [{'PASS' if ok else 'FAIL'}] one pair on {nmax} threads, parallel "
                             f"efficiency T1/({nmax}*T{nmax}) at least 75 %: min {100 * min(eff):.0f} %, "
                             f"median {100 * np.median(eff):.0f} % ({1000 * tk:.1f} ms, "
                             f"{1 / tk:.1f} pairs/s)")
        for n, limit in ((1, 0.10), (nmax, 0.15)):
            fs = [kov(r).get("facade", {}).get(n) for r in big]
            fs = [f for f in fs if f is not None]
            if fs:
                ok = max(fs) <= limit
                checks[f"facade_share_{n}"] = {"ok": ok, "max": max(fs)}
                lines.append(f"  [{'PASS' if ok else 'FAIL'}] facade's own time (SetImg + PIV_Run "
                             f"minus Process) at most {100 * limit:.0f} % on {n} thread(s): "
                             f"max {100 * max(fs):.1f} %, median {100 * np.median(fs):.1f} %")
        mem = [max(kov(r)["peak_mb"].values()) for r in big]
        if mem and size == 1024:
            ok = max(mem) < 150
            checks["memory"] = {"ok": ok, "max_mb": max(mem)}
            peers = ", ".join(f"{LABELS[p]} {max(max(r['libs'][p]['peak_mb'].values()) for r in big if r['libs'].get(p, {}).get('peak_mb')):.0f} MB"
                              for p in PEERS if any(r["libs"].get(p, {}).get("peak_mb") for r in big))
            lines.append(f"  [{'PASS' if ok else 'FAIL'}] 1024x1024 pair under 150 MB peak (whole "
                         f"Python process): Kovra {max(mem):.0f} MB" + (f"; {peers}" if peers else ""))
    pool = extra.get("pool")
    if pool:
        ok = pool["efficiency"] >= 0.85
        checks["python_threads"] = dict(pool, ok=ok)
        lines.append(f"  [{'PASS' if ok else 'FAIL'}] {pool['threads']} Python threads of one-thread "
                     f"pairs reach at least 85 % of {pool['threads']}x the one-thread rate: "
                     f"{100 * pool['efficiency']:.0f} % ({pool['rate']:.2f} pairs/s against "
                     f"{pool['rate1']:.2f} pairs/s on one thread)")
    batch = extra.get("batch")
    if batch:
        ok = batch["efficiency"] >= 0.85
        checks["batch"] = dict(batch, ok=ok)
        lines.append(f"  [{'PASS' if ok else 'FAIL'}] batch program, {batch['couples']} couples of "
                     f"1024x1024, couples in parallel on {batch['threads']} threads reach at least 85 % "
                     f"of {batch['threads']}x the one-thread rate: {100 * batch['efficiency']:.0f} % "
                     f"({batch['rate']:.2f} couples/s against {batch['rate1']:.2f} couples/s)")
    load = extra.get("load")
    if load:
        ok = load["all"] <= 1.05 * load["one"]  # 5 %: the noise of a loaded machine
        checks["under_load"] = dict(load, ok=ok)
        lines.append(f"  [{'PASS' if ok else 'FAIL'}] with every core kept busy by {load['hogs']} other "
                     f"processes, an all-core pair takes no longer than a one-thread pair (5 % "
                     f"allowed for timing noise): "
                     f"{1000 * load['all']:.0f} ms on {load['threads']} threads, "
                     f"{1000 * load['one']:.0f} ms on one")
    return {"lines": lines, "checks": checks}


def markdown(results, threads, meta, summary):
    nmax = max(threads)
    out = []
    out.append(f"Mode {meta['mode']}, deformation spline degree {meta['degree']}, {meta['cores']} cores, load {meta['load_at_start']:.1f} at start, "
               f"median of {meta['repeat']} runs; {meta['versions'].get('kovra', 'Kovra ?')}, "
               f"OpenPIV {meta['versions'].get('openpiv', '?')} (O), "
               f"OpenPIV {meta['versions'].get('openpiv-rust', '?')} (R).\n")
    cols = ["case", "size", "RMS K", "RMS O", "K/O", "inner K/O", "bias u,v K", "bias u,v O",
            ">0.5 px K", ">0.5 px O"]
    for n in threads:
        cols += [f"K ms ({n} thr)"]
    cols += ["O ms (1 thr)" if 1 in threads else f"O ms ({threads[0]} thr)", "speed-up (1 thr)",
             "R ms (1 thr)" if 1 in threads else f"R ms ({threads[0]} thr)", "speed-up R",
             "peak MB K", "peak MB O"]
    out.append("| " + " | ".join(cols) + " |")
    out.append("|" + "---|" * len(cols))
    t0 = 1 if 1 in threads else threads[0]
    for r in results:
        k = r["libs"].get("kovra", {})
        o = r["libs"].get("openpiv", {})
        ks, os_ = k.get("score"), o.get("score")
        def f(s, key, fmt):
            return format(s[key], fmt) if s else "n/a"
        row = [r["case"], str(r["size"]), f(ks, "rms", ".4f"), f(os_, "rms", ".4f"),
               f"{ks['rms'] / os_['rms']:.2f}" if ks and os_ and os_["rms"] > 0 else "n/a",
               f"{ks['rms_inner'] / os_['rms_inner']:.2f}" if ks and os_ else "n/a",
               f"{ks['bias_u']:+.4f}, {ks['bias_v']:+.4f}" if ks else "n/a",
               f"{os_['bias_u']:+.4f}, {os_['bias_v']:+.4f}" if os_ else "n/a",
               f"{100 * ks['off05']:.2f} %" if ks else "n/a",
               f"{100 * os_['off05']:.2f} %" if os_ else "n/a"]
        for n in threads:
            t = k.get("times", {}).get(n)
            row.append(f"{1000 * t:.1f}" if t else "n/a")
        to = o.get("times", {}).get(t0)
        tk = k.get("times", {}).get(t0)
        row.append(f"{1000 * to:.0f}" if to else "n/a")
        row.append(f"{to / tk:.1f}x" if to and tk else "n/a")
        tr = r["libs"].get("openpiv-rust", {}).get("times", {}).get(t0)
        row.append(f"{1000 * tr:.0f}" if tr else "n/a")
        row.append(f"{tr / tk:.1f}x" if tr and tk else "n/a")
        row.append(f"{max(k['peak_mb'].values()):.0f}" if k.get("peak_mb") else "n/a")
        row.append(f"{max(o['peak_mb'].values()):.0f}" if o.get("peak_mb") else "n/a")
        out.append("| " + " | ".join(row) + " |")
    out.append("")
    out.extend(summary["lines"])
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    sys.exit(main())
