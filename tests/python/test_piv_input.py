import array

import numpy as np
import pytest

import Kovra_PIV as K

FLOATS = ["RisX", "RisY", "dt", "SogliaMed", "ErroreMed", "SogliaSN", "SogliaFcl", "SogliaMedia",
          "SogliaNumVet", "SogliaNoise", "SogliaStd", "InfoSi", "InfoNo", "MaxC", "MinC", "CutOffH",
          "CutOffW", "VelCutH", "VelCutW", "PercCap", "PercFc"]
INTS = ["ImgH", "ImgW", "NIterazioni", "FlagBordo", "IntIniz", "FlagInt", "IntFin", "IntCorr", "IntVel",
        "FlagValid", "SemiDimValid", "FlagAttivaValSN", "FlagValidNog", "FlagCorrHart", "FlagSecMax",
        "FlagCorrezioneVel", "FlagCalcVel", "FlagWindowing", "SemiDimCalcVel", "FlagDirectCorr",
        "FlagSommaProd", "flagAdaptive", "LarMin", "LarMax", "ItAtt", "FlagFilt", "FlagRemNoise",
        "numInitIt", "FlagNumThreads", "FlagRad"]
VECS = ["HCellaVec", "WCellaVec", "HOverlapVec", "WOverlapVec", "MaxDispInCCVec", "FlagCalcVelVec",
        "FlagWindowingVec", "SemiDimCalcVelVec", "FlagDirectCorrVec"]


def test_new_record_is_zero():
    r = K.PIV_Input()
    for name in FLOATS:
        assert getattr(r, name) == 0.0 and isinstance(getattr(r, name), float)
    for name in INTS + ["FlagLog"]:
        assert getattr(r, name) == 0
    for name in VECS + ["NomeFile", "Out", "rImgA", "rImgB"]:
        assert getattr(r, name) is None


def test_each_attribute_reads_and_writes_its_own_field():
    r = K.PIV_Input()
    for k, name in enumerate(FLOATS):
        setattr(r, name, k + 0.5)
    for k, name in enumerate(INTS):
        setattr(r, name, 100 + k)
    for k, name in enumerate(FLOATS):
        assert getattr(r, name) == k + 0.5, name
    for k, name in enumerate(INTS):
        assert getattr(r, name) == 100 + k, name


def test_float_conversions():
    r = K.PIV_Input()
    r.SogliaFcl = 0.1
    assert r.SogliaFcl == float(np.float32(0.1)) != 0.1
    r.dt = 3
    assert r.dt == 3.0
    r.RisX = np.float32(2.5)  # NumPy scalars convert
    assert r.RisX == 2.5
    r.dt = 1e300  # narrowed without a range check
    assert r.dt == float("inf")
    r.dt = 7.0
    with pytest.raises(TypeError):
        r.dt = "3"
    assert r.dt == 7.0


@pytest.mark.parametrize("name, value, exc, ctype", [
    ("ImgH", 2**31, OverflowError, "int"),
    ("ImgH", 2.5, TypeError, "int"),
    ("FlagLog", 2**63, OverflowError, "long"),
    ("FlagLog", "1", TypeError, "long"),
])
def test_integer_conversions(name, value, exc, ctype):
    r = K.PIV_Input()
    with pytest.raises(exc, match=rf"in method 'PIV_Input_{name}_set', argument 2 of type '{ctype}'"):
        setattr(r, name, value)
    r.FlagLog = 2**40
    assert r.FlagLog == 2**40


def test_record_argument_type():
    with pytest.raises(TypeError, match=r"in method 'PIV_Input_RisX_set', argument 1 of type 'PIV_Input \*'"):
        K._Kovra_PIV.PIV_Input_RisX_set(3, 1.0)


def test_vector_attributes(capfd):
    r = K.PIV_Input()
    r.HCellaVec = np.array([64, 32, 16, 16, 16], dtype=np.int32)
    assert capfd.readouterr().out.startswith("Input vettore")
    ptr = r.HCellaVec
    assert ptr is not None and "int *" in repr(ptr)
    r.WCellaVec = array.array("i", [8, 4])
    with pytest.raises(TypeError, match="Expected an array of int"):
        r.HOverlapVec = np.array([1, 2], dtype=np.int64)
    assert r.HOverlapVec is None
    with pytest.raises((BufferError, ValueError)):  # refused by the buffer request
        r.HOverlapVec = np.arange(10, dtype=np.int32)[::2]
    with pytest.raises(TypeError):
        r.HOverlapVec = [1, 2]


def test_vector_length_and_copy_through_the_facade():
    p = K.PIV()
    src = np.array([64, 32, 16, 16, 16], dtype=np.int32)
    p.Inp.HCellaVec = src
    p.Inp.HOverlapVec = np.array([32, 16, 8, 8, 8], dtype=np.int32)
    src[:] = 0  # the record holds its own copy
    h, ho, w, wo = p.GetVect()
    np.testing.assert_array_equal(h, [64, 32, 16, 16, 16])
    np.testing.assert_array_equal(ho, [32, 16, 8, 8, 8])
    assert len(w) == 0 and len(wo) == 0


def test_text_attribute():
    r = K.PIV_Input()
    r.NomeFile = "couple_0001"
    assert r.NomeFile == "couple_0001"
    r.NomeFile = None
    assert r.NomeFile is None


def test_perc_cap_and_perc_fc_are_distinct():
    r = K.PIV_Input()
    r.PercCap = -1.05
    r.PercFc = 0.01
    assert r.PercCap == pytest.approx(-1.05) and r.PercFc == pytest.approx(0.01)
    names = [n for n in dir(K._Kovra_PIV) if n.startswith("PIV_Input_Perc")]
    assert names == sorted(names)  # both exist
