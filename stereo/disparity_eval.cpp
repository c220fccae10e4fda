/* Ensemble correlation: the per-cell measurement of the disparity, the
 * outlier passes and the plane fit. */
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/kylog.h"
#include "core/kyomp.h"
#include "core/numerics.h"
#include "kernels/fftcorr.h"
#include "stereo/disparity.h"
#include "stereo/disparity_priv.h"

namespace {

// Every pass below keys on info: 0 marks a cell still valid, any other value is the code that
// rejected it.
bool cellsReady(const DispAvgCorr *dac) { return dac && dac->H > 0 && dac->W > 0 && dac->info; }

}  // namespace

KY_EXTERN_C_BEGIN

float calcParamCC(Vok_Real **map, float *profile, int R, int rows, int cols, int *row, float *dOrt,
                  float *width, float *centroid, int *count, float thrCount, float thrCentroid) {
  // Codes: 3 when the peak row cannot be placed, 2 when the across-epipolar width or offset is
  // unusable, 4 when the along profile peaks below zero, 0 on success.
  if (rows < 1) return 3.0f;
  if (!map || !profile || cols < 1 || R < 0) return 3.0f;
  /* Across the epipolar direction: the row means. */
  float max = -1.0f, min = 1e10f;
  int k = 0;
  for (int r = 0; r < rows; ++r) {
    double s = 0.0;
    for (int c = 0; c < cols; ++c) s += map[r][c];
    const float m = (float)(s / cols);
    profile[r] = m;
    if (m > max) {
      max = m;
      k = r;
    }
    if (m < min) min = m;
  }
  // The three-point interpolation needs a row on each side of the peak.
  if (k == 0 || k == rows - 1) return 3.0f;
  const float d = max - min;
  float peak = 0.0f, w = 0.0f;
  // Each sample is raised by the spread max − min so none lies below max. The returned delta is
  // the sub-row offset added to k, and √w is taken as the width.
  const float delta = gausintVal(&peak, &w, profile[k - 1] + d, profile[k] + d, profile[k + 1] + d);
  // Offsets are measured from the middle row: rows 9 give half 4, so k 5 with delta 0.2 gives dOrt
  // 1.2.
  const int half = (rows - 1) / 2;
  *dOrt = (float)(k - half) + delta;
  *width = std::sqrt(w);
  if (!std::isfinite(*dOrt) || !std::isfinite(*width) || *width > (float)half) return 2.0f;
  // Rounds back to the peak row: 4 + 1.2 + 0.5 = 5.7 floors to row 5.
  const int kr = (int)std::floor(half + *dOrt + 0.5f);
  *row = kr;

  /* Along it: moving mean of half-width R on the peak row. */
  float M = profile[R < rows ? R : 0];
  bool any = false;
  for (int c = R; c <= cols - R - 1; ++c) {
    double s = 0.0;
    for (int q = c - R; q <= c + R; ++q) s += map[kr][q];
    // A moving mean over 2R+1 columns, e.g. R 2 averages c−2..c+2. It overwrites the row means
    // from index R on.
    const float p = (float)(s / (2 * R + 1));
    profile[c] = p;
    if (!any || p > M) M = p;
    any = true;
    if (p < min) min = p;
  }
  if (M < 0.0f) return 4.0f;
  double sw = 0.0, swc = 0.0;
  int n = 0;
  for (int c = R; c <= cols - R - 1; ++c) {
    // The centroid weights only columns above thrCentroid·M. The count takes columns above min +
    // thrCount·(M − min): min 0, M 1, thrCount 0.5 counts those above 0.5.
    if (profile[c] > M * thrCentroid) {
      sw += profile[c];
      swc += (double)c * profile[c];
    }
    if (profile[c] > min + thrCount * (M - min)) ++n;
  }
  *centroid = any ? (float)(swc / sw) - (float)((cols - 1) / 2) : NAN;
  *count = n;
  return 0.0f;
}

int calcFitGaussian(Vok_Real **map, double *y, int cols, int row, float *dPar, float *width, float *corr,
                    LevMarDemoData *rec, float minCorr, float acrossWidth) {
  if (!map || !y || !rec || !rec->x || cols < 5) return 6;
  int k = 0;
  double max = map[row][0], min = map[row][0];
  for (int c = 0; c < cols; ++c) {
    y[c] = map[row][c];
    if (y[c] > max) {
      max = y[c];
      k = c;
    }
    if (y[c] < min) min = y[c];
  }
  // Initial guess: p[0] the peak column, p[1] the amplitude, p[2] the floor, p[3] 1, p[4] cols/10.
  // The calls below pass 5 as the parameter count.
  double p[6] = {(double)k, max - min, min, 1.0, cols / 10.0, (double)cols};
  double full[6], scale[6];
  // rec keeps pointers to these locals; each call sets them again before its fit.
  std::copy(p, p + 6, full);
  std::copy(p, p + 6, scale);
  rec->fun = dGaussianScalin;
  rec->scale = scale;
  rec->pScaled = full;
  rec->flagScale = 1;
  // p is normalised by scale for the fit and restored before the correlation and outputs use it.
  LevMar_NormCost(p, scale, 5);
  const double rms = CalllevmarKy(p, y, 5, cols, -1, rec, LevMar_Demo, nullptr, 1e-10);
  LevMar_DeNormCost(p, scale, 5);
  const double cc = LevMarCC_Demo(p, y, 5, cols, rec);
  *corr = (float)cc;
  *dPar = (float)(p[0] - (cols - 1) / 2);
  *width = (float)(2.0 * std::fabs(p[3]) + p[4] - 0.5 * acrossWidth);
  /* A fit stopped on non-finite values, or one whose result is not finite,
   * measures nothing. */
  if (!(rms >= 0.0) || !std::isfinite(cc) || !std::isfinite(*dPar) || !std::isfinite(*width)) return 6;
  // A finite fit still fails with code 6 when its correlation is below minCorr.
  return cc < minCorr ? 6 : 0;
}

// Mean and population deviation over valid cells only; with no valid cell both are 0 and the call
// succeeds.
int evalMeanStdCond(DispAvgCorr *dac, float **field, float *mean, float *std) {
  if (!cellsReady(dac) || !field || !mean || !std) return DISP_ERR_CELLS;
  double s = 0.0, s2 = 0.0;
  int n = 0;
  for (int i = 0; i < dac->H; ++i)
    for (int j = 0; j < dac->W; ++j) {
      if (dac->info[i][j] != 0.0f) continue;
      s += field[i][j];
      s2 += (double)field[i][j] * field[i][j];
      ++n;
    }
  if (n == 0) {
    *mean = *std = 0.0f;
    return 0;
  }
  // E[x²] − m² can dip below zero by rounding, hence the clamp.
  const double m = s / n, v = s2 / n - m * m;
  *mean = (float)m;
  *std = (float)std::sqrt(v > 0.0 ? v : 0.0);
  return 0;
}

int removeSoStdInternal(DispAvgCorr *dac, float **field, int code, float mean, float limit) {
  if (!cellsReady(dac) || !field) return 0;
  int marked = 0;
  for (int i = 0; i < dac->H; ++i)
    for (int j = 0; j < dac->W; ++j)
      if (dac->info[i][j] == 0.0f && !(std::fabs(field[i][j] - mean) <= limit)) {
        dac->info[i][j] = (float)code;
        ++marked;
      }
  return marked;
}

int validateDisp(DispAvgCorr *dac, float numStd) {
  if (!cellsReady(dac)) return 0;
  int marked = 0;
  float m = 0.0f, s = 0.0f;
  evalMeanStdCond(dac, dac->dOrt, &m, &s);
  // Codes 7, 8, 9 mark dOrt, maxCC and dPar outliers. Each later field's statistics skip cells
  // just marked. The deviation is floored: numStd 3, s 0.1 and floor 0.5 give limit 1.5.
  marked += removeSoStdInternal(dac, dac->dOrt, 7, m, numStd * std::max(s, dac->minStdDOrt));
  evalMeanStdCond(dac, dac->maxCC, &m, &s);
  marked += removeSoStdInternal(dac, dac->maxCC, 8, m, numStd * std::max(s, dac->minStdMaxCC * std::fabs(m)));
  evalMeanStdCond(dac, dac->dPar, &m, &s);
  // Uses ta0Mean and ta1Mean, so EvalDisp must set them before validating.
  const float floorPar = dac->minStdDPar * (dac->ta0Mean - dac->ta1Mean) / dac->RisxRadd;
  marked += removeSoStdInternal(dac, dac->dPar, 9, m, numStd * std::max(s, floorPar));
  return marked;
}

int EvalDisp(DispAvgCorr *dac) {
  if (!cellsReady(dac) || !dac->CC || !dac->CCrot || !dac->tanCsi) return DISP_ERR_CELLS;
  // rows spans the across-epipolar window 2·N_NormEpi+1; cols is the cell width.
  const int rows = 2 * dac->N_NormEpi + 1, cols = dac->WCella;
  checkCC(dac, dac->CC, dac->HCella);
  double t0 = 0.0, t1 = 0.0;
  int nSum = 0, err = 0;
  /* Cells are measured in parallel, each thread with its own profile, fit
   * samples and fit record (the fit's own loop then runs on one thread). */
#pragma omp parallel reduction(+ : t0, t1, nSum) num_threads(KyOmpTeamAll())
  {
    std::vector<float> profile;
    std::vector<double> y, xs;
    bool ok = true;
    try {
      // Sized for the larger of rows and cols, because calcParamCC stores row means and then
      // column means in it.
      profile.assign((size_t)std::max(rows, cols), 0.0f);
      y.assign((size_t)cols, 0.0);
      xs.resize((size_t)cols);
    } catch (...) {
      ok = false;
    }
    // A thread whose buffers failed still reaches the worksharing loop, as every thread of the
    // team must, but skips all its cells.
    if (!ok) {
#pragma omp atomic write
      err = DISP_ERR_MEMORY;
    }
    for (int c = 0; ok && c < cols; ++c) xs[(size_t)c] = c;
    LevMarDemoData rec{};
    rec.x = ok ? xs.data() : nullptr;
#pragma omp for schedule(dynamic) collapse(2)
    for (int i = 0; i < dac->H; ++i)
      for (int j = 0; j < dac->W; ++j) {
        if (!ok || dac->info[i][j] != 0.0f) continue;
        // Tangents are summed over cells valid on entry, before measurement rejects any.
        t0 += dac->tanCsi[i][j][0];
        t1 += dac->tanCsi[i][j][1];
        ++nSum;
        int row = 0, count = 0;
        float dOrt = 0.0f, width = 0.0f, centroid = 0.0f;
        const float code = calcParamCC(dac->CCrot[i][j], profile.data(), dac->RaggioFiltro, rows, cols, &row,
                                       &dOrt, &width, &centroid, &count, dac->SogliaCor, dac->SogliaCor);
        dac->dOrt[i][j] = dOrt;
        dac->info[i][j] = code;
        if (code != 0.0f) continue;
        dac->dParOld[i][j] = centroid;
        float corr = 0.0f;
        // info becomes the fit's result: 0, or 6 for a failed or weak fit.
        dac->info[i][j] = (float)calcFitGaussian(dac->CCrot[i][j], y.data(), cols, row, &dac->dPar[i][j],
                                                 &dac->widthPar[i][j], &corr, &rec, dac->SogliaCor, width);
      }
  }
  if (err != 0) return DISP_ERR_MEMORY;
  dac->ta0Mean = nSum ? (float)(t0 / nSum) : 0.0f;
  dac->ta1Mean = nSum ? (float)(t1 / nSum) : 0.0f;
  // Each pass shifts the means and deviations, so validation repeats up to nIterMaxValid times and
  // stops at the first pass that marks nothing.
  for (int it = 0; it < dac->nIterMaxValid; ++it)
    if (validateDisp(dac, dac->numStd) == 0) break;
  double sw = 0.0;
  int n = 0;
  for (int i = 0; i < dac->H; ++i)
    for (int j = 0; j < dac->W; ++j)
      if (dac->info[i][j] == 0.0f) {
        sw += dac->widthPar[i][j];
        ++n;
      }
  // DeltaZ is the mean fitted width over surviving cells, NaN if none survive.
  dac->DeltaZ = n ? (float)(sw / n) : NAN;
  return 0;
}

int TrovaPianoLaserEpipolar(DispAvgCorr *dac, datiproc *dp) {
  if (!dac || !dp) return DISP_ERR_NO_PLANE;
  dac->dOrtMean = dac->dParMean = 0.0f;
  CalcAngEpipolar(dac, dp);
  if (dac->H < 1 || dac->W < 1 || !cellsReady(dac) || !dac->x || !dac->y || !dac->z) return DISP_ERR_NO_PLANE;
  const double a = dp->PianoLaser[0], b = dp->PianoLaser[1], c = dp->PianoLaser[2];
  kydisp::PlaneFit fit;
  double sOrt = 0.0, sPar = 0.0;
  bool sameCamera = false;
  for (int i = 0; i < dac->H; ++i)
    for (int j = 0; j < dac->W; ++j) {
      double x, y;
      kydisp::cellCentre(dac, dp, i, j, &x, &y);
      dac->x[i][j] = (Vok_Real)x;
      dac->y[i][j] = (Vok_Real)y;
      double z = NAN;
      if (dac->info[i][j] == 0.0f) {
        // Height on the current plane plus RisxRadd·dPar/(tan0 − tan1): RisxRadd 0.1, dPar 2,
        // difference 0.4 add 0.5.
        z = a + b * x + c * y;
        const double dt = (double)dac->tanCsi[i][j][0] - dac->tanCsi[i][j][1];
        // With nearly equal tangents the height stays on the old plane and a warning is printed
        // once after the loop.
        if (std::fabs(dt) >= 1e-4) z += dac->RisxRadd * (double)dac->dPar[i][j] / dt;
        else sameCamera = true;
        /* A height that is not finite measures nothing. */
        if (!std::isfinite(z) || !std::isfinite(dac->dOrt[i][j])) dac->info[i][j] = 6.0f;
      }
      if (dac->info[i][j] != 0.0f) {
        // Rejected cells get NaN so later passes ignore them.
        dac->z[i][j] = dac->dPar[i][j] = dac->dOrt[i][j] = NAN;
        continue;
      }
      dac->z[i][j] = (Vok_Real)z;
      sOrt += dac->dOrt[i][j];
      sPar += std::fabs(dac->dPar[i][j]);
      fit.add(x, y, z);
    }
  if (sameCamera) {
    char text[] = "Are you using the same camera?";
    VideoOut(text);
  }
  const int n = fit.count();
  // Fraction of grid cells left out of the fit: 100 cells with 80 fitted give 0.2.
  dac->percOutlier = (Vok_Real)(1.0 - (double)n / ((double)dac->H * dac->W));
  if (n > 0) {
    dac->dOrtMean = (Vok_Real)(sOrt / n);
    dac->dParMean = (Vok_Real)(sPar / n);
  }
  // At least ten points are needed, although solve itself accepts three; PianoLaser changes only
  // when solve succeeds.
  if (n < 10) return DISP_ERR_NO_PLANE;
  return fit.solve(dp->PianoLaser);
}

float calcDParCC(Vok_Real **map, float *spectrum, float *work, float *dPar, int cols, int n, int row,
                 fftwf_plan *pF, fftwf_plan *pI, float minCorr) {
  if (!map || !spectrum || !work || !dPar || n < 3 || cols < 1 || cols > n) return 5.0f;
  // Clears 2(n/2+1) floats, which zero-pads the row beyond cols up to the length n.
  std::fill(work, work + 2 * (n / 2 + 1), 0.0f);
  std::copy(map[row], map[row] + cols, work);
  normalizzSingleVectForFFT(work, n);
  if (Cross_CorrConPlan1DPreeCalcIn2(work, spectrum, n, pF, pI, 1) != 0) return 5.0f;
  float best = -1.0f;
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (work[i] > best) {
      best = work[i];
      k = i;
    }
  /* A peak on the first or last sample has no neighbour to refine it. */
  if (best < minCorr || k == 0 || k == n - 1) return 5.0f;
  float peak = 0.0f, w = 0.0f;
  *dPar = (float)(k - (cols - 1) / 2) + gausintVal(&peak, &w, work[k - 1], work[k], work[k + 1]);
  return 0.0f;
}

KY_EXTERN_C_END
