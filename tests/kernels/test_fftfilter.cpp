/*
 * Tests two FFT-based 1-D resamplers, Interp1D_Prol and Interp1D_Lin, and the low-pass Filter1D
 * with its matrix forms FilterAD and FilterADStart1. Each kernel takes a mode argument: 0 prepares
 * buffers and plans through the caller's pointers, 1 runs on them, and -1 releases them and clears
 * the handles. Line and Filter wrap that cycle in constructor, run and destructor. Resampler
 * output is checked for length, padding, exactness on straight and band-limited lines, and for
 * equal results when run from many threads. The filter is checked against a brute-force
 * double-precision DFT and against a hand-built row-then-column pass.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <vector>

#include "core/amalloc.h"
#include "kernels/fftfilter.h"

namespace {

using Resampler = int (*)(float **, float **, int, int, int, int, int, int, fftwf_plan *,
                          fftwf_plan *);

/* One prepared resampler; released on destruction. */
struct Line {
  Resampler fn;
  // half selects the half-step grid, which has one output fewer. The output holds lead copies of
  // the first sample before the resampled part and trail copies of the last sample after it.
  int n, factor, half, lead, trail;
  float *in = nullptr, *out = nullptr;
  fftwf_plan fwd = nullptr, inv = nullptr;
  // Stays -1 until preparation returns the output length, or -1 again if the arguments are
  // refused.
  int L = -1;
  Line(Resampler f, int n_, int factor_, int half_, int lead_, int trail_)
      : fn(f), n(n_), factor(factor_), half(half_), lead(lead_), trail(trail_) {
    L = fn(&in, &out, n, factor, half, lead, trail, 0, &fwd, &inv);
  }
  ~Line() { fn(&in, &out, n, factor, half, lead, trail, -1, &fwd, &inv); }
  std::vector<float> run(const std::vector<float> &x) {
    // Copies x.size() floats into a buffer prepared for n samples, so the caller must pass exactly
    // n values.
    std::memcpy(in, x.data(), x.size() * sizeof(float));
    EXPECT_EQ(fn(&in, &out, n, factor, half, lead, trail, 1, &fwd, &inv), 0);
    return std::vector<float>(out, out + L);
  }
};

struct Variant {
  const char *name;
  Resampler fn;
};
// Both variants share one signature and the same argument rules, so most tests loop over this
// table.
const Variant kVariants[] = {{"Prol", Interp1D_Prol}, {"Lin", Interp1D_Lin}};

/* Line whose second difference vanishes across the wrap (odd about -1) plus
 * a straight line: after ramp removal it is an exact trigonometric
 * polynomial, so band-limited interpolation reproduces it everywhere. */
double trigLine(double p, int n) {
  // w spans one full period over n samples, so both sines repeat after n. At p = -1 each sine is
  // zero.
  const double w = 2.0 * M_PI / n;
  return 0.7 * std::sin(w * 2 * (p + 1)) - 0.4 * std::sin(w * 5 * (p + 1)) + 0.3 + 0.05 * p;
}

TEST(FftFilterResample, OutputLengths) {
  struct Case {
    int n, factor, half, lead, trail, L;
  } cases[] = {{10, 4, 0, 2, 3, 42}, {10, 4, 1, 2, 3, 41}, {7, 3, 0, 0, 0, 19}, {1, 5, 1, 2, 2, 4}};
  for (const Variant &v : kVariants)
    for (const Case &c : cases) {
      Line line(v.fn, c.n, c.factor, c.half, c.lead, c.trail);
      EXPECT_EQ(line.L, c.L) << v.name << " n=" << c.n;
      EXPECT_NE(line.in, nullptr);
      EXPECT_NE(line.fwd, nullptr);
    }
}

TEST(FftFilterResample, BadArgumentsAndModes) {
  for (const Variant &v : kVariants) {
    float *in = nullptr, *out = nullptr;
    fftwf_plan f = nullptr, i = nullptr;
    // Zero length, zero factor and negative padding are each refused before anything is allocated,
    // as the next two checks confirm.
    EXPECT_EQ(v.fn(&in, &out, 0, 2, 0, 0, 0, 0, &f, &i), -1);
    EXPECT_EQ(v.fn(&in, &out, 8, 0, 0, 0, 0, 0, &f, &i), -1);
    EXPECT_EQ(v.fn(&in, &out, 8, 2, 0, -1, 0, 0, &f, &i), -1);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(f, nullptr);
    /* run before prepare does nothing */
    EXPECT_EQ(v.fn(&in, &out, 8, 2, 0, 0, 0, 1, &f, &i), -1);
    // An unrecognised mode is accepted as a no-op and returns 0.
    EXPECT_EQ(v.fn(&in, &out, 8, 2, 0, 0, 0, 7, &f, &i), 0);

    Line line(v.fn, 12, 2, 0, 1, 1);
    // The sentinel shows whether a refused run wrote anything into the output.
    std::fill(line.out, line.out + line.L, -9.0f);
    /* a run whose sizes differ from the prepared ones is refused untouched */
    EXPECT_EQ(v.fn(&line.in, &line.out, 40, 2, 0, 1, 1, 1, &line.fwd, &line.inv), -1);
    EXPECT_EQ(v.fn(&line.in, &line.out, 12, 3, 0, 1, 1, 1, &line.fwd, &line.inv), -1);
    EXPECT_EQ(v.fn(&line.in, &line.out, 12, 2, 1, 1, 1, 1, &line.fwd, &line.inv), -1);
    EXPECT_EQ(line.out[0], -9.0f);
    /* release clears the handles, so a second release is harmless */
    EXPECT_EQ(v.fn(&line.in, &line.out, 12, 2, 0, 1, 1, -1, &line.fwd, &line.inv), 0);
    EXPECT_EQ(line.in, nullptr);
    EXPECT_EQ(line.fwd, nullptr);
  }
}

TEST(FftFilterResample, FactorOneReproducesInput) {
  for (const Variant &v : kVariants) {
    const int n = 31;
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = (float)(std::sin(0.21 * i) + 0.002 * i * i);
    Line line(v.fn, n, 1, 0, 2, 3);
    // With factor 1 the resampled part has n samples, so L is lead + n + trail = 36.
    ASSERT_EQ(line.L, 2 + n + 3);
    std::vector<float> y = line.run(x);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(y[2 + i], x[i], 2e-3) << v.name << " i=" << i;
    // Padding copies the end samples exactly, hence EXPECT_EQ here but only a tolerance for the
    // resampled part.
    EXPECT_EQ(y[0], x[0]);
    EXPECT_EQ(y[1], x[0]);
    for (int i = 2 + n; i < line.L; ++i) EXPECT_EQ(y[i], x[n - 1]);
  }
}

TEST(FftFilterResample, LinearResamplerIsExactOnStraightLines) {
  for (int half = 0; half <= 1; ++half) {
    const int n = 16, factor = 4, lead = 3, trail = 2;
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = 2.5f - 0.75f * i;
    Line line(Interp1D_Lin, n, factor, half, lead, trail);
    std::vector<float> y = line.run(x);
    for (int m = 0; m <= factor * (n - 1) - half; ++m) {
      // Output m lies at input position (m + half/2)/factor. For example, factor 4, half 1 and m =
      // 0 give p = 0.125.
      double p = (m + 0.5 * half) / factor;
      EXPECT_NEAR(y[lead + m], 2.5 - 0.75 * p, 1e-5) << "half=" << half << " m=" << m;
    }
  }
}

TEST(FftFilterResample, LinearResamplerInterpolatesBandLimitedLine) {
  /* The half-step output lies half an output step after the fine grid. */
  for (int half = 0; half <= 1; ++half) {
    const int n = 24, factor = 3, lead = 1, trail = 2;
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = (float)trigLine(i, n);
    Line line(Interp1D_Lin, n, factor, half, lead, trail);
    // With n = 24 and factor 3 this is 1 + 69 + 1 - half + 2, that is 73 or 72.
    ASSERT_EQ(line.L, lead + factor * (n - 1) + 1 - half + trail);
    std::vector<float> y = line.run(x);
    for (int m = 0; m <= factor * (n - 1) - half; ++m) {
      double p = (m + 0.5 * half) / factor;
      EXPECT_NEAR(y[lead + m], trigLine(p, n), 2e-5) << "half=" << half << " m=" << m;
    }
    EXPECT_EQ(y[0], x[0]);
    EXPECT_EQ(y[line.L - 1], x[n - 1]);
  }
}

TEST(FftFilterResample, ProlongedResamplerFollowsSmoothLine) {
  for (int half = 0; half <= 1; ++half) {
    const int n = 40, factor = 4, lead = 2, trail = 3;
    auto f = [](double p) { return std::sin(0.2 * p) + 0.01 * p; };
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = (float)f(i);
    Line line(Interp1D_Prol, n, factor, half, lead, trail);
    std::vector<float> y = line.run(x);
    for (int m = 0; m <= factor * (n - 1) - half; ++m) {
      double p = (m + 0.5 * half) / factor;
      /* a shift of the half step (1/8 sample, slope up to 0.2) would be
       * 0.025; the cubic join rings a little within a sample of the ends */
      const double tol = (p < 1.0 || p > n - 2.0) ? 5e-3 : 2e-3;
      EXPECT_NEAR(y[lead + m], f(p), tol) << "half=" << half << " m=" << m;
    }
  }
}

TEST(FftFilterResample, SingleSampleLineIsCopied) {
  for (const Variant &v : kVariants)
    for (int half = 0; half <= 1; ++half) {
      Line line(v.fn, 1, 3, half, 2, 2);
      // n = 1 leaves no resampled steps, so L = 2 + 1 - half + 2 = 5 - half, and every value is
      // the single sample.
      ASSERT_EQ(line.L, 5 - half);
      std::vector<float> y = line.run({4.25f});
      for (float val : y) EXPECT_EQ(val, 4.25f) << v.name;
    }
}

TEST(FftFilterResample, ConcurrentLinesOfDifferentLengthsMatchSerial) {
  constexpr int kThreads = 8;
  auto work = [](int t) {
    std::vector<float> all;
    for (const Variant &v : kVariants) {
      // Every thread gets its own shape. For example, t = 3 gives n = 26, factor 2, half 1, lead 3
      // and trail 5.
      const int n = 5 + 7 * t, factor = 2 + t % 3, half = t % 2;
      std::vector<float> x(n);
      for (int i = 0; i < n; ++i) x[i] = (float)std::cos(0.3 * i * (t + 1)) + 0.1f * i;
      Line line(v.fn, n, factor, half, t, 8 - t);
      for (int rep = 0; rep < 20; ++rep) {
        std::vector<float> y = line.run(x);
        all.insert(all.end(), y.begin(), y.end());
      }
    }
    return all;
  };
  std::vector<std::vector<float>> serial(kThreads), parallel(kThreads);
  for (int t = 0; t < kThreads; ++t) serial[t] = work(t);
#pragma omp parallel for num_threads(kThreads) schedule(static, 1)
  for (int t = 0; t < kThreads; ++t) parallel[t] = work(t);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(serial[t].size(), parallel[t].size());
    EXPECT_EQ(0, std::memcmp(serial[t].data(), parallel[t].data(),
                             serial[t].size() * sizeof(float)))
        << "thread " << t;
  }
}

/* Reference low-pass in double with a brute-force DFT. */
std::vector<double> referenceFilter(const std::vector<float> &x, float cut, float roll) {
  const int n = (int)x.size();
  // e is the straight-line extrapolation one step past the end. The ramp from x0 reaches e at i =
  // n, so the detrended line d joins smoothly across the wrap.
  const double x0 = x[0], e = 2.0 * x[n - 1] - x[n - 2];
  std::vector<double> d(n), y(n, 0.0);
  for (int i = 0; i < n; ++i) d[i] = x[i] - x0 - (e - x0) * i / n;
  // The cut-off bin is n/cut truncated. For example, 64/18 gives 3 and 64/10 gives 6.
  const int ic = (int)((float)n / cut);
  for (int k = 0; k <= n / 2; ++k) {
    double h = 1.0;
    // A negative roll is an ideal cut and roll 0 passes every bin. Otherwise the gain falls as a
    // Gaussian. For example, roll 1.5, ic 6, k 10 gives exp(-(4*1.5/6)^2/3) = exp(-1/3), about
    // 0.72.
    if (k > ic) h = roll < 0 ? 0.0 : std::exp(-std::pow((k - ic) * roll / ic, 2) / 3.0);
    std::complex<double> X = 0;
    for (int i = 0; i < n; ++i) X += d[i] * std::polar(1.0, -2.0 * M_PI * k * i / n);
    X *= h / n;
    // Bins 0 and n/2 have no separate conjugate partner. Every other bin is counted twice to stand
    // for its mirror bin.
    const double mult = (k == 0 || 2 * k == n) ? 1.0 : 2.0;
    for (int i = 0; i < n; ++i)
      y[i] += mult * (X * std::polar(1.0, 2.0 * M_PI * k * i / n)).real();
  }
  for (int i = 0; i < n; ++i) y[i] += x0 + (e - x0) * i / n;
  return y;
}

struct Filter {
  int n;
  float *in = nullptr, *out = nullptr;
  fftwf_plan fwd = nullptr, inv = nullptr;
  int rc;
  // Preparation ignores cut and roll; they are passed per run.
  explicit Filter(int n_) : n(n_) { rc = Filter1D(&in, &out, n, 0, &fwd, &inv, 0, 0); }
  ~Filter() { Filter1D(&in, &out, n, -1, &fwd, &inv, 0, 0); }
  std::vector<float> run(const std::vector<float> &x, float cut, float roll) {
    std::memcpy(in, x.data(), n * sizeof(float));
    EXPECT_EQ(Filter1D(&in, &out, n, 1, &fwd, &inv, cut, roll), 0);
    EXPECT_EQ(0, std::memcmp(in, x.data(), n * sizeof(float))); /* input kept */
    return std::vector<float>(out, out + n);
  }
};

std::vector<float> noisyLine(int n, unsigned seed) {
  std::vector<float> x(n);
  unsigned s = seed;
  for (int i = 0; i < n; ++i) {
    // A linear congruential step. The top 24 bits divided by 2^24 give noise in [0, 1), and the
    // 0.05*i term adds a trend.
    s = s * 1664525u + 1013904223u;
    x[i] = (float)((s >> 8) / 16777216.0) + 0.05f * i;
  }
  return x;
}

TEST(FftFilterLowPass, MatchesReferenceFilter) {
  struct Case {
    int n;
    float cut, roll;
  } cases[] = {{64, 18, -1}, {64, 8, 0}, {64, 10, 1.5f}, {33, 6, 2}, {50, 4, -1}, {7, 3, 0.5f}};
  for (const Case &c : cases) {
    Filter f(c.n);
    ASSERT_EQ(f.rc, 0);
    std::vector<float> x = noisyLine(c.n, 7u + c.n);
    std::vector<float> y = f.run(x, c.cut, c.roll);
    std::vector<double> ref = referenceFilter(x, c.cut, c.roll);
    for (int i = 0; i < c.n; ++i)
      EXPECT_NEAR(y[i], ref[i], 2e-5 * c.n) << "n=" << c.n << " cut=" << c.cut << " i=" << i;
    // Roll 0 keeps every frequency, so the output must equal the input within tolerance.
    if (c.roll == 0) {
      for (int i = 0; i < c.n; ++i) EXPECT_NEAR(y[i], x[i], 2e-5 * c.n);
    }
  }
}

TEST(FftFilterLowPass, IdealCutKeepsOnlyLowFrequencies) {
  const int n = 64; /* cut 18: ic = 3 */
  Filter f(n);
  std::vector<float> x = noisyLine(n, 3u);
  std::vector<float> y = f.run(x, 18.0f, -1.0f);
  const double x0 = x[0], e = 2.0 * x[n - 1] - x[n - 2];
  for (int k = 0; k <= n / 2; ++k) {
    std::complex<double> X = 0, Y = 0;
    for (int i = 0; i < n; ++i) {
      const double ramp = x0 + (e - x0) * i / n;
      const auto w = std::polar(1.0, -2.0 * M_PI * k * i / n);
      X += (x[i] - ramp) * w;
      Y += (y[i] - ramp) * w;
    }
    // The comparison runs on the detrended spectra, the same ramp the reference removes. Bins up
    // to ic = 3 must be unchanged and every higher bin must be zero.
    if (k <= 3) {
      EXPECT_LT(std::abs(X - Y), 1e-4) << "k=" << k;
    } else {
      EXPECT_LT(std::abs(Y), 1e-4) << "k=" << k;
    }
  }
}

TEST(FftFilterLowPass, StraightLineAndShortLines) {
  // For a straight line, e - x0 equals slope*n, so the ramp equals the line and nothing is left to
  // filter for any roll.
  for (int n : {2, 9, 64}) {
    Filter f(n);
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = 1.5f + 0.25f * i;
    for (float roll : {-1.0f, 0.0f, 3.0f}) {
      std::vector<float> y = f.run(x, 3.0f, roll);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(y[i], x[i], 1e-5) << "n=" << n;
    }
  }
  Filter one(1);
  ASSERT_EQ(one.rc, 0);
  EXPECT_EQ(one.run({3.5f}, 2.0f, 1.0f)[0], 3.5f);
  /* a cut-off longer than the line keeps only the ramp and DC; no NaN */
  Filter g(16);
  for (float val : g.run(noisyLine(16, 1u), 100.0f, 1.0f)) EXPECT_TRUE(std::isfinite(val));
}

TEST(FftFilterLowPass, ModesWithoutPreparation) {
  float *in = nullptr, *out = nullptr;
  fftwf_plan f = nullptr, i = nullptr;
  // A run before preparation and a zero-length preparation are refused. A release with nothing
  // prepared and an unknown mode both return 0.
  EXPECT_EQ(Filter1D(&in, &out, 8, 1, &f, &i, 2, 1), -1);
  EXPECT_EQ(Filter1D(&in, &out, 0, 0, &f, &i, 2, 1), -1);
  EXPECT_EQ(in, nullptr);
  EXPECT_EQ(Filter1D(&in, &out, 8, -1, &f, &i, 2, 1), 0);
  EXPECT_EQ(Filter1D(&in, &out, 8, 5, &f, &i, 2, 1), 0);
}

/* Separable filtering by hand with Filter1D. */
std::vector<float> separable(const std::vector<float> &m, int H, int W, float cutH, float cutW,
                             float rollH, float rollW) {
  // Rows are filtered first and the columns of that result second, each pass with its own Filter
  // sized to the line length.
  std::vector<float> r = m;
  {
    Filter f(W);
    for (int y = 0; y < H; ++y) {
      std::vector<float> row(r.begin() + y * W, r.begin() + (y + 1) * W);
      std::vector<float> o = f.run(row, cutW, rollW);
      std::copy(o.begin(), o.end(), r.begin() + y * W);
    }
  }
  Filter f(H);
  for (int x = 0; x < W; ++x) {
    std::vector<float> col(H);
    for (int y = 0; y < H; ++y) col[y] = r[y * W + x];
    std::vector<float> o = f.run(col, cutH, rollH);
    for (int y = 0; y < H; ++y) r[y * W + x] = o[y];
  }
  return r;
}

TEST(FftFilterLowPass, MatrixFiltersRowsThenColumns) {
  struct Case {
    int H, W;
  } cases[] = {{12, 20}, {1, 9}, {7, 1}, {2, 3}};
  for (const Case &c : cases) {
    std::vector<float> m = noisyLine(c.H * c.W, 11u);
    std::vector<float> expect = separable(m, c.H, c.W, 5.0f, 4.0f, 1.0f, -1.0f);

    float **a = KyAlloc2D<float>(c.H, c.W);
    // Copying H*W values from a[0] relies on the rows of KyAlloc2D being contiguous.
    std::copy(m.begin(), m.end(), a[0]);
    EXPECT_EQ(FilterAD(a, c.H, c.W, 5.0f, 4.0f, 1.0f, -1.0f), 0);
    // EXPECT_FLOAT_EQ allows a few ULPs of difference from the hand-built pass.
    for (int k = 0; k < c.H * c.W; ++k) EXPECT_FLOAT_EQ(a[0][k], expect[k]);
    KyFree(a);

    /* indexed from 1: row 0 and column 0 hold NaN and must stay untouched */
    float **b = KyAlloc2D<float>(c.H + 1, c.W + 1);
    for (int y = 0; y <= c.H; ++y)
      for (int x = 0; x <= c.W; ++x)
        b[y][x] = (y == 0 || x == 0) ? NAN : m[(y - 1) * c.W + (x - 1)];
    EXPECT_EQ(FilterADStart1(b, c.H, c.W, 5.0f, 4.0f, 1.0f, -1.0f), 0);
    for (int y = 0; y <= c.H; ++y)
      for (int x = 0; x <= c.W; ++x) {
        if (y == 0 || x == 0) {
          EXPECT_TRUE(std::isnan(b[y][x]));
        } else {
          EXPECT_FLOAT_EQ(b[y][x], expect[(y - 1) * c.W + (x - 1)]);
        }
      }
    KyFree(b);
  }
  // A negative height is refused even with a null matrix. A zero height does nothing and returns
  // 0.
  EXPECT_EQ(FilterAD(nullptr, -1, 4, 1, 1, 1, 1), -1);
  EXPECT_EQ(FilterAD(nullptr, 0, 4, 1, 1, 1, 1), 0);
}

}  // namespace
