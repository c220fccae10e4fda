"""No OpenMP team ends the process when its threads cannot start.

The OpenMP runtime ends the whole process ("libgomp: Thread creation
failed") when it cannot start a thread of a team.  Each case runs in a child
process under a limit that refuses every new thread of the runtime's stack
size, and must end as it ends without the limit: the call returns the same
result, the batch program exits with status 0 and its closing line.

Two limits:
  - "address space": OMP_STACKSIZE=256M and, once the case is set up, an
    address-space limit 64 MB above what the process uses (the batch
    program: 240 MB from the start, several times what it needs on one
    thread); the sanitizer reserves terabytes of address space, so this
    one cannot apply under it;
  - "overcommit": OMP_STACKSIZE twice the machine's memory and swap, a
    single mapping the kernel's overcommit heuristic (vm.overcommit_memory
    = 0) always refuses; it does not apply when overcommit is always
    allowed (1) or counted strictly (2: the limit may then refuse the setup
    itself).
"""
import ctypes
import hashlib
import os
import resource
import subprocess
import sys

import numpy as np
import pytest

import Kovra_PIV as K

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("KOVRA_BUILD_DIR", os.path.join(HERE, "..", "..", "build")))
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def digest(*arrays):
    h = hashlib.sha256()
    for a in arrays:
        a = np.ascontiguousarray(a)
        h.update(str((a.dtype, a.shape)).encode())
        h.update(a.tobytes())
    return h.hexdigest()


# ---- the cases: each sets up in folder d and returns the call ------------

def world_to_img(d):
    from test_mapping_facade import pinhole, write_cal
    m = K.MappingFunction()
    assert m.readCal([write_cal(d, "cam.cal", 10, pinhole())]) == 0
    rng = np.random.default_rng(5)
    p = np.column_stack([rng.uniform(-40, 40, (200000, 2)), rng.choice([-10.0, 0.0, 15.0], 200000)])
    return lambda: digest(m.worldToImg(p, 0, None))


def anidif_run(d):
    f = K.AniDif()
    f.data.nIt = 4
    img = np.random.default_rng(6).integers(100, 4000, (512, 512)).astype(np.uint16)
    assert f.initAll(img) == 0

    def call():
        assert f.run(img) == 0
        return digest(img)
    return call


def levmar_front(d):
    # The calibration's Levenberg-Marquardt front-end: the model at every
    # abscissa, in a loop shared by a team.
    from kovra_ctypes import LIBKOVRA

    class Demo(ctypes.Structure):
        _fields_ = [("x", ctypes.POINTER(ctypes.c_double)), ("fun", ctypes.c_void_p),
                    ("scale", ctypes.POINTER(ctypes.c_double)), ("pScaled", ctypes.POINTER(ctypes.c_double)),
                    ("flagScale", ctypes.c_int)]
    n = 100000
    x = np.linspace(-50, 50, n)
    hx = np.zeros(n)
    p = np.array([3.0, 2.0, 0.5, 4.0, 6.0, 100.0])
    rec = Demo(x.ctypes.data_as(ctypes.POINTER(ctypes.c_double)),
               ctypes.cast(LIBKOVRA.dGaussianScalin, ctypes.c_void_p), None, None, 0)
    LIBKOVRA.LevMar_Demo.restype = None

    def call(keep=x):  # the record points into x
        LIBKOVRA.LevMar_Demo(p.ctypes.data_as(ctypes.POINTER(ctypes.c_double)),
                             hx.ctypes.data_as(ctypes.POINTER(ctypes.c_double)), len(p), n, ctypes.byref(rec))
        return digest(hx)
    return call


def stereo_dewarp(d):
    # The disparity steps: displacement maps, dewarping of both cameras'
    # images, cell correlation and the plane fit.
    from test_stereo_facade import IMG_H, IMG_W, write_disp_job
    cfg = write_disp_job(d, last=1, iterations=1)
    rng = np.random.default_rng(8)
    images = [[rng.integers(0, 3000, (IMG_H, IMG_W)).astype(np.uint16) for e in range(2)] for cam in range(2)]
    sd = K.StereoDisp()
    assert sd.readAllCfgs(str(cfg)) == -1000
    assert sd.evalCommonZone() == 0 and sd.initAllocDisp() == 0

    def call():
        assert sd.evaldXdY() == 0
        assert sd.deWarpAndCalcCC(images) == 0
        return digest(sd.vect.CC)
    return call


CASES = {
    "MappingFunction.worldToImg": world_to_img,
    "AniDif.run": anidif_run,
    "LevMar_Demo": levmar_front,
    "StereoDisp dewarping": stereo_dewarp,
}


def child(case, folder, address_space):
    """Runs in the child: sets the case up, limits the address space when
    asked, prints the call's digest."""
    import pathlib
    call = CASES[case](pathlib.Path(folder))
    if address_space:
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        # room for the call, not for one more thread's 256 MB stack
        resource.setrlimit(resource.RLIMIT_AS, (used + 64 * 2 ** 20, resource.RLIM_INFINITY))
    print("digest", call())


# ---- the limits ------------------------------------------------------------

def overcommit_mode():
    try:
        with open("/proc/sys/vm/overcommit_memory") as f:
            return int(f.read())
    except OSError:
        return -1


def overcommit_stack():
    kb = {}
    with open("/proc/meminfo") as f:
        for line in f:
            key, value = line.split(":")
            kb[key] = int(value.split()[0])
    return "%dK" % (2 * (kb["MemTotal"] + kb["SwapTotal"]))


LIMITS = [
    pytest.param("address space", marks=pytest.mark.skipif(
        SANITIZED, reason="the sanitizer reserves terabytes of address space")),
    pytest.param("overcommit", marks=pytest.mark.skipif(
        overcommit_mode() != 0, reason="the kernel's overcommit heuristic is not in force")),
]


def limited_env(limit):
    stack = "256M" if limit == "address space" else overcommit_stack()
    return dict(os.environ, OMP_STACKSIZE=stack, OMP_NUM_THREADS=str(max(4, os.cpu_count() or 1)))


@pytest.mark.parametrize("limit", LIMITS)
@pytest.mark.parametrize("case", list(CASES))
def test_a_call_whose_team_cannot_start_returns_its_result(case, limit, tmp_path):
    (tmp_path / "ref").mkdir()
    (tmp_path / "child").mkdir()
    expected = CASES[case](tmp_path / "ref")()
    code = "import sys; sys.path[:0] = sys.argv[1:3]; import test_team_limits as t; t.child(*sys.argv[3:])"
    r = subprocess.run([sys.executable, "-c", code, os.path.dirname(K.__file__), HERE, case,
                        str(tmp_path / "child"), "1" if limit == "address space" else ""],
                       env=limited_env(limit), capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr[-600:]
    assert r.stdout.split() == ["digest", expected]


@pytest.mark.parametrize("limit", LIMITS)
def test_a_batch_with_couples_in_parallel_ends_with_its_status(limit, tmp_path):
    make_demo, tpiv = (os.path.join(BUILD, p) for p in ("kovra_make_demo", "kovra_tpiv"))
    if not (os.access(make_demo, os.X_OK) and os.access(tpiv, os.X_OK)):
        pytest.skip("the programs are not built")
    job = tmp_path / "job"
    subprocess.run([make_demo, str(job), "2", "128"], check=True, capture_output=True, timeout=120)
    assert "1, couples in parallel" in (job / "piv.cfg").read_text()

    def run(env, preexec=None):
        r = subprocess.run([tpiv, "TPiv.cfg"], cwd=job, env=env, preexec_fn=preexec, capture_output=True,
                           text=True, errors="replace", timeout=300)
        assert r.returncode == 0, r.stdout[-300:] + r.stderr[-300:]
        assert r.stdout.rstrip().splitlines()[-1].startswith("Tempo totale=")
        fields = []
        for name in ("field0001.plt", "field0002.plt"):
            fields.append((job / "res" / name).read_bytes())
            (job / "res" / name).unlink()
        return fields

    fields = run(dict(os.environ))

    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (240 * 2 ** 20, resource.RLIM_INFINITY))
    assert run(limited_env(limit), cap if limit == "address space" else None) == fields
