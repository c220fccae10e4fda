/* Kovra - private helpers shared by the image resampling kernels (not part
 * of the library's interface). */
#ifndef KOVRA_RESAMPLE_PRIV_H
#define KOVRA_RESAMPLE_PRIV_H

#include <omp.h>

#include <atomic>
#include <cmath>

#include "core/kovra_types.h"

namespace kyresample {

/* Positions farther than this from the output pixel cannot reach any image
 * and would overflow the integer base index: every tap is then outside. */
constexpr float kFarAway = 1.0e8f;

inline float MulAdd(float a, float b, float c) {
#ifdef FP_FAST_FMAF
  return std::fmaf(a, b, c);
#else
  return a * b + c;
#endif
}

/* The four displacement maps of one output row; NULL maps count as zero. */
struct RowMaps {
  const Vok_Real *dx, *dy, *dx0, *dy0;
  RowMaps(Vok_Real **mx, Vok_Real **my, Vok_Real **mx0, Vok_Real **my0, int i)
      : dx(mx ? mx[i] : nullptr),
        dy(my ? my[i] : nullptr),
        dx0(mx0 ? mx0[i] : nullptr),
        dy0(my0 ? my0[i] : nullptr) {}
  float px(int j, float scale) const {
    return MulAdd(scale, dx ? dx[j] : 0.0f, dx0 ? dx0[j] : 0.0f);
  }
  float py(int j, float scale) const {
    return MulAdd(scale, dy ? dy[j] : 0.0f, dy0 ? dy0[j] : 0.0f);
  }
};

/* True when p is usable as a position offset (finite, not absurdly far). */
inline bool Near(float p) { return std::fabs(p) < kFarAway; }

/* Integer part and fraction, floor rule. */
inline int FloorSplit(float p, float &frac) {
  const float f = std::floor(p);
  frac = p - f;
  return (int)f;
}

/* Integer part and fraction, nearest rule: trunc(p + 0.5) when p + 0.5 >= 0,
 * else trunc(p - 0.5); the fraction lies in [-0.5, 0.5]. */
inline int NearestSplit(float p, float &frac) {
  const float q = p + 0.5f;
  const int k = q >= 0.0f ? (int)std::trunc(q) : (int)std::trunc(p - 0.5f);
  frac = p - (float)k;
  return k;
}

/* Progress of a row loop.  RowStart() is called at the start of every row by
 * the thread that computes it; only the thread that entered the parallel
 * region (thread 0 of the team) calls the callback, with the fraction of
 * rows started so far (with one thread: i / H at the start of row i). */
class RowProgress {
 public:
  RowProgress(fptrOutPIV cb, int H) : cb_(cb), H_(H) {}
  void RowStart() {
    if (!cb_) return;
    const int k = started_.fetch_add(1, std::memory_order_relaxed);
    if (omp_get_thread_num() == 0) cb_((Vok_Real)k / (Vok_Real)H_, 1, nullptr);
  }

 private:
  fptrOutPIV cb_;
  int H_;
  std::atomic<int> started_{0};
};

/* Calls the callback once on the calling thread (never from workers). */
inline void ProgressOnce(fptrOutPIV cb) {
  if (cb) cb(0.0f, 1, nullptr);
}

/* Values of the stencil rows R0..R1, columns C0..C1 around the base pixel
 * (r, c); pixels outside the source take `fill`.  The whole stencil is read
 * directly when it lies inside, with per-pixel tests only near borders. */
template <int R0, int R1, int C0, int C1>
struct Stencil {
  static constexpr int NR = R1 - R0 + 1, NC = C1 - C0 + 1;
  float v[NR][NC];
  void Load(Vok_Real **src, int srcH, int srcW, int r, int c, float fill) {
    if (r + R0 >= 0 && r + R1 < srcH && c + C0 >= 0 && c + C1 < srcW) {
      for (int a = 0; a < NR; ++a) {
        const Vok_Real *row = src[r + R0 + a] + (c + C0);
        for (int b = 0; b < NC; ++b) v[a][b] = row[b];
      }
      return;
    }
    for (int a = 0; a < NR; ++a) {
      const int rr = r + R0 + a;
      const Vok_Real *row = (rr >= 0 && rr < srcH) ? src[rr] : nullptr;
      for (int b = 0; b < NC; ++b) {
        const int cc = c + C0 + b;
        v[a][b] = (row && cc >= 0 && cc < srcW) ? row[cc] : fill;
      }
    }
  }
  void Fill(float fill) {
    for (int a = 0; a < NR; ++a)
      for (int b = 0; b < NC; ++b) v[a][b] = fill;
  }
  float P(int a, int b) const { return v[a - R0][b - C0]; }
};

}  // namespace kyresample

#endif /* KOVRA_RESAMPLE_PRIV_H */
