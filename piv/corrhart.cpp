/* Kovra - re-correlation of suspect vectors from four corner sub-windows. */
#include <cmath>
#include <cstring>

#include "core/amalloc.h"
#include "core/kovra_lock.h"
#include "piv/corrhart.h"
#include "piv/corrloop_priv.h"
#include "piv/winloc.h"

namespace {

/* Update window of one axis: pixels [centre + h - m, centre + h). */
struct UpdateAxis {
  // h is how far past the centre the window ends, and m is its length.
  int h, m;
};

UpdateAxis velocityAxis(const PIV_State *s, int size) {
  UpdateAxis a;
  // For size 32, SemiDimCalcVel 8 gives h = 8, m = 16, so pixels [c - 8, c + 8); 0 gives h = 16, m
  // = 32, so [c - 16, c + 16). For size 33 with 8, m = 15, so [c - 7, c + 8).
  if (s->SemiDimCalcVel > 0) {
    a.h = s->SemiDimCalcVel;
    a.m = 2 * s->SemiDimCalcVel - size % 2;
  } else {
    a.h = (size + 1) / 2;
    a.m = size;
  }
  // Adaptive passes override both branches with LarMin.
  if (s->flagAdaptive >= 1 && s->ItAtt >= 0) {
    a.h = s->LarMin;
    a.m = 2 * s->LarMin - size % 2;
  }
  return a;
}

inline bool weighted(const PIV_State *s, const UpdateAxis &r, const UpdateAxis &c) {
  return s->FlagCalcVel != 0 && (r.m > 2 || c.m > 2);
}

/* Weights of the velocity update of the pass, made once per workspace. */
int prepareVelocityWeights(const PIV_State *s, DatiCorr *dc) {
  const UpdateAxis r = velocityAxis(s, s->HCella), c = velocityAxis(s, s->WCella);
  // IntAtt 0, 3 and 4 take no mean over a window, so no weights are made and 0 is returned.
  if (!weighted(s, r, c) || s->IntAtt == 0 || s->IntAtt == 3 || s->IntAtt == 4) return 0;
  Vok_Real *wr = nullptr, *wc = nullptr;
  int rc = WinLoc(r.m, s->FlagCalcVel, &wr);
  if (rc == 0) rc = WinLoc(c.m, s->FlagCalcVel, &wc);
  // On either failure, both vectors are released and neither is stored.
  if (rc != 0) {
    handmade_aligned_free(wr);
    handmade_aligned_free(wc);
    return HART_ERR_WORKSPACE;
  }
  dc->PesiVelRig = wr;
  dc->PesiVelCol = wc;
  return 0;
}

/* Adds the velocity update in force to u and v of grid point (i, j). */
void addVelocityUpdate(PIV_State *s, const DatiCorr *dc, int i, int j) {
  // Grid indices are 0-based and the result matrices 1-based.
  const int R = i + 1, C = j + 1;
  if (s->IntAtt == 0 || !s->uPix || !s->vPix) return;
  if (s->IntAtt == 3 || s->IntAtt == 4) {
    const double pu = s->uPix[R][C], pv = s->vPix[R][C];
    if (s->IntAtt == 4) {
      s->u[R][C] += (float)std::floor(pu + 0.5);
      s->v[R][C] += (float)std::floor(pv + 0.5);
    } else {
      // IntAtt 3 adds an even shift: p = 2.6 gives 2 floor(1.8) = 2, while IntAtt 4 gives
      // floor(3.1) = 3.
      s->u[R][C] += (float)(2.0 * std::floor(0.5 * pu + 0.5));
      s->v[R][C] += (float)(2.0 * std::floor(0.5 * pv + 0.5));
    }
    return;
  }
  const UpdateAxis ar = velocityAxis(s, s->HCella), ac = velocityAxis(s, s->WCella);
  const int cy = s->HCellaEff / 2 + s->HOverlap * i, cx = s->WCellaEff / 2 + s->WOverlap * j;
  // y00 and x00 are the start of the unclipped window. Weights are indexed from them, so clipping
  // at an image edge keeps each weight on its own pixel.
  const int y00 = cy + ar.h - ar.m, x00 = cx + ac.h - ac.m;
  const int y0 = y00 < 0 ? 0 : y00, x0 = x00 < 0 ? 0 : x00;
  const int y1 = cy + ar.h > s->ImgH ? s->ImgH : cy + ar.h;
  const int x1 = cx + ac.h > s->ImgW ? s->ImgW : cx + ac.h;
  if (y1 <= y0 || x1 <= x0) return;
  const bool w = weighted(s, ar, ac) && dc->PesiVelRig && dc->PesiVelCol;
  double su = 0.0, sv = 0.0, sw = 0.0;
  for (int y = y0; y < y1; ++y) {
    const double wr = w ? dc->PesiVelRig[y - y00] : 1.0;
    for (int x = x0; x < x1; ++x) {
      const double k = w ? wr * dc->PesiVelCol[x - x00] : 1.0;
      su += k * s->uPix[y][x];
      sv += k * s->vPix[y][x];
      sw += k;
    }
  }
  // A zero weight sum or a non-finite mean leaves u and v as the peak measured them.
  if (!(sw != 0.0) || !std::isfinite(su / sw) || !std::isfinite(sv / sw)) return;
  s->u[R][C] += (float)(su / sw);
  s->v[R][C] += (float)(sv / sw);
}

int corrHart(PIV_State *s, int i, int j, int mode, DatiCorr *dc, int doppia) {
  if (mode == 0) {
    if (!s || !dc) return HART_ERR_WORKSPACE;
    // The record is cleared first, so every early return leaves an empty workspace that mode 1
    // refuses and DeallocDatiCorr can release.
    std::memset(dc, 0, sizeof(*dc));
    const int k = s->FlagCorrHart;
    if (k == 0) return 0;
    const int ak = k < 0 ? -k : k;
    // For example, H = 32 with k = 4 or -4 gives 32 - 8 = 24; k = 1 or -1 gives 0.
    const int Hs = s->HCella - s->HCella / ak, Ws = s->WCella - s->WCella / ak;
    if (Hs < 1 || Ws < 1) return 0; /* no sub-window: nothing to re-correlate */
    // The guard holds the lock until return, so the release after a failure also runs under it.
    KyLockGuard g;
    if (InitDatiCorr(s, dc, Hs, Ws) != 0 || KyCorrPlans(dc, doppia, 0) != 0 ||
        prepareVelocityWeights(s, dc) != 0) {
      DeallocDatiCorr(dc);
      return HART_ERR_WORKSPACE;
    }
    return 0;
  }
  if (mode == -1) {
    DeallocDatiCorr(dc); /* destroys the plans under the lock */
    return 0;
  }
  if (mode != 1) return 0;
  if (!s || !dc || !dc->Picco || dc->H < 1 || dc->W < 1 || s->FlagCorrHart == 0) return HART_ERR_NO_WORKSPACE;

  const int Hs = dc->H, Ws = dc->W, H = s->HCella, W = s->WCella;
  // For H = 32 and Hs = 24, top is -4 and bottom is 4 (columns likewise), so the four sub-windows
  // sit shifted toward the four corners.
  const int top = (Hs - H) / 2, bottom = (H - Hs) / 2, left = (Ws - W) / 2, right = (W - Ws) / 2;
  const int offR[4] = {top, bottom, bottom, top};
  const int offC[4] = {left, left, right, right};
  const int op = s->FlagCorrHart < 0 ? 2 : 1;
  // The first map is copied into the accumulator; the second and third are folded in with op. The
  // fourth uses -op, which combines it with the accumulator and divides by, or takes the root of,
  // ContAccum, which is 3 at that point.
  for (int q = 0; q < 4; ++q) {
    dc->OffRig = offR[q];
    dc->OffCol = offC[q];
    const int rc = KyCorrMap(s, dc, i, j, doppia);
    if (rc != 0) {
      // The offsets are reset on both exits, so later extractions from this workspace are not
      // displaced.
      dc->OffRig = dc->OffCol = 0;
      return HART_ERR_NO_SIGNAL;
    }
    if (q == 0) {
      for (int y = 0; y < Hs; ++y) std::memcpy(dc->Accum[y], dc->A[y], sizeof(float) * (size_t)Ws);
      dc->ContAccum = 1;
    } else {
      OpDatiCorr(dc, q < 3 ? op : -op);
    }
  }
  dc->OffRig = dc->OffCol = 0;

  float u = 0.0f, v = 0.0f, uS = 0.0f, vS = 0.0f, sn = 0.0f;
  // An empty displacement slot falls back to spostamenti.
  fptrDisplacement f = s->Spostamenti ? s->Spostamenti : spostamenti;
  f(dc->Picco, &u, &v, &uS, &vS, &sn);
  if (!std::isfinite(u) || !std::isfinite(v)) return HART_ERR_NO_SIGNAL;
  const int R = i + 1, C = j + 1;
  s->u[R][C] = u;
  s->v[R][C] = v;
  s->sn[R][C] = sn;
  // The update runs after u and v are stored, because it adds to them.
  addVelocityUpdate(s, dc, i, j);
  s->FCl[R][C] = dc->Picco->ValMax;
  return 0;
}

}  // namespace

KY_EXTERN_C_BEGIN

int CorrHart_Cla(PIV_State *s, int row, int col, int mode, DatiCorr *dc) {
  // doppia selects the plain (0) or double (1) correlation for both the plans and the maps.
  return corrHart(s, row, col, mode, dc, 0);
}

int CorrHart_DoCo(PIV_State *s, int row, int col, int mode, DatiCorr *dc) {
  return corrHart(s, row, col, mode, dc, 1);
}

void OpDatiCorr(DatiCorr *dc, int mode) {
  if (!dc || !dc->Accum || !dc->A) return;
  const int H = dc->H, W = dc->W;
  switch (mode) {
    case 1:
    case 2:
      for (int y = 0; y < H; ++y) {
        float *p = dc->Accum[y];
        const float *a = dc->A[y];
        if (mode == 1)
          for (int x = 0; x < W; ++x) p[x] += a[x];
        else
          for (int x = 0; x < W; ++x) p[x] *= a[x];
      }
      // The count grows with each map folded in.
      ++dc->ContAccum;
      break;
    case -1: {
      const float n = (float)dc->ContAccum;
      for (int y = 0; y < H; ++y) {
        const float *p = dc->Accum[y];
        float *a = dc->A[y];
        // n counts the maps already in P, not A: with 3 maps in P, the sum of all four is divided
        // by 3.
        for (int x = 0; x < W; ++x) a[x] = (p[x] + a[x]) / n;
      }
      dc->ContAccum = 1;
      break;
    }
    case -2: {
      const double e = 1.0 / (double)dc->ContAccum;
      for (int y = 0; y < H; ++y) {
        const float *p = dc->Accum[y];
        float *a = dc->A[y];
        for (int x = 0; x < W; ++x) {
          const float pa = p[x] * a[x];
          // Non-positive products become 0, which avoids pow of a negative base with a fractional
          // exponent (NaN).
          a[x] = pa > 0.0f ? (float)std::pow((double)pa, e) : 0.0f;
        }
      }
      dc->ContAccum = 1;
      break;
    }
    default:
      break;
  }
}

KY_EXTERN_C_END
