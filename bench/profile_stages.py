#!/usr/bin/env python3
"""Instructions per 1024x1024 pair, stage by stage, counted by callgrind.

Run by hand (needs valgrind); never part of the test suite:

    bench/.venv/bin/python bench/profile_stages.py [--degree 5] [--runs 3]
    bench/.venv/bin/python bench/profile_stages.py --from-file callgrind.out --runs 3

The first form renders the benchmark's vortex pair, runs SetImg + PIV_Run
`runs` times on one thread with the benchmark's settings under
`valgrind --tool=callgrind` and prints the inclusive instruction count of
each stage divided by the number of runs.  Instruction counts do not depend
on what else runs on the machine, so two builds compare even on a busy one
(they do not show memory stalls, page faults or waiting threads: the
benchmark's times do).  The second form reads a callgrind file made
earlier by the same kind of run.
"""
from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Stage -> functions whose inclusive counts make it (minus the listed
# sub-stages, which are stages of their own).
STAGES = [
    ("set-up (state, images, B-spline coefficients)", ["AllocaAndInit"], []),
    ("prediction (dense displacement field)", ["Extrapolate_Vel"], []),
    ("deformation (both images, border mask)", ["Distorte_Image"], []),
    ("correlation (extraction, normalisation, FFT)", ["Process_Cla_DoCo", "KyProcessClaDoCoFc"],
     ["spostamenti", "spostamenti1", "spostamenti2", "KyFattCorrInTeam"]),
    ("peak search and sub-pixel fit", ["spostamenti", "spostamenti1", "spostamenti2"], []),
    ("velocity update", ["CorrectVelocity"], []),
    ("validation and replacement", ["ValidazioneMedSN", "ValidazioneNog"], []),
    ("correlation statistics (Fc, FcMedia)", ["FattCorr", "Evaluate_Avg1", "KyFattCorrInTeam"],
     []),
    ("results to the caller, release", ["CopiaDati", "DeAllocaMem"], []),
]
FACADE = ["_wrap_PIV_SetImg", "_wrap_PIV_PIV_Run"]

SCRIPT = r"""
import sys, numpy as np
sys.path[:0] = [{kovra!r}, {here!r}, {gen!r}]
import Kovra_PIV as K
import synthetic as S
from run_bench import CLEAN, WINDOWS, STEPS
a, b = S.make_pair(1024, S.LambOseen(), CLEAN, seed=1)
p = K.PIV(); p.DefaultValues(); i = p.Inp
i.dt, i.RisX, i.RisY, i.FlagLog, i.FlagNumThreads = 10000.0, 1.0, 1.0, 0, 1
i.numInitIt, i.NIterazioni = len(WINDOWS) - 1, 1
i.IntIniz = i.IntFin = 50 + {degree}
i.IntVel, i.IntCorr = 53, 3
iv = lambda v: np.ascontiguousarray(v, dtype=np.int32)
n = len(WINDOWS)
p.SetVect([iv(WINDOWS), iv(STEPS), iv(WINDOWS), iv(STEPS)])
p.SetWindowingVect([iv([-2] * n)] + [iv([0] * n)] * 4)
for _ in range({runs}):
    p.SetImg([a, b]); p.PIV_Run()
"""


def inclusive_counts(path):
    out = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", path],
                         capture_output=True, text=True, check=True).stdout
    counts = {}
    for line in out.splitlines():
        m = re.match(r"\s*([\d,]+)\s+\([^)]*\)\s+\S*?:(.*?)\s*(\[.*\])?$", line)
        if not m:
            continue
        name = m.group(2)
        name = re.sub(r"\(.*", "", name).replace("(anonymous namespace)::", "").strip()
        if "._omp_fn" in name or "'" in name:
            continue
        counts[name] = max(counts.get(name, 0), int(m.group(1).replace(",", "")))
    return counts


def table(counts, runs):
    per = {k: v / runs for k, v in counts.items()}
    total = per.get("Process", 0.0)
    rows = []
    used = 0.0
    for label, funcs, minus in STAGES:
        v = sum(per.get(f, 0.0) for f in funcs) - sum(per.get(f, 0.0) for f in minus)
        used += v
        rows.append((label, v))
    rows.append(("other engine work (driver, records)", total - used))
    rows.append(("engine total (Process)", total))
    facade = sum(per.get(f, 0.0) for f in FACADE) - total
    rows.append(("facade's own (SetImg, PIV_Run less Process)", facade))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--degree", type=int, default=5)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--kovra-path", default=os.path.join(ROOT, "build", "python"))
    ap.add_argument("--from-file", default="")
    args = ap.parse_args()
    path = args.from_file
    tmp = None
    if not path:
        tmp = tempfile.mkdtemp(prefix="kovra_cg_")
        path = os.path.join(tmp, "callgrind.out")
        code = SCRIPT.format(kovra=os.path.abspath(args.kovra_path), here=HERE,
                             gen=os.path.join(ROOT, "tests", "python"),
                             degree=args.degree, runs=args.runs)
        env = dict(os.environ, OMP_NUM_THREADS="1")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={path}",
                        sys.executable, "-c", code], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        rows = table(inclusive_counts(path), args.runs)
    finally:
        if tmp:
            shutil.rmtree(tmp, ignore_errors=True)
    total = dict(rows)["engine total (Process)"]
    print(f"{'stage':48s} {'M instr/pair':>13s} {'share':>7s}")
    for label, v in rows:
        print(f"{label:48s} {v / 1e6:13.1f} {100 * v / total:6.1f}%")
    return 0


if __name__ == "__main__":
    sys.exit(main())
