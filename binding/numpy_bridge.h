/* Kovra binding - the NumPy array bridge.
 *
 * Free functions through which the facades exchange arrays with NumPy.
 * Every failure leaves its text in BufWraTmp (see wrapiv_err.h) and returns
 * a negative code or a null pointer; the facade then raises through
 * WraPIV_Err with sub-code -2.  Element types are NumPy's type numbers:
 * int32 5 (NPY_INT), uint16 4, float32 11 (Vok_Real), float64 12.
 *
 * NumPy import
 *   initPy()  imports NumPy's array interface for this unit (each unit of
 *       the binding keeps its own table and import routine) and records
 *       the running NumPy's C-API feature version.  On failure it prints
 *       the pending error, sets ImportError "numpy._core.multiarray failed
 *       to import" and, like on success, returns 0.
 *   numpyFeatureVersion()  that recorded version (0 before a successful
 *       import); numpyReady() 1 when this unit's table is usable.
 *
 * Copy-in (0, or NPB_ERR_NOT_ARRAY, NPB_ERR_SHAPE, NPB_ERR_ELEMENT_TYPE,
 * NPB_ERR_TOO_LARGE, NPB_ERR_MEMORY, tested in this order; a failed check
 * changes nothing)
 *   AllCopiaNumpyVect            1-D int32 -> new heap block (old one freed)
 *   AllCopiaNumpyVectAligned     the same with 64-byte aligned blocks
 *   AllCopiaNumpyMatAlligned     2-D float32 -> new Vok_Real matrix
 *   AllCopiaNumpyMatAllignedUShort  2-D uint16 -> new unsigned short matrix
 *
 * Row-pointer tables over NumPy data
 *   AllPointerCopiaNumpy(array, elemSize, nDims, &dims)  tables over the
 *       array's own data (no copy), or NULL.
 *
 * Checks
 *   checkArrayFloatMatrix, checkArrayFloatArray  0, or NPB_ERR_CHECK_*
 *       (below; they never raise); errCheckArray(code) writes the text of
 *       a code.
 *
 * Copy-out into a new array held in a slot (0, or NPB_ERR_NEW_ARRAY with
 * the slot NULL; the slot's previous array is always released)
 *   CopySingleFloatMatStartFrom1  (1-based engine matrices), CopySingleFloatMat,
 *   CopySingleVectorInt32, CopySingleVectorInt, CopySingleVectorVokReal,
 *   CopySingleVectorDouble; allocNumPyMat, allocNumPyArray (uninitialised).
 *
 * Views on library memory (writeable, not owning the data; 0, or
 * NPB_ERR_NEW_ARRAY with the slot NULL)
 *   copyPointerVet, copyPointerMat, copyPointerArray.
 *
 * Writers into the array already in a slot (no check of its shape or type;
 * 0, or NPB_ERR_NOT_WRITABLE when the slot holds no writeable array)
 *   copyDoubleMat, copyInt32Mat, copyRealMatToUint16NpArray (values are
 *   clamped to 0..65535 before truncation).
 *
 * Image converters (no checks; 0)
 *   copyNumPyImgToVokReal, copyNumPyImgToFloatDouble.
 *
 * Handing a record's block over to the views the host still holds
 *   A view does not own its memory: the record that owns the block frees
 *   it.  Before a record frees or replaces a block, its facade hands the
 *   block over: when the array in the slot is the facade's own view on the
 *   block and the host holds it too, the block becomes the array's base
 *   through a capsule (freed with `heap` ? free : handmade_aligned_free
 *   when the last reference goes) and the record's pointer is cleared, so
 *   that the record's release leaves the block alone.  The slot is emptied
 *   in every case.
 *   kyHandOverSlot(slot, block, data, heap)  true when the block was taken.
 *   kyHandOverVec(slot, field, heap)    a plain block whose data is field.
 *   kyHandOverArray(slot, field)        an AmallocArray of any rank: the
 *       block is the level-0 table, the view's data its first element.
 *   Memory that cannot be handed over (a field inside the facade itself)
 *   is shown through kyViewWithBase(view, owner): a new array on the
 *   view's memory (type, shape, strides, writeability) whose base is
 *   owner, the Python object that keeps that memory alive (no base for a
 *   NULL owner); NULL with a Python error when it cannot be made.
 *
 * All functions run on the thread holding the interpreter lock.  Writes
 * into a host array (the writers) check that the array is writeable.
 */
#ifndef KOVRA_NUMPY_BRIDGE_H
#define KOVRA_NUMPY_BRIDGE_H

#include <Python.h>

#include <cstdint>

#include "core/kovra_types.h"

typedef intptr_t ky_npy_intp; /* same as npy_intp */

/* Codes of the copy-in functions (text in BufWraTmp). */
#define NPB_ERR_NOT_ARRAY (-11)    /* not a NumPy array (or NumPy not imported) */
#define NPB_ERR_SHAPE (-10)        /* wrong number of dimensions, or not C-contiguous */
#define NPB_ERR_ELEMENT_TYPE (-9)  /* wrong element type */
#define NPB_ERR_TOO_LARGE (-10)    /* a side longer than INT_MAX elements */
#define NPB_ERR_MEMORY (-1)        /* the new buffer could not be allocated */

/* Codes of checkArrayFloatMatrix and checkArrayFloatArray (no text; see
 * errCheckArray). */
#define NPB_ERR_CHECK_NOT_ARRAY (-1)   /* not a NumPy array (or NumPy not imported) */
#define NPB_ERR_CHECK_RANK (-2)        /* wrong number of dimensions */
#define NPB_ERR_CHECK_TYPE (-3)        /* wrong element type */
#define NPB_ERR_CHECK_CONTIGUOUS (-4)  /* not C-contiguous */
#define NPB_ERR_CHECK_DIM (-101)       /* dimension k differs from the one asked: NPB_ERR_CHECK_DIM - k */
#define NPB_ERR_CHECK_COLS (-101)      /* checkArrayFloatMatrix: the columns differ */
#define NPB_ERR_CHECK_ROWS (-102)      /* checkArrayFloatMatrix: the rows differ */
#define NPB_ERR_CHECK_DIM_LAST (-106)  /* the last dimension code errCheckArray names */

/* Codes of the copy-out, view and writer functions (text in BufWraTmp). */
#define NPB_ERR_NEW_ARRAY (-1)     /* the new array could not be made: the slot is NULL */
#define NPB_ERR_NOT_WRITABLE (-1)  /* writers: the slot holds no writeable NumPy array */

KY_EXTERN_C_BEGIN
KY_EXPORT int initPy(void);
KY_EXPORT int numpyFeatureVersion(void);
KY_EXPORT int numpyReady(void);

KY_EXPORT int AllCopiaNumpyVect(PyObject *array, int **buf, int *n);
KY_EXPORT int AllCopiaNumpyVectAligned(PyObject *array, int **buf, int *n);
KY_EXPORT int AllCopiaNumpyMatAlligned(PyObject *array, Vok_Real ***mat, int *rows, int *cols);
/* True when the array is a contiguous 2-D float32 array of rows x cols
 * (an image that kyCopyNumpyMatInto can copy into a matrix of that size). */
bool kyNumpyMatFits(PyObject *array, int rows, int cols);
/* Copies two such arrays into the rows x cols matrices ma and mb
 * (contiguous), with up to `threads` threads (the copy of a large couple
 * is bound by one core's memory bandwidth, not the machine's).  Needs no
 * interpreter lock while both arrays are held. */
void kyCopyNumpyPairInto(PyObject *a, PyObject *b, Vok_Real **ma, Vok_Real **mb, int rows, int cols,
                         int threads);
KY_EXPORT int AllCopiaNumpyMatAllignedUShort(PyObject *array, unsigned short ***mat, int *rows, int *cols);

KY_EXPORT void *AllPointerCopiaNumpy(PyObject *array, int elemSize, int nDims, ky_npy_intp **dims);

KY_EXPORT int checkArrayFloatMatrix(PyObject *array, int nd, int *type, ky_npy_intp *rows, ky_npy_intp *cols);
KY_EXPORT int checkArrayFloatArray(PyObject *array, int nd, int *type, ky_npy_intp dims[]);
KY_EXPORT int errCheckArray(int code);

KY_EXPORT int CopySingleFloatMatStartFrom1(PyObject **slot, Vok_Real **mat, int rows, int cols);
KY_EXPORT int CopySingleFloatMat(PyObject **slot, Vok_Real **mat, int rows, int cols);
KY_EXPORT int CopySingleVectorInt32(PyObject **slot, const int *v, int n);
KY_EXPORT int CopySingleVectorInt(PyObject **slot, const int *v, int n);
KY_EXPORT int CopySingleVectorVokReal(PyObject **slot, const Vok_Real *v, int n);
KY_EXPORT int CopySingleVectorDouble(PyObject **slot, const double *v, int n);
KY_EXPORT int allocNumPyMat(PyObject **slot, int rows, int cols, int type);
KY_EXPORT int allocNumPyArray(PyObject **slot, int nd, const ky_npy_intp *dims, int type);

KY_EXPORT int copyPointerVet(int type, PyObject **slot, void *data, int n);
KY_EXPORT int copyPointerMat(int type, PyObject **slot, void *data, int rows, int cols);
KY_EXPORT int copyPointerArray(int type, PyObject **slot, void *data, int nd, const ky_npy_intp *dims);

KY_EXPORT int copyDoubleMat(PyObject **slot, double **mat, int rows, int cols);
KY_EXPORT int copyInt32Mat(PyObject **slot, int **mat, int rows, int cols);
KY_EXPORT int copyRealMatToUint16NpArray(PyObject **slot, Vok_Real **fmat, double **dmat, int rows, int cols);

KY_EXPORT int copyNumPyImgToVokReal(PyObject *image, Vok_Real **dst, int64_t rows, int64_t cols);
KY_EXPORT int copyNumPyImgToFloatDouble(PyObject *image, Vok_Real **f, imgPre_Real **d, int64_t rows, int64_t cols);
KY_EXTERN_C_END

/* Releases the reference held by an array slot and clears it. */
void kyReleaseSlot(PyObject **slot);

bool kyHandOverSlot(PyObject **slot, void *block, const void *data, bool heap);
PyObject *kyViewWithBase(PyObject *view, PyObject *owner);

template <typename T>
void kyHandOverVec(PyObject **slot, T *&field, bool heap = false) {
  if (kyHandOverSlot(slot, field, field, heap)) field = nullptr;
}

/* The first element of an AmallocArray, reached through its tables. */
template <typename T>
const void *kyFirstElement(T *p) {
  return p;
}
template <typename T>
const void *kyFirstElement(T **p) {
  return kyFirstElement(p[0]);
}

template <typename T>
void kyHandOverArray(PyObject **slot, T **&field) {
  if (field && kyHandOverSlot(slot, field, kyFirstElement(field), false)) field = nullptr;
  else kyReleaseSlot(slot);
}

#endif /* KOVRA_NUMPY_BRIDGE_H */
