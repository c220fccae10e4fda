/* Stencil kernels on the source image: bilinear, 12-point quadratic,
 * biquadratic and the two bicubics. */
#include "core/kyomp.h"
#include "kernels/resample.h"
#include "kernels/resample_priv.h"

using namespace kyresample;

namespace {

// Chooses the progress calls RunStencil makes: Once calls ProgressOnce(cb) before the rows, PerRow
// hands cb only to the per-row RowProgress, and OnceAndPerRow does both.
enum class Progress { Once, PerRow, OnceAndPerRow };

/* Runs kernel k over every output pixel, rows split over the threads. */
template <class Kernel>
int RunStencil(int H, int W, Vok_Real **dst, Vok_Real **src, int srcH, int srcW, Vok_Real **dx,
               Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0, fptrOutPIV cb, Progress mode,
               float fill, float scale, const Kernel &k) {
  // An empty output returns 0 before any pointer is checked. With W < 1, dst and src are not
  // checked either, and each row writes nothing.
  if (H < 1) return 0;
  if (W >= 1 && (!dst || !src)) return RESAMPLE_ERR_ARGS;
  if (mode != Progress::PerRow) ProgressOnce(cb);
  // With Once, RowProgress gets a null callback, so RowStart reports nothing for that mode.
  RowProgress progress(mode == Progress::Once ? nullptr : cb, H);
#pragma omp parallel for schedule(static) num_threads(KyOmpTeamAll())
  for (int i = 0; i < H; ++i) {
    progress.RowStart();
    const RowMaps maps(dx, dy, dx0, dy0, i);
    // dst[i] is read only when the row has pixels. Otherwise out stays null and the j loop never
    // runs.
    Vok_Real *out = W >= 1 ? dst[i] : nullptr;
    for (int j = 0; j < W; ++j) {
      const float px = maps.px(j, scale), py = maps.py(j, scale);
      // If Near fails for either coordinate, the pixel gets fill and the kernel is not called.
      out[j] = (Near(px) && Near(py)) ? k(src, srcH, srcW, i, j, px, py, fill) : fill;
    }
  }
  return 0;
}

struct BiLin {
  float operator()(Vok_Real **src, int srcH, int srcW, int i, int j, float px, float py,
                   float fill) const {
    float fx, fy;
    // The cell's corner is the output pixel plus the integer part returned by FloorSplit, and the
    // fractions go into fx and fy. Each output pixel thus moves by its own displacement.
    const int c = j + FloorSplit(px, fx), r = i + FloorSplit(py, fy);
    Stencil<0, 1, 0, 1> s;
    s.Load(src, srcH, srcW, r, c, fill);
    const float gx = 1.0f - fx, gy = 1.0f - fy;
    // The four weights always sum to 1. For example, fx = 0.25 and fy = 0.5 give 0.375, 0.125,
    // 0.375 and 0.125.
    return gx * gy * s.P(0, 0) + fx * gy * s.P(0, 1) + gx * fy * s.P(1, 0) + fx * fy * s.P(1, 1);
  }
};

/* Mean of the four six-node quadratics on the right-angled triangles (legs
 * of two pixels) that contain the cell. */
struct Quad4 {
  float operator()(Vok_Real **src, int srcH, int srcW, int i, int j, float px, float py,
                   float fill) const {
    float fx, fy;
    const int c = j + FloorSplit(px, fx), r = i + FloorSplit(py, fy);
    Stencil<-1, 2, -1, 2> s;
    s.Load(src, srcH, srcW, r, c, fill);
    const float S = fx + fy, p = fx * fy, q = fx * fx + fy * fy;
    // At fx = fy = 0 only P(0,0) weighs 8, and at fx = 1, fy = 0 only P(0,1) does, so the kernel
    // passes through the nodes. For any fraction the weights, outer terms included, sum to 8.
    const float v = (8.0f - 7.0f * S + 8.0f * p - q) * s.P(0, 0) +
                    (9.0f * fy + fx - 8.0f * p - q) * s.P(1, 0) +
                    (9.0f * fx + fy - 8.0f * p - q) * s.P(0, 1) + (S + 8.0f * p - q) * s.P(1, 1) +
                    (fx * fx - fx) * (s.P(0, -1) + s.P(1, -1) + s.P(0, 2) + s.P(1, 2)) +
                    (fy * fy - fy) * (s.P(-1, 0) + s.P(-1, 1) + s.P(2, 0) + s.P(2, 1));
    // Scales the weight sum of 8 down to 1.
    return 0.125f * v;
  }
};

/* 3 x 3 biquadratic around the nearest pixel: columns combined over the
 * rows first, then the three column values. */
struct BiQuad {
  float operator()(Vok_Real **src, int srcH, int srcW, int i, int j, float px, float py,
                   float fill) const {
    float fx, fy;
    // NearestSplit centres the 3 x 3 stencil on the nearest node, so fx and fy are offsets from
    // that node.
    const int c = j + NearestSplit(px, fx), r = i + NearestSplit(py, fy);
    Stencil<-1, 1, -1, 1> s;
    s.Load(src, srcH, srcW, r, c, fill);
    // These weights sum to 1. For example, fy = 0.5 gives -0.125, 0.75 and 0.375, and fy = 0 picks
    // the centre row alone.
    const float wy[3] = {fy * (fy - 1.0f) * 0.5f, 1.0f - fy * fy, fy * (fy + 1.0f) * 0.5f};
    const float wx[3] = {fx * (fx - 1.0f) * 0.5f, 1.0f - fx * fx, fx * (fx + 1.0f) * 0.5f};
    float v = 0.0f;
    for (int b = 0; b < 3; ++b) {
      const float col = wy[0] * s.P(-1, b - 1) + wy[1] * s.P(0, b - 1) + wy[2] * s.P(1, b - 1);
      v = MulAdd(wx[b], col, v);
    }
    return v;
  }
};

/* Sum over the 4 x 4 stencil of wy[a] wx[b] P(a - 1, b - 1), rows first. */
inline float Sum4x4(const Stencil<-1, 2, -1, 2> &s, const float wy[4], const float wx[4]) {
  float v = 0.0f;
  for (int b = 0; b < 4; ++b) {
    float col = 0.0f;
    // v[a][b] is P(a - 1, b - 1), since the stencil's first row and column are offset -1.
    for (int a = 0; a < 4; ++a) col = MulAdd(wy[a], s.v[a][b], col);
    v = MulAdd(wx[b], col, v);
  }
  return v;
}

/* Cubic Lagrange weights for the offsets -1, 0, 1, 2. */
inline void Lagrange(float t, float w[4]) {
  // At t = 0 the weights are 0, 1, 0, 0. At t = 0.5 they are -0.0625, 0.5625, 0.5625 and -0.0625,
  // which sum to 1.
  const float h = (2.0f - t) * 0.5f;
  w[0] = -t * (1.0f - t) * h * (1.0f / 3.0f);
  w[1] = (1.0f - t * t) * h;
  w[2] = t * (1.0f + t) * h;
  w[3] = -t * (1.0f - t * t) * (1.0f / 6.0f);
}

/* Separable 4 x 4 cubic on the cell that holds the point: Weights gives the
 * four weights of the offsets -1, 0, 1, 2 for a fraction. */
template <void (*Weights)(float, float[4])>
struct Cubic4x4 {
  float operator()(Vok_Real **src, int srcH, int srcW, int i, int j, float px, float py,
                   float fill) const {
    float fx, fy;
    // Same cell location as BiLin, widened by one node on each side to make the 4 x 4 stencil.
    const int c = j + FloorSplit(px, fx), r = i + FloorSplit(py, fy);
    Stencil<-1, 2, -1, 2> s;
    s.Load(src, srcH, srcW, r, c, fill);
    float wx[4], wy[4];
    Weights(fx, wx);
    Weights(fy, wy);
    return Sum4x4(s, wy, wx);
  }
};

using BiCubic = Cubic4x4<Lagrange>;

/* Cubic-convolution weights (a = -0.5), each carrying a factor 2. */
inline void Keys(float t, float w[4]) {
  const float t2 = t * t, t3 = t2 * t;
  // These weights sum to 2. For example, t = 0 gives 0, 2, 0, 0 and t = 0.5 gives -0.125, 1.125,
  // 1.125 and -0.125.
  w[0] = -t3 + 2.0f * t2 - t;
  w[1] = 3.0f * t3 - 5.0f * t2 + 2.0f;
  w[2] = -3.0f * t3 + 4.0f * t2 + t;
  w[3] = t3 - t2;
}

struct BiCubicMatLab {
  float operator()(Vok_Real **src, int srcH, int srcW, int i, int j, float px, float py,
                   float fill) const {
    // The factor 2 on each axis multiplies the separable sum by 4, which the 0.25 removes.
    return 0.25f * Cubic4x4<Keys>{}(src, srcH, srcW, i, j, px, py, fill);
  }
};

}  // namespace

extern "C" {

int Dist_BiLin(int H, int W, Vok_Real **dst, Vok_Real **src, int srcH, int srcW, Vok_Real **dx,
               Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0, fptrOutPIV cb, Vok_Real fill,
               Vok_Real scale) {
  return RunStencil(H, W, dst, src, srcH, srcW, dx, dy, dx0, dy0, cb, Progress::Once, fill, scale,
                    BiLin{});
}

int Dist_Quad4Simplessi(int H, int W, Vok_Real **dst, Vok_Real **src, int srcH, int srcW,
                        Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0,
                        fptrOutPIV cb, Vok_Real fill, Vok_Real scale) {
  return RunStencil(H, W, dst, src, srcH, srcW, dx, dy, dx0, dy0, cb, Progress::Once, fill, scale,
                    Quad4{});
}

int Dist_BiQuad(int H, int W, Vok_Real **dst, Vok_Real **src, int srcH, int srcW, Vok_Real **dx,
                Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0, fptrOutPIV cb, Vok_Real fill,
                Vok_Real scale) {
  // Reports progress only row by row, with no ProgressOnce call up front.
  return RunStencil(H, W, dst, src, srcH, srcW, dx, dy, dx0, dy0, cb, Progress::PerRow, fill,
                    scale, BiQuad{});
}

int Dist_BiCubic(int H, int W, Vok_Real **dst, Vok_Real **src, int srcH, int srcW, Vok_Real **dx,
                 Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0, fptrOutPIV cb, Vok_Real fill,
                 Vok_Real scale) {
  return RunStencil(H, W, dst, src, srcH, srcW, dx, dy, dx0, dy0, cb, Progress::Once, fill, scale,
                    BiCubic{});
}

int Dist_BiCubicMatLab(int H, int W, Vok_Real **dst, Vok_Real **src, int srcH, int srcW,
                       Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0, Vok_Real **dy0,
                       fptrOutPIV cb, Vok_Real fill, Vok_Real scale) {
  // Makes both the up-front progress call and the per-row calls.
  return RunStencil(H, W, dst, src, srcH, srcW, dx, dy, dx0, dy0, cb, Progress::OnceAndPerRow,
                    fill, scale, BiCubicMatLab{});
}

}  // extern "C"
