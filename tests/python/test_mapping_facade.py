"""MappingFunction: camera-constants files in, world and image points out."""
import ctypes
import math
import os

import numpy as np
import pytest

import Kovra_PIV as K
from kovra_ctypes import LIBKOVRA

BANNER = "\n***  Kovra   *** \n*** Calibration ***\n"


def detail(info):
    text = str(info.value)
    assert text.startswith(BANNER)
    return text[len(BANNER):]


# ---- camera rows of every family ---------------------------------------

def pinhole(a=3.1, b=0.15, c=0.05, distortion=True):
    r = [0.0] * 19
    r[0], r[1] = 0.01, 1
    r[2:5] = [a, b, c]
    r[5:8] = [12, -7, 600]
    r[8:11] = [50, 640, 512]
    if distortion:
        r[11:17] = [1e-3, 5e-4, 1e-3, 1e-5, 1e-4, -1e-4]
    r[17:19] = [1, 0.01]
    return r


def cylinder(eta=1.5):
    r = [0.0] * 28
    r[0], r[1], r[2] = 0.01, 1, math.pi  # looking down -z from (0, 0, 500)
    r[7:11] = [500, 50, 640, 512]
    r[13] = 1e-4
    r[21:24] = [100, 10, eta]  # shell between radii 100 and 110 about the x axis
    r[26:28] = [1, 0.01]
    return r


def general_polynomial():
    # limits (2, 2, 1): 1 x x2 y xy y2 z xz yz
    x = [400, 5, 1e-3, 0.5, 2e-4, -1e-3, 0.8, 1e-3, 0]
    y = [300, -0.3, 5e-4, 5, 1e-3, 2e-3, 0.2, 0, 1e-3]
    return [0, 2, 2, 1] + x + y


def rational_polynomial():
    # limits (1, 1, 1): 1 x y z; denominator 1 + d1 x + d2 y + d3 z
    return [0, 1, 1, 1, 400, 5, 0.5, 0.8, 300, -0.3, 5, 0.2, 1e-4, -2e-4, 1e-4]


def spline(n=3):
    """Inverse spline of a mildly curved camera and a forward spline of its
    affine part; coefficient m of a degree-n axis sits at grid position
    m + (n + 1) / 2, where sampling reproduces affine functions exactly."""
    shift = (n + 1) // 2

    def cam_inv(X, Y, z):
        a, b = X - 400 - 0.8 * z, Y - 300 - 0.2 * z
        det = 25 + 0.15
        return (5 * a - 0.5 * b) / det + 1e-5 * (X - 400) ** 2 * 1e-2, (5 * b + 0.3 * a) / det

    NX, NY = 17, 15
    K_ = NX * NY
    Nx, Ny, Nz = 22 + n, 22 + n, 14 + n
    Kp = Nx * Ny * Nz
    F = 10 + 4 * K_
    r = np.zeros(F + 12 + 2 * Kp)
    r[:10] = [100, F, K_, n, NX, NY, -400, -400, 100, 100]
    jj, ii = np.mgrid[0:NY, 0:NX]
    X = -400 + (ii + shift) * 100.0
    Y = -400 + (jj + shift) * 100.0
    x0, y0 = cam_inv(X, Y, 0)
    x1, y1 = cam_inv(X, Y, 1)
    r[10:10 + K_] = x0.ravel()
    r[10 + K_:10 + 2 * K_] = (x1 - x0).ravel()
    r[10 + 2 * K_:10 + 3 * K_] = y0.ravel()
    r[10 + 3 * K_:10 + 4 * K_] = (y1 - y0).ravel()
    b = F
    r[b + 1:b + 12] = [Kp, n, Nx, Ny, Nz, -100, -100, -30, 10, 10, 5]
    kk, jj, ii = np.mgrid[0:Nz, 0:Ny, 0:Nx]
    x = -100 + (ii + shift) * 10.0
    y = -100 + (jj + shift) * 10.0
    z = -30 + (kk + shift) * 5.0
    r[b + 12:b + 12 + Kp] = (400 + 5 * x + 0.5 * y + 0.8 * z).ravel()
    r[b + 12 + Kp:b + 12 + 2 * Kp] = (300 - 0.3 * x + 5 * y + 0.2 * z).ravel()
    return r.tolist()


FAMILIES = {
    "pinhole with distortion": (10, lambda: pinhole()),
    "Scheimpflug": (22, lambda: pinhole(3.0, 0.25, 0.05)),
    "polynomial": (1, general_polynomial),
    "rational": (2, rational_polynomial),
    "cylindrical window": (30, cylinder),
    "B-spline": (100, spline),
}


def cal_text(type_, values, count=None, comments=True):
    """A ".cal" file as the calibration writes it."""
    lines = ["%SP00015 Non modificare la stringa precedente perche' indica la versione del file"]
    if comments:
        lines += ["% Number of points =0  Error RMS=0 Max=0 pixel",
                  "% Max error point coordinates  Physical 0 0 0   Img  0 0",
                  "% **************  "]
    lines += ["%d, Calibration type" % type_, "%d, # of parameters " % (len(values) if count is None else count)]
    if comments:
        lines.append("% ************** Camera parameters  ")
    lines += ["%.14e,\t\tParameter %d " % (v, i) for i, v in enumerate(values)]
    return "\n".join(lines) + "\n%"


def write_cal(tmp_path, name, type_, values, **kw):
    path = tmp_path / name
    path.write_text(cal_text(type_, values, **kw), encoding="latin-1")
    return str(path)


def loaded(tmp_path, family, cams=1):
    type_, make = FAMILIES[family]
    m = K.MappingFunction()
    names = [write_cal(tmp_path, "cam%d.cal" % c, type_, make()) for c in range(cams)]
    assert m.readCal(names) == 0
    return m


def world_points(n=40, seed=1):
    rng = np.random.default_rng(seed)
    p = np.empty((n, 3))
    p[:, :2] = rng.uniform(-40, 40, (n, 2))
    p[:, 2] = rng.choice([-10.0, 0.0, 15.0], n)
    return p


# ---- the library's own entry points, through ctypes ---------------------

MAPP = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_double, ctypes.c_double, ctypes.c_double,
                        ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_double),
                        ctypes.POINTER(ctypes.c_double))
FMAPP = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_float, ctypes.c_float, ctypes.c_float,
                         ctypes.POINTER(ctypes.c_float), ctypes.POINTER(ctypes.c_float),
                         ctypes.POINTER(ctypes.c_float))


def library_map(type_, values, single):
    """The model as a loader of the library builds it: dispatch, row,
    derived constants; returns a function of one world point."""
    real = ctypes.c_float if single else ctypes.c_double
    fn = ctypes.c_void_p()
    n, n_all = ctypes.c_int(len(values)), ctypes.c_int(0)
    init = LIBKOVRA.FInitMappFunction if single else LIBKOVRA.InitMappFunction
    assert init(type_, ctypes.byref(fn), ctypes.byref(n), ctypes.byref(n_all)) == 0
    row = (real * (2 * n_all.value))(*values)
    (LIBKOVRA.FInitCostMappFunction if single else LIBKOVRA.InitCostMappFunction)(
        type_, row, ctypes.byref(fn))
    f = (FMAPP if single else MAPP)(fn.value)

    def apply(x, y, z):
        X, Y = real(), real()
        f(x, y, z, ctypes.byref(X), ctypes.byref(Y), row)
        return X.value, Y.value
    return apply


# ---- round trips and agreement with the library --------------------------

@pytest.mark.parametrize("family", list(FAMILIES))
def test_round_trip_and_library_agreement(tmp_path, family):
    type_, make = FAMILIES[family]
    m = loaded(tmp_path, family)
    assert (m.nCam, m.flagCal) == (1, type_)
    p = world_points()
    img = m.worldToImg(p, 0, None)
    assert img.shape == (len(p), 2) and img.dtype == np.float64
    back = m.imgToWorld(img, 0, p[:, 2].copy())
    scale = np.ptp(p[:, :2])
    np.testing.assert_allclose(back[:, :2], p[:, :2], rtol=0, atol=1e-6 * scale)
    assert np.array_equal(back[:, 2], p[:, 2])

    # The same constants through the library's own loader steps.
    values = [float("%.14e" % v) for v in make()]
    ref = library_map(type_, values, single=False)
    assert np.array_equal(img, np.array([ref(*q) for q in p]))
    p32 = p.astype(np.float32)
    img32 = m.worldToImg(p32, 0, None)
    assert img32.dtype == np.float32
    ref32 = library_map(type_, values, single=True)
    assert np.array_equal(img32, np.array([ref32(*q) for q in p32], np.float32))
    back32 = m.imgToWorld(img32, 0, p32[:, 2].copy())
    np.testing.assert_allclose(back32[:, :2], p[:, :2], rtol=0, atol=1e-3 * scale)

    # Single points go the same way.
    pt = m.worldToImgPoint(list(p[0]), 0)
    assert (pt.x, pt.y) == tuple(img[0])
    w = m.imgToWorldPoint([pt.x, pt.y], p[0, 2], 0)
    assert abs(w.x - p[0, 0]) < 1e-3 * scale and abs(w.y - p[0, 1]) < 1e-3 * scale


def test_all_cameras_and_output_arrays(tmp_path):
    m = K.MappingFunction()
    names = [write_cal(tmp_path, "a.cal", 10, pinhole()),
             write_cal(tmp_path, "b.cal", 10, pinhole(3.0, -0.2, 0.1))]
    assert m.readCal(names) == 0 and m.nCam == 2
    p = world_points(5)
    both = m.worldToImg(p, -1, None)
    assert both.shape == (2, 5, 2)
    for c in range(2):
        assert np.array_equal(both[c], m.worldToImg(p, c, None))
    out = np.zeros((5, 2))
    assert m.worldToImg(p, 1, out) is out and np.array_equal(out, both[1])
    # An out of another shape or type is not used: a new array comes back.
    other = np.zeros((5, 2), np.float32)
    res = m.worldToImg(p, 1, other)
    assert res is not other and not other.any()

    back = m.imgToWorld(both, -1, p[:, 2].copy())
    assert back.shape == (2, 5, 3)
    np.testing.assert_allclose(back[1, :, :2], p[:, :2], atol=1e-4)
    # An n x 3 output gives the start points and the planes.
    start = np.zeros((5, 3))
    start[:, 2] = p[:, 2]
    assert m.imgToWorld(both[0].copy(), 0, start) is start
    np.testing.assert_allclose(start[:, :2], p[:, :2], atol=1e-4)

    # Inputs that share memory with the output are read before it is written.
    buf = np.zeros(5 * 3)
    pts = buf.reshape(5, 3)
    pts[:] = p
    alias = buf[:10].reshape(5, 2)
    m.worldToImg(pts, 0, alias)
    assert np.array_equal(alias, both[0])


def test_read_only_output_is_refused(tmp_path):
    m = loaded(tmp_path, "pinhole with distortion")
    p = world_points(4)
    out = np.zeros((4, 2))
    out.flags.writeable = False
    with pytest.raises(RuntimeError) as info:
        m.worldToImg(p, 0, out)
    assert detail(info) == "Last argument: the output array is read-only\n"
    start = np.zeros((4, 3))
    start.flags.writeable = False
    with pytest.raises(RuntimeError) as info:
        m.imgToWorld(np.zeros((4, 2)), 0, start)
    assert detail(info) == "Last argument: the output array is read-only\n"
    assert not out.any() and not start.any()


def test_single_precision_heights_vector(tmp_path):
    m = loaded(tmp_path, "polynomial")
    img = m.worldToImg(world_points(4).astype(np.float32), 0, None)
    z = np.array([1, 2, 3, 4], np.float32)
    res = m.imgToWorld(img, 0, z)
    assert res.shape == (4, 3) and res.dtype == np.float32
    assert np.array_equal(res[:, 2], z)


# ---- errors ------------------------------------------------------------

def test_read_errors(tmp_path):
    m = K.MappingFunction()
    assert m.nCam == -1
    with pytest.raises(RuntimeError) as info:
        m.readCal([])
    assert detail(info) == "The minimum number of cameras is 1\n" and m.nCam == 0
    with pytest.raises(TypeError) as info:
        m.readCal(str(tmp_path / "a.cal"))
    assert str(info.value) == "\n***  Kovra   *** \n*** General Error ***\nInput should be a list\n"

    good = write_cal(tmp_path, "good.cal", 10, pinhole())
    missing = str(tmp_path / "missing.cal")
    old_tag = tmp_path / "old.cal"
    old_tag.write_text(cal_text(10, pinhole()).replace("%SP00015", "%SP00016", 1))
    cases = [
        ([missing], "Error opening the cfg file:%s" % missing),
        ([str(old_tag)], "Error reading TAG of the .cal file:%s " % old_tag),
        ((good, write_cal(tmp_path, "scheim.cal", 20, pinhole())), "Error Wrong calibration type for camera:1"),
        ([write_cal(tmp_path, "seven.cal", 7, pinhole())],
         "Error unknown mapping function in file: %s" % (tmp_path / "seven.cal")),
    ]
    bad_value = tmp_path / "value.cal"
    text = cal_text(10, pinhole(), comments=False).split("\n")
    text[5] = "abc,\t\tParameter 2 "
    bad_value.write_text("\n".join(text))
    cases.append(([str(bad_value)], "Error reading line 6 of cfg file %s" % bad_value))
    for names, want in cases:
        assert m.readCal([good]) == 0
        with pytest.raises(RuntimeError) as info:
            m.readCal(names)
        assert detail(info) == want + "\n"
        assert m.nCam == -1
        with pytest.raises(RuntimeError) as info:
            m.worldToImg(world_points(2), 0, None)
        assert detail(info) == "The Calibration constants are not set\n"


@pytest.mark.parametrize("edit", [
    lambda r: r.__setitem__(1, 1e9),             # forward block far outside the row
    lambda r: r.__setitem__(2, 5e6),             # inverse components far apart
    lambda r: r.__setitem__(int(r[1]) + 3, 1e5),  # forward grid larger than its stride
    lambda r: r.__setitem__(3, 0.5),             # degree not a whole number
])
def test_spline_rows_reaching_outside_are_refused(tmp_path, edit):
    r = spline()
    edit(r)
    path = write_cal(tmp_path, "spline.cal", 100, r, comments=False)
    m = K.MappingFunction()
    with pytest.raises(RuntimeError) as info:
        m.readCal([path])
    assert detail(info) == "Error reading line 3 of cfg file %s\n" % path
    assert m.nCam == -1


@pytest.mark.parametrize("type_, values, count", [
    (1, general_polynomial(), 21),         # one coefficient short of its limits
    (1, [0, 40, 40, 40] + [1.0] * 8, 12),  # limits far beyond the count
    (100, [0.0] * 4, 0),                   # no constants
    (100, [0.0] * 4, 2 ** 31 - 2),         # a count that would size huge rows
])
def test_counts_that_do_not_fit_are_refused(tmp_path, type_, values, count):
    path = write_cal(tmp_path, "c.cal", type_, values, count=count, comments=False)
    with pytest.raises(RuntimeError) as info:
        K.MappingFunction().readCal([path])
    assert detail(info) == "Error reading line 3 of cfg file %s\n" % path


def test_name_encoding(tmp_path):
    m = K.MappingFunction()
    with pytest.raises(RuntimeError) as info:
        m.readCal(["cam\u4e2d.cal"])
    assert "can't encode character" in detail(info)
    with pytest.raises(RuntimeError):
        m.readCal([5])
    assert m.nCam == -1
    good = write_cal(tmp_path, "x.cal", 10, pinhole())
    with pytest.raises(RuntimeError) as info:
        m.readCal([good, good + "\0.bak"])
    assert detail(info) == "The file name contains a null character: %s\n" % good  # cut at the null
    # A name outside ASCII but within the code page opens the file named by
    # its windows-1252 bytes.
    name = "cam\u00e9\u20ac.cal"
    with open(os.fsencode(str(tmp_path)) + b"/" + name.encode("windows-1252"), "wb") as f:
        f.write(cal_text(10, pinhole()).encode())
    assert m.readCal([str(tmp_path) + "/" + name]) == 0


@pytest.mark.parametrize("points, want", [
    ([[1, 2, 3]], "First argument expecting NumPy array"),
    (np.zeros(3), "First argument expecting a 2D array"),
    (np.zeros((5, 3), np.int32), "First argument expecting a float array"),
    (np.zeros((3, 5)).T, "First argument expecting 2D CONTIGUOS array"),
    (np.zeros((5, 4), np.float32), "First argument expecting a matrix with exactly 3 columns"),
])
def test_world_to_img_argument_texts(tmp_path, points, want):
    m = loaded(tmp_path, "polynomial")
    with pytest.raises(RuntimeError) as info:
        m.worldToImg(points, 0, None)
    assert detail(info) == want + "\n"


def test_img_to_world_argument_texts(tmp_path):
    m = loaded(tmp_path, "polynomial", cams=2)
    img = np.zeros((4, 2), np.float32)
    cases = [
        (np.zeros((4, 3)), 0, np.zeros(4), "First argument expecting a matrix with exactly 2 columns"),
        (np.zeros((4, 2)), -1, np.zeros(4), "First argument expecting a 3D array"),
        (np.zeros((3, 4, 2)), -1, np.zeros(4), "First argument expecting a 3D array of dimension(2,xx,2) "),
        (np.zeros((8, 2)).T.copy().T, 0, np.zeros(8), "First argument expecting a contiguous array"),
        (img, 0, [0, 0, 0, 0], "Last argument expecting NumPy array"),
        (img, 0, np.zeros(3, np.float32),
         "Last argument expecting a 1D or 2D or 3D (if cam=-1) array or wrong number of points"),
        (img, 0, np.zeros(4), "Last argument expecting a float array"),
        (img, 0, np.zeros(8, np.float32)[::2], "Last argument expecting a contiguous array"),
        # the heights are checked as arrays first, their number last
        (img, 0, np.zeros(3), "Last argument expecting a float array"),
        (img, 0, np.zeros(6, np.float32)[::2], "Last argument expecting a contiguous array"),
    ]
    for image, cam, z, want in cases:
        with pytest.raises(RuntimeError) as info:
            m.imgToWorld(image, cam, z)
        assert detail(info) == want + "\n", want


def test_point_methods(tmp_path):
    m = loaded(tmp_path, "pinhole with distortion", cams=2)
    cases = [
        (lambda: m.worldToImgPoint([1, 2], 0), RuntimeError, "Expected 3 elements but the input elements are 2\n\n"),
        (lambda: m.imgToWorldPoint([1, 2, 3], 0.0, 0), RuntimeError,
         "Expected 2 elements but the input elements are 3\n\n"),
        (lambda: m.worldToImgPoint([1, 2], 2), RuntimeError, "The camera number should be in the interval [0,2]\n\n"),
        (lambda: m.imgToWorldPoint([1, 2, 3], 0.0, -1), RuntimeError,
         "The camera number should be in the interval [0,2]\n\n"),
        (lambda: m.worldToImgPoint([1, "a", 3], 0), TypeError, "Wrong type\n"),
    ]
    for call, exc, want in cases:
        with pytest.raises(exc) as info:
            call()
        assert detail(info) == want
    with pytest.raises(TypeError) as info:
        m.worldToImgPoint((1, 2, 3), 0)
    assert str(info.value).endswith("*** General Error ***\nInput should be a list\n")
    p = m.worldToImgPoint([1, 2.5, np.float32(3)], 1)
    assert isinstance(p, K._Punto)


def test_camera_count_written_from_python_cannot_reach_missing_rows(tmp_path):
    m = loaded(tmp_path, "pinhole with distortion")
    m.nCam = 50
    for call in (lambda: m.worldToImg(world_points(3), 40, None),
                 lambda: m.imgToWorld(np.zeros((50, 3, 2)), -1, np.zeros(3)),
                 lambda: m.worldToImgPoint([0, 0, 0], 40)):
        with pytest.raises(RuntimeError) as info:
            call()
        assert "exceeds the cameras whose constants are loaded (1)" in detail(info)
    with pytest.raises(OverflowError):
        m.nCam = 2 ** 31
    m.nCam = 1
    assert m.worldToImg(world_points(3), 0, None).shape == (3, 2)


def test_constants_reread_while_a_point_is_read(tmp_path):
    # A coordinate whose conversion loads one camera's constants in place of
    # two: the second camera's row is gone by the time the point is mapped.
    m = loaded(tmp_path, "pinhole with distortion", cams=2)
    one = str(tmp_path / "cam0.cal")

    class Reloads:
        def __float__(self):
            assert m.readCal([one]) == 0
            return 0.0

    for call in (lambda: m.worldToImgPoint([1.0, 2.0, Reloads()], 1),
                 lambda: m.imgToWorldPoint([1.0, Reloads()], 0.0, 1)):
        with pytest.raises(RuntimeError) as info:
            call()
        assert detail(info) == "The camera number should be in the interval [0,1]\n\n"
        assert m.readCal([one, str(tmp_path / "cam1.cal")]) == 0
    assert isinstance(m.worldToImgPoint([1.0, 2.0, Reloads()], 0), K._Punto)


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer aborts on an allocation of terabytes")
def test_point_counts_beyond_int_are_not_truncated(tmp_path):
    # 2**40 points (a sparse file mapping, no memory behind it): the result
    # of that many points cannot be allocated, which must be reported, not
    # made for the count cut to an int and then written past its end.
    m = loaded(tmp_path, "polynomial")
    n = 2 ** 40
    points = np.memmap(tmp_path / "points.f32", dtype=np.float32, mode="w+", shape=(n, 3))
    image = np.memmap(tmp_path / "image.f32", dtype=np.float32, mode="w+", shape=(n, 2))
    heights = np.memmap(tmp_path / "heights.f32", dtype=np.float32, mode="w+", shape=(n,))
    with pytest.raises(MemoryError, match="Dimensions: %d\\*2; type=11" % n):
        m.worldToImg(points, 0, None)
    with pytest.raises(MemoryError, match="Dimensions: %d\\*3; type=11" % n):
        m.imgToWorld(image, 0, heights)
    del points, image, heights
