"""Numbers and bytes of configuration files as the facades report them: a
value that is not wholly a number of its type is a reading error of its
line, and bytes of a file that are not UTF-8 reach the message escaped
instead of turning the error into a UnicodeDecodeError."""
import ctypes

import pytest

import Kovra_PIV as K
from kovra_ctypes import MODULE

READCFG = "\n***  Kovra   *** \n*** readCfg ***\n"

MODULE.WraPIV_Err.restype = ctypes.c_int
MODULE.WraPIV_Err.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.py_object]
MODULE.isErrorSetWraPIVErr.argtypes = [ctypes.c_int]

# A processing-parameter file of the oldest layout: forty-eight scalars.
OLD_PROC = ["64", "64", "16", "16", "32", "32", "16", "16", "0", "0", "0", "0", "8", "1.3", "2.25",
            "0.5", "0.1", "0.2", "0", "1", "2", "3", "1", "0", "3", "53", "1", "1", "53", "3", "0.5",
            "0.1", "16", "16", "0", "0", "1", "0", "2", "0", "0", "0", "0", "0", "0", "0", "0", "0"]


def proc_file(path, values):
    path.write_text("%Ky00003 oldest layout\n" + "".join(v + ", value\n" for v in values))
    return str(path)


@pytest.mark.parametrize(
    "index, text, line",
    [
        (1, "4294967306", 3),   # Wi: wraps to 10 by a plain conversion
        (0, "64.0", 2),         # Hi: a fraction is no integer
        (14, "2.25O", 16),      # SogliaMed: a letter glued to a real
        (14, "nan", 16),
        (12, "0x8", 14),        # validation code in hexadecimal
    ],
)
def test_processing_file_refuses_values_that_are_not_numbers_of_their_type(tmp_path, index, text, line):
    values = list(OLD_PROC)
    values[index] = text
    path = proc_file(tmp_path / "proc.cfg", values)
    with pytest.raises(RuntimeError) as info:
        K.PIV().readCfgProc(path)
    assert str(info.value) == READCFG + "Error reading line %d of cfg file %s\n" % (line, path)


def test_processing_file_takes_free_text_after_a_blank(tmp_path):
    values = list(OLD_PROC)
    values[0] = "64 px"
    assert K.PIV().readCfgProc(proc_file(tmp_path / "proc.cfg", values)) == 0


@pytest.mark.parametrize(
    "field, text, line",
    [
        ("step x", "nan", 9),
        ("step y", "-inf", 10),
        ("threshold", "inf", 12),
        ("threshold", "1e999", 12),
        ("plane z", "nan", 27),
        ("plane z", "1O", 27),
    ],
)
def test_calibration_file_refuses_non_finite_values_at_read_time(tmp_path, field, text, line):
    values = {"step x": "5", "step y": "4.5", "threshold": "0.6", "plane z": "0"}
    values[field] = text
    lines = ["./img/", ".tif", "[1 ]", "./out/", "cal", "1", values["step x"], values["step y"], "2",
             values["threshold"], "15", "[0 0 0 0 0 0]", "[10 1 0.0065]", "1280", "1024", "0", "0", "0",
             "1", "2", "3", "1"]
    text_ = "%TARVO00 calibration\n% comment\n" + "".join(v + ", v\n" for v in lines)
    text_ += "%Plane\na, root\n" + values["plane z"] + ", z\n"
    path = tmp_path / "c.cfg"
    path.write_text(text_)
    with pytest.raises(RuntimeError) as info:
        K.Cal().readCfg(str(path))
    assert str(info.value) == READCFG + "Error reading line %d of cfg file %s\n" % (line, path)


@pytest.mark.parametrize("reader", [
    lambda p: K.PIV().readCfgProc(p),
    lambda p: K.Cal().readCfg(p),
    lambda p: K.StereoDisp().readCfg(p),
])
def test_tag_bytes_that_are_not_utf8_are_escaped(tmp_path, reader):
    path = tmp_path / "t.cfg"
    path.write_bytes(b"%Ky\xff\xfe\x0100 bad tag\n16, x\n")
    with pytest.raises(RuntimeError) as info:
        reader(str(path))
    assert str(info.value) == (READCFG + 'Error reading TAG of the .cfg file %s or TAG "%%Ky\\xff\\xfe\\x0100" '
                               "unknown\n" % path)


def test_any_message_bytes_that_are_not_utf8_are_escaped():
    # A detail text quoting file bytes: valid UTF-8 stays as it is, the
    # other bytes are written as \xNN.
    buf = (ctypes.c_char * 1024).in_dll(MODULE, "BufWraTmp")
    buf.value = "line \xb0: ".encode() + b"ab\xffc\xc3"
    with pytest.raises(RuntimeError) as info:
        MODULE.WraPIV_Err(-1014, -2, ctypes.py_object())
    MODULE.isErrorSetWraPIVErr(1)
    assert str(info.value) == "\n***  Kovra   *** \n*** Stereo ***\nline \xb0: ab\\xffc\\xc3\n"
