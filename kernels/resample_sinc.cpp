/* Sinc kernels on the source image: truncated sinc on 2N x 2N taps and the
 * trigonometric (FFT) interpolation of an N x N block. */
#include <fftw3.h>

#include <atomic>
#include <cmath>

#include "core/amalloc.h"
#include "core/kovra_lock.h"
#include "core/kyomp.h"
#include "kernels/fftcorr.h"
#include "kernels/resample.h"
#include "kernels/resample_priv.h"

using namespace kyresample;

namespace {

constexpr int kMaxSincN = 10;
constexpr int kMaxFoN = 20;
constexpr double kPi = 3.14159265358979323846;

/* Sinc weights of the 2N taps n = 1-N .. N at fraction f; returns their sum.
 * The sine is formed once, sin((N - 1 - f) pi) = sin(pi (1 - N - f)), and
 * alternates in sign from tap to tap. */
inline float SincWeights(int N, float f, float *w) {
  const float arg = ((float)(N - 1) - f) * (float)kPi;
  double s = std::sin((double)arg);
  float sum = 0.0f;
  for (int k = 0; k < 2 * N; ++k, s = -s) {
    const float d = (float)(1 - N + k) - f;
    w[k] = std::fabs(d) < 1e-21f ? 1.0f : (float)(s / (kPi * (double)d));
    sum += w[k];
  }
  return sum;
}

/* Resources of one thread of Dist_SincFo2: the N x N padded block and its
 * forward plan, made and destroyed under the program-wide lock. */
class FoBlock {
 public:
  explicit FoBlock(int N) : N_(N) {
    blk_ = fftw_alloc2D(N, N);
    if (!blk_) return;
    KyLockGuard lock;
    plan_ = fftwf_plan_dft_r2c_2d(N, N, blk_[0], reinterpret_cast<fftwf_complex *>(blk_[0]),
                                  FFTW_ESTIMATE);
  }
  ~FoBlock() {
    if (plan_) {
      KyLockGuard lock;
      fftwf_destroy_plan(plan_);
    }
    handmade_aligned_free(blk_);
  }
  FoBlock(const FoBlock &) = delete;
  FoBlock &operator=(const FoBlock &) = delete;
  bool ok() const { return blk_ && plan_; }

  /* Trigonometric interpolation of the block around output pixel (i, j) at
   * offset (px, py). */
  float Value(Vok_Real **src, int srcH, int srcW, int i, int j, float px, float py, float fill) {
    const int N = N_, half = N / 2, e = (N % 2 == 0) ? 1 : 0;
    float fx, fy;
    const int ix = e ? FloorSplit(px, fx) : NearestSplit(px, fx);
    const int iy = e ? FloorSplit(py, fy) : NearestSplit(py, fy);
    const int r0 = i + iy - half + e, c0 = j + ix - half + e;
    /* Block rows r0 .. r0 + N - 1, columns c0 .. c0 + N - 1. */
    const bool inside = r0 >= 0 && r0 + N <= srcH && c0 >= 0 && c0 + N <= srcW;
    for (int m = 0; m < N; ++m) {
      float *row = blk_[m];
      const int rr = r0 + m;
      const Vok_Real *s = (rr >= 0 && rr < srcH) ? src[rr] : nullptr;
      if (inside) {
        for (int k = 0; k < N; ++k) row[k] = s[c0 + k];
      } else {
        for (int k = 0; k < N; ++k) {
          const int cc = c0 + k;
          row[k] = (s && cc >= 0 && cc < srcW) ? s[cc] : fill;
        }
      }
    }
    fftwf_execute(plan_);

    const float tx = ((float)ix - px - (float)(half - e)) / (float)N;
    const float ty = ((float)iy - py - (float)(half - e)) / (float)N;
    const int K = half + 1;
    /* g_k cos(phi_k), g_k sin(phi_k), phi_k = 2 pi k tx, by rotation. */
    float gc[kMaxFoN / 2 + 1], gs[kMaxFoN / 2 + 1];
    {
      const double a = 2.0 * kPi * (double)tx;
      const double c1 = std::cos(a), s1 = std::sin(a);
      double c = 1.0, s = 0.0;
      for (int k = 0; k < K; ++k) {
        const bool nyq = (e && k == half);
        const float g = (k == 0 || nyq) ? 1.0f : 2.0f;
        gc[k] = g * (float)c;
        gs[k] = nyq ? 0.0f : g * (float)s;
        const double cn = c * c1 - s * s1;
        s = s * c1 + c * s1;
        c = cn;
      }
    }
    const double b = 2.0 * kPi * (double)ty;
    const double cb1 = std::cos(b), sb1 = std::sin(b);
    /* cos and sin of theta_m = 2 pi m' ty, m' = m (m <= N/2) or m - N. */
    double cm = 1.0, sm = 0.0;
    float acc = 0.0f;
    for (int m = 0; m <= half; ++m) {
      const float ct = (float)cm;
      const float st = (e && m == half) ? 0.0f : (float)sm;
      acc += RowTerm(m, ct, st, gc, gs, K);
      if (m > 0 && !(e && m == half)) acc += RowTerm(N - m, ct, -st, gc, gs, K);
      const double cn = cm * cb1 - sm * sb1;
      sm = sm * cb1 + cm * sb1;
      cm = cn;
    }
    return acc / (float)(N * N);
  }

 private:
  /* sum_k g_k (Re F[m][k] cos(theta + phi_k) + Im F[m][k] sin(theta + phi_k)). */
  float RowTerm(int m, float ct, float st, const float *gc, const float *gs, int K) const {
    const float *F = blk_[m];
    float a = 0.0f, b = 0.0f;
    for (int k = 0; k < K; ++k) {
      const float re = F[2 * k], im = F[2 * k + 1];
      a += re * gc[k] + im * gs[k];
      b += im * gc[k] - re * gs[k];
    }
    return ct * a + st * b;
  }

  int N_;
  float **blk_ = nullptr;
  fftwf_plan plan_ = nullptr;
};

}  // namespace

extern "C" {

int Dist_Sinc2(int H, int W, Vok_Real **dst, Vok_Real **src, int srcH, int srcW, Vok_Real **dx,
               Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0, fptrOutPIV cb, int N,
               Vok_Real fill, Vok_Real scale) {
  if (N < 1 || N > kMaxSincN) return RESAMPLE_ERR_RANGE;
  if (H < 1) return 0;
  if (W >= 1 && (!dst || !src)) return RESAMPLE_ERR_ARGS;
  RowProgress progress(cb, H);
  const int T = 2 * N;
#pragma omp parallel for schedule(static) num_threads(KyOmpTeamAll())
  for (int i = 0; i < H; ++i) {
    progress.RowStart();
    const RowMaps maps(dx, dy, dx0, dy0, i);
    for (int j = 0; j < W; ++j) {
      const float px = maps.px(j, scale), py = maps.py(j, scale);
      if (!Near(px) || !Near(py)) {
        dst[i][j] = fill;
        continue;
      }
      float fx, fy;
      const int c = j + FloorSplit(px, fx), r = i + FloorSplit(py, fy);
      float wx[2 * kMaxSincN], wy[2 * kMaxSincN];
      const float sx = SincWeights(N, fx, wx), sy = SincWeights(N, fy, wy);
      const int r0 = r + 1 - N, c0 = c + 1 - N;
      const bool inside = r0 >= 0 && r0 + T <= srcH && c0 >= 0 && c0 + T <= srcW;
      float acc = 0.0f;
      for (int a = 0; a < T; ++a) {
        const int rr = r0 + a;
        const Vok_Real *row = (rr >= 0 && rr < srcH) ? src[rr] : nullptr;
        float line = 0.0f;
        if (inside) {
          for (int b = 0; b < T; ++b) line = MulAdd(wx[b], row[c0 + b], line);
        } else {
          for (int b = 0; b < T; ++b) {
            const int cc = c0 + b;
            line = MulAdd(wx[b], (row && cc >= 0 && cc < srcW) ? row[cc] : fill, line);
          }
        }
        acc = MulAdd(wy[a], line, acc);
      }
      dst[i][j] = acc / (sx * sy);
    }
  }
  return 0;
}

int Dist_SincFo2(int H, int W, Vok_Real **dst, Vok_Real **src, int srcH, int srcW,
                 Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0, fptrOutPIV cb,
                 int N, Vok_Real fill, Vok_Real scale) {
  if (N < 2 || N > kMaxFoN) return RESAMPLE_ERR_RANGE;
  if (H >= 1 && W >= 1 && (!dst || !src)) return RESAMPLE_ERR_ARGS;
  RowProgress progress(cb, H);
  std::atomic<int> failed{0};
#pragma omp parallel num_threads(KyOmpTeamAll())
  {
    FoBlock block(N);
    if (!block.ok()) failed.store(1);
#pragma omp barrier
    if (failed.load() == 0) {
#pragma omp for schedule(static)
      for (int i = 0; i < H; ++i) {
        progress.RowStart();
        const RowMaps maps(dx, dy, dx0, dy0, i);
        for (int j = 0; j < W; ++j) {
          const float px = maps.px(j, scale), py = maps.py(j, scale);
          dst[i][j] = (Near(px) && Near(py)) ? block.Value(src, srcH, srcW, i, j, px, py, fill)
                                             : fill;
        }
      }
    }
  }
  return failed.load() ? RESAMPLE_ERR_MEMORY : 0;
}

}  // extern "C"
