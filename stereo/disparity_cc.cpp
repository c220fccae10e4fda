/* Ensemble correlation: epipolar geometry of the cells, the averaged
 * correlation maps, their rotation into the epipolar frame, the map check
 * and the writers of maps and per-cell results. */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/amalloc.h"
#include "core/imgio.h"
#include "core/kovra_lock.h"
#include "core/kyformat.h"
#include "core/kyomp.h"
#include "core/tecplot.h"
#include "kernels/fftcorr.h"
#include "kernels/resample.h"
#include "mapping/mapping.h"
#include "stereo/disparity.h"
#include "stereo/disparity_priv.h"

namespace {

// True only for a record whose cell grid has at least one row and one column; every entry point
// below refuses the record otherwise.
bool cellsReady(const DispAvgCorr *dac) { return dac && dac->H > 0 && dac->W > 0; }

/* The plane point that the camera with constants row `cost` sees where it
 * sees (x, y, z), found on the plane of height zPlane from (x0, y0). */
bool seenOnPlane(const datiproc *dp, double *cost, double x, double y, double z, float x0, float y0,
                 float zPlane, float out[3]) {
  // Projects (x, y, z) into the camera's image, then inverts that image point onto the plane of
  // height zPlane, with out seeded as (x0, y0, zPlane) before Img2Vol; success only when Img2Vol
  // returns 0.
  double X = 0.0, Y = 0.0;
  dp->IntPar(x, y, z, &X, &Y, cost);
  out[0] = x0;
  out[1] = y0;
  out[2] = zPlane;
  return Img2Vol(out, cost, dp->IntPar, (float)X, (float)Y) == 0;
}

/* One correlation pass over every cell: camera 0's and camera 1's dewarped
 * exposure e.  0, or -1 when a thread's arrays or plans cannot be made. */
int correlatePass(DispAvgCorr *dac, datiproc *dp, int e) {
  // Pass 0 reads the A exposures and any other pass the B exposures of both cameras.
  Vok_Real **img0 = e == 0 ? dp->ImgRadA[0] : dp->ImgRadB[0];
  Vok_Real **img1 = e == 0 ? dp->ImgRadA[1] : dp->ImgRadB[1];
  if (!img0 || !img1) return DISP_ERR_NO_IMAGE;
  const int Hc = dac->HCella, Wc = dac->WCella, ic = dac->ic, jc = dac->jc;
  // Each pass adds a map scaled by 1/NImg, so after NImg images the sum in CC is their mean.
  const float inv = 1.0f / (float)dac->NImg;
  int err = 0;
#pragma omp parallel shared(err) num_threads(KyOmpTeamAll())
  {
    float **A = nullptr, **B = nullptr;
    fftwf_plan pA = nullptr, pB = nullptr, pI = nullptr;
    {
      // Each thread allocates its own pair of windows while holding the global lock.
      KyLockGuard guard;
      A = fftw_alloc2D(Wc, Hc);
      B = fftw_alloc2D(Wc, Hc);
    }
    if (!A || !B) {
#pragma omp atomic write
      err = DISP_ERR_MEMORY;
    }
#pragma omp barrier
    int e0;
#pragma omp atomic read
    e0 = err;
    if (e0 == 0) {
      int rp;
      {
        KyLockGuard guard;
        // The call with mode 0 makes this thread's plans; its failure counts as a memory error and
        // stops every thread before the loop.
        rp = Cross_CorrConPlan(B, A, Hc, Wc, &pB, &pA, &pI, 0);
      }
      if (rp != 0) {
#pragma omp atomic write
        err = DISP_ERR_MEMORY;
      }
    }
#pragma omp barrier
#pragma omp atomic read
    e0 = err;
    if (e0 == 0) {
#pragma omp for schedule(static)
      for (int i = 0; i < dac->H; ++i) {
        for (int j = 0; j < dac->W; ++j) {
          const int r0 = i * dac->HGrid, c0 = j * dac->WGrid;
          for (int r = 0; r < Hc; ++r) {
            std::memcpy(A[r], img0[r0 + r] + c0, sizeof(float) * (size_t)Wc);
            std::memcpy(B[r], img1[r0 + r] + c0, sizeof(float) * (size_t)Wc);
          }
          // A window pair that NormalizzaFFT refuses adds nothing to this cell in this pass.
          if (NormalizzaFFT(A, B, Hc, Wc, 10.0f, 3.0f) != 0) continue;
          Cross_CorrConPlan(B, A, Hc, Wc, &pB, &pA, &pI, 1);
          Vok_Real **cc = dac->CC[i][j];
          for (int r = 0; r < Hc; ++r) {
            // Shifts the correlation result so that zero displacement lands at (ic, jc): with Hc
            // 32 and ic 16, result row 0 goes to row 16 and row 20 to row 4.
            Vok_Real *dst = cc[(ic + r) % Hc];
            for (int s = 0; s < Wc; ++s) {
              const float v = A[r][s];
              // Non-finite products are dropped, and a sum that has become non-finite is reset to
              // 0 so that one bad value cannot spoil later passes.
              if (!std::isfinite(v)) continue;
              float &sum = dst[(jc + s) % Wc];
              sum += v * inv;
              if (!std::isfinite(sum)) sum = 0.0f;
            }
          }
        }
      }
    }
#pragma omp barrier
    {
      // Plans are destroyed and windows freed under the lock.
      KyLockGuard guard;
      Cross_CorrConPlan(B, A, Hc, Wc, &pB, &pA, &pI, -1);
      handmade_aligned_free(A);
      handmade_aligned_free(B);
    }
  }
  // DISP_ERR_MEMORY when any thread failed to allocate or plan, otherwise 0.
  return err;
}

/* Writes one map as an 8-bit TIFF scaled between its extremes. */
int writeMapTiff(const char *name, Vok_Real **map, int rows, int cols) {
  // The map's own minimum and maximum are handed to the writer as the range of the 8-bit scale.
  float lo = map[0][0], hi = map[0][0];
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      if (map[r][c] < lo) lo = map[r][c];
      if (map[r][c] > hi) hi = map[r][c];
    }
  return WriteTiffVok_Real(name, cols, rows, map, lo, hi);
}

}  // namespace

KY_EXTERN_C_BEGIN

int CalcAngEpipolar(DispAvgCorr *dac, datiproc *dp) {
  if (!cellsReady(dac) || !dp || !dp->IntPar || !dp->cost || !dac->teta || !dac->tanCsi) return DISP_ERR_CELLS;
  // The laser plane z = a + b x + c y, evaluated at each cell centre.
  const double a = dp->PianoLaser[0], b = dp->PianoLaser[1], c = dp->PianoLaser[2];
  for (int i = 0; i < dac->H; ++i) {
    for (int j = 0; j < dac->W; ++j) {
      double x, y;
      kydisp::cellCentre(dac, dp, i, j, &x, &y);
      const double z = a + b * x + c * y;
      /* Camera 0's line of sight through the centre, at z + 1 and z - 1. */
      double X0 = 0.0, Y0 = 0.0;
      // Camera 0's image point of the centre, inverted below at z + 1 and z - 1, gives two points
      // on its line of sight.
      dp->IntPar(x, y, z, &X0, &Y0, dp->cost[0]);
      float P[2][3];
      for (int s = 0; s < 2; ++s) {
        P[s][0] = (float)x;
        P[s][1] = (float)y;
        P[s][2] = (float)(z + (s == 0 ? 1.0 : -1.0));
        if (Img2Vol(P[s], dp->cost[0], dp->IntPar, (float)X0, (float)Y0) != 0) return DISP_ERR_INVERSION;
      }
      /* Where camera 1 sees those two points on the plane height z. */
      float Q[2][3];
      for (int s = 0; s < 2; ++s)
        if (!seenOnPlane(dp, dp->cost[1], P[s][0], P[s][1], P[s][2], P[s][0], P[s][1], (float)z, Q[s]))
          return DISP_ERR_INVERSION;
      // The vector is turned so that dx >= 0, which keeps teta within [-pi/2, pi/2]: dx -2, dy 1
      // becomes atan2(-1, 2), about -0.46 rad.
      const double dx = (double)Q[1][0] - Q[0][0], dy = (double)Q[1][1] - Q[0][1];
      const double sgn = dx < 0.0 ? -1.0 : 1.0;
      const double teta = std::atan2(sgn * dy, std::fabs(dx));
      dac->teta[i][j] = (Vok_Real)teta;
      // Camera k sees the point at z - 0.05 on the plane z + 0.05; its offset from the centre,
      // projected on teta and divided by the height step 0.1, is the slope: an offset of 0.02
      // along teta gives 0.2.
      for (int k = 1; k >= 0; --k) {
        float R[3];
        if (!seenOnPlane(dp, dp->cost[k], x, y, z - 0.05, (float)x, (float)y, (float)(z + 0.05), R))
          return DISP_ERR_INVERSION;
        dac->tanCsi[i][j][k] =
            (Vok_Real)((((double)R[0] - x) * std::cos(teta) + ((double)R[1] - y) * std::sin(teta)) / 0.1);
      }
    }
  }
  return 0;
}

int CalcCCDisp(DispAvgCorr *dac, datiproc *dp, SPIVinput *job, int flag) {
  (void)flag;
  if (!cellsReady(dac) || !dp || !job || !dac->CC || dac->NImg < 1) return DISP_ERR_CELLS;
  /* The cells must lie inside the dewarped images. */
  if ((long long)(dac->H - 1) * dac->HGrid + dac->HCella > dp->ImgHRad ||
      (long long)(dac->W - 1) * dac->WGrid + dac->WCella > dp->ImgWRad)
    return DISP_ERR_CELLS;
  const int passes = kydisp::exposurePasses(dp->Sfas, job->FlagImgTau);
  int r = 0;
  // Only the last pass's result is returned, so an earlier failure is overwritten by a later
  // success.
  for (int p = 0; p < passes; ++p) r = correlatePass(dac, dp, kydisp::exposureOfPass(p, dp->Sfas, job->FlagImgTau));
  return r;
}

int RoutaCC(DispAvgCorr *dac) {
  if (!cellsReady(dac) || !dac->CC || !dac->CCrot || !dac->teta) return DISP_ERR_CELLS;
  const int rows = 2 * dac->N_NormEpi + 1, Wc = dac->WCella, Hc = dac->HCella;
  int result = 0;
  /* Cells in parallel, each thread with its own position maps and
   * coefficient image (the kernel's own row loop then runs on one
   * thread). */
#pragma omp parallel shared(result) num_threads(KyOmpTeamAll())
  {
    // Per-thread buffers; a thread whose allocation failed still enters the worksharing loop and
    // skips its cells through ok.
    Vok_Real **dx = KyAlloc2D<Vok_Real>(rows, Wc, true);
    Vok_Real **dy = KyAlloc2D<Vok_Real>(rows, Wc, true);
    Vok_Real **coef = KyAlloc2D<Vok_Real>(Hc, Wc, false);
    const bool ok = dx && dy && coef;
    if (!ok) {
#pragma omp atomic write
      result = DISP_ERR_MEMORY;
    }
#pragma omp for schedule(dynamic) collapse(2)
    for (int i = 0; i < dac->H; ++i)
      for (int j = 0; j < dac->W; ++j) {
        if (!ok) continue;
        // dx and dy are the offsets from output pixel (k, c) to its source point in CC; with teta
        // 0, dx is 0 and dy is ic - N_NormEpi, so with ic 16 and N_NormEpi 3 row 0 reads CC row
        // 13.
        const double th = dac->teta[i][j], ct = std::cos(th), stt = std::sin(th);
        for (int k = 0; k < rows; ++k) {
          const double n = k - dac->N_NormEpi;
          for (int c = 0; c < Wc; ++c) {
            const double u = c - dac->jc;
            dx[k][c] = (Vok_Real)(dac->jc + u * ct - n * stt - c);
            dy[k][c] = (Vok_Real)(dac->ic + u * stt + n * ct - k);
          }
        }
        // A failed coefficient set marks the result and leaves this cell's CCrot unwritten.
        if (InitDist_BSpline(Hc, Wc, coef, dac->CC[i][j], 7) != 0) {
#pragma omp atomic write
          result = DISP_ERR_MEMORY;
          continue;
        }
        Dist_BSpline(rows, Wc, dac->CCrot[i][j], coef, Hc, Wc, dx, dy, nullptr, nullptr, nullptr, 7, 1.0f);
      }
    KyFree(dx);
    KyFree(dy);
    KyFree(coef);
  }
  return result;
}

int checkCC(DispAvgCorr *dac, float ****maps, int nRows) {
  // Missing arrays make this a no-op that still returns 0.
  if (!cellsReady(dac) || !maps || !dac->info || !dac->maxCC) return 0;
  const int Wc = dac->WCella;
#pragma omp parallel for schedule(static) num_threads(KyOmpTeamAll())
  for (int i = 0; i < dac->H; ++i) {
    for (int j = 0; j < dac->W; ++j) {
      float **m = maps[i][j];
      float hi = m[0][0], lo = m[0][0];
      bool finite = true;
      // The scan stops at the first non-finite value; maxCC then holds the largest value read
      // before it.
      for (int r = 0; r < nRows && finite; ++r)
        for (int c = 0; c < Wc; ++c) {
          const float v = m[r][c];
          if (!std::isfinite(v)) {
            finite = false;
            break;
          }
          if (v > hi) hi = v;
          if (v < lo) lo = v;
        }
      // Only a non-finite first value leaves hi non-finite, and it is then replaced by 0 so maxCC
      // stays finite.
      if (!std::isfinite(hi)) hi = lo = 0.0f; /* the very first value */
      // Info 1 marks a map that holds a non-finite value or is flat.
      dac->info[i][j] = (finite && hi != lo) ? 0.0f : 1.0f;
      dac->maxCC[i][j] = hi;
    }
  }
  return 0;
}

int ScriviCC(DispAvgCorr *dac, SPIVinput *job, const char *suffix, int mode, int iteration) {
  if (!cellsReady(dac) || !job) return DISP_ERR_CELLS;
  const bool rot = mode == 2;
  // Mode 2 writes CCrot; every other mode writes CC.
  float ****maps = rot ? dac->CCrot : dac->CC;
  const int rows = rot ? 2 * dac->N_NormEpi + 1 : dac->HCella, cols = dac->WCella;
  if (!maps) return DISP_ERR_CELLS;
  const char *kind = rot ? "_CC_Rot_It_" : "_CC_It_";
  const char *sfx = suffix ? suffix : "";
  char *name = job->NomeFileAttuale;
  // Mode 1 with OutDir "out/", OutRoot "run" and iteration 2 gives "out/run_CC_It_2.tif"; mode 0
  // adds "_" and the suffix.
  const bool fits = mode == 0 ? KyFormatInto(name, MAX_CHAR, "%s%s%s%d_%s.tif", job->OutDir, job->OutRoot,
                                             kind, iteration, sfx)
                              : KyFormatInto(name, MAX_CHAR, "%s%s%s%d.tif", job->OutDir, job->OutRoot,
                                             kind, iteration);
  if (!fits) return DISP_ERR_WRITE;
  // When the mosaic writer fails, each cell is written on its own, named with its row and column,
  // such as "out/run_CC_It_2_0_3.tif".
  if (ComponiMappeScriviImg(name, maps, rows, cols, dac->H, dac->W) == 0) return 0;
  /* No mosaic: one picture per cell. */
  for (int i = 0; i < dac->H; ++i)
    for (int j = 0; j < dac->W; ++j) {
      const bool ok = mode == 0 ? KyFormatInto(name, MAX_CHAR, "%s%s%s%d_%d_%d_%s.tif", job->OutDir,
                                               job->OutRoot, kind, iteration, i, j, sfx)
                                : KyFormatInto(name, MAX_CHAR, "%s%s%s%d_%d_%d.tif", job->OutDir,
                                               job->OutRoot, kind, iteration, i, j);
      if (!ok) return DISP_ERR_WRITE;
      const int r = writeMapTiff(name, maps[i][j], rows, cols);
      if (r != 0) return r;
    }
  return 0;
}

int DisparityAvgCorTecOut(DispAvgCorr *dac, const char *path, int ascii) {
  if (!dac || !path || !dac->x || !dac->y || !dac->z || !dac->dOrt || !dac->dPar || !dac->info)
    return DISP_ERR_WRITE;
  // The strings stay alive in text while names points into them, because the writer takes
  // non-const char pointers.
  std::vector<std::string> text = {path, "x", "y", "z", "dOrt", "dpar", "info", path};
  std::vector<char *> names;
  for (std::string &s : text) names.push_back(&s[0]);
  float **vars[6] = {dac->x, dac->y, dac->z, dac->dOrt, dac->dPar, dac->info};
  // Six fields on the W x H grid; any writer failure becomes DISP_ERR_WRITE.
  return Tecoutput2D(path, names.data(), dac->W, dac->H, vars, 6, ascii) == 0 ? 0 : DISP_ERR_WRITE;
}

KY_EXTERN_C_END
