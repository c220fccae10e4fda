"""The calibration facade Cal, its views and the Calib record: defaults,
attributes, argument and index checks, sizes, images, configuration files
and plane set-up."""
import gc
import math
import os
import sys
import time

import numpy as np
import pytest

import Kovra_PIV as K

CAL = "\n***  Kovra   *** \n*** Calibration ***\n"
GENERAL = "\n***  Kovra   *** \n*** General Error ***\n"
READCFG = "\n***  Kovra   *** \n*** readCfg ***\n"


def three_planes(img_w=640, img_h=480, spacing=10):
    """A record built from scratch: one camera, three planes, pinhole 14."""
    cal = K.Cal()
    d = cal.data
    d.Numpiani_PerCam = d.Numpiani = 3
    d.ImgW, d.ImgH = img_w, img_h
    assert cal.allocAndinit([14, 1.0, 0.01], 0) == 0
    cal.vect.dColPix[:] = spacing
    cal.vect.dRigPix[:] = spacing
    assert cal.allocAndinit(None, 3) == 0
    return cal


def dot_image(h=120, w=160, dots=((60, 80),), sigma=1.5):
    rows, cols = np.mgrid[0:h, 0:w]
    img = np.zeros((h, w))
    for (r, c) in dots:
        img += 20000 * np.exp(-((rows - r) ** 2 + (cols - c) ** 2) / (2 * sigma ** 2))
    return np.round(img).astype(np.uint16)


def test_fresh_record():
    cal = K.Cal()
    d, v = cal.data, cal.vect
    assert (d.NCam, d.Numpiani, d.Numpiani_PerCam, d.FlagCal, d.NumCostCalib, d.NumCostCalib_All) == (1, 1, 1, 14, 19, 28)
    assert (cal.flagWorking, cal.flagCalibrated) == (0, 0)
    assert cal.getCams() == [0] and list(v.cam) == [0]
    assert v.XOr.shape == (2,) and v.XOr.dtype == np.float64
    assert v.cost.shape == (1, 56) and not v.cost.any()
    assert list(v.W[:1]) == [2] and list(v.H[:1]) == [2] and v.flagPlane[0] == 7
    assert v.X.shape == (1, 5) and v.flag.dtype == np.int32
    assert (d.pasX, d.WinH, d.Threshold, d.FlagPos, d.PercErrMax) == (10.0, 15, 0.55, -1, 0.1)


def test_views_write_through():
    cal = K.Cal()
    cal.vect.XOr[0] = 123.25
    cal.vect.flagPlane[0] = 3
    assert cal.vect.XOr[0] == 123.25 and cal.originFound(0) == 0
    cal.setOriginFound(0, 1)
    assert cal.vect.flagPlane[0] == 1 and cal.originFound(0) == 1


def test_record_attributes():
    rec = K.Calib()
    assert rec.NCam == 0 and rec.percorso == "" and rec.TipoCal == 0
    rec.percorso = "x" * 1023
    assert rec.percorso == "x" * 1023
    rec.EstensioneIn = ".tiff12"
    assert rec.EstensioneIn == ".tiff12"
    rec.TipoCal = 2 ** 40
    rec.pasX = 3
    assert rec.TipoCal == 2 ** 40 and rec.pasX == 3.0
    for name, value, exc, text in [
        ("percorso", "x" * 1024, TypeError, "in method 'Calib_percorso_set', argument 2 of type 'char [MAX_CHAR]'"),
        ("EstensioneIn", "x" * 8, TypeError, "argument 2 of type 'char [8]'"),
        ("NCam", 2 ** 31, OverflowError, "in method 'Calib_NCam_set', argument 2 of type 'int'"),
        ("NCam", 2.5, TypeError, "in method 'Calib_NCam_set', argument 2 of type 'int'"),
        ("pasX", "1", TypeError, "argument 2 of type 'double'"),
    ]:
        with pytest.raises(exc) as info:
            setattr(rec, name, value)
        assert text in str(info.value)
    with pytest.raises(TypeError, match=r"in method 'Calib_NCam_get', argument 1 of type 'Calib \*'"):
        K.Calib.NCam.fget(K._Punto())


def test_record_and_views_cannot_be_shared():
    a, b = K.Cal(), K.Cal()
    with pytest.raises(TypeError, match="cannot be replaced"):
        a.data = b.data
    with pytest.raises(TypeError, match="cannot be replaced"):
        a.vect = b.vect
    del b
    gc.collect()
    assert a.getCams() == [0] and a.vect.cost.shape == (1, 56)
    # A record read from a Cal keeps its Cal alive.
    d = K.Cal().data
    gc.collect()
    d.NCam = 1
    assert d.FlagCal == 14


@pytest.mark.parametrize("operation", ["DefaultValues", "readCfg", "allocAndinit", "cleanPlanes", "del"])
def test_views_held_by_the_host_survive_the_release_of_their_arrays(operation, tmp_path):
    cal = three_planes()
    v = cal.vect
    held = {name: getattr(v, name) for name in ("cam", "XOr", "flagPlane", "costPlanes", "cost", "X", "flag")}
    row = held["X"][1]  # a view of the view
    for a in held.values():
        a.flat[0] = 3
    v.X = None  # the slots the views were read from may be emptied or replaced
    v.cost = np.zeros(3)
    if operation == "readCfg":
        cal.data.percorso = cal.data.percorsoOut = str(tmp_path) + "/"
        cal.saveCfg(0, str(tmp_path / "a.cfg"))
        cal.readCfg(str(tmp_path / "a_Mod.cfg"))
    elif operation == "allocAndinit":
        cal.allocAndinit([14, 1.0, 0.01], 0)
        cal.vect.dColPix[:] = cal.vect.dRigPix[:] = 10
        cal.allocAndinit(None, 3)
    elif operation == "cleanPlanes":
        cal.vect.W[0] = 400  # a grid larger than the matrices: they are made again
        cal.cleanPlanes()
    elif operation == "del":
        del cal, v
    else:
        getattr(cal, operation)()
    gc.collect()
    junk = [np.full(10 ** 5, 7.0) for _ in range(20)]  # reuse of freed memory would show here
    for name, a in held.items():
        assert a.flat[0] == 3, name
        a.flat[-1] = 5  # and writing into it is harmless
    assert row[0] == 0 and len(junk) == 20
    if operation != "del":
        assert cal.vect.X is not held["X"]


def test_punto():
    p = K._Punto()
    assert (p.x, p.y) == (0.0, 0.0)
    q = p.build(1.5, -2)
    assert (q.x, q.y) == (1.5, -2.0) and (p.x, p.y) == (0.0, 0.0)


# ---- indices and arguments --------------------------------------------

OUTSIDE = "The chosen plane (or camera) is outside the boundaries"


@pytest.mark.parametrize("call, exc, text", [
    (lambda c: c.findPlane(3), RuntimeError, OUTSIDE),
    (lambda c: c.findPlane(-1), RuntimeError, OUTSIDE),
    (lambda c: c.evalAngles(3, 0, [K._Punto()] * 3), RuntimeError, OUTSIDE),
    (lambda c: c.getPuTrovaCC(3), RuntimeError, OUTSIDE),
    (lambda c: c.getImgRoot(5), RuntimeError, OUTSIDE),
    (lambda c: c.setImgRoot(-1, "a"), RuntimeError, OUTSIDE),
    (lambda c: c.indFromCoord(0, 0, 3), RuntimeError, OUTSIDE),
    (lambda c: c.pointFromCalib([0, 0, 0], 1), RuntimeError, OUTSIDE),
    (lambda c: c.setPuTrovaCC([1, 2, 3, 4], 3), RuntimeError, "the plane 3 is larger than the total number of planes; 3"),
    (lambda c: c.setPuTrovaCC([1, 2, 3, 4], -1), RuntimeError, "the plane -1 is larger than the total number of planes; 3"),
    (lambda c: c.setPuTrovaCC([1, 2, 3], 0), RuntimeError, "Expected 4 elements but the input elements are 3"),
    (lambda c: c.setPuTrovaCC("abcd", 0), TypeError, GENERAL + "Input should be a list"),
    (lambda c: c.setPuTrovaCC([1, 2, "x", 4], 0), TypeError, "Wrong type"),
    (lambda c: c.setFlagPlane(3, 0), RuntimeError, "flagPlane has 3 elements but the input element is 3  \n"),
    (lambda c: c.setOriginFound(4, 0), RuntimeError, "flagPlane has 3 elements but the input element is munber  4"),
    (lambda c: c.originFound(-2), RuntimeError, "flagPlane has 3 elements but the input element is number  -2"),
    (lambda c: c.setAllFlagPlane([0, 0]), RuntimeError, "Expected 3 elements but the input elements are 2"),
    (lambda c: c.pointFromCalib([0, 0], 0), RuntimeError, "Expected 3 elements but the input elements are 2"),
    (lambda c: c.pointFromCalib((0, 0, 0), 0), TypeError, "Input should be a list"),
    (lambda c: c.pointFromCalib([0, "a", 0], 0), TypeError, "Wrong type"),
    (lambda c: c.evalAngles(0, 0, (K._Punto(),)), TypeError, "Expected list in Cal_evalAngles"),
    (lambda c: c.evalAngles(0, 0, [K._Punto(), 1]), TypeError, "in method 'Cal_evalAngles', argument 4 of type '_Punto *'"),
    (lambda c: c.findPoint(K._Punto()), RuntimeError, "No image or spot finder for plane 0"),
    (lambda c: c.findPlane(0), RuntimeError, "Plane 0 has no image"),
    (lambda c: c.setFlagPlane(0, 2 ** 31), OverflowError, "in method 'Cal_setFlagPlane', argument 3 of type 'int'"),
    (lambda c: c.setFlagPlane(0, "1"), TypeError, "in method 'Cal_setFlagPlane', argument 3 of type 'int'"),
    (lambda c: K.Cal.findPlane(K._Punto(), 0), TypeError, "in method 'Cal_findPlane', argument 1 of type 'Cal *'"),
    (lambda c: (setattr(c.data, "WinW", 2 ** 31 - 1), c.removePoint(K._Punto())), RuntimeError,
     "The search window (WinH 15, WinW 2147483647) must lie within"),
    (lambda c: (setattr(c.data, "DimWinCC", 2 ** 31 - 1), c.findPoint(K._Punto())), RuntimeError,
     "The correlation template side (DimWinCC 2147483647) must lie within"),
    (lambda c: (setattr(c.data, "raggioInizialeRicerca", -3), c.setImgs([np.zeros((9, 9), np.uint16)] * 3)),
     RuntimeError, "The search radius (raggioInizialeRicerca -3)"),
])
def test_checked_arguments(call, exc, text):
    cal = three_planes()
    before = cal.vect.flagPlane.copy()
    with pytest.raises(exc) as info:
        call(cal)
    assert text in str(info.value)
    assert np.array_equal(cal.vect.flagPlane, before)


def test_plane_flags_and_indices():
    cal = three_planes()
    v = cal.vect
    assert cal.setAllFlagPlane([0, 0, 7]) == 0 and list(v.flagPlane[:3]) == [0, 0, 7]
    with pytest.raises(TypeError, match="Wrong type"):
        cal.setAllFlagPlane([1, 2.5, 3])
    assert list(v.flagPlane[:3]) == [1, -1, 7]
    assert cal.setPuTrovaCC([10, 20, 64, 32], 0) == 0
    assert cal.getPuTrovaCC(0) == (10.0, 20.0, 64.0, 32.0)
    v.W[1], v.H[1] = 21, 11
    assert cal.indFromCoord(0, 0, 1) == 115 and cal.indFromCoord(-5, -10, 1) == 0
    assert cal.setImgRoot(2, "piano_è") == 0 and cal.getImgRoot(2) == "piano_è"
    assert cal.setImgRoot(0, "y" * 2000) == 0 and cal.getImgRoot(0) == "y" * 1023
    cal.data.FlagPos = 2
    mask = cal.getMask()
    assert mask.shape == (0, 0) and mask.dtype == np.float32


# ---- sizes: counts written through `data` -----------------------------

@pytest.mark.parametrize("field, value, what", [
    ("NCam", 3, "number of cameras (NCam)"),
    ("Numpiani", 7, "number of planes"),
    ("DimMat", 10 ** 8, "number of nodes per plane (DimMat)"),
    ("FlagCal", 34, "model type (FlagCal)"),
    ("NumCostCalib_All", 10 ** 6, "number of constants"),
    ("NumCostCalib", 10 ** 6, "number of constants"),
])
def test_counts_that_no_longer_match_the_arrays_are_refused(field, value, what):
    cal = three_planes()
    setattr(cal.data, field, value)
    for call in (cal.getCams, cal.saveConst, cal.checkCalibration, lambda: cal.findPlane(0),
                 lambda: cal.pointFromCalib([0, 0, 0], 0), cal.removeBulk, cal.cleanPlanes):
        with pytest.raises(RuntimeError, match=r"The .* of the record does not match its arrays") as info:
            call()
        assert what in str(info.value)


def test_image_size_written_after_set_imgs_is_refused():
    cal = K.Cal()
    cal.data.FlagPos, cal.data.Threshold, cal.data.raggioInizialeRicerca = 2, 2.0, 5
    img = dot_image()
    cal.setImgs([img])
    cal.data.ImgW = 4000
    with pytest.raises(RuntimeError, match=r"image size \(ImgW, ImgH\)"):
        cal.findPoint(K._Punto().build(80, 60))
    cal.data.ImgW = 160
    p = cal.findPoint(K._Punto().build(81.4, 59.6))
    assert abs(p.x - 80) < 1e-3 and abs(p.y - 60) < 1e-3


# ---- allocAndinit --------------------------------------------------------

def test_alloc_and_init_worked_example():
    cal = K.Cal()
    cal.data.Numpiani_PerCam = cal.data.Numpiani = 2
    cal.data.ImgW, cal.data.ImgH = 100, 80
    assert cal.allocAndinit([12, 1.0, 0.0065], 0) == 0
    cal.vect.dColPix[:2] = 9
    cal.vect.dRigPix[:2] = 7
    assert cal.allocAndinit(None, 3) == 0
    d, row = cal.data, cal.vect.cost[0]
    assert (d.FlagCal, d.NumCostCalib, d.NumCostCalib_All) == (12, 19, 28)
    expected = np.zeros(28)
    expected[[0, 17, 18]] = 0.01, 1.0, 0.0065
    assert np.array_equal(row[:28], expected)
    diag = math.hypot(100, 80)
    assert list(cal.vect.W[:2]) == [2 * int(diag / 9) + 11] * 2 and list(cal.vect.H[:2]) == [2 * int(diag / 7) + 11] * 2
    # The stored values were used up by the call with bit value 2.
    with pytest.raises(RuntimeError, match="No model values are stored"):
        cal.allocAndinit(None, 2)


def test_alloc_and_init_polynomial_and_cylinder_rows():
    cal = K.Cal()
    assert cal.allocAndinit([1, 2, 2, 1], 0) == 0
    cal.vect.dColPix[0] = cal.vect.dRigPix[0] = 20
    assert cal.allocAndinit(None, 3) == 0
    assert list(cal.vect.cost[0, :4]) == [0.01, 2, 2, 1]
    assert cal.data.NumCostCalib_All == cal.data.NumCostCalib + 2
    assert cal.allocAndinit([31, 1.0, 0.01, 50, 5, 1.5], 0) == 0
    cal.vect.dColPix[0] = cal.vect.dRigPix[0] = 20
    assert cal.allocAndinit(None, 3) == 0
    row = cal.vect.cost[0]
    assert cal.data.NumCostCalib_All == 89
    assert list(row[[26, 27, 21, 22, 23, 17]]) == [1.0, 0.01, 50, 5, 1.5, 0]
    # Window origin and angles (17-20): from ten values, cleared by six to
    # nine, kept with fewer (the defaults 10, 10, 1 then fill 21-23).
    for values, window, radii in [
        ([31, 1.0, 0.01, 50, 5, 1.5, 1, 2, 3, 4], [1, 2, 3, 4], [50, 5, 1.5]),
        ([31, 1.0, 0.01, 50, 5, 1.5, 1], [0, 0, 0, 0], [50, 5, 1.5]),
        ([31, 1.0, 0.01], [7, 7, 7, 7], [10, 10, 1]),
    ]:
        assert cal.allocAndinit(values, 0) == 0
        row[17:21] = 7
        assert cal.allocAndinit(None, 2) == 0
        assert list(row[17:21]) == window and list(row[21:24]) == radii, values


@pytest.mark.parametrize("setup, args, exc, text", [
    (lambda c: setattr(c.data, "NCam", 0), ([14, 1, 0.01], 0), RuntimeError, "The minimum number of cameras is 1"),
    (lambda c: setattr(c.data, "NumCostCalib", 2 ** 31 - 1), (None, 1), RuntimeError,
     "The number of constants (NumCostCalib 2147483647) must lie within"),
    (lambda c: setattr(c.data, "Numpiani_PerCam", 0), ([14, 1, 0.01], 0), RuntimeError, "1 to 10000 planes per camera"),
    (lambda c: setattr(c.data, "Numpiani", 5), ([14, 1, 0.01], 0), RuntimeError, "Numpiani = Numpiani_PerCam * NCam"),
    (lambda c: None, (None, 2), RuntimeError, "No model values are stored"),
    (lambda c: None, ([14, 1, 0.01], 0), None, None),  # then zero spacings below
    (lambda c: None, ({}, 0), TypeError, "Input should be a list"),
    (lambda c: None, ([14, "a"], 0), TypeError, "Wrong type"),
    (lambda c: None, ([1, 2, 2], 0), RuntimeError, "Expected 4 elements but the input elements are 3"),
    (lambda c: None, ([1, 2, 2, 99], 0), RuntimeError, "polynomial degree 99"),
    (lambda c: c.allocAndinit([77, 1, 0.01], 0), (None, 1), RuntimeError, "Error unknown mapping function"),
    (lambda c: c.allocAndinit([14, 1], 0), (None, 3), RuntimeError, "Error verify the number of parameters"),
    (lambda c: (setattr(c.data, "NCam", 2), setattr(c.data, "Numpiani", 2)), (None, 1), RuntimeError,
     "call allocAndinit(values, 0) first"),
])
def test_alloc_and_init_refusals(setup, args, exc, text):
    cal = K.Cal()
    setup(cal)
    cal.vect.dColPix[0] = cal.vect.dRigPix[0] = 20
    if exc is None:
        assert cal.allocAndinit(*args) == 0
        cal.vect.dColPix[0], cal.vect.dRigPix[0] = 0, 20
        exc, text, args = RuntimeError, "The dot spacing of plane 0 is 0 x 20 pixels", (None, 3)
    with pytest.raises(exc) as info:
        cal.allocAndinit(*args)
    assert text in str(info.value)


def test_grids_that_would_exhaust_memory_are_refused():
    cal = K.Cal()
    cal.data.ImgW = cal.data.ImgH = 10 ** 9
    assert cal.allocAndinit([14, 1, 0.01], 0) == 0
    cal.vect.dColPix[0] = cal.vect.dRigPix[0] = 1
    with pytest.raises(RuntimeError, match="too large"):
        cal.allocAndinit(None, 1)


# ---- images ----------------------------------------------------------------

def test_set_imgs_checks_and_keeps_its_images():
    cal = three_planes()
    cal.data.FlagPos, cal.data.Threshold, cal.data.raggioInizialeRicerca = 2, 2.0, 5
    a, b = dot_image(), dot_image(dots=((40, 50),))
    with pytest.raises(TypeError, match="Input should be a list"):
        cal.setImgs((a, a, a))
    with pytest.raises(RuntimeError, match="Expected 3 images but the input elements are 2"):
        cal.setImgs([a, a])
    with pytest.raises(RuntimeError, match="All images must have one size: image 2 has 120 x 150 pixels"):
        cal.setImgs([a, a, a[:, :150].copy()])
    with pytest.raises(MemoryError, match="Expecting 2D CONTIGUOS array with the size of the element:2"):
        cal.setImgs([a, a, a.astype(np.float32)])
    with pytest.raises(MemoryError, match="CONTIGUOS"):
        cal.setImgs([a, a, a[:, ::2]])
    assert (cal.data.ImgW, cal.data.ImgH) == (640, 480)  # nothing changed
    count = sys.getrefcount(b)
    assert cal.setImgs([a, a, b]) == 0
    assert sys.getrefcount(b) == count + 1 and list(cal.vect.flagPlane[:3]) == [3, 7, 7]  # finder of plane 0 set up
    assert (cal.data.ImgW, cal.data.ImgH) == (160, 120)
    del a
    gc.collect()
    cal.data.piano = 2
    p = cal.findPoint(K._Punto().build(50.6, 40.3))  # plane 2 shows b's dot
    assert abs(p.x - 50) < 1e-3 and abs(p.y - 40) < 1e-3
    with pytest.raises(ValueError, match="Point not found"):
        cal.findPoint(K._Punto().build(120, 100))
    with pytest.raises(ValueError, match="Point not found"):
        cal.findPoint(K._Punto().build(float("nan"), 3))
    cal.DefaultValues()  # the image tables are gone, and so are the references
    assert sys.getrefcount(b) == count


def test_mask_of_the_correlation_finder():
    cal = K.Cal()  # dark dots, template from the image's autocorrelation
    cal.data.raggioInizialeRicerca = 15
    cal.setImgs([np.uint16(30000) - dot_image(dots=[(r, c) for r in (30, 60, 90) for c in (40, 80, 120)])])
    mask = cal.getMask()
    assert mask.shape == (1, 25, 25) and mask.dtype == np.float32
    assert mask.min() >= 0 and mask.max() > 0


def test_mask_is_a_view_on_the_finder_templates():
    cal = K.Cal()
    cal.data.raggioInizialeRicerca = 15
    cal.setImgs([np.uint16(30000) - dot_image(dots=[(r, c) for r in (30, 60, 90) for c in (40, 80, 120)])])
    a = cal.getMask()
    a[0, :3, :3] = -7
    b = cal.getMask()
    assert b.shape == (1, 25, 25) and (b[0, :3, :3] == -7).all()
    # Setting the finder up again draws its template into the same memory.
    cal.setFlagPlane(0, 4)
    cal.initFindPoint(0)
    assert a.min() >= 0 and a.max() > 0 and np.array_equal(a, b)
    # A larger search window makes the templates again: the arrays held
    # keep the old block, a new call shows the new one.
    a[0, 0, 0] = b[0, 1, 1] = -1
    cal.data.WinH = cal.data.WinW = 30
    assert cal.getMask().shape == (1, 45, 45)
    del cal
    gc.collect()
    junk = reuse_freed_memory()
    assert a[0, 0, 0] == -1 and b[0, 1, 1] == -1 and a.max() > 0 and len(junk) > 0
    a[0, -1, -1] = 5  # and writing into them is harmless
    # Views on the templates of a Cal that is then deleted.
    cal = K.Cal()
    cal.data.raggioInizialeRicerca = 15
    cal.setImgs([np.uint16(30000) - dot_image()])
    c = cal.getMask()
    c[:] = 3
    del cal
    gc.collect()
    junk = reuse_freed_memory()
    assert (c == 3).all() and len(junk) > 0


def reuse_freed_memory():
    """Blocks of many sizes filled with 7: memory freed under a view that
    still shows it would be handed out again and show 7."""
    return [np.full(n, 7.0) for n in range(8, 1500) for _ in range(2)]


@pytest.mark.parametrize("operation", ["DefaultValues", "readCfg", "allocAndinit", "setImgs"])
def test_held_mask_views_survive_the_release_of_the_templates(operation, tmp_path):
    cal = K.Cal()
    cal.data.raggioInizialeRicerca = 15
    img = np.uint16(30000) - dot_image()
    cal.setImgs([img])
    held = cal.getMask()
    held[:] = 3
    if operation == "readCfg":
        cal.vect.dColPix[0] = cal.vect.dRigPix[0] = 20
        cal.data.percorso = cal.data.percorsoOut = str(tmp_path) + "/"
        cal.saveCfg(0, str(tmp_path / "a.cfg"))
        cal.readCfg(str(tmp_path / "a_Mod.cfg"))
    elif operation == "allocAndinit":  # a larger window: the templates are made again
        cal.vect.dColPix[0] = cal.vect.dRigPix[0] = 20
        cal.data.WinH = cal.data.WinW = 30
        cal.allocAndinit(None, 1)
    elif operation == "setImgs":  # the window follows the search radius
        cal.data.raggioInizialeRicerca = 30
        cal.setImgs([img])
        assert cal.getMask().shape == (1, 45, 45)
    else:
        cal.DefaultValues()
    gc.collect()
    junk = reuse_freed_memory()
    assert (held == 3).all() and len(junk) > 0
    held[:] = 4


def test_view_makers_of_the_record():
    import ctypes
    lib = ctypes.CDLL(K._Kovra_PIV.__file__)
    for symbol in ("_ZN9CalibVect8copyVecsEP5Calib", "_ZN9CalibVect8copyMatsEP5Calib"):
        assert hasattr(lib, symbol), symbol


class Emptier:
    """A number whose conversion empties the list it stands in."""

    def __init__(self, victim, value):
        self.victim, self.value = victim, value

    def __float__(self):
        self.victim.clear()
        return float(self.value)

    def __index__(self):
        self.victim.clear()
        return int(self.value)


class EmptyingPoint:
    """A stand-in for a point that empties its list when asked for it."""

    def __init__(self, victim, point):
        self.victim, self.point = victim, point

    @property
    def this(self):
        self.victim.clear()
        return self.point.this


def test_items_that_empty_their_list_while_converted():
    cal = three_planes()
    v = cal.vect
    seq = [0, 0, 7]
    seq[1] = Emptier(seq, 3)
    assert cal.setAllFlagPlane(seq) == 0 and list(v.flagPlane[:3]) == [0, 3, 7] and seq == []
    seq = [10, 20, 64, 32]
    seq[1] = Emptier(seq, 20)
    assert cal.setPuTrovaCC(seq, 0) == 0 and cal.getPuTrovaCC(0) == (10.0, 20.0, 64.0, 32.0)
    P = K._Punto()
    seq = [P.build(80, 60), P.build(100, 60), P.build(80, 80)]
    seq[1] = EmptyingPoint(seq, seq[1])
    assert cal.evalAngles(0, 0, seq) == 0 and seq == []
    assert (v.XOr[0], v.YOr[0], v.dColPix[0], v.dRigPix[0]) == (80, 60, 20, 20)
    seq = [14, 1.0, 0.0065]
    seq[1] = Emptier(seq, 1.0)
    assert cal.allocAndinit(seq, 0) == 0 and seq == []
    v.dColPix[:] = v.dRigPix[:] = 10
    assert cal.allocAndinit(None, 3) == 0
    assert (v.cost[0, 17], v.cost[0, 18]) == (1.0, 0.0065)
    poly = K.Cal()  # a polynomial camera whose image point depends on every coordinate
    assert poly.allocAndinit([1, 2, 2, 1], 0) == 0
    poly.vect.dColPix[0] = poly.vect.dRigPix[0] = 20
    assert poly.allocAndinit(None, 3) == 0
    n = poly.data.NumCostCalib
    poly.vect.cost[0, 4:n] = np.linspace(0.1, 1.0, n - 4)
    expected = poly.pointFromCalib([1.0, 2.0, 3.0], 0)
    seq = [1.0, 2.0, 3.0]
    seq[0] = Emptier(seq, 1.0)
    got = poly.pointFromCalib(seq, 0)
    assert (got.x, got.y) == (expected.x, expected.y) and seq == [] and math.isfinite(got.x)

    class Unreadable(list):
        def __iter__(self):
            raise KeyError("no items")

    for call in (lambda s: cal.setAllFlagPlane(s), lambda s: cal.setPuTrovaCC(s, 0),
                 lambda s: poly.pointFromCalib(s, 0), lambda s: cal.allocAndinit(s, 0),
                 lambda s: cal.evalAngles(0, 0, s), lambda s: cal.setImgs(s)):
        with pytest.raises(KeyError, match="no items"):
            call(Unreadable([P.build(0, 0)] * 3))


def test_find_point_rounds_to_the_nearest_pixel():
    # A sharp dot on a grey background at column 83; the search window
    # reaches two pixels from the rounded click.
    cal = K.Cal()
    cal.data.FlagPos, cal.data.Threshold, cal.data.raggioInizialeRicerca = 2, 2.0, 2
    cal.setImgs([dot_image(dots=((60, 83),), sigma=0.3) + np.uint16(1000)])
    p = cal.findPoint(K._Punto().build(80.5, 59.49))  # column 81, row 59
    assert (p.x, p.y) == (83.0, 60.0)
    with pytest.raises(ValueError, match="Point not found"):
        cal.findPoint(K._Punto().build(80.49, 60.0))  # column 80


# ---- origins and grid directions -----------------------------------------

def _plane_set(cal, k, x, y, dcol, drig, acol, arow, z=None):
    v = cal.vect
    v.XOr[k], v.YOr[k], v.dColPix[k], v.dRigPix[k], v.angCol[k], v.angRow[k] = x, y, dcol, drig, acol, arow
    if z is not None:
        v.z[k] = z
    cal.setOriginFound(k, 1)


def test_eval_angles_modes():
    cal = three_planes()
    v, p = cal.vect, K._Punto()
    pts = [p.build(100, 50), p.build(110, 51), p.build(99, 60)]
    assert cal.evalAngles(0, 0, pts) == 0
    assert (v.XOr[0], v.YOr[0], v.dColPix[0], v.dRigPix[0]) == (100, 50, 10, 10)
    assert v.angCol[0] == pytest.approx(math.atan2(1, 10)) and cal.originFound(0) == 1
    diag = math.hypot(640, 480)
    assert v.W[0] == 2 * int(diag / 10) + 11

    _plane_set(cal, 0, 100, 50, 10, 10, 0.0, math.pi / 2)
    cal.setOriginFound(1, 0)
    assert cal.evalAngles(1, 3, [p]) == 0
    assert (v.XOr[1], v.YOr[1]) == pytest.approx((105, 55)) and cal.originFound(1) == 1 and cal.data.piano == 1

    v.z[:3] = [0, 10, 20]
    _plane_set(cal, 1, 110, 50, 10, 10, 0.0, math.pi / 2)
    assert cal.evalAngles(2, 2, [p]) == 0
    assert (v.XOr[2], v.YOr[2]) == pytest.approx((120, 50)) and v.dColPix[2] == 10
    _plane_set(cal, 1, 400, 50, 10, 10, 0.0, math.pi / 2)
    with pytest.raises(ValueError, match=r"Error guessing the coordinates of the origin"):
        cal.evalAngles(2, 2, [p])
    assert v.XOr[2] == pytest.approx(700)

    before = v.XOr.copy()
    assert cal.evalAngles(0, 5, [p]) == 0 and np.array_equal(v.XOr, before)


@pytest.mark.parametrize("plane, mode, npts, setup, text", [
    (0, 0, 2, None, "Expected at least 3 points  but the input elements are 2"),
    (0, 0, 3, "same", "The three points give no grid"),
    (1, 1, 0, None, "Expected at least 1 point but the input elements are 0"),
    (2, 1, 1, None, "The selected plane should be the second (1) instead of  2"),
    (1, 1, 1, "lost0", "The origin of the first plane should have been already found"),
    (1, 2, 1, None, "The selected plane should larger than 1 instead of 1"),
    (2, 2, 1, "lost1", "The origin of the 1 plane should have been already found"),
    (2, 2, 1, "samez", "The coordinate z[0] is practically equal to z[1]"),
    (0, 3, 1, None, "The selected plane should  larger than 0 instead of 0"),
])
def test_eval_angles_refusals(plane, mode, npts, setup, text):
    cal = three_planes()
    for k in range(3):
        _plane_set(cal, k, 100 + 10 * k, 50, 10, 10, 0.0, math.pi / 2, z=10.0 * k)
    if setup == "lost0":
        cal.setOriginFound(0, 0)
    if setup == "lost1":
        cal.setOriginFound(1, 0)
    if setup == "samez":
        cal.vect.z[1] = 0.0
    pts = [K._Punto().build(5, 5)] * npts
    with pytest.raises(RuntimeError) as info:
        cal.evalAngles(plane, mode, pts)
    assert str(info.value).startswith(CAL) and text in str(info.value)


def two_plane_cal():
    """A one-camera record of two planes, each showing the same 3 x 3 dots."""
    cal = K.Cal()
    d = cal.data
    d.Numpiani_PerCam = d.Numpiani = 2
    d.ImgW, d.ImgH = 160, 120
    d.FlagPos, d.Threshold, d.raggioInizialeRicerca = 2, 2.0, 5
    assert cal.allocAndinit([14, 1.0, 0.01], 0) == 0
    cal.vect.dColPix[:2] = cal.vect.dRigPix[:2] = 20
    assert cal.allocAndinit(None, 3) == 0
    img = dot_image(dots=[(r, c) for r in (40, 60, 80) for c in (60, 80, 100)])
    cal.setImgs([img, img])
    return cal


def test_second_plane_offsets_belong_to_double_targets():
    # Plane 1 has odd index: its world grid moves by dx, dy only when the
    # target is a double one.
    cal = two_plane_cal()
    d = cal.data
    P = K._Punto()
    for target, offset in ((0, 0.0), (1, 5.0)):
        d.TipoTarget = target
        assert (d.dx, d.dy) == (5.0, 5.0)
        assert cal.evalAngles(1, 0, [P.build(80, 60), P.build(100, 60), P.build(80, 80)]) == 0
        cal.vect.flag[1][0] = 1  # a node left by an earlier search, far outside the image now
        assert cal.findPlane(1) == 0
        v = cal.vect
        ok = v.flag[1] == 1
        assert ok.sum() == 9
        assert sorted(set(v.x[1][ok])) == [-10 + offset, offset, 10 + offset]
        assert sorted(set(v.y[1][ok])) == [-10 + offset, offset, 10 + offset]
    assert (d.dx, d.dy) == (5.0, 5.0)


# ---- calibration preconditions ---------------------------------------------

def test_calibrate_needs_every_origin():
    cal = K.Cal()
    cal.vect.flagPlane[0] = 3
    with pytest.raises(RuntimeError, match="Error at least a plane was not found"):
        cal.calibrate(None)
    assert cal.flagWorking == 0
    assert cal.removeMaxErrPoint() == 0 and cal.data.kMax == 0  # nothing to remove yet


def test_calibrate_searches_the_planes_before_one_without_origin():
    cal = two_plane_cal()
    d = cal.data
    P = K._Punto()
    assert cal.evalAngles(0, 0, [P.build(80, 60), P.build(100, 60), P.build(80, 80)]) == 0
    with pytest.raises(RuntimeError, match="Error at least a plane was not found"):
        cal.calibrate(None)
    v = cal.vect
    assert list(v.flagPlane[:2]) == [0, 7] and (v.flag[0] == 1).sum() == 9
    assert cal.flagWorking == 0


def test_a_failed_fit_is_reported_by_the_check():
    cal = K.Cal()
    cal.setAllFlagPlane([0])  # accepted, but without a single point
    assert cal.calibrate(None) == 0
    while cal.flagWorking == 2:
        time.sleep(0.01)
    with pytest.raises(RuntimeError) as info:
        cal.checkCalibration()
    assert str(info.value).startswith(CAL + "Error >:-( Too few points to calibrate a camera")
    assert cal.flagCalibrated == 0


def test_check_without_points_or_fitted_constants_is_refused(tmp_path):
    cal = K.Cal()  # nothing was ever found or fitted
    with pytest.raises(RuntimeError, match="No calibration point is left"):
        cal.checkCalibration()
    cal = two_plane_cal()  # dots found, constants never fitted
    cal.data.percorsoOut = str(tmp_path) + "/"
    P = K._Punto()
    assert cal.evalAngles(0, 0, [P.build(80, 60), P.build(100, 60), P.build(80, 80)]) == 0
    assert cal.findPlane(0) == 0 and (cal.vect.flag == 1).sum() == 9
    with pytest.raises(RuntimeError, match="The residuals of the constants are not finite"):
        cal.checkCalibration()
    assert cal.flagCalibrated == 0


# ---- configuration files ---------------------------------------------------

def test_configuration_round_trip_keeps_the_origins(tmp_path):
    cal = three_planes()
    d, v = cal.data, cal.vect
    d.ColPart, d.RigaPart = 100, 40
    d.percorso, d.percorsoOut, d.NomeFileOut = str(tmp_path) + "/", str(tmp_path) + "/", "out"
    for k, root in enumerate(["a", "b", "c"]):
        cal.setImgRoot(k, root)
        _plane_set(cal, k, 120.5 + k, 200.25 - k, 12, 11, 0.01 * k, math.pi / 2, z=5.0 * k)
    v.xOrShift[1], v.remPointsUp[2] = 2, 4
    cal.setPuTrovaCC([10, 20, 64, 32], 1)
    name = str(tmp_path / "job.cfg")
    assert cal.saveCfg(0, name) == 0
    other = K.Cal()
    assert other.readCfg(str(tmp_path / "job_Mod.cfg")) == 1
    w = other.vect
    for field in ("XOr", "YOr", "z", "dColPix", "dRigPix", "xOrShift", "remPointsUp"):
        assert np.array_equal(getattr(w, field)[:3], getattr(v, field)[:3]), field
    assert np.allclose(w.angCol[:3], v.angCol[:3]) and other.getPuTrovaCC(1) == (10.0, 20.0, 64.0, 32.0)
    assert [other.getImgRoot(k) for k in range(3)] == ["a", "b", "c"]
    assert (other.data.ColPart, other.data.RigaPart) == (100, 40)
    # ... and the saving record kept its own origins.
    assert list(v.XOr[:3]) == [120.5, 121.5, 122.5]


# The values a configuration file carries: record attributes, and per-plane
# views (first Numpiani entries).
CFG_FIELDS = ("percorso", "EstensioneIn", "percorsoOut", "NomeFileOut", "FlagCam", "pasX", "pasY", "FlagPos",
              "Threshold", "raggioInizialeRicerca", "TipoCal", "FlagCal", "NumCostCalib", "NumCostCalib_All",
              "ImgW", "ImgH", "ColPart", "RigaPart", "TipoTarget", "NCam", "Numpiani_PerCam", "Numpiani")
CFG_PLANE_VIEWS = ("z", "XOr", "YOr", "angCol", "angRow", "xOrShift", "yOrShift", "dColPix", "dRigPix",
                   "remPointsUp", "remPointsDo", "remPointsLe", "remPointsRi")


def saved_and_read(cal, tmp_path):
    """The record saved with saveCfg(0) and read back from the file that was
    written (the "_Mod" name) into a new Cal."""
    assert cal.saveCfg(0, str(tmp_path / "job.cfg")) == 0
    back = K.Cal()
    assert back.readCfg(str(tmp_path / "job_Mod.cfg")) == 1
    return back


def assert_same_cfg_values(cal, back, approx=()):
    """Every value of the file is back; the views named in approx were
    written with six significant digits."""
    for name in CFG_FIELDS:
        assert getattr(back.data, name) == getattr(cal.data, name), name
    n = cal.data.Numpiani
    for name in CFG_PLANE_VIEWS:
        a, b = getattr(cal.vect, name)[:n], getattr(back.vect, name)[:n]
        assert (np.allclose(a, b, rtol=1e-5, atol=0) if name in approx else np.array_equal(a, b)), name
    assert list(back.vect.cam) == list(cal.vect.cam)
    assert [back.getImgRoot(k) for k in range(n)] == [cal.getImgRoot(k) for k in range(n)]
    assert [back.getPuTrovaCC(k) for k in range(n)] == [cal.getPuTrovaCC(k) for k in range(n)]
    assert np.array_equal(back.vect.cost[:, 17:19], cal.vect.cost[:, 17:19])  # the model line


def test_fresh_record_round_trip_and_its_plane_still_to_be_found(tmp_path):
    cal = K.Cal()
    cal.data.pasX, cal.data.pasY = 2.5, 3.0
    back = saved_and_read(cal, tmp_path)
    assert_same_cfg_values(cal, back)
    # The plane was never searched: its spot spacings 0 say that its grid is
    # still to be found; the double-target offsets belong to double targets.
    w = back.vect
    assert (w.dColPix[0], w.dRigPix[0], w.W[0], w.H[0]) == (0, 0, 1, 1)
    assert (back.data.dx, back.data.dy, back.data.dz) == (0.0, 0.0, 0.0)
    # No search walks the plane before its grid is given.
    d = back.data
    d.FlagPos, d.Threshold, d.raggioInizialeRicerca = 2, 2.0, 5
    back.setImgs([dot_image(dots=[(r, c) for r in (40, 60, 80) for c in (60, 80, 100)])])
    back.setOriginFound(0, 1)  # even when told the origin is there
    refusal = r"The grid of plane 0 is still to be found \(dot spacing 0 x 0 pixels\)"
    for call in (lambda: back.findPlane(0), lambda: back.calibrate(None), back.savePoints):
        with pytest.raises(RuntimeError, match=refusal):
            call()
    assert back.flagWorking == 0 and (w.flag == 0).all()
    P = K._Punto()
    assert back.evalAngles(0, 0, [P.build(80, 60), P.build(100, 60), P.build(80, 80)]) == 0
    assert back.findPlane(0) == 0 and (back.vect.flag[0] == 1).sum() == 9


@pytest.mark.parametrize("setup, text", [
    (lambda c: setattr(c.data, "percorso", "/data,old/"), "percorso holds a comma or a line end"),
    (lambda c: c.setImgRoot(0, "%plane"), "imgRoot[0] begins with '%'"),
    (lambda c: setattr(c.data, "pasY", float("nan")), "pasY is nan, not a finite number"),
    (lambda c: c.vect.angRow.__setitem__(0, float("inf")), "angRow[0] is inf, not a finite number"),
])
def test_save_refuses_a_record_that_would_not_read_back(tmp_path, setup, text):
    cal = K.Cal()
    setup(cal)
    with pytest.raises(RuntimeError) as info:
        cal.saveCfg(0, str(tmp_path / "job.cfg"))
    assert str(info.value).startswith(CAL + "The configuration would not read back: " + text)
    assert not (tmp_path / "job_Mod.cfg").exists()


def test_failed_read_leaves_an_empty_usable_record(tmp_path):
    cal = three_planes()
    x = cal.vect.XOr
    with pytest.raises(RuntimeError) as info:
        cal.readCfg(str(tmp_path / "missing.cfg"))
    assert str(info.value) == READCFG + "Error opening the cfg file:%s\n" % (tmp_path / "missing.cfg")
    assert cal.data.Numpiani == 3 and cal.vect.XOr is x  # untouched

    bad = tmp_path / "bad.cfg"
    bad.write_text("%TARVO01\n/images/,\n.tif,\n[1 2],\n")
    with pytest.raises(RuntimeError) as info:
        cal.readCfg(str(bad))
    assert str(info.value).startswith(READCFG + "Error reading line")
    assert (cal.data.NCam, cal.data.Numpiani) == (0, 0)
    with pytest.raises(SystemError, match="the array is empty"):
        cal.vect.XOr  # no view on freed memory
    for call in (cal.getCams, lambda: cal.findPlane(0), cal.saveConst, lambda: cal.setImgs([])):
        with pytest.raises(RuntimeError, match="does not match its arrays"):
            call()
    bad.write_text("%XXXXX01\n")
    with pytest.raises(RuntimeError, match='TAG "%XXXXX01" unknown'):
        cal.readCfg(str(bad))
    assert cal.DefaultValues() == 0 and cal.getCams() == [0]


def test_save_errors_name_the_file(tmp_path):
    cal = K.Cal()
    cal.data.percorsoOut = str(tmp_path / "no" / "such") + "/"
    cal.data.NomeFileOut = "cam"
    with pytest.raises(RuntimeError, match="Unable to open the output file: .*no/such/cam0.cal"):
        cal.saveConst()
    with pytest.raises(RuntimeError, match="Unable to open the output file"):
        cal.saveCfg(0, str(tmp_path / "no" / "such" / "x.cfg"))


def test_rows_changed_through_the_views_are_not_evaluated():
    # The polynomial model takes its degree limits from the row: limits raised
    # through the view beyond what the row holds are refused, never read.
    cal = K.Cal()
    assert cal.allocAndinit([1, 2, 2, 1], 0) == 0
    cal.vect.dColPix[0] = cal.vect.dRigPix[0] = 20
    assert cal.allocAndinit(None, 3) == 0
    cal.pointFromCalib([1.0, 2.0, 0.0], 0)
    cal.vect.cost[0, 1:4] = 40
    with pytest.raises(RuntimeError, match="do not fit their model"):
        cal.pointFromCalib([1.0, 2.0, 0.0], 0)
    cal.vect.cost[0, 1:4] = (2, 2, 1)
    cal.pointFromCalib([1.0, 2.0, 0.0], 0)
