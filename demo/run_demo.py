"""Kovra main job: a 2D PIV batch on synthetic particle images with a known flow.

Steps:
  1. build/kovra_make_demo writes image couples, the job's configuration
     files and the known flow into demo/out/;
  2. build/kovra_tpiv runs the batch in demo/out/ (logs Piv.log and
     TPivProve.log, field files and statistics in demo/out/res/);
  3. the measured displacements are compared with the known flow at the
     positions of the field files, which share the particle generator's
     coordinates (apps/particle_images.h: pixel (r, c) centred at
     (c + 0.5, r + 0.5)).
"""
import math
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.environ.get("KOVRA_BUILD_DIR", os.path.join(ROOT, "build")))
OUT = os.path.join(ROOT, "demo", "out")


def program(name):
    path = os.path.join(BUILD, name)
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} not found: build the project first (bash scripts/build.sh)")
    return path


def read_tecplot_text(path):
    """Variables, I, J and the rows of values of a text Tecplot file."""
    with open(path) as f:
        lines = f.read().splitlines()
    names = [n for n in lines[1][len("VARIABLES="):].replace('"', "").split(",") if n]
    zone = lines[2]
    size = {}
    for part in zone.split(","):
        part = part.strip()
        if part[:2] in ("I=", "J="):
            size[part[0]] = int(part[2:])
    rows = [[float(v) for v in line.split()] for line in lines[3:] if line.strip()]
    return names, size["I"], size["J"], rows


def main():
    make_demo, tpiv = program("kovra_make_demo"), program("kovra_tpiv")
    os.makedirs(OUT, exist_ok=True)
    res = os.path.join(OUT, "res")
    if os.path.isdir(res):
        for name in os.listdir(res):
            os.remove(os.path.join(res, name))
    for log in ("Piv.log", "TPivProve.log"):
        if os.path.exists(os.path.join(OUT, log)):
            os.remove(os.path.join(OUT, log))

    try:
        import Kovra_PIV

        print(Kovra_PIV.Version(0))
    except ImportError:
        pass

    subprocess.run([make_demo, OUT, "4", "256"], check=True)
    t0 = time.time()
    run = subprocess.run([tpiv, "TPiv.cfg"], cwd=OUT, capture_output=True, text=True)
    elapsed = time.time() - t0
    if run.returncode != 0:
        print(run.stdout)
        sys.exit(f"kovra_tpiv failed with status {run.returncode}")

    flow = {}
    with open(os.path.join(OUT, "flow.txt")) as f:
        for line in f:
            key, value = line.split()
            flow[key] = float(value)
    couples = int(flow["couples"])

    def truth(x, y):
        L = flow["L"]
        return (flow["U0"] + flow["A"] * math.sin(2 * math.pi * y / L),
                flow["V0"] + flow["A"] * math.cos(2 * math.pi * x / L))

    written = sorted(os.listdir(res))
    fields = [n for n in written if n.startswith("field") and n != "field.plt"]
    errors, valid, vectors = [], 0, None
    for name in fields:
        names, I, J, rows = read_tecplot_text(os.path.join(res, name))
        col = {n: k for k, n in enumerate(names)}
        vectors = I * J
        for r in rows:
            u_true, v_true = truth(r[col["x"]], r[col["y"]])
            errors.append((r[col["u"]] - u_true, r[col["v"]] - v_true))
            if abs(r[col["Info"]] - 1.0) < 0.001:
                valid += 1

    print()
    print("Kovra 2D PIV demonstration")
    print(f"  couples processed : {len(fields)} of {couples} ({elapsed:.2f} s)")
    if not fields:
        print("  no field was written; see demo/out/Piv.log")
        print(run.stdout[-2000:])
        sys.exit(1)
    print(f"  vectors per field : {vectors} ({valid} of {len(errors)} valid)")
    for k, comp in enumerate(("u", "v")):
        e = [p[k] for p in errors]
        mean = sum(e) / len(e)
        rms = math.sqrt(sum(x * x for x in e) / len(e))
        print(f"  error of {comp}        : mean {mean:+.4f} px, RMS {rms:.4f} px")
    print(f"  files written in {os.path.relpath(res, ROOT)}: {', '.join(written)}")
    print(f"  logs: {os.path.relpath(os.path.join(OUT, 'Piv.log'), ROOT)}, "
          f"{os.path.relpath(os.path.join(OUT, 'TPivProve.log'), ROOT)}")


if __name__ == "__main__":
    main()
