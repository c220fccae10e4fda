import pytest

import Kovra_PIV as K
import _Kovra_PIV


def test_version_texts():
    assert K.Version(0) == "Kovra 0.2.12 - 2026"
    assert K.Version(1).startswith("Version 5.6.084 - 3.4.2026\n")
    for mode in (7, -5, 2):
        text = K.Version(mode)
        assert text.split("\n")[0] == "5.6.084 - 3.4.2026"
        assert len(text.rstrip("\n").split("\n")) == 4
    assert K.Version(15).split("\n")[0] == "5.6.084 - 3.4.2026  - "
    assert K.Version(15).endswith("\n")


@pytest.mark.parametrize(
    "arg, exc",
    [(2**31, OverflowError), (-(2**31) - 1, OverflowError), ("1", TypeError), (1.5, TypeError)],
)
def test_version_bad_arguments(arg, exc):
    with pytest.raises(exc, match=r"in method 'Version', argument 1 of type 'Moduli'"):
        K.Version(arg)


def test_size_of_real():
    assert K.SizeOfReal() == 4
    with pytest.raises(TypeError):
        K.SizeOfReal(1)


def test_constants():
    names = ["Kovra", "PIV", "TrTomo", "TrPathOld", "TrPath", "Disparity",
             "DisparityAvgCorr", "RedozeVUD", "Soloff", "RoroRAR", "piv3d",
             "SelfCal", "TomoPI", "RotCalib", "ParCorr", "Calib"]
    for value, name in enumerate(names):
        assert getattr(_Kovra_PIV, "MOD_" + name) == value
        assert type(getattr(K, "MOD_" + name)) is int
    assert (K.IDEN_INT, K.IDEN_DOUBLE, K.IDEN_FLOAT, K.IDEN_LONG) == ("i", "d", "f", "l")
