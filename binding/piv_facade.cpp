/* The 2D PIV facade: PIV, PIV_Output, ProcessingData. */
#define NPY_TARGET_VERSION NPY_1_23_API_VERSION
#include "binding/piv_facade.h"

#include <numpy/arrayobject.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "binding/numpy_bridge.h"
#include "binding/wrapiv_err.h"
#include "core/amalloc.h"
#include "core/kylog.h"
#include "batch/tpiv.h"
#include "batch/cfgproc.h"
#include "piv/process.h"


namespace {

/* The nine per-pass vectors of PIV_Input, in attribute order. */
struct VecField {
  int *PIV_Input::*data;
  int PIV_Input::*n;
};
constexpr VecField kVecs[9] = {
    {&PIV_Input::HCellaVec, &PIV_Input::numHCellaVec},
    {&PIV_Input::WCellaVec, &PIV_Input::numWCellaVec},
    {&PIV_Input::HOverlapVec, &PIV_Input::numHOverlapVec},
    {&PIV_Input::WOverlapVec, &PIV_Input::numWOverlapVec},
    {&PIV_Input::MaxDispInCCVec, &PIV_Input::numMaxDispInCCVec},
    {&PIV_Input::FlagCalcVelVec, &PIV_Input::numFlagCalcVelVec},
    {&PIV_Input::FlagWindowingVec, &PIV_Input::numFlagWindowingVec},
    {&PIV_Input::SemiDimCalcVelVec, &PIV_Input::numSemiDimCalcVelVec},
    {&PIV_Input::FlagDirectCorrVec, &PIV_Input::numFlagDirectCorrVec},
};
enum { kH = 0, kW, kHO, kWO, kMaxDisp, kCalcVel, kWindowing, kSemiDim, kDirect };

void clearSlots(std::initializer_list<KyArraySlot *> slots) {
  for (KyArraySlot *s : slots) kyReleaseSlot(s);
}

/* Copies `count` list items into the given vectors; false at the first
 * failure (its text in BufWraTmp; the vectors copied before it stay). */
bool copyListVectors(PIV_Input *p, PyObject *list, const int *items, const int *fields, int count) {
  for (int k = 0; k < count; ++k) {
    const VecField &f = kVecs[fields[k]];
    if (AllCopiaNumpyVect(PyList_GET_ITEM(list, items[k]), &(p->*f.data), &(p->*f.n))) return false;
  }
  return true;
}

PyObject *vectorsTuple(PIV_Input *p, const int *fields, int count, long context) {
  PyObject *tuple = PyTuple_New(count);
  if (!tuple) return nullptr;
  for (int k = 0; k < count; ++k) {
    const VecField &f = kVecs[fields[k]];
    PyObject *slot = nullptr;
    const int n = (p->*f.data) ? p->*f.n : 0;
    if (CopySingleVectorInt(&slot, p->*f.data, n < 0 ? 0 : n)) {
      Py_DECREF(tuple);
      WraPIV_Err(context, KY_SUB_MEMORY, nullptr);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, k, slot);  // steals the reference
  }
  return tuple;
}

Vok_Real **copyImage(Vok_Real **src, int rows, int cols) {
  if (!src || rows < 1 || cols < 1) return nullptr;
  Vok_Real **dst = static_cast<Vok_Real **>(AmallocCore(0, (int)sizeof(Vok_Real), nullptr, 2, rows, cols));
  if (dst) memcpy(dst[0], src[0], sizeof(Vok_Real) * (size_t)rows * (size_t)cols);
  return dst;
}

/* Records that a run is reading right now (one per running facade).  The
 * engine works on the record's vectors and images in place, so nothing may
 * replace them until the run returns.  Read and written only under the
 * interpreter lock, which guards it (lock order: callbacks.h). */
std::vector<const PIV_Input *> g_recordsInUse;

/* Raises the run-in-progress refusal of `context` when p is in use. */
bool refusedWhileRunning(const PIV_Input *p, long context) {
  if (!kyRecordInUse(p)) return false;
  WraPIV_Err(context, KY_SUB_RUN_IN_PROGRESS, nullptr);
  return true;
}

}  // namespace

int kyRecordInUse(const PIV_Input *p) {
  return p && std::find(g_recordsInUse.begin(), g_recordsInUse.end(), p) != g_recordsInUse.end();
}

PivRunGuard::PivRunGuard(PIV *piv) : rec_(piv ? piv->pInp : nullptr) {
  if (rec_) g_recordsInUse.push_back(rec_);
}

PivRunGuard::~PivRunGuard() {
  if (!rec_) return;
  auto it = std::find(g_recordsInUse.begin(), g_recordsInUse.end(), rec_);
  if (it != g_recordsInUse.end()) g_recordsInUse.erase(it);
}

bool PIV::IsRunning() const { return kyRecordInUse(pInp) != 0; }

int pivInitPy(void) {
  if (!Py_IsInitialized()) Py_Initialize();
  if (_import_array() < 0) {
    PyErr_Print();
    PyErr_SetString(PyExc_ImportError, "numpy._core.multiarray failed to import");
  }
  return 0;
}

/* ------------------------------------------------------------------ */

ProcessingData::ProcessingData()
    : NitTot(0),
      It(nullptr),
      WCella(nullptr),
      HCella(nullptr),
      W(nullptr),
      H(nullptr),
      NVect(nullptr),
      ContErorreDc(nullptr),
      ContRemNoise(nullptr),
      ContCap(nullptr),
      FlagWindowing(nullptr),
      FlagDirectCorr(nullptr),
      Fc(nullptr),
      FcMedia(nullptr) {
  initPy();
}

ProcessingData::~ProcessingData() {
  clearSlots({&It, &WCella, &HCella, &W, &H, &NVect, &ContErorreDc, &ContRemNoise, &ContCap, &FlagWindowing,
              &FlagDirectCorr, &Fc, &FcMedia});
}

ProcessingData &ProcessingData::operator=(const ProcessingData &o) {
  if (this == &o) return *this;
  NitTot = o.NitTot;
  KyArraySlot ProcessingData::*members[] = {&ProcessingData::It,           &ProcessingData::WCella,
                                            &ProcessingData::HCella,       &ProcessingData::W,
                                            &ProcessingData::H,            &ProcessingData::NVect,
                                            &ProcessingData::ContErorreDc, &ProcessingData::ContRemNoise,
                                            &ProcessingData::ContCap,      &ProcessingData::FlagWindowing,
                                            &ProcessingData::FlagDirectCorr, &ProcessingData::Fc,
                                            &ProcessingData::FcMedia};
  for (auto m : members) {
    Py_XINCREF(o.*m);
    kyReleaseSlot(&(this->*m));
    this->*m = o.*m;
  }
  return *this;
}

int ProcessingData::initFromOutVar(ProcData *pd) {
  const int n = pd->NumIt;
  struct {
    KyArraySlot *slot;
    const int *v;
  } ints[] = {{&It, pd->It},       {&WCella, pd->WCella},       {&HCella, pd->HCella},
              {&W, pd->W},         {&H, pd->H},                 {&NVect, pd->NVect},
              {&ContErorreDc, pd->ContErorreDc}, {&ContRemNoise, pd->ContRemNoise},
              {&ContCap, pd->ContCap}, {&FlagWindowing, pd->FlagWindowing},
              {&FlagDirectCorr, pd->FlagDirectCorr}};
  for (auto &e : ints)
    if (int rc = CopySingleVectorInt32(e.slot, e.v, n)) return rc;
  if (int rc = CopySingleVectorVokReal(&Fc, pd->Fc, n)) return rc;
  return CopySingleVectorVokReal(&FcMedia, pd->FcMedia, n);
}

/* ------------------------------------------------------------------ */

PIV_Output::PIV_Output()
    : u(nullptr), v(nullptr), sn(nullptr), FCl(nullptr), Info(nullptr), x(nullptr), y(nullptr), w(nullptr),
      z(nullptr), flagStereo(0) {}

PIV_Output::~PIV_Output() { clearSlots({&u, &v, &sn, &FCl, &Info, &x, &y, &w, &z}); }

int PIV_Output::CopyVectors(OutputVar *out) {
  const int r = out->NRig, c = out->NCol;
  struct {
    KyArraySlot *slot;
    Vok_Real **m;
  } fields[] = {{&u, out->u}, {&v, out->v}, {&sn, out->sn}, {&FCl, out->FCl},
                {&Info, out->Info}, {&x, out->x}, {&y, out->y}, {&w, out->w}, {&z, out->z}};
  // w and z exist only in a three-component result: a 2D run of a stereo
  // object (or flagStereo set from Python) leaves them as they are.
  const int count = flagStereo && out->w && out->z ? 9 : 7;
  for (int k = 0; k < count; ++k)
    if (int rc = CopySingleFloatMatStartFrom1(fields[k].slot, fields[k].m, r, c)) return rc;
  return 0;
}

/* ------------------------------------------------------------------ */

PIV::PIV() : pInp(&Inp) {
  initPy();
  pivInitPy();
  if (!numpyReady()) setErrorSetWraPIVErr(1);  // ImportError is pending
  setlocale(LC_NUMERIC, "C");
  memset(static_cast<void *>(&Inp), 0, sizeof Inp);
  memset(static_cast<void *>(&OutVar), 0, sizeof OutVar);
}

PIV::~PIV() {
  Deall_Inp();
  FreeOutVar(&OutVar);
  free(Inp.NomeFile);
  Inp.NomeFile = nullptr;
}

int PIV::Deall_Inp() {
  if (refusedWhileRunning(pInp, KY_CTX_GENERAL)) return PIVF_ERR_RUNNING_GENERAL;
  DeallocaVecsIvar(pInp);
  handmade_aligned_free(pInp->rImgA);
  handmade_aligned_free(pInp->rImgB);
  pInp->rImgA = pInp->rImgB = nullptr;
  return 0;
}

int PIV::Deall_OutVar() {
  FreeOutVar(&OutVar);
  return 0;
}

int PIV::DefaultValues() {
  if (refusedWhileRunning(pInp, KY_CTX_GENERAL)) return PIVF_ERR_RUNNING_GENERAL;
  free(pInp->NomeFile);  // the defaults clear the name, which the record owns
  return DefaultValuesFacade(pInp, VideoOut, LogProveOut);
}

int PIV::readCfgProc(char *path) {
  if (refusedWhileRunning(pInp, KY_CTX_READ_CFG)) return PIVF_ERR_RUNNING;
  const int rc = LeggiCfgPIVProc(path, pInp, nullptr, nullptr);
  if (rc) {
    errReadingCfg(rc, path, pInp->TagProc);
    WraPIV_Err(KY_CTX_READ_CFG, KY_SUB_TEXT, nullptr);
    return PIVF_ERR_TEXT;
  }
  return 0;
}

int PIV::SetVect(PyObject *list) {
  if (refusedWhileRunning(pInp, KY_CTX_SET_VECT)) return PIVF_ERR_RUNNING;
  if (!list || !PyList_Check(list)) {
    WraPIV_Err(KY_CTX_GENERAL, KY_SUB_NOT_A_LIST, nullptr);
    return PIVF_ERR_NOT_A_LIST;
  }
  const Py_ssize_t n = PyList_GET_SIZE(list);
  if (n < 2 || n > 4) {
    WraPIV_Err(KY_CTX_SET_VECT, KY_SUB_LIST_LENGTH, nullptr);
    return PIVF_ERR_LIST_LENGTH;
  }
  const int items[4] = {0, 1, n >= 3 ? 2 : 0, n == 4 ? 3 : 1};
  const int fields[4] = {kH, kHO, kW, kWO};
  if (!copyListVectors(pInp, list, items, fields, 4)) {
    WraPIV_Err(KY_CTX_SET_VECT, KY_SUB_TEXT, nullptr);
    return PIVF_ERR_TEXT;
  }
  return 0;
}

int PIV::SetWindowingVect(PyObject *list) {
  if (refusedWhileRunning(pInp, KY_CTX_SET_WINDOWING)) return PIVF_ERR_RUNNING;
  if (!list || !PyList_Check(list)) {
    WraPIV_Err(KY_CTX_GENERAL, KY_SUB_NOT_A_LIST, nullptr);
    return PIVF_ERR_NOT_A_LIST;
  }
  if (PyList_GET_SIZE(list) != 5) {
    WraPIV_Err(KY_CTX_SET_WINDOWING, KY_SUB_LIST_LENGTH, nullptr);
    return PIVF_ERR_LIST_LENGTH;
  }
  const int items[5] = {0, 1, 2, 3, 4};
  const int fields[5] = {kMaxDisp, kCalcVel, kWindowing, kSemiDim, kDirect};
  if (!copyListVectors(pInp, list, items, fields, 5)) {
    WraPIV_Err(KY_CTX_SET_WINDOWING, KY_SUB_TEXT, nullptr);
    return PIVF_ERR_TEXT;
  }
  return 0;
}

PyObject *PIV::GetVect() {
  const int fields[4] = {kH, kHO, kW, kWO};
  return vectorsTuple(pInp, fields, 4, KY_CTX_SET_VECT);
}

PyObject *PIV::GetWindowingVect() {
  const int fields[5] = {kMaxDisp, kCalcVel, kWindowing, kSemiDim, kDirect};
  return vectorsTuple(pInp, fields, 5, KY_CTX_SET_WINDOWING);
}

int PIV::SetImg(PyObject *list) {
  if (refusedWhileRunning(pInp, KY_CTX_SET_IMG)) return PIVF_ERR_RUNNING;
  if (!list || !PyList_Check(list)) {
    WraPIV_Err(KY_CTX_SET_IMG, KY_SUB_SETIMG_NOT_A_LIST, nullptr);
    return PIVF_ERR_SETIMG_NOT_A_LIST;
  }
  if (PyList_GET_SIZE(list) != 2) {
    WraPIV_Err(KY_CTX_SET_IMG, KY_SUB_LIST_LENGTH, nullptr);
    return PIVF_ERR_LIST_LENGTH;
  }
  PyObject *a = PyList_GET_ITEM(list, 0), *b = PyList_GET_ITEM(list, 1);
  // The engine reads both images with one size: refuse a couple whose
  // shapes differ before anything is replaced.
  if (numpyReady() && PyArray_Check(a) && PyArray_Check(b)) {
    PyArrayObject *pa = reinterpret_cast<PyArrayObject *>(a), *pb = reinterpret_cast<PyArrayObject *>(b);
    if (PyArray_NDIM(pa) == 2 && PyArray_NDIM(pb) == 2 &&
        (PyArray_DIM(pa, 0) != PyArray_DIM(pb, 0) || PyArray_DIM(pa, 1) != PyArray_DIM(pb, 1))) {
      snprintf(BufWraTmp, sizeof BufWraTmp, "The two images must have the same shape (%ldx%ld and %ldx%ld)",
               (long)PyArray_DIM(pa, 0), (long)PyArray_DIM(pa, 1), (long)PyArray_DIM(pb, 0),
               (long)PyArray_DIM(pb, 1));
      WraPIV_Err(KY_CTX_SET_IMG, KY_SUB_TEXT, nullptr);
      return PIVF_ERR_TEXT;
    }
  }
  // A couple of float32 images goes into the record without the
  // interpreter lock, so that other Python threads go on meanwhile: the
  // record is marked in use (every change and run of this object is
  // refused until the copy is over) and both arrays are held, so neither
  // the images nor the arrays can go.  The run's own team copies a large
  // couple (the run wakes it anyway).  A couple of the size already held
  // goes into the record's own images: the usual sequence of pairs of one
  // camera then reuses the same blocks, which an all-core run leaves in the
  // caches of every core (fresh blocks cost the copy three times as long
  // there).  Only a plain 2D record holds images of its ImgH x ImgW: a
  // stereo record's raw images have the camera's image part, while its
  // ImgH and ImgW are those of the dewarped images.  A couple of a new size
  // replaces the record's images (takeCouple).
  auto takeCouple = [this](Vok_Real **na, Vok_Real **nb, int rows, int cols) {
    handmade_aligned_free(pInp->rImgA);
    handmade_aligned_free(pInp->rImgB);
    pInp->rImgA = na;
    pInp->rImgB = nb;
    pInp->ImgH = rows;
    pInp->ImgW = cols;
  };
  int rows = 0, cols = 0;
  if (numpyReady() && PyArray_Check(a)) {
    PyArrayObject *pa = reinterpret_cast<PyArrayObject *>(a);
    const npy_intp r = PyArray_NDIM(pa) == 2 ? PyArray_DIM(pa, 0) : 0;
    const npy_intp c = PyArray_NDIM(pa) == 2 ? PyArray_DIM(pa, 1) : 0;
    if (r >= 1 && c >= 1 && r <= INT_MAX && c <= INT_MAX) rows = (int)r, cols = (int)c;
  }
  if (rows > 0 && kyNumpyMatFits(a, rows, cols) && kyNumpyMatFits(b, rows, cols)) {
    const bool inPlace =
        pInp->DatiProc == nullptr && pInp->rImgA && pInp->rImgB && rows == pInp->ImgH && cols == pInp->ImgW;
    Vok_Real **ia = pInp->rImgA, **ib = pInp->rImgB;
    if (!inPlace) {
      ia = KyAlloc2D<Vok_Real>(rows, cols, false);
      ib = ia ? KyAlloc2D<Vok_Real>(rows, cols, false) : nullptr;
      if (!ib) {
        handmade_aligned_free(ia);
        snprintf(BufWraTmp, sizeof BufWraTmp, "Memory allocation");
        WraPIV_Err(KY_CTX_SET_IMG, KY_SUB_TEXT, nullptr);
        return PIVF_ERR_TEXT;
      }
    }
    const int team = KyRunTeamSize(pInp->FlagNumThreads);
    {
      PivRunGuard inUse(this);
      Py_INCREF(a);
      Py_INCREF(b);
      Py_BEGIN_ALLOW_THREADS
      kyCopyNumpyPairInto(a, b, ia, ib, rows, cols, team);
      Py_END_ALLOW_THREADS
      Py_DECREF(a);
      Py_DECREF(b);
    }
    if (!inPlace) takeCouple(ia, ib, rows, cols);
    return 0;
  }
  // Otherwise both images are copied before either replaces what the
  // record holds, so that the record never holds two images of different
  // sizes.
  Vok_Real **na = nullptr, **nb = nullptr;
  int ra = 0, ca = 0, rb = 0, cb = 0;
  int rc = AllCopiaNumpyMatAlligned(a, &na, &ra, &ca);
  if (!rc) rc = AllCopiaNumpyMatAlligned(b, &nb, &rb, &cb);
  if (!rc && (ra < 1 || ca < 1 || ra != rb || ca != cb)) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "The two images must be non-empty and of one shape (%dx%d and %dx%d)",
             ra, ca, rb, cb);
    rc = PIVF_ERR_TEXT;
  }
  if (rc) {
    handmade_aligned_free(na);
    handmade_aligned_free(nb);
    WraPIV_Err(KY_CTX_SET_IMG, KY_SUB_TEXT, nullptr);
    return PIVF_ERR_TEXT;
  }
  takeCouple(na, nb, ra, ca);
  return 0;
}

int PIV::PIV_Run() { return PIV_Run(nullptr); }

int PIV::PIV_Run(fptr_t callback) {
  // This object's record is read in place by its run: a second run of the
  // same object (from a progress callback or another thread) is refused,
  // and so is any run started from a progress callback, whose thread's
  // work buffers belong to the run in progress.  Other threads may run
  // other objects side by side.
  if (refusedWhileRunning(pInp, KY_CTX_PIV_RUN)) return PIVF_ERR_RUNNING;
  if (kyPivRunOnThisThread()) {
    WraPIV_Err(KY_CTX_PIV_RUN, KY_SUB_RUN_IN_PROGRESS, nullptr);
    return PIVF_ERR_RUNNING;
  }
  int result = 0;
  if (!pInp->rImgA || !pInp->rImgB) {
    WraPIV_Err(KY_CTX_PIV_RUN, KY_SUB_VOID_IMAGES, nullptr);
    result = PIVF_ERR_VOID_IMAGES;
  } else if (pInp->FlagRad != 0) {
    // Dewarping reads the images at the stored size of a stereo set-up,
    // which SetImg does not keep: only Stereo.run processes such records.
    snprintf(BufWraTmp, sizeof BufWraTmp, "PIV_Run processes the images as they are: FlagRad must be 0 (not %d)",
             pInp->FlagRad);
    WraPIV_Err(KY_CTX_PIV_RUN, KY_SUB_TEXT, nullptr);
    result = PIVF_ERR_TEXT;
  } else {
    // The engine trusts its settings: make sure the per-pass vectors exist
    // and the settings pass the engine's input check before running.
    bool vectorsSet = true;
    for (const VecField &f : kVecs) vectorsSet = vectorsSet && (pInp->*f.data) && (pInp->*f.n) > 0;
    int check = vectorsSet ? VerificaInputPivProcess(pInp) : 0;
    if (!vectorsSet) {
      snprintf(BufWraTmp, sizeof BufWraTmp,
               "The per-pass vectors are not set: call SetVect and SetWindowingVect (or readCfgProc) first");
      WraPIV_Err(KY_CTX_PIV_RUN, KY_SUB_TEXT, nullptr);
      result = PIVF_ERR_TEXT;
    } else if (check) {
      BufWraTmp[0] = '\0';
      Err_VerificaInputPivProcess(check, BufWraTmp);
      WraPIV_Err(KY_CTX_PIV_RUN, KY_SUB_TEXT, nullptr);
      result = check;
    } else {
      if (callback) {
        PyOutGlobal = callback;
        pInp->Out = Out;
      } else {
        pInp->Out = Out1;
      }
      // The engine runs without the interpreter lock, so that other Python
      // threads go on meanwhile (each with its own PIV object); this object
      // refuses every change and rerun until the run is over, and the
      // callback takes the lock back for each of its calls.
      KyPivRun run;
      int r;
      {
        PivRunGuard inUse(this);  // refuses changes to the record until the run returns
        kyPivRunEnter(&run, callback);
        kyPivRunReleaseLock(&run);
        r = Process(pInp, &OutVar);
        kyPivRunTakeLock(&run);
        kyPivRunLeave(&run);
      }
      if (r == KY_STOP_REQUESTED) {
        result = KY_STOP_REQUESTED;
      } else if (r) {
        // A Python error raised inside the callback is already pending.
        if (!isErrorSetWraPIVErr(0)) WraPIV_Err(KY_CTX_PIV_RUN, KY_SUB_ENGINE, nullptr, r);
        result = PIVF_ERR_ENGINE;
      } else {
        int c = CopyVectors(&OutVar);
        if (!c) c = PD.initFromOutVar(&OutVar.Proc);
        if (c) {
          WraPIV_Err(KY_CTX_PIV_RUN, c, nullptr);
          result = c;
        }
      }
    }
  }
  FreeOutVar(&OutVar);
  return result;
}

int PIV::PIV_Cfg(char *path) {
  if (refusedWhileRunning(pInp, KY_CTX_READ_CFG)) return PIVF_ERR_RUNNING;
  char arg0[] = "Kovra_PIV";
  char *argv[3] = {arg0, path, nullptr};
  char msg[MAX_CHAR] = "";
  const int rc = TPIVNoExit(2, argv, msg);
  if (rc < 0) {
    snprintf(BufWraTmp, sizeof BufWraTmp, "%s", msg);
    WraPIV_Err(KY_CTX_READ_CFG, KY_SUB_TEXT, nullptr);
  }
  return rc;
}

/* ------------------------------------------------------------------ */

int kyCopyPivInput(PIV_Input *dst, const PIV_Input *src) {
  if (dst == src) return 0;
  if (!src) return PIVF_ERR_NO_SOURCE;
  if (kyRecordInUse(dst)) return PIVF_ERR_RECORD_IN_USE;
  DeallocaVecsIvar(dst);
  handmade_aligned_free(dst->rImgA);
  handmade_aligned_free(dst->rImgB);
  free(dst->NomeFile);
  *dst = *src;
  for (const VecField &f : kVecs) dst->*f.data = nullptr;
  dst->NomeFile = nullptr;
  dst->rImgA = dst->rImgB = nullptr;
  int rc = 0;
  for (const VecField &f : kVecs) {
    const int n = src->*f.n;
    if (!(src->*f.data) || n < 1) continue;
    dst->*f.data = static_cast<int *>(malloc(sizeof(int) * (size_t)n));
    if (!(dst->*f.data)) {
      rc = PIVF_ERR_MEMORY;
      continue;
    }
    memcpy(dst->*f.data, src->*f.data, sizeof(int) * (size_t)n);
  }
  if (src->NomeFile && !(dst->NomeFile = strdup(src->NomeFile))) rc = PIVF_ERR_MEMORY;
  if (src->rImgA && !(dst->rImgA = copyImage(src->rImgA, src->ImgH, src->ImgW))) rc = PIVF_ERR_MEMORY;
  if (src->rImgB && !(dst->rImgB = copyImage(src->rImgB, src->ImgH, src->ImgW))) rc = PIVF_ERR_MEMORY;
  return rc;
}

void kyReleasePivInput(PIV_Input *p) {
  if (!p) return;
  DeallocaVecsIvar(p);
  free(p->NomeFile);
  p->NomeFile = nullptr;
  handmade_aligned_free(p->rImgA);
  handmade_aligned_free(p->rImgB);
  p->rImgA = p->rImgB = nullptr;
}

int kySetIntVec(PIV_Input *p, int idx, KyIntVec data, int n) {
  if (kyRecordInUse(p)) {
    free(data);
    PyErr_SetString(PyExc_RuntimeError, kRunInProgressText);
    return PIVF_ERR_SET_REFUSED;
  }
  const VecField &f = kVecs[idx];
  free(p->*f.data);
  p->*f.data = data;
  p->*f.n = n;
  return 0;
}

KyIntVec kyGetIntVec(PIV_Input *p, int idx) { return p->*kVecs[idx].data; }

int kySetNomeFile(PIV_Input *p, const char *text) {
  if (kyRecordInUse(p)) {
    PyErr_SetString(PyExc_RuntimeError, kRunInProgressText);
    return PIVF_ERR_SET_REFUSED;
  }
  free(p->NomeFile);
  p->NomeFile = text ? strdup(text) : nullptr;
  return 0;
}

int kySetImageSide(PIV_Input *p, int *side, int value) {
  if (*side != value && (p->rImgA || p->rImgB)) {
    PyErr_Format(PyExc_ValueError,
                 "ImgH and ImgW are the size of the images held (%d x %d): give new images with SetImg",
                 p->ImgH, p->ImgW);
    return PIVF_ERR_SET_REFUSED;
  }
  *side = value;
  return 0;
}
