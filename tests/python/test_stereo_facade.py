"""Stereo records from Python and the StereoBase facade."""
import ctypes

import numpy as np
import pytest

import Kovra_PIV as K
from kovra_ctypes import LIBKOVRA
from synthetic import spots
from test_mapping_facade import cal_text, pinhole, spline

STEREO = "\n***  Kovra   *** \n*** Stereo ***\n"
READCFG = "\n***  Kovra   *** \n*** readCfg ***\n"
CAMS = [pinhole(3.1, 0.3, 0.05, distortion=True), pinhole(3.1, -0.3, -0.05, distortion=True)]


def text_after(info, banner):
    text = str(info.value)
    assert text.startswith(banner)
    return text[len(banner):]


# ---- records ------------------------------------------------------------

@pytest.mark.parametrize("cls, name, ok, bad, exc, msg", [
    (K.SPIVinput, "nomecal", "n" * 1023, "n" * 1024, TypeError,
     "in method 'SPIVinput_nomecal_set', argument 2 of type 'char [MAX_CHAR]'"),
    (K.SPIVinput, "OutDir", "out/\u00e9/", 5, TypeError,
     "in method 'SPIVinput_OutDir_set', argument 2 of type 'char [MAX_CHAR]'"),
    (K.SPIVinput, "Tag", "%SP0000", "%SP00015", TypeError, "in method 'SPIVinput_Tag_set', argument 2 of type 'char [8]'"),
    (K.SPIVinput, "FirstImg", -7, 2 ** 31, OverflowError,
     "in method 'SPIVinput_FirstImg_set', argument 2 of type 'int'"),
    (K.datiproc, "FlagInt", 55, 3.5, TypeError, "in method 'datiproc_FlagInt_set', argument 2 of type 'int'"),
    (K.DispAvgCorr, "N_NormEpi", 4, "4", TypeError, "in method 'DispAvgCorr_N_NormEpi_set', argument 2 of type 'int'"),
])
def test_record_attributes_keep_their_value_on_a_refused_write(cls, name, ok, bad, exc, msg):
    r = cls()
    setattr(r, name, ok)
    with pytest.raises(exc) as info:
        setattr(r, name, bad)
    assert str(info.value) == msg
    assert getattr(r, name) == ok


def test_records_start_zeroed_and_store_single_precision():
    s, d, a = K.SPIVinput(), K.datiproc(), K.DispAvgCorr()
    assert (s.Tag, s.nomecal, s.LastImg, s.dt) == ("", "", 0, 0.0)
    assert (d.ImgHRad, d.xinf, d.IntPar, d.FlagImgProc) == (0, 0.0, None, 0)
    assert (a.nIterMaxValid, a.numStd, a.minStdMaxCC) == (0, 0.0, 0.0)  # no defaults applied
    s.dt = 0.1
    d.xinf = 3
    a.numStd = np.float32(2.5)
    assert s.dt == float(np.float32(0.1)) and d.xinf == 3.0 and a.numStd == 2.5
    s.nomecal = "abc"
    s.nomecal = "x"  # the rest of the array is cleared
    assert s.nomecal == "x"


# ---- StereoBase ----------------------------------------------------------

@pytest.fixture
def base(tmp_path):
    b = K.StereoBase()
    j = b.SPIVIn
    j.percorsocal = str(tmp_path) + "/"
    j.nomecal = "cam"
    j.NomeCostPiano = "plane"
    for c, row in enumerate(CAMS):
        (tmp_path / ("cam%d.cal" % c)).write_text(cal_text(10, row))
    d = b.dataProc
    d.ImgW, d.ImgH = 1280, 1024
    d.FlagZonaCom = 0
    d.xinfZC, d.yinfZC, d.xsupZC, d.ysupZC = -20, -15, 25, 18
    return b


def corners(b):
    v = b.vect
    return [a.copy() for a in (v.Xinf, v.Yinf, v.Xsup, v.Ysup, v.h, v.w)]


def test_members_keep_their_facade_alive():
    import gc
    members = [K.StereoBase().dataProc, K.StereoDisp().dispAvCo, K.Stereo().SPIVIn, K.Stereo().PD1]
    gc.collect()
    d, a, j, pd = members
    d.ImgH = 5
    a.HCella = 7
    j.nomecal = "still here"
    assert (d.ImgH, a.HCella, j.nomecal, pd.NitTot) == (5, 7, "still here", 0)
    vect = K.StereoBase().vect
    gc.collect()
    assert vect.h.shape == (2,)


def test_starts_zeroed_and_members_are_the_facades_own():
    b = K.StereoBase()
    assert b.flagWorking == 0 and b.SPIVIn.nomecal == "" and b.dataProc.ImgHRad == 0
    assert b.vect.h.dtype == np.int32 and b.vect.PianoLaser.shape == (3,)
    b.SPIVIn.FirstImg = 12  # a reference: the change reaches the facade
    assert b.SPIVIn.FirstImg == 12
    job = K.SPIVinput()
    job.nomecal = "copied"
    b.SPIVIn = job  # assignment copies the plain record
    job.nomecal = "later"
    assert b.SPIVIn.nomecal == "copied"
    for view in ("teta", "CC", "CCrot"):  # no cell views before a disparity set-up
        with pytest.raises(SystemError):
            getattr(b.vect, view)
    with pytest.raises(SystemError):
        K.DatiProcVect().h  # a standalone object holds no view
    with pytest.raises(TypeError):
        b.dataProc = K.datiproc()
    with pytest.raises(TypeError):
        b.vect = K.DatiProcVect()


def test_read_and_set_constants_give_the_same_common_zone(base, tmp_path):
    assert base.readCalConst() == 0
    assert (base.dataProc.FlagCal, base.dataProc.NumCostCalib) == (10, 19)
    assert base.SPIVIn.Tag == "%SP00015"
    assert base.evalCommonZone() == 0
    read = corners(base)
    # The corners are the cameras' images of the zone corners (z = 0).
    m = K.MappingFunction()
    assert m.readCal([str(tmp_path / "cam0.cal"), str(tmp_path / "cam1.cal")]) == 0
    for c in range(2):
        p0 = m.worldToImgPoint([-20, -15, 0], c)
        p3 = m.worldToImgPoint([25, 18, 0], c)
        assert (read[0][c], read[1][c], read[2][c], read[3][c]) == tuple(int(v) for v in (p0.x, p0.y, p3.x, p3.y))

    other = K.StereoBase()
    other.dataProc.ImgW, other.dataProc.ImgH = 1280, 1024
    other.dataProc.xinfZC, other.dataProc.yinfZC, other.dataProc.xsupZC, other.dataProc.ysupZC = -20, -15, 25, 18
    values = [[float("%.14e" % v) for v in row] for row in CAMS]
    assert other.setCalConst(10, 19, values) == 0
    assert other.evalCommonZone() == 0
    assert all(np.array_equal(a, b) for a, b in zip(read, corners(other)))
    assert (other.dataProc.RisxRadd, other.dataProc.ImgHRad) == (base.dataProc.RisxRadd, base.dataProc.ImgHRad)


def test_set_constants_errors_leave_the_constants(base):
    assert base.setCalConst(10, 19, [list(CAMS[0]), list(CAMS[1])]) == 0
    assert base.evalCommonZone() == 0
    before = corners(base)
    cases = [
        ((10, 18, [CAMS[0], CAMS[1]]), RuntimeError, STEREO,
         "Error the number of calibration constants is 18 while should be 19 for flagCal=10\n"),
        ((10, 19, [CAMS[0]]), RuntimeError, STEREO, "Expected at least 2 elements but the input elements are 1\n\n"),
        ((10, 19, [CAMS[0], CAMS[1][:5]]), RuntimeError, STEREO,
         "Expected at least 19 calibration constants per camera but the input elements are 5\n\n"),
        ((10, 19, (CAMS[0], CAMS[1])), TypeError, "\n***  Kovra   *** \n*** General Error ***\n",
         "Input should be a list\n"),
        ((10, 19, [CAMS[0], tuple(CAMS[1])]), TypeError, "\n***  Kovra   *** \n*** General Error ***\n",
         "Input should be a list\n"),
        ((10, 19, [CAMS[0], CAMS[1][:18] + ["a"]]), TypeError, STEREO, "Wrong type\n"),
        ((7, 19, [CAMS[0], CAMS[1]]), RuntimeError, STEREO, "Error unknown mapping function flagCal=7\n"),
        # a fixed-size model names its own count, also for a count below 1
        ((10, 0, [[], []]), RuntimeError, STEREO,
         "Error the number of calibration constants is 0 while should be 19 for flagCal=10\n"),
        ((100, 0, [[], []]), RuntimeError, STEREO, "Expected at least 1 calibration constant per camera, not 0\n"),
    ]
    for args, exc, banner, want in cases:
        with pytest.raises(exc) as info:
            base.setCalConst(*args)
        assert text_after(info, banner) == want
        assert base.evalCommonZone() == 0
        assert all(np.array_equal(a, b) for a, b in zip(before, corners(base)))


def test_spline_constants_that_reach_outside_their_row_are_refused(base):
    row = spline()
    assert base.setCalConst(100, len(row), [row, row]) == 0
    bad = list(row)
    bad[1] = 1e9
    with pytest.raises(RuntimeError) as info:
        base.setCalConst(100, len(row), [row, bad])
    assert text_after(info, STEREO).startswith("Error the calibration constants of camera 1 do not fit")


def test_common_zone_errors(base):
    with pytest.raises(RuntimeError) as info:
        base.evalCommonZone()
    assert text_after(info, STEREO).startswith("The calibration constants are not set")
    assert base.readCalConst() == 0
    base.dataProc.xsupZC = 100  # beyond the right edge of the images
    with pytest.raises(ValueError) as info:
        base.evalCommonZone()
    assert text_after(info, STEREO).startswith(
        "******** Error at least a vertex of the common region is out of camera 0 image: ")
    base.dataProc.xsupZC = 25
    base.dataProc.FlagCal = 30  # a model the constants were not read for
    with pytest.raises(RuntimeError) as info:
        base.evalCommonZone()
    assert "were changed after the calibration constants were set" in text_after(info, STEREO)


def test_read_errors_and_plane(base, tmp_path):
    base.SPIVIn.nomecal = "nocam"
    with pytest.raises(RuntimeError) as info:
        base.readCalConst()
    assert text_after(info, READCFG) == "Error opening the cfg file:%snocam0.cal\n" % base.SPIVIn.percorsocal
    with pytest.raises(RuntimeError):
        base.evalCommonZone()  # a failed read keeps no constants
    (tmp_path / "other0.cal").write_text(cal_text(10, CAMS[0]))
    (tmp_path / "other1.cal").write_text(cal_text(20, CAMS[1]))
    base.SPIVIn.nomecal = "other"
    with pytest.raises(RuntimeError) as info:
        base.readCalConst()
    assert "calibration type of camera 1 differs" in text_after(info, READCFG)

    base.vect.PianoLaser[:] = [1, 2, 3]
    assert base.readPlaneConst() == -1000  # no plane file: no exception
    assert not base.vect.PianoLaser.any()
    (tmp_path / "plane.clz").write_text("%SP00007\n% res\n% Laser plane constants\n1.5,\n-0.25,\n0.125,\n")
    assert base.readPlaneConst() == 0
    assert list(base.vect.PianoLaser) == [1.5, -0.25, 0.125]
    assert base.SPIVIn.Tag == "%SP00007"


# ---- StereoDisp: the ensemble-correlation disparity correction -------------

IMG_W, IMG_H = 160, 128
TRUTH = (0.25, 0.03, -0.02)  # the sheet: z = a + b x + c y


def write_disp_job(d, last, iterations):
    """The ensemble-correlation job avg.cfg in folder d over images 1..last
    (img<cam>_<n>a/b.b16 in d), with the cameras cam0.cal, cam1.cal of
    disp_camera written beside it; returns the job's path."""
    for cam in range(2):
        (d / ("cam%d.cal" % cam)).write_text(cal_text(10, disp_camera(cam)))
    cfg = d / "avg.cfg"
    cfg.write_text("\n".join([
        "%SP10005", "cam,", "%s/," % d, "img,", ".b16,", "%s/," % d, "1,", "%d," % last, "4,", "0,", "0,", "128,",
        "160,", "1, Sfas", "0, FlagImgTau", "avg,", "%s/," % d, "53,", "0,", "%d, iterations" % iterations, "32,",
        "32,", "16,", "16,", "8,", "1,", "0.3,", "-6.5,", "-5,", "6.5,", "5,", ""]))
    return cfg


def disp_camera(cam):
    """A distortion-free pinhole 500 mm from the origin, turned by +-25
    degrees about the y axis, 10 px/mm at the origin."""
    r = [0.0] * 19
    r[1], r[3], r[7], r[8], r[9], r[10], r[17], r[18] = 1, (1 if cam == 0 else -1) * 25 * np.pi / 180, 500, 50, \
        IMG_W / 2, IMG_H / 2, 1, 0.01
    return r


def render(cams, n, rng, particles=900):
    """Both cameras' exposures a and b of image set n: particles in a thin
    sheet on the true plane, Gaussian spots, 16-bit."""
    out = [[None, None], [None, None]]
    a, b, c = TRUTH
    for e in range(2):
        x, y = rng.uniform(-9, 9, particles), rng.uniform(-7.5, 7.5, particles)
        z = a + b * x + c * y + 0.08 * rng.uniform(-0.5, 0.5, particles)
        inten = rng.uniform(500, 1500, particles)
        for cam in range(2):
            X, Y = cams.worldToImg(np.column_stack([x, y, z]), cam, None).T
            # (X, Y) names the centre of pixel (Y, X)
            img = 20.0 + spots((IMG_H, IMG_W), X + 0.5, Y + 0.5, inten, 0.8, integrate=False, reach=4)
            out[cam][e] = np.minimum(np.floor(img + 0.5), 65535).astype(np.uint16)
    return out


def write_b16(path, img):
    """The image as the library's own ".b16" writer stores it."""
    f = np.ascontiguousarray(img, np.float32)
    rows = (ctypes.POINTER(ctypes.c_float) * f.shape[0])(
        *[f[i].ctypes.data_as(ctypes.POINTER(ctypes.c_float)) for i in range(f.shape[0])])
    assert LIBKOVRA.scrivib16(str(path).encode(), ctypes.c_long(f.shape[1]), ctypes.c_long(f.shape[0]), rows,
                              ctypes.c_float(0)) == 0


@pytest.fixture(scope="module")
def disp_data(tmp_path_factory):
    d = tmp_path_factory.mktemp("disp")
    for cam in range(2):
        (d / ("cam%d.cal" % cam)).write_text(cal_text(10, disp_camera(cam)))
    cams = K.MappingFunction()
    assert cams.readCal([str(d / "cam0.cal"), str(d / "cam1.cal")]) == 0
    rng = np.random.default_rng(7)
    sets = [render(cams, n, rng) for n in (1, 2, 3)]
    for n, s in zip((1, 2, 3), sets):
        for cam in range(2):
            for e, tag in enumerate("ab"):
                write_b16(d / ("img%d_%04d%s.b16" % (cam, n, tag)), s[cam][e])
    cfg = write_disp_job(d, last=3, iterations=3)
    return d, cfg, sets


def plane_error_px(got, res=0.1):
    """Largest disparity error over the zone's corners, in dewarped pixels:
    the two cameras' x slopes of their lines of sight differ by 2 tan 25
    degrees, so a height error dz shifts them apart by that much."""
    worst = 0.0
    for x in (-6.5, 6.5):
        for y in (-5.0, 5.0):
            dz = got[0] + got[1] * x + got[2] * y - (TRUTH[0] + TRUTH[1] * x + TRUTH[2] * y)
            worst = max(worst, abs(dz) * 2 * np.tan(25 * np.pi / 180) / res)
    return worst


def test_disparity_one_set_at_a_time_finds_the_batch_plane(disp_data):
    d, cfg, sets = disp_data
    msg = ctypes.create_string_buffer(1024)
    assert LIBKOVRA.DisparityAvgCorr(str(cfg).encode(), msg) == 0, msg.value
    batch = [float(line.split(",")[0]) for line in (d / "avg.clz").read_text().splitlines()[3:6]]

    sd = K.StereoDisp()
    assert sd.readAllCfgs(str(cfg)) == -1000  # no plane file of its own: z = 0
    assert sd.evalCommonZone() == 0
    assert sd.initAllocDisp() == 0
    v = sd.vect
    H, W = sd.dispAvCo.H, sd.dispAvCo.W
    assert v.teta.shape == (H, W) and v.CC.shape == (H, W, 32, 32) and v.CCrot.shape == (H, W, 17, 32)
    for it in range(3):
        assert sd.evaldXdY() == 0
        for s in sets:
            assert sd.deWarpAndCalcCC(s) == 0
        assert sd.calcDisparity() == 0
        assert sd.flagWorking == 0
    plane = list(v.PianoLaser)
    assert plane_error_px(plane) < 0.1, plane
    assert plane == [np.float32(p) for p in batch]  # the batch run's own plane, to the last bit


def test_disparity_steps_refuse_what_would_read_outside(disp_data):
    d, cfg, sets = disp_data
    sd = K.StereoDisp()
    with pytest.raises(TypeError):
        sd.dispAvCo = K.DispAvgCorr()
    assert sd.readAllCfgs(str(cfg)) == -1000
    with pytest.raises(RuntimeError) as info:
        sd.deWarpAndCalcCC(sets[0])
    assert "needs the cells and images of initAllocDisp" in text_after(info, STEREO)
    assert sd.evalCommonZone() == 0 and sd.initAllocDisp() == 0
    with pytest.raises(RuntimeError) as info:
        sd.deWarpAndCalcCC(sets[0])
    assert text_after(info, STEREO) == "deWarpAndCalcCC needs the displacement maps: call evaldXdY first\n"
    assert sd.evaldXdY() == 0
    bad = [
        (tuple(sets[0]), TypeError, "\n***  Kovra   *** \n*** General Error ***\n", "Input should be a list\n"),
        ([sets[0][0]], RuntimeError, STEREO, "Expected 2 couples of images per camera \n\n"),
        ([sets[0][0], [sets[0][1][0]]], RuntimeError, STEREO, "Expected 2 couples of images per camera \n\n"),
        ([sets[0][0], [sets[0][1][0], sets[0][1][1][:, :80].copy()]], RuntimeError, STEREO,
         "expected the dimension 1 to be different\n"),
        ([sets[0][0], [sets[0][1][0].astype(np.float32), sets[0][1][1]]], RuntimeError, STEREO,
         "expecting a uint16 array\n"),
    ]
    for images, exc, banner, want in bad:
        with pytest.raises(exc) as info:
            sd.deWarpAndCalcCC(images)
        assert text_after(info, banner) == want
    assert sd.flagWorking == 0
    # A cell setting changed from Python after the allocation.
    sd.dispAvCo.HCella = 64
    for step in (sd.evaldXdY, sd.calcDisparity, lambda: sd.deWarpAndCalcCC(sets[0])):
        with pytest.raises(RuntimeError):
            step()
    sd.dispAvCo.HCella = 32
    assert sd.deWarpAndCalcCC(sets[0]) == 0
    sd.dataProc.FlagImgProc = -1  # buffers of exposure b were made, the choice is fixed
    with pytest.raises(RuntimeError):
        sd.deWarpAndCalcCC(sets[0])
    sd.dataProc.FlagImgProc = 0
    sd.dataProc.FlagInt = 3  # no kernel: the dewarped images would stay as they are
    with pytest.raises(RuntimeError):
        sd.deWarpAndCalcCC(sets[0])
    with pytest.raises(RuntimeError) as info:
        sd.initAllocDisp()
    assert text_after(info, STEREO) == "The interpolation code FlagInt=3 has no kernel to dewarp the images with\n"
    with pytest.raises(RuntimeError) as info:
        K.StereoDisp().readCfg(str(d / "missing.cfg"))
    assert text_after(info, READCFG) == "Error opening the cfg file:%s\n" % (d / "missing.cfg")


# ---- Stereo: the geometric three-component reconstruction -----------------

PROC = """%Ky000N5 processing parameters
[64 32], HCellaVec
[64 32], WCellaVec
[32 16], HOverlapVec
[32 16], WOverlapVec
0, FlagBordo
3, NIterazioni
[53 0 53], IntIniz FlagInt IntFin
1, IntCorr
53, IntVel
[2 1 2.0 0.5], median validation
[2 1.5 0.3], S/N validation
0, region growing
[2.0 3.0], SogliaNoise SogliaStd
0, FlagCorrHart
1, FlagSecMax
1, FlagCorrezioneVel
[1 0], InfoSi InfoNo
[0], FlagCalcVelVec
[0], FlagWindowingVec
[0], SemiDimCalcVelVec
[0], FlagDirectCorrVec
[-2 -4], MaxDispInCCVec
1, FlagSommaProd
0, adaptive
-1000, ItAtt
0, FlagFilt
0, FlagRemNoise
0, PercCap
"""
SIDE = 256


def recon_camera(cam):
    """Pinholes at +-30 degrees about y, 500 units from the origin, 10 px per
    unit on the sheet, looking at the image centre."""
    r = [0.0] * 19
    r[1], r[3], r[7], r[8] = 1, (30 if cam == 0 else -30) * np.pi / 180, 500, 50
    r[9] = r[10] = 0.5 * (SIDE - 1)
    r[17], r[18] = 1, 0.01
    return r


def flow(x, y):
    """The known displacement: uniform plus a gentle gradient (0.1 is one
    pixel on the sheet)."""
    return 0.20 + 0.004 * y, -0.15 - 0.003 * x, 0.25 + 0.003 * x


def render_sheet(cams, rng):
    """Both cameras' exposures: particles in a 0.6 thick sheet about z = 0,
    drawn at m -+ d(m)/2, spots integrated over the pixels."""
    n = int(3.0 * 40 * 32)
    m = np.column_stack([rng.uniform(-20, 20, n), rng.uniform(-16, 16, n), rng.uniform(-0.3, 0.3, n)])
    dia, peak = rng.uniform(2.4, 3.2, n), rng.uniform(3000, 12000, n)
    d = np.column_stack(flow(m[:, 0], m[:, 1]))
    out = [[None, None], [None, None]]
    for e, s in enumerate((-0.5, 0.5)):
        for c in range(2):
            X, Y = cams.worldToImg(m + s * d, c, None).T
            # (X, Y) names the centre of pixel (Y, X)
            img = 200.0 + spots((SIDE, SIDE), X + 0.5, Y + 0.5, peak, dia / 4, reach=4)
            out[c][e] = np.clip(np.rint(img), 0, 65535).astype(np.uint16)
    return out


def geo_cfg(d, mode, out):
    lines = ["%SP00008 stereo job", "cam, nomecal", "plane, NomeCostPiano", "%s/, percorsocal" % d,
             "53, FlagInt", "%d, dewarping mode" % mode, "0, salvarad", "1, first", "2, last", "4, digits",
             "img, ImgRoot", "%s/, InDir" % d, ".b16, InExt", "%s, OutRoot" % out, "%s/, OutDir" % d,
             ".plt, OutExt", "1, OutFlag", "1, WrtFlag", "0, RigaPart", "0, ColPart", "256, end row",
             "256, end column", "0, FlagZonaCom", "-10, zone", "-9, zone", "10, zone", "9, zone", "0, FlagRis",
             "1000, dt", "1, Sfas", "0, FlagRotImg", "0, FlagLog", "-1, StatFlag", "%s/proc.cfg, nomecfgPiv" % d]
    path = d / ("%s.cfg" % out)
    path.write_text("\n".join(lines) + "\n")
    return path


def read_ascii_field(path):
    """Variables of an ASCII Tecplot field, as (J, I) arrays by name."""
    text = path.read_text().splitlines()
    names = [n.strip(' "') for n in text[1].split("=", 1)[1].split(",") if n.strip(' "')]
    zone = next(l for l in text if l.startswith("ZONE"))
    I = int(zone.split("I=")[1].split(",")[0])
    J = int(zone.split("J=")[1].split(",")[0])
    start = text.index(zone) + 1
    values = np.array([[float(v) for v in l.split()] for l in text[start:start + I * J]])
    return {n: values[:, k].reshape(J, I) for k, n in enumerate(names)}


@pytest.fixture(scope="module")
def recon_data(tmp_path_factory):
    d = tmp_path_factory.mktemp("recon")
    for cam in range(2):
        (d / ("cam%d.cal" % cam)).write_text(cal_text(10, recon_camera(cam)))
    (d / "plane.clz").write_text("%SP00007\n% Used resolution=10pix/mm\n% Laser plane constants\n0,\n0,\n0,\n")
    (d / "proc.cfg").write_text(PROC)
    cams = K.MappingFunction()
    assert cams.readCal([str(d / "cam0.cal"), str(d / "cam1.cal")]) == 0
    sets = []
    for n in (1, 2):
        s = render_sheet(cams, np.random.default_rng(100 + n))
        sets.append(s)
        for c in range(2):
            for e, tag in enumerate("ab"):
                write_b16(d / ("img%d_%04d%s.b16" % (c, n, tag)), s[c][e])
    return d, sets


@pytest.mark.parametrize("mode", [1, 0])  # the engine dewarps / the facade dewarps first
def test_stereo_run_gives_the_batch_field(recon_data, mode):
    d, sets = recon_data
    cfg = geo_cfg(d, mode, "geo%d" % mode)
    msg = ctypes.create_string_buffer(1024)
    assert LIBKOVRA.RedozeVUD(str(cfg).encode(), msg) == 0, msg.value

    st = K.Stereo()
    assert st.flagStereo == 1
    assert st.readAllCfgs(str(cfg)) == 0
    assert st.Inp.FlagRad == mode
    assert st.evalCommonZone() == 0
    assert st.initAlloc(None) == 0
    for n, s in zip((1, 2), sets):
        assert st.run(s) == 0
        batch = read_ascii_field(d / ("geo%d_%04d.plt" % (mode, n)))
        for name in ("x", "y", "z", "u", "v", "w", "Info"):
            np.testing.assert_allclose(getattr(st, name), batch[name], rtol=1e-5, atol=1e-5, err_msg=name)
        assert len(st.PD0.It) == len(st.PD1.It) >= 3  # the per-pass records of both cameras
    # And the field is the displacement the images were made with.
    ok = st.Info == 1
    assert ok.mean() >= 0.95
    du, dv, dw = flow(st.x, st.y)
    for got, want, tol in ((st.u, du, 0.03), (st.v, dv, 0.03), (st.w, dw, 0.06)):
        assert np.sqrt(np.mean((got[ok] - want[ok]) ** 2)) / 0.1 < tol


def test_image_lists_are_checked_before_the_set_up():
    img = np.zeros((4, 4), np.uint16)
    for step in (K.Stereo().run, K.StereoDisp().deWarpAndCalcCC):
        for images in ([[img, img]], [[img, img], [img]], [[img, img], (img, img)]):
            with pytest.raises(RuntimeError) as info:
                step(images)
            assert text_after(info, STEREO) == "Expected 2 couples of images per camera \n\n"


def test_stereo_run_errors_and_stop(recon_data):
    d, sets = recon_data
    st = K.Stereo()
    assert st.readAllCfgs(str(geo_cfg(d, 1, "err"))) == 0
    with pytest.raises(RuntimeError) as info:
        st.run(sets[0])
    assert "run needs the set-up of initAlloc" in text_after(info, STEREO)
    assert st.evalCommonZone() == 0 and st.initAlloc(None) == 0
    a0, b0 = sets[0][0]
    cases = [
        (tuple(sets[0]), TypeError, "\n***  Kovra   *** \n*** General Error ***\n", "Input should be a list\n"),
        ([sets[0][0]], RuntimeError, STEREO, "Expected 2 couples of images per camera \n\n"),
        ([[a0.astype(np.float32), b0], sets[0][1]], RuntimeError, STEREO, "expecting a uint16 array\n"),
        ([[a0[:, :128].copy(), b0], sets[0][1]], RuntimeError, STEREO, "expected the dimension 1 to be different\n"),
    ]
    for images, exc, banner, want in cases:
        with pytest.raises(exc) as info:
            st.run(images)
        assert text_after(info, banner) == want
    assert st.run(sets[0]) == 0
    before = st.u.copy()
    # The cameras' per-pass records are assigned as copies, never shared.
    other = K.Stereo()
    other.PD1 = st.PD0
    assert np.array_equal(other.PD1.Fc, st.PD0.Fc) and other.PD1.Fc is not st.PD0.Fc
    st.PD0.Fc[:] = -5
    assert not (other.PD1.Fc == -5).any()
    with pytest.raises(TypeError):
        other.dataProc = st.dataProc

    class Stop(K.PyFunOutPIV):
        def FunOut(self, value, code, handle):
            return 1 if code == 0 else 0

    stop = Stop()
    assert st.initAlloc(K.GetPyFunction(stop)) == 0
    assert st.run(sets[1]) == -1000  # no exception, the previous field stays
    assert np.array_equal(st.u, before)

    class Reenter(K.PyFunOutPIV):
        def FunOut(self, value, code, handle):
            if code == 0:
                st.initAlloc(None)  # would free the images the engine is reading
            return 0

    reenter = Reenter()
    assert st.initAlloc(K.GetPyFunction(reenter)) == 0
    with pytest.raises(RuntimeError) as info:
        st.run(sets[1])
    assert "initAlloc cannot be called while a run is in progress" in text_after(info, STEREO)
    assert np.array_equal(st.u, before)
    K.GetPyFunction(None)
    assert st.initAlloc(None) == 0

    # The inherited 2D run does not dewarp: it refuses a dewarping record.
    with pytest.raises(RuntimeError) as info:
        st.PIV_Run()
    assert text_after(info, "\n***  Kovra   *** \n*** PIV_Run ***\n") == (
        "PIV_Run processes the images as they are: FlagRad must be 0 (not 1)\n")
    # Settings changed from Python after initAlloc are not trusted: the image
    # size cannot leave the size of the images held, other changes are
    # refused by run until initAlloc is called again.
    with pytest.raises(ValueError):
        st.Inp.ImgH = st.Inp.ImgH + 64
    kernel = st.dataProc.FlagInt
    st.dataProc.FlagInt = 3  # no dewarping kernel
    with pytest.raises(RuntimeError):
        st.run(sets[0])
    st.dataProc.FlagInt = kernel
    assert st.initAlloc(None) == 0
    st.Inp.FlagRad = -1
    with pytest.raises(RuntimeError):
        st.run(sets[0])
    with pytest.raises(RuntimeError) as info:
        st.initAlloc(None)
    assert "The dewarping mode FlagRad must be 0" in text_after(info, STEREO)


def test_readme_camera_example_runs_as_written(tmp_path, monkeypatch, capsys):
    import ast
    import os
    import re
    text = open(os.path.join(os.path.dirname(__file__), "..", "..", "README.md")).read()
    block = re.search(r"## Cameras and stereo from Python.*?```python\n(.*?)```", text, re.S).group(1)
    monkeypatch.chdir(tmp_path)
    exec(compile(block, "README camera example", "exec"), {})
    points, rows, cols = capsys.readouterr().out.strip().splitlines()[-1].rsplit(" ", 2)
    assert ast.literal_eval(points) == [[10.0, 5.0, 0.0], [10.0, 5.0, 0.0]]
    assert int(rows) > 100 and int(cols) > 100
