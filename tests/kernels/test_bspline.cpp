/*
 * Checks the B-spline kernels against independent references computed here: long double evaluation
 * of the defining alternating sum, exact 128-bit integer pole polynomials, and explicit mirrored
 * convolution sums. The tests cover the chain in the order the kernels are used: poles from
 * Init_Poles, per-offset weights from dCalcolaPesi and CalcolaPesi, in-place prefiltering of lines
 * and images into coefficients, and evaluation of the spline at arbitrary positions. Deterministic
 * pseudo-random samples and positions come from randomImage, so every run sees the same inputs. A
 * separate group covers the linear variant with its own prefilter and clamped evaluation.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/bspline.h"

namespace {

// Every degree-sweeping test runs over this range; the pole arrays of size 10 hold kMaxDeg/2 poles
// and the weight arrays of size 21 hold kMaxDeg+1 weights.
constexpr int kMinDeg = 2, kMaxDeg = 20;

/* Centred B-spline by its defining alternating sum, in long double, taken
 * on the left half (b is even) where the terms stay small. */
long double betaBrute(int n, long double x) {
  // The spline is even, so folding to x <= 0 gives the same value while keeping every shifted
  // argument a below the support's right end.
  x = -std::fabs(x);
  // The support of degree n is |x| < (n+1)/2, and the value at its end is exactly 0.
  if (x <= -(n + 1) / 2.0L) return 0; /* outside the support */
  long double sum = 0, binom = 1, fact = 1;
  // fact becomes n!, the divisor of the sum.
  for (int k = 2; k <= n; ++k) fact *= k;
  for (int j = 0; j <= n + 1; ++j) {
    long double a = x + (n + 1) / 2.0L - j;
    // Only positive a contributes, which is the truncated power. Example n = 2, x = 0: a = 1.5,
    // 0.5, -0.5, -1.5 gives 2.25 - 3*0.25 = 1.5, divided by 2! = 0.75.
    if (a > 0) sum += ((j & 1) ? -1 : 1) * binom * std::pow(a, (long double)n);
    // Advances binom from C(n+1, j) to C(n+1, j+1) after its use; the division is exact because
    // C(n+1,j)(n+1-j) = C(n+1,j+1)(j+1).
    binom = binom * (n + 1 - j) / (j + 1);
  }
  return sum / fact;
}

/* Coefficients of sum_k b(k) z^(k+m), exactly in 128-bit integers (scaled
 * by 2^n n!), converted to long double. */
std::vector<long double> polePolynomial(int n) {
  // A symmetric spline of degree n has m = n/2 nonzero integer samples on each side of 0, so the
  // Laurent polynomial times z^m has degree 2m.
  const int m = n / 2;
  std::vector<long double> a(2 * m + 1);
  for (int k = -m; k <= m; ++k) {
    __int128 sum = 0, binom = 1;
    for (int j = 0; j <= n + 1; ++j) {
      // 2k + n + 1 - 2j is twice k + (n+1)/2 - j, so the sum is the integer 2^n n! b(k); the
      // common scale leaves the roots unchanged.
      long long base = 2LL * k + n + 1 - 2LL * j;
      if (base > 0) {
        __int128 p = 1;
        for (int e = 0; e < n; ++e) p *= base;
        sum += ((j & 1) ? -1 : 1) * binom * p;
      }
      binom = binom * (n + 1 - j) / (j + 1);
    }
    // Example n = 2: k = -1, 0, 1 give 1, 9 - 3 = 6 and 25 - 27 + 3 = 1, so the polynomial is z^2
    // + 6z + 1 with root 2*sqrt(2) - 3 in (-1, 0).
    a[k + m] = (long double)sum;
  }
  return a;
}

long double evalPoly(const std::vector<long double> &a, long double z) {
  long double s = 0;
  // Horner evaluation from the highest coefficient a[size-1] down to a[0].
  for (size_t i = a.size(); i-- > 0;) s = s * z + a[i];
  return s;
}

// Linear congruential generator; the top 24 bits of the state divided by 2^24 give a fraction in
// [0, 1) that is scaled to the range from lo to hi, identical for equal seeds.
std::vector<float> randomImage(long n, unsigned seed, float lo = 0.0f, float hi = 1.0f) {
  std::vector<float> v(n);
  unsigned s = seed;
  for (long i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    v[i] = lo + (hi - lo) * (float)((s >> 8) / 16777216.0);
  }
  return v;
}

float maxAbs(const std::vector<float> &v) {
  float m = 0;
  for (float x : v) m = std::max(m, std::fabs(x));
  return m;
}

/* Whole-sample mirror repeated as often as needed (period 2N - 2). */
long mirrorAll(long k, long N) {
  // A single sample mirrors onto itself; without this branch P would be 0 and the modulo would
  // divide by zero.
  if (N == 1) return 0;
  const long P = 2 * N - 2;
  k %= P;
  if (k < 0) k += P;
  // Example N = 5, P = 8: k = -1 becomes 7 and then 1, k = 6 becomes 8 - 6 = 2, k = 9 becomes 1.
  return k < N ? k : P - k;
}

TEST(BSplinePoles, KnownValues) {
  float p[10];
  long n = 0;
  ASSERT_EQ(Init_Poles(p, &n, 2), 0);
  EXPECT_EQ(n, 1);
  // Degree 2 has one pole, and it must be the float nearest 2*sqrt(2) - 3, the root traced in
  // polePolynomial.
  EXPECT_EQ(p[0], (float)(2 * std::sqrt(2.0L) - 3));
  EXPECT_FLOAT_EQ(p[0], -0.171572879f);
  ASSERT_EQ(Init_Poles(p, &n, 3), 0);
  EXPECT_EQ(p[0], (float)(std::sqrt(3.0L) - 2));
  EXPECT_FLOAT_EQ(p[0], -0.267949194f);
  ASSERT_EQ(Init_Poles(p, &n, 4), 0);
  EXPECT_FLOAT_EQ(p[0], -0.361341238f);
  EXPECT_FLOAT_EQ(p[1], -0.0137254288f);
  ASSERT_EQ(Init_Poles(p, &n, 5), 0);
  EXPECT_FLOAT_EQ(p[0], -0.430575341f);
  EXPECT_FLOAT_EQ(p[1], -0.043096289f);
  ASSERT_EQ(Init_Poles(p, &n, 20), 0);
  // Degree 20 gives the full ten poles, ordered from the one nearest -1 to the one nearest 0.
  ASSERT_EQ(n, 10);
  EXPECT_FLOAT_EQ(p[0], -0.790231109f);
  EXPECT_FLOAT_EQ(p[9], -2.86799445e-10f);
}

TEST(BSplinePoles, EveryPoleIsTheFloatNearestARoot) {
  for (int deg = kMinDeg; deg <= kMaxDeg; ++deg) {
    float p[10];
    long n = -1;
    ASSERT_EQ(Init_Poles(p, &n, deg), 0);
    // Each degree contributes deg/2 poles; n starts at -1 so a call that never writes it fails
    // here.
    ASSERT_EQ(n, deg / 2);
    std::vector<long double> a = polePolynomial(deg);
    for (int i = 0; i < n; ++i) {
      EXPECT_LT(p[i], 0.0f);
      EXPECT_GT(p[i], -1.0f);
      if (i > 0) {
        // Poles are stored in increasing order, the most negative first.
        EXPECT_GT(p[i], p[i - 1]) << "order, degree " << deg;
      }
      /* the root lies within half an ulp: the polynomial changes sign
       * between the neighbouring floats */
      long double below = evalPoly(a, std::nextafter(p[i], -1.0f));
      // nextafter toward -1 and toward 0 gives the float neighbours on each side of the pole; a
      // sign change between them puts the exact root inside that one-ulp bracket.
      long double above = evalPoly(a, std::nextafter(p[i], 0.0f));
      EXPECT_TRUE((below < 0) != (above < 0)) << "degree " << deg << " pole " << i;
    }
  }
}

TEST(BSplinePoles, InvalidDegree) {
  // Degree 1 and 21 lie just outside the accepted range, and -3 checks negative input.
  for (long deg : {1L, 21L, -3L}) {
    float p[10] = {7.0f};
    long n = 99;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Init_Poles(p, &n, deg), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid spline degree\n");
    // A rejected degree writes neither the pole count nor any pole.
    EXPECT_EQ(n, 99);
    EXPECT_EQ(p[0], 7.0f);
  }
}

TEST(BSplineWeights, MatchDefinitionSumToOneAndAgree) {
  for (int deg = kMinDeg; deg <= kMaxDeg; ++deg) {
    // Offsets from the base sample lie in [0, 1) for odd degrees and in [-0.5, 0.5] for even ones,
    // including both ends.
    const std::vector<double> ts = (deg & 1) ? std::vector<double>{0.0, 0.1, 0.37, 0.5, 0.999}
                                             : std::vector<double>{-0.5, -0.23, 0.0, 0.31, 0.5};
    for (double t : ts) {
      double wd[21];
      float wf[21];
      ASSERT_EQ(dCalcolaPesi(wd, deg, t), 0);
      ASSERT_EQ(CalcolaPesi(wf, deg, (float)t), 0);
      double wd2[21];
      // Double weights for the float-rounded offset, so the float weights are compared at exactly
      // the same input.
      ASSERT_EQ(dCalcolaPesi(wd2, deg, (double)(float)t), 0);
      double sd = 0, sf = 0;
      for (int k = 0; k <= deg; ++k) {
        // Weight k belongs to the sample deg/2 - k places from the base; the integer division
        // deg/2 is exact for even degrees and floors for odd ones.
        long double ref = betaBrute(deg, (long double)t + deg / 2 - k);
        EXPECT_NEAR(wd[k], (double)ref, 1e-13 * std::fabs((double)ref) + 1e-16) << "degree " << deg << " t " << t << " k " << k;
        /* single precision: degrees up to 5 in float arithmetic, higher
         * ones rounded from double */
        if (deg <= 5) {
          EXPECT_NEAR(wf[k], wd2[k], 3e-7) << "degree " << deg << " t " << t << " k " << k;
        } else {
          EXPECT_EQ(wf[k], (float)wd2[k]) << "degree " << deg << " t " << t << " k " << k;
        }
        EXPECT_GE(wd[k], 0.0);
        sd += wd[k];
        sf += wf[k];
      }
      // The weights form a partition of unity; the float sum tolerance allows for deg+1
      // single-precision roundings.
      EXPECT_NEAR(sd, 1.0, 1e-14) << deg;
      EXPECT_NEAR(sf, 1.0, 1e-6) << deg;
    }
  }
}

/* The closed forms of degrees 4 to 7 over their whole interval: a fine
 * grid with both ends, offsets with every mantissa bit in use and offsets
 * next to zero.  Double weights within 1e-13 of the definition relatively,
 * float weights within 1e-7 of it (under two units in the last place of a
 * weight near 1/2), none negative. */
TEST(BSplineWeights, ClosedFormsAccurateOverTheWholeInterval) {
  for (int deg = 4; deg <= 7; ++deg) {
    const bool odd = deg & 1;
    const float lo = odd ? 0.0f : -0.5f;
    std::vector<float> ts;
    // 2049 grid points from lo to lo + 1 with both ends included.
    for (int i = 0; i <= 2048; ++i) ts.push_back(lo + (float)i / 2048.0f);
    // The odd range [0, 1) excludes 1, so the last grid point becomes the largest float below 1.
    if (odd) ts.back() = std::nextafter(1.0f, 0.0f);
    for (float v : randomImage(2000, 17u + deg, lo, lo + 1.0f)) ts.push_back(v);
    for (float v : {1e-7f, 3.3e-5f, 0.0078125f}) {
      ts.push_back(v);
      // Each tiny offset is paired with its image near the other end: 1 - v for odd degrees, -v
      // for even ones.
      ts.push_back(odd ? 1.0f - v : -v);
    }
    long bad = 0;
    for (float t : ts) {
      double wd[8];
      float wf[8];
      ASSERT_EQ(dCalcolaPesi(wd, deg, (double)t), 0);
      ASSERT_EQ(CalcolaPesi(wf, deg, t), 0);
      for (int k = 0; k <= deg; ++k) {
        const double ref = (double)betaBrute(deg, (long double)t + deg / 2 - k);
        const bool ok = std::fabs(wd[k] - ref) <= 1e-13 * ref && std::fabs(wf[k] - ref) <= 1e-7 &&
                        wd[k] >= 0.0 && wf[k] >= 0.0f;
        // Every failure is counted in bad, but only the first five are reported in detail to keep
        // the output short.
        if (!ok && bad++ < 5)
          ADD_FAILURE() << "degree " << deg << " t " << t << " k " << k << ": " << wd[k] << " "
                        << wf[k] << " vs " << ref;
      }
    }
    EXPECT_EQ(bad, 0) << "degree " << deg;
  }
}

TEST(BSplineWeights, InvalidDegreeLeavesWeightsUntouched) {
  for (long deg : {0L, 1L, 21L}) {
    // Three sentinel entries are enough because no valid call happens; any write would alter them.
    float wf[3] = {5, 5, 5};
    double wd[3] = {5, 5, 5};
    testing::internal::CaptureStdout();
    EXPECT_EQ(CalcolaPesi(wf, deg, 0.2f), -1);
    EXPECT_EQ(dCalcolaPesi(wd, deg, 0.2), -1);
    // Both the float and the double routine print the message once each.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Invalid spline degree\nInvalid spline degree\n");
    EXPECT_EQ(wf[0], 5.0f);
    EXPECT_EQ(wd[2], 5.0);
  }
}

/* One line through both start-value paths (full mirror sum for short
 * lines, truncated series for long ones): applying the spline's sample
 * filter to the coefficients, with mirror boundaries, gives the samples. */
TEST(BSplinePrefilter, LineConversionReproducesSamples) {
  // A tolerance of 2^-52 forces the start values to be as exact as the method allows in both
  // paths.
  const float tol52 = (float)std::ldexp(1.0, -52);
  for (int deg = kMinDeg; deg <= kMaxDeg; ++deg) {
    float poles[10];
    long np;
    ASSERT_EQ(Init_Poles(poles, &np, deg), 0);
    double w[21];
    // Weights at offset 0 are the integer samples b(j - deg/2), which form the filter that maps
    // coefficients back to samples.
    dCalcolaPesi(w, deg, 0.0);
    for (long N : {1L, 2L, 5L, 40L, 300L}) {
      std::vector<float> s = randomImage(N, 17u * deg + (unsigned)N, -1.0f, 1.0f);
      std::vector<float> c = s;
      ConvertToInterpolationCoefficients(c.data(), N, poles, np, tol52);
      if (N == 1) {
        // A one-sample line must come through unchanged.
        EXPECT_EQ(c[0], s[0]);
        continue;
      }
      double worst = 0;
      const double cmax = maxAbs(c);
      for (long k = 0; k < N; ++k) {
        double v = 0;
        // Convolves the coefficients with the sample filter, folding indices past either end with
        // the whole-sample mirror used by the prefilter.
        for (int j = 0; j <= deg; ++j) v += w[j] * c[mirrorAll(k - deg / 2 + j, N)];
        worst = std::max(worst, std::fabs(v - s[k]));
      }
      /* single-precision recursions: rounding relative to the coefficients */
      EXPECT_LT(worst, 1e-6 * cmax) << "degree " << deg << " length " << N;
    }
  }
}

/* Worst error of the spline at the integer positions of the samples. */
double reproductionError(const std::vector<float> &s, long W, long H, int deg, float *cmax) {
  // Works on a copy so the caller's samples remain available as the reference.
  std::vector<float> c = s;
  // EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void.
  EXPECT_EQ(SamplesToCoefficients(c.data(), W, H, deg), 0);
  // Evaluation goes through the function pointer chosen for this degree and size, not through
  // InterpolatedValue_2D directly.
  fptrInterpolatedValue_2D f = SetFunction_InterpolatedValue_2D(deg, W, H);
  EXPECT_NE(f, nullptr);
  double worst = 0;
  for (long y = 0; y < H; ++y)
    for (long x = 0; x < W; ++x)
      worst = std::max(worst, (double)std::fabs(f(c.data(), W, H, deg, (float)x, (float)y) -
                                                s[y * W + x]));
  *cmax = maxAbs(c);
  return worst;
}

TEST(BSplinePrefilter, ImageReproducedAtIntegerPositionsForEveryDegree) {
  const long W = 23, H = 17;
  const std::vector<float> noise = randomImage(W * H, 5u);
  std::vector<float> smooth(W * H);
  for (long y = 0; y < H; ++y)
    for (long x = 0; x < W; ++x)
      smooth[y * W + x] = (float)(std::sin(0.31 * x + 0.2) * std::cos(0.23 * y) + 0.01 * x * y);
  for (int deg = kMinDeg; deg <= kMaxDeg; ++deg) {
    float cmax;
    /* white noise makes large alternating coefficients at high degrees
     * (10^6 at degree 20): the float coefficients then bound the accuracy */
    double e = reproductionError(noise, W, H, deg, &cmax);
    // The absolute tolerance grows with cmax, since float coefficients of size cmax carry rounding
    // near 1e-7 * cmax.
    EXPECT_LT(e, 1e-7 * cmax + 5e-7) << "noise, degree " << deg;
    /* smooth samples still mirror into a kink at the borders */
    e = reproductionError(smooth, W, H, deg, &cmax);
    EXPECT_LT(e, 1e-7 * cmax + 2e-6) << "smooth, degree " << deg;
  }
}

TEST(BSplinePrefilter, ConstantImageStaysConstant) {
  const long W = 19, H = 12;
  for (int deg = kMinDeg; deg <= kMaxDeg; ++deg) {
    // The filter sums to one, so a constant image should map to the same constant coefficients.
    std::vector<float> c(W * H, 3.75f);
    ASSERT_EQ(SamplesToCoefficients(c.data(), W, H, deg), 0);
    for (float v : c) ASSERT_NEAR(v, 3.75f, 3.75f * 1e-6f) << "degree " << deg;
    // Positions across the width, including 0 and fractional ones near the far edge, all give the
    // constant.
    for (float x : {0.0f, 3.3f, 9.5f, 17.9f})
      EXPECT_NEAR(InterpolatedValue_2D(c.data(), W, H, deg, x, 5.7f), 3.75f, 3.75f * 2e-6f);
  }
}

TEST(BSplinePrefilter, InvalidDegreeLeavesImageUntouched) {
  for (long deg : {1L, 21L}) {
    std::vector<float> img = randomImage(30, 1u), copy = img;
    testing::internal::CaptureStdout();
    // A bad degree returns -2, distinct from the -1 returned for bad sizes or a null pointer
    // below.
    EXPECT_EQ(SamplesToCoefficients(img.data(), 6, 5, deg), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid spline degree\n");
    EXPECT_EQ(img, copy);
  }
  std::vector<float> img(4, 1.0f);
  // A negative width or null data return -1, while a zero width returns 0 without doing anything.
  EXPECT_EQ(SamplesToCoefficients(img.data(), -2, 2, 3), -1);
  EXPECT_EQ(SamplesToCoefficients(nullptr, 2, 2, 3), -1);
  EXPECT_EQ(SamplesToCoefficients(img.data(), 0, 2, 3), 0);
}

TEST(BSplinePrefilter, OneColumnOrOneRowImageIsFilteredAlongItsLength) {
  const long N = 50;
  const std::vector<float> s = randomImage(N, 9u);
  std::vector<float> line = s;
  float poles[10];
  long np;
  Init_Poles(poles, &np, 5);
  // Reference line converted directly with the degree-5 poles and the same strict tolerance.
  ConvertToInterpolationCoefficients(line.data(), N, poles, np, (float)std::ldexp(1.0, -52));
  std::vector<float> col = s, row = s;
  ASSERT_EQ(SamplesToCoefficients(col.data(), 1, N, 5), 0);
  ASSERT_EQ(SamplesToCoefficients(row.data(), N, 1, 5), 0);
  // A 1 by N and an N by 1 image must give bitwise equal coefficients, so the pass across the
  // length-1 dimension changes nothing.
  EXPECT_EQ(col, row);
  for (long k = 0; k < N; ++k) EXPECT_NEAR(col[k], line[k], 1e-6 * maxAbs(line));
  std::vector<float> one = {2.5f};
  // A single-pixel image stays unchanged, even at degree 7.
  ASSERT_EQ(SamplesToCoefficients(one.data(), 1, 1, 7), 0);
  EXPECT_EQ(one[0], 2.5f);
}

TEST(BSplinePrefilter, ThreadCountDoesNotChangeResult) {
  /* large enough for the prefilter to share the lines among a team */
  const long W = 320, H = 240;
  const std::vector<float> s = randomImage(W * H, 21u);
  for (int deg : {3, 8, 20}) {
    std::vector<float> one = s, many = s;
    // The previous thread limit is restored afterwards so later tests run with the usual team
    // size.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    ASSERT_EQ(SamplesToCoefficients(one.data(), W, H, deg), 0);
    omp_set_num_threads(4);
    ASSERT_EQ(SamplesToCoefficients(many.data(), W, H, deg), 0);
    omp_set_num_threads(saved);
    // Bitwise equality: sharing lines among threads must not reorder any arithmetic within a line.
    EXPECT_EQ(one, many) << deg;
  }
}

/* The spline by its definition: sum over every mirrored coefficient. */
double bruteSpline(const std::vector<float> &c, long W, long H, int deg, double x, double y) {
  double sum = 0;
  // Indices from -H+1 to 2H-2 span one mirrored copy on each side, which mirrorAll folds back into
  // the image.
  for (long l = -H + 1; l <= 2 * H - 2; ++l) {
    long double by = betaBrute(deg, y - l);
    // Skipping zero basis values avoids the inner loop for rows outside the support.
    if (by == 0) continue;
    for (long k = -W + 1; k <= 2 * W - 2; ++k) {
      long double bx = betaBrute(deg, x - k);
      if (bx == 0) continue;
      sum += (double)(bx * by) * c[mirrorAll(l, H) * W + mirrorAll(k, W)];
    }
  }
  return sum;
}

TEST(BSplineEvaluate, MatchesDefinitionInsideAndAtBorders) {
  const long W = 13, H = 11;
  const std::vector<float> c = randomImage(W * H, 33u, -1.0f, 1.0f);
  std::vector<float> pos = randomImage(120, 77u, -6.0f, 19.0f);
  pos.insert(pos.end(), {0.0f, 2.5f, -0.5f, 12.0f, 10.5f, 0.25f});
  for (int deg = kMinDeg; deg <= kMaxDeg; ++deg) {
    for (size_t i = 0; i + 1 < pos.size(); ++i) {
      const float x = pos[i], y = pos[pos.size() - 1 - i] * 0.8f;
      // Odd degrees take the base sample at floor(x) and even degrees at the nearest integer, so
      // the support runs over bx - deg/2 to bx - deg/2 + deg.
      const long bx = (deg & 1) ? (long)std::floor(x) : (long)std::floor(x + 0.5f);
      const long by = (deg & 1) ? (long)std::floor(y) : (long)std::floor(y + 0.5f);
      const long i0 = bx - deg / 2, j0 = by - deg / 2;
      // The value is defined only when every support index lies within one reflection, that is
      // inside (-W, 2W-2]; otherwise the kernel returns 0.
      const bool fits = i0 > -W && i0 + deg <= 2 * W - 2 && j0 > -H && j0 + deg <= 2 * H - 2;
      const float got = InterpolatedValue_2D(c.data(), W, H, deg, x, y);
      if (!fits) {
        EXPECT_EQ(got, 0.0f) << "degree " << deg << " at " << x << "," << y;
        continue;
      }
      // The absolute tolerance covers float coefficients in [-1, 1] summed over up to 441 terms.
      EXPECT_NEAR(got, bruteSpline(c, W, H, deg, x, y), 2e-5)
          << "degree " << deg << " at " << x << "," << y;
    }
  }
}

/* The value is, bit for bit, the sum of the CalcolaPesi weights times the
 * (mirrored) coefficients, each row from 0.0 with one fused multiply-add
 * per term, then the rows alike: weights formed apart from the sums (no
 * product contracted into a sum there) and no sum left unfused. */
TEST(BSplineEvaluate, SumsTheWeightsOfCalcolaPesiWithFusedMultiplyAdds) {
  const long W = 13, H = 11;
  const std::vector<float> c = randomImage(W * H, 35u, -3.0f, 5.0f);
  const std::vector<float> px = randomImage(60, 78u, -1.0f, 13.0f);
  const std::vector<float> py = randomImage(60, 79u, -1.0f, 11.0f);
  for (int deg = kMinDeg; deg <= kMaxDeg; ++deg) {
    for (size_t i = 0; i < px.size(); ++i) {
      const float x = px[i], y = py[i];
      const long bx = (deg & 1) ? (long)std::floor(x) : (long)std::floor(x + 0.5f);
      const long by = (deg & 1) ? (long)std::floor(y) : (long)std::floor(y + 0.5f);
      const long i0 = bx - deg / 2, j0 = by - deg / 2;
      // Positions whose support leaves the single-reflection range are skipped here, because the
      // kernel returns 0 there.
      if (!(i0 > -W && i0 + deg <= 2 * W - 2 && j0 > -H && j0 + deg <= 2 * H - 2)) continue;
      float wx[kMaxDeg + 1], wy[kMaxDeg + 1];
      // The offsets from the base sample lie in [0, 1) for odd degrees and in [-0.5, 0.5) for even
      // ones, the ranges the weights were tested on.
      ASSERT_EQ(CalcolaPesi(wx, deg, x - (float)bx), 0);
      ASSERT_EQ(CalcolaPesi(wy, deg, y - (float)by), 0);
      float want = 0.0f;
      for (int j = 0; j <= deg; ++j) {
        const float *row = c.data() + mirrorAll(j0 + j, H) * W;
        float r = 0.0f;
        for (int k = 0; k <= deg; ++k) r = std::fma(wx[k], row[mirrorAll(i0 + k, W)], r);
        want = std::fma(wy[j], r, want);
      }
      const float got = InterpolatedValue_2D(c.data(), W, H, deg, x, y);
      // memcmp compares bit patterns, so even a sign difference on zero counts as a mismatch.
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
          << "degree " << deg << " at " << x << "," << y << ": " << got << " vs " << want;
    }
  }
}

TEST(BSplineEvaluate, OutsideRangeAndDegenerateInputsGiveZero) {
  const std::vector<float> c = randomImage(100, 4u, 1.0f, 2.0f);
  for (int deg = kMinDeg; deg <= kMaxDeg; ++deg)
    for (float x : {-1.0f, 0.0f, 0.4f, 3.0f}) {
      // With W = 1 the bound 2W-2 is 0, so no support of at least three indices fits and the value
      // is 0 for every x.
      EXPECT_EQ(InterpolatedValue_2D(c.data(), 1, 100, deg, x, 50.0f), 0.0f);
      EXPECT_EQ(InterpolatedValue_2D(c.data(), 100, 1, deg, 50.0f, x), 0.0f);
    }
  /* degree 9 on 5 columns: the last column's support reaches column 8 > 2*5-2 */
  EXPECT_EQ(InterpolatedValue_2D(c.data(), 5, 20, 9, 4.0f, 10.0f), 0.0f);
  // At x = 3 the support is columns -1 to 8, which just fits, so the value is a real nonzero sum.
  EXPECT_NE(InterpolatedValue_2D(c.data(), 5, 20, 9, 3.0f, 10.0f), 0.0f);
  for (long deg : {-1L, 0L, 1L, 21L})
    EXPECT_EQ(InterpolatedValue_2D(c.data(), 10, 10, deg, 4.0f, 4.0f), 0.0f);
  // A NaN or infinite coordinate, or one too large to place in the image, returns 0.
  EXPECT_EQ(InterpolatedValue_2D(c.data(), 10, 10, 3, NAN, 4.0f), 0.0f);
  EXPECT_EQ(InterpolatedValue_2D(c.data(), 10, 10, 3, 4.0f, INFINITY), 0.0f);
  EXPECT_EQ(InterpolatedValue_2D(c.data(), 10, 10, 3, 3e20f, 4.0f), 0.0f);
}

TEST(BSplineLinear, ReproducesSamplesAndClampsOutside) {
  const long W = 9, H = 7;
  const std::vector<float> s = randomImage(W * H, 12u);
  std::vector<float> c = s;
  ASSERT_EQ(SamplesToCoefficientsLinear(c.data(), W, H), 0);
  for (long y = 0; y < H; ++y)
    for (long x = 0; x < W; ++x)
      EXPECT_NEAR(InterpolatedValueLinear(c.data(), W, H, (float)x, (float)y), s[y * W + x], 2e-6);
  /* between samples: the bilinear blend of the coefficients at x - tau */
  const float tau = 0.21132487f, x = 3.6f, y = 2.0f + tau;
  // Evaluation at x reads coefficients at x - tau, so fx = 3.6 - tau - 3, about 0.389, between
  // columns 3 and 4, while y - tau lands on row 2.
  const float fx = x - tau - 3.0f;
  EXPECT_NEAR(InterpolatedValueLinear(c.data(), W, H, x, y),
              (1 - fx) * c[2 * W + 3] + fx * c[2 * W + 4], 1e-6);
  /* clamped outside the image */
  EXPECT_EQ(InterpolatedValueLinear(c.data(), W, H, -100.0f, -1e30f), c[0]);
  EXPECT_EQ(InterpolatedValueLinear(c.data(), W, H, -1.0f, -0.5f), c[0]);
  EXPECT_EQ(InterpolatedValueLinear(c.data(), W, H, 1e30f, INFINITY), c[W * H - 1]);
  EXPECT_EQ(InterpolatedValueLinear(c.data(), W, H, (float)W + 0.5f, 0.0f), c[W - 1]);
  // A NaN coordinate gives 0 instead of a clamped value.
  EXPECT_EQ(InterpolatedValueLinear(c.data(), W, H, NAN, 0.0f), 0.0f);
}

TEST(BSplineLinear, PrefilterRecursionAndDegenerateSizes) {
  std::vector<float> row = {1.0f, 2.0f, 4.0f, -3.0f};
  std::vector<float> c = row;
  ASSERT_EQ(SamplesToCoefficientsLinear(c.data(), 4, 1), 0);
  float prev = row[0];
  // The first coefficient equals the first sample, and each later one follows the two-term
  // recursion.
  EXPECT_EQ(c[0], row[0]);
  for (int k = 1; k < 4; ++k) {
    // The two constants differ by exactly 1, so a constant row passes through unchanged. Example:
    // c[1] = 1.2679492*2 - 0.2679492*1 = 2.2679492.
    prev = 1.2679492f * row[k] - 0.2679492f * prev;
    EXPECT_NEAR(c[k], prev, 1e-6);
  }
  /* one column wide: rows unchanged, the column filtered */
  std::vector<float> col = row;
  ASSERT_EQ(SamplesToCoefficientsLinear(col.data(), 1, 4), 0);
  // A 1 by 4 column gives the same values as the 4 by 1 row.
  EXPECT_EQ(col, c);
  std::vector<float> keep = row;
  EXPECT_EQ(SamplesToCoefficientsLinear(keep.data(), 0, 4), 0);
  EXPECT_EQ(SamplesToCoefficientsLinear(keep.data(), 4, 0), 0);
  // A zero width or height returns 0 and leaves the data as it was.
  EXPECT_EQ(keep, row);
}

}  // namespace
