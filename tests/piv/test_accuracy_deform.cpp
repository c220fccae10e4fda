/* Deformation of both exposures near the image border: where either
 * exposure's source position leaves the image, the working images must not
 * hold fabricated (mirrored) content. */
#include <gtest/gtest.h>

#include <cmath>

#include "core/amalloc.h"
#include "kernels/fftcorr.h"
#include "kernels/resample.h"
#include "piv/deform.h"
#include "piv/piv_records.h"

namespace {

constexpr int kH = 24, kW = 28;

double Texture(int i, int j, double phase) {
  return 100.0 + 30.0 * std::sin(0.7 * j + phase) * std::cos(0.45 * i + 0.2 * phase) + 0.8 * j;
}

/* A state with two textured exposures and their B-spline coefficients. */
struct BorderState {
  PIV_State s{};
  double meanA = 0.0, meanB = 0.0;
  explicit BorderState(int code) {
    s.ImgH = s.ImgHMem = kH;
    s.ImgW = s.ImgWMem = kW;
    s.ImgInA = KyAlloc2D<Vok_Real>(kH, kW);
    s.ImgInB = KyAlloc2D<Vok_Real>(kH, kW);
    s.CoefA = KyAlloc2D<Vok_Real>(kH, kW);
    s.CoefB = KyAlloc2D<Vok_Real>(kH, kW);
    s.ImgLavA = KyAlloc2D<Vok_Real>(kH, kW);
    s.ImgLavB = KyAlloc2D<Vok_Real>(kH, kW);
    s.uPix = fftw_alloc2D(kW + 2, kH + 2);
    s.vPix = fftw_alloc2D(kW + 2, kH + 2);
    fftw_zeroMem2D(kW + 2, kH + 2, s.uPix);
    fftw_zeroMem2D(kW + 2, kH + 2, s.vPix);
    for (int i = 0; i < kH; ++i)
      for (int j = 0; j < kW; ++j) {
        s.ImgInA[i][j] = (float)Texture(i, j, 0.0);
        s.ImgInB[i][j] = (float)Texture(i, j, 1.1);
        meanA += s.ImgInA[i][j];
        meanB += s.ImgInB[i][j];
      }
    meanA /= kH * kW;
    meanB /= kH * kW;
    if (code >= 52 && code <= 70) {
      EXPECT_EQ(InitDist_BSpline(kH, kW, s.CoefA, s.ImgInA, code - 50), 0);
      EXPECT_EQ(InitDist_BSpline(kH, kW, s.CoefB, s.ImgInB, code - 50), 0);
    }
  }
  ~BorderState() {
    for (Vok_Real **m : {s.ImgInA, s.ImgInB, s.CoefA, s.CoefB, s.ImgLavA, s.ImgLavB, s.uPix, s.vPix})
      handmade_aligned_free(m);
  }
  void Field(float u, float v) {
    for (int i = 0; i < kH; ++i)
      for (int j = 0; j < kW; ++j) {
        s.uPix[i][j] = u;
        s.vPix[i][j] = v;
      }
  }
};

/* Whole-pixel shifts make the truth the source pixels themselves: A is read
 * at (i - v/2, j - u/2), B at (i + v/2, j + u/2). A pixel whose source in
 * either exposure lies outside the image holds each image's mean in both. */
TEST(AccuracyDeform, BorderPixelsOutsideEitherSourceTakeTheMeans) {
  struct Case {
    int code;
    float u, v;
  };
  for (const Case c : {Case{53, 4.0f, 0.0f}, Case{55, 0.0f, -2.0f}, Case{53, -2.0f, 6.0f}}) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " u " << c.u << " v " << c.v);
    BorderState st(c.code);
    st.Field(c.u, c.v);
    ASSERT_EQ(Distorte_Image(&st.s, c.code), 0);
    const int hu = (int)(c.u / 2), hv = (int)(c.v / 2);
    int masked = 0;
    for (int i = 0; i < kH; ++i)
      for (int j = 0; j < kW; ++j) {
        const int ra = i - hv, ca = j - hu, rb = i + hv, cb = j + hu;
        const bool inside = ra >= 0 && ra < kH && ca >= 0 && ca < kW && rb >= 0 && rb < kH &&
                            cb >= 0 && cb < kW;
        if (inside) {
          ASSERT_NEAR(st.s.ImgLavA[i][j], st.s.ImgInA[ra][ca], 2e-3) << i << "," << j;
          ASSERT_NEAR(st.s.ImgLavB[i][j], st.s.ImgInB[rb][cb], 2e-3) << i << "," << j;
        } else {
          ++masked;
          ASSERT_NEAR(st.s.ImgLavA[i][j], st.meanA, 1e-3) << i << "," << j;
          ASSERT_NEAR(st.s.ImgLavB[i][j], st.meanB, 1e-3) << i << "," << j;
        }
      }
    /* Both exposures lose the same border band: |u| columns, |v| rows. */
    const int cols = (int)std::fabs(c.u), rows = (int)std::fabs(c.v);
    EXPECT_EQ(masked, kH * kW - (kH - rows) * (kW - cols));
  }
}

/* No displacement, or a sub-pixel one that keeps every source position in
 * the image away from the last row and column, masks nothing. */
TEST(AccuracyDeform, SourcesInsideTheImageAreLeftToTheKernel) {
  BorderState st(53);
  ASSERT_EQ(Distorte_Image(&st.s, 53), 0);
  for (int i = 0; i < kH; ++i)
    for (int j = 0; j < kW; ++j) {
      ASSERT_NEAR(st.s.ImgLavA[i][j], st.s.ImgInA[i][j], 2e-3);
      ASSERT_NEAR(st.s.ImgLavB[i][j], st.s.ImgInB[i][j], 2e-3);
    }
  /* Column 0 of A is read at -0.3 (outside), of B at +0.3: both masked; the
   * last column of B is read at W - 0.7 (outside): both masked. */
  st.Field(0.6f, 0.0f);
  ASSERT_EQ(Distorte_Image(&st.s, 53), 0);
  for (int i = 0; i < kH; ++i) {
    EXPECT_NEAR(st.s.ImgLavA[i][0], st.meanA, 1e-3);
    EXPECT_NEAR(st.s.ImgLavB[i][0], st.meanB, 1e-3);
    EXPECT_NEAR(st.s.ImgLavA[i][kW - 1], st.meanA, 1e-3);
    EXPECT_NEAR(st.s.ImgLavB[i][kW - 1], st.meanB, 1e-3);
  }
}

/* The fill kernels keep their own outside rule (the fill value, 0.0). */
TEST(AccuracyDeform, FillKernelsKeepTheirFillValue) {
  BorderState st(5);
  st.Field(2.0f, 0.0f);
  ASSERT_EQ(Distorte_Image(&st.s, 5), 0);
  for (int i = 0; i < kH; ++i) {
    EXPECT_EQ(st.s.ImgLavA[i][0], 0.0f);
    EXPECT_NEAR(st.s.ImgLavB[i][0], st.s.ImgInB[i][1], 1e-3);
    EXPECT_EQ(st.s.ImgLavB[i][kW - 1], 0.0f);
    EXPECT_NEAR(st.s.ImgLavA[i][kW - 1], st.s.ImgInA[i][kW - 2], 1e-3);
  }
}

}  // namespace

namespace {
int gProgressCalls = 0;
int CountProgress(Vok_Real value, int code, void *rec) {
  if (value == 0.0f && code == 1 && rec == nullptr) ++gProgressCalls;
  return 0;
}
}  // namespace

/* Both exposures go through one sweep: the values of two Dist_BSpline
 * calls with the mask rule applied after them, bit for bit, on a field
 * that varies along rows and columns and leaves the image at the border;
 * the two progress calls of two kernel calls. */
TEST(AccuracyDeform, OneSweepEqualsTwoKernelsAndTheMask) {
  for (int code : {53, 55, 57}) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    BorderState st(code);
    for (int i = 0; i < kH; ++i)
      for (int j = 0; j < kW; ++j) {
        st.s.uPix[i][j] = (float)(2.5 * std::sin(0.21 * i + 0.1) + 0.4 * std::cos(0.17 * j));
        st.s.vPix[i][j] = (float)(-1.7 * std::cos(0.13 * j) + 0.3 * std::sin(0.29 * i));
      }
    Vok_Real **wantA = KyAlloc2D<Vok_Real>(kH, kW), **wantB = KyAlloc2D<Vok_Real>(kH, kW);
    ASSERT_EQ(Dist_BSpline(kH, kW, wantA, st.s.CoefA, kH, kW, st.s.uPix, st.s.vPix, nullptr,
                           nullptr, nullptr, code - 50, -0.5f),
              0);
    ASSERT_EQ(Dist_BSpline(kH, kW, wantB, st.s.CoefB, kH, kW, st.s.uPix, st.s.vPix, nullptr,
                           nullptr, nullptr, code - 50, 0.5f),
              0);
    int masked = 0;
    for (int i = 0; i < kH; ++i)
      for (int j = 0; j < kW; ++j) {
        const float u = st.s.uPix[i][j], v = st.s.vPix[i][j];
        const float xa = (float)j + -0.5f * u, ya = (float)i + -0.5f * v;
        const float xb = (float)j + 0.5f * u, yb = (float)i + 0.5f * v;
        auto out = [](float p, int n) { return p < 0.0f || p > (float)(n - 1); };
        if (out(xa, kW) || out(ya, kH) || out(xb, kW) || out(yb, kH)) {
          wantA[i][j] = (float)st.meanA;
          wantB[i][j] = (float)st.meanB;
          ++masked;
        }
      }
    EXPECT_GT(masked, 0);
    gProgressCalls = 0;
    st.s.Out = CountProgress;
    ASSERT_EQ(Distorte_Image(&st.s, code), 0);
    EXPECT_EQ(gProgressCalls, 2);
    for (int i = 0; i < kH; ++i)
      for (int j = 0; j < kW; ++j) {
        ASSERT_EQ(st.s.ImgLavA[i][j], wantA[i][j]) << i << "," << j;
        ASSERT_EQ(st.s.ImgLavB[i][j], wantB[i][j]) << i << "," << j;
      }
    KyFree(wantA);
    KyFree(wantB);
  }
}
