/* The anisotropic-diffusion facade. */
#define NPY_TARGET_VERSION NPY_1_23_API_VERSION
#include "binding/anidif_facade.h"

#include <numpy/arrayobject.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "binding/numpy_bridge.h"
#include "binding/wrapiv_err.h"
#include "core/amalloc.h"
#include "preproc/preproc.h"
#include "batch/imgpreproc.h"
#include "piv/process.h"

namespace {
constexpr long kContext = KY_CTX_ANIDIF;
}

int aniDifInitPy(void) {
  if (!Py_IsInitialized()) Py_Initialize();
  if (_import_array() < 0) {
    PyErr_Print();
    PyErr_SetString(PyExc_ImportError, "numpy._core.multiarray failed to import");
  }
  return 0;
}

AniDif::AniDif() : indBoxes(nullptr), boxAverage(nullptr), pData(&data) {
  setlocale(LC_NUMERIC, "C");
  initPy();
  aniDifInitPy();
  if (!numpyReady()) {
    setErrorSetWraPIVErr(1);  // ImportError is pending
    memset(static_cast<void *>(&data), 0, sizeof data);
    return;
  }
  memset(static_cast<void *>(&data), 0, sizeof data);
  data.nIt = 300;
  data.K = 2.0;
  data.lam = 0.2;
  data.semiLen = 2;
  data.imgRows = 300;
  data.imgCols = 300;
  if (copyPointerMat(NPY_INT32, &indBoxes, &data.indBoxes[0][0], NUMBOXMAX, 4))
    WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
}

AniDif::~AniDif() {
  kyReleaseSlot(&boxAverage);
  kyReleaseSlot(&indBoxes);
  deallocAniDiff(pData);
  for (imgPre_Real **b : retiredBoxes) handmade_aligned_free(b);
}

PyObject *kyViewKeepingOwner(PyObject *view, PyObject *owner) {
  if (!view || !owner || !PyArray_Check(view)) {
    Py_XINCREF(view ? view : Py_None);
    return view ? view : Py_None;
  }
  return kyViewWithBase(view, owner);
}

void kyCopyAniDiffSettings(AniDiff *dst, const AniDiff *src) {
  if (!dst || !src || dst == src) return;
  dst->nIt = src->nIt;
  dst->K = src->K;
  dst->lam = src->lam;
  dst->semiLen = src->semiLen;
  dst->flagFilter = src->flagFilter;
  dst->flagBC = src->flagBC;
  dst->numThreads = src->numThreads;
  dst->numBoxes = src->numBoxes;
  memcpy(dst->indBoxes, src->indBoxes, sizeof dst->indBoxes);
}

int AniDif::SizeOfReal() { return (int)sizeof(imgPre_Real); }

int AniDif::initAll(PyObject *image) {
  int type = NPY_UINT16;
  ky_npy_intp rows = 0, cols = 0;
  if (int rc = checkArrayFloatMatrix(image, 2, &type, &rows, &cols)) {
    errCheckArray(rc);
    WraPIV_Err(kContext, KY_SUB_TEXT, nullptr);
    return ADIF_ERR_TEXT;
  }
  // The record keeps the size as ints: a longer side would be cut.
  if (rows > INT32_MAX || cols > INT32_MAX) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "Array too large: a side of %zd elements, more than %d",
             (ssize_t)(rows > INT32_MAX ? rows : cols), INT32_MAX);
    WraPIV_Err(kContext, KY_SUB_TEXT, nullptr);
    return ADIF_ERR_TEXT;
  }
  pData->imgRows = (int32_t)rows;
  pData->imgCols = (int32_t)cols;
  if (int c = checkAniDif(pData)) {
    errImgPreProc(BufWraTmp, c, "");
    WraPIV_Err(kContext, KY_SUB_TEXT, nullptr);
    return ADIF_ERR_TEXT;
  }
  // A larger box-mean block replaces the current one: views of the old
  // block may live on in Python, so it is retired rather than freed.
  if (pData->boxAverage && pData->numBoxes >= 1 && pData->nItAlloc < pData->nIt) {
    retiredBoxes.push_back(pData->boxAverage);
    pData->boxAverage = nullptr;
    pData->nItAlloc = 0;
  }
  if (allAniDiff(pData)) {
    WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
    return ADIF_ERR_MEMORY;
  }
  if (pData->numBoxes >= 1) {
    // A view of numBoxes x nIt over rows that may be longer (nItAlloc):
    // the row stride follows the allocation.
    kyReleaseSlot(&boxAverage);
    npy_intp dims[2] = {pData->numBoxes, pData->nIt};
    const npy_intp rowLen = pData->nItAlloc > pData->nIt ? pData->nItAlloc : pData->nIt;
    npy_intp strides[2] = {(npy_intp)(rowLen * sizeof(imgPre_Real)), (npy_intp)sizeof(imgPre_Real)};
    PyObject *view = PyArray_New(&PyArray_Type, 2, dims, NPY_FLOAT64, strides, pData->boxAverage[0], 0,
                                 NPY_ARRAY_ALIGNED | NPY_ARRAY_WRITEABLE, nullptr);
    if (!view) {
      PyErr_Clear();
      snprintf(BufWraTmp, sizeof BufWraTmp, "Error copyPointerMat, dimensions: %d*%d; size=%zd\n",
               pData->numBoxes, pData->nIt, (ssize_t)8);
      WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
      return ADIF_ERR_MEMORY;
    }
    boxAverage = view;
  }
  return 0;
}

int AniDif::run(PyObject *image) {
  // The image must be what initAll saw; a different size would be read and
  // written out of bounds.
  int type = NPY_UINT16;
  ky_npy_intp rows = pData->imgRows, cols = pData->imgCols;
  if (!pData->img || checkArrayFloatMatrix(image, 2, &type, &rows, &cols)) {
    snprintf(BufWraTmp, sizeof BufWraTmp,
             "run needs the 2-D contiguous uint16 image of %d x %d pixels given to a successful initAll",
             pData->imgRows, pData->imgCols);
    WraPIV_Err(kContext, KY_SUB_TEXT, nullptr);
    return ADIF_ERR_TEXT;
  }
  if (!PyArray_ISWRITEABLE(reinterpret_cast<PyArrayObject *>(image))) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "The image is not writeable");
    WraPIV_Err(kContext, KY_SUB_TEXT, nullptr);
    return ADIF_ERR_TEXT;
  }
  copyNumPyImgToFloatDouble(image, nullptr, pData->img, pData->imgRows, pData->imgCols);
  {
    // The OpenMP runtime ends the process when it cannot start a team's
    // thread: a team size set from Python is bounded like the engine's
    // (a few threads per processor) for the filter, and kept in the record.
    const int asked = pData->numThreads;
    if (asked > 1) pData->numThreads = KyBoundThreadCount(asked);
    const int rc = aniDiff(pData);
    pData->numThreads = asked;
    if (rc != 0) {
      // Settings changed since initAll that the filter refuses, or that its
      // arrays do not fit: the image is left as it was.
      if (const int c = checkAniDif(pData))
        errImgPreProc(BufWraTmp, c, "");
      else
        snprintf(BufWraTmp, sizeof BufWraTmp,
                 "The settings changed since the last initAll and its arrays do not fit them: call initAll again");
      WraPIV_Err(kContext, KY_SUB_TEXT, nullptr);
      return ADIF_ERR_TEXT;
    }
  }
  if (pData->imgRows < 1 || pData->imgCols < 1) return 0;
  unsigned short *px = static_cast<unsigned short *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(image)));
  // Row pointers over the host's pixels for the library's converter.
  size_t dims[2] = {(size_t)pData->imgRows, (size_t)pData->imgCols};
  unsigned short **rowsTable =
      static_cast<unsigned short **>(allocPointersFromBufferCore(px, (int)sizeof(unsigned short), 2, dims));
  if (!rowsTable) {
    WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
    return ADIF_ERR_MEMORY;
  }
  aniDiffCopyImg2ushort(rowsTable, pData->img, pData->imgRows, pData->imgCols);
  handmade_aligned_free(rowsTable);
  return 0;
}
