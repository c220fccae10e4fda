"""Stereo records from Python and the StereoBase facade."""
import numpy as np
import pytest

import Kovra_PIV as K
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
    assert b.vect.teta is None  # no cell views before a disparity set-up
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
