import ctypes

import numpy as np
import pytest

from kovra_ctypes import LIBKOVRA, MODULE, Slot, c_text

P = ctypes.py_object
MODULE.initPy()

MODULE.AllCopiaNumpyVect.argtypes = [P, ctypes.POINTER(ctypes.POINTER(ctypes.c_int)), ctypes.POINTER(ctypes.c_int)]
MODULE.AllCopiaNumpyMatAlligned.argtypes = [P, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_int)]
MODULE.AllCopiaNumpyMatAllignedUShort.argtypes = MODULE.AllCopiaNumpyMatAlligned.argtypes
MODULE.checkArrayFloatMatrix.argtypes = [P, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_ssize_t), ctypes.POINTER(ctypes.c_ssize_t)]
MODULE.checkArrayFloatArray.argtypes = [P, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(ctypes.c_ssize_t)]
MODULE.copyPointerMat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
MODULE.CopySingleFloatMatStartFrom1.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
MODULE.CopySingleVectorInt32.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
MODULE.AllPointerCopiaNumpy.restype = ctypes.c_void_p
MODULE.AllPointerCopiaNumpy.argtypes = [P, ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.POINTER(ctypes.c_ssize_t))]
MODULE.copyRealMatToUint16NpArray.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                                              ctypes.c_int]
LIBKOVRA.AmallocCore.restype = ctypes.c_void_p
LIBKOVRA.handmade_aligned_free.argtypes = [ctypes.c_void_p]


def float_matrix(rows, cols):
    """A 1-based-style AmallocArray of floats made by the library, as a
    ctypes pointer table plus a NumPy view of its element block."""
    mat = LIBKOVRA.AmallocCore(1, 4, None, 2, rows, cols)
    table = ctypes.cast(mat, ctypes.POINTER(ctypes.POINTER(ctypes.c_float)))
    flat = np.ctypeslib.as_array(table[0], shape=(rows, cols))
    return mat, flat


def test_vector_copy_in():
    buf = ctypes.POINTER(ctypes.c_int)()
    n = ctypes.c_int(0)
    assert MODULE.AllCopiaNumpyVect(np.array([64, 32, 16], dtype=np.int32), ctypes.byref(buf), ctypes.byref(n)) == 0
    assert n.value == 3 and [buf[i] for i in range(3)] == [64, 32, 16]
    cases = [
        ([1, 2], -11, "Expecting NumPy array"),
        (np.arange(10, dtype=np.int32)[::2], -10, "Expecting 1D CONTIGUOS array"),
        (np.zeros((2, 2), dtype=np.int32), -10, "Expecting 1D CONTIGUOS array"),
        (np.zeros(3, dtype=np.int64), -9, "Expecting an int array "),
    ]
    for obj, code, text in cases:
        assert MODULE.AllCopiaNumpyVect(obj, ctypes.byref(buf), ctypes.byref(n)) == code
        assert c_text("BufWraTmp") == text
        assert n.value == 3 and buf[2] == 16  # a failed check changes nothing


def test_matrix_copy_in_and_type_errors():
    mat = ctypes.c_void_p(None)
    rows, cols = ctypes.c_int(0), ctypes.c_int(0)
    img = np.arange(12, dtype=np.float32).reshape(3, 4)
    assert MODULE.AllCopiaNumpyMatAlligned(img, ctypes.byref(mat), ctypes.byref(rows), ctypes.byref(cols)) == 0
    assert (rows.value, cols.value) == (3, 4)
    table = ctypes.cast(mat, ctypes.POINTER(ctypes.POINTER(ctypes.c_float)))
    assert table[2][3] == 11.0
    before = mat.value
    for bad in (img.astype(np.float64), img.astype(np.int32), img.astype(np.uint16)):
        assert MODULE.AllCopiaNumpyMatAlligned(bad, ctypes.byref(mat), ctypes.byref(rows), ctypes.byref(cols)) == -9
        assert c_text("BufWraTmp") == "Expecting a float array of size 4"
        assert mat.value == before and (rows.value, cols.value) == (3, 4)
    assert MODULE.AllCopiaNumpyMatAlligned(img.T, ctypes.byref(mat), ctypes.byref(rows), ctypes.byref(cols)) == -10
    LIBKOVRA.handmade_aligned_free(mat)
    umat = ctypes.c_void_p(None)
    assert MODULE.AllCopiaNumpyMatAllignedUShort(img, ctypes.byref(umat), ctypes.byref(rows), ctypes.byref(cols)) == -9
    assert c_text("BufWraTmp") == "Expecting an unsigned short array"


def test_checks_and_texts():
    t, r, c = ctypes.c_int(0), ctypes.c_ssize_t(0), ctypes.c_ssize_t(0)
    a = np.zeros((480, 512), dtype=np.float64)
    assert MODULE.checkArrayFloatMatrix(a, 2, ctypes.byref(t), ctypes.byref(r), ctypes.byref(c)) == 0
    assert (t.value, r.value, c.value) == (12, 480, 512)
    t, c = ctypes.c_int(0), ctypes.c_ssize_t(640)
    assert MODULE.checkArrayFloatMatrix(a, 2, ctypes.byref(t), ctypes.byref(r), ctypes.byref(c)) == -101
    assert MODULE.errCheckArray(-101) == -101
    assert c_text("BufWraTmp") == "expected the dimension 1 to be different"
    t, r, c = ctypes.c_int(0), ctypes.c_ssize_t(100), ctypes.c_ssize_t(512)
    assert MODULE.checkArrayFloatMatrix(a, 2, ctypes.byref(t), ctypes.byref(r), ctypes.byref(c)) == -102
    t = ctypes.c_int(4)
    assert MODULE.checkArrayFloatMatrix(a, 2, ctypes.byref(t), ctypes.byref(r), ctypes.byref(c)) == -3
    t = ctypes.c_int(0)
    assert MODULE.checkArrayFloatMatrix(a.astype(np.float32), 2, ctypes.byref(t), ctypes.byref(ctypes.c_ssize_t(0)),
                                        ctypes.byref(ctypes.c_ssize_t(0))) == 0 and t.value == 11
    assert MODULE.checkArrayFloatMatrix([1], 2, ctypes.byref(t), ctypes.byref(r), ctypes.byref(c)) == -1
    assert MODULE.checkArrayFloatMatrix(np.zeros(3), 2, ctypes.byref(t), ctypes.byref(r), ctypes.byref(c)) == -2
    assert MODULE.checkArrayFloatMatrix(a[:, ::2], 2, ctypes.byref(t), ctypes.byref(r), ctypes.byref(c)) == -4
    dims = (ctypes.c_ssize_t * 3)(0, 5, 0)
    assert MODULE.checkArrayFloatArray(np.zeros((2, 4, 3)), 3, ctypes.byref(ctypes.c_int(0)), dims) == -102
    texts = {-1: "expecting a NumPy array", -2: "wrong number of dimension in the array",
             -3: "expecting a uint16 array", -4: "expecting a 2D CONTIGUOS array",
             -106: "expected the dimension 6 to be different", -107: "Unkown error"}
    for code, text in texts.items():
        assert MODULE.errCheckArray(code) == code
        assert c_text("BufWraTmp") == text
    ctypes.memmove(ctypes.addressof((ctypes.c_char * 1024).in_dll(MODULE, "BufWraTmp")), b"keep\0", 5)
    assert MODULE.errCheckArray(0) == 0 and c_text("BufWraTmp") == "keep"


def test_copy_out_from_one_based_matrix():
    mat, flat = float_matrix(4, 3)
    flat[:] = np.arange(12, dtype=np.float32).reshape(4, 3)
    slot = Slot()
    assert MODULE.CopySingleFloatMatStartFrom1(slot.ref(), mat, 3, 2) == 0
    out = slot.take()
    assert out.dtype == np.float32 and out.shape == (3, 2)
    np.testing.assert_array_equal(out, flat[1:4, 1:3])
    LIBKOVRA.handmade_aligned_free(mat)
    v = (ctypes.c_int * 3)(5, 6, 7)
    assert MODULE.CopySingleVectorInt32(slot.ref(), v, 3) == 0
    np.testing.assert_array_equal(slot.take(), [5, 6, 7])


def test_view_writes_through_and_row_tables():
    mat, flat = float_matrix(2, 3)
    slot = Slot()
    assert MODULE.copyPointerMat(11, slot.ref(), ctypes.cast(mat, ctypes.POINTER(ctypes.c_void_p))[0], 2, 3) == 0
    view = slot.take()
    view[1, 2] = 42.0
    assert flat[1, 2] == 42.0
    assert view.flags.writeable and not view.flags.owndata
    del view
    LIBKOVRA.handmade_aligned_free(mat)

    a = np.arange(6, dtype=np.float64).reshape(2, 3)
    dims = ctypes.POINTER(ctypes.c_ssize_t)()
    tables = MODULE.AllPointerCopiaNumpy(a, 8, 2, ctypes.byref(dims))
    assert tables and (dims[0], dims[1]) == (2, 3)
    rows = ctypes.cast(tables, ctypes.POINTER(ctypes.POINTER(ctypes.c_double)))
    assert rows[1][2] == 5.0
    LIBKOVRA.handmade_aligned_free(ctypes.c_void_p(tables))
    assert MODULE.AllPointerCopiaNumpy(a, 4, 2, ctypes.byref(dims)) is None
    assert c_text("BufWraTmp") == "Expecting 2D CONTIGUOS array with the size of the element:4"


def test_uint16_writer_checks_writeable_and_clamps():
    mat, flat = float_matrix(1, 3)
    flat[0] = [-3.0, 70000.0, 12.7]
    target = np.zeros((1, 3), dtype=np.uint16)
    slot = Slot()
    slot.ptr = ctypes.c_void_p(id(target))
    assert MODULE.copyRealMatToUint16NpArray(slot.ref(), mat, None, 1, 3) == 0
    np.testing.assert_array_equal(target, [[0, 65535, 12]])
    target.flags.writeable = False
    assert MODULE.copyRealMatToUint16NpArray(slot.ref(), mat, None, 1, 3) == -1
    LIBKOVRA.handmade_aligned_free(mat)


def test_copy_in_refuses_dimensions_beyond_int(tmp_path):
    # The records keep their sizes as ints: an array with a longer side must
    # be refused, not copied under a truncated size.  Sparse file mappings
    # give such arrays without memory behind them.
    long_side = 2 ** 32 + 5
    img = np.memmap(tmp_path / "wide.f32", dtype=np.float32, mode="w+", shape=(1, long_side))
    mat = ctypes.c_void_p(None)
    rows, cols = ctypes.c_int(7), ctypes.c_int(7)
    assert MODULE.AllCopiaNumpyMatAlligned(img, ctypes.byref(mat), ctypes.byref(rows), ctypes.byref(cols)) == -10
    assert c_text("BufWraTmp") == "Array too large: a side of %d elements, more than 2147483647" % long_side
    assert mat.value is None and (rows.value, cols.value) == (7, 7)

    vec = np.memmap(tmp_path / "long.i32", dtype=np.int32, mode="w+", shape=(2 ** 31 + 1,))
    buf = ctypes.POINTER(ctypes.c_int)()
    n = ctypes.c_int(3)
    assert MODULE.AllCopiaNumpyVect(vec, ctypes.byref(buf), ctypes.byref(n)) == -10
    assert n.value == 3 and not buf

    import Kovra_PIV as K
    p = K.PIV()
    with pytest.raises(RuntimeError, match="Array too large: a side of 4294967301 elements"):
        p.SetImg([img, img])
    assert (p.Inp.ImgH, p.Inp.ImgW) == (0, 0)
    del img, vec
