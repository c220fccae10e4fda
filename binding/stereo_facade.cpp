/* The stereo facades: the views on the stereo records and the stereo job
 * with its camera and laser-plane constants. */
#define NPY_TARGET_VERSION NPY_1_23_API_VERSION
#include "binding/stereo_facade.h"

#include <numpy/arrayobject.h>

#include <algorithm>
#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <vector>

#include "binding/background_worker.h"
#include "binding/numpy_bridge.h"
#include "binding/wrapiv_err.h"
#include "core/amalloc.h"
#include "mapping/mapping.h"
#include "stereo/disparity.h"
#include "stereo/reconstruction.h"
#include "piv/process.h"
#include "core/kylog.h"
#include "batch/disparity_runs.h"
#include "batch/reconstruction_runs.h"

namespace {

constexpr long kContext = KY_CTX_STEREO;

/* Writes a text into BufWraTmp and raises it in the given context with
 * sub-code -2. */
void report(long context, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void report(long context, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(BufWraTmp, sizeof BufWraTmp, fmt, ap);
  va_end(ap);
  WraPIV_Err(context, KY_SUB_TEXT, nullptr);
}

void releaseSlots(std::initializer_list<KyArraySlot *> slots) {
  for (KyArraySlot *s : slots) kyReleaseSlot(s);
}

/* A view over an allocated array of the cell grid into `slot`, with a
 * reference of the facade's own in `made`; an array that is not allocated
 * leaves both empty.  false when the view cannot be made. */
bool cellView(KyArraySlot *slot, KyArraySlot *made, void *data, int nd, const ky_npy_intp *dims) {
  kyReleaseSlot(made);
  if (!data) {
    kyReleaseSlot(slot);
    return true;
  }
  if (copyPointerArray(NPY_FLOAT32, slot, data, nd, dims) != 0) return false;
  Py_INCREF(*slot);
  *made = *slot;
  return true;
}

/* A tuple copy of a list of two items, or NULL (nothing raised) when o is
 * not such a list: walking the copy is not disturbed by Python code that
 * changes the list meanwhile (a progress callback, an item's methods). */
PyObject *coupleSnapshot(PyObject *o) {
  if (!o || !PyList_Check(o) || PyList_GET_SIZE(o) != 2) return nullptr;
  PyObject *t = PyList_AsTuple(o);
  if (!t) PyErr_Clear();
  return t;
}

/* Python references released at the end of a scope. */
struct Refs {
  std::vector<PyObject *> held;
  PyObject *keep(PyObject *o) {
    if (o) held.push_back(o);
    return o;
  }
  ~Refs() {
    for (PyObject *o : held) Py_DECREF(o);
  }
};

/* Interpolation codes with which the dewarping resamples the images. */
bool dewarpingKernel(int code) {
  return code == 1 || code == 2 || code == 5 || code == 6 || code == 7 || code == 10 || (code >= 22 && code <= 50) ||
         (code >= 52 && code <= 70);
}

}  // namespace

int stereoInitPy(void) {
  if (!Py_IsInitialized()) Py_Initialize();
  if (_import_array() < 0) {
    PyErr_Print();
    PyErr_SetString(PyExc_ImportError, "numpy._core.multiarray failed to import");
  }
  return 0;
}

/* ------------------------------------------------------------------ */

DatiProcVect::DatiProcVect()
    : h(nullptr),
      w(nullptr),
      Xinf(nullptr),
      Yinf(nullptr),
      Xsup(nullptr),
      Ysup(nullptr),
      PianoLaser(nullptr),
      teta(nullptr),
      dOrt(nullptr),
      dPar(nullptr),
      dParOld(nullptr),
      widthPar(nullptr),
      maxCC(nullptr),
      x(nullptr),
      y(nullptr),
      z(nullptr),
      info(nullptr),
      tanCsi(nullptr),
      CC(nullptr),
      CCrot(nullptr),
      init4DArrayRot(nullptr) {
  initPy();
}

DatiProcVect::~DatiProcVect() {
  releaseSlots({&h, &w, &Xinf, &Yinf, &Xsup, &Ysup, &PianoLaser});
  releaseDispAvgCorrVecs();
  for (KyArraySlot &m : made) kyReleaseSlot(&m);
}

void DatiProcVect::releaseDispAvgCorrVecs() {
  releaseSlots({&teta, &dOrt, &dPar, &dParOld, &widthPar, &maxCC, &x, &y, &z, &info, &tanCsi, &CC, &CCrot});
}

void DatiProcVect::handOverDispAvgCorrVecs(DispAvgCorr *d) {
  // The views are found through the facade's own references, so that one
  // Python holds is handed its block also when the slot it was read from
  // has been emptied or given another object since.
  releaseDispAvgCorrVecs();
  if (!d) {
    for (KyArraySlot &m : made) kyReleaseSlot(&m);
    return;
  }
  kyHandOverArray(&made[0], d->teta);
  kyHandOverArray(&made[1], d->dOrt);
  kyHandOverArray(&made[2], d->dPar);
  kyHandOverArray(&made[3], d->dParOld);
  kyHandOverArray(&made[4], d->widthPar);
  kyHandOverArray(&made[5], d->maxCC);
  kyHandOverArray(&made[6], d->x);
  kyHandOverArray(&made[7], d->y);
  kyHandOverArray(&made[8], d->z);
  kyHandOverArray(&made[9], d->info);
  kyHandOverArray(&made[10], d->tanCsi);
  kyHandOverArray(&made[11], d->CC);
  kyHandOverArray(&made[12], d->CCrot);
}

bool DatiProcVect::onRecord(PyObject *o) const {
  if (!o || !record || !PyArray_API || !PyArray_Check(o)) return false;
  const uintptr_t lo = reinterpret_cast<uintptr_t>(record), hi = lo + sizeof(datiproc);
  const uintptr_t data = reinterpret_cast<uintptr_t>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(o)));
  return data >= lo && data < hi;
}

PyObject *DatiProcVect::recordView(PyObject *held, PyObject *owner) const {
  if (!held) {
    PyErr_SetString(PyExc_SystemError, "DatiProcVect: the view is empty");
    return nullptr;
  }
  if (!owner || !onRecord(held) || PyArray_BASE(reinterpret_cast<PyArrayObject *>(held))) {
    // Not a view of the facade's own making: handed out as it is.
    Py_INCREF(held);
    return held;
  }
  return kyViewWithBase(held, owner);
}

void DatiProcVect::storeRecordSlot(KyArraySlot *slot, PyObject *value) {
  // An array on the record with a base (as reading a view gives) would keep
  // the facade alive from inside the facade: a view of the same memory
  // without base is stored instead.
  PyObject *keep = value;
  Py_XINCREF(keep);
  if (onRecord(value) && PyArray_BASE(reinterpret_cast<PyArrayObject *>(value))) {
    PyObject *plain = kyViewWithBase(value, nullptr);
    if (plain) {
      Py_DECREF(keep);
      keep = plain;
    } else {
      PyErr_Clear();
    }
  }
  kyReleaseSlot(slot);
  *slot = keep;
}

int DatiProcVect::copyVecs(datiproc *dp) {
  record = dp;
  if (!dp || copyPointerVet(NPY_INT32, &h, dp->h, 2) || copyPointerVet(NPY_INT32, &w, dp->w, 2) ||
      copyPointerVet(NPY_INT32, &Xinf, dp->Xinf, 2) || copyPointerVet(NPY_INT32, &Yinf, dp->Yinf, 2) ||
      copyPointerVet(NPY_INT32, &Xsup, dp->Xsup, 2) || copyPointerVet(NPY_INT32, &Ysup, dp->Ysup, 2) ||
      copyPointerVet(NPY_FLOAT32, &PianoLaser, dp->PianoLaser, 3)) {
    WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
    return STEREOPY_ERR_MEMORY;
  }
  return 0;
}

int DatiProcVect::copyDispAvgCorrVecs(DispAvgCorr *d) {
  if (!d) return STEREOPY_ERR_NO_RECORD;
  const ky_npy_intp H = d->H, W = d->W;
  const ky_npy_intp mat[2] = {H, W}, tan[3] = {H, W, 2}, cc[4] = {H, W, d->HCella, d->WCella},
                    rot[4] = {H, W, 2 * (ky_npy_intp)d->N_NormEpi + 1, d->WCella};
  Vok_Real **cells[10] = {d->teta, d->dOrt, d->dPar, d->dParOld, d->widthPar, d->maxCC, d->x, d->y, d->z, d->info};
  KyArraySlot *slots[10] = {&teta, &dOrt, &dPar, &dParOld, &widthPar, &maxCC, &x, &y, &z, &info};
  bool ok = true;
  for (int k = 0; k < 10 && ok; ++k) ok = cellView(slots[k], &made[k], cells[k] ? cells[k][0] : nullptr, 2, mat);
  ok = ok && cellView(&tanCsi, &made[10], d->tanCsi ? d->tanCsi[0][0] : nullptr, 3, tan);
  ok = ok && cellView(&CC, &made[11], d->CC ? d->CC[0][0][0] : nullptr, 4, cc);
  ok = ok && cellView(&CCrot, &made[12], d->CCrot ? d->CCrot[0][0][0] : nullptr, 4, rot);
  if (!ok) {
    WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
    return STEREOPY_ERR_MEMORY;
  }
  return 0;
}

/* ------------------------------------------------------------------ */

StereoBase::StereoBase() : flagWorking(0), pSPIVIn(&SPIVIn), pDataProc(&dataProc) {
  initPy();
  stereoInitPy();
  if (!numpyReady() || !PyArray_API) setErrorSetWraPIVErr(1);  // ImportError is pending
  setlocale(LC_NUMERIC, "C");
  memset(static_cast<void *>(&SPIVIn), 0, sizeof SPIVIn);
  memset(static_cast<void *>(&dataProc), 0, sizeof dataProc);
  initDatiProc(&dataProc);
  if (numpyReady()) vect.copyVecs(&dataProc);
}

StereoBase::~StereoBase() { dealDatiProc(&dataProc); }

void StereoBase::keepModel() {
  model.flagCal = dataProc.FlagCal;
  model.numCostCalib = dataProc.NumCostCalib;
  model.fn = dataProc.IntPar;
  model.cost = dataProc.cost;
}

bool StereoBase::modelIntact() {
  return dataProc.cost && model.cost == dataProc.cost && model.flagCal == dataProc.FlagCal &&
         model.numCostCalib == dataProc.NumCostCalib && model.fn == dataProc.IntPar;
}

bool StereoBase::refuseWhileRunning(const char *what) {
  if (!inUse()) return false;
  report(kContext, "%s cannot be called while a run is in progress on this object", what);
  return true;
}

StereoBase::Zone StereoBase::currentZone() const {
  const datiproc &d = dataProc;
  Zone z;
  z.set = true;
  z.ImgHRad = d.ImgHRad, z.ImgWRad = d.ImgWRad, z.ImgH = d.ImgH, z.ImgW = d.ImgW, z.FlagZonaCom = d.FlagZonaCom;
  z.xinf = d.xinf, z.yinf = d.yinf, z.xsup = d.xsup, z.ysup = d.ysup, z.RisxRadd = d.RisxRadd;
  z.RisyRadd = d.RisyRadd, z.xinfZC = d.xinfZC, z.yinfZC = d.yinfZC, z.xsupZC = d.xsupZC, z.ysupZC = d.ysupZC;
  return z;
}

bool StereoBase::zoneIntact() const {
  // Compared bit for bit: a NaN written from Python differs from anything.
  const Zone now = currentZone();
  auto same = [](Vok_Real a, Vok_Real b) { return memcmp(&a, &b, sizeof a) == 0; };
  return zone.set && now.ImgH == zone.ImgH && now.ImgW == zone.ImgW && now.FlagZonaCom == zone.FlagZonaCom &&
         same(now.xinf, zone.xinf) && same(now.yinf, zone.yinf) && same(now.xsup, zone.xsup) &&
         same(now.ysup, zone.ysup) && same(now.RisxRadd, zone.RisxRadd) && same(now.RisyRadd, zone.RisyRadd) &&
         same(now.xinfZC, zone.xinfZC) && same(now.yinfZC, zone.yinfZC) && same(now.xsupZC, zone.xsupZC) &&
         same(now.ysupZC, zone.ysupZC);
}

bool StereoBase::zoneReady(const char *step) {
  if (!zone.set) {
    report(kContext, "%s needs the common zone: call evalCommonZone first", step);
    return false;
  }
  if (!zoneIntact()) {
    report(kContext,
           "%s needs the common zone of evalCommonZone: the zone, its pixel size or the image part were changed "
           "since, call evalCommonZone again",
           step);
    return false;
  }
  // The dewarped images are as large as the zone's grid at most: every
  // buffer and the engine's grid are sized from them.
  const struct {
    const char *name;
    int size, bound;
  } sides[2] = {{"ImgHRad", dataProc.ImgHRad, zone.ImgHRad}, {"ImgWRad", dataProc.ImgWRad, zone.ImgWRad}};
  for (const auto &s : sides)
    if (s.size < 1 || s.size > s.bound) {
      snprintf(BufWraTmp, sizeof BufWraTmp,
               "dataProc.%s=%d is outside the dewarped grid of the common zone: it must lie between 1 and %d",
               s.name, s.size, s.bound);
      WraPIV_Err(kContext, KY_SUB_TEXT, PyExc_ValueError);
      return false;
    }
  return true;
}

int StereoBase::evalCommonZone() {
  if (refuseWhileRunning("evalCommonZone")) return STEREOPY_ERR_REFUSED;
  zone.set = false;
  if (!dataProc.cost) {
    report(kContext, "The calibration constants are not set: call readCalConst or setCalConst first");
    return STEREOPY_ERR_REFUSED;
  }
  if (!modelIntact()) {
    report(kContext,
           "The camera model fields of dataProc (FlagCal, NumCostCalib, IntPar) were changed after the "
           "calibration constants were set: read or set the constants again");
    return STEREOPY_ERR_REFUSED;
  }
  const int mask = ZonaCom(pDataProc);
  if (mask < 0) {
    report(kContext, "The common zone holds no dewarped pixel: check its limits and the cameras");
    return STEREOPY_ERR_REFUSED;
  }
  if (mask > 0) {
    ErrorZonaComune(pDataProc, mask, BufWraTmp);
    WraPIV_Err(kContext, KY_SUB_TEXT, PyExc_ValueError);
    return STEREOPY_ERR_REFUSED;
  }
  zone = currentZone();
  return 0;
}

int StereoBase::readCalConst() {
  if (refuseWhileRunning("readCalConst")) return STEREOPY_ERR_REFUSED;
  handmade_aligned_free(dataProc.cost);
  dataProc.cost = nullptr;
  model = Model();
  zone.set = false;
  char name[MAX_CHAR] = {0};
  const int rc = LeggiCostCalib(name, pSPIVIn, pDataProc);
  if (rc == 0) {
    keepModel();
    return 0;
  }
  // A failed read keeps no constants.
  handmade_aligned_free(dataProc.cost);
  dataProc.cost = nullptr;
  switch (rc) {
    case 2:
      snprintf(BufWraTmp, sizeof BufWraTmp, "Error the calibration type of camera 1 differs from camera 0: %s",
               name);
      break;
    case -4015: Err_Disparity(BufWraTmp, -4015, name); break;
    case -8:
    case -1: snprintf(BufWraTmp, sizeof BufWraTmp, "Error allocating memory for the calibration constants"); break;
    default: errReadingCfg(rc, name, SPIVIn.Tag);
  }
  WraPIV_Err(KY_CTX_READ_CFG, KY_SUB_TEXT, nullptr);
  return STEREOPY_ERR_REFUSED;
}

int StereoBase::setCalConst(int flagCal, int n, PyObject *constants) {
  if (refuseWhileRunning("setCalConst")) return STEREOPY_ERR_REFUSED;
  if (!constants || !PyList_Check(constants)) {
    WraPIV_Err(KY_CTX_GENERAL, KY_SUB_NOT_A_LIST, nullptr);
    return STEREOPY_ERR_NOT_LIST;
  }
  // Snapshots: converting a value may run code that changes the lists.
  PyObject *outer = PyList_AsTuple(constants);
  if (!outer) {
    PyErr_Clear();
    snprintf(BufWraTmp, sizeof BufWraTmp, "A copy of the constants list");
    WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
    return STEREOPY_ERR_MEMORY;
  }
  PyObject *rows[2] = {nullptr, nullptr};
  auto done = [&](int rc) {
    Py_XDECREF(rows[0]);
    Py_XDECREF(rows[1]);
    Py_DECREF(outer);
    return rc;
  };
  const Py_ssize_t len = PyTuple_GET_SIZE(outer);
  if (len < 2) {
    report(kContext, "Expected at least %d elements but the input elements are %d\n", 2, (int)len);
    return done(STEREOPY_ERR_REFUSED);
  }
  for (int c = 0; c < 2; ++c) {
    PyObject *item = PyTuple_GET_ITEM(outer, c);
    if (!PyList_Check(item)) {
      WraPIV_Err(KY_CTX_GENERAL, KY_SUB_NOT_A_LIST, nullptr);
      return done(STEREOPY_ERR_NOT_LIST);
    }
    rows[c] = PyList_AsTuple(item);
    if (!rows[c]) {
      PyErr_Clear();
      snprintf(BufWraTmp, sizeof BufWraTmp, "A copy of the constants list");
      WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
      return done(STEREOPY_ERR_MEMORY);
    }
    const Py_ssize_t m = PyTuple_GET_SIZE(rows[c]);
    if (m < n) {
      report(kContext, "Expected at least %d calibration constants per camera but the input elements are %d\n", n,
             (int)m);
      return done(STEREOPY_ERR_REFUSED);
    }
  }
  // The model; the polynomial and B-spline models store the count given.
  fptrMapp fn = nullptr;
  int stored = n, all = n;
  if (InitMappFunction(flagCal, &fn, &stored, &all) != 0) {
    report(kContext, "Error unknown mapping function flagCal=%d", flagCal);
    return done(STEREOPY_ERR_REFUSED);
  }
  if (stored != n) {
    report(kContext, "Error the number of calibration constants is %d while should be %d for flagCal=%d", n, stored,
           flagCal);
    return done(STEREOPY_ERR_REFUSED);
  }
  if (n < 1) {  // a model that takes the count given needs one value at least
    report(kContext, "Expected at least 1 calibration constant per camera, not %d", n);
    return done(STEREOPY_ERR_REFUSED);
  }
  std::vector<double> values[2];
  for (int c = 0; c < 2; ++c) {
    values[c].resize((size_t)n);
    for (int j = 0; j < n; ++j) {
      const double v = PyFloat_AsDouble(PyTuple_GET_ITEM(rows[c], j));
      if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        WraPIV_Err(kContext, KY_SUB_WRONG_TYPE, nullptr);
        return done(STEREOPY_ERR_NOT_NUMBER);
      }
      values[c][(size_t)j] = v;
    }
    if (VerificaCostCalib(flagCal, values[c].data(), n) != 0) {
      report(kContext, "Error the calibration constants of camera %d do not fit the sizes they store (flagCal=%d)",
             c, flagCal);
      return done(STEREOPY_ERR_REFUSED);
    }
  }
  handmade_aligned_free(dataProc.cost);
  dataProc.cost = KyAlloc2D<double>(2, all, true);
  model = Model();
  zone.set = false;
  if (!dataProc.cost) {
    PyErr_Clear();
    snprintf(BufWraTmp, sizeof BufWraTmp, "Dimensions: %d*%d; size=%zd\n", 2, all, (ssize_t)sizeof(double));
    WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
    return done(STEREOPY_ERR_MEMORY);
  }
  dataProc.FlagCal = flagCal;
  dataProc.NumCostCalib = stored;
  dataProc.IntPar = fn;
  for (int c = 0; c < 2; ++c) {
    memcpy(dataProc.cost[c], values[c].data(), sizeof(double) * (size_t)n);
    InitCostMappFunction(flagCal, dataProc.cost[c], &dataProc.IntPar);
  }
  keepModel();
  return done(0);
}

int StereoBase::readPlaneConst() {
  if (refuseWhileRunning("readPlaneConst")) return STEREOPY_ERR_REFUSED;
  dataProc.PianoLaser[0] = dataProc.PianoLaser[1] = dataProc.PianoLaser[2] = 0;
  char name[MAX_CHAR] = {0};
  return LeggiCostPiano(name, pDataProc, pSPIVIn);
}

/* ------------------------------------------------------------------ */

namespace {

/* What a worker thread leaves for the calling thread: a sub-code of the
 * Stereo context (0: no failure) and its text. */
struct WorkerResult {
  long sub = 0;
  char text[MAX_CHAR] = {0};
  void fail(long code, const char *fmt, ...) __attribute__((format(printf, 3, 4))) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    sub = code;
  }
};

/* Runs work on a thread of its own and waits for it; the calling thread
 * keeps the interpreter lock and the worker touches no Python object.  The
 * worker's failure is raised here.  flagWorking is 2 meanwhile. */
template <typename Work>
int runOnWorker(int *flagWorking, Work work) {
  WorkerResult result;
  *flagWorking = 2;
  char why[200] = "";
  const int run = kyRunAndWait([&result, &work] { work(result); }, KyBackgroundWorker::KeepLock, why, sizeof why);
  if (run == KYWORKER_ERR_START) result.fail(-1, "Error starting the worker thread");
  else if (run == KYWORKER_ERR_THREW) result.fail(-1, "Error in the worker thread: %s", why);
  *flagWorking = 0;
  if (result.sub != 0) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "%s", result.text);
    WraPIV_Err(kContext, result.sub, nullptr);
  }
  return 0;
}

/* The array whose allocation failed, for the memory error's text. */
struct FailedArray {
  char name[32] = "?";
  char dims[96] = "?";
  double mb = 0;
  void set(const char *n, std::initializer_list<long long> sides) {
    snprintf(name, sizeof name, "%s", n);
    size_t len = 0;
    double count = 1;
    for (long long d : sides) {
      len += (size_t)snprintf(dims + len, sizeof dims - len, len ? "*%lld" : "%lld", d);
      if (len >= sizeof dims) len = sizeof dims - 1;
      count *= (double)d;
    }
    mb = count * sizeof(Vok_Real) / 1e6;
  }
};

/* The cell arrays are made in this order and the first that cannot be made
 * ends the allocation: it is the first one left empty. */
FailedArray failedCellArray(const DispAvgCorr &d) {
  FailedArray f;
  const struct {
    const char *name;
    const void *p;
  } cells[10] = {{"teta", d.teta}, {"dOrt", d.dOrt}, {"dPar", d.dPar}, {"dParOld", d.dParOld},
                 {"widthPar", d.widthPar}, {"maxCC", d.maxCC}, {"x", d.x}, {"y", d.y}, {"z", d.z},
                 {"info", d.info}};
  for (const auto &c : cells)
    if (!c.p) {
      f.set(c.name, {d.H, d.W});
      return f;
    }
  if (!d.tanCsi) f.set("tanCsi", {d.H, d.W, 2});
  else if (!d.CC) f.set("CC", {d.H, d.W, d.HCella, d.WCella});
  else f.set("CCrot", {d.H, d.W, 2LL * d.N_NormEpi + 1, d.WCella});
  return f;
}

/* The same for the image buffers of one kind (the raw exposures of the
 * image part, or the dewarped exposures and maps): each slot is made in
 * turn, so the first empty one of that kind failed. */
FailedArray failedImageArray(const datiproc &dp, int frameSel, bool raw) {
  FailedArray f;
  for (int c = 0; c < 2; ++c) {
    const struct {
      bool used;
      const char *name;
      const void *p;
      bool dewarped;
    } slots[6] = {{frameSel <= 0, "ImgB", dp.ImgB[c], false}, {frameSel <= 0, "ImgRadB", dp.ImgRadB[c], true},
                  {frameSel >= 0, "ImgA", dp.ImgA[c], false}, {frameSel >= 0, "ImgRadA", dp.ImgRadA[c], true},
                  {true, "dX", dp.dX[c], true},              {true, "dY", dp.dY[c], true}};
    for (const auto &s : slots) {
      if (!s.used || s.dewarped == raw || s.p) continue;
      char name[32];
      snprintf(name, sizeof name, "%s[%d]", s.name, c);
      if (s.dewarped) f.set(name, {dp.ImgHRad, dp.ImgWRad});
      else f.set(name, {dp.ImgH, dp.ImgW});
      return f;
    }
  }
  return f;
}

/* The dewarped exposures FlagImgProc uses and both cameras' maps, made
 * again; the raw exposures are released (deWarpAndCalcCC makes them for
 * the images handed in).  0, or -1 at the first buffer that cannot be made. */
int allocDewarpedImgs(datiproc &dp) {
  const int sel = dp.FlagImgProc;
  for (int c = 0; c < 2; ++c) {
    KyFree(dp.ImgA[c]);
    KyFree(dp.ImgB[c]);
  }
  for (int c = 0; c < 2; ++c) {
    Vok_Real ***slots[4] = {sel <= 0 ? &dp.ImgRadB[c] : nullptr, sel >= 0 ? &dp.ImgRadA[c] : nullptr, &dp.dX[c],
                            &dp.dY[c]};
    for (Vok_Real ***slot : slots) {
      if (!slot) continue;
      KyFree(*slot);
      if (!(*slot = KyAlloc2D<Vok_Real>(dp.ImgHRad, dp.ImgWRad, true))) return STEREOPY_ERR_MEMORY;
    }
  }
  return 0;
}

/* The raw exposures FlagImgProc uses, ImgH x ImgW, made when missing: they
 * are sized like the arrays just checked, so only images really handed in
 * decide their size.  0, or -1 at the first buffer that cannot be made. */
int allocRawImgs(datiproc &dp) {
  const int sel = dp.FlagImgProc;
  for (int c = 0; c < 2; ++c) {
    Vok_Real ***slots[2] = {sel <= 0 ? &dp.ImgB[c] : nullptr, sel >= 0 ? &dp.ImgA[c] : nullptr};
    for (Vok_Real ***slot : slots)
      if (slot && !*slot && !(*slot = KyAlloc2D<Vok_Real>(dp.ImgH, dp.ImgW, true))) return STEREOPY_ERR_MEMORY;
  }
  return 0;
}

}  // namespace

StereoDisp::StereoDisp() : pDispAvCo(&dispAvCo) {
  memset(static_cast<void *>(&dispAvCo), 0, sizeof dispAvCo);
  InitDisparityAvgCor(&dataProc, &dispAvCo);
}

StereoDisp::~StereoDisp() {
  vect.handOverDispAvgCorrVecs(pDispAvCo);
  DeallocaDisparityAvgCor(&dataProc, &dispAvCo);
}

int StereoDisp::readConfiguration(const char *path) {
  if (!path) path = "";
  const int rc = LeggiCfgDisparityAvgCorr(path, pSPIVIn, pDataProc, pDispAvCo);
  if (rc == 0) return 0;
  errReadingCfg(rc, path, SPIVIn.Tag);
  WraPIV_Err(KY_CTX_READ_CFG, KY_SUB_TEXT, nullptr);
  return STEREOPY_ERR_REFUSED;
}

int StereoDisp::readCfg(const char *path) { return readConfiguration(path); }

int StereoDisp::readAllCfgs(const char *path) {
  if (int rc = readConfiguration(path)) return rc;
  if (int rc = readCalConst()) return rc;
  return readPlaneConst();
}

StereoDisp::Grid StereoDisp::current() const {
  Grid g;
  const DispAvgCorr &d = dispAvCo;
  g.H = d.H, g.W = d.W, g.HCella = d.HCella, g.WCella = d.WCella, g.HGrid = d.HGrid, g.WGrid = d.WGrid;
  g.N_NormEpi = d.N_NormEpi, g.ic = d.ic, g.jc = d.jc, g.RaggioFiltro = d.RaggioFiltro;
  g.ImgHRad = dataProc.ImgHRad, g.ImgWRad = dataProc.ImgWRad, g.ImgH = dataProc.ImgH, g.ImgW = dataProc.ImgW;
  g.FlagImgProc = dataProc.FlagImgProc, g.Sfas = dataProc.Sfas, g.FlagImgTau = SPIVIn.FlagImgTau;
  g.FlagInt = dataProc.FlagInt;
  return g;
}

bool StereoDisp::gridIntact(const char *step) {
  const Grid g = current();
  const bool same = grid.set && g.H == grid.H && g.W == grid.W && g.HCella == grid.HCella &&
                    g.WCella == grid.WCella && g.HGrid == grid.HGrid && g.WGrid == grid.WGrid &&
                    g.N_NormEpi == grid.N_NormEpi && g.ic == grid.ic && g.jc == grid.jc &&
                    g.RaggioFiltro == grid.RaggioFiltro && g.ImgHRad == grid.ImgHRad &&
                    g.ImgWRad == grid.ImgWRad && g.ImgH == grid.ImgH && g.ImgW == grid.ImgW &&
                    g.FlagImgProc == grid.FlagImgProc && g.Sfas == grid.Sfas && g.FlagImgTau == grid.FlagImgTau &&
                    g.FlagInt == grid.FlagInt;
  if (same && modelIntact() && zoneIntact()) return true;
  report(kContext,
         "%s needs the cells and images of initAllocDisp: call it (again) after the configuration, the cell "
         "settings, the common zone or the calibration constants change",
         step);
  return false;
}

bool StereoDisp::cellsFit() {
  // The cells lie inside the dewarped images and the rotated maps inside
  // the cells (the configuration reader's own rule): the sizes of every
  // cell array follow from these.
  const DispAvgCorr &d = dispAvCo;
  const struct {
    const char *name;
    int value, lo, hi;
  } rules[] = {{"HCella", d.HCella, 1, dataProc.ImgHRad},
               {"WCella", d.WCella, 1, dataProc.ImgWRad},
               {"HGrid", d.HGrid, 1, dataProc.ImgHRad},
               {"WGrid", d.WGrid, 1, dataProc.ImgWRad},
               {"N_NormEpi", d.N_NormEpi, 0, d.HCella / 4}};
  for (const auto &r : rules)
    if (r.value < r.lo || r.value > r.hi) {
      snprintf(BufWraTmp, sizeof BufWraTmp,
               "dispAvCo.%s=%d does not fit the dewarped images of %d x %d pixels and cells of %d x %d: it must "
               "lie between %d and %d",
               r.name, r.value, dataProc.ImgHRad, dataProc.ImgWRad, d.HCella, d.WCella, r.lo, r.hi);
      WraPIV_Err(kContext, KY_SUB_TEXT, PyExc_ValueError);
      return false;
    }
  return true;
}

int StereoDisp::allocImgs() { return allocImgsDatiProc(pDataProc, dataProc.FlagImgProc) == 0 ? 0 : STEREOPY_ERR_MEMORY; }

int StereoDisp::initAllocDisp() {
  grid.set = grid.maps = false;
  if (!dataProc.cost || !modelIntact()) {
    report(kContext, "The calibration constants are not set (or were changed): read or set them first");
    return STEREOPY_ERR_REFUSED;
  }
  if (!zoneReady("initAllocDisp")) return STEREOPY_ERR_REFUSED;
  if (dataProc.ImgH < 1 || dataProc.ImgW < 1) {
    report(kContext, "The image part of %d x %d pixels is empty", dataProc.ImgH, dataProc.ImgW);
    return STEREOPY_ERR_REFUSED;
  }
  if (!dewarpingKernel(dataProc.FlagInt)) {
    report(kContext, "The interpolation code FlagInt=%d has no kernel to dewarp the images with", dataProc.FlagInt);
    return STEREOPY_ERR_REFUSED;
  }
  if (!cellsFit()) return STEREOPY_ERR_REFUSED;
  // The cell arrays are made again: views Python holds keep the old ones.
  vect.handOverDispAvgCorrVecs(pDispAvCo);
  const int rc = InitAllocDisparityAvgCor(pDataProc, pDispAvCo, pSPIVIn);
  if (rc == STEREO_ERR_FEW_CELLS) {
    Err_Disparity(BufWraTmp, -4020, "initAllocDisp");
    WraPIV_Err(kContext, KY_SUB_TEXT, nullptr);
    return STEREOPY_ERR_REFUSED;
  }
  if (rc != 0) {
    PyErr_Clear();
    const FailedArray f = failedCellArray(dispAvCo);
    snprintf(BufWraTmp, sizeof BufWraTmp,
             "Error allocating memory in InitAllocDisparityAvgCor, the array %s of %s*sizeof(real)=%gMB could not "
             "be made",
             f.name, f.dims, f.mb);
    WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
    return STEREOPY_ERR_MEMORY;
  }
  if (vect.copyDispAvgCorrVecs(pDispAvCo) != 0) return STEREOPY_ERR_MEMORY;
  if (CalcAngEpipolar(pDispAvCo, pDataProc) != 0) {
    report(kContext, "Error inverting mapping function in initAllocDisp ");
    return STEREOPY_ERR_REFUSED;
  }
  // The raw exposures are made by deWarpAndCalcCC, once the images handed
  // in have been checked against the image part.
  if (allocDewarpedImgs(dataProc) != 0) {
    PyErr_Clear();
    const FailedArray f = failedImageArray(dataProc, dataProc.FlagImgProc, false);
    snprintf(BufWraTmp, sizeof BufWraTmp,
             "Error allocating memory in allocImgs, the array %s of %s*sizeof(real)=%gMB could not be made", f.name,
             f.dims, f.mb);
    WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
    return STEREOPY_ERR_MEMORY;
  }
  grid = current();
  grid.set = true;
  grid.maps = false;
  return 0;
}

int StereoDisp::evaldXdY() {
  if (!gridIntact("evaldXdY")) return STEREOPY_ERR_REFUSED;
  const DispAvgCorr &d = dispAvCo;
  memset(d.CC[0][0][0], 0, sizeof(Vok_Real) * (size_t)d.H * d.W * d.HCella * d.WCella);
  if (calcolodXdY(pDataProc, 0) != 0 || calcolodXdY(pDataProc, 1) != 0) {
    report(kContext, "Error computing the displacement maps of the dewarping");
    return STEREOPY_ERR_REFUSED;
  }
  grid.maps = true;
  return 0;
}

int StereoDisp::deWarpAndCalcCC(PyObject *images) {
  if (!images || !PyList_Check(images)) {
    WraPIV_Err(KY_CTX_GENERAL, KY_SUB_NOT_A_LIST, nullptr);
    return STEREOPY_ERR_NOT_LIST;
  }
  // Every check and every conversion from Python objects happens here, on
  // the calling thread, on tuple copies of the lists taken once; the worker
  // gets the record's own buffers only.
  Refs refs;
  PyObject *cams = refs.keep(coupleSnapshot(images));
  PyObject *couple[2] = {cams ? refs.keep(coupleSnapshot(PyTuple_GET_ITEM(cams, 0))) : nullptr,
                         cams ? refs.keep(coupleSnapshot(PyTuple_GET_ITEM(cams, 1))) : nullptr};
  if (!couple[0] || !couple[1]) {
    report(kContext, "Expected %d couples of images per camera \n", 2);
    return STEREOPY_ERR_REFUSED;
  }
  if (!gridIntact("deWarpAndCalcCC")) return STEREOPY_ERR_REFUSED;
  if (!grid.maps) {
    report(kContext, "deWarpAndCalcCC needs the displacement maps: call evaldXdY first");
    return STEREOPY_ERR_REFUSED;
  }
  if (dispAvCo.NImg < 1) {  // the divisor of the average, writable from Python
    report(kContext, "dispAvCo.NImg=%d: the number of correlated exposure couples must be at least 1",
           dispAvCo.NImg);
    return STEREOPY_ERR_REFUSED;
  }
  const int sel = dataProc.FlagImgProc;
  const bool useA = sel >= 0, useB = sel <= 0;
  for (int c = 0; c < 2; ++c) {
    for (int e = 0; e < 2; ++e) {
      if ((e == 0 && !useA) || (e == 1 && !useB)) continue;
      int type = NPY_UINT16;
      ky_npy_intp rows = dataProc.ImgH, cols = dataProc.ImgW;
      if (int rc = checkArrayFloatMatrix(PyTuple_GET_ITEM(couple[c], e), 2, &type, &rows, &cols)) {
        errCheckArray(rc);
        WraPIV_Err(kContext, KY_SUB_TEXT, nullptr);
        return STEREOPY_ERR_REFUSED;
      }
    }
  }
  if (allocRawImgs(dataProc) != 0) {
    PyErr_Clear();
    const FailedArray f = failedImageArray(dataProc, sel, true);
    for (int c = 0; c < 2; ++c) {
      KyFree(dataProc.ImgA[c]);
      KyFree(dataProc.ImgB[c]);
    }
    snprintf(BufWraTmp, sizeof BufWraTmp,
             "Error allocating memory in allocImgs, the array %s of %s*sizeof(real)=%gMB could not be made", f.name,
             f.dims, f.mb);
    WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
    return STEREOPY_ERR_MEMORY;
  }
  for (int c = 0; c < 2; ++c) {
    if (useB) copyNumPyImgToVokReal(PyTuple_GET_ITEM(couple[c], 1), dataProc.ImgB[c], dataProc.ImgH, dataProc.ImgW);
    if (useA) copyNumPyImgToVokReal(PyTuple_GET_ITEM(couple[c], 0), dataProc.ImgA[c], dataProc.ImgH, dataProc.ImgW);
  }
  return runOnWorker(&flagWorking, [this](WorkerResult &r) {
    dispAvCo.RisxRadd = dataProc.RisxRadd;
    for (int c = 0; c < 2; ++c)
      if (RadImg(pDataProc, dataProc.FlagInt, dataProc.FlagImgProc, c) != 0) {
        r.fail(-2, "Error dewarping the images of camera %d", c);
        return;
      }
    if (CalcCCDisp(pDispAvCo, pDataProc, pSPIVIn, 2) != 0) {
      const DispAvgCorr &d = dispAvCo;
      r.fail(-1, "Error allocating memory in allocImgs, the largest array is %d*%d*sizeof(real)=%gMB", d.HCella,
             d.WCella, (double)d.HCella * d.WCella * 4 / 1e6);
    }
  });
}

int StereoDisp::calcDisparity() {
  if (!gridIntact("calcDisparity")) return STEREOPY_ERR_REFUSED;
  return runOnWorker(&flagWorking, [this](WorkerResult &r) {
    const DispAvgCorr &d = dispAvCo;
    if (RoutaCC(pDispAvCo) != 0) {
      r.fail(-1, "Error allocating memory in allocImgs, the largest array is %d*%d*sizeof(real)=%gMB", d.HCella,
             d.WCella, (double)d.HCella * d.WCella * 4 / 1e6);
      return;
    }
    if (EvalDisp(pDispAvCo) != 0) {
      r.fail(-1, "Error allocating memory in allocImgs, the largest array is %d*sizeof(real)=%gMB", d.WCella,
             (double)d.WCella * 4 / 1e6);
      return;
    }
    if (TrovaPianoLaserEpipolar(pDispAvCo, pDataProc) != 0)
      r.fail(-1, "Error - The number of independent points should be larger than 10");
  });
}

int StereoDisp::printPointers(const char *label) {
  const datiproc &p = dataProc;
  printf("\nprintPointers %s cost=%p  \n", label ? label : "", static_cast<void *>(p.cost));
  for (int c = 0; c < 2; ++c) {
    printf("ImgA=%p  ", static_cast<void *>(p.Img16A[c]));
    printf("Imgb=%p  ", static_cast<void *>(p.Img16B[c]));
    printf("SImgA=%p  ", static_cast<void *>(p.Img8A[c]));
    printf("SImgB=%p  ", static_cast<void *>(p.Img8B[c]));
    printf("ImgAori=%p  \n", static_cast<void *>(p.ImgA[c]));
    printf("ImgBori=%p  ", static_cast<void *>(p.ImgB[c]));
    printf("ImgAradd=%p  ", static_cast<void *>(p.ImgRadA[c]));
    printf("ImgBradd=%p  ", static_cast<void *>(p.ImgRadB[c]));
    printf("dX=%p  ", static_cast<void *>(p.dX[c]));
    printf("dY=%p  \n", static_cast<void *>(p.dY[c]));
  }
  const DispAvgCorr &d = dispAvCo;
  printf("CC=%p  ", static_cast<void *>(d.CC));
  printf("Teta=%p  ", static_cast<void *>(d.teta));
  printf("dOrt=%p  ", static_cast<void *>(d.dOrt));
  printf("dPar=%p  \n", static_cast<void *>(d.dPar));
  printf("TanCsi=%p  ", static_cast<void *>(d.tanCsi));
  printf("x=%p  ", static_cast<void *>(d.x));
  printf("y=%p  ", static_cast<void *>(d.y));
  printf("z=%p  ", static_cast<void *>(d.z));
  return 0;
}

/* ------------------------------------------------------------------ */

namespace {

/* Checks one camera's couple of exposures (a tuple of two) as ImgH x ImgW
 * uint16 arrays; false after raising. */
bool checkCouple(PyObject *couple, int rows, int cols) {
  for (int e = 0; e < 2; ++e) {
    int type = NPY_UINT16;
    ky_npy_intp r = rows, c = cols;
    if (int rc = checkArrayFloatMatrix(PyTuple_GET_ITEM(couple, e), 2, &type, &r, &c)) {
      errCheckArray(rc);
      WraPIV_Err(kContext, KY_SUB_TEXT, nullptr);
      return false;
    }
  }
  return true;
}

}  // namespace

Stereo::Stereo() {
  flagStereo = 1;
  Inp.NomeFile = nullptr;
  initVecsIvar(&Inp);
  Inp.DatiProc = &dataProc;
  initDatiProc(&dataProc);
  InitOutVar(&work[0]);
  InitOutVar(&work[1]);
  if (numpyReady()) vect.copyVecs(&dataProc);
}

Stereo::~Stereo() {
  FreeOutVarStereo(&work[0], &work[1]);
  dealDatiProc(&dataProc);
}

int Stereo::readCfg(const char *path) {
  if (refuseWhileRunning("readCfg")) return STEREOPY_ERR_REFUSED;
  if (!path) path = "";
  const int rc = LeggiCfgStereoMain(path, pSPIVIn, pInp, pDataProc);
  if (rc == 0) return 0;
  errReadingCfg(rc, path, SPIVIn.Tag);
  WraPIV_Err(KY_CTX_READ_CFG, KY_SUB_TEXT, nullptr);
  return STEREOPY_ERR_REFUSED;
}

int Stereo::readAllCfgs(const char *path) {
  if (int rc = readCfg(path)) return rc;
  if (int rc = readCalConst()) return rc;
  const int plane = readPlaneConst();
  DeallocaVecsIvar(pInp);  // the processing file brings its own vectors
  if (int rc = readCfgProc(SPIVIn.nomecfgPiv)) return rc;
  Inp.DatiProc = &dataProc;
  return plane;
}

Stereo::Setup Stereo::current() const {
  Setup s;
  s.ImgH = dataProc.ImgH, s.ImgW = dataProc.ImgW, s.ImgHRad = dataProc.ImgHRad, s.ImgWRad = dataProc.ImgWRad;
  s.FlagRad = Inp.FlagRad, s.inpH = Inp.ImgH, s.inpW = Inp.ImgW, s.inpHMem = Inp.ImgHMem, s.inpWMem = Inp.ImgWMem;
  s.imgA = Inp.rImgA, s.imgB = Inp.rImgB, s.FlagInt = dataProc.FlagInt;
  s.FlagRis = SPIVIn.FlagRis, s.RigaPart = dataProc.RigaPart, s.ColPart = dataProc.ColPart, s.Sfas = dataProc.Sfas;
  s.jobRigaPart = SPIVIn.RigaPart, s.jobColPart = SPIVIn.ColPart, s.jobSfas = SPIVIn.Sfas;
  s.dt = Inp.dt, s.jobDt = SPIVIn.dt, s.RisX = Inp.RisX, s.RisY = Inp.RisY;
  return s;
}

bool Stereo::setupIntact() const {
  const Setup now = current();
  auto same = [](Vok_Real a, Vok_Real b) { return memcmp(&a, &b, sizeof a) == 0; };
  return setup.set && now.ImgH == setup.ImgH && now.ImgW == setup.ImgW && now.ImgHRad == setup.ImgHRad &&
         now.ImgWRad == setup.ImgWRad && now.FlagRad == setup.FlagRad && now.inpH == setup.inpH &&
         now.inpW == setup.inpW && now.inpHMem == setup.inpHMem && now.inpWMem == setup.inpWMem &&
         now.imgA == setup.imgA && now.imgB == setup.imgB && now.FlagInt == setup.FlagInt &&
         now.FlagRis == setup.FlagRis && now.RigaPart == setup.RigaPart && now.ColPart == setup.ColPart &&
         now.Sfas == setup.Sfas && now.jobRigaPart == setup.jobRigaPart && now.jobColPart == setup.jobColPart &&
         now.jobSfas == setup.jobSfas && same(now.dt, setup.dt) && same(now.jobDt, setup.jobDt) &&
         same(now.RisX, setup.RisX) && same(now.RisY, setup.RisY);
}

int Stereo::initAlloc(fptr_t callback) {
  if (refuseWhileRunning("initAlloc")) return STEREOPY_ERR_REFUSED;
  setup.set = false;
  if (!dataProc.cost || !modelIntact()) {
    report(kContext, "The calibration constants are not set (or were changed): read or set them first");
    return STEREOPY_ERR_REFUSED;
  }
  if (!zoneReady("initAlloc")) return STEREOPY_ERR_REFUSED;
  if (dataProc.ImgH < 1 || dataProc.ImgW < 1) {
    report(kContext, "The image part of %d x %d pixels is empty", dataProc.ImgH, dataProc.ImgW);
    return STEREOPY_ERR_REFUSED;
  }
  if (Inp.FlagRad == 0 && !dewarpingKernel(dataProc.FlagInt)) {
    report(kContext, "The interpolation code FlagInt=%d has no kernel to dewarp the images with", dataProc.FlagInt);
    return STEREOPY_ERR_REFUSED;
  }
  if (Inp.FlagRad != 0 && Inp.FlagRad != 1) {
    report(kContext, "The dewarping mode FlagRad must be 0 (the facade dewarps) or 1 (the engine dewarps), not %d",
           Inp.FlagRad);
    return STEREOPY_ERR_REFUSED;
  }
  // The engine's field lies on the dewarped grid, with the job's dt; run
  // hands it float images (with FlagRad 1 those of the image part, which the
  // engine dewarps itself).
  stereoEngineSetup(&Inp, &dataProc, &SPIVIn,
                    STEREO_ENG_DEWARPED_GRID | STEREO_ENG_FLOAT_IMAGES | STEREO_ENG_PARTS_FROM_JOB);
  // The float images of the image part are made by run, once the images
  // handed in have been checked against it; those an earlier run made for
  // the same image part are kept, any others released.
  if (!(Inp.rImgA && Inp.rImgA == raw.a && Inp.rImgB == raw.b && raw.rows == dataProc.ImgH &&
        raw.cols == dataProc.ImgW))
    freeRawImages();
  if (callback) {
    PyOutStereoGlobal = callback;
    Inp.Out = OutStereo;
  } else {
    Inp.Out = OutStereo1;
  }
  setup = current();
  setup.set = true;
  return 0;
}

namespace {

/* The stereo records that a run is reading right now. */
std::vector<const datiproc *> g_stereoRecordsInUse;

/* Marks one engine run of a Stereo for its lifetime: the PIV record is in
 * use (its methods and vector attributes refuse as during PIV_Run), the
 * stereo geometry is in use (its attribute setters refuse), the facade's
 * own methods refuse (running), and a run is in progress on this thread,
 * so that no other run of any object starts from the progress callback. */
class StereoRunGuard {
 public:
  StereoRunGuard(PIV *piv, bool *running, const datiproc *dp) : inp_(piv), running_(running), dp_(dp) {
    *running_ = true;
    g_stereoRecordsInUse.push_back(dp_);
    kyPivRunEnter(&run_, PyOutStereoGlobal);
  }
  ~StereoRunGuard() {
    kyPivRunLeave(&run_);
    auto it = std::find(g_stereoRecordsInUse.begin(), g_stereoRecordsInUse.end(), dp_);
    if (it != g_stereoRecordsInUse.end()) g_stereoRecordsInUse.erase(it);
    *running_ = false;
  }
  StereoRunGuard(const StereoRunGuard &) = delete;
  StereoRunGuard &operator=(const StereoRunGuard &) = delete;

 private:
  PivRunGuard inp_;
  bool *running_;
  const datiproc *dp_;
  KyPivRun run_;
};

}  // namespace

int kyStereoRecordInUse(const datiproc *dp) {
  return dp && std::find(g_stereoRecordsInUse.begin(), g_stereoRecordsInUse.end(), dp) != g_stereoRecordsInUse.end();
}

void Stereo::freeRawImages() {
  handmade_aligned_free(Inp.rImgA);
  handmade_aligned_free(Inp.rImgB);
  Inp.rImgA = Inp.rImgB = nullptr;
  raw = RawImages();
}

int Stereo::allocRawImages() {
  if (Inp.rImgA && Inp.rImgB) return 0;
  freeRawImages();
  Inp.rImgA = KyAlloc2D<Vok_Real>(dataProc.ImgH, dataProc.ImgW, true);
  Inp.rImgB = KyAlloc2D<Vok_Real>(dataProc.ImgH, dataProc.ImgW, true);
  if (!Inp.rImgA || !Inp.rImgB) {
    freeRawImages();
    PyErr_Clear();
    snprintf(BufWraTmp, sizeof BufWraTmp,
             "Error allocating memory in InitAllocDisparityAvgCor, the largest array is %d*%d*sizeof(real)=%gMB",
             dataProc.ImgH, dataProc.ImgW, (double)dataProc.ImgH * dataProc.ImgW * 4 / 1e6);
    WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
    setup.imgA = setup.imgB = nullptr;
    return STEREOPY_ERR_MEMORY;
  }
  raw.a = setup.imgA = Inp.rImgA;
  raw.b = setup.imgB = Inp.rImgB;
  raw.rows = dataProc.ImgH;
  raw.cols = dataProc.ImgW;
  return 0;
}

/* One camera: its exposures (a tuple of two arrays checked as ImgH x ImgW
 * uint16) into the engine's float images (FlagRad 1: the engine dewarps
 * them) or into the record's raw slots, dewarped first (FlagRad 0); then
 * the camera's engine step.  0, -1000 (stopped), or the code after
 * raising. */
int Stereo::runCamera(PyObject *couple, int c) {
  datiproc &dp = dataProc;
  PyObject *ea = PyTuple_GET_ITEM(couple, 0), *eb = PyTuple_GET_ITEM(couple, 1);
  if (Inp.FlagRad == 1) {
    copyNumPyImgToVokReal(ea, Inp.rImgA, dp.ImgH, dp.ImgW);
    copyNumPyImgToVokReal(eb, Inp.rImgB, dp.ImgH, dp.ImgW);
  } else {
    // The batch run's road: raw exposures in, dewarped by the maps of the
    // current plane; the engine then runs on the dewarped images.
    unsigned short **raw[2] = {KyAlloc2D<unsigned short>(dp.ImgH, dp.ImgW, false),
                               KyAlloc2D<unsigned short>(dp.ImgH, dp.ImgW, false)};
    dp.Img16A[c] = raw[0];
    dp.Img16B[c] = raw[1];
    dp.tipo = 2;
    if (!raw[0] || !raw[1]) {
      DeallImgDatiproc(&dp);
      snprintf(BufWraTmp, sizeof BufWraTmp, "Dimensions: %d*%d; size=%zd\n", dp.ImgH, dp.ImgW, (ssize_t)2);
      WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
      return STEREOPY_ERR_MEMORY;
    }
    PyObject *exposures[2] = {ea, eb};
    for (int e = 0; e < 2; ++e)
      memcpy(raw[e][0], PyArray_DATA(reinterpret_cast<PyArrayObject *>(exposures[e])),
             sizeof(unsigned short) * (size_t)dp.ImgH * dp.ImgW);
  }
  // The progress callback may call back into Python: while the engine
  // runs, this object's record, its stereo geometry and every other run
  // are refused as during PIV_Run.  Inp's own float buffers are put back
  // and the dewarped images released whatever the outcome.
  StereoCameraSettings how = {};
  how.images = Inp.FlagRad == 1 ? STEREO_CAM_FLOAT : STEREO_CAM_DEWARP;
  how.frameSel = 0;
  how.floatType = Inp.TipoImg;
  how.keepDewarped = 0;
  how.engine = [](void *ctx, PIV_Input *inp, OutputVar *out) {
    Stereo *self = static_cast<Stereo *>(ctx);
    StereoRunGuard inUse(self, &self->running, &self->dataProc);
    return Process(inp, out);
  };
  how.ctx = this;
  int code = 0;
  const int rc = stereoCameraStep(pInp, &dp, c, &work[c], &how, &code);
  if (rc == RECON_ERR_CAM_DEWARP) {
    // The only failure of the dewarping is a buffer it could not make:
    // the float exposures of the image part, or the dewarped exposures
    // and maps.
    snprintf(BufWraTmp, sizeof BufWraTmp,
             "Error allocating memory dewarping camera %d: its exposures of %d*%d*sizeof(real)=%gMB or its "
             "dewarped exposures and maps of %d*%d*sizeof(real)=%gMB each could not be made",
             c, dp.ImgH, dp.ImgW, (double)dp.ImgH * dp.ImgW * 4 / 1e6, dp.ImgHRad, dp.ImgWRad,
             (double)dp.ImgHRad * dp.ImgWRad * 4 / 1e6);
    WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
    return STEREOPY_ERR_MEMORY;
  }
  if (rc == 0) return 0;
  if (code == KY_STOP_REQUESTED) return STEREOPY_STOPPED;
  // A Python error raised inside the callback is already pending.
  if (!isErrorSetWraPIVErr(0)) WraPIV_Err(KY_CTX_PIV_RUN, KY_SUB_ENGINE, nullptr, code);
  return STEREOPY_ENGINE_FAILED;
}

int Stereo::run(PyObject *images) {
  if (refuseWhileRunning("run")) return STEREOPY_ERR_REFUSED;
  if (kyPivRunOnThisThread()) {  // called from the progress callback of another run
    WraPIV_Err(-1000, KY_SUB_RUN_IN_PROGRESS, nullptr);
    return STEREOPY_ERR_REFUSED;
  }
  FreeOutVarStereo(&work[0], &work[1]);
  InitOutVar(&work[0]);
  InitOutVar(&work[1]);
  if (!images || !PyList_Check(images)) {
    WraPIV_Err(KY_CTX_GENERAL, KY_SUB_NOT_A_LIST, nullptr);
    return STEREOPY_ERR_NOT_LIST;
  }
  // The list and the list of each camera are read from copies: the engine
  // run of camera 0 calls the progress callback, which may change them.
  Refs refs;
  PyObject *cams = refs.keep(coupleSnapshot(images));
  PyObject *cam0 = cams ? refs.keep(coupleSnapshot(PyTuple_GET_ITEM(cams, 0))) : nullptr;
  if (!cam0 || !PyList_Check(PyTuple_GET_ITEM(cams, 1)) || PyList_GET_SIZE(PyTuple_GET_ITEM(cams, 1)) != 2) {
    report(kContext, "Expected %d couples of images per camera \n", 2);
    return STEREOPY_ERR_REFUSED;
  }
  if (!setupIntact() || !modelIntact() || !zoneIntact() || Inp.DatiProc != &dataProc) {
    report(kContext,
           "run needs the set-up of initAlloc: call it (again) after the configuration, the common zone, the "
           "images of Inp or the calibration constants change");
    return STEREOPY_ERR_REFUSED;
  }
  const bool vectorsSet = Inp.HCellaVec && Inp.numHCellaVec > 0 && Inp.WCellaVec && Inp.numWCellaVec > 0 &&
                          Inp.HOverlapVec && Inp.numHOverlapVec > 0 && Inp.WOverlapVec && Inp.numWOverlapVec > 0 &&
                          Inp.MaxDispInCCVec && Inp.numMaxDispInCCVec > 0 && Inp.FlagCalcVelVec &&
                          Inp.numFlagCalcVelVec > 0 && Inp.FlagWindowingVec && Inp.numFlagWindowingVec > 0 &&
                          Inp.SemiDimCalcVelVec && Inp.numSemiDimCalcVelVec > 0 && Inp.FlagDirectCorrVec &&
                          Inp.numFlagDirectCorrVec > 0;
  if (!vectorsSet) {
    report(kContext, "The per-pass vectors are not set: read the processing file (readAllCfgs) first");
    return STEREOPY_ERR_REFUSED;
  }
  // Camera 0's exposures are checked against the image part before the
  // float images of that size are made for them.
  if (!checkCouple(cam0, dataProc.ImgH, dataProc.ImgW)) return STEREOPY_ERR_REFUSED;
  if (allocRawImages() != 0) return STEREOPY_ERR_MEMORY;
  if (int check = VerificaInputPivProcess(pInp)) {
    BufWraTmp[0] = '\0';
    Err_VerificaInputPivProcess(check, BufWraTmp);
    WraPIV_Err(kContext, KY_SUB_TEXT, nullptr);
    return STEREOPY_ERR_REFUSED;
  }
  Inp.TipoImg = 3;
  int result = 0;
  // The progress callback may write the settings the set-up was made for
  // (the job, the engine's scalars): each step after an engine run works
  // only on the settings the run started with.
  auto unchanged = [this]() {
    if (setupIntact() && modelIntact() && zoneIntact() && Inp.DatiProc == &dataProc) return true;
    report(kContext,
           "The settings of the run were changed from its progress callback: the run is abandoned (call initAlloc "
           "again)");
    return false;
  };
  for (int c = 0; c < 2 && result == 0; ++c) {
    // Camera 1's list is examined after camera 0's engine run, as it is then.
    PyObject *cam = c == 0 ? cam0 : refs.keep(coupleSnapshot(PyTuple_GET_ITEM(cams, 1)));
    if (c == 1 && !unchanged()) {
      result = STEREOPY_ERR_REFUSED;
    } else if (!cam) {
      report(kContext, "Expected %d couples of images per camera \n", 2);
      result = STEREOPY_ERR_REFUSED;
    } else if (c == 1 && !checkCouple(cam, dataProc.ImgH, dataProc.ImgW)) {
      result = STEREOPY_ERR_REFUSED;
    } else {
      result = runCamera(cam, c);
    }
  }
  if (result == 0 && !unchanged()) result = STEREOPY_ERR_REFUSED;
  if (result == 0) {
    const int c = Calcolo3C(pDataProc, &work[0], &work[1], SPIVIn.FlagRis, Inp.InfoNo);
    if (c != 0) {
      snprintf(BufWraTmp, sizeof BufWraTmp, "Error in the three-component reconstruction (code %d)", c);
      WraPIV_Err(kContext, c, nullptr);
      result = c;
    } else if (int rc = CopyVectors(&work[0])) {
      WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
      result = rc;
    } else if (PD0.initFromOutVar(&work[0].Proc) != 0 || PD1.initFromOutVar(&work[1].Proc) != 0) {
      WraPIV_Err(kContext, KY_SUB_MEMORY, nullptr);
      result = STEREOPY_ERR_MEMORY;
    }
  }
  FreeOutVarStereo(&work[0], &work[1]);
  InitOutVar(&work[0]);
  InitOutVar(&work[1]);
  return result;
}

int kyDeepCopyProcessingData(ProcessingData *dst, const ProcessingData *src) {
  if (!dst || !src) return STEREOPY_ERR_NO_RECORD;
  if (dst == src) return 0;
  KyArraySlot ProcessingData::*members[] = {
      &ProcessingData::It,      &ProcessingData::WCella,       &ProcessingData::HCella,
      &ProcessingData::W,       &ProcessingData::H,            &ProcessingData::NVect,
      &ProcessingData::ContErorreDc, &ProcessingData::ContRemNoise, &ProcessingData::ContCap,
      &ProcessingData::FlagWindowing, &ProcessingData::FlagDirectCorr, &ProcessingData::Fc,
      &ProcessingData::FcMedia};
  for (auto m : members) {
    PyObject *from = src->*m;
    PyObject *copy = nullptr;
    if (from && PyArray_Check(from)) {
      copy = PyArray_NewCopy(reinterpret_cast<PyArrayObject *>(from), NPY_CORDER);
      if (!copy) return STEREOPY_ERR_MEMORY;
    } else if (from) {
      Py_INCREF(from);  // a slot holding something else than an array is shared as it is
      copy = from;
    }
    kyReleaseSlot(&(dst->*m));
    dst->*m = copy;
  }
  dst->NitTot = src->NitTot;
  return 0;
}
