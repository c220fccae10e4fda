/* Kovra - helpers shared by the sources of the correlation loop (not part of
 * the library's interface). */
#ifndef KOVRA_PIV_CORRLOOP_PRIV_H
#define KOVRA_PIV_CORRLOOP_PRIV_H

#include <cmath>

#include "piv/corrloop.h"
#include "piv/process.h"

namespace kycorr {

/* Image origins of the two windows of a grid point. */
struct Origins {
  int rowA, colA; /* first window */
  int rowB, colB; /* second window */
  int row0, col0; /* cell-centred place (offsets included, no shift) */
};

/* Window origins of grid point (i, j) for an H x W workspace window:
 * cell-centred, moved by the integer prediction for IntAtt 3 and 4. */
inline Origins origins(const PIV_State *s, const DatiCorr *dc, int i, int j) {
  Origins o;
  o.row0 = dc->OffRig + i * s->HOverlap + (s->HCellaEff - dc->H) / 2;
  o.col0 = dc->OffCol + j * s->WOverlap + (s->WCellaEff - dc->W) / 2;
  o.rowA = o.rowB = o.row0;
  o.colA = o.colB = o.col0;
  if ((s->IntAtt == 3 || s->IntAtt == 4) && s->uPix && s->vPix) {
    const double pu = s->uPix[i + 1][j + 1];
    const double pv = s->vPix[i + 1][j + 1];
    if (s->IntAtt == 4) {
      const int ru = (int)std::floor(pu + 0.5), rv = (int)std::floor(pv + 0.5);
      o.rowB += rv;
      o.colB += ru;
    } else {
      const int ru = (int)std::floor(0.5 * pu + 0.5), rv = (int)std::floor(0.5 * pv + 0.5);
      o.rowA -= rv;
      o.colA -= ru;
      o.rowB += rv;
      o.colB += ru;
    }
  }
  return o;
}

/* A window whose centred energy is at most this fraction of its raw energy
 * carries no usable signal: what is left is the rounding of its values
 * (sums in double; in single precision for the weighted energies, whose
 * mean carries the rounding of a single-precision sum). */
constexpr double kMinEnergy = 1e-10;
constexpr float kMinEnergyF = 1e-8f;

/* Pixel of an image with the fill value outside it. */
inline float pixel(float **img, int H, int W, int r, int c, float fill) {
  return (r >= 0 && r < H && c >= 0 && c < W) ? img[r][c] : fill;
}

/* Means and scale of the plain normalisation (Normalizza) of windows A and
 * B: 0 with them, or -10 with nothing written. */
int normalisationScale(const float *const *A, const float *const *B, int H, int W,
                       float sogliaNoise, float sogliaStd, float *scala, float *mediaA,
                       float *mediaB);

}  // namespace kycorr

/* Creates (mode 0) or destroys (mode -1) the FFT plans of a workspace for
 * the plain (doppia 0) or the double-correlation scheme, under the
 * program-wide lock; a failed creation leaves no plan behind.  0 or -1. */
int KyCorrPlans(DatiCorr *dc, int doppia, int mode);

/* Extraction, normalisation and FFT correlation of the windows of (i, j)
 * with the workspace's plans (plain, or double correlation with the
 * combination slot), leaving the map in dc->A.  0, or -10 when a window has
 * too little signal. */
int KyCorrMap(PIV_State *s, DatiCorr *dc, int i, int j, int doppia);

/* Plain FFT correlation of the neighbouring points (i, j) and (i, j + 1)
 * with one inverse transform for both maps; each point gets what
 * Process_ClaFo gives it (its vector, or zeros when a window has too little
 * signal), to the rounding of the transforms.  0, or -1 (nothing done) when
 * the workspace has no paired set-up (KyCorrPlans of the plain scheme). */
int KyCorrPointPair(PIV_State *s, DatiCorr *dc, int i, int j);

/* The calling thread's thresholds of the state-free normalisers
 * (SetSoglieNormalizza). */
float KyCorrNoiseThreshold();
float KyCorrStdThreshold();

/* FattCorr's two sweeps taken apart (the window loop makes each row's sums
 * as soon as the deformation has made that row, and leaves the end of the
 * second sweep to the calling thread after its region).  KyFcRowSums makes
 * the sums of row i of a and b into the scratch (any thread, each row
 * once).  After a barrier that follows the last row's sums:
 * KyCorrFactorFromRowSums, called by every thread of the region, makes the
 * second sweep so that scratch.fc holds FattCorr's value in every thread
 * (ends on a barrier; KyFattCorrInTeam is the two sweeps in turn); or
 * KyFcProductsInTeam, called by every thread of the region, shares the
 * second sweep out with no barrier at the end, and KyFcFinish, on one
 * thread after the region (or a barrier), sets scratch.fc.  The same value
 * bit for bit as FattCorr either way. */
#if defined(KOVRA_BUILDING_LIBRARY)
void KyFcRowSums(Vok_Real **a, Vok_Real **b, int i, int cols, KyFcScratch &sc);
void KyCorrFactorFromRowSums(Vok_Real **a, Vok_Real **b, int rows, int cols, KyFcScratch &sc);
void KyFcProductsInTeam(Vok_Real **a, Vok_Real **b, int rows, int cols, KyFcScratch &sc);
void KyFcFinish(KyFcScratch &sc, int rows, int cols);
#endif

/* One pass's deformation of both images (B-spline codes) and its window
 * loop with Fc, in one parallel region: Distorte_Image(s, s->IntAtt) then
 * KyProcessClaDoCoFc(s), the same values and progress calls.  Returns 1
 * (nothing done) when the pass does not take this road (see
 * KyDeformationPrepare; also when memory for the scratch is short), else
 * the window loop's code (0 or -1); *tDeform gets the time spent until the
 * images were deformed. */
int KyDeformAndCorrelate(PIV_State *s, double *tDeform);

#endif /* KOVRA_PIV_CORRLOOP_PRIV_H */
