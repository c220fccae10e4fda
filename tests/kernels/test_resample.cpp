/*
 * Checks the image resampling kernels: each one reads a source image at positions shifted by
 * per-pixel displacement maps and writes the values into an output image. Img owns a zeroed or
 * constant 2-D float array, and Smooth supplies an analytic pattern to compare against. RunCode
 * maps a numeric interpolation code to its kernel and first builds the coefficient image that the
 * linear and B-spline kernels need. The tests check several things: reproduction of the source,
 * accuracy of sub-pixel shifts, exact weights, fill values, error codes, progress callbacks and
 * independence from the thread count. Tests that change the OpenMP thread count put the saved
 * value back at the end.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/amalloc.h"
#include "kernels/bspline.h"
#include "kernels/resample.h"

namespace {

/* An H x W AmallocArray of floats, released on destruction. */
struct Img {
  // Row and column counts, kept so that Set and RunCode know the extent without reading the
  // allocation.
  int H, W;
  Vok_Real **a;
  // Every element starts at v, so the impulse tests rely on the default 0 everywhere except the
  // pixel they set.
  Img(int h, int w, float v = 0.0f) : H(h), W(w), a(KyAlloc2D<Vok_Real>(h, w)) {
    for (int i = 0; i < H; ++i)
      for (int j = 0; j < W; ++j) a[i][j] = v;
  }
  // Copying is deleted below so that each array is released by exactly one KyFree.
  ~Img() { KyFree(a); }
  Img(const Img &) = delete;
  Img &operator=(const Img &) = delete;
  template <class F>
  void Set(F f) {
    for (int i = 0; i < H; ++i)
      for (int j = 0; j < W; ++j) a[i][j] = (float)f((double)i, (double)j);
  }
  Vok_Real *operator[](int i) { return a[i]; }
};

/* Smooth, well-sampled test pattern (row y, column x). */
double Smooth(double y, double x) {
  // Wave periods of 37, 43 and 61 pixels keep the pattern well sampled, and its amplitudes add to
  // 50, so values stay within 50 to 150; tolerances are therefore given relative to 100.
  return 100.0 + 40.0 * std::sin(2.0 * M_PI * x / 37.0 + 0.3) * std::cos(2.0 * M_PI * y / 43.0) +
         10.0 * std::sin(2.0 * M_PI * (x + y) / 61.0);
}

/* Runs the kernel of an interpolation code; coefficient images are made
 * here for codes 10 and 52-70.  Returns false for codes without a kernel. */
bool RunCode(int code, Img &dst, Img &src, Vok_Real **dx, Vok_Real **dy, Vok_Real **dx0,
             Vok_Real **dy0, float fill, float scale, fptrOutPIV cb = nullptr) {
  // Output and source sizes are passed separately to every kernel; each kernel returns 0 on
  // success.
  const int H = dst.H, W = dst.W, sH = src.H, sW = src.W;
  switch (code) {
    case 1:
      return Dist_Quad4Simplessi(H, W, dst.a, src.a, sH, sW, dx, dy, dx0, dy0, cb, fill, scale) == 0;
    case 2:
      return Dist_BiQuad(H, W, dst.a, src.a, sH, sW, dx, dy, dx0, dy0, cb, fill, scale) == 0;
    case 5:
      return Dist_BiLin(H, W, dst.a, src.a, sH, sW, dx, dy, dx0, dy0, cb, fill, scale) == 0;
    case 6:
      return Dist_BiCubicMatLab(H, W, dst.a, src.a, sH, sW, dx, dy, dx0, dy0, cb, fill, scale) ==
             0;
    case 7:
      return Dist_BiCubic(H, W, dst.a, src.a, sH, sW, dx, dy, dx0, dy0, cb, fill, scale) == 0;
    // Code 10 interpolates from a prefiltered coefficient image, not from src, and its kernel
    // takes no fill value; coef is released when the block ends.
    case 10: {
      Img coef(sH, sW);
      EXPECT_EQ(InitDist_Linear(sH, sW, coef.a, src.a), 0);
      return Dist_Linear(H, W, dst.a, coef.a, sH, sW, dx, dy, dx0, dy0, cb, scale) == 0;
    }
    default:
      break;
  }
  // The sinc order is code - 20, so code 30 runs Dist_SincFo2 with N = 10.
  if (code >= 22 && code <= 40)
    return Dist_SincFo2(H, W, dst.a, src.a, sH, sW, dx, dy, dx0, dy0, cb, code - 20, fill,
                        scale) == 0;
  // Here the order is code - 40, so code 45 uses N = 5.
  if (code >= 41 && code <= 50)
    return Dist_Sinc2(H, W, dst.a, src.a, sH, sW, dx, dy, dx0, dy0, cb, code - 40, fill, scale) ==
           0;
  // The spline degree is code - 50, so code 53 is cubic, and the same degree is used both to build
  // the coefficients and to evaluate them.
  if (code >= 52 && code <= 70) {
    Img coef(sH, sW);
    EXPECT_EQ(InitDist_BSpline(sH, sW, coef.a, src.a, code - 50), 0);
    return Dist_BSpline(H, W, dst.a, coef.a, sH, sW, dx, dy, dx0, dy0, cb, code - 50, scale) == 0;
  }
  // Unlisted codes such as 3 or 51 fall through to here, which makes the callers' ASSERT_TRUE
  // fail.
  return false;
}

// Covers every fixed code plus the ends and some middle values of each numbered family.
const int kAllCodes[] = {1,  2,  5,  6,  7,  10, 22, 23, 24, 27, 30, 40, 41,
                         42, 44, 50, 52, 53, 54, 57, 60, 65, 70};

/* Half-width of the stencil of a code (pixels the kernel reads beside the
 * base pixel), used as the margin of "interior" comparisons. */
int Margin(int code) {
  // For example, code 30 (N = 10) gives 10 / 2 + 1 = 6 pixels.
  if (code >= 22 && code <= 40) return (code - 20) / 2 + 1;
  // Code 45 gives 5 + 1 = 6 pixels.
  if (code >= 41 && code <= 50) return code - 40 + 1;
  // Code 53 gives 3 / 2 + 2 = 3 pixels and code 70 gives 12 pixels.
  if (code >= 52) return (code - 50) / 2 + 2;
  return 3;
}

// With zero displacement, the scale of 0.5 has nothing to scale, so inside the margin the output
// must match the source within 2e-3.
TEST(ResampleKernels, ZeroDisplacementReproducesTheSource) {
  const int H = 40, W = 46;
  Img src(H, W), zero(H, W, 0.0f);
  src.Set(Smooth);
  for (int code : kAllCodes) {
    // Prefilled with -1 so that any interior pixel the kernel skips shows up as a large error.
    Img dst(H, W, -1.0f);
    ASSERT_TRUE(RunCode(code, dst, src, zero.a, zero.a, nullptr, nullptr, 0.0f, 0.5f)) << code;
    const int m = Margin(code);
    double worst = 0.0;
    for (int i = m; i < H - m; ++i)
      for (int j = m; j < W - m; ++j) worst = std::max(worst, (double)std::fabs(dst[i][j] - src[i][j]));
    EXPECT_LT(worst, 2e-3) << "code " << code;
  }
}

/* Sub-pixel shift of a smooth image against the analytic pattern. */
TEST(ResampleKernels, SubPixelShiftOfASmoothImage) {
  // A displacement of dx = 0.3, dy = -0.45 means output (i, j) samples the source at row i - 0.45,
  // column j + 0.3, which is what the comparison evaluates.
  const int H = 64, W = 70;
  Img src(H, W), dx(H, W, 0.3f), dy(H, W, -0.45f);
  src.Set(Smooth);
  struct Case {
    int code;
    double tol; /* relative to 100 (the truncated, unwindowed sinc of code 50
                   is a poor interpolator: a few per cent) */
  } cases[] = {{5, 2e-2},  {1, 5e-3},  {2, 5e-3},  {7, 2e-3},  {6, 3e-3},  {10, 1e-2},
               {53, 1e-3}, {55, 5e-4}, {57, 5e-4}, {52, 2e-3}, {30, 1e-2}, {41, 1e-2}, {50, 4e-2}};
  for (const Case &c : cases) {
    Img dst(H, W);
    ASSERT_TRUE(RunCode(c.code, dst, src, dx.a, dy.a, nullptr, nullptr, 0.0f, 1.0f));
    // The truncated sinc of code 50 needs a wider border before its error settles, so it gets 16
    // pixels instead of 12.
    const int m = c.code == 50 ? 16 : 12;
    double worst = 0.0;
    for (int i = m; i < H - m; ++i)
      for (int j = m; j < W - m; ++j)
        worst = std::max(worst, std::fabs(dst[i][j] - Smooth(i - 0.45, j + 0.3)));
    EXPECT_LT(worst / 100.0, c.tol) << "code " << c.code;
  }
}

// Here the tolerance is relative to the actual data range rather than to 100.
TEST(ResampleKernels, BSplineDegree3ShiftErrorBelowOneThousandthOfTheRange) {
  const int H = 80, W = 80;
  Img src(H, W), dx(H, W, -0.37f), dy(H, W, 0.61f);
  src.Set(Smooth);
  // Sentinels that the first pixel always replaces.
  float lo = 1e30f, hi = -1e30f;
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) lo = std::min(lo, src[i][j]), hi = std::max(hi, src[i][j]);
  Img dst(H, W);
  ASSERT_TRUE(RunCode(53, dst, src, dx.a, dy.a, nullptr, nullptr, 0.0f, 1.0f));
  double worst = 0.0;
  for (int i = 3; i < H - 3; ++i)
    for (int j = 3; j < W - 3; ++j)
      worst = std::max(worst, std::fabs(dst[i][j] - Smooth(i + 0.61, j - 0.37)));
  EXPECT_LT(worst, 1e-3 * (hi - lo));
}

// Displacements of up to 3 pixels push some positions past the border, so every pixel is compared,
// not just the interior.
TEST(ResampleKernels, BSplineKernelsMatchTheEvaluator) {
  const int H = 21, W = 17;
  Img src(H, W), coef(H, W), dx(H, W), dy(H, W), dstA(H, W), dstB(H, W);
  src.Set(Smooth);
  dx.Set([](double i, double j) { return 3.0 * std::sin(i * 0.7 + j); });
  dy.Set([](double i, double j) { return 2.5 * std::cos(i - 0.3 * j); });
  for (int degree : {2, 3, 7, 12}) {
    ASSERT_EQ(InitDist_BSpline(H, W, coef.a, src.a, degree), 0);
    ASSERT_EQ(Dist_BSpline(H, W, dstA.a, coef.a, H, W, dx.a, dy.a, nullptr, nullptr, nullptr,
                           degree, 0.5f),
              0);
    ASSERT_EQ(Dist_BSplineA(H, W, dstB.a, coef.a, H, W, dx.a, dy.a, nullptr, nullptr, nullptr,
                            degree, 0.5f),
              0);
    for (int i = 0; i < H; ++i)
      for (int j = 0; j < W; ++j) {
        // The evaluator takes the contiguous buffer from row 0, width before height and x before
        // y; exact equality shows that both kernels apply the scale 0.5 to the displacement before
        // sampling.
        const float want = InterpolatedValue_2D(coef.a[0], W, H, degree, j + 0.5f * dx[i][j],
                                                i + 0.5f * dy[i][j]);
        EXPECT_EQ(dstA[i][j], want);
        EXPECT_EQ(dstB[i][j], want);
      }
  }
  // Degree 21 (the highest degree RunCode can request is 20) is refused with -3.
  EXPECT_EQ(Dist_BSpline(H, W, dstA.a, coef.a, H, W, dx.a, dy.a, nullptr, nullptr, nullptr, 21,
                         1.0f),
            -3);
}

// A one-pixel x shift makes output column j read source column j + 1, so the last column reads
// column W, which lies outside, and receives the fill value -7.
TEST(ResampleKernels, BilinearWholeColumnShiftFillsTheLastColumn) {
  const int H = 9, W = 11;
  Img src(H, W), dst(H, W), dx(H, W, 1.0f), dy(H, W, 0.0f);
  // j * j is not linear, so exact equality shows that a whole-pixel shift uses the single source
  // pixel.
  src.Set([](double i, double j) { return 10 * i + j * j; });
  ASSERT_EQ(Dist_BiLin(H, W, dst.a, src.a, H, W, dx.a, dy.a, nullptr, nullptr, nullptr, -7.0f,
                       1.0f),
            0);
  for (int i = 0; i < H; ++i) {
    for (int j = 0; j + 1 < W; ++j) EXPECT_EQ(dst[i][j], src[i][j + 1]);
    EXPECT_EQ(dst[i][W - 1], -7.0f);
  }
}

/* The weight of source offset (a, b) from the base pixel equals the output
 * at base pixel (5 - a, 5 - b) when the source is a unit impulse at (5, 5). */
TEST(ResampleKernels, QuadraticTriangleWeightsAtTheCellCentre) {
  const int H = 12, W = 12;
  // A single map serves as both dx and dy, placing every sample at the centre of its cell.
  Img src(H, W), dst(H, W), d(H, W, 0.5f);
  src[5][5] = 1.0f;
  ASSERT_EQ(Dist_Quad4Simplessi(H, W, dst.a, src.a, H, W, d.a, d.a, nullptr, nullptr, nullptr,
                                0.0f, 1.0f),
            0);
  // Output at base (5 - a, 5 - b) reaches the impulse through source offset (a, b).
  auto weight = [&](int a, int b) { return dst[5 - a][5 - b]; };
  // The weights sum to one: 4 * 0.3125 - 8 * 0.03125 = 1.25 - 0.25 = 1.
  for (auto [a, b] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) EXPECT_FLOAT_EQ(weight(a, b), 0.3125f);
  for (auto [a, b] : {std::pair{0, -1}, {1, -1}, {0, 2}, {1, 2}, {-1, 0}, {-1, 1}, {2, 0}, {2, 1}})
    EXPECT_FLOAT_EQ(weight(a, b), -0.03125f) << a << "," << b;
  for (auto [a, b] : {std::pair{-1, -1}, {2, 2}, {-1, 2}, {2, -1}}) EXPECT_EQ(weight(a, b), 0.0f);
}

// Displacements below one pixel keep each sample inside a 3-pixel border, and any quadratic must
// come back within 2e-4.
TEST(ResampleKernels, QuadraticTriangleReproducesQuadratics) {
  const int H = 20, W = 20;
  auto q = [](double y, double x) { return 3.0 + 0.5 * x - 0.25 * y + 0.05 * x * x - 0.03 * x * y + 0.02 * y * y; };
  Img src(H, W), dst(H, W), dx(H, W), dy(H, W);
  src.Set(q);
  dx.Set([](double i, double j) { return 0.9 * std::sin(i + 2 * j); });
  dy.Set([](double i, double j) { return 0.8 * std::cos(3 * i - j); });
  ASSERT_EQ(Dist_Quad4Simplessi(H, W, dst.a, src.a, H, W, dx.a, dy.a, nullptr, nullptr, nullptr,
                                0.0f, 1.0f),
            0);
  for (int i = 3; i < H - 3; ++i)
    for (int j = 3; j < W - 3; ++j)
      EXPECT_NEAR(dst[i][j], q(i + dy[i][j], j + dx[i][j]), 2e-4) << i << "," << j;
}

/* Biquadratic base rounding: an impulse at column 5 of every row shows the
 * weights w-(t) = t(t-1)/2, w0 = 1 - t^2, w+ = t(t+1)/2 at the base found. */
TEST(ResampleKernels, BiquadraticNearestBase) {
  const int H = 4, W = 12;
  struct Case {
    float px;
    int j;      /* output column */
    float want; /* weight the impulse gets there */
  } cases[] = {
      /* px 0.5: base ix 1, fx -0.5: columns j, j+1, j+2 weigh .375, .75, -.125 */
      {0.5f, 5, 0.375f}, {0.5f, 4, 0.75f}, {0.5f, 3, -0.125f}, {0.5f, 6, 0.0f},
      /* px -0.5: base ix 0, fx -0.5: columns j-1, j, j+1 */
      {-0.5f, 6, 0.375f}, {-0.5f, 5, 0.75f}, {-0.5f, 4, -0.125f},
      /* px -1.5: base ix -2, fx 0.5: columns j-3, j-2, j-1 weigh -.125, .75, .375 */
      {-1.5f, 8, -0.125f}, {-1.5f, 7, 0.75f}, {-1.5f, 6, 0.375f}, {-1.5f, 9, 0.0f},
  };
  Img src(H, W), zero(H, W, 0.0f);
  for (int i = 0; i < H; ++i) src[i][5] = 1.0f;
  for (const Case &c : cases) {
    Img dst(H, W), dx(H, W, c.px);
    ASSERT_EQ(Dist_BiQuad(H, W, dst.a, src.a, H, W, dx.a, zero.a, nullptr, nullptr, nullptr, 0.0f,
                          1.0f),
              0);
    // Every row holds the same impulse and dy is zero, so checking row 1 is enough.
    EXPECT_FLOAT_EQ(dst[1][c.j], c.want) << "px " << c.px << " column " << c.j;
  }
}

TEST(ResampleKernels, FftSincOfAConstantImageIsConstant) {
  const int H = 30, W = 33;
  Img src(H, W, 7.25f), dx(H, W), dy(H, W);
  dx.Set([](double i, double j) { return 0.8 * std::sin(0.4 * i + j); });
  dy.Set([](double i, double j) { return 0.7 * std::cos(i - 0.2 * j); });
  for (int N : {2, 3, 4, 7, 8, 20}) {
    Img dst(H, W);
    ASSERT_EQ(Dist_SincFo2(H, W, dst.a, src.a, H, W, dx.a, dy.a, nullptr, nullptr, nullptr, N,
                           0.0f, 1.0f),
              0);
    // The margin grows with N so that the border pixels, which may take the fill value, are
    // excluded.
    const int m = N / 2 + 2;
    for (int i = m; i < H - m; ++i)
      for (int j = m; j < W - m; ++j) ASSERT_NEAR(dst[i][j], 7.25f, 2e-5) << "N " << N;
  }
}

TEST(ResampleKernels, FftSincAtWholePixelsReturnsThePixels) {
  const int H = 24, W = 26;
  // Whole-pixel displacements: output (i, j) must equal src[i - 1][j + 2].
  Img src(H, W), dx(H, W, 2.0f), dy(H, W, -1.0f);
  src.Set(Smooth);
  for (int N : {4, 5}) {
    Img dst(H, W);
    ASSERT_EQ(Dist_SincFo2(H, W, dst.a, src.a, H, W, dx.a, dy.a, nullptr, nullptr, nullptr, N,
                           -3.0f, 1.0f),
              0);
    // The loops stop before any position that falls outside the source and would take the fill
    // value of -3.
    for (int i = 1; i < H; ++i)
      for (int j = 0; j + 2 < W; ++j) ASSERT_NEAR(dst[i][j], src[i - 1][j + 2], 1e-3) << N;
  }
  Img dst(H, W);
  EXPECT_EQ(Dist_SincFo2(H, W, dst.a, src.a, H, W, dx.a, dy.a, nullptr, nullptr, nullptr, 21,
                         0.0f, 1.0f),
            -3);
}

TEST(ResampleKernels, PositionsFarOutsideGiveTheFillValue) {
  const int H = 6, W = 7;
  // A displacement of 1000 lands far outside any stencil, and NaN displacements must also fall
  // back to the fill value rather than propagate.
  Img src(H, W, 5.0f), far(H, W, 1000.0f), zero(H, W, 0.0f), nan(H, W, NAN);
  for (int code : {1, 2, 5, 6, 7, 25, 41, 45}) {
    Img dst(H, W);
    ASSERT_TRUE(RunCode(code, dst, src, far.a, zero.a, nullptr, nullptr, -2.0f, 1.0f));
    EXPECT_FLOAT_EQ(dst[3][3], -2.0f) << code;
    ASSERT_TRUE(RunCode(code, dst, src, nan.a, zero.a, nullptr, nullptr, -2.0f, 1.0f));
    EXPECT_FLOAT_EQ(dst[3][3], -2.0f) << code;
  }
  Img dst(H, W);
  // Code 10 and code 53 take no fill argument, so their out-of-range result is expected to be 0,
  // not -2.
  ASSERT_TRUE(RunCode(10, dst, src, far.a, zero.a, nullptr, nullptr, -2.0f, 1.0f));
  EXPECT_EQ(dst[3][3], 0.0f);
  ASSERT_TRUE(RunCode(53, dst, src, zero.a, nan.a, nullptr, nullptr, -2.0f, 1.0f));
  EXPECT_EQ(dst[3][3], 0.0f);
}

TEST(ResampleKernels, ShiftedLinearBorderUsesZeroCoefficients) {
  const int H = 10, W = 10;
  Img src(H, W, 1.0f), zero(H, W, 0.0f), dst(H, W);
  ASSERT_TRUE(RunCode(10, dst, src, zero.a, zero.a, nullptr, nullptr, 0.0f, 1.0f));
  EXPECT_NEAR(dst[5][5], 1.0f, 1e-5);
  // At the corner, the value of a constant image of ones must drop below 0.9, while at the centre
  // it stays 1.
  EXPECT_LT(dst[0][0], 0.9f);
}

TEST(ResampleKernels, OffsetMapsAreAddedAndNullOnesCountAsZero) {
  const int H = 8, W = 9;
  Img src(H, W), zero(H, W, 0.0f), one(H, W, 1.0f), half(H, W, 0.5f);
  src.Set([](double i, double j) { return 100 * i + j; });
  Img garbageless(H, W, 1e30f);
  struct Case {
    Vok_Real **dx0, **dy0;
    int di, dj; /* expected source offset */
  } cases[] = {{one.a, nullptr, 0, 1},  /* dy0 NULL counts as zero */
               {nullptr, one.a, 1, 0},  /* dx0 NULL counts as zero */
               {one.a, one.a, 1, 1},
               {nullptr, nullptr, 0, 0}};
  for (const Case &c : cases) {
    Img dst(H, W);
    /* scale 2 times 0.5 adds one more column */
    ASSERT_EQ(Dist_BiLin(H, W, dst.a, src.a, H, W, half.a, zero.a, c.dx0, c.dy0, nullptr, -1.0f,
                         2.0f),
              0);
    // The offsets are added without scaling: with dx0 = 1, the position is 3 + 2 * 0.5 + 1 = 5, so
    // the output reads src[3][5].
    EXPECT_EQ(dst[3][3], src[3 + c.di][3 + 1 + c.dj]);
  }
  /* NULL displacement maps count as zero too. */
  Img dst(H, W);
  // With every map null, the kernel must behave as if the displacement were zero.
  ASSERT_EQ(Dist_BiCubic(H, W, dst.a, src.a, H, W, nullptr, nullptr, nullptr, nullptr, nullptr,
                         0.0f, 1.0f),
            0);
  EXPECT_NEAR(dst[4][4], src[4][4], 1e-3);
}

TEST(ResampleKernels, SincTwoByTwoAndFill) {
  const int H = 5, W = 5;
  Img src(H, W), dst(H, W), dx(H, W, 0.5f), zero(H, W, 0.0f);
  src.Set([](double i, double j) { return 10 * i + j; });
  ASSERT_EQ(Dist_Sinc2(H, W, dst.a, src.a, H, W, dx.a, zero.a, nullptr, nullptr, nullptr, 1,
                       0.0f, 1.0f),
            0);
  /* N = 1 at fx 0.5: two taps of equal weight. */
  EXPECT_NEAR(dst[2][2], 0.5f * (src[2][2] + src[2][3]), 1e-4);
  // Order 11 is refused with -3.
  EXPECT_EQ(Dist_Sinc2(H, W, dst.a, src.a, H, W, dx.a, zero.a, nullptr, nullptr, nullptr, 11,
                       0.0f, 1.0f),
            -3);
}

/* Progress calls come only from the calling thread, with code 1 and no
 * record. */
std::mutex gMutex;
// Each entry records the calling thread and the reported fraction; gMutex guards the vector
// because a kernel could call back from any thread.
std::vector<std::pair<std::thread::id, float>> gCalls;
bool gBadArgs = false;
int Record(Vok_Real t, int code, void *rec) {
  std::lock_guard<std::mutex> lock(gMutex);
  // Wrong arguments only raise a flag, so no gtest assertion runs inside the callback.
  if (code != 1 || rec != nullptr) gBadArgs = true;
  gCalls.emplace_back(std::this_thread::get_id(), t);
  return 1;
}

// Both thread counts check that every call comes from the test's own thread; the exact per-row
// sequence is checked only for one thread.
TEST(ResampleKernels, ProgressOnlyOnTheCallingThread) {
  const int H = 64, W = 16;
  Img src(H, W), dst(H, W), d(H, W, 0.25f);
  src.Set(Smooth);
  const int saved = omp_get_max_threads();
  for (int threads : {4, 1}) {
    omp_set_num_threads(threads);
    for (int code : kAllCodes) {
      gCalls.clear();
      gBadArgs = false;
      ASSERT_TRUE(RunCode(code, dst, src, d.a, d.a, nullptr, nullptr, 0.0f, 1.0f, Record));
      ASSERT_FALSE(gCalls.empty()) << code;
      EXPECT_FALSE(gBadArgs);
      for (auto &c : gCalls) EXPECT_EQ(c.first, std::this_thread::get_id()) << code;
      // Codes 2 and 6 and both sinc families report once per row; the others report once with 0.
      const bool perRow = code == 2 || code == 6 || (code >= 22 && code <= 50);
      if (!perRow) {
        EXPECT_EQ(gCalls.size(), 1u) << code;
        EXPECT_EQ(gCalls[0].second, 0.0f);
      } else if (threads == 1) {
        /* one call per row with i / H (code 6 also 0.0 before the loop) */
        const size_t lead = code == 6 ? 1 : 0;
        // For example, with H = 64, code 6 makes 65 calls and the call for row 32 reports 0.5.
        ASSERT_EQ(gCalls.size(), H + lead) << code;
        for (int i = 0; i < H; ++i) EXPECT_FLOAT_EQ(gCalls[lead + i].second, (float)i / H);
      }
    }
  }
  // The saved count is restored so that later tests run with the default.
  omp_set_num_threads(saved);
}

TEST(ResampleKernels, EmptyOutputsAndNullArrays) {
  Img src(4, 4, 1.0f);
  // An empty output writes nothing, so a null destination is accepted and returns 0.
  EXPECT_EQ(Dist_BiLin(0, 4, nullptr, src.a, 4, 4, nullptr, nullptr, nullptr, nullptr, nullptr,
                       0.0f, 1.0f),
            0);
  // A non-empty output with a null destination returns -1.
  EXPECT_EQ(Dist_BiLin(4, 4, nullptr, src.a, 4, 4, nullptr, nullptr, nullptr, nullptr, nullptr,
                       0.0f, 1.0f),
            -1);
  EXPECT_EQ(Dist_SincFo2(0, 0, nullptr, nullptr, 4, 4, nullptr, nullptr, nullptr, nullptr,
                         nullptr, 4, 0.0f, 1.0f),
            0);
  Img coef(4, 4);
  // Degree 1 is refused with -2, and a null coefficient image with -1.
  EXPECT_EQ(InitDist_BSpline(4, 4, coef.a, src.a, 1), -2);
  EXPECT_EQ(InitDist_BSpline(4, 4, nullptr, src.a, 3), -1);
  EXPECT_EQ(InitDist_Linear(4, 4, coef.a, src.a), 0);
}

}  // namespace

namespace {

// A fill of 3 and a scale of 0.5 take part here as well; outputs from 1 thread and from 4 threads
// must match bit for bit at every pixel, including the border.
TEST(ResampleKernels, ResultsDoNotDependOnTheThreadCount) {
  const int H = 37, W = 29;
  Img src(H, W), dx(H, W), dy(H, W);
  src.Set(Smooth);
  dx.Set([](double i, double j) { return 2.0 * std::sin(0.3 * i + 0.1 * j); });
  dy.Set([](double i, double j) { return 1.5 * std::cos(0.2 * i - 0.4 * j); });
  const int saved = omp_get_max_threads();
  for (int code : kAllCodes) {
    Img one(H, W), many(H, W);
    omp_set_num_threads(1);
    ASSERT_TRUE(RunCode(code, one, src, dx.a, dy.a, nullptr, nullptr, 3.0f, 0.5f));
    omp_set_num_threads(4);
    ASSERT_TRUE(RunCode(code, many, src, dx.a, dy.a, nullptr, nullptr, 3.0f, 0.5f));
    for (int i = 0; i < H; ++i)
      for (int j = 0; j < W; ++j) ASSERT_EQ(one[i][j], many[i][j]) << code;
  }
  omp_set_num_threads(saved);
}

}  // namespace
