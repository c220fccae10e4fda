/* The stereo facades: the views on the stereo records and the stereo job
 * with its camera and laser-plane constants. */
#define NPY_TARGET_VERSION NPY_1_23_API_VERSION
#include "binding/stereo_facade.h"

#include <numpy/arrayobject.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "binding/numpy_bridge.h"
#include "binding/wrapiv_err.h"
#include "core/amalloc.h"
#include "mapping/mapping.h"

namespace {

constexpr long kContext = -1014;

/* Writes a text into BufWraTmp and raises it in the given context with
 * sub-code -2. */
void report(long context, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void report(long context, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(BufWraTmp, sizeof BufWraTmp, fmt, ap);
  va_end(ap);
  WraPIV_Err(context, -2, nullptr);
}

void releaseSlots(std::initializer_list<KyArraySlot *> slots) {
  for (KyArraySlot *s : slots) kyReleaseSlot(s);
}

/* A view over an allocated array of the cell grid; an array that is not
 * allocated leaves the slot empty.  false when the view cannot be made. */
bool cellView(KyArraySlot *slot, void *data, int nd, const ky_npy_intp *dims) {
  if (!data) {
    kyReleaseSlot(slot);
    return true;
  }
  return copyPointerArray(NPY_FLOAT32, slot, data, nd, dims) == 0;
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
}

void DatiProcVect::releaseDispAvgCorrVecs() {
  releaseSlots({&teta, &dOrt, &dPar, &dParOld, &widthPar, &maxCC, &x, &y, &z, &info, &tanCsi, &CC, &CCrot});
}

int DatiProcVect::copyVecs(datiproc *dp) {
  if (!dp || copyPointerVet(NPY_INT32, &h, dp->h, 2) || copyPointerVet(NPY_INT32, &w, dp->w, 2) ||
      copyPointerVet(NPY_INT32, &Xinf, dp->Xinf, 2) || copyPointerVet(NPY_INT32, &Yinf, dp->Yinf, 2) ||
      copyPointerVet(NPY_INT32, &Xsup, dp->Xsup, 2) || copyPointerVet(NPY_INT32, &Ysup, dp->Ysup, 2) ||
      copyPointerVet(NPY_FLOAT32, &PianoLaser, dp->PianoLaser, 3)) {
    WraPIV_Err(kContext, -1, nullptr);
    return -1;
  }
  return 0;
}

int DatiProcVect::copyDispAvgCorrVecs(DispAvgCorr *d) {
  if (!d) return -1;
  const ky_npy_intp H = d->H, W = d->W;
  const ky_npy_intp mat[2] = {H, W}, tan[3] = {H, W, 2}, cc[4] = {H, W, d->HCella, d->WCella},
                    rot[4] = {H, W, 2 * (ky_npy_intp)d->N_NormEpi + 1, d->WCella};
  Vok_Real **cells[10] = {d->teta, d->dOrt, d->dPar, d->dParOld, d->widthPar, d->maxCC, d->x, d->y, d->z, d->info};
  KyArraySlot *slots[10] = {&teta, &dOrt, &dPar, &dParOld, &widthPar, &maxCC, &x, &y, &z, &info};
  bool ok = true;
  for (int k = 0; k < 10 && ok; ++k) ok = cellView(slots[k], cells[k] ? cells[k][0] : nullptr, 2, mat);
  ok = ok && cellView(&tanCsi, d->tanCsi ? d->tanCsi[0][0] : nullptr, 3, tan);
  ok = ok && cellView(&CC, d->CC ? d->CC[0][0][0] : nullptr, 4, cc);
  ok = ok && cellView(&CCrot, d->CCrot ? d->CCrot[0][0][0] : nullptr, 4, rot);
  if (!ok) {
    WraPIV_Err(kContext, -1, nullptr);
    return -1;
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

int StereoBase::evalCommonZone() {
  if (!dataProc.cost) {
    report(kContext, "The calibration constants are not set: call readCalConst or setCalConst first");
    return -2;
  }
  if (!modelIntact()) {
    report(kContext,
           "The camera model fields of dataProc (FlagCal, NumCostCalib, IntPar) were changed after the "
           "calibration constants were set: read or set the constants again");
    return -2;
  }
  const int mask = ZonaCom(pDataProc);
  if (mask < 0) {
    report(kContext, "The common zone holds no dewarped pixel: check its limits and the cameras");
    return -2;
  }
  if (mask > 0) {
    ErrorZonaComune(pDataProc, mask, BufWraTmp);
    WraPIV_Err(kContext, -2, PyExc_ValueError);
    return -2;
  }
  return 0;
}

int StereoBase::readCalConst() {
  handmade_aligned_free(dataProc.cost);
  dataProc.cost = nullptr;
  model = Model();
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
  WraPIV_Err(-1011, -2, nullptr);
  return -2;
}

int StereoBase::setCalConst(int flagCal, int n, PyObject *constants) {
  if (!constants || !PyList_Check(constants)) {
    WraPIV_Err(-3, -3, nullptr);
    return -3;
  }
  // Snapshots: converting a value may run code that changes the lists.
  PyObject *outer = PyList_AsTuple(constants);
  if (!outer) {
    PyErr_Clear();
    snprintf(BufWraTmp, sizeof BufWraTmp, "A copy of the constants list");
    WraPIV_Err(kContext, -1, nullptr);
    return -1;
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
    return done(-2);
  }
  for (int c = 0; c < 2; ++c) {
    PyObject *item = PyTuple_GET_ITEM(outer, c);
    if (!PyList_Check(item)) {
      WraPIV_Err(-3, -3, nullptr);
      return done(-3);
    }
    rows[c] = PyList_AsTuple(item);
    if (!rows[c]) {
      PyErr_Clear();
      snprintf(BufWraTmp, sizeof BufWraTmp, "A copy of the constants list");
      WraPIV_Err(kContext, -1, nullptr);
      return done(-1);
    }
    const Py_ssize_t m = PyTuple_GET_SIZE(rows[c]);
    if (m < n) {
      report(kContext, "Expected at least %d calibration constants per camera but the input elements are %d\n", n,
             (int)m);
      return done(-2);
    }
  }
  if (n < 1) {
    report(kContext, "Expected at least 1 calibration constant per camera, not %d", n);
    return done(-2);
  }
  // The model; the polynomial and B-spline models store the count given.
  fptrMapp fn = nullptr;
  int stored = n, all = n;
  if (InitMappFunction(flagCal, &fn, &stored, &all) != 0) {
    report(kContext, "Error unknown mapping function flagCal=%d", flagCal);
    return done(-2);
  }
  if (stored != n) {
    report(kContext, "Error the number of calibration constants is %d while should be %d for flagCal=%d", n, stored,
           flagCal);
    return done(-2);
  }
  std::vector<double> values[2];
  for (int c = 0; c < 2; ++c) {
    values[c].resize((size_t)n);
    for (int j = 0; j < n; ++j) {
      const double v = PyFloat_AsDouble(PyTuple_GET_ITEM(rows[c], j));
      if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        WraPIV_Err(kContext, -5, nullptr);
        return done(-5);
      }
      values[c][(size_t)j] = v;
    }
    if (VerificaCostCalib(flagCal, values[c].data(), n) != 0) {
      report(kContext, "Error the calibration constants of camera %d do not fit the sizes they store (flagCal=%d)",
             c, flagCal);
      return done(-2);
    }
  }
  handmade_aligned_free(dataProc.cost);
  dataProc.cost = KyAlloc2D<double>(2, all, true);
  model = Model();
  if (!dataProc.cost) {
    PyErr_Clear();
    snprintf(BufWraTmp, sizeof BufWraTmp, "Dimensions: %d*%d; size=%zd\n", 2, all, (ssize_t)sizeof(double));
    WraPIV_Err(kContext, -1, nullptr);
    return done(-1);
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
  dataProc.PianoLaser[0] = dataProc.PianoLaser[1] = dataProc.PianoLaser[2] = 0;
  char name[MAX_CHAR] = {0};
  return LeggiCostPiano(name, pDataProc, pSPIVIn);
}
