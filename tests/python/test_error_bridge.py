import ctypes

import pytest

from kovra_ctypes import MODULE, c_text

BANNER = "\n***  Kovra   *** \n*** {} ***\n"

MODULE.WraPIV_Err.restype = ctypes.c_int
MODULE.WraPIV_Err.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.py_object]
MODULE.isErrorSetWraPIVErr.argtypes = [ctypes.c_int]
MODULE.errReadingCfg.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]


def set_tmp(text):
    buf = (ctypes.c_char * 1024).in_dll(MODULE, "BufWraTmp")
    buf.value = text.encode()


def raise_err(context, sub, cls=None):
    with pytest.raises(Exception) as info:
        MODULE.WraPIV_Err(context, sub, cls if cls is not None else ctypes.py_object())
    MODULE.isErrorSetWraPIVErr(1)
    return info


@pytest.mark.parametrize(
    "context, sub, cls, exc, name, detail",
    [
        (-1005, 2, None, RuntimeError, "SetVect", "Expected 2-4 elements in the input list\n"),
        (-1006, 2, None, RuntimeError, "SetWindowingVect", "Expected 5 elements in the input list\n"),
        (-1010, 2, None, RuntimeError, "SetImg", "Expected 2 images in the input list\n"),
        (-3, -3, None, TypeError, "General Error", "Input should be a list\n"),
        (-1000, 2, None, RuntimeError, "PIV_Run", "Void images\n\n"),
        (-1000, 7, None, RuntimeError, "PIV_Run", "Unknown error\n\n"),
        (-1012, 3, ValueError, ValueError, "Calibration", "Point not found\n"),
        (-1012, -5, ValueError, TypeError, "Calibration", "Wrong type\n"),
        (-1012, -4, None, RuntimeError, "Calibration",
         "The chosen plane (or camera) is outside the boundaries\n"),
        (-1012, 4, None, RuntimeError, "Calibration", "The minimum number of cameras is 1\n"),
        (-1011, -4, None, RuntimeError, "readCfg", "Unknown error\n\n"),
        (-1014, -5, None, TypeError, "Stereo", "Wrong type\n"),
        (-1013, 9, None, RuntimeError, "Zevad Piv", "Unknown error\n\n"),
    ],
)
def test_banner_and_detail(context, sub, cls, exc, name, detail):
    info = raise_err(context, sub, cls)
    assert info.type is exc
    assert str(info.value) == BANNER.format(name) + detail


def test_memory_and_temp_details():
    set_tmp("Dimensions: 3*4; size=4\n")
    info = raise_err(-1000, -1)
    assert info.type is MemoryError
    assert str(info.value) == BANNER.format("PIV_Run") + "Memory allocation\n\nDimensions: 3*4; size=4\n\n"
    info = raise_err(-1015, -1)
    assert info.type is MemoryError
    assert str(info.value).startswith(BANNER.format("Anisotropic Diffusion"))
    set_tmp("some detail")
    info = raise_err(-1011, -2)
    assert str(info.value) == BANNER.format("readCfg") + "some detail\n"


def test_unknown_context_appends_to_previous_text():
    raise_err(-1005, 2)
    info = raise_err(-77, 2)
    assert str(info.value) == BANNER.format("SetVect") + "Expected 2-4 elements in the input list\n"


def test_engine_code_text():
    with_code = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_long, ctypes.c_long, ctypes.py_object,
                                  ctypes.c_int)(("WraPIV_Err", MODULE))
    with pytest.raises(RuntimeError) as info:
        with_code(-1000, 1, ctypes.py_object(), -5)
    MODULE.isErrorSetWraPIVErr(1)
    assert str(info.value) == (BANNER.format("PIV_Run") + "Error from Kovra-PIV library\n\n"
                               "Not enough correct vectors: check the validation criteria\n")


def test_long_text_is_cut_to_the_buffer():
    set_tmp("x" * 1000)
    info = raise_err(-1011, -2)
    assert len(str(info.value)) == 1023


def test_flag_protocol():
    raise_err(-1005, 2)  # consumed by the helper
    assert MODULE.isErrorSetWraPIVErr(0) == 0
    with pytest.raises(RuntimeError):
        MODULE.WraPIV_Err(-1005, 2, ctypes.py_object())
    assert MODULE.isErrorSetWraPIVErr(0) == 1
    assert MODULE.isErrorSetWraPIVErr(1) == 1
    assert MODULE.isErrorSetWraPIVErr(1) == 0
    MODULE.setErrorSetWraPIVErr(1)
    assert MODULE.isErrorSetWraPIVErr(1) == 1


@pytest.mark.parametrize(
    "code, tag, text",
    [
        (-12, None, "Error reading line 12 of cfg file a.cfg"),
        (-1000, None, "Error opening the cfg file:a.cfg"),
        (-2000, b"%Ky000N5-extra", 'Error reading TAG of the .cfg file a.cfg or TAG "%Ky000N5" unknown'),
    ],
)
def test_err_reading_cfg(code, tag, text):
    assert MODULE.errReadingCfg(code, b"a.cfg", tag) == code
    assert c_text("BufWraTmp") == text
