/* The mapping-function facade: camera constants files in, world and image
 * points mapped both ways. */
#define NPY_TARGET_VERSION NPY_1_23_API_VERSION
#include "binding/mapping_facade.h"

#include <numpy/arrayobject.h>

#include <climits>
#include <cstdarg>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "binding/numpy_bridge.h"
#include "binding/wrapiv_err.h"
#include "core/amalloc.h"
#include "core/cfgreader.h"
#include "core/kyomp.h"
#include "mapping/mapping.h"

namespace {

constexpr long kContext = KY_CTX_CALIBRATION;
constexpr int kMaxStoredConstants = 10000000;

/* This unit's own table of the NumPy array interface. */
void importArrayTable() {
  if (!Py_IsInitialized()) Py_Initialize();
  if (_import_array() < 0) {
    PyErr_Print();
    PyErr_SetString(PyExc_ImportError, "numpy._core.multiarray failed to import");
  }
}

inline PyArrayObject *arr(PyObject *o) { return reinterpret_cast<PyArrayObject *>(o); }

/* Writes a text into BufWraTmp and raises it with sub-code -2. */
void report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void report(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(BufWraTmp, sizeof BufWraTmp, fmt, ap);
  va_end(ap);
  WraPIV_Err(kContext, KY_SUB_TEXT, nullptr);
}

/* The text of the pending Python error (str of its value) into BufWraTmp;
 * the error is cleared. */
void pendingErrorText() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  BufWraTmp[0] = '\0';
  PyObject *s = value ? PyObject_Str(value) : nullptr;
  const char *text = s ? PyUnicode_AsUTF8(s) : nullptr;
  snprintf(BufWraTmp, sizeof BufWraTmp, "%s", text ? text : "");
  Py_XDECREF(s);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  PyErr_Clear();
}

/* An exact match of an output array: C-contiguous, of the given element
 * type and shape. */
bool sameLayout(PyObject *o, int type, int nd, const npy_intp *dims) {
  if (!o || !PyArray_Check(o)) return false;
  PyArrayObject *a = arr(o);
  if (PyArray_NDIM(a) != nd || !PyArray_IS_C_CONTIGUOUS(a) || PyArray_TYPE(a) != type) return false;
  for (int k = 0; k < nd; ++k)
    if (PyArray_DIM(a, k) != dims[k]) return false;
  return true;
}

/* True when the data of two arrays share bytes. */
bool overlaps(PyObject *a, PyObject *b) {
  const char *pa = static_cast<const char *>(PyArray_DATA(arr(a)));
  const char *pb = static_cast<const char *>(PyArray_DATA(arr(b)));
  const npy_intp na = PyArray_NBYTES(arr(a)), nb = PyArray_NBYTES(arr(b));
  return na > 0 && nb > 0 && pa < pb + nb && pb < pa + na;
}

/* The elements of an input array, copied when the output shares them. */
template <typename T>
const T *inputData(PyObject *in, PyObject *out, std::vector<T> &copy) {
  const T *p = static_cast<const T *>(PyArray_DATA(arr(in)));
  if (!out || !overlaps(in, out)) return p;
  copy.assign(p, p + PyArray_SIZE(arr(in)));
  return copy.data();
}

/* Refuses an output array that cannot be written. */
bool writable(PyObject *out, const char *which) {
  if (PyArray_ISWRITEABLE(arr(out))) return true;
  report("%s argument: the output array is read-only", which);
  return false;
}

/* Makes the result array of the given shape and type; null after a report
 * with the bridge's code.  The sides go through whole (a point count may
 * exceed an int). */
PyObject *newResult(int nd, const npy_intp *dims, int type) {
  PyObject *slot = nullptr;
  // A result of more than INT_MAX rows cannot go through the int-sized
  // matrix call; both calls write the same failure text.
  const bool intSized = nd == 2 && dims[0] <= INT_MAX && dims[1] <= INT_MAX;
  const int rc = intSized ? allocNumPyMat(&slot, (int)dims[0], (int)dims[1], type)
                          : allocNumPyArray(&slot, nd, dims, type);
  if (rc != 0) {
    WraPIV_Err(kContext, rc, nullptr);
    return nullptr;
  }
  return slot;
}

/* Texts of the array checks of the first argument. */
void reportFirstArgument(int rc, int nd, int cols, bool allCameras, int nCam) {
  switch (rc) {
    case NPB_ERR_CHECK_NOT_ARRAY: report("First argument expecting NumPy array"); break;
    case NPB_ERR_CHECK_RANK: report("First argument expecting a %dD array", nd); break;
    case NPB_ERR_CHECK_TYPE: report("First argument expecting a float array"); break;
    case NPB_ERR_CHECK_CONTIGUOUS:
      if (cols == 3)
        report("First argument expecting 2D CONTIGUOS array");
      else
        report("First argument expecting a contiguous array");
      break;
    default:
      if (allCameras)
        report("First argument expecting a 3D array of dimension(%d,xx,2) ", nCam);
      else
        report("First argument expecting a matrix with exactly %d columns", cols);
  }
}

/* A configuration-file reading session: the running line count of the
 * readers (tag = line 1) and the file, closed on every return. */
struct CalReader {
  FILE *f;
  int lines = 1;
  explicit CalReader(const char *path) : f(fopen(path, "r")) {}
  ~CalReader() {
    if (f) fclose(f);
  }
  CalReader(const CalReader &) = delete;
  CalReader &operator=(const CalReader &) = delete;

  /* 0, or minus the failing line; an empty value is not a value. */
  int readInt(int *v) {
    int tmp = INT_MIN;
    const int r = LeggiCfgInt(f, &tmp);
    if (r < 0) return r - lines;
    lines += r;
    if (tmp == INT_MIN) return -lines;
    *v = tmp;
    return 0;
  }
  /* 0, or minus the failing line; empty and non-finite values refused. */
  int readDouble(double *v) {
    double tmp = NAN;
    const int r = LeggiCfgDouble(f, &tmp);
    if (r < 0) return r - lines;
    lines += r;
    if (!std::isfinite(tmp)) return -lines;
    *v = tmp;
    return 0;
  }
};

}  // namespace

MappingFunction::MappingFunction()
    : nCam(-1),
      numCostCalib(0),
      flagCal(0),
      fMapp(nullptr),
      fFMapp(nullptr),
      fCost(nullptr),
      cost(nullptr),
      NumCostCalib_All(0),
      costView(nullptr),
      nRows(0) {
  setlocale(LC_NUMERIC, "C");
  initPy();
  importArrayTable();
  if (!numpyReady() || !PyArray_API) setErrorSetWraPIVErr(1);  // ImportError is pending
}

MappingFunction::~MappingFunction() { deaAll(); }

int MappingFunction::deaAll() {
  kyReleaseSlot(&costView);
  handmade_aligned_free(cost);
  handmade_aligned_free(fCost);
  cost = nullptr;
  fCost = nullptr;
  nRows = 0;
  nCam = -1;
  return 0;
}

int MappingFunction::init() {
  nCam = -1;
  cost = nullptr;
  fCost = nullptr;
  costView = nullptr;
  nRows = 0;
  return 0;
}

int MappingFunction::readAllCalFile(const char *path, int cam) {
  if (!path || cam < 0 || cam >= nCam || (cam > 0 && (!cost || !fCost))) return MAPF_ERR_FILE_ARGUMENT;
  CalReader in(path);
  if (!in.f) return MAPF_ERR_FILE_OPEN;
  uint64_t tag = 0;
  if (LeggiCfgTag(in.f, &tag) != 0 || memcmp(&tag, "%SP00015", 8) != 0) return MAPF_ERR_FILE_TAG;
  int type = 0, count = 0;
  if (int r = in.readInt(&type)) return r;
  if (cam > 0 && type != flagCal) return MAPF_ERR_FILE_TYPE;
  if (int r = in.readInt(&count)) return r;
  const int countLine = in.lines;
  if (cam == 0) {
    // Models that take the stored count from the file size their rows by
    // it: keep it sane (the others ignore the count line).
    int probe = 1, probeAll = 0;
    fptrMapp fn = nullptr;
    fptrFMapp ffn = nullptr;
    if (InitMappFunction(type, &fn, &probe, &probeAll) != 0) return MAPF_ERR_FILE_MODEL;
    if (probe == 1 && (count < 1 || count > kMaxStoredConstants)) return -countLine;
    int stored = count, all = count;
    if (InitMappFunction(type, &fn, &stored, &all) != 0 || FInitMappFunction(type, &ffn, &stored, &all) != 0)
      return MAPF_ERR_FILE_MODEL;
    flagCal = type;
    numCostCalib = stored;
    NumCostCalib_All = all;
    fMapp = fn;
    fFMapp = ffn;
    handmade_aligned_free(cost);
    handmade_aligned_free(fCost);
    nRows = 0;
    cost = KyAlloc2D<double>(nCam, 2 * all, true);
    fCost = KyAlloc2D<Vok_Real>(nCam, 2 * all, true);
    if (!cost || !fCost) {
      handmade_aligned_free(cost);
      handmade_aligned_free(fCost);
      cost = nullptr;
      fCost = nullptr;
      return MAPF_ERR_FILE_MEMORY;
    }
    nRows = nCam;
  }
  for (int j = 0; j < numCostCalib; ++j) {
    double v = 0.0;
    if (int r = in.readDouble(&v)) return r;
    cost[cam][j] = v;
    fCost[cam][j] = (Vok_Real)v;
  }
  // Sizes and offsets stored in the row must stay within it.
  if (VerificaCostCalib(flagCal, cost[cam], numCostCalib) != 0) return -countLine;
  return 0;
}

int MappingFunction::readCal(PyObject *seq) {
  if (!seq || (!PyList_Check(seq) && !PyTuple_Check(seq))) {
    WraPIV_Err(KY_CTX_GENERAL, KY_SUB_NOT_A_LIST, nullptr);
    return MAPF_ERR_NOT_A_LIST;
  }
  deaAll();
  // A snapshot of the names: the sequence cannot change under the reads.
  PyObject *names = PySequence_Tuple(seq);
  if (!names) {
    pendingErrorText();
    WraPIV_Err(kContext, KY_SUB_TEXT, nullptr);
    return MAPF_ERR_TEXT;
  }
  const Py_ssize_t n = PyTuple_GET_SIZE(names);
  if (n > INT_MAX / 2) {
    Py_DECREF(names);
    report("Too many cameras: %zd", (ssize_t)n);
    return MAPF_ERR_TEXT;
  }
  nCam = (int)n;
  if (n < 1) {
    Py_DECREF(names);
    WraPIV_Err(kContext, KY_SUB_MIN_CAMERAS, nullptr);
    return MAPF_ERR_NO_CAMERAS;
  }
  for (int i = 0; i < nCam; ++i) {
    PyObject *item = PyTuple_GET_ITEM(names, i);
    PyObject *encoded = PyUnicode_AsEncodedString(item, "windows-1252", "strict");
    if (!encoded) {
      pendingErrorText();
      Py_DECREF(names);
      deaAll();
      WraPIV_Err(kContext, KY_SUB_TEXT, nullptr);
      return MAPF_ERR_TEXT;
    }
    const char *name = PyBytes_AS_STRING(encoded);
    // Messages quote the name as given (UTF-8); the file is opened by its
    // encoded bytes.
    const char *shown = PyUnicode_AsUTF8(item);
    if (!shown) {
      PyErr_Clear();
      shown = name;
    }
    if ((Py_ssize_t)strlen(name) != PyBytes_GET_SIZE(encoded)) {
      report("The file name contains a null character: %s", shown);
      Py_DECREF(encoded);
      Py_DECREF(names);
      deaAll();
      return MAPF_ERR_TEXT;
    }
    const int rc = readAllCalFile(name, i);
    if (rc != 0) {
      switch (rc) {
        case MAPF_ERR_FILE_OPEN:
          snprintf(BufWraTmp, sizeof BufWraTmp, "Error opening the cfg file:%s", shown);
          break;
        case MAPF_ERR_FILE_TAG:
          snprintf(BufWraTmp, sizeof BufWraTmp, "Error reading TAG of the .cal file:%s ", shown);
          break;
        case MAPF_ERR_FILE_TYPE:
          snprintf(BufWraTmp, sizeof BufWraTmp, "Error Wrong calibration type for camera:%d", i);
          break;
        case MAPF_ERR_FILE_MODEL:
          snprintf(BufWraTmp, sizeof BufWraTmp, "Error unknown mapping function in file: %s", shown);
          break;
        case MAPF_ERR_FILE_MEMORY:
          snprintf(BufWraTmp, sizeof BufWraTmp, "Constants of %d cameras, %d values each", nCam,
                   2 * NumCostCalib_All);
          break;
        default: snprintf(BufWraTmp, sizeof BufWraTmp, "Error reading line %d of cfg file %s", -rc, shown);
      }
      Py_DECREF(encoded);
      Py_DECREF(names);
      deaAll();
      if (rc == MAPF_ERR_FILE_MEMORY) {
        WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
        return MAPF_ERR_MEMORY;
      }
      WraPIV_Err(kContext, KY_SUB_TEXT, nullptr);
      return MAPF_ERR_TEXT;
    }
    Py_DECREF(encoded);
    FInitCostMappFunction(flagCal, fCost[i], &fFMapp);
    InitCostMappFunction(flagCal, cost[i], &fMapp);
  }
  Py_DECREF(names);
  if (copyPointerMat(NPY_FLOAT64, &costView, cost[0], nCam, 2 * NumCostCalib_All) != 0) {
    deaAll();
    WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
    return MAPF_ERR_MEMORY;
  }
  return 0;
}

/* The constants are loaded and nCam names only rows that exist. */
bool MappingFunction::ready() {
  if (nCam < 1 || !cost || !fCost || nRows < 1) {
    report("The Calibration constants are not set");
    return false;
  }
  if (nCam > nRows) {
    report("The number of cameras (%d) exceeds the cameras whose constants are loaded (%d)", nCam, nRows);
    return false;
  }
  return true;
}

PyObject *MappingFunction::worldToImg(PyObject *points, int cam, PyObject *out) {
  if (!ready()) return nullptr;
  const bool one = cam >= 0 && cam < nCam;
  int type = 0;
  ky_npy_intp rows = 0, cols = 3;
  if (int rc = checkArrayFloatMatrix(points, 2, &type, &rows, &cols)) {
    reportFirstArgument(rc, 2, 3, false, nCam);
    return nullptr;
  }
  const npy_intp n = rows;
  const int first = one ? cam : 0, last = one ? cam : nCam - 1;
  const npy_intp dimsOne[2] = {n, 2}, dimsAll[3] = {nCam, n, 2};
  const int nd = one ? 2 : 3;
  const npy_intp *dims = one ? dimsOne : dimsAll;
  PyObject *res;
  if (sameLayout(out, type, nd, dims)) {
    if (!writable(out, "Last")) return nullptr;
    Py_INCREF(out);
    res = out;
  } else {
    res = newResult(nd, dims, type);
    if (!res) return nullptr;
  }
  /* A few points stay on the calling thread. */
  const int team = n > 2000 ? KyOmpTeamAll() : 1;
  if (type == NPY_FLOAT64) {
    std::vector<double> copy;
    const double *p = inputData<double>(points, res, copy);
    double *o = static_cast<double *>(PyArray_DATA(arr(res)));
    for (int c = first; c <= last; ++c) {
      double *oc = o + (size_t)(c - first) * (size_t)n * 2;
      double *row = cost[c];
      const fptrMapp map = fMapp;
#pragma omp parallel for schedule(static) num_threads(team)
      for (npy_intp i = 0; i < n; ++i)
        map(p[3 * i], p[3 * i + 1], p[3 * i + 2], &oc[2 * i], &oc[2 * i + 1], row);
    }
  } else {
    std::vector<float> copy;
    const float *p = inputData<float>(points, res, copy);
    float *o = static_cast<float *>(PyArray_DATA(arr(res)));
    for (int c = first; c <= last; ++c) {
      float *oc = o + (size_t)(c - first) * (size_t)n * 2;
      Vok_Real *row = fCost[c];
      const fptrFMapp map = fFMapp;
#pragma omp parallel for schedule(static) num_threads(team)
      for (npy_intp i = 0; i < n; ++i)
        map(p[3 * i], p[3 * i + 1], p[3 * i + 2], &oc[2 * i], &oc[2 * i + 1], row);
    }
  }
  return res;
}

namespace {

/* Inverts the points of one camera with inv(w, X, Y); heights null: the
 * output's own z and start values are used. */
template <typename T, typename Inverse>
void invertCamera(const T *img, const T *heights, T *out, npy_intp n, Inverse inv) {
  T w[3] = {0, 0, 0};
  for (npy_intp i = 0; i < n; ++i) {
    T *o = out + 3 * i;
    if (heights) {
      w[2] = heights[i];  // the start is where the previous point ended
    } else {
      w[0] = o[0];
      w[1] = o[1];
      w[2] = o[2];
    }
    inv(w, img[2 * i], img[2 * i + 1]);
    o[0] = w[0];
    o[1] = w[1];
    o[2] = w[2];
  }
}

}  // namespace

PyObject *MappingFunction::imgToWorld(PyObject *image, int cam, PyObject *zOrOut) {
  if (!ready()) return nullptr;
  const bool one = cam >= 0 && cam < nCam;
  int type = 0;
  npy_intp n = 0;
  if (one) {
    ky_npy_intp rows = 0, cols = 2;
    if (int rc = checkArrayFloatMatrix(image, 2, &type, &rows, &cols)) {
      reportFirstArgument(rc, 2, 2, false, nCam);
      return nullptr;
    }
    n = rows;
  } else {
    ky_npy_intp dims[3] = {nCam, 0, 2};
    if (int rc = checkArrayFloatArray(image, 3, &type, dims)) {
      reportFirstArgument(rc, 3, 2, true, nCam);
      return nullptr;
    }
    n = dims[1];
  }
  const int first = one ? cam : 0, last = one ? cam : nCam - 1;
  const npy_intp dimsOne[2] = {n, 3}, dimsAll[3] = {nCam, n, 3};
  const int nd = one ? 2 : 3;
  const npy_intp *dims = one ? dimsOne : dimsAll;
  PyObject *res = nullptr;
  PyObject *heights = nullptr;
  if (sameLayout(zOrOut, type, nd, dims)) {
    if (!writable(zOrOut, "Last")) return nullptr;
    Py_INCREF(zOrOut);
    res = zOrOut;
  } else {
    // The plane heights: the array checks in their usual order (array,
    // dimensions, contiguity, element type, then the number of values).
    int ztype = type;
    ky_npy_intp zdims[1] = {n};
    int zrc = checkArrayFloatArray(zOrOut, 1, &ztype, zdims);
    if (zrc == 0 && zdims[0] != n) zrc = NPB_ERR_CHECK_DIM;  // n = 0 takes no value
    switch (zrc) {
      case 0: break;
      case NPB_ERR_CHECK_NOT_ARRAY: report("Last argument expecting NumPy array"); return nullptr;
      case NPB_ERR_CHECK_TYPE: report("Last argument expecting a float array"); return nullptr;
      case NPB_ERR_CHECK_CONTIGUOUS: report("Last argument expecting a contiguous array"); return nullptr;
      default:
        report("Last argument expecting a 1D or 2D or 3D (if cam=-1) array or wrong number of points");
        return nullptr;
    }
    heights = zOrOut;
    res = newResult(nd, dims, type);
    if (!res) return nullptr;
  }
  if (type == NPY_FLOAT64) {
    std::vector<double> copy;
    const double *img = inputData<double>(image, res, copy);
    const double *h = heights ? static_cast<const double *>(PyArray_DATA(arr(heights))) : nullptr;
    double *o = static_cast<double *>(PyArray_DATA(arr(res)));
    for (int c = first; c <= last; ++c) {
      const size_t k = (size_t)(c - first) * (size_t)n;
      const double *ic = img + (one ? 0 : (size_t)c * (size_t)n * 2);
      double *row = cost[c];
      invertCamera(ic, h, o + 3 * k, n,
                   [&](double *w, double X, double Y) { Img2VolDouble(w, row, fMapp, X, Y); });
    }
  } else {
    std::vector<float> copy;
    const float *img = inputData<float>(image, res, copy);
    const float *h = heights ? static_cast<const float *>(PyArray_DATA(arr(heights))) : nullptr;
    float *o = static_cast<float *>(PyArray_DATA(arr(res)));
    for (int c = first; c <= last; ++c) {
      const size_t k = (size_t)(c - first) * (size_t)n;
      const float *ic = img + (one ? 0 : (size_t)c * (size_t)n * 2);
      Vok_Real *row = fCost[c];
      invertCamera(ic, h, o + 3 * k, n, [&](float *w, float X, float Y) { FImg2Vol(w, row, fFMapp, X, Y); });
    }
  }
  return res;
}

/* Common checks of the two point methods: camera, list, length, numbers.
 * v receives the want values; false after a report. */
bool MappingFunction::pointArgs(PyObject *list, int cam, int want, double *v) {
  if (cam < 0 || cam >= nCam) {
    report("The camera number should be in the interval [0,%d]\n", nCam);
    return false;
  }
  if (!list || !PyList_Check(list)) {
    WraPIV_Err(KY_CTX_GENERAL, KY_SUB_NOT_A_LIST, nullptr);
    return false;
  }
  // A snapshot: converting an element may run code that changes the list.
  PyObject *items = PyList_AsTuple(list);
  if (!items) {
    pendingErrorText();
    WraPIV_Err(kContext, KY_SUB_TEXT, nullptr);
    return false;
  }
  const Py_ssize_t len = PyTuple_GET_SIZE(items);
  if (len != want) {
    Py_DECREF(items);
    report("Expected %d elements but the input elements are %ld\n", want, (long)len);
    return false;
  }
  for (int k = 0; k < want; ++k) {
    v[k] = PyFloat_AsDouble(PyTuple_GET_ITEM(items, k));
    if (v[k] == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      Py_DECREF(items);
      WraPIV_Err(kContext, KY_SUB_WRONG_TYPE, nullptr);
      return false;
    }
  }
  Py_DECREF(items);
  if (!ready()) return false;
  // Converting an element may have run code that read other constants
  // (readCal): the camera is checked again against the cameras now loaded.
  if (cam >= nCam) {
    report("The camera number should be in the interval [0,%d]\n", nCam);
    return false;
  }
  return true;
}

_Punto MappingFunction::worldToImgPoint(PyObject *list, int cam) {
  _Punto p = {0.0, 0.0};
  double v[3];
  if (!pointArgs(list, cam, 3, v)) return p;
  fMapp(v[0], v[1], v[2], &p.x, &p.y, cost[cam]);
  return p;
}

_Punto MappingFunction::imgToWorldPoint(PyObject *list, double z, int cam) {
  _Punto p = {0.0, 0.0};
  double v[2];
  if (!pointArgs(list, cam, 2, v)) return p;
  float w[3] = {0.0f, 0.0f, (float)z};
  Img2Vol(w, cost[cam], fMapp, (float)v[0], (float)v[1]);
  p.x = w[0];
  p.y = w[1];
  return p;
}
