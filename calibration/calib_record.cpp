/* Kovra - allocation, reset and release of the calibration record. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <climits>
#include <cstddef>
#include <initializer_list>

#include "calibration/calib.h"
#include "calibration/spots.h"
#include "core/amalloc.h"
#include "kernels/fftcorr.h"

// DeallocaVect receives the address of XAll and releases the four vectors
// that follow it in the record: keep them together and in this order.
static_assert(offsetof(Calib, YAll) == offsetof(Calib, XAll) + sizeof(double *), "flat vectors");
static_assert(offsetof(Calib, xAll) == offsetof(Calib, XAll) + 2 * sizeof(double *), "flat vectors");
static_assert(offsetof(Calib, yAll) == offsetof(Calib, XAll) + 3 * sizeof(double *), "flat vectors");
static_assert(offsetof(Calib, zAll) == offsetof(Calib, XAll) + 4 * sizeof(double *), "flat vectors");

namespace {

// Byte alignment asked of handmade_aligned_malloc for every block that allocAligned makes.
constexpr int kAlign = 64;

// Takes the pointer by reference so that the record's field is nulled after release, which lets
// the release routines below run more than once on the same record.
template <typename T>
void freeAligned(T *&p) {
  handmade_aligned_free((void *)p);
  p = nullptr;
}

// The heap counterpart of freeAligned for blocks from calloc; free of a null pointer does nothing,
// so repeated release passes find nothing left to free.
template <typename T>
void freeHeap(T *&p) {
  free((void *)p);
  p = nullptr;
}

/* A zeroed aligned block of n elements; null when n < 1 or memory runs out. */
template <typename T>
bool allocAligned(T *&p, long long n) {
  // p is nulled first, so a refused request leaves no stale pointer in the record.
  p = nullptr;
  // Rejects counts whose byte size would not fit size_t, e.g. 2^61 doubles on a 64-bit size_t
  // would need 2^64 bytes.
  if (n < 1 || (unsigned long long)n > SIZE_MAX / sizeof(T)) return false;
  const size_t bytes = (size_t)n * sizeof(T);
  p = static_cast<T *>(handmade_aligned_malloc(bytes, kAlign));
  if (!p) return false;
  memset((void *)p, 0, bytes);
  return true;
}

/* A zeroed 2-D AmallocArray of rows x cols, null on failure or bad sizes. */
template <typename T>
T **alloc2D(long long rows, long long cols) {
  // Both sizes must fit the int arguments of AmallocCore.
  if (rows < 1 || cols < 1 || rows > INT_MAX || cols > INT_MAX) return nullptr;
  // The element count is multiplied in unsigned long long and checked against half of SIZE_MAX in
  // elements before any int cast.
  if ((unsigned long long)rows * (unsigned long long)cols > SIZE_MAX / sizeof(T) / 2) return nullptr;
  return static_cast<T **>(AmallocCore(1, (int)sizeof(T), nullptr, 2, (int)rows, (int)cols));
}

// Clears the DimMat + 1 entries of row k, the full row width that AllocaMat gives; a missing flag
// matrix, an out-of-range k or a negative DimMat leaves everything as it is.
void clearPlaneFlags(Calib *c, int k) {
  if (!c->flag || k < 0 || k >= c->Numpiani || c->DimMat < 0) return;
  memset(c->flag[k], 0, sizeof(int) * ((size_t)c->DimMat + 1));
}

// Frees the plane images up to NumpianiPos, the plane count set when the table was sized, not the
// current Numpiani, then the table itself.
void freePlaneImages(Calib *c) {
  if (c->imgPlane) {
    for (int k = 0; k < c->NumpianiPos; k++) freeAligned(c->imgPlane[k]);
  }
  freeAligned(c->imgPlane);
}

}  // namespace

// Nulls every pointer of the record without freeing anything, so it has to run once on a fresh
// record before the allocation routines, which begin by releasing whatever the record already
// points to.
int InitCalibVett(Calib *c) {
  if (!c) return KY_CALIB_ERR_RECORD;
  c->cam = nullptr;
  c->XOr = c->YOr = c->z = c->angCol = c->angRow = nullptr;
  c->xOrShift = c->yOrShift = nullptr;
  c->remPointsUp = c->remPointsDo = c->remPointsLe = c->remPointsRi = nullptr;
  c->W = c->H = c->dColPix = c->dRigPix = c->nPointsPlane = c->flagPlane = nullptr;
  c->PuTrovaCC = nullptr;
  c->costPlanes = nullptr;
  c->imgRoot = nullptr;
  c->X = c->Y = c->Xc = c->Yc = c->x = c->y = nullptr;
  c->flag = nullptr;
  c->imgPlane = nullptr;
  c->cost = nullptr;
  c->ccWin = c->ccTpl = nullptr;
  c->ccMask = nullptr;
  c->ccPlans.pA = c->ccPlans.pB = c->ccPlans.pInv = nullptr;
  c->XAll = c->YAll = c->xAll = c->yAll = c->zAll = nullptr;
  return 0;
}

// Fills every optimiser option with a fixed default.
int InitParOptTarvo(ParOptTarvo *o) {
  if (!o) return KY_CALIB_ERR_RECORD;
  o->OutputInterval = 0.25;
  o->MaxItPowell = 2000;
  o->TolMin = 1e-20;
  o->NumRepPraxis = 100;
  o->MaxDeltaErrPraxis = 1e-5;
  o->TolMinPlane = 1e-10;
  o->MaxDeltaErrPlane = 1e-7;
  o->NumItExtPlane = 200;
  o->NumItIntPlane = 100;
  o->TolMinAcc = 0.8;
  o->MaxDeltaErrAcc = 0.3;
  return 0;
}

// The image-root names are freed up to NumpianiOr, the count they were made for; NumpianiOr then
// takes the current Numpiani, the count AllocaCalibOr will allocate right after.
int deAllocaCalibOr(Calib *c) {
  if (!c) return KY_CALIB_ERR_RECORD;
  freeAligned(c->PuTrovaCC);
  freeAligned(c->costPlanes);
  if (c->imgRoot) {
    for (int k = 0; k < c->NumpianiOr; k++) freeHeap(c->imgRoot[k]);
  }
  freeHeap(c->imgRoot);
  freeAligned(c->XOr);
  freeAligned(c->YOr);
  freeAligned(c->z);
  freeAligned(c->angCol);
  freeAligned(c->angRow);
  freeAligned(c->xOrShift);
  freeAligned(c->yOrShift);
  freeAligned(c->remPointsUp);
  freeAligned(c->remPointsDo);
  freeAligned(c->remPointsLe);
  freeAligned(c->remPointsRi);
  freeAligned(c->W);
  freeAligned(c->H);
  freeAligned(c->dColPix);
  freeAligned(c->dRigPix);
  freeAligned(c->nPointsPlane);
  freeAligned(c->flagPlane);
  c->NumpianiOr = c->Numpiani;
  return 0;
}

int AllocaCalibOr(Calib *c) {
  if (!c) return KY_CALIB_ERR_RECORD;
  deAllocaCalibOr(c);
  const int n = c->Numpiani;
  // Each per-plane vector gets Numpiani + 1 entries, so Numpiani + 1 must still fit an int.
  if (n < 0 || n >= INT_MAX - 1) return KY_CALIB_ERR_MEMORY;
  const long long n1 = (long long)n + 1;
  bool ok = (c->PuTrovaCC = alloc2D<int>(n1, 4)) != nullptr;
  ok = ok && (c->costPlanes = alloc2D<double>(n1, 6)) != nullptr;
  if (ok) {
    c->imgRoot = static_cast<char **>(calloc((size_t)n1, sizeof(char *)));
    ok = c->imgRoot != nullptr;
    // Only the first n names get a MAX_CHAR-byte buffer; entry n stays null from calloc.
    for (int k = 0; ok && k < n; k++) ok = (c->imgRoot[k] = static_cast<char *>(calloc(MAX_CHAR, 1))) != nullptr;
  }
  // Once ok is false the remaining allocations are skipped and their pointers stay null, so
  // deAllocaCalibOr below frees exactly what did succeed.
  for (double **p : {&c->XOr, &c->YOr, &c->z, &c->angCol, &c->angRow}) ok = ok && allocAligned(*p, n1);
  for (int **p : {&c->xOrShift, &c->yOrShift, &c->remPointsUp, &c->remPointsDo, &c->remPointsLe,
                  &c->remPointsRi, &c->W, &c->H, &c->dColPix, &c->dRigPix, &c->nPointsPlane,
                  &c->flagPlane})
    ok = ok && allocAligned(*p, n1);
  if (!ok) {
    deAllocaCalibOr(c);
    return KY_CALIB_ERR_MEMORY;
  }
  return 0;
}

int DeAllocaMat(Calib *c) {
  if (!c) return KY_CALIB_ERR_RECORD;
  freeAligned(c->X);
  freeAligned(c->Y);
  freeAligned(c->Xc);
  freeAligned(c->Yc);
  freeAligned(c->x);
  freeAligned(c->y);
  freeAligned(c->flag);
  return 0;
}

// Matrices are Numpiani rows by DimMat + 1 columns, so DimMat must be set first; zero planes make
// alloc2D fail and the call report KY_CALIB_ERR_ARRAYS.
int AllocaMat(Calib *c) {
  if (!c) return KY_CALIB_ERR_ARRAYS;
  DeAllocaMat(c);
  const long long rows = c->Numpiani, cols = (long long)c->DimMat + 1;
  bool ok = true;
  for (double ***p : {&c->X, &c->Y, &c->Xc, &c->Yc, &c->x, &c->y}) ok = ok && (*p = alloc2D<double>(rows, cols)) != nullptr;
  ok = ok && (c->flag = alloc2D<int>(rows, cols)) != nullptr;
  if (!ok) {
    DeAllocaMat(c);
    return KY_CALIB_ERR_ARRAYS;
  }
  return 0;
}

// Sizes the node matrices from the largest grid CalibLargestGrid reports; wide enough matrices
// only get the current plane piano marked and cleared, otherwise DimMat becomes need, the matrices
// are reallocated and every plane is marked, cleared and given wMax and hMax.
int AzzeraPiano(Calib *c) {
  if (!c || !c->W || !c->H || !c->flagPlane || c->Numpiani < 1) return KY_CALIB_ERR_ARRAYS;
  int wMax = 0, hMax = 0;
  const long long need = CalibLargestGrid(c, &wMax, &hMax);
  // The matrices hold Numpiani rows of need + 1 nodes and the flat vectors
  // Numpiani * need + 1 points, all indexed with int.
  if (need >= INT_MAX || need * c->Numpiani >= INT_MAX - 1) return KY_CALIB_ERR_ARRAYS;
  // A grid sized from a file (image size over dot spacing) is bounded, so
  // that a hostile or mistaken file cannot ask for tens of gigabytes.
  if (need * c->Numpiani > KY_CALIB_MAX_NODES) return KY_CALIB_ERR_ARRAYS;
  if (need <= c->DimMat && c->flag) {
    if (c->piano >= 0 && c->piano < c->Numpiani) {
      c->flagPlane[c->piano] |= KY_PLANE_POINTS;
      clearPlaneFlags(c, c->piano);
    }
    return 0;
  }
  c->DimMat = (int)need;
  if (AllocaMat(c) != 0) return KY_CALIB_ERR_ARRAYS;
  for (int k = 0; k < c->Numpiani; k++) {
    c->flagPlane[k] |= KY_PLANE_POINTS;
    clearPlaneFlags(c, k);
    c->W[k] = wMax;
    c->H[k] = hMax;
  }
  return 0;
}

int deAllocaCalibPos(Calib *c) {
  if (!c) return KY_CALIB_ERR_RECORD;
  freePlaneImages(c);
  freeAligned(c->cost);
  c->NumpianiPos = c->Numpiani;
  return 0;
}

int AllocaCalibPos(Calib *c) {
  if (!c) return KY_CALIB_ERR_ARRAYS;
  freePlaneImages(c);
  freeAligned(c->cost);
  // DimMat = -1 makes the reuse test need <= DimMat in AzzeraPiano fail for any non-negative need,
  // so the node matrices are always reallocated here.
  c->DimMat = -1;
  c->NumpianiPos = c->Numpiani;
  bool ok = AzzeraPiano(c) == 0;
  if (ok) {
    ok = allocAligned(c->imgPlane, (long long)c->Numpiani + 1);
  }
  // The cost matrix has NCam rows of 2 * NumCostCalib_All columns, at least one; e.g. 6 constants
  // per camera give 12 columns.
  ok = ok && c->NCam >= 1 && c->NumCostCalib_All >= 0 &&
       (c->cost = alloc2D<double>(c->NCam, 2LL * c->NumCostCalib_All > 0 ? 2LL * c->NumCostCalib_All : 1)) != nullptr;
  ok = ok && allocaCCMask(c) == 0;
  if (!ok) {
    freeAligned(c->imgPlane);
    freeAligned(c->cost);
    return KY_CALIB_ERR_ARRAYS;
  }
  return 0;
}

// Each flat vector holds Numpiani * DimMat + 1 doubles, e.g. 3 planes of 100 nodes give 301; a
// negative DimMat counts as 0.
int AllVect(Calib *c) {
  if (!c) return KY_CALIB_ERR_RECORD;
  DeallocaVect(&c->XAll);
  const long long n = (long long)c->Numpiani * (c->DimMat > 0 ? c->DimMat : 0) + 1;
  if (n > INT_MAX) return KY_CALIB_ERR_MEMORY;
  for (double **p : {&c->xAll, &c->yAll, &c->XAll, &c->YAll, &c->zAll}) {
    *p = static_cast<double *>(calloc((size_t)n, sizeof(double)));
    if (!*p) return KY_CALIB_ERR_MEMORY;
  }
  return 0;
}

int DeallocaVect(double **XAll) {
  if (!XAll) return 0;
  for (int i = 0; i < 5; i++) freeHeap(XAll[i]);
  return 0;
}

int DeallocaCalib(Calib *c) {
  if (!c) return KY_CALIB_ERR_RECORD;
  freeHeap(c->cam);
  DeAllocaMat(c);
  deAllocaCalibPos(c);
  deAllocaCalibOr(c);
  return 0;
}

// Releases the record arrays and the flat vectors, then hands the correlation plans to
// Cross_CorrConPlanUnaFissa with a last argument of -1, only when plan pA exists, and finally
// frees the correlation buffers.
int DeallocaTuttoCalib(Calib *c) {
  if (!c) return KY_CALIB_ERR_RECORD;
  DeallocaCalib(c);
  DeallocaVect(&c->XAll);
  if (c->ccPlans.pA)
    Cross_CorrConPlanUnaFissa(c->ccWin, c->ccTpl, c->DimWinCC, c->DimWinCC, &c->ccPlans.pA, &c->ccPlans.pB,
                              &c->ccPlans.pInv, -1);
  c->ccPlans.pA = c->ccPlans.pB = c->ccPlans.pInv = nullptr;
  freeAligned(c->ccWin);
  freeAligned(c->ccTpl);
  freeAligned(c->ccMask);
  return 0;
}

// Marks only the current plane for a new point search and clears its node flags; an out-of-range
// piano changes nothing.
int AzzeraMemoriaPiano(Calib *c) {
  if (!c) return KY_CALIB_ERR_RECORD;
  if (c->flagPlane && c->piano >= 0 && c->piano < c->Numpiani) {
    c->flagPlane[c->piano] |= KY_PLANE_POINTS;
    clearPlaneFlags(c, c->piano);
  }
  return 0;
}

int AzzeraMemoriaTuttiPiani(Calib *c) {
  if (!c) return KY_CALIB_ERR_RECORD;
  for (int k = 0; k < c->Numpiani; k++) {
    if (c->flagPlane) c->flagPlane[k] |= KY_PLANE_POINTS;
    clearPlaneFlags(c, k);
  }
  return 0;
}

// Picks the correlation window side from the first row whose upTo is at least m, e.g. m = 11 gives
// 21 and m = 38 gives 75; any m above 62 gives 125.
int DimWinCCFromWin(int m) {
  struct Step {
    int upTo, side;
  };
  static constexpr Step table[] = {{7, 9},   {10, 15}, {12, 21}, {17, 25}, {22, 35},
                                   {31, 45}, {37, 63}, {40, 75}, {52, 81}, {62, 105}};
  for (const Step &s : table)
    if (m <= s.upTo) return s.side;
  return 125;
}

int allocaCCMask(Calib *c) {
  if (!c) return KY_CALIB_ERR_ARRAYS;
  const int m = c->WinH < c->WinW ? c->WinH : c->WinW;
  const int d = DimWinCCFromWin(m);
  // Keeps the mask when the side and the plane count it was built for are unchanged.
  if (d == c->DimWinCC && c->ccMask && c->NumpianiMask == c->Numpiani) return 0;
  c->DimWinCC = d;
  freeAligned(c->ccMask);
  if (c->Numpiani < 1) return KY_CALIB_ERR_ARRAYS;
  // One float block of Numpiani masks, each d by d; every plane is then marked KY_PLANE_FINDER
  // since its mask contents are new.
  c->ccMask = static_cast<float ***>(AmallocCore(1, (int)sizeof(float), nullptr, 3, c->Numpiani, d, d));
  if (!c->ccMask) return KY_CALIB_ERR_ARRAYS;
  if (c->flagPlane)
    for (int k = 0; k < c->Numpiani; k++) c->flagPlane[k] |= KY_PLANE_FINDER;
  c->NumpianiMask = c->Numpiani;
  return 0;
}

// Marks each plane for all three refreshes, only when flagPlane exists, restarts at plane 0 with
// both window sides set to raggioInizialeRicerca, and returns what InitTrovaPunto returns.
int InitCalib(Calib *c) {
  if (!c) return KY_CALIB_ERR_RECORD;
  if (c->flagPlane)
    for (int k = 0; k < c->Numpiani; k++) c->flagPlane[k] = KY_PLANE_POINTS | KY_PLANE_ORIGIN | KY_PLANE_FINDER;
  c->piano = 0;
  c->WinH = c->WinW = c->raggioInizialeRicerca;
  return InitTrovaPunto(c);
}
