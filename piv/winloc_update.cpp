/* Kovra - velocity update: the predicted displacement added to the
 * residual measured by the correlation of the pass. */

#include <cmath>
#include <memory>
#include <new>

#include "core/amalloc.h"
#include "core/kyomp.h"
#include "piv/winloc.h"

namespace {

/* Update window along one axis: half-size h and length m. */
struct AxisWin {
  int h;
  int m;
};

/* Pixel interval [lo, hi) of a window clipped to [0, size), and the
 * unclipped start that indexes the weights. */
struct Span {
  int start;
  int lo;
  int hi;
};

Span place(int centre, AxisWin a, int size) {
  Span sp;
  sp.start = centre + a.h - a.m;
  sp.lo = sp.start > 0 ? sp.start : 0;
  sp.hi = centre + a.h < size ? centre + a.h : size;
  return sp;
}

int centreRow(const PIV_State *s, int r0) { return s->HCellaEff / 2 + s->HOverlap * r0; }
int centreCol(const PIV_State *s, int c0) { return s->WCellaEff / 2 + s->WOverlap * c0; }

/* Weight arrays released on every path. */
struct Weights {
  Vok_Real *p = nullptr;
  ~Weights() { handmade_aligned_free(p); }
};

int atomicRead(const int &flag) {
  int v;
#pragma omp atomic read
  v = flag;
  return v;
}

void atomicSet(int &flag, int value) {
#pragma omp atomic write
  flag = value;
}

void addIncrement(PIV_State *s, int i, int j, double du, double dv) {
  s->u[i][j] += (Vok_Real)du;
  s->uSec[i][j] += (Vok_Real)du;
  s->v[i][j] += (Vok_Real)dv;
  s->vSec[i][j] += (Vok_Real)dv;
}

/* Integer-shift update of the codes 3 (factor 2, half each way) and 4. */
void shiftUpdate(PIV_State *s, bool both) {
  for (int i = 1; i <= s->NRig; ++i)
    for (int j = 1; j <= s->NCol; ++j) {
      const double pu = s->uPix[i][j], pv = s->vPix[i][j];
      double du, dv;
      if (both) {
        du = 2.0 * std::floor(0.5 * pu + 0.5);
        dv = 2.0 * std::floor(0.5 * pv + 0.5);
      } else {
        du = std::floor(pu + 0.5);
        dv = std::floor(pv + 0.5);
      }
      addIncrement(s, i, j, du, dv);
    }
}

/* Plain (wr, wc NULL) or weighted mean of the predictor over each vector's
 * window.  For each grid row the column sums of its row band are formed
 * once for every image column that a window of the row reaches (each column
 * summed from its top row down, one long run per image row), and each
 * window adds up its own columns left to right.  Work shared by the threads
 * of the enclosing region: each thread's column sums, a barrier (every
 * thread then knows whether all of them got their memory; *fail is set
 * when not, and nothing is written), the grid rows 1 .. NRig with the
 * static schedule and no barrier at the end, so that a following loop over
 * the same rows with the same schedule may read the rows its thread
 * updated without waiting for the others. */
void boxUpdateInTeam(PIV_State *s, AxisWin ar, AxisWin ac, const Vok_Real *wr, const Vok_Real *wc,
                     int *fail) {
  const bool weighted = wr != nullptr && wc != nullptr;
  if (s->NRig < 1 || s->NCol < 1) return;
  /* Columns reached by the windows of a row: the first window starts
   * leftmost, the last one ends rightmost. */
  const Span first = place(centreCol(s, 0), ac, s->ImgW);
  const Span last = place(centreCol(s, s->NCol - 1), ac, s->ImgW);
  const int x0 = first.lo, x1 = last.hi > x0 ? last.hi : x0;
  const size_t n = (size_t)(x1 - x0) + 1;
  std::unique_ptr<double[]> cu(new (std::nothrow) double[n]);
  std::unique_ptr<double[]> cv(new (std::nothrow) double[n]);
  if (!cu || !cv) atomicSet(*fail, 1);
#pragma omp barrier
  if (atomicRead(*fail) != 0) return;
  double *su = cu.get() - x0, *sv = cv.get() - x0; /* indexed by image column */
#pragma omp for schedule(static) nowait
  for (int i = 1; i <= s->NRig; ++i) {
    const Span ys = place(centreRow(s, i - 1), ar, s->ImgH);
    for (int x = x0; x < x1; ++x) su[x] = sv[x] = 0.0;
    /* The sum of the row weights is the same for every column. */
    double sw = 0.0;
    for (int y = ys.lo; y < ys.hi; ++y) {
      const Vok_Real *pu = s->uPix[y], *pv = s->vPix[y];
      if (weighted) {
        const double wy = wr[y - ys.start];
        for (int x = x0; x < x1; ++x) {
          su[x] += wy * pu[x];
          sv[x] += wy * pv[x];
        }
        sw += wy;
      } else {
        for (int x = x0; x < x1; ++x) {
          su[x] += pu[x];
          sv[x] += pv[x];
        }
      }
    }
    for (int j = 1; j <= s->NCol; ++j) {
      const Span xs = place(centreCol(s, j - 1), ac, s->ImgW);
      double nu = 0.0, nv = 0.0, den = 0.0;
      for (int x = xs.lo; x < xs.hi; ++x) {
        if (weighted) {
          const double wx = wc[x - xs.start];
          nu += wx * su[x];
          nv += wx * sv[x];
          den += wx * sw;
        } else {
          nu += su[x];
          nv += sv[x];
        }
      }
      if (!weighted) {
        const long long area = (long long)(xs.hi - xs.lo) * (long long)(ys.hi - ys.lo);
        den = (xs.hi > xs.lo && ys.hi > ys.lo) ? (double)area : 0.0;
      }
      /* An empty window or weights summing to 0 carry no prediction. */
      if (den != 0.0) addIncrement(s, i, j, nu / den, nv / den);
    }
  }
}

/* boxUpdateInTeam in a region of its own. */
int boxUpdate(PIV_State *s, AxisWin ar, AxisWin ac, const Vok_Real *wr, const Vok_Real *wc) {
  if (s->NRig < 1 || s->NCol < 1) return 0;
  int fail = 0;
#pragma omp parallel num_threads(KyOmpTeamAll())
  boxUpdateInTeam(s, ar, ac, wr, wc, &fail);
  return fail ? WINLOC_ERR_MEMORY : 0;
}

/* The update windows of a pass along both axes (the plain and weighted
 * updates; the adaptive one uses LarMin while it sizes the windows). */
void updateWindows(const PIV_State *s, AxisWin &ar, AxisWin &ac) {
  if (s->SemiDimCalcVel > 0) {
    ar = {s->SemiDimCalcVel, 2 * s->SemiDimCalcVel - s->HCella % 2};
    ac = {s->SemiDimCalcVel, 2 * s->SemiDimCalcVel - s->WCella % 2};
  } else {
    ar = {(s->HCella + 1) / 2, s->HCella};
    ac = {(s->WCella + 1) / 2, s->WCella};
  }
  if (s->flagAdaptive >= 1 && s->ItAtt >= 0) {
    ar = {s->LarMin, 2 * s->LarMin - s->HCella % 2};
    ac = {s->LarMin, 2 * s->LarMin - s->WCella % 2};
  }
}

/* Whether CorrectVelocity takes the adaptive update. */
bool adaptiveNow(const PIV_State *s) {
  return s->flagAdaptive >= 1 && s->NIterazioni - s->ItAtt < s->flagAdaptive;
}

/* Adaptive update of every vector, parallel over the grid columns; after
 * the first failure no thread starts another vector. */
int adaptiveUpdate(PIV_State *s) {
  int fail = 0;
#pragma omp parallel for schedule(static) num_threads(KyOmpTeamAll())
  for (int j = 1; j <= s->NCol; ++j) {
    for (int i = 1; i <= s->NRig; ++i) {
      if (atomicRead(fail) != 0) break;
      if (correctVelocityInternalAdaptive(s, i - 1, j - 1) != 0) atomicSet(fail, -1);
    }
  }
  return fail;
}

}  // namespace

KY_EXTERN_C_BEGIN

int CalcolaSemiDimAdapt(PIV_State *s) {
  if (s == nullptr) return WINLOC_ERR_NULL;
  const AxisWin ar = {(s->HCella + 1) / 2, s->HCella};
  const AxisWin ac = {(s->WCella + 1) / 2, s->WCella};
#pragma omp parallel for schedule(static) num_threads(KyOmpTeamAll())
  for (int j = 1; j <= s->NCol; ++j) {
    const Span xs = place(centreCol(s, j - 1), ac, s->ImgW);
    for (int i = 1; i <= s->NRig; ++i) {
      const Span ys = place(centreRow(s, i - 1), ar, s->ImgH);
      /* Symmetric part of the predictor over one quarter of the window,
       * each pixel paired with its point reflection. */
      long long n = 0;
      double su = 0, su2 = 0, sv = 0, sv2 = 0;
      if (ys.hi > ys.lo && xs.hi > xs.lo) {
        const int yMid = (ys.lo + ys.hi - 1) / 2, xMid = (xs.lo + xs.hi - 1) / 2;
        for (int y = ys.lo; y <= yMid; ++y) {
          const int yr = ys.lo + ys.hi - 1 - y;
          for (int x = xs.lo; x <= xMid; ++x) {
            const int xr = xs.lo + xs.hi - 1 - x;
            const double a = 0.5 * ((double)s->uPix[y][x] + s->uPix[yr][xr]);
            const double b = 0.5 * ((double)s->vPix[y][x] + s->vPix[yr][xr]);
            ++n;
            su += a;
            su2 += a * a;
            sv += b;
            sv2 += b * b;
          }
        }
      }
      int half = s->LarMin;
      if (n >= 2) {
        const double dn = (double)n;
        double var = (su2 - su * su / dn) / (dn - 1.0) + (sv2 - sv * sv / dn) / (dn - 1.0);
        if (!(var > 0.0)) var = 0.0; /* rounding may leave a tiny negative */
        const float q = (float)std::sqrt(std::sqrt(std::sqrt(var)));
        half = GuessLarWinCorVel(s->LarMin, s->LarMax, q * s->FCl[i][j], s->MaxC, s->MinC);
      }
      s->SemiDimAdapt[i][j] = (Vok_Real)half;
    }
  }
  return 0;
}

int correctVelocityInternalAdaptive(PIV_State *s, int row0, int col0) {
  if (s == nullptr) return WINLOC_ERR_NULL;
  const double a = s->SemiDimAdapt[row0 + 1][col0 + 1];
  double lr = std::floor(a + 0.5);
  if (!(lr >= 0.0)) lr = 0.0;
  if (lr > 1 << 20) lr = 1 << 20;
  const int L = (int)lr;
  const AxisWin ar = {L, 2 * L - (s->HCella % 2)};
  const AxisWin ac = {L, 2 * L - (s->WCella % 2)};
  Weights wr, wc;
  const int er = WinLoc(ar.m, s->FlagCalcVel, &wr.p);
  const int ec = WinLoc(ac.m, s->FlagCalcVel, &wc.p);
  if (er != 0 || ec != 0) return WINLOC_ERR_WEIGHTS;

  const Span ys = place(centreRow(s, row0), ar, s->ImgH);
  const Span xs = place(centreCol(s, col0), ac, s->ImgW);
  double nu = 0.0, nv = 0.0, den = 0.0;
  for (int y = ys.lo; y < ys.hi; ++y) {
    const double wy = wr.p[y - ys.start];
    for (int x = xs.lo; x < xs.hi; ++x) {
      const double w = wy * wc.p[x - xs.start];
      nu += w * s->uPix[y][x];
      nv += w * s->vPix[y][x];
      den += w;
    }
  }
  if (den != 0.0) addIncrement(s, row0 + 1, col0 + 1, nu / den, nv / den);
  return 0;
}

int CorrectVelocity(PIV_State *s) {
  if (s == nullptr) return WINLOC_ERR_NULL;
  switch (s->IntAtt) {
    case 0: return 0;
    case 3: shiftUpdate(s, true); return 0;
    case 4: shiftUpdate(s, false); return 0;
    default: break;
  }
  AxisWin ar, ac;
  updateWindows(s, ar, ac);

  if (adaptiveNow(s)) {
    CalcolaSemiDimAdapt(s);
    return adaptiveUpdate(s) != 0 ? WINLOC_ERR_MEMORY : 0;
  }
  if (s->FlagCalcVel != 0 && (ar.m > 2 || ac.m > 2)) {
    Weights wr, wc;
    if (WinLoc(ar.m, s->FlagCalcVel, &wr.p) != 0 || WinLoc(ac.m, s->FlagCalcVel, &wc.p) != 0)
      return WINLOC_ERR_WEIGHTS;
    return boxUpdate(s, ar, ac, wr.p, wc.p);
  }
  return boxUpdate(s, ar, ac, nullptr, nullptr);
}

KY_EXTERN_C_END

KyVelocityUpdate::~KyVelocityUpdate() {
  handmade_aligned_free(wr);
  handmade_aligned_free(wc);
}

bool KyVelocityUpdatePrepare(PIV_State *s, KyVelocityUpdate &a) {
  if (s == nullptr || s->IntAtt == 0 || s->IntAtt == 3 || s->IntAtt == 4 || adaptiveNow(s))
    return false;
  AxisWin ar, ac;
  updateWindows(s, ar, ac);
  a.s = s;
  a.rh = ar.h, a.rm = ar.m, a.ch = ac.h, a.cm = ac.m;
  if (s->FlagCalcVel != 0 && (ar.m > 2 || ac.m > 2)) {
    /* On failure CorrectVelocity fails alike. */
    if (WinLoc(ar.m, s->FlagCalcVel, &a.wr) != 0 || WinLoc(ac.m, s->FlagCalcVel, &a.wc) != 0)
      return false;
  }
  return true;
}

void KyVelocityUpdateInTeam(KyVelocityUpdate &a) {
  const bool weighted = a.wr != nullptr && a.wc != nullptr;
  boxUpdateInTeam(a.s, AxisWin{a.rh, a.rm}, AxisWin{a.ch, a.cm}, weighted ? a.wr : nullptr,
                  weighted ? a.wc : nullptr, &a.fail);
}
