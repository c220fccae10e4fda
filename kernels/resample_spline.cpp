/* Kernels on coefficient images: shifted linear and B-spline, and the
 * preparation of their coefficient images. */
#include <cmath>
#include <cstring>
#include <vector>

#include "core/kyomp.h"
#include "kernels/bspline.h"
#include "kernels/resample.h"
#include "kernels/resample_priv.h"

using namespace kyresample;

namespace {

constexpr float kTau = 0.21132487f; /* (3 - sqrt 3) / 6 */

/* Copies the H x W values of img into coef (both contiguous from [0][0]). */
bool CopyImage(int H, int W, Vok_Real **coef, Vok_Real **img) {
  if (H < 0 || W < 0) return false;
  if (H == 0 || W == 0) return true;
  if (!coef || !img) return false;
  std::memmove(coef[0], img[0], (size_t)H * (size_t)W * sizeof(Vok_Real));
  return true;
}

/* One output image of a B-spline sweep: its rows, its coefficient image and
 * the scale of the displacement maps for it. */
struct SplineOut {
  Vok_Real **dst;
  Vok_Real **coef;
  Vok_Real scale;
};

/* B-spline of one degree over every output pixel of one or two images read
 * through the same displacement maps (each at its own scale): a row of
 * every image is made before the next row, so the maps are read once, and
 * rowDone (when given) is called with each finished row, on the thread that
 * made it.  Work shared by the threads of the caller's parallel region
 * (blocks of rows to whichever thread is free); no barrier at the end.  The
 * callers have checked the degree, the sizes and the arrays (and made their
 * progress calls). */
void RunBSplineRows(int H, int W, const SplineOut *outs, int nOut, int srcH, int srcW,
                    Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0, int degree,
                    void (*rowDone)(int row, void *ctx), void *ctx) {
  if (H < 1 || W < 1) return;
  const bool sampled = srcH >= 1 && srcW >= 1;
  /* Positions of one output row, then its values in one batch call.  A
   * missing map reads a row of zeros, so the position loop has no branch
   * and vectorises. */
  std::vector<float> xs(sampled ? W : 0), ys(sampled ? W : 0), zeros(sampled ? W : 0, 0.0f);
  /* Blocks of rows to whichever thread is free (a thread held back by the
   * system does not hold up the others). */
#pragma omp for schedule(dynamic, 4) nowait
  for (int i = 0; i < H; ++i) {
    if (!sampled) {
      for (int k = 0; k < nOut; ++k)
        for (int j = 0; j < W; ++j) outs[k].dst[i][j] = 0.0f;
    } else {
      const RowMaps maps(dx, dy, dx0, dy0, i);
      const float *z = zeros.data();
      const float *mx = maps.dx ? maps.dx : z, *my = maps.dy ? maps.dy : z;
      const float *mx0 = maps.dx0 ? maps.dx0 : z, *my0 = maps.dy0 ? maps.dy0 : z;
      float *px = xs.data(), *py = ys.data();
      const float fi = (float)i;
      for (int k = 0; k < nOut; ++k) {
        const Vok_Real scale = outs[k].scale;
        for (int j = 0; j < W; ++j) {
          px[j] = (float)j + MulAdd(scale, mx[j], mx0[j]);
          py[j] = fi + MulAdd(scale, my[j], my0[j]);
        }
        kyBSplineEvalPoints(outs[k].coef[0], srcW, srcH, degree, px, py, outs[k].dst[i], W);
      }
    }
    if (rowDone) rowDone(i, ctx);
  }
}

/* RunBSplineRows in a parallel region of its own; the end of the region is
 * the only barrier needed. */
int RunBSplineImages(int H, int W, const SplineOut *outs, int nOut, int srcH, int srcW,
                     Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0, int degree,
                     void (*rowDone)(int row, void *ctx), void *ctx) {
  if (H < 1 || W < 1) return 0;
#pragma omp parallel num_threads(KyOmpTeamAll())
  RunBSplineRows(H, W, outs, nOut, srcH, srcW, dx, dy, dx0, dy0, degree, rowDone, ctx);
  return 0;
}

/* B-spline of one degree over every output pixel. */
int RunBSpline(int H, int W, Vok_Real **dst, Vok_Real **coef, int srcH, int srcW, Vok_Real **dx,
               Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0, fptrOutPIV cb, int degree,
               Vok_Real scale) {
  if (degree < 2 || degree > 20) return RESAMPLE_ERR_RANGE;
  if (H < 1) return 0;
  if (W >= 1 && (!dst || !coef)) return RESAMPLE_ERR_ARGS;
  ProgressOnce(cb);
  const SplineOut one{dst, coef, scale};
  return RunBSplineImages(H, W, &one, 1, srcH, srcW, dx, dy, dx0, dy0, degree, nullptr, nullptr);
}

}  // namespace

extern "C" {

int InitDist_BSpline(int H, int W, Vok_Real **coef, Vok_Real **img, int degree) {
  if (H < 0 || W < 0) return RESAMPLE_ERR_ARGS;
  if (H > 0 && W > 0 && (!coef || !img)) return RESAMPLE_ERR_ARGS;
  if (H == 0 || W == 0) return SamplesToCoefficients(nullptr, W, H, degree);
  return kySamplesToCoefficientsFrom(img[0], coef[0], W, H, degree);
}

int InitDist_Linear(int H, int W, Vok_Real **coef, Vok_Real **img) {
  if (!CopyImage(H, W, coef, img)) return RESAMPLE_ERR_ARGS;
  if (H == 0 || W == 0) return 0;
  return SamplesToCoefficientsLinear(coef[0], W, H);
}

int Dist_Linear(int H, int W, Vok_Real **dst, Vok_Real **coef, int srcH, int srcW, Vok_Real **dx,
                Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0, fptrOutPIV cb, Vok_Real scale) {
  if (H < 1) return 0;
  if (W >= 1 && (!dst || !coef)) return RESAMPLE_ERR_ARGS;
  ProgressOnce(cb);
#pragma omp parallel for schedule(static) num_threads(KyOmpTeamAll())
  for (int i = 0; i < H; ++i) {
    const RowMaps maps(dx, dy, dx0, dy0, i);
    for (int j = 0; j < W; ++j) {
      const float px = maps.px(j, scale) - kTau, py = maps.py(j, scale) - kTau;
      if (!Near(px) || !Near(py)) {
        dst[i][j] = 0.0f;
        continue;
      }
      float fx, fy;
      const int c = j + FloorSplit(px, fx), r = i + FloorSplit(py, fy);
      Stencil<0, 1, 0, 1> s;
      s.Load(coef, srcH, srcW, r, c, 0.0f);
      const float gx = 1.0f - fx, gy = 1.0f - fy;
      dst[i][j] =
          gx * gy * s.P(0, 0) + fx * gy * s.P(0, 1) + gx * fy * s.P(1, 0) + fx * fy * s.P(1, 1);
    }
  }
  return 0;
}

int Dist_BSpline(int H, int W, Vok_Real **dst, Vok_Real **coef, int srcH, int srcW,
                 Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0, fptrOutPIV cb,
                 int degree, Vok_Real scale) {
  return RunBSpline(H, W, dst, coef, srcH, srcW, dx, dy, dx0, dy0, cb, degree, scale);
}

int kyDistBSplinePair(int H, int W, Vok_Real **dstA, Vok_Real **coefA, Vok_Real scaleA,
                        Vok_Real **dstB, Vok_Real **coefB, Vok_Real scaleB, int srcH, int srcW,
                        Vok_Real **dx, Vok_Real **dy, fptrOutPIV cb, int degree,
                        void (*rowDone)(int row, void *ctx), void *ctx) {
  if (degree < 2 || degree > 20) return RESAMPLE_ERR_RANGE;
  if (H < 1) return 0;
  if (W >= 1 && (!dstA || !coefA || !dstB || !coefB)) return RESAMPLE_ERR_ARGS;
  /* The two progress calls of two Dist_BSpline calls. */
  ProgressOnce(cb);
  ProgressOnce(cb);
  const SplineOut two[2] = {{dstA, coefA, scaleA}, {dstB, coefB, scaleB}};
  return RunBSplineImages(H, W, two, 2, srcH, srcW, dx, dy, nullptr, nullptr, degree, rowDone, ctx);
}

int Dist_BSplineA(int H, int W, Vok_Real **dst, Vok_Real **coef, int srcH, int srcW,
                  Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0, fptrOutPIV cb,
                  int degree, Vok_Real scale) {
  return RunBSpline(H, W, dst, coef, srcH, srcW, dx, dy, dx0, dy0, cb, degree, scale);
}

}  // extern "C"

int kyDistBSplinePairCheck(int H, int W, Vok_Real **dstA, Vok_Real **coefA, Vok_Real **dstB,
                             Vok_Real **coefB, int degree) {
  if (degree < 2 || degree > 20) return RESAMPLE_ERR_RANGE;
  if (H >= 1 && W >= 1 && (!dstA || !coefA || !dstB || !coefB)) return RESAMPLE_ERR_ARGS;
  return 0;
}

void kyDistBSplinePairInTeam(int H, int W, Vok_Real **dstA, Vok_Real **coefA, Vok_Real scaleA,
                               Vok_Real **dstB, Vok_Real **coefB, Vok_Real scaleB, int srcH,
                               int srcW, Vok_Real **dx, Vok_Real **dy, int degree,
                               void (*rowDone)(int row, void *ctx), void *ctx) {
  const SplineOut two[2] = {{dstA, coefA, scaleA}, {dstB, coefB, scaleB}};
  RunBSplineRows(H, W, two, 2, srcH, srcW, dx, dy, nullptr, nullptr, degree, rowDone, ctx);
}
