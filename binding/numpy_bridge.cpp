/* NumPy array bridge: copy-in, copy-out, views and checks. */
#define NPY_TARGET_VERSION NPY_1_23_API_VERSION
#include "binding/numpy_bridge.h"

#include <numpy/arrayobject.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "binding/wrapiv_err.h"
#include "core/amalloc.h"
#include "core/kyomp.h"

namespace {

// Zero until initPy completes a successful import; numpyFeatureVersion returns it as is, so zero
// also means the import failed or never ran.
int g_featureVersion = 0;

// Each entry point that touches the NumPy API checks the table first: without it, the text goes to
// BufWraTmp and the caller returns its own failure code.
bool tableReady() {
  if (PyArray_API) return true;
  snprintf(BufWraTmp, sizeof BufWraTmp, "The NumPy array interface is not available (import failed)");
  return false;
}

inline PyArrayObject *arr(PyObject *o) { return reinterpret_cast<PyArrayObject *>(o); }

/* Shared front of the copy-in functions: array type, rank with contiguity,
 * element type.  Returns 0 or the failing code with its text written. */
int checkCopyIn(PyObject *o, int nd, int type, const char *rankText, const char *typeText) {
  // A missing table is reported under NPB_ERR_NOT_ARRAY, but with the "not available" text rather
  // than "Expecting NumPy array".
  if (!tableReady()) return NPB_ERR_NOT_ARRAY;
  if (!o || !PyArray_Check(o)) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "Expecting NumPy array");
    return NPB_ERR_NOT_ARRAY;
  }
  // Rank and contiguity share one code and one text, so a non-contiguous array of the right rank
  // is reported with rankText.
  if (PyArray_NDIM(arr(o)) != nd || !PyArray_IS_C_CONTIGUOUS(arr(o))) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "%s", rankText);
    return NPB_ERR_SHAPE;
  }
  // The element type must match exactly; nothing is converted.
  if (PyArray_TYPE(arr(o)) != type) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "%s", typeText);
    return NPB_ERR_ELEMENT_TYPE;
  }
  // The records keep their sizes as ints: a longer side would be copied
  // under a truncated size.
  for (int k = 0; k < nd; ++k) {
    if (PyArray_DIM(arr(o), k) > INT_MAX) {
      snprintf(BufWraTmp, sizeof BufWraTmp, "Array too large: a side of %zd elements, more than %d",
               (ssize_t)PyArray_DIM(arr(o), k), INT_MAX);
      return NPB_ERR_TOO_LARGE;
    }
  }
  return 0;
}

// The previous buffer in *buf is freed first, so it must be null or come from the allocator of the
// same flag. *n is written before allocating, so after a memory failure it holds the new length
// while *buf is null.
int copyVector(PyObject *o, int **buf, int *n, bool aligned) {
  int rc = checkCopyIn(o, 1, NPY_INT32, "Expecting 1D CONTIGUOS array", "Expecting an int array ");
  if (rc) return rc;
  const npy_intp len = PyArray_DIM(arr(o), 0);
  *n = (int)len;
  if (aligned) {
    handmade_aligned_free(*buf);
    *buf = nullptr;
    *buf = static_cast<int *>(handmade_aligned_malloc(sizeof(int) * (size_t)len, 64));
  } else {
    free(*buf);
    *buf = static_cast<int *>(malloc(sizeof(int) * (size_t)(len > 0 ? len : 1)));
  }
  if (!*buf) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "Memory allocation");
    return NPB_ERR_MEMORY;
  }
  if (len > 0) memcpy(*buf, PyArray_DATA(arr(o)), sizeof(int) * (size_t)len);
  return 0;
}

// Rows and columns are written before allocating; the old matrix is freed with
// handmade_aligned_free. The single memcpy into row 0 fills every row, so the copy relies on the
// rows lying back to back from row 0. An empty array copies nothing.
template <typename T>
int copyMatrix(PyObject *o, T ***mat, int *rows, int *cols, int type, const char *typeText) {
  int rc = checkCopyIn(o, 2, type, "Expecting 2D CONTIGUOS array", typeText);
  if (rc) return rc;
  *rows = (int)PyArray_DIM(arr(o), 0);
  *cols = (int)PyArray_DIM(arr(o), 1);
  handmade_aligned_free(*mat);
  *mat = static_cast<T **>(AmallocCore(0, (int)sizeof(T), nullptr, 2, *rows, *cols));
  if (!*mat) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "Memory allocation");
    return NPB_ERR_MEMORY;
  }
  const size_t bytes = (size_t)(*rows) * (size_t)(*cols) * sizeof(T);
  if (bytes) memcpy((*mat)[0], PyArray_DATA(arr(o)), bytes);
  return 0;
}

/* Creates a new array into the slot (the old one released first).  On
 * failure the Python error is cleared and the slot left NULL. */
bool newArrayInSlot(PyObject **slot, int nd, const npy_intp *dims, int type, void *data, int flags) {
  // The slot is released before anything else, so on any failure it is left null. With data, the
  // array wraps that memory without copying it; without data, NumPy allocates a fresh,
  // uninitialised block.
  kyReleaseSlot(slot);
  if (!tableReady()) return false;
  PyObject *a = data ? PyArray_New(&PyArray_Type, nd, const_cast<npy_intp *>(dims), type, nullptr, data, 0, flags,
                                   nullptr)
                     : PyArray_SimpleNew(nd, const_cast<npy_intp *>(dims), type);
  if (!a) {
    PyErr_Clear();
    return false;
  }
  *slot = a;
  return true;
}

bool writableSlotArray(PyObject **slot) {
  if (!tableReady()) return false;
  if (!slot || !*slot || !PyArray_Check(*slot)) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "Expecting NumPy array");
    return false;
  }
  if (!PyArray_ISWRITEABLE(arr(*slot))) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "The NumPy array is not writeable");
    return false;
  }
  return true;
}

}  // namespace

// Accepts a null slot and a null *slot; afterwards *slot is always null.
void kyReleaseSlot(PyObject **slot) {
  if (!slot) return;
  Py_XDECREF(*slot);
  *slot = nullptr;
}

namespace {

// Each name must match between PyCapsule_New and PyCapsule_GetPointer in the destructor, or the
// lookup fails.
constexpr const char *kAlignedBlock = "kovra.block.aligned";
constexpr const char *kHeapBlock = "kovra.block.heap";

void freeAlignedBlock(PyObject *cap) { handmade_aligned_free(PyCapsule_GetPointer(cap, kAlignedBlock)); }
void freeHeapBlock(PyObject *cap) { free(PyCapsule_GetPointer(cap, kHeapBlock)); }

}  // namespace

// The result tells the caller who frees the block: true means the array's capsule now frees it,
// false means the caller still owns it. Either way the slot is released.
bool kyHandOverSlot(PyObject **slot, void *block, const void *data, bool heap) {
  if (!slot) return false;
  bool taken = false;
  PyObject *a = *slot;
  // Only the facade's own view (no base yet) on this very block is given
  // the block; anything else the slot holds is just released.
  if (a && block && PyArray_API && PyArray_Check(a) && Py_REFCNT(a) > 1 && PyArray_DATA(arr(a)) == data &&
      !PyArray_BASE(arr(a))) {
    // The capsule frees the block only once it is the array's base:
    // PyArray_SetBaseObject takes the capsule's reference also on failure,
    // and the record then keeps (and frees) the block.
    PyObject *cap = PyCapsule_New(block, heap ? kHeapBlock : kAlignedBlock, nullptr);
    if (cap && PyArray_SetBaseObject(arr(a), cap) == 0) {
      PyCapsule_SetDestructor(cap, heap ? freeHeapBlock : freeAlignedBlock);
      taken = true;
    } else {
      PyErr_Clear();
    }
  }
  kyReleaseSlot(slot);
  return taken;
}

// Builds a second array on the view's data, shape and strides, keeping only its writeable and
// aligned flags. The owner becomes its base, so the owner lives as long as the new array. Without
// an owner the new array is returned with no base.
PyObject *kyViewWithBase(PyObject *view, PyObject *owner) {
  if (!view || !PyArray_API || !PyArray_Check(view)) {
    PyErr_SetString(PyExc_SystemError, "a view on the facade's memory was expected");
    return nullptr;
  }
  PyArrayObject *a = arr(view);
  PyArray_Descr *descr = PyArray_DESCR(a);
  Py_INCREF(descr);  // PyArray_NewFromDescr takes this reference
  PyObject *v = PyArray_NewFromDescr(&PyArray_Type, descr, PyArray_NDIM(a), PyArray_DIMS(a), PyArray_STRIDES(a),
                                     PyArray_DATA(a), PyArray_FLAGS(a) & (NPY_ARRAY_WRITEABLE | NPY_ARRAY_ALIGNED),
                                     nullptr);
  if (!v || !owner) return v;
  Py_INCREF(owner);  // PyArray_SetBaseObject takes this reference, also on failure
  if (PyArray_SetBaseObject(arr(v), owner) < 0) {
    Py_DECREF(v);
    return nullptr;
  }
  return v;
}

// Returns 0 whether or not the import worked; a failure shows as the pending ImportError and a
// zero feature version.
int initPy(void) {
  if (!Py_IsInitialized()) Py_Initialize();
  if (_import_array() < 0) {
    PyErr_Print();
    PyErr_SetString(PyExc_ImportError, "numpy._core.multiarray failed to import");
    return 0;
  }
  g_featureVersion = (int)PyArray_GetNDArrayCFeatureVersion();
  return 0;
}

int numpyFeatureVersion(void) { return g_featureVersion; }
int numpyReady(void) { return PyArray_API != nullptr; }

// The two copies differ only in allocator, and each frees the old buffer with its own: a buffer
// must go back through the same function.
int AllCopiaNumpyVect(PyObject *array, int **buf, int *n) { return copyVector(array, buf, n, false); }
int AllCopiaNumpyVectAligned(PyObject *array, int **buf, int *n) { return copyVector(array, buf, n, true); }

// The array must be float32; the text quotes sizeof(Vok_Real) in bytes.
int AllCopiaNumpyMatAlligned(PyObject *array, Vok_Real ***mat, int *rows, int *cols) {
  char typeText[64];
  snprintf(typeText, sizeof typeText, "Expecting a float array of size %zd", (ssize_t)sizeof(Vok_Real));
  return copyMatrix<Vok_Real>(array, mat, rows, cols, NPY_FLOAT32, typeText);
}

// Passing empty texts is enough here: the same checks, including the INT_MAX side limit, then the
// exact rows and cols.
bool kyNumpyMatFits(PyObject *array, int rows, int cols) {
  /* The checks of AllCopiaNumpyMatAlligned (a refused array goes on to it,
   * which writes the text of its error), then the size. */
  return checkCopyIn(array, 2, NPY_FLOAT32, "", "") == 0 && PyArray_DIM(arr(array), 0) == rows &&
         PyArray_DIM(arr(array), 1) == cols;
}

// No checks are made here: a and b must each hold rows x cols C-contiguous elements, and ma[0],
// mb[0] must each have room for all of them. Work unit k copies block k % blocks of array k /
// blocks. Example: 1,000,000 elements give 62 blocks and 124 units; 124 / 8 = 15, so team =
// min(threads, 15). 100,000 elements give 7 blocks, 14 / 8 = 1, and the copy stays serial.
void kyCopyNumpyPairInto(PyObject *a, PyObject *b, Vok_Real **ma, Vok_Real **mb, int rows, int cols,
                         int threads) {
  const size_t count = (size_t)rows * (size_t)cols;
  if (count == 0) return;
  const Vok_Real *src[2] = {static_cast<const Vok_Real *>(PyArray_DATA(arr(a))),
                            static_cast<const Vok_Real *>(PyArray_DATA(arr(b)))};
  Vok_Real *dst[2] = {ma[0], mb[0]};
  /* Blocks of 64 KiB (whole cache lines), at least eight per thread, so a
   * small couple stays on the calling thread. */
  constexpr size_t kBlock = 16384;
  const long blocks = (long)((count + kBlock - 1) / kBlock);
  const int team = (int)std::max(1L, std::min((long)threads, 2 * blocks / 8));
  auto copyBlock = [&](long k) {
    const int img = (int)(k / blocks);
    const size_t from = (size_t)(k % blocks) * kBlock;
    // The last block is short: with 1,000,000 elements, block 61 starts at 999,424 and copies 576
    // elements.
    memcpy(dst[img] + from, src[img] + from, std::min(kBlock, count - from) * sizeof(Vok_Real));
  };
  // A team of one skips the parallel region altogether.
  if (team == 1) {
    for (long k = 0; k < 2 * blocks; ++k) copyBlock(k);
    return;
  }
#pragma omp parallel for schedule(static) num_threads(KyOmpTeam(team))
  for (long k = 0; k < 2 * blocks; ++k) copyBlock(k);
}

int AllCopiaNumpyMatAllignedUShort(PyObject *array, unsigned short ***mat, int *rows, int *cols) {
  return copyMatrix<unsigned short>(array, mat, rows, cols, NPY_UINT16, "Expecting an unsigned short array");
}

// Nothing is copied: the pointer table is built over the array's own data, so it lives only while
// the array does. Only the item size is checked, not the element type. When *dims is non-null it
// is reused, and must have room for nDims values.
void *AllPointerCopiaNumpy(PyObject *array, int elemSize, int nDims, ky_npy_intp **dims) {
  if (!tableReady()) return nullptr;
  if (!array || !PyArray_Check(array)) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "Expecting NumPy array");
    return nullptr;
  }
  PyArrayObject *a = arr(array);
  if (PyArray_NDIM(a) != nDims || !PyArray_IS_C_CONTIGUOUS(a) || PyArray_ITEMSIZE(a) != (npy_intp)elemSize) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "Expecting %dD CONTIGUOS array with the size of the element:%d", nDims,
             elemSize);
    return nullptr;
  }
  // sdims holds six sides, so a larger rank is refused with a null result and no text.
  if (nDims < 1 || nDims > 6) return nullptr;
  if (!*dims) {
    *dims = static_cast<ky_npy_intp *>(malloc(sizeof(ky_npy_intp) * (size_t)nDims));
    if (!*dims) return nullptr;
  }
  size_t sdims[6];
  for (int k = 0; k < nDims; ++k) {
    (*dims)[k] = PyArray_DIM(a, k);
    sdims[k] = (size_t)PyArray_DIM(a, k);
  }
  return allocPointersFromBufferCore(PyArray_DATA(a), elemSize, nDims, sdims);
}

namespace {
/* The first four tests shared by the two checks. */
int checkFront(PyObject *array, int nd, int *type) {
  // Checks run in a fixed order: array, rank, contiguity, element type. A *type below 1 accepts
  // float32 or float64; a positive *type must match exactly. *type is then set to the array's
  // type.
  if (!tableReady() || !array || !PyArray_Check(array)) return NPB_ERR_CHECK_NOT_ARRAY;
  PyArrayObject *a = arr(array);
  if (PyArray_NDIM(a) != nd) return NPB_ERR_CHECK_RANK;
  if (!PyArray_IS_C_CONTIGUOUS(a)) return NPB_ERR_CHECK_CONTIGUOUS;
  const int t = PyArray_TYPE(a);
  if (*type < 1) {
    if (t != NPY_FLOAT32 && t != NPY_FLOAT64) return NPB_ERR_CHECK_TYPE;
  } else if (t != *type) {
    return NPB_ERR_CHECK_TYPE;
  }
  *type = t;
  return 0;
}
}  // namespace

// rows and cols work both ways: a value of 1 or more must match, otherwise it is filled in.
// Columns are tested before rows, and a 1-D array counts as one column. For example, worldToImg
// passes cols 3, so an n x 4 array fails with NPB_ERR_CHECK_COLS.
int checkArrayFloatMatrix(PyObject *array, int nd, int *type, ky_npy_intp *rows, ky_npy_intp *cols) {
  int rc = checkFront(array, nd, type);
  if (rc) return rc;
  PyArrayObject *a = arr(array);
  const npy_intp c = nd >= 2 ? PyArray_DIM(a, 1) : 1;
  if (*cols >= 1 && *cols != c) return NPB_ERR_CHECK_COLS;
  *cols = c;
  const npy_intp r = PyArray_DIM(a, 0);
  if (*rows >= 1 && *rows != r) return NPB_ERR_CHECK_ROWS;
  *rows = r;
  return 0;
}

int checkArrayFloatArray(PyObject *array, int nd, int *type, ky_npy_intp dims[]) {
  int rc = checkFront(array, nd, type);
  if (rc) return rc;
  PyArrayObject *a = arr(array);
  for (int k = 0; k < nd; ++k) {
    // A mismatch at dimension k returns NPB_ERR_CHECK_DIM - k, and the earlier entries of dims are
    // already overwritten. With imgToWorld's {nCam, 0, 2} and nCam 2, a 3 x n x 2 array fails at k
    // = 0; the 0 accepts any n.
    if (dims[k] >= 1 && dims[k] != PyArray_DIM(a, k)) return NPB_ERR_CHECK_DIM - k;
    dims[k] = PyArray_DIM(a, k);
  }
  return 0;
}

// Codes of 0 or more pass through with no text. Otherwise the text goes to BufWraTmp and the code
// is returned unchanged.
int errCheckArray(int code) {
  if (code >= 0) return code;
  switch (code) {
    case NPB_ERR_CHECK_NOT_ARRAY: snprintf(BufWraTmp, sizeof BufWraTmp, "expecting a NumPy array"); break;
    case NPB_ERR_CHECK_RANK:
      snprintf(BufWraTmp, sizeof BufWraTmp, "wrong number of dimension in the array");
      break;
    case NPB_ERR_CHECK_TYPE: snprintf(BufWraTmp, sizeof BufWraTmp, "expecting a uint16 array"); break;
    case NPB_ERR_CHECK_CONTIGUOUS: snprintf(BufWraTmp, sizeof BufWraTmp, "expecting a 2D CONTIGUOS array"); break;
    default:
      // The text counts the dimensions from 1 (NPB_ERR_CHECK_DIM is the first).
      if (code <= NPB_ERR_CHECK_DIM && code >= NPB_ERR_CHECK_DIM_LAST)
        snprintf(BufWraTmp, sizeof BufWraTmp, "expected the dimension %d to be different",
                 NPB_ERR_CHECK_DIM + 1 - code);
      else
        snprintf(BufWraTmp, sizeof BufWraTmp, "Unkown error");
  }
  return code;
}

namespace {
// With base 1, row i of the result comes from mat[i + 1] starting at column 1. Row 0 and column 0
// of mat are skipped, so mat must have rows + 1 rows and cols + 1 columns.
int copyMatOut(PyObject **slot, Vok_Real **mat, int rows, int cols, int base) {
  npy_intp dims[2] = {rows, cols};
  if (!newArrayInSlot(slot, 2, dims, NPY_FLOAT32, nullptr, 0)) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "Dimensions: %d*%d; size=%zd\n", rows, cols, (ssize_t)sizeof(Vok_Real));
    return NPB_ERR_NEW_ARRAY;
  }
  Vok_Real *dst = static_cast<Vok_Real *>(PyArray_DATA(arr(*slot)));
  for (int i = 0; i < rows; ++i)
    memcpy(dst + (size_t)i * (size_t)cols, mat[i + base] + base, sizeof(Vok_Real) * (size_t)cols);
  return 0;
}

template <typename T>
int copyVecOut(PyObject **slot, const T *v, int n, int type) {
  npy_intp dims[1] = {n};
  if (!newArrayInSlot(slot, 1, dims, type, nullptr, 0)) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "Dimensions: %d; size=%zd\n", n, (ssize_t)sizeof(T));
    return NPB_ERR_NEW_ARRAY;
  }
  if (n > 0) memcpy(PyArray_DATA(arr(*slot)), v, sizeof(T) * (size_t)n);
  return 0;
}
}  // namespace

int CopySingleFloatMatStartFrom1(PyObject **slot, Vok_Real **mat, int rows, int cols) {
  return copyMatOut(slot, mat, rows, cols, 1);
}
int CopySingleFloatMat(PyObject **slot, Vok_Real **mat, int rows, int cols) {
  return copyMatOut(slot, mat, rows, cols, 0);
}
int CopySingleVectorInt32(PyObject **slot, const int *v, int n) { return copyVecOut<int>(slot, v, n, NPY_INT32); }
int CopySingleVectorInt(PyObject **slot, const int *v, int n) { return copyVecOut<int>(slot, v, n, NPY_INT32); }
int CopySingleVectorVokReal(PyObject **slot, const Vok_Real *v, int n) {
  return copyVecOut<Vok_Real>(slot, v, n, NPY_FLOAT32);
}
int CopySingleVectorDouble(PyObject **slot, const double *v, int n) {
  return copyVecOut<double>(slot, v, n, NPY_FLOAT64);
}

// The new array's contents are not initialised; the caller writes every element.
int allocNumPyMat(PyObject **slot, int rows, int cols, int type) {
  npy_intp dims[2] = {rows, cols};
  if (!newArrayInSlot(slot, 2, dims, type, nullptr, 0)) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "Dimensions: %d*%d; type=%d\n", rows, cols, type);
    return NPB_ERR_NEW_ARRAY;
  }
  return 0;
}

int allocNumPyArray(PyObject **slot, int nd, const ky_npy_intp *dims, int type) {
  // A rank below 1 goes straight to the failure text. The slot is released again so that it is
  // null on every failure path.
  if (nd >= 1 && newArrayInSlot(slot, nd, dims, type, nullptr, 0)) return 0;
  kyReleaseSlot(slot);
  size_t len = 0;
  BufWraTmp[0] = '\0';
  if (nd >= 1) {
    len += (size_t)snprintf(BufWraTmp, sizeof BufWraTmp, "Dimensions: %zd", (ssize_t)dims[0]);
    // snprintf returns the length it would have written, so len can pass the buffer's size; each
    // later piece is written only while len is still inside it. The text reads like "Dimensions:
    // 3*1000*2; type=" followed by the type code.
    for (int k = 1; k < nd && len < sizeof BufWraTmp; ++k)
      len += (size_t)snprintf(BufWraTmp + len, sizeof BufWraTmp - len, "*%zd", (ssize_t)dims[k]);
  }
  if (len < sizeof BufWraTmp) snprintf(BufWraTmp + len, sizeof BufWraTmp - len, "; type=%d\n", type);
  return NPB_ERR_NEW_ARRAY;
}

// The array wraps the caller's memory as a writable C array without copying it, so that memory
// must outlive the array. kyHandOverSlot is the way to give the block to the array.
int copyPointerVet(int type, PyObject **slot, void *data, int n) {
  npy_intp dims[1] = {n};
  if (!newArrayInSlot(slot, 1, dims, type, data, NPY_ARRAY_CARRAY)) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "Error copyPointerVet, dimension: %d; size=%zd\n", n, (ssize_t)8);
    return NPB_ERR_NEW_ARRAY;
  }
  return 0;
}

// readCal uses this for costView over cost[0], so the nCam rows of 2 x NumCostCalib_All doubles
// must lie back to back.
int copyPointerMat(int type, PyObject **slot, void *data, int rows, int cols) {
  npy_intp dims[2] = {rows, cols};
  if (!newArrayInSlot(slot, 2, dims, type, data, NPY_ARRAY_CARRAY)) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "Error copyPointerMat, dimensions: %d*%d; size=%zd\n", rows, cols,
             (ssize_t)8);
    return NPB_ERR_NEW_ARRAY;
  }
  return 0;
}

int copyPointerArray(int type, PyObject **slot, void *data, int nd, const ky_npy_intp *dims) {
  if (!newArrayInSlot(slot, nd, dims, type, data, NPY_ARRAY_CARRAY)) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "Error copyPointerArray: type=%d nd=%d; ", type, nd);
    return NPB_ERR_NEW_ARRAY;
  }
  return 0;
}

namespace {
template <typename T>
int copyRows(PyObject **slot, T **mat, int rows, int cols) {
  // An empty matrix returns 0 before the slot is even looked at.
  if (rows < 1 || cols < 1) return 0;
  if (!writableSlotArray(slot)) return NPB_ERR_NOT_WRITABLE;
  char *dst = static_cast<char *>(PyArray_DATA(arr(*slot)));
  const size_t rowBytes = sizeof(T) * (size_t)cols;
  // Only writability is checked: the slot's array must already hold rows x cols elements of T in C
  // order.
  for (int i = 0; i < rows; ++i) memcpy(dst + (size_t)i * rowBytes, mat[i], rowBytes);
  return 0;
}

template <typename T>
inline unsigned short toUint16(T v) {
  // Values saturate: -3 and NaN give 0, 70000 gives 65535, and 12.7 is truncated to 12.
  if (!(v > 0)) return 0;  // negatives and NaN
  if (v >= (T)65535) return 65535;
  return (unsigned short)v;
}
}  // namespace

int copyDoubleMat(PyObject **slot, double **mat, int rows, int cols) { return copyRows(slot, mat, rows, cols); }
int copyInt32Mat(PyObject **slot, int **mat, int rows, int cols) { return copyRows(slot, mat, rows, cols); }

int copyRealMatToUint16NpArray(PyObject **slot, Vok_Real **fmat, double **dmat, int rows, int cols) {
  if (rows < 1 || cols < 1) return 0;
  if (!writableSlotArray(slot)) return NPB_ERR_NOT_WRITABLE;
  unsigned short *dst = static_cast<unsigned short *>(PyArray_DATA(arr(*slot)));
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j)
      dst[(size_t)i * cols + j] = fmat ? toUint16(fmat[i][j]) : toUint16(dmat[i][j]);
  return 0;
}

int copyNumPyImgToVokReal(PyObject *image, Vok_Real **dst, int64_t rows, int64_t cols) {
  // The image is read as rows x cols C-ordered uint16 with no check here; empty sizes or null
  // pointers return 0 without writing anything.
  if (rows < 1 || cols < 1 || !dst || !image) return 0;
  const unsigned short *src = static_cast<const unsigned short *>(PyArray_DATA(arr(image)));
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) dst[i][j] = (Vok_Real)src[i * cols + j];
  return 0;
}

int copyNumPyImgToFloatDouble(PyObject *image, Vok_Real **f, imgPre_Real **d, int64_t rows, int64_t cols) {
  if (rows < 1 || cols < 1 || !image) return 0;
  const unsigned short *src = static_cast<const unsigned short *>(PyArray_DATA(arr(image)));
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) {
      // f takes precedence over d; when both are null the loops run without writing.
      if (f)
        f[i][j] = (Vok_Real)src[i * cols + j];
      else if (d)
        d[i][j] = (imgPre_Real)src[i * cols + j];
    }
  return 0;
}
