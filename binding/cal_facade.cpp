/* The calibration facade: construction, defaults, the views on the record,
 * the sizes check and the background calibration. */
#define NPY_TARGET_VERSION NPY_1_23_API_VERSION
#include "binding/cal_facade.h"

#include <numpy/arrayobject.h>

#include <algorithm>
#include <cmath>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "binding/cal_facade_priv.h"
#include "binding/numpy_bridge.h"
#include "binding/wrapiv_err.h"
#include "calibration/solver.h"
#include "core/amalloc.h"
#include "core/kylog.h"
#include "mapping/mapping.h"

using namespace kycal;

/* ------------------------------------------------------------------ */
/* Shared helpers */

namespace kycal {

namespace {
int reportV(PyObject *type, long context, long sub, const char *fmt, va_list ap) {
  if (fmt) vsnprintf(BufWraTmp, sizeof BufWraTmp, fmt, ap);
  WraPIV_Err(context, sub, type);
  return (int)sub;
}
}  // namespace

int report(long context, long sub, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int r = reportV(nullptr, context, sub, fmt, ap);
  va_end(ap);
  return r;
}

int reportAs(PyObject *type, long context, long sub, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int r = reportV(type, context, sub, fmt, ap);
  va_end(ap);
  return r;
}

int pendingError(int sub) {
  setErrorSetWraPIVErr(1);
  return sub;
}

bool rowsFitModel(const Calib *c) {
  for (int cam = 0; c->cost && cam < c->NCam; ++cam)
    if (VerificaCostCalib(c->FlagCal, c->cost[cam], c->NumCostCalib) != 0) {
      report(kCalib, CALPY_ERR_TEXT,
             "The constants of camera %d do not fit their model (FlagCal=%d, %d constants): degree limits, sizes "
             "or offsets reach beyond the row\n",
             cam, c->FlagCal, c->NumCostCalib);
      return false;
    }
  return true;
}

bool toDouble(PyObject *o, double *v) {
  if (!o || PyUnicode_Check(o) || PyBytes_Check(o)) return false;
  const double d = PyFloat_AsDouble(o);
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  *v = d;
  return true;
}

bool toInt(PyObject *o, int *v) {
  if (!o || PyFloat_Check(o)) return false;
  PyObject *i = PyNumber_Index(o);
  if (!i) {
    PyErr_Clear();
    return false;
  }
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(i, &overflow);
  Py_DECREF(i);
  if (overflow || (x == -1 && PyErr_Occurred()) || x < INT32_MIN || x > INT32_MAX) {
    PyErr_Clear();
    return false;
  }
  *v = (int)x;
  return true;
}

}  // namespace kycal

int calibInitPy(void) {
  if (!Py_IsInitialized()) Py_Initialize();
  if (_import_array() < 0) {
    PyErr_Print();
    PyErr_SetString(PyExc_ImportError, "numpy._core.multiarray failed to import");
  }
  return 0;
}

/* ------------------------------------------------------------------ */
/* Live facades and the wait at interpreter exit */

namespace {

/* Facades alive in the process (touched only under the interpreter lock). */
std::vector<Cal *> g_live;
/* 1 while any facade's calibration runs: the solver's state is
 * process-wide. */
std::atomic<int> g_solverBusy{0};

PyObject *waitAllAtExit(PyObject *, PyObject *) {
  for (Cal *c : g_live) c->waitWorker();
  Py_RETURN_NONE;
}

PyMethodDef g_atExitDef = {"_kovra_wait_calibrations", waitAllAtExit, METH_NOARGS, nullptr};

/* Registers, once, the interpreter-exit hook that stops and joins the
 * running calibrations while the interpreter is still whole. */
void registerAtExit() {
  static bool done = false;
  if (done) return;
  PyObject *mod = PyImport_ImportModule("atexit");
  PyObject *fn = PyCFunction_New(&g_atExitDef, nullptr);
  PyObject *r = (mod && fn) ? PyObject_CallMethod(mod, "register", "O", fn) : nullptr;
  if (r) done = true;
  else PyErr_Clear();
  Py_XDECREF(r);
  Py_XDECREF(fn);
  Py_XDECREF(mod);
}

}  // namespace

const char *const kyCalibRunningText =
    "The calibration record cannot be changed while its calibration runs: wait until flagWorking is 0";

bool kyCalibRecordRunning(const Calib *rec) {
  for (const Cal *c : g_live)
    if (c->pData == rec && c->running.load(std::memory_order_acquire)) return true;
  return false;
}

/* The solver's progress sink: a stop asked by the facade wins, otherwise
 * the report goes to the Python callback through toPython. */
int kyCalSolverSink(int code, char *text, void *user, void *reserved) {
  Cal *cal = static_cast<Cal *>(user);
  if (cal && cal->stopRequested.load(std::memory_order_acquire)) return KY_CAL_OUT_STOP;
  return toPython(code, text, nullptr, reserved);
}

/* ------------------------------------------------------------------ */
/* CalibVect */

namespace {
using SlotMember = KyArraySlot CalibVect::*;
constexpr SlotMember kAllSlots[] = {
    &CalibVect::cam,         &CalibVect::XOr,         &CalibVect::YOr,         &CalibVect::z,
    &CalibVect::angCol,      &CalibVect::angRow,      &CalibVect::xOrShift,    &CalibVect::yOrShift,
    &CalibVect::remPointsUp, &CalibVect::remPointsDo, &CalibVect::remPointsLe, &CalibVect::remPointsRi,
    &CalibVect::W,           &CalibVect::H,           &CalibVect::dColPix,     &CalibVect::dRigPix,
    &CalibVect::nPointsPlane, &CalibVect::flagPlane,  &CalibVect::costPlanes,  &CalibVect::cost,
    &CalibVect::X,           &CalibVect::Y,           &CalibVect::Xc,          &CalibVect::Yc,
    &CalibVect::x,           &CalibVect::y,           &CalibVect::flag};
static_assert(sizeof kAllSlots / sizeof kAllSlots[0] == CalibVect::kSlots, "one made view per slot");
}  // namespace

CalibVect::CalibVect() : DimMat(-1), Numpiani(0) {
  for (SlotMember m : kAllSlots) this->*m = nullptr;
  initPy();
}

CalibVect::~CalibVect() { dropAll(); }

void CalibVect::dropAll() {
  for (SlotMember m : kAllSlots) kyReleaseSlot(&(this->*m));
  for (KyArraySlot &m : made) kyReleaseSlot(&m);
}

KyArraySlot *CalibVect::madeOf(const KyArraySlot *slot) {
  for (int k = 0; k < kSlots; ++k)
    if (&(this->*kAllSlots[k]) == slot) return &made[k];
  return nullptr;
}

namespace {
template <typename T>
int copyPlaneRow(PyObject **slot, T **mat, int plane, int n, int type) {
  if (!slot || !*slot || !mat || plane < 0 || n < 1 || !PyArray_Check(*slot)) return CALPY_ERR_NO_ROW;
  PyArrayObject *a = reinterpret_cast<PyArrayObject *>(*slot);
  if (PyArray_NDIM(a) != 2 || PyArray_TYPE(a) != type || !PyArray_IS_C_CONTIGUOUS(a) ||
      !PyArray_ISWRITEABLE(a) || plane >= PyArray_DIM(a, 0) || n > PyArray_DIM(a, 1))
    return CALPY_ERR_NO_ROW;
  T *row = static_cast<T *>(PyArray_DATA(a)) + (size_t)plane * (size_t)PyArray_DIM(a, 1);
  if (row != mat[plane]) memcpy(row, mat[plane], sizeof(T) * (size_t)n);
  return 0;
}
}  // namespace

int CalibVect::copyPlaneDouble(PyObject **slot, double **mat, int plane, int n) {
  return copyPlaneRow(slot, mat, plane, n, NPY_FLOAT64);
}

int CalibVect::copyPlaneInt32(PyObject **slot, int **mat, int plane, int n) {
  return copyPlaneRow(slot, mat, plane, n, NPY_INT32);
}

/* ------------------------------------------------------------------ */
/* Handing arrays over to the views the host still holds (numpy_bridge.h):
 * the slot is Python's and is emptied; the view the facade made is the one
 * handed the block. */

namespace {

template <typename T>
void handOverVec(CalibVect &v, KyArraySlot *slot, T *&field, bool heap = false) {
  kyReleaseSlot(slot);
  kyHandOverVec(v.madeOf(slot), field, heap);
}

template <typename T>
void handOverMat(CalibVect &v, KyArraySlot *slot, T **&field) {
  kyReleaseSlot(slot);
  kyHandOverArray(v.madeOf(slot), field);
}

}  // namespace

void Cal::handOverCam() { handOverVec(vect, &vect.cam, pData->cam, true); }

void Cal::handOverPlanes() {
  Calib *c = pData;
  handOverVec(vect, &vect.XOr, c->XOr);
  handOverVec(vect, &vect.YOr, c->YOr);
  handOverVec(vect, &vect.z, c->z);
  handOverVec(vect, &vect.angCol, c->angCol);
  handOverVec(vect, &vect.angRow, c->angRow);
  handOverVec(vect, &vect.xOrShift, c->xOrShift);
  handOverVec(vect, &vect.yOrShift, c->yOrShift);
  handOverVec(vect, &vect.remPointsUp, c->remPointsUp);
  handOverVec(vect, &vect.remPointsDo, c->remPointsDo);
  handOverVec(vect, &vect.remPointsLe, c->remPointsLe);
  handOverVec(vect, &vect.remPointsRi, c->remPointsRi);
  handOverVec(vect, &vect.W, c->W);
  handOverVec(vect, &vect.H, c->H);
  handOverVec(vect, &vect.dColPix, c->dColPix);
  handOverVec(vect, &vect.dRigPix, c->dRigPix);
  handOverVec(vect, &vect.nPointsPlane, c->nPointsPlane);
  handOverVec(vect, &vect.flagPlane, c->flagPlane);
  handOverMat(vect, &vect.costPlanes, c->costPlanes);
}

void Cal::handOverCost() { handOverMat(vect, &vect.cost, pData->cost); }

void Cal::handOverMats() {
  Calib *c = pData;
  handOverMat(vect, &vect.X, c->X);
  handOverMat(vect, &vect.Y, c->Y);
  handOverMat(vect, &vect.Xc, c->Xc);
  handOverMat(vect, &vect.Yc, c->Yc);
  handOverMat(vect, &vect.x, c->x);
  handOverMat(vect, &vect.y, c->y);
  handOverMat(vect, &vect.flag, c->flag);
}

/* The view of the correlation templates takes their block over before
 * the record frees it.  The next set-up of a correlation finder (or, with
 * anyFinder, of any finder, as the sizing of the point matrices does) makes
 * the templates again when their side no longer follows the search window
 * of half size win, or they were made for another number of planes. */
void Cal::handOverMask() { kyHandOverArray(&maskMade, pData->ccMask); }

void Cal::keepMaskView(int win, bool anyFinder) {
  const Calib *c = pData;
  if (!maskMade) return;
  const long long f = std::llabs((long long)c->FlagPos);
  if (!anyFinder && f != 1 && f != 4 && f != 5 && f != 6) return;
  if (!c->ccMask || DimWinCCFromWin(win) != c->DimWinCC || c->NumpianiMask != c->Numpiani) handOverMask();
}

/* An array over the templates ccMask (Numpiani x DimWinCC x DimWinCC
 * float32).  One view of them is made per block and kept by the facade;
 * each call hands out an array whose base is that view, so that an array
 * the host keeps holds the block once the record lets it go (the facade
 * hands the block to its view first).  NULL after a report. */
PyObject *Cal::maskView() {
  Calib *c = pData;
  const npy_intp dims[3] = {c->NumpianiMask, c->DimWinCC, c->DimWinCC};
  float *first = c->ccMask[0][0];
  PyArrayObject *m = reinterpret_cast<PyArrayObject *>(maskMade);
  const bool same = m && PyArray_DATA(m) == first && !PyArray_BASE(m) && PyArray_TYPE(m) == NPY_FLOAT32 &&
                    PyArray_NDIM(m) == 3 && PyArray_DIM(m, 0) == dims[0] && PyArray_DIM(m, 1) == dims[1] &&
                    PyArray_DIM(m, 2) == dims[2];
  if (!same && copyPointerArray(kFloat32, &maskMade, first, 3, dims)) {
    report(kCalib, CALPY_ERR_MEMORY);
    return nullptr;
  }
  PyObject *view = kyViewWithBase(maskMade, maskMade);
  if (!view) {
    PyErr_Clear();
    report(kCalib, CALPY_ERR_MEMORY, "a view of the correlation templates");
  }
  return view;
}

void Cal::handOverAll() {
  handOverMask();
  handOverCam();
  handOverPlanes();
  handOverCost();
  handOverMats();
  vect.dropAll();
}

/* ------------------------------------------------------------------ */
/* Cal: construction and defaults */

Cal::Cal() : pData(&data), flagCalibrated(0), flagWorking(0), result(0) {
  vect.sizes = &sh;
  setlocale(LC_NUMERIC, "C");
  initPy();
  calibInitPy();
  memset(static_cast<void *>(&data), 0, sizeof data);
  data.DimMat = -1;
  g_live.push_back(this);
  registerAtExit();
  if (!numpyReady()) {
    setErrorSetWraPIVErr(1);  // ImportError is pending
    return;
  }
  if (DefaultValues() != 0) report(kCalib, CALPY_ERR_MEMORY, "DefaultValues");
}

Cal::~Cal() {
  waitWorker();
  g_live.erase(std::remove(g_live.begin(), g_live.end(), this), g_live.end());
  handOverAll();
  DeallocaTuttoCalib(pData);
  dropImages();
}

int Cal::DefaultValues() {
  if (busy()) return CALPY_ERR_RUNNING;
  Calib *c = pData;
  flagCalibrated = 0;
  flagWorking = 0;
  handOverAll();
  DeallocaTuttoCalib(c);
  InitCalibVett(c);
  dropImages();
  sh = CalShapes();
  InitParOptTarvo(&c->ParOpt);
  c->NCam = 1;
  c->cam = static_cast<int *>(calloc(1, sizeof(int)));
  c->TipoTarget = 0;
  c->dx = c->dy = c->dz = 5.0;
  c->ColPart = c->RigaPart = 0;
  c->TipoCal = 0;
  c->PercErrMax = 0.1;
  c->Numpiani_PerCam = c->Numpiani = 1;
  c->FlagCal = 14;
  c->pasX = c->pasY = 10.0;
  c->WinH = c->WinW = 15;
  c->Threshold = 0.55;
  c->FlagPos = -1;
  c->piano = 0;
  c->DimMat = -1;
  c->fTrovaPunto = nullptr;
  if (!c->cam) return CALPY_ERR_DEFAULT_MEMORY;
  syncCam();
  if (AllocaCalibOr(c) != 0) return CALPY_ERR_DEFAULT_MEMORY;
  syncPlanes();
  for (int p = 0; p < c->Numpiani_PerCam; ++p) {
    c->flagPlane[p] = KY_PLANE_POINTS | KY_PLANE_ORIGIN | KY_PLANE_FINDER;
    c->W[p] = c->H[p] = 2;
    c->xOrShift[p] = c->yOrShift[p] = 0;
    c->remPointsUp[p] = c->remPointsDo[p] = c->remPointsLe[p] = c->remPointsRi[p] = 0;
    for (int i = 0; i < 4; ++i) c->PuTrovaCC[p][i] = 0;
    for (int cam = 1; cam < c->NCam; ++cam) {
      c->W[p + c->Numpiani_PerCam * cam] = c->W[p];
      c->H[p + c->Numpiani_PerCam * cam] = c->H[p];
    }
  }
  if (InitMappFunction(c->FlagCal, &c->fMapp, &c->NumCostCalib, &c->NumCostCalib_All) != 0)
    return CALPY_ERR_DEFAULT_MODEL;
  if (AllocaCalibPos(c) != 0) return CALPY_ERR_DEFAULT_ARRAYS;
  syncPos();
  for (int cam = 0; cam < c->NCam; ++cam)
    for (int i = 0; i < 2 * c->NumCostCalib_All; ++i) c->cost[cam][i] = 0;
  return rebuildViews() ? CALPY_ERR_DEFAULT_MEMORY : 0;
}

/* ------------------------------------------------------------------ */
/* Sizes of the record's arrays */

void Cal::syncCam() { sh.cam = pData->cam ? pData->NCam : 0; }

void Cal::syncPlanes() { sh.planes = pData->XOr ? pData->Numpiani : 0; }

void Cal::syncMats() {
  const Calib *c = pData;
  sh.matPlanes = c->X ? c->Numpiani : 0;
  sh.dimMat = c->X ? c->DimMat : -1;
}

void Cal::syncPos() {
  const Calib *c = pData;
  syncMats();
  sh.imgPlanes = c->imgPlane ? c->Numpiani : 0;
  sh.costRows = c->cost ? c->NCam : 0;
  sh.costCols = c->cost ? std::max(1, 2 * c->NumCostCalib_All) : 0;
  sh.flagCal = c->FlagCal;
  sh.numCostAll = c->NumCostCalib_All;
}

bool Cal::busy() {
  if (!running.load(std::memory_order_acquire)) return false;
  report(kCalib, CALPY_ERR_RUNNING, "A calibration is running: wait until flagWorking is 0\n");
  return true;
}

int Cal::refused(bool withImages) { return busy() ? CALPY_ERR_RUNNING : checkRecord(withImages); }

int Cal::checkRecord(bool withImages) {
  const Calib *c = pData;
  const char *what = nullptr;
  if (c->NCam < 1 || !c->cam || sh.cam != c->NCam) {
    what = "number of cameras (NCam)";
  } else if (c->Numpiani_PerCam < 1 || c->Numpiani < 1 ||
             (long long)c->Numpiani != (long long)c->NCam * c->Numpiani_PerCam) {
    what = "number of planes (Numpiani = Numpiani_PerCam * NCam)";
  } else if (!c->XOr || sh.planes != c->Numpiani || !c->X || sh.matPlanes != c->Numpiani || !c->imgPlane ||
             sh.imgPlanes != c->Numpiani) {
    what = "number of planes (Numpiani)";
  } else if (c->DimMat < 1 || sh.dimMat != c->DimMat) {
    what = "number of nodes per plane (DimMat)";
  } else if (!c->cost || sh.costRows != c->NCam) {
    what = "number of cameras (NCam)";
  } else if (!c->fMapp || sh.flagCal != c->FlagCal) {
    what = "model type (FlagCal)";
  } else if (sh.numCostAll != c->NumCostCalib_All || c->NumCostCalib < 0 ||
             c->NumCostCalib > c->NumCostCalib_All) {
    what = "number of constants (NumCostCalib, NumCostCalib_All)";
  } else if (withImages && !images.empty() && (c->ImgW != sh.imgW || c->ImgH != sh.imgH)) {
    what = "image size (ImgW, ImgH)";
  }
  if (what)
    return report(kCalib, CALPY_ERR_RECORD,
                  "The %s of the record does not match its arrays: make them again with allocAndinit, readCfg "
                  "or DefaultValues\n",
                  what);
  if (c->WinH < 0 || c->WinW < 0 || c->WinH > kMaxWin || c->WinW > kMaxWin)
    return report(kCalib, CALPY_ERR_RECORD, "The search window (WinH %d, WinW %d) must lie within 0 .. %d pixels\n",
                  c->WinH, c->WinW, kMaxWin);
  if (c->DimWinCC < 0 || c->DimWinCC > kMaxTemplate)
    return report(kCalib, CALPY_ERR_RECORD,
                  "The correlation template side (DimWinCC %d) must lie within 0 .. %d pixels\n", c->DimWinCC,
                  kMaxTemplate);
  return 0;
}

bool Cal::planeIndex(int plane) {
  if (plane >= 0 && plane < pData->Numpiani && plane < sh.planes) return true;
  report(kCalib, CALPY_ERR_OUT_OF_BOUNDS);
  return false;
}

/* ------------------------------------------------------------------ */
/* Images and views */

void Cal::dropImages() {
  for (PyObject *o : images) Py_XDECREF(o);
  images.clear();
  sh.imgW = sh.imgH = 0;
}

namespace {

/* True when a holds the view of that memory and shape. */
bool sameView(PyObject *a, const void *mem, int type, npy_intp rows, npy_intp cols) {
  if (!a || !PyArray_Check(a)) return false;
  PyArrayObject *v = reinterpret_cast<PyArrayObject *>(a);
  if (PyArray_DATA(v) != mem || PyArray_TYPE(v) != type || PyArray_BASE(v)) return false;
  if (cols < 0) return PyArray_NDIM(v) == 1 && PyArray_DIM(v, 0) == rows;
  return PyArray_NDIM(v) == 2 && PyArray_DIM(v, 0) == rows && PyArray_DIM(v, 1) == cols;
}

/* A 1-D (cols < 0) or 2-D view in the slot; 0, or -1 with the text in
 * BufWraTmp.  The facade keeps a reference of its own to the view it made
 * (made): the view already made of that memory and shape is handed out
 * again, so that the host never holds two views of one array, and the
 * hand-over finds it even when the host has emptied or replaced the slot.
 * A view made of the same block with another shape is replaced; while the
 * host still holds it, the new view becomes its base, so that the block
 * is handed over to both. */
int viewInSlot(CalibVect &v, KyArraySlot *slot, int type, void *mem, int rows, int cols) {
  KyArraySlot *made = v.madeOf(slot);
  if (!mem || rows < 1 || (cols >= 0 && cols < 1)) {
    kyReleaseSlot(slot);
    return 0;
  }
  if (made && sameView(*made, mem, type, rows, cols)) {
    if (*slot != *made) {
      kyReleaseSlot(slot);
      Py_INCREF(*made);
      *slot = *made;
    }
    return 0;
  }
  const int rc = cols < 0 ? copyPointerVet(type, slot, mem, rows) : copyPointerMat(type, slot, mem, rows, cols);
  if (!made) return rc;
  PyObject *old = *made;
  *made = nullptr;
  if (rc == 0) {
    Py_INCREF(*slot);
    *made = *slot;
  }
  if (old && Py_REFCNT(old) > 1 && *made && PyArray_Check(old) &&
      PyArray_DATA(reinterpret_cast<PyArrayObject *>(old)) == mem) {
    Py_INCREF(*made);  // PyArray_SetBaseObject takes this reference
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject *>(old), *made) != 0) PyErr_Clear();
  }
  Py_XDECREF(old);
  return rc;
}

}  // namespace

CalShapes CalibVect::shapes(const Calib *c) const {
  if (sizes) return *sizes;
  CalShapes s;
  if (!c) return s;
  s.cam = c->cam ? c->NCam : 0;
  s.planes = c->XOr ? c->Numpiani : 0;
  s.matPlanes = c->X ? c->Numpiani : 0;
  s.dimMat = c->X ? c->DimMat : -1;
  s.costRows = c->cost ? c->NCam : 0;
  s.costCols = c->cost ? std::max(1, 2 * c->NumCostCalib_All) : 0;
  return s;
}

int CalibVect::copyVecs(Calib *c) {
  if (!c) return CALPY_ERR_VIEW;
  const CalShapes sh = shapes(c);
  struct DVec {
    KyArraySlot CalibVect::*slot;
    double *Calib::*data;
  };
  struct IVec {
    KyArraySlot CalibVect::*slot;
    int *Calib::*data;
  };
  static constexpr DVec dvecs[] = {{&CalibVect::XOr, &Calib::XOr},
                                   {&CalibVect::YOr, &Calib::YOr},
                                   {&CalibVect::z, &Calib::z},
                                   {&CalibVect::angCol, &Calib::angCol},
                                   {&CalibVect::angRow, &Calib::angRow}};
  static constexpr IVec ivecs[] = {{&CalibVect::xOrShift, &Calib::xOrShift},
                                   {&CalibVect::yOrShift, &Calib::yOrShift},
                                   {&CalibVect::remPointsUp, &Calib::remPointsUp},
                                   {&CalibVect::remPointsDo, &Calib::remPointsDo},
                                   {&CalibVect::remPointsLe, &Calib::remPointsLe},
                                   {&CalibVect::remPointsRi, &Calib::remPointsRi},
                                   {&CalibVect::W, &Calib::W},
                                   {&CalibVect::H, &Calib::H},
                                   {&CalibVect::dColPix, &Calib::dColPix},
                                   {&CalibVect::dRigPix, &Calib::dRigPix},
                                   {&CalibVect::nPointsPlane, &Calib::nPointsPlane},
                                   {&CalibVect::flagPlane, &Calib::flagPlane}};
  int rc = 0;
  const int n1 = sh.planes > 0 ? sh.planes + 1 : 0;
  rc |= viewInSlot(*this, &cam, kInt32, c->cam, sh.cam, -1);
  for (const DVec &d : dvecs) rc |= viewInSlot(*this, &(this->*d.slot), kFloat64, c->*d.data, n1, -1);
  for (const IVec &d : ivecs) rc |= viewInSlot(*this, &(this->*d.slot), kInt32, c->*d.data, n1, -1);
  rc |= viewInSlot(*this, &costPlanes, kFloat64, c->costPlanes ? c->costPlanes[0] : nullptr, sh.planes, 6);
  rc |= viewInSlot(*this, &cost, kFloat64, c->cost ? c->cost[0] : nullptr, sh.costRows, sh.costCols);
  return rc;
}

int CalibVect::copyMats(Calib *c) {
  if (!c) return CALPY_ERR_VIEW;
  const CalShapes sh = shapes(c);
  DimMat = sh.dimMat;
  Numpiani = sh.matPlanes;
  struct DMat {
    KyArraySlot CalibVect::*slot;
    double **Calib::*data;
  };
  static constexpr DMat dmats[] = {{&CalibVect::X, &Calib::X},   {&CalibVect::Y, &Calib::Y},
                                   {&CalibVect::Xc, &Calib::Xc}, {&CalibVect::Yc, &Calib::Yc},
                                   {&CalibVect::x, &Calib::x},   {&CalibVect::y, &Calib::y}};
  const bool have = c->X && sh.matPlanes > 0 && sh.dimMat >= 0;
  const int rows = have ? sh.matPlanes : 0, cols = sh.dimMat + 1;
  int rc = 0;
  for (const DMat &d : dmats) {
    double **m = c->*d.data;
    rc |= viewInSlot(*this, &(this->*d.slot), kFloat64, have && m ? m[0] : nullptr, rows, cols);
  }
  rc |= viewInSlot(*this, &flag, kInt32, have && c->flag ? c->flag[0] : nullptr, rows, cols);
  return rc;
}

int Cal::rebuildViews() {
  const int a = vect.copyVecs(pData);
  const int b = vect.copyMats(pData);
  return a || b ? CALPY_ERR_VIEW : 0;
}

void Cal::makeEmpty() {
  Calib *c = pData;
  handOverAll();
  DeallocaTuttoCalib(c);
  InitCalibVett(c);
  dropImages();
  sh = CalShapes();
  c->NCam = 0;
  c->Numpiani = c->Numpiani_PerCam = 0;
  c->DimMat = -1;
  c->fMapp = nullptr;
  c->fTrovaPunto = nullptr;
  c->piano = 0;
  c->NumpianiOr = c->NumpianiPos = c->NumpianiMask = 0;
}

/* ------------------------------------------------------------------ */
/* Background calibration */

void Cal::waitWorker() {
  if (!worker.joinable()) return;
  stopRequested.store(1, std::memory_order_release);
  worker.wait(KyBackgroundWorker::ReleaseLock);
  stopRequested.store(0, std::memory_order_release);
}

/* The solver runs on a shallow copy of the record in which the arrays it
 * reads throughout the run are its own: the points per plane, the camera
 * constants and the plane poses, which the host reaches through the views
 * (a point count written there would send the solver outside its point
 * lists).  Their values go back into the record when the run ends, with
 * what else the run writes there (the point count, the flat point vectors,
 * the model evaluator). */
int Cal::runSolver() {
  Calib *c = pData;
  Calib work;
  memcpy(static_cast<void *>(&work), c, sizeof work);
  const size_t planes = (size_t)std::max(c->Numpiani, 0), rows = (size_t)std::max(c->NCam, 0);
  const size_t cols = (size_t)std::max(sh.costCols, 0), poses = c->costPlanes ? 6 * (planes + 1) : 0;
  std::vector<int> counts;
  std::vector<double> cost, pose;
  std::vector<double *> costRows, poseRows;
  try {
    if (c->nPointsPlane) counts.assign(c->nPointsPlane, c->nPointsPlane + planes + 1);
    cost.resize(rows * cols);
    costRows.resize(rows + 1, nullptr);
    if (poses) {
      pose.assign(c->costPlanes[0], c->costPlanes[0] + poses);
      poseRows.resize(planes + 1, nullptr);
    }
  } catch (const std::bad_alloc &) {
    return KY_CAL_ERR_SOLVER_MEMORY;
  }
  for (size_t k = 0; k < rows; ++k) {
    std::copy(c->cost[k], c->cost[k] + cols, &cost[k * cols]);
    costRows[k] = &cost[k * cols];
  }
  for (size_t k = 0; k <= planes && poses; ++k) poseRows[k] = &pose[6 * k];
  if (c->nPointsPlane) work.nPointsPlane = counts.data();
  work.cost = costRows.data();
  if (poses) work.costPlanes = poseRows.data();
  const int r = calibrazione(&work, kyCalSolverSink, this);
  if (c->nPointsPlane) std::copy(counts.begin(), counts.end(), c->nPointsPlane);
  for (size_t k = 0; k < rows; ++k) std::copy(&cost[k * cols], &cost[k * cols] + cols, c->cost[k]);
  if (poses) std::copy(pose.begin(), pose.end(), c->costPlanes[0]);
  c->Npti = work.Npti;
  c->fMapp = work.fMapp;
  c->xAll = work.xAll;
  c->yAll = work.yAll;
  c->zAll = work.zAll;
  c->XAll = work.XAll;
  c->YAll = work.YAll;
  return r;
}

void Cal::calInternal(fptrOutCalib) {
  // The solver's own containers are all that can throw: an exception is
  // the memory running out, and the flags are cleared on that path too.
  int r = KY_CAL_ERR_SOLVER_MEMORY;
  try {
    r = runSolver();
  } catch (const std::exception &) {
  }
  result = r;
  running.store(0, std::memory_order_release);
  g_solverBusy.store(0, std::memory_order_release);
  flagWorking.store(0, std::memory_order_release);
}

/* Grows the point matrices when the grid of `plane` (every plane for -1)
 * does not fit them; the matrix views follow.  The nodes and states of the
 * other planes are kept: each node moves to the index of the same grid
 * offset from the centre in the larger grid (a plane whose grid no longer
 * fits its old layout is left cleared, to be searched again).  0, or -1
 * after a report. */
int Cal::fitGrids(int plane) {
  Calib *c = pData;
  // The views the host holds take the old matrices over before the record
  // lets them go.
  const fptrCalibHook handOver = [](void *self) { static_cast<Cal *>(self)->handOverMats(); };
  const int r = CalibFitGrids(c, plane, handOver, this);
  if (r == CALGEO_ERR_GRID) {
    for (int k = 0; k < c->Numpiani; ++k)
      if ((plane < 0 || k == plane) && (c->W[k] < 1 || c->H[k] < 1)) {
        report(kCalib, CALPY_ERR_TEXT, "The grid of plane %d has %d x %d nodes: give it a size first\n", k,
               c->W[k], c->H[k]);
        return CALPY_ERR_GRIDS;
      }
  }
  if (r == CALGEO_ERR_RECORD) {
    report(kCalib, CALPY_ERR_OUT_OF_BOUNDS);
    return CALPY_ERR_GRIDS;
  }
  if (r == 0) return 0;
  syncMats();
  const int v = vect.copyMats(pData);
  if (r != 1) {
    report(kCalib, CALPY_ERR_MEMORY, "the point matrices of the largest grid");
    return CALPY_ERR_GRIDS;
  }
  if (v) {
    report(kCalib, CALPY_ERR_MEMORY);
    return CALPY_ERR_GRIDS;
  }
  return 0;
}

bool Cal::imagePresent(int plane) {
  return !images.empty() && plane >= 0 && plane < sh.imgPlanes && pData->imgPlane && pData->imgPlane[plane];
}

/* A plane whose spot spacing is below one pixel has no grid to search yet
 * (a configuration saved before the plane was searched reads back so):
 * false after a report naming the plane. */
bool Cal::gridGiven(int plane) {
  const Calib *c = pData;
  if (c->dColPix[plane] >= 1 && c->dRigPix[plane] >= 1) return true;
  report(kCalib, CALPY_ERR_TEXT,
         "The grid of plane %d is still to be found (dot spacing %d x %d pixels): give its origin and grid "
         "directions first (evalAngles)\n",
         plane, c->dColPix[plane], c->dRigPix[plane]);
  return false;
}

int Cal::calibrate(fptrOutCalib cb) {
  if (const int e = refused()) return e;
  if (g_solverBusy.load(std::memory_order_acquire)) {
    return report(kCalib, CALPY_ERR_RUNNING, "Another calibration is running in this process: one runs at a time\n");
  }
  Calib *c = pData;
  flagWorking = 2;
  dummyToPython = cb;
  auto fail = [this]() {
    flagWorking = 0;
    return CALPY_ERR_TEXT;
  };
  // The pending planes are searched in order up to the first one whose
  // origin is still to be given; the calibration is then refused, and the
  // planes searched before it keep their new state.
  int kStop = c->Numpiani;
  for (int k = 0; k < c->Numpiani && kStop == c->Numpiani; ++k)
    if (c->flagPlane[k] != 0 && (c->flagPlane[k] & KY_PLANE_ORIGIN)) kStop = k;
  for (int k = 0; k < kStop; ++k) {
    if (c->flagPlane[k] != 0 && !imagePresent(k)) {
      report(kCalib, CALPY_ERR_TEXT, "Plane %d is still to be searched and has no image: call setImgs first\n", k);
      return fail();
    }
    if (c->flagPlane[k] != 0 && !gridGiven(k)) return fail();
  }
  // Pending planes are searched on grids that fit the point matrices; the
  // matrices grow before any search.
  bool pending = false;
  for (int k = 0; k < kStop; ++k) pending = pending || c->flagPlane[k] != 0;
  if (pending && fitGrids(-1)) return fail();
  if (pending) keepMaskView(std::min(c->WinH, c->WinW), false);
  for (int k = 0; k < kStop; ++k) {
    if (c->flagPlane[k] == 0) continue;
    c->piano = k;
    AzzeraMemoriaPiano(c);  // the search starts from a cleared plane
    int e;
    {
      SingleTargetOffsets single(c);
      e = posizioneVok(c);
    }
    if (e != 0) {
      Err_Calib(BufWraTmp, KY_CALIB_ERR_SUB, e, c->imgRoot[k]);
      report(kCalib, CALPY_ERR_TEXT);
      return fail();
    }
    c->flagPlane[k] = 0;
  }
  if (kStop < c->Numpiani) {
    Err_Calib(BufWraTmp, KY_CALIB_ERR_SUB, KY_CALIB_ERR_PLANE_MISSING, nullptr);
    report(kCalib, CALPY_ERR_TEXT);
    return fail();
  }
  DeallocaVect(&c->XAll);
  if (AllVect(c) != 0) {
    DeallocaVect(&c->XAll);
    Err_Calib(BufWraTmp, KY_ERR_COMMON_MEMORY, nullptr);
    report(kCalib, CALPY_ERR_TEXT);
    return fail();
  }
  if (vect.copyMats(pData)) {
    report(kCalib, CALPY_ERR_MEMORY);
    return fail();
  }
  worker.wait(KyBackgroundWorker::KeepLock);  // the previous run has ended
  stopRequested.store(0, std::memory_order_release);
  running.store(1, std::memory_order_release);
  g_solverBusy.store(1, std::memory_order_release);
  if (!worker.start([this, cb] { calInternal(cb); })) {
    running.store(0, std::memory_order_release);
    g_solverBusy.store(0, std::memory_order_release);
    report(kCalib, CALPY_ERR_TEXT, "The calibration thread cannot be started\n");
    return fail();
  }
  return 0;
}

int Cal::checkCalibration() {
  if (busy()) return CALPY_ERR_RUNNING;
  // A fit stopped through the progress callback ends with 0 and keeps the
  // constants it reached: they are checked like those of a complete fit.
  if (result != 0) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "The calibration failed (code %d)\n", result);
    Err_Calib(BufWraTmp, KY_CALIB_ERR_SUB, result, nullptr);
    return report(kCalib, CALPY_ERR_TEXT);
  }
  if (const int e = checkRecord()) return e;
  const Calib *c = pData;
  if (CalibValidNodes(c) == 0)
    return report(kCalib, CALPY_ERR_TEXT,
                  "No calibration point is left (none was found, or every point was removed): there is nothing "
                  "to check\n");
  if (!rowsFitModel(pData)) return CALPY_ERR_TEXT;
  if (Stat(pData, 1) != 0) {
    Err_Calib(BufWraTmp, KY_ERR_COMMON_OUTPUT_OPEN, pData->NomeFileAttuale);
    return report(kCalib, CALPY_ERR_TEXT);
  }
  if (!std::isfinite(c->Errrms) || !std::isfinite(c->ErrMax))
    return report(kCalib, CALPY_ERR_TEXT,
                  "The residuals of the constants are not finite (RMS %g, largest %g): the constants of a camera "
                  "were never fitted (or a stopped fit did not reach them)\n",
                  c->Errrms, c->ErrMax);
  flagCalibrated = 1;
  return 0;
}
