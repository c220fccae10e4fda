"""Calibration through Cal as a user runs it, on a rendered dotted target.

Two pinhole cameras with lens distortion, whose constants are known, look at
a plate of dots on three planes.  The user clicks near the origin dot (the
larger reference dot) and its two neighbours, lets findPoint refine the
clicks, gives the grid with evalAngles, finds every plane, runs the fit on
the worker thread and saves the constants files, whose projections are then
compared with the true cameras at points the fit never saw.
"""
import math
import os
import re
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import Kovra_PIV as K

IMG_W, IMG_H = 480, 400
PITCH = 10.0  # mm between dots
DOTS = 8  # dots on each side of the origin
PLANES_Z = (-10.0, 0.0, 10.0)

# Rows of constants in the layout of the pinhole model (type 14): side sign,
# three angles, translation, focal length, image origin, b1, b2, k1, k2, p1,
# p2, pixel ratio, pixel size.
CAMERAS = [
    dict(sign=1.0, ang=(0.03, 0.22, 0.015), T=(-8.0, 6.0, 600.0), f=12.0, X0=236.0, Y0=204.0,
         b=(1e-3, 5e-4), k=(5e-3, 1e-4), p=(4e-4, -3e-4), ratio=1.0, size=0.01),
    dict(sign=1.0, ang=(-0.02, -0.20, -0.01), T=(7.0, -4.0, 620.0), f=12.5, X0=242.0, Y0=198.0,
         b=(-8e-4, 3e-4), k=(-4e-3, 2e-4), p=(-2e-4, 5e-4), ratio=1.0, size=0.01),
]


def rotation(a, b, c):
    sa, ca, sb, cb, sc, cc = math.sin(a), math.cos(a), math.sin(b), math.cos(b), math.sin(c), math.cos(c)
    return np.array([[cb * cc, cb * sc, -sb],
                     [sa * sb * cc - ca * sc, sa * sb * sc + ca * cc, sa * cb],
                     [ca * sb * cc + sa * sc, ca * sb * sc - sa * cc, ca * cb]])


def project(cam, pts):
    """Image points (X column, Y row) of world points (n x 3)."""
    pts = np.asarray(pts, float).reshape(-1, 3).copy()
    if cam["sign"] < 0:
        pts[:, 2] = -pts[:, 2]
    c = pts @ rotation(*cam["ang"]).T + np.asarray(cam["T"])
    b1, b2 = cam["b"]
    k1, k2 = cam["k"]
    p1, p2 = cam["p"]
    u = cam["f"] * ((1 + b1) * c[:, 0] + b2 * c[:, 1]) / c[:, 2]
    v = cam["f"] * (b2 * c[:, 0] + (1 - b1) * c[:, 1]) / c[:, 2]
    r2 = u * u + v * v
    q = k1 * r2 + k2 * r2 * r2
    du = u * q + 2 * p1 * u * v + p2 * (r2 + 2 * u * u)
    dv = v * q + p1 * (r2 + 2 * v * v) + 2 * p2 * u * v
    return np.stack([cam["X0"] + cam["ratio"] * (u - du) / cam["size"], cam["Y0"] + (v - dv) / cam["size"]], 1)


def cal_row_camera(row):
    """The camera of a row of stored constants."""
    return dict(sign=row[1], ang=tuple(row[2:5]), T=tuple(row[5:8]), f=row[8], X0=row[9], Y0=row[10],
                b=(row[11], row[12]), k=(row[13], row[14]), p=(row[15], row[16]), ratio=row[17], size=row[18])


def read_cal(path):
    """Model type and stored constants of a constants file."""
    lines = [ln for ln in open(path).read().split("\n") if ln and not ln.startswith("%")]
    values = [ln.split(",")[0] for ln in lines]
    return int(values[0]), [float(v) for v in values[2:2 + int(values[1])]]


def target_points(z):
    g = np.arange(-DOTS, DOTS + 1) * PITCH
    x, y = np.meshgrid(g, g, indexing="ij")
    return np.stack([x.ravel(), y.ravel(), np.full(x.size, z)], 1)


def render(cam, z):
    """A 16-bit image of the target plane at z: Gaussian dots on black, the
    origin dot larger (the reference mark)."""
    centres = project(cam, target_points(z))
    origin = project(cam, [(0.0, 0.0, z)])[0]
    rows, cols = np.mgrid[0:IMG_H, 0:IMG_W]
    img = np.zeros((IMG_H, IMG_W))
    for (X, Y) in centres:
        sigma = 2.2 if abs(X - origin[0]) < 1e-9 and abs(Y - origin[1]) < 1e-9 else 1.6
        r0, r1 = int(Y) - 8, int(Y) + 9
        c0, c1 = int(X) - 8, int(X) + 9
        img[r0:r1, c0:c1] += 20000 * np.exp(-((cols[r0:r1, c0:c1] - X) ** 2 + (rows[r0:r1, c0:c1] - Y) ** 2)
                                             / (2 * sigma ** 2))
    assert centres.min() > 12 and centres[:, 0].max() < IMG_W - 12 and centres[:, 1].max() < IMG_H - 12
    return np.round(img).astype(np.uint16)


class Progress(K.PyFunOutCalib):
    """Records the solver's reports; answers `answer` to each."""

    def __init__(self, answer=0):
        super().__init__()
        self.texts = []
        self.answer = answer

    def funOutCalib(self, code, text):
        self.texts.append((code, text))
        return self.answer


class Slow(K.PyFunOutCalib):
    def funOutCalib(self, code, text):
        time.sleep(0.02)
        return 0


def prepared_cal(out_dir, repeat=1):
    """A Cal with both cameras' planes found, as a user sets it up; with
    repeat > 1 every camera sees its planes that many times (more points,
    a longer fit)."""
    planes = PLANES_Z * repeat
    cal = K.Cal()
    d = cal.data
    d.NCam, d.Numpiani_PerCam, d.Numpiani = 2, len(planes), 2 * len(planes)
    d.ImgW, d.ImgH = IMG_W, IMG_H
    d.pasX = d.pasY = PITCH
    d.FlagPos, d.Threshold, d.raggioInizialeRicerca = 2, 2.0, 7
    d.percorsoOut, d.NomeFileOut = out_dir + os.sep, "cam"
    assert cal.allocAndinit([14, 1.0, 0.01], 0) == 0
    v = cal.vect
    v.cam[:] = [1, 2]
    v.z[:-1] = planes * 2
    v.dColPix[:-1] = v.dRigPix[:-1] = 20  # a first guess of the dot distance
    assert cal.allocAndinit(None, 3) == 0
    images = [render(cam, z) for cam in CAMERAS for z in PLANES_Z]
    assert cal.setImgs([images[3 * (k // len(planes)) + k % 3] for k in range(2 * len(planes))]) == 0
    p = K._Punto()
    for k in range(cal.data.Numpiani):
        cam, z = CAMERAS[k // len(planes)], planes[k % len(planes)]
        cal.data.piano = k
        cal.initFindPoint(0)
        clicks = project(cam, [(0, 0, z), (PITCH, 0, z), (0, PITCH, z)]) + (1.3, -0.8)
        dots = [cal.findPoint(p.build(X, Y)) for X, Y in clicks]
        assert cal.evalAngles(k, 0, dots) == 0
        assert cal.findPlane(k) == 0
    # Planes found earlier keep their dots when a later plane's grid makes
    # the point matrices grow.
    for k in range(cal.data.Numpiani):
        assert np.count_nonzero(cal.vect.flag[k] == 1) == (2 * DOTS + 1) ** 2
    return cal, images


def wait(cal, timeout=120):
    t0 = time.time()
    while cal.flagWorking == 2:
        assert time.time() - t0 < timeout
        time.sleep(0.02)


@pytest.fixture(scope="module")
def calibrated(tmp_path_factory):
    out = str(tmp_path_factory.mktemp("cal"))
    cal, images = prepared_cal(out)
    progress = Progress()
    assert cal.calibrate(K.getPyFunCalib(progress)) == 0
    assert cal.flagWorking == 2
    wait(cal)
    return cal, progress, out, images


def test_found_dots_lie_on_the_true_projections(calibrated):
    cal, _, _, _ = calibrated
    v = cal.vect
    for k in range(cal.data.Numpiani):
        cam, z = CAMERAS[k // len(PLANES_Z)], PLANES_Z[k % len(PLANES_Z)]
        ok = v.flag[k] == 1
        world = np.stack([v.x[k][ok], v.y[k][ok], np.full(ok.sum(), z)], 1)
        found = np.stack([v.X[k][ok], v.Y[k][ok]], 1)
        assert np.abs(found - project(cam, world)).max() < 0.02


def test_calibration_reproduces_the_cameras(calibrated):
    cal, _, out, _ = calibrated
    assert cal.checkCalibration() == 0 and cal.flagCalibrated == 1
    assert cal.data.Npti == 6 * (2 * DOTS + 1) ** 2 and cal.data.Errrms < 0.02
    assert cal.saveConst() == 0
    rng = np.random.default_rng(1)
    world = np.column_stack([rng.uniform(-70, 70, 200), rng.uniform(-70, 70, 200), rng.uniform(-10, 10, 200)])
    for number, cam in zip((1, 2), CAMERAS):
        flag_cal, row = read_cal(os.path.join(out, "cam%d.cal" % number))
        assert flag_cal == 14 and len(row) == 19
        err = np.hypot(*(project(cal_row_camera(row), world) - project(cam, world)).T)
        assert err.max() < 0.05
        # The facade maps with the same constants.
        pt = cal.pointFromCalib(list(world[0]), number - 1)
        assert np.hypot(*(np.array([pt.x, pt.y]) - project(cam, world[:1])[0])) < 0.05


def test_point_removal_after_the_check(calibrated):
    cal = calibrated[0]
    assert cal.checkCalibration() == 0
    n, k, j = cal.data.Npti, cal.data.kMax, cal.data.jMax
    assert cal.removeMaxErrPoint() == cal.data.kMax
    assert cal.vect.flag[k][j] == 4 and cal.data.Npti == n - 1


def test_no_check_once_every_point_is_removed(calibrated):
    cal = calibrated[0]
    v = cal.vect
    kept = v.flag.copy()
    try:
        found = np.argwhere(v.flag == 1)[2:]
        v.flag[found[:, 0], found[:, 1]] = 4
        assert cal.checkCalibration() == 0 and cal.data.Npti == 2
        cal.removeMaxErrPoint()
        cal.removeMaxErrPoint()
        assert (v.flag == 1).sum() == 0
        with pytest.raises(RuntimeError, match="No calibration point is left"):
            cal.checkCalibration()
    finally:
        v.flag[:] = kept
    assert cal.checkCalibration() == 0


def test_configuration_of_the_calibrated_job_reloads_and_finds_the_same_dots(calibrated, tmp_path):
    cal, _, _, images = calibrated
    from test_cal_facade import assert_same_cfg_values, saved_and_read
    back = saved_and_read(cal, tmp_path)
    # Origins and grid angles are written with six significant digits.
    assert_same_cfg_values(cal, back, approx=("XOr", "YOr", "angCol", "angRow"))
    # The job reloaded: its planes' origins and grids are given, so that the
    # calibration searches every plane again and fits as the first one did.
    assert back.setImgs(images) == 0
    for k in range(back.data.Numpiani):
        back.setOriginFound(k, 1)
    assert back.calibrate(None) == 0
    wait(back)
    assert back.checkCalibration() == 0
    assert back.data.Npti == 6 * (2 * DOTS + 1) ** 2 and back.data.Errrms < 0.02

    def dots(c, k):  # world and image positions of the plane's dots, in one order
        v = c.vect
        found = v.flag[k] != 0  # with the ones removed by earlier tests
        return np.array(sorted(zip(v.x[k][found], v.y[k][found], v.X[k][found], v.Y[k][found])))

    for k in range(cal.data.Numpiani):
        assert np.allclose(dots(back, k), dots(cal, k), rtol=0, atol=1e-9), k


class Meddler(Progress):
    """At its first report, writes into the record every number the solver
    reads, each with a value that would send it out of its arrays, and
    writes the point counts and constants through the views."""

    WRITES = dict(NCam=64, Numpiani_PerCam=1000, Numpiani=10 ** 6, DimMat=10 ** 8, NumCostCalib=10 ** 5,
                  NumCostCalib_All=10 ** 5, FlagCal=2, TipoCal=1, TipoTarget=-1, Npti=10 ** 7, ColPart=10 ** 9,
                  RigaPart=-10 ** 9, pasX=1e300, pasY=0.0)

    def __init__(self, cal):
        super().__init__()
        self.cal, self.refused = cal, {}

    def funOutCalib(self, code, text):
        if not self.refused:
            for name, value in self.WRITES.items():
                try:
                    setattr(self.cal.data, name, value)
                    self.refused[name] = None
                except RuntimeError as e:
                    self.refused[name] = str(e)
            v = self.cal.vect
            v.nPointsPlane[:] = 10 ** 8
            v.cost[:] = 1e6
        return super().funOutCalib(code, text)


# The solver reports at most every 0.25 s, so the callback is seen only on a
# fit that lasts longer: every camera sees its planes many times, on one
# OpenMP thread, in a separate interpreter, which also shows that a running
# calibration neither blocks nor outlives the interpreter.
SCRIPT = textwrap.dedent("""
    import os, sys, threading, time
    sys.path[:0] = {paths!r}
    import numpy as np
    import pytest
    import test_cal_run as T
    import Kovra_PIV as K

    def tasks():
        time.sleep(0.1)
        return len(os.listdir("/proc/self/task"))

    cal, _ = T.prepared_cal({out!r}, repeat=40)
    numbers = {{name: getattr(cal.data, name) for name in T.Meddler.WRITES}}
    log = T.Meddler(cal)
    assert cal.calibrate(K.getPyFunCalib(log)) == 0
    with pytest.raises(RuntimeError, match="A calibration is running"):
        cal.readCfg("nothing.cfg")
    with pytest.raises(RuntimeError, match="cannot be changed while its calibration runs"):
        cal.data.NCam = 5
    with pytest.raises(RuntimeError, match="one runs at a time"):
        K.Cal().calibrate(None)
    T.wait(cal)
    assert log.texts[0][0] == 0 and log.texts[0][1].startswith("*** It=")
    assert all(code == 1 for code, _ in log.texts[1:] if not _.startswith("*** It="))
    # Every number the solver reads was refused while it ran.
    assert sorted(log.refused) == sorted(T.Meddler.WRITES)
    for name, text in log.refused.items():
        assert text and "cannot be changed while its calibration runs" in text, name
    numbers["Npti"] = cal.data.Npti  # the run counts the points itself
    assert list(cal.vect.nPointsPlane[::40 * 3]) == [k * 40 * 3 * (2 * T.DOTS + 1) ** 2 for k in range(3)]
    assert {{name: getattr(cal.data, name) for name in T.Meddler.WRITES}} == numbers
    assert cal.checkCalibration() == 0 and cal.data.Errrms < 0.05
    cal.data.NCam = 2  # accepted again once the run has ended
    threads = tasks()

    # The interpreter (or the Cal) ends while the callback runs: the wait
    # must let the callback finish, which needs the interpreter lock.
    inside = threading.Event()

    class Blocking(K.PyFunOutCalib):
        def funOutCalib(self, code, text):
            inside.set()
            time.sleep(0.3)
            return 0

    blocking = Blocking()
    assert cal.calibrate(K.getPyFunCalib(blocking)) == 0 and cal.flagWorking == 2
    assert inside.wait(60)
    assert tasks() == threads + 1
    {ending}
""")

# A stop asked by the progress callback (a negative answer, or an exception
# raised in it) ends the fit with the constants it has reached: the check
# gives their statistics.
STOP_SCRIPT = textwrap.dedent("""
    import math, sys
    sys.path[:0] = {paths!r}
    import numpy as np
    import test_cal_run as T
    import Kovra_PIV as K

    cal, _ = T.prepared_cal({out!r}, repeat=40)
    # A first complete fit: a stop of the next one lands while camera 0 is
    # fitted again, camera 1 keeping its fitted constants.
    assert cal.calibrate(K.getPyFunCalib(T.Progress())) == 0
    T.wait(cal)
    assert cal.checkCalibration() == 0
    start = cal.vect.cost.copy()

    class Failing(K.PyFunOutCalib):
        def funOutCalib(self, code, text):
            raise ValueError("progress bar gone")

    for callback in (T.Progress(answer=-1), Failing()):
        cal.vect.cost[:] = start
        assert cal.calibrate(K.getPyFunCalib(callback)) == 0
        T.wait(cal)
        if isinstance(callback, T.Progress):
            assert sum(t.startswith("*** It=") for _, t in callback.texts) == 1
        assert cal.checkCalibration() == 0 and cal.flagCalibrated == 1
        d = cal.data
        assert d.Npti == 6 * 40 * (2 * T.DOTS + 1) ** 2 and math.isfinite(d.Errrms) and d.Errrms <= d.ErrMax
        assert not np.array_equal(cal.vect.cost, start) and np.isfinite(cal.vect.cost).all()
        # The statistics are those of the constants kept: the largest
        # residual, mapped again through them.
        p = cal.pointFromCalib([d.xMax, d.yMax, d.zMax], d.kMax // d.Numpiani_PerCam)
        assert abs(math.hypot(p.x - d.XMax, p.y - d.YMax) - d.ErrMax) < 1e-6 * max(1.0, d.ErrMax)
    print("stopped")
""")


def run_script(script, tmp_path, **fields):
    here = os.path.dirname(os.path.abspath(__file__))
    paths = [here] + [p for p in sys.path if p]
    env = dict(os.environ, OMP_NUM_THREADS="1")
    return subprocess.run([sys.executable, "-c", script.format(paths=paths, out=str(tmp_path), **fields)],
                          capture_output=True, text=True, timeout=300, env=env)


@pytest.mark.parametrize("ending", ["del cal; print('deleted')", "print('exiting')"])
def test_progress_record_writes_and_a_clean_end(tmp_path, ending):
    run = run_script(SCRIPT, tmp_path, ending=ending)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip().splitlines()[-1] in ("deleted", "exiting")


def test_a_stop_keeps_the_constants_reached(tmp_path):
    run = run_script(STOP_SCRIPT, tmp_path)
    assert run.returncode == 0, run.stderr
    assert "progress bar gone" in run.stderr and run.stdout.strip().splitlines()[-1] == "stopped"
