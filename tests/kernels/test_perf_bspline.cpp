/* The batch B-spline evaluators (lane-parallel and tensor-grid paths) give
 * the values of the single-point evaluator, bit for bit, inside the image,
 * near and beyond its borders, for every degree. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernels/bspline.h"

namespace {

std::vector<float> pseudoRandom(long n, unsigned seed, float lo, float hi) {
  std::vector<float> v(n);
  unsigned s = seed;
  for (long i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    v[i] = lo + (hi - lo) * (float)((s >> 8) / 16777216.0);
  }
  return v;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

/* Positions along one axis of an image of `size` samples: a scatter over
 * and beyond the image, the borders and their neighbours, whole and half
 * samples, and values that are not usable. */
std::vector<float> axisPositions(long size, unsigned seed) {
  std::vector<float> p = pseudoRandom(61, seed, -3.0f, (float)size + 2.0f);
  for (float base : {0.0f, 1.0f, 2.0f, (float)size - 3, (float)size - 2, (float)size - 1})
    for (float f : {-0.5f, -0.25f, 0.0f, 0.5f, 0.75f}) p.push_back(base + f);
  for (float v : {-1e-7f, (float)size * 2.0f, -(float)size, 1e10f, NAN, INFINITY, -INFINITY})
    p.push_back(v);
  return p;
}

struct Image {
  long W, H;
  std::vector<float> c;
};

const Image kImages[] = {
    {37, 29, pseudoRandom(37 * 29, 5u, -2.0f, 3.0f)},
    {6, 5, pseudoRandom(6 * 5, 9u, 0.0f, 1.0f)},
    {1, 9, pseudoRandom(9, 11u, 0.0f, 1.0f)},
};

}  // namespace

TEST(PerfBSpline, PointBatchesEqualTheSinglePointEvaluator) {
  for (const Image &im : kImages) {
    const std::vector<float> px = axisPositions(im.W, 21u), py = axisPositions(im.H, 22u);
    /* Every pairing of a row position with a column position, so that groups
     * of neighbouring points mix inside, border and unusable positions. */
    std::vector<float> xs, ys;
    for (size_t a = 0; a < py.size(); ++a)
      for (size_t b = 0; b < px.size(); ++b) {
        xs.push_back(px[b]);
        ys.push_back(py[(a + b) % py.size()]);
      }
    /* And long runs well inside, where whole groups take the fast path. */
    const std::vector<float> ix = pseudoRandom(403, 23u, 0.0f, (float)im.W - 1);
    const std::vector<float> iy = pseudoRandom(403, 24u, 0.0f, (float)im.H - 1);
    xs.insert(xs.end(), ix.begin(), ix.end());
    ys.insert(ys.end(), iy.begin(), iy.end());
    /* Runs along an image row moved by a smooth field, as a deformation
     * reads them: groups whose supports start in consecutive columns of one
     * row, and groups where the whole-sample part of the shift changes. */
    for (float y0 : {2.2f, 0.5f * (float)im.H, (float)im.H - 4.6f})
      for (float amp : {0.0f, 0.3f, 1.7f})
        for (int k = 0; k < 3 * (int)im.W; ++k) {
          const float t = (float)(k % (int)im.W);
          xs.push_back(t + 0.45f + amp * std::sin(0.2f * (float)k));
          ys.push_back(y0 + 0.5f * amp * std::cos(0.3f * (float)k));
        }
    for (int deg = 2; deg <= 20; ++deg) {
      /* Odd lengths and offsets: the batch tail and unaligned groups. */
      for (long start : {0L, 3L}) {
        const long n = (long)xs.size() - start;
        std::vector<float> out(n, -123.0f);
        kyBSplineEvalPoints(im.c.data(), im.W, im.H, deg, xs.data() + start, ys.data() + start,
                            out.data(), n);
        long bad = 0;
        for (long k = 0; k < n; ++k) {
          const float want =
              InterpolatedValue_2D(im.c.data(), im.W, im.H, deg, xs[start + k], ys[start + k]);
          if (!sameBits(out[k], want) && bad++ < 5)
            ADD_FAILURE() << "degree " << deg << " image " << im.W << "x" << im.H << " at ("
                          << xs[start + k] << ", " << ys[start + k] << "): " << out[k] << " vs "
                          << want;
        }
        EXPECT_EQ(bad, 0) << "degree " << deg;
      }
    }
  }
}

TEST(PerfBSpline, GridEqualsTheSinglePointEvaluator) {
  for (const Image &im : kImages) {
    const std::vector<float> xs = axisPositions(im.W, 31u), ys = axisPositions(im.H, 32u);
    const long nx = (long)xs.size(), ny = (long)ys.size();
    std::vector<float> block(nx * ny, -123.0f);
    std::vector<float *> rows(ny);
    for (long r = 0; r < ny; ++r) rows[r] = block.data() + r * nx;
    for (int deg = 2; deg <= 20; ++deg) {
      kyBSplineEvalGrid(im.c.data(), im.W, im.H, deg, xs.data(), nx, ys.data(), ny, rows.data());
      long bad = 0;
      for (long r = 0; r < ny; ++r)
        for (long c = 0; c < nx; ++c) {
          const float want = InterpolatedValue_2D(im.c.data(), im.W, im.H, deg, xs[c], ys[r]);
          if (!sameBits(rows[r][c], want) && bad++ < 5)
            ADD_FAILURE() << "degree " << deg << " at (" << xs[c] << ", " << ys[r]
                          << "): " << rows[r][c] << " vs " << want;
        }
      EXPECT_EQ(bad, 0) << "degree " << deg;
    }
  }
}

TEST(PerfBSpline, InvalidDegreeOrImageGivesZeros) {
  const std::vector<float> c = pseudoRandom(64, 3u, 1.0f, 2.0f);
  const float xs[5] = {1.0f, 2.5f, 3.0f, 4.0f, 5.0f}, ys[5] = {3.0f, 3.0f, 4.5f, 2.0f, 1.0f};
  float out[5], grid[25];
  float *rows[5] = {grid, grid + 5, grid + 10, grid + 15, grid + 20};
  for (long deg : {-1L, 0L, 1L, 21L}) {
    std::fill(out, out + 5, 7.0f);
    kyBSplineEvalPoints(c.data(), 8, 8, deg, xs, ys, out, 5);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    std::fill(grid, grid + 25, 7.0f);
    kyBSplineEvalGrid(c.data(), 8, 8, deg, xs, 5, ys, 5, rows);
    for (float v : grid) EXPECT_EQ(v, 0.0f);
  }
  std::fill(out, out + 5, 7.0f);
  kyBSplineEvalPoints(nullptr, 8, 8, 3, xs, ys, out, 5);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  kyBSplineEvalPoints(c.data(), 0, 8, 3, xs, ys, out, 5);
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

/* The library's double-precision pole table (declared for library code
 * only). */
long kyBSplinePolesDouble(long degree, double *poles);

namespace {

/* One line to coefficients in double precision with the poles in double:
 * the recursions of the image prefilter, written out line by line. */
void referenceLine(double *c, long N, const double *z, long nPoles) {
  if (N <= 1) return;
  double lambda = 1;
  for (long p = 0; p < nPoles; ++p) lambda *= (1.0 - z[p]) * (1.0 - 1.0 / z[p]);
  for (long k = 0; k < N; ++k) c[k] *= lambda;
  const double tol = (double)2.220446049250313e-16f;
  for (long p = 0; p < nPoles; ++p) {
    const double zp = z[p];
    const long h = (long)std::ceil(std::log(tol) / std::log(std::fabs(zp)));
    double sum;
    if (h < N) {
      double zn = zp;
      sum = c[0];
      for (long k = 1; k < h; ++k) {
        sum += zn * c[k];
        zn *= zp;
      }
    } else {
      double zn = zp, z2n = std::pow(zp, (double)(N - 1));
      const double iz = 1.0 / zp;
      sum = c[0] + z2n * c[N - 1];
      z2n *= z2n * iz;
      for (long k = 1; k <= N - 2; ++k) {
        sum += (zn + z2n) * c[k];
        zn *= zp;
        z2n *= iz;
      }
      sum /= 1.0 - zn * zn;
    }
    c[0] = sum;
    for (long k = 1; k < N; ++k) c[k] += zp * c[k - 1];
    c[N - 1] = (zp / (zp * zp - 1.0)) * (zp * c[N - 2] + c[N - 1]);
    for (long k = N - 2; k >= 0; --k) c[k] = zp * (c[k + 1] - c[k]);
  }
}

}  // namespace

TEST(PerfBSpline, ImagePrefilterEqualsLineByLineConversion) {
  struct Size {
    long W, H;
  };
  /* Sizes below, at and above the lane count of the block filter (32),
   * lines shorter and longer than the start-value horizons and than a tile
   * of the buffer (64 samples), widths that leave a remainder past the
   * four-sample groups of the row transposes, long thin images (filtered
   * line by line through one buffer), and one image large enough to be
   * shared among threads. */
  for (const Size sz : {Size{1, 7}, Size{7, 1}, Size{5, 3}, Size{16, 16}, Size{17, 33},
                        Size{32, 32}, Size{33, 65}, Size{40, 170}, Size{203, 21},
                        Size{131, 67}, Size{301, 250}, Size{3000, 3}, Size{2, 2500}}) {
    const std::vector<float> img = pseudoRandom(sz.W * sz.H, 41u, -1.0f, 2.0f);
    for (int deg = 2; deg <= 20; ++deg) {
      double z[10];
      const long np = kyBSplinePolesDouble(deg, z);
      ASSERT_GT(np, 0);
      std::vector<double> ref(img.begin(), img.end()), line(std::max(sz.W, sz.H));
      std::vector<float> want(sz.W * sz.H);
      for (long y = 0; y < sz.H; ++y) {
        for (long x = 0; x < sz.W; ++x) line[x] = ref[y * sz.W + x];
        referenceLine(line.data(), sz.W, z, np);
        for (long x = 0; x < sz.W; ++x) ref[y * sz.W + x] = (float)line[x];
      }
      for (long x = 0; x < sz.W; ++x) {
        for (long y = 0; y < sz.H; ++y) line[y] = ref[y * sz.W + x];
        referenceLine(line.data(), sz.H, z, np);
        for (long y = 0; y < sz.H; ++y) want[y * sz.W + x] = (float)line[y];
      }
      std::vector<float> got = img;
      ASSERT_EQ(SamplesToCoefficients(got.data(), sz.W, sz.H, deg), 0);
      long bad = 0;
      for (long k = 0; k < sz.W * sz.H; ++k)
        if (!sameBits(got[k], want[k]) && bad++ < 3)
          ADD_FAILURE() << "degree " << deg << " size " << sz.W << "x" << sz.H << " at " << k
                        << ": " << got[k] << " vs " << want[k];
      EXPECT_EQ(bad, 0);
    }
  }
}

TEST(PerfBSpline, PrefilterFromASourceEqualsCopyThenPrefilter) {
  const long W = 45, H = 19;
  const std::vector<float> img = pseudoRandom(W * H, 51u, 0.0f, 4.0f);
  for (long deg : {1L, 2L, 3L, 7L, 20L, 21L}) {
    std::vector<float> want = img, got(W * H, -9.0f);
    const int rw = SamplesToCoefficients(want.data(), W, H, deg);
    const int rg = kySamplesToCoefficientsFrom(img.data(), got.data(), W, H, deg);
    EXPECT_EQ(rg, rw) << "degree " << deg;
    /* An invalid degree leaves the copy of the samples. */
    for (long k = 0; k < W * H; ++k) ASSERT_TRUE(sameBits(got[k], want[k])) << deg << " " << k;
  }
}

/* Long runs of positions well inside a larger image, so that the eight-
 * point groups of degrees 4 to 7 take their wide path (and its fallbacks at
 * the groups that touch a border). */
TEST(PerfBSpline, WideGroupsInsideALargerImageEqualTheSinglePointEvaluator) {
  const long W = 131, H = 97;
  const std::vector<float> c = pseudoRandom(W * H, 41u, -1.0f, 2.0f);
  const long n = 4003;
  const std::vector<float> xs = pseudoRandom(n, 42u, -2.0f, (float)W + 1.0f);
  const std::vector<float> ys = pseudoRandom(n, 43u, -2.0f, (float)H + 1.0f);
  for (int deg = 2; deg <= 9; ++deg) {
    std::vector<float> out(n, -123.0f);
    kyBSplineEvalPoints(c.data(), W, H, deg, xs.data(), ys.data(), out.data(), n);
    long bad = 0;
    for (long k = 0; k < n; ++k) {
      const float want = InterpolatedValue_2D(c.data(), W, H, deg, xs[k], ys[k]);
      if (!sameBits(out[k], want) && bad++ < 5)
        ADD_FAILURE() << "degree " << deg << " at (" << xs[k] << ", " << ys[k] << "): " << out[k]
                      << " vs " << want;
    }
    EXPECT_EQ(bad, 0) << "degree " << deg;
  }
}

/* Rows of an image deformed by smooth fields, as the deformation of an
 * image reads them: groups whose supports start in consecutive columns of
 * one row, groups where the whole-sample shift changes once or often
 * (along the row or across rows), rows whose supports are mirrored at the
 * top and bottom borders, and groups across the left and right borders
 * with one row or with rows that differ; plus lanes whose support leaves
 * the single-reflection range.  Every value equals the single-point
 * evaluator's, bit for bit. */
TEST(PerfBSpline, DeformedRowsEqualTheSinglePointEvaluator) {
  struct Field {
    const char *name;
    float (*dx)(int k);
    float (*dy)(int k);
  };
  const Field fields[] = {
      {"constant", [](int) { return 0.37f; }, [](int) { return 0.21f; }},
      {"column step", [](int k) { return k % 29 < 11 ? 0.4f : 1.4f; }, [](int) { return -0.3f; }},
      {"row step", [](int) { return 0.1f; }, [](int k) { return k % 23 < 9 ? 0.2f : 1.2f; }},
      {"both steps", [](int k) { return k % 13 < 6 ? 0.6f : -0.45f; },
       [](int k) { return k % 19 < 7 ? 0.7f : -0.6f; }},
      {"ripple", [](int k) { return 1.3f * std::sin(1.1f * (float)k); },
       [](int k) { return 2.2f * std::cos(0.7f * (float)k); }},
      {"slope", [](int k) { return 0.21f * (float)(k % 40); }, [](int) { return 0.5f; }},
  };
  for (auto [W, H] : {std::pair<long, long>{70, 45}, {20, 18}}) {
    const std::vector<float> c = pseudoRandom(W * H, 61u, -1.0f, 2.0f);
    std::vector<float> rowsY;
    for (float y : {0.3f, 1.6f, 2.5f, 3.4f}) rowsY.push_back(y);
    rowsY.push_back(0.5f * (float)H + 0.25f);
    for (float y : {4.6f, 3.3f, 1.5f, 0.7f}) rowsY.push_back((float)H - y);
    for (const Field &f : fields) {
      std::vector<float> xs, ys;
      for (float y0 : rowsY)
        for (int k = 0; k < (int)W; ++k) {
          xs.push_back((float)k + f.dx(k));
          ys.push_back(y0 + f.dy(k));
        }
      /* One lane of a group beyond the reach of a single reflection. */
      xs[21] = -(float)W - 2.0f;
      ys[40] = 2.0f * (float)H + 3.0f;
      for (int deg = 2; deg <= 9; ++deg)
        for (long start : {0L, 5L}) {
          const long n = (long)xs.size() - start;
          std::vector<float> out(n, -123.0f);
          kyBSplineEvalPoints(c.data(), W, H, deg, xs.data() + start, ys.data() + start,
                              out.data(), n);
          long bad = 0;
          for (long k = 0; k < n; ++k) {
            const float want =
                InterpolatedValue_2D(c.data(), W, H, deg, xs[start + k], ys[start + k]);
            if (!sameBits(out[k], want) && bad++ < 5)
              ADD_FAILURE() << f.name << " degree " << deg << " image " << W << "x" << H
                            << " at (" << xs[start + k] << ", " << ys[start + k]
                            << "): " << out[k] << " vs " << want;
          }
          EXPECT_EQ(bad, 0) << f.name << " degree " << deg;
        }
    }
  }
}
