/* Kovra - direct correlation: the correlation at the zero shift and at the
 * four unit shifts, computed in the spatial domain from per-column running
 * sums kept along a grid row. */
#include <climits>
#include <cmath>
#include <cstring>

#include "core/numerics.h"
#include "piv/corrloop.h"
#include "piv/corrloop_priv.h"

namespace {

/* The column vectors of the work area (W floats each).  r is the row
 * weight of the window row y; "m"/"p" are the rows y - 1 / y + 1 (inside
 * the window, wrapping, for the windowed scheme; the image rows next to
 * the window for the universal one); X_ are the horizontal products with
 * the neighbouring column x + 1 ("p") or x - 1 ("m"). */
enum SumSlot {
  S_A,    /* sum A */
  S_B,    /* sum B */
  R_A,    /* sum r A */
  R_B,    /* sum r B */
  R_AA,   /* sum r A^2 */
  R_BB,   /* sum r B^2 */
  R_AB,   /* sum r A B */
  R_Am,   /* sum r A(y-1) */
  R_Bm,   /* sum r B(y-1) */
  R_AAm,  /* sum r A(y-1)^2 */
  R_BBm,  /* sum r B(y-1)^2 */
  R_ABm,  /* sum r A(y) B(y-1) */
  R_BAm,  /* sum r B(y) A(y-1) */
  R_Ap,   /* the same with y + 1 */
  R_Bp,
  R_AAp,
  R_BBp,
  R_ABp,
  R_BAp,
  X_ABp,  /* sum r A(x) B(x+1) */
  X_BAp,  /* sum r B(x) A(x+1) */
  X_ABm,  /* sum r A(x) B(x-1) */
  X_BAm,  /* sum r B(x) A(x-1) */
  U_AA,   /* sum A^2 (universal scheme) */
  U_BB,   /* sum B^2 */
  U_AB,   /* sum A B */
  N_SUMS
};
static_assert(N_SUMS == DC_NUM_SOMME, "work-area layout");

enum class Scheme { Window, Image };

inline float *sumRow(DatiCorr *dc, int k) { return dc->DCSomme + (size_t)k * (size_t)dc->W; }

/* One window column gathered with its neighbours.  a[y + 1] is window row
 * y; a[0] and a[H + 1] the rows above and below; aL, aR the columns to the
 * left and right. */
struct GatheredColumn {
  float *a, *b, *aL, *bL, *aR, *bR;
};

GatheredColumn scratch(DatiCorr *dc) {
  const size_t n = (size_t)dc->H + 2;
  float *p = dc->DCScratch;
  return GatheredColumn{p, p + n, p + 2 * n, p + 3 * n, p + 4 * n, p + 5 * n};
}

/* Position of the windows of a grid point for the direct functions. */
kycorr::Origins windowOrigins(const PIV_State *s, const DatiCorr *dc, int i, int j, Scheme sc) {
  kycorr::Origins o = kycorr::origins(s, dc, i, j);
  if (sc == Scheme::Image) { /* deformed images: never shifted */
    o.rowA = o.rowB = o.row0;
    o.colA = o.colB = o.col0;
  }
  return o;
}

/* Gathers window column wc (0..W-1). */
void gatherColumn(const PIV_State *s, const DatiCorr *dc, const kycorr::Origins &o, int wc,
                  Scheme sc, const GatheredColumn &cl) {
  const int H = dc->H, W = dc->W, iH = s->ImgH, iW = s->ImgW;
  float **IA = s->ImgLavA, **IB = s->ImgLavB;
  const float fA = s->ValFuoriA, fB = s->ValFuoriB;
  using kycorr::pixel;
  const int cA = o.colA + wc, cB = o.colB + wc;
  for (int y = 0; y < H; ++y) {
    cl.a[y + 1] = pixel(IA, iH, iW, o.rowA + y, cA, fA);
    cl.b[y + 1] = pixel(IB, iH, iW, o.rowB + y, cB, fB);
  }
  if (sc == Scheme::Window) {
    cl.a[0] = cl.a[H];
    cl.a[H + 1] = cl.a[1];
    cl.b[0] = cl.b[H];
    cl.b[H + 1] = cl.b[1];
    const int dl = (wc + W - 1) % W - wc, dr = (wc + 1) % W - wc;
    for (int y = 0; y < H; ++y) {
      cl.aL[y] = pixel(IA, iH, iW, o.rowA + y, cA + dl, fA);
      cl.bL[y] = pixel(IB, iH, iW, o.rowB + y, cB + dl, fB);
      cl.aR[y] = pixel(IA, iH, iW, o.rowA + y, cA + dr, fA);
      cl.bR[y] = pixel(IB, iH, iW, o.rowB + y, cB + dr, fB);
    }
  } else {
    cl.a[0] = pixel(IA, iH, iW, o.rowA - 1, cA, fA);
    cl.a[H + 1] = pixel(IA, iH, iW, o.rowA + H, cA, fA);
    cl.b[0] = pixel(IB, iH, iW, o.rowB - 1, cB, fB);
    cl.b[H + 1] = pixel(IB, iH, iW, o.rowB + H, cB, fB);
    for (int y = 0; y < H; ++y) {
      cl.aL[y] = pixel(IA, iH, iW, o.rowA + y, cA - 1, fA);
      cl.bL[y] = pixel(IB, iH, iW, o.rowB + y, cB - 1, fB);
      cl.aR[y] = pixel(IA, iH, iW, o.rowA + y, cA + 1, fA);
      cl.bR[y] = pixel(IB, iH, iW, o.rowB + y, cB + 1, fB);
    }
  }
}

/* All sums of one gathered column into ring slot k; r NULL: unit weights. */
void sumColumn(DatiCorr *dc, int k, const GatheredColumn &cl, const float *r) {
  const int H = dc->H;
  float v[N_SUMS] = {};
  for (int y = 0; y < H; ++y) {
    const float w = r ? r[y] : 1.0f;
    const float a = cl.a[y + 1], b = cl.b[y + 1];
    const float am = cl.a[y], bm = cl.b[y], ap = cl.a[y + 2], bp = cl.b[y + 2];
    v[S_A] += a;
    v[S_B] += b;
    v[R_A] += w * a;
    v[R_B] += w * b;
    v[R_AA] += w * a * a;
    v[R_BB] += w * b * b;
    v[R_AB] += w * a * b;
    v[R_Am] += w * am;
    v[R_Bm] += w * bm;
    v[R_AAm] += w * am * am;
    v[R_BBm] += w * bm * bm;
    v[R_ABm] += w * a * bm;
    v[R_BAm] += w * b * am;
    v[R_Ap] += w * ap;
    v[R_Bp] += w * bp;
    v[R_AAp] += w * ap * ap;
    v[R_BBp] += w * bp * bp;
    v[R_ABp] += w * a * bp;
    v[R_BAp] += w * b * ap;
    v[X_ABp] += w * a * cl.bR[y];
    v[X_BAp] += w * b * cl.aR[y];
    v[X_ABm] += w * a * cl.bL[y];
    v[X_BAm] += w * b * cl.aL[y];
    v[U_AA] += a * a;
    v[U_BB] += b * b;
    v[U_AB] += a * b;
  }
  for (int q = 0; q < N_SUMS; ++q) sumRow(dc, q)[k] = v[q];
}

/* Only the horizontal products of a gathered column (its neighbours changed
 * when the window moved). */
void horizontalProducts(DatiCorr *dc, int k, const GatheredColumn &cl, const float *r) {
  float xp = 0.0f, bxp = 0.0f, xm = 0.0f, bxm = 0.0f;
  for (int y = 0; y < dc->H; ++y) {
    const float w = r ? r[y] : 1.0f;
    const float a = cl.a[y + 1], b = cl.b[y + 1];
    xp += w * a * cl.bR[y];
    bxp += w * b * cl.aR[y];
    xm += w * a * cl.bL[y];
    bxm += w * b * cl.aL[y];
  }
  sumRow(dc, X_ABp)[k] = xp;
  sumRow(dc, X_BAp)[k] = bxp;
  sumRow(dc, X_ABm)[k] = xm;
  sumRow(dc, X_BAm)[k] = bxm;
}

void rememberWindow(DatiCorr *dc, int i, int j, int col0, int offset) {
  dc->DCUltimaCol = j;
  dc->DCUltimaRig = i;
  dc->DCUltimaPrima = col0;
  dc->DCUltimaFine = col0 + dc->W;
  dc->DCOffset = dc->DCSlotPrima = offset;
}

/* Fresh start: every column of the window summed, ring offset 0. */
int startSums(PIV_State *s, DatiCorr *dc, int i, int j, Scheme sc, const float *r) {
  const kycorr::Origins o = windowOrigins(s, dc, i, j, sc);
  const GatheredColumn cl = scratch(dc);
  std::memset(dc->DCSomme, 0, sizeof(float) * (size_t)N_SUMS * (size_t)dc->W);
  for (int wc = 0; wc < dc->W; ++wc) {
    gatherColumn(s, dc, o, wc, sc, cl);
    sumColumn(dc, wc, cl, r);
  }
  rememberWindow(dc, i, j, o.col0, 0);
  return 0;
}

/* Update of the running sums for the window of (i, j); returns the ring
 * offset (slot of window column x = (offset + x) mod W). */
int updateSums(PIV_State *s, DatiCorr *dc, int i, int j, Scheme sc) {
  const int W = dc->W;
  const kycorr::Origins o = windowOrigins(s, dc, i, j, sc);
  const int passo = o.col0 - dc->DCUltimaPrima;
  if (i != dc->DCUltimaRig || j < dc->DCUltimaCol || dc->DCUltimaFine <= o.col0 || passo < 0) {
    startSums(s, dc, i, j, sc, dc->PesiRig);
    return dc->DCOffset;
  }
  const int f = (dc->DCOffset + passo) % W;
  const GatheredColumn cl = scratch(dc);
  for (int wc = W - passo; wc < W; ++wc) { /* the columns that entered */
    gatherColumn(s, dc, o, wc, sc, cl);
    sumColumn(dc, (f + wc) % W, cl, dc->PesiRig);
  }
  if (sc == Scheme::Window && passo > 0) {
    /* Inside the window the neighbour of an edge column wraps to the other
     * edge: the new first column and the former last one change theirs. */
    gatherColumn(s, dc, o, 0, sc, cl);
    horizontalProducts(dc, f, cl, dc->PesiRig);
    const int exUltima = W - 1 - passo;
    if (exUltima > 0) {
      gatherColumn(s, dc, o, exUltima, sc, cl);
      horizontalProducts(dc, (f + exUltima) % W, cl, dc->PesiRig);
    }
  }
  rememberWindow(dc, i, j, o.col0, f);
  return f;
}

/* The five correlation values of a window from its running sums. */
struct WindowValues {
  double mA, mB;      /* unweighted means */
  double eA, eB;      /* weighted energies of the centred windows */
  double msA, msB;    /* weighted raw energies sum w A^2, sum w B^2 */
  double R0;          /* zero shift */
  double su, giu, sx, dx; /* R at one row up / down, one column left / right */
};

inline double combine(double ra, double rb, int sommaProd) {
  if (sommaProd == 1) return 0.5 * (ra + rb);
  const double m = std::sqrt(std::fabs(ra * rb));
  return (ra < 0.0 || rb < 0.0) ? -m : m;
}

WindowValues evaluate(const PIV_State *s, DatiCorr *dc, int f) {
  const int H = dc->H, W = dc->W;
  const float *V[N_SUMS];
  for (int q = 0; q < N_SUMS; ++q) V[q] = sumRow(dc, q);
  const double Sr = dc->SommaPesiRig, N = (double)H * W;
  double SA = 0.0, SB = 0.0;
  for (int k = 0; k < W; ++k) {
    SA += V[S_A][k];
    SB += V[S_B][k];
  }
  const double mA = SA / N, mB = SB / N, mm = mA * mB * Sr, aa = mA * mA * Sr, bb = mB * mB * Sr;
  double eA = 0, eB = 0, c0 = 0, msA = 0, msB = 0;
  double nAd = 0, eAd = 0, nBd = 0, eBd = 0, nAu = 0, eAu = 0, nBu = 0, eBu = 0;
  double nAr = 0, eAr = 0, nBr = 0, eBr = 0, nAl = 0, eAl = 0, nBl = 0, eBl = 0;
  for (int x = 0; x < W; ++x) {
    const int k = (f + x) % W, kr = (k + 1) % W, kl = (k + W - 1) % W;
    const double c = dc->PesiCol[x];
    const double rA = V[R_A][k], rB = V[R_B][k];
    msA += c * V[R_AA][k];
    msB += c * V[R_BB][k];
    eA += c * (V[R_AA][k] - 2.0 * mA * rA + aa);
    eB += c * (V[R_BB][k] - 2.0 * mB * rB + bb);
    c0 += c * (V[R_AB][k] - mB * rA - mA * rB + mm);
    /* one row down: B(y+1) against A, A(y-1) against B */
    nAd += c * (V[R_ABp][k] - mB * rA - mA * V[R_Bp][k] + mm);
    eAd += c * (V[R_BBp][k] - 2.0 * mB * V[R_Bp][k] + bb);
    nBd += c * (V[R_BAm][k] - mA * rB - mB * V[R_Am][k] + mm);
    eBd += c * (V[R_AAm][k] - 2.0 * mA * V[R_Am][k] + aa);
    /* one row up */
    nAu += c * (V[R_ABm][k] - mB * rA - mA * V[R_Bm][k] + mm);
    eAu += c * (V[R_BBm][k] - 2.0 * mB * V[R_Bm][k] + bb);
    nBu += c * (V[R_BAp][k] - mA * rB - mB * V[R_Ap][k] + mm);
    eBu += c * (V[R_AAp][k] - 2.0 * mA * V[R_Ap][k] + aa);
    /* one column right: B(x+1) against A, A(x-1) against B */
    nAr += c * (V[X_ABp][k] - mB * rA - mA * V[R_B][kr] + mm);
    eAr += c * (V[R_BB][kr] - 2.0 * mB * V[R_B][kr] + bb);
    nBr += c * (V[X_BAm][k] - mA * rB - mB * V[R_A][kl] + mm);
    eBr += c * (V[R_AA][kl] - 2.0 * mA * V[R_A][kl] + aa);
    /* one column left */
    nAl += c * (V[X_ABm][k] - mB * rA - mA * V[R_B][kl] + mm);
    eAl += c * (V[R_BB][kl] - 2.0 * mB * V[R_B][kl] + bb);
    nBl += c * (V[X_BAp][k] - mA * rB - mB * V[R_A][kr] + mm);
    eBl += c * (V[R_AA][kr] - 2.0 * mA * V[R_A][kr] + aa);
  }
  const int sp = s->FlagSommaProd;
  auto R = [&](double nA, double eAs, double nB, double eBs) {
    return combine(nA / std::sqrt(eA * eAs), nB / std::sqrt(eB * eBs), sp);
  };
  WindowValues r;
  r.mA = mA;
  r.mB = mB;
  r.eA = eA;
  r.eB = eB;
  r.msA = msA;
  r.msB = msB;
  r.R0 = c0 / std::sqrt(eA * eB);
  r.giu = R(nAd, eAd, nBd, eBd);
  r.su = R(nAu, eAu, nBu, eBu);
  r.dx = R(nAr, eAr, nBr, eBr);
  r.sx = R(nAl, eAl, nBl, eBl);
  return r;
}

/* Energies at the level of the rounding of the single-precision column
 * sums (a constant window): the five values mean nothing, the window goes
 * to the FFT, whose normalisation refuses it. */
inline bool noEnergy(const WindowValues &q) {
  return !(q.eA > 1e-5 * q.msA) || !(q.eB > 1e-5 * q.msB);
}

/* Acceptance and storage shared by the two double schemes. */
int accept(PIV_State *s, DatiCorr *dc, int i, int j, float R0, float su, float giu, float sx,
           float dx, float fcl) {
  const int r = i + 1, c = j + 1;
  if (!(R0 > giu && R0 > su)) {
    ++dc->ContErrore;
    return CORR_ERR_USE_FFT;
  }
  const float v = gausint(su, R0, giu);
  s->v[r][c] = s->vSec[r][c] = v;
  if (!std::isfinite(v)) return CORR_ERR_NO_SIGNAL;
  const float u = gausint(sx, R0, dx);
  s->u[r][c] = s->uSec[r][c] = u;
  if (!std::isfinite(u)) return CORR_ERR_NO_SIGNAL;
  if (R0 > dx && R0 > sx) {
    s->sn[r][c] = s->SogliaSN + 2.0f;
    s->FCl[r][c] = fcl;
    return 0;
  }
  ++dc->ContErrore;
  return CORR_ERR_USE_FFT;
}

inline float bias(const DatiCorr *dc, int r, int c) {
  return (dc->Picco && dc->Picco->Bias) ? dc->Picco->Bias[r][c] : 1.0f;
}

/* Rows and columns of a window that lie inside the image. */
int insideCount(int start, int n, int lim) {
  int a = start < 0 ? 0 : start, b = start + n > lim ? lim : start + n;
  return b > a ? b - a : 0;
}

}  // namespace

KY_EXTERN_C_BEGIN

int Process_DoCoDC_Init(PIV_State *s, DatiCorr *dc, int i, int j) {
  return startSums(s, dc, i, j, Scheme::Window, dc->PesiRig);
}

int Process_DoCoDC_Univ_Init(PIV_State *s, DatiCorr *dc, int i, int j) {
  return startSums(s, dc, i, j, Scheme::Image, dc->PesiRig);
}

int Process_ClaDC_Init(PIV_State *s, DatiCorr *dc, int i, int j) {
  return startSums(s, dc, i, j, Scheme::Window, nullptr);
}

int Process_DoCoDC_Read(PIV_State *s, DatiCorr *dc, int i, int j) {
  return updateSums(s, dc, i, j, Scheme::Window);
}

int Process_DoCoDC_Univ_Read(PIV_State *s, DatiCorr *dc, int i, int j) {
  return updateSums(s, dc, i, j, Scheme::Image);
}

int Process_DoCoDC(PIV_State *s, DatiCorr *dc, int i, int j) {
  const int H = dc->H, W = dc->W;
  const int f = Process_DoCoDC_Read(s, dc, i, j);
  const WindowValues q = evaluate(s, dc, f);
  const double N = (double)H * W;
  if (std::fabs(q.eA / N) < s->SogliaStd || std::fabs(q.eB / N) < s->SogliaStd) return CORR_ERR_NO_SIGNAL;
  if (q.mA < s->SogliaNoise || q.mB < s->SogliaNoise) return CORR_ERR_NO_SIGNAL;
  if (noEnergy(q)) {
    ++dc->ContErrore;
    return CORR_ERR_USE_FFT;
  }
  const float su = (float)q.su * bias(dc, H - 1, 0), giu = (float)q.giu * bias(dc, 1, 0);
  const float sx = (float)q.sx * bias(dc, 0, W - 1), dx = (float)q.dx * bias(dc, 0, 1);
  const float R0 = (float)q.R0;
  return accept(s, dc, i, j, R0, su, giu, sx, dx, R0);
}

int Process_DoCoDC_Univ(PIV_State *s, DatiCorr *dc, int i, int j) {
  const int H = dc->H, W = dc->W;
  const int f = Process_DoCoDC_Univ_Read(s, dc, i, j);
  const WindowValues q = evaluate(s, dc, f);
  const double N = (double)H * W;
  if (std::fabs(q.msA / N) < s->SogliaStd || std::fabs(q.msB / N) < s->SogliaStd) return CORR_ERR_NO_SIGNAL;
  if (q.mA < s->SogliaNoise || q.mB < s->SogliaNoise) return CORR_ERR_NO_SIGNAL;
  if (noEnergy(q)) {
    ++dc->ContErrore;
    return CORR_ERR_USE_FFT;
  }

  /* Correlation coefficient over the part of the window inside the image. */
  const kycorr::Origins o = windowOrigins(s, dc, i, j, Scheme::Image);
  const double n =
      (double)insideCount(o.row0, H, s->ImgH) * (double)insideCount(o.col0, W, s->ImgW);
  float fcl = 0.0f;
  if (n > 0.0) {
    double sA = 0, sB = 0, sAA = 0, sBB = 0, sAB = 0;
    for (int k = 0; k < W; ++k) {
      sA += sumRow(dc, S_A)[k];
      sB += sumRow(dc, S_B)[k];
      sAA += sumRow(dc, U_AA)[k];
      sBB += sumRow(dc, U_BB)[k];
      sAB += sumRow(dc, U_AB)[k];
    }
    const double a = sA / n, b = sB / n;
    fcl = (float)((sAB - n * a * b) / std::sqrt((sBB - n * b * b) * (sAA - n * a * a)));
  }
  return accept(s, dc, i, j, (float)q.R0, (float)q.su, (float)q.giu, (float)q.sx, (float)q.dx,
                fcl);
}

int Process_ClaDC_Old(PIV_State *s, DatiCorr *dc, int i, int j) {
  const int H = dc->H, W = dc->W;
  float **A = dc->A, **B = dc->B;
  if (s->EstraiMat)
    s->EstraiMat(s, dc, i, j, A, B);
  else
    ExtractMat2D(s, dc, i, j, A, B);
  if (NormalizzaSoglie(A, B, H, W, s->SOGLIANOISE, s->SOGLIASTD) != 0) {
    SetWrongVector(s, i, j);
    return CORR_ERR_NO_SIGNAL;
  }
  const int r = i + 1, c = j + 1;
  const float c0 = DirectCorClassic(A, B, H, W, 0, 0) * bias(dc, 0, 0);
  const float giu = DirectCorClassic(A, B, H, W, 1, 0) * bias(dc, 1, 0);
  const float su = DirectCorClassic(A, B, H, W, -1, 0) * bias(dc, H - 1, 0);
  if (!(c0 > giu && c0 > su)) {
    ++dc->ContErrore;
    return CORR_ERR_USE_FFT;
  }
  s->v[r][c] = s->vSec[r][c] = gausint(su, c0, giu);
  const float dx = DirectCorClassic(A, B, H, W, 0, 1) * bias(dc, 0, 1);
  const float sx = DirectCorClassic(A, B, H, W, 0, -1) * bias(dc, 0, W - 1);
  s->u[r][c] = s->uSec[r][c] = gausint(sx, c0, dx);
  if (c0 > dx && c0 > sx) {
    s->sn[r][c] = s->SogliaSN + 2.0f;
    s->FCl[r][c] = c0;
    return 0;
  }
  ++dc->ContErrore;
  return CORR_ERR_USE_FFT;
}

float DirectCorClassic(float **A, float **B, int H, int W, int dy, int dx) {
  if (!A || !B || H < 1 || W < 1) return 0.0f;
  float sum = 0.0f;
  for (int y = 0; y < H; ++y) {
    const float *a = A[y], *b = B[((y + dy) % H + H) % H];
    for (int x = 0; x < W; ++x) sum += a[x] * b[((x + dx) % W + W) % W];
  }
  return sum;
}

float DirectC(float **A, float **B, float **w, int H, int W, int dy, int dx) {
  if (!A || !B || !w || H < 1 || W < 1) return 0.0f;
  float num = 0.0f, den = 0.0f;
  for (int y = 0; y < H; ++y) {
    const float *a = A[y], *b = B[((y + dy) % H + H) % H], *wy = w[y];
    for (int x = 0; x < W; ++x) {
      const float bs = b[((x + dx) % W + W) % W];
      num += wy[x] * a[x] * bs;
      den += wy[x] * bs * bs;
    }
  }
  return den > 0.0f ? num / std::sqrt(den) : 0.0f;
}

int NormalizzaDoppiaCorrDC(float **A, float **B, float *ea, float *eb, int H, int W, float **w,
                           float meanWeight) {
  if (!A || !B || !ea || !eb || !w || H < 1 || W < 1) return CORR_ERR_NO_WINDOW;
  const float sogliaNoise = KyCorrNoiseThreshold(), sogliaStd = KyCorrStdThreshold();
  const float N = (float)H * (float)W;
  float SA = 0.0f, SB = 0.0f;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      SA += A[y][x];
      SB += B[y][x];
    }
  const float mA = SA / N, mB = SB / N;
  float sa = 0.0f, sb = 0.0f;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      A[y][x] -= mA;
      B[y][x] -= mB;
      sa += w[y][x] * A[y][x] * A[y][x];
      sb += w[y][x] * B[y][x] * B[y][x];
    }
  const float den = N * meanWeight;
  if (std::fabs(sa / den) < sogliaStd || std::fabs(sb / den) < sogliaStd) return CORR_ERR_NO_SIGNAL;
  if (mA < sogliaNoise || mB < sogliaNoise) return CORR_ERR_NO_SIGNAL;
  *ea = std::sqrt(sa);
  *eb = std::sqrt(sb);
  return 0;
}

KY_EXTERN_C_END
