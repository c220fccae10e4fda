"""Misuse of the Python API: what a script can write must end in a clear
exception or a correct result, never in freed memory or a wrong success."""
import gc
import subprocess
import sys
import weakref

import numpy as np
import pytest

import Kovra_PIV as K
from piv_setup import make_piv, vec
from synthetic import particle_pair

SHIFT = (2.3, -1.4)
RUNNING = "A run of this object is in progress"


@pytest.fixture(scope="module")
def pair():
    return particle_pair(shift=SHIFT)




def assert_shift(p):
    inner = (slice(2, -2), slice(2, -2))
    assert np.max(np.abs(p.u[inner] - SHIFT[0])) < 0.02
    assert np.max(np.abs(p.v[inner] - SHIFT[1])) < 0.02


def test_image_size_follows_the_images(pair):
    p = make_piv(*pair)
    rows, cols = pair[0].shape
    assert (p.Inp.ImgH, p.Inp.ImgW) == (rows, cols)
    p.Inp.ImgH = rows  # the same value is fine
    for name in ("ImgH", "ImgW"):
        with pytest.raises(ValueError, match="size of the images held"):
            setattr(p.Inp, name, 4 * rows)
    assert (p.Inp.ImgH, p.Inp.ImgW) == (rows, cols)
    q = K.PIV()
    q.Inp = p.Inp  # a deep copy, images included, with their true size
    del p
    gc.collect()
    assert (q.Inp.ImgH, q.Inp.ImgW) == (rows, cols)
    assert q.PIV_Run() == 0
    assert_shift(q)
    # A record without images takes any size.
    r = K.PIV_Input()
    r.ImgH = 12
    assert r.ImgH == 12
    # A couple of different shapes (or an empty one) leaves the old couple.
    with pytest.raises(RuntimeError, match="one shape"):
        q.SetImg([np.zeros((8, 0), np.float32), np.zeros((8, 0), np.float32)])
    assert (q.Inp.ImgH, q.Inp.ImgW) == (rows, cols)


@pytest.mark.parametrize("member", ["Inp", "PD"])
def test_member_records_keep_their_owner_alive(member):
    p = K.PIV()
    alive = weakref.ref(p)
    handle = getattr(p, member)
    del p
    gc.collect()
    assert alive() is not None
    if member == "Inp":
        handle.dt = 5.0
        assert handle.dt == 5.0
    else:
        assert handle.NitTot == 0
    f = K.AniDif()
    alive = weakref.ref(f)
    data = f.data
    del f
    gc.collect()
    assert alive() is not None and data.nIt == 300


def test_none_and_owned_pointers_are_refused(pair):
    p = make_piv(*pair)
    q = make_piv(*pair)
    for obj, name in ((p, "Inp"), (p, "PD"), (K.AniDif(), "data")):
        with pytest.raises(TypeError, match="not None"):
            setattr(obj, name, None)
    for name in ("rImgA", "rImgB"):
        with pytest.raises(TypeError, match="set by PIV.SetImg"):
            setattr(p.Inp, name, getattr(q.Inp, name))
    del q
    gc.collect()
    assert p.PIV_Run() == 0
    assert_shift(p)

    # Diffusion records: assigning copies the settings, never the arrays.
    img = (np.arange(32 * 32, dtype=np.uint16) % 97).reshape(32, 32)
    a, b = K.AniDif(), K.AniDif()
    for f in (a, b):
        f.data.nIt = 5
        f.initAll(img.copy())
    b.data.nIt = 4
    a.data = b.data
    assert a.data.nIt == 4
    del b
    gc.collect()
    out = img.copy()
    assert a.run(out) == 0


def test_changes_refused_while_a_run_is_in_progress(pair, tmp_path):
    p = make_piv(*pair)
    other = make_piv(*pair)
    a, b = pair
    attempts = {
        "SetVect": lambda: p.SetVect([vec(16), vec(8)]),
        "SetWindowingVect": lambda: p.SetWindowingVect([vec(0)] * 5),
        "SetImg": lambda: p.SetImg([a[:64, :64].copy(), b[:64, :64].copy()]),
        "readCfgProc": lambda: p.readCfgProc(str(tmp_path / "missing.cfg")),
        "DefaultValues": lambda: p.DefaultValues(),
        "Inp": lambda: setattr(p, "Inp", K.PIV_Input()),
        "HCellaVec": lambda: setattr(p.Inp, "HCellaVec", vec(16)),
        "NomeFile": lambda: setattr(p.Inp, "NomeFile", "x"),
        "PIV_Run": lambda: p.PIV_Run(),
        "other PIV_Run": lambda: other.PIV_Run(),
    }

    class Meddler(K.PyFunOutPIV):
        def __init__(self):
            super().__init__()
            self.refused = {}

        def FunOut(self, value, code, handle):
            if code == 0 and not self.refused:
                for name, attempt in attempts.items():
                    with pytest.raises(RuntimeError) as info:
                        attempt()
                    self.refused[name] = RUNNING in str(info.value)
            return 0

    m = Meddler()
    assert p.PIV_Run(K.GetPyFunction(m)) == 0
    assert m.refused == {name: True for name in attempts}
    assert_shift(p)
    # Once the run has returned, the same calls work again.
    p.SetVect([vec(64, 32, 32), vec(32, 16, 16)])
    assert other.PIV_Run() == 0


def test_callback_handle_cannot_change_the_run(pair):
    kept = []

    class Writer(K.PyFunOutPIV):
        def FunOut(self, value, code, handle):
            if handle is not None:
                assert (handle.a, handle.b) == (value, code)
                handle.a = 1e30
                handle.b = -7
                kept.append(handle)
            return 0

    p = make_piv(*pair)
    assert p.PIV_Run(K.GetPyFunction(Writer())) == 0
    assert_shift(p)
    kept[0].a = 3.0  # a handle kept after its call still points at valid memory
    assert p.PIV_Run() == 0
    assert_shift(p)


def test_empty_results_raise_with_a_text(pair):
    # An empty array slot raises SystemError naming the attribute (it used to
    # raise SystemError with no exception text set); the diffusion facade's
    # box means read None before initAll.
    class Stop(K.PyFunOutPIV):
        def FunOut(self, value, code, handle):
            return 1 if code == 0 else 0

    p = make_piv(*pair)
    assert p.PIV_Run(K.GetPyFunction(Stop())) == -1000
    for read, name in ((lambda: p.u, "PIV_Output_u_get"), (lambda: p.Info, "PIV_Output_Info_get"),
                       (lambda: p.PD.It, "ProcessingData_It_get"), (lambda: K.PIV_Output().x, "PIV_Output_x_get")):
        with pytest.raises(SystemError, match=name + ": the array is empty"):
            read()
    assert K.AniDif().boxAverage is None


def test_diffusion_views_keep_their_memory():
    img = (np.arange(24 * 24, dtype=np.uint16) % 89).reshape(24, 24)
    f = K.AniDif()
    f.data.nIt = 3
    f.data.numBoxes = 1
    boxes = f.indBoxes
    boxes[0] = [0, 0, 8, 8]
    assert f.initAll(img.copy()) == 0 and f.run(img.copy()) == 0
    old = f.boxAverage
    first = old.copy()
    f.data.nIt = 40
    assert f.initAll(img.copy()) == 0  # a larger block replaces the first one
    np.testing.assert_array_equal(old, first)  # the old view still shows its own memory
    alive = weakref.ref(f)
    del f
    gc.collect()
    assert alive() is not None  # the views keep the facade alive
    boxes[0] = [1, 1, 4, 4]
    assert old.shape == (1, 3)


def test_records_made_in_python_release_their_vectors():
    import resource
    big = np.ones(1 << 18, np.int32)  # 1 MB
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for _ in range(1000):
        r = K.PIV_Input()
        r.HCellaVec = big
        r.NomeFile = "name"
        del r
    grown_mb = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
    # 1000 MB when each record kept its copy; the sanitizer build holds up
    # to 256 MB of freed blocks in quarantine.
    assert grown_mb < 500


# The proxies on members (first three) would free memory their owner holds;
# an owning object given up would leak it; a list is no flag at all.
THISOWN_CASES = [
    "o = K.Stereo(); m = o.dataProc",
    "o = K.PIV(); m = o.Inp",
    "o = K.Cal(); m = o.data",
    "o = None; m = K.PIV()",
    "o = None; m = K.StereoDisp()",
]


def _ends_cleanly_in_a_child(lines):
    """Runs lines in a child interpreter (the faults these tests guard
    against kill it), then drops the objects m and o and collects."""
    code = "\n".join(["import sys; sys.path[:0] = %r" % sys.path] + lines +
                     ["del m, o", "import gc; gc.collect()", "print('clean end')"])
    res = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert res.returncode == 0 and "clean end" in res.stdout, res.stderr[-2000:]


@pytest.mark.parametrize("make", THISOWN_CASES)
@pytest.mark.parametrize("value", ["True", "False", "[1, 2]", "np.zeros(3)"])
def test_ownership_cannot_be_changed(make, value):
    _ends_cleanly_in_a_child([
        "import numpy as np, Kovra_PIV as K",
        make,
        "own = m.thisown",
        "try:",
        "    m.thisown = %s" % value,
        "except AttributeError as e:",
        "    assert 'thisown' in str(e) and 'cannot be changed' in str(e), e",
        "else:",
        "    raise SystemExit('thisown was changed')",
        "assert m.thisown == own",
    ])


@pytest.mark.parametrize("make", THISOWN_CASES)
@pytest.mark.parametrize("change", ["m.this.own(True)", "m.this.own(False)", "m.this.acquire()"])
def test_ownership_cannot_be_changed_through_the_pointer_object(make, change):
    # The same change made on the pointer object behind the proxy.
    _ends_cleanly_in_a_child([
        "import Kovra_PIV as K",
        make,
        "own = m.this.own()",
        "try:",
        "    " + change,
        "except AttributeError as e:",
        "    assert 'cannot be changed' in str(e), e",
        "else:",
        "    raise SystemExit('the ownership was changed')",
        "assert m.this.own() == own == m.thisown",
    ])
