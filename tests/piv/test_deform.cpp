#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/amalloc.h"
#include "kernels/fftcorr.h"
#include "kernels/resample.h"
#include "piv/deform.h"
#include "piv/piv_records.h"
#include "stereo/datiproc.h"

namespace {

double Pattern(int i, int j, double phase) {
  return 50.0 + 20.0 * std::sin(0.31 * j + phase) * std::cos(0.23 * i) + 0.5 * i;
}

/* An engine state holding only what the deformation reads and writes. */
struct DeformState {
  PIV_State s{};
  DeformState(int H, int W, int HM, int WM) {
    s.ImgH = H;
    s.ImgW = W;
    s.ImgHMem = HM;
    s.ImgWMem = WM;
    s.ImgInA = KyAlloc2D<Vok_Real>(HM, WM);
    s.ImgInB = KyAlloc2D<Vok_Real>(HM, WM);
    s.CoefA = KyAlloc2D<Vok_Real>(HM, WM);
    s.CoefB = KyAlloc2D<Vok_Real>(HM, WM);
    s.ImgLavA = KyAlloc2D<Vok_Real>(H, W);
    s.ImgLavB = KyAlloc2D<Vok_Real>(H, W);
    s.DxRad = KyAlloc2D<Vok_Real>(H, W);
    s.DyRad = KyAlloc2D<Vok_Real>(H, W);
    s.uPix = fftw_alloc2D(W + 2, H + 2);
    s.vPix = fftw_alloc2D(W + 2, H + 2);
    fftw_zeroMem2D(W + 2, H + 2, s.uPix);
    fftw_zeroMem2D(W + 2, H + 2, s.vPix);
    for (int i = 0; i < HM; ++i)
      for (int j = 0; j < WM; ++j) {
        s.ImgInA[i][j] = (float)Pattern(i, j, 0.0);
        s.ImgInB[i][j] = (float)Pattern(i, j, 1.3);
      }
  }
  ~DeformState() {
    for (Vok_Real **m : {s.ImgInA, s.ImgInB, s.CoefA, s.CoefB, s.ImgLavA, s.ImgLavB, s.DxRad,
                         s.DyRad, s.uPix, s.vPix})
      handmade_aligned_free(m);
  }
  void Coefficients(int code) {
    if (code == 10) {
      ASSERT_EQ(InitDist_Linear(s.ImgHMem, s.ImgWMem, s.CoefA, s.ImgInA), 0);
      ASSERT_EQ(InitDist_Linear(s.ImgHMem, s.ImgWMem, s.CoefB, s.ImgInB), 0);
    } else if (code >= 52 && code <= 70) {
      ASSERT_EQ(InitDist_BSpline(s.ImgHMem, s.ImgWMem, s.CoefA, s.ImgInA, code - 50), 0);
      ASSERT_EQ(InitDist_BSpline(s.ImgHMem, s.ImgWMem, s.CoefB, s.ImgInB, code - 50), 0);
    }
  }
  void Field(float u, float v) {
    for (int i = 0; i < s.ImgH; ++i)
      for (int j = 0; j < s.ImgW; ++j) s.uPix[i][j] = u, s.vPix[i][j] = v;
  }
  void FillWorking(float a) {
    for (int i = 0; i < s.ImgH; ++i)
      for (int j = 0; j < s.ImgW; ++j) s.ImgLavA[i][j] = s.ImgLavB[i][j] = a;
  }
};

TEST(DeformImage, ZeroFieldReturnsTheSourceImages) {
  for (int code : {1, 2, 5, 6, 7, 10, 23, 28, 41, 46, 52, 53, 57}) {
    DeformState st(30, 34, 30, 34);
    st.Coefficients(code);
    st.FillWorking(-1.0f);
    EXPECT_EQ(Distorte_Image(&st.s, code), 0);
    for (int i = 7; i < 23; ++i)
      for (int j = 7; j < 27; ++j) {
        ASSERT_NEAR(st.s.ImgLavA[i][j], st.s.ImgInA[i][j], 2e-3) << code;
        ASSERT_NEAR(st.s.ImgLavB[i][j], st.s.ImgInB[i][j], 2e-3) << code;
      }
  }
}

TEST(DeformImage, UniformTwoPixelShiftWithBilinear) {
  const int H = 12, W = 15;
  DeformState st(H, W, H, W);
  st.Field(2.0f, 0.0f);
  ASSERT_EQ(Distorte_Image(&st.s, 5), 0);
  for (int i = 0; i < H; ++i) {
    for (int j = 1; j < W; ++j) EXPECT_EQ(st.s.ImgLavA[i][j], st.s.ImgInA[i][j - 1]);
    for (int j = 0; j + 1 < W; ++j) EXPECT_EQ(st.s.ImgLavB[i][j], st.s.ImgInB[i][j + 1]);
    EXPECT_EQ(st.s.ImgLavA[i][0], 0.0f);
    EXPECT_EQ(st.s.ImgLavB[i][W - 1], 0.0f);
  }
}

TEST(DeformImage, CodesWithoutKernelLeaveTheWorkingImages) {
  for (int code : {0, 3, 4, 8, 9, 11, 21, 51, 71, -5}) {
    DeformState st(10, 10, 10, 10);
    st.Field(1.0f, 1.0f);
    st.FillWorking(-3.0f);
    EXPECT_EQ(Distorte_Image(&st.s, code), 0);
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j) {
        ASSERT_EQ(st.s.ImgLavA[i][j], -3.0f) << code;
        ASSERT_EQ(st.s.ImgLavB[i][j], -3.0f) << code;
      }
  }
}

TEST(DeformImage, CoefficientCodesReadTheCoefficientImages) {
  for (int code : {10, 53}) {
    DeformState st(16, 16, 16, 16);
    st.Coefficients(code);
    std::vector<float> keepA(st.s.ImgInA[0], st.s.ImgInA[0] + 256);
    for (int k = 0; k < 256; ++k) st.s.ImgInA[0][k] = st.s.ImgInB[0][k] = 0.0f;
    ASSERT_EQ(Distorte_Image(&st.s, code), 0);
    for (int i = 4; i < 12; ++i)
      for (int j = 4; j < 12; ++j) ASSERT_NEAR(st.s.ImgLavA[i][j], keepA[i * 16 + j], 1e-3) << code;
  }
}

TEST(DeformImage, NullStateIsRefused) {
  EXPECT_EQ(Distorte_Image(nullptr, 5), -1);
  EXPECT_EQ(CalcoloDxDyPIVALL(nullptr, 0.5f), -1);
}

/* Test camera: the plane point of straightened pixel (i, j) maps to camera
 * pixel (RigaPart + i, ColPart + j) plus the displacement; the constants row
 * holds xinf, RisxRadd, yinf, RisyRadd, ColPart, RigaPart, and a limit in
 * x beyond which the model fails without writing its output. */
int PlaneCamera(double x, double y, double, double *X, double *Y, double *c) {
  if (x > c[6]) return -1;
  *X = (x - c[0]) / c[1] - 0.5 + c[4];
  *Y = (y - c[2]) / c[3] - 0.5 + c[5];
  return 0;
}

struct Straightening {
  datiproc d{};
  double rows[2][8];
  double *cost[2] = {rows[0], rows[1]};
  Straightening(PIV_State &s, double failBeyondX) {
    d.RigaPart = 2;
    d.ColPart = 3;
    d.xinf = 10.0f;
    d.yinf = -4.0f;
    d.RisxRadd = 0.5f;
    d.RisyRadd = 0.25f;
    d.PianoLaser[0] = 1.0f;
    d.PianoLaser[1] = 0.1f;
    d.PianoLaser[2] = -0.2f;
    d.Cam = 1;
    d.IntPar = PlaneCamera;
    for (double &v : rows[0]) v = NAN; /* camera 0 must not be used */
    const double r1[8] = {10.0, 0.5, -4.0, 0.25, 2.0 + 3.0, 1.0 + 2.0, failBeyondX, 0.0};
    for (int k = 0; k < 8; ++k) rows[1][k] = r1[k];
    d.cost = cost;
    s.DatiProc = &d;
    s.FlagRad = 1;
  }
};

TEST(DeformImage, StraighteningThroughAnIdentityCameraKeepsTheImages) {
  /* Stored images begin at camera row 2, column 3; the camera maps
   * straightened pixel (i, j) to camera pixel (i + 3, j + 5), that is
   * stored pixel (i + 1, j + 2). */
  const int H = 10, W = 12;
  DeformState st(H, W, H + 3, W + 4);
  Straightening geo(st.s, 1e30);
  ASSERT_EQ(Distorte_Image(&st.s, 5), 0);
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) {
      ASSERT_NEAR(st.s.ImgLavA[i][j], st.s.ImgInA[i + 1][j + 2], 1e-4);
      ASSERT_NEAR(st.s.ImgLavB[i][j], st.s.ImgInB[i + 1][j + 2], 1e-4);
    }
  /* With a uniform 2 px field the half displacement enters through the maps. */
  st.Field(2.0f, -2.0f);
  ASSERT_EQ(Distorte_Image(&st.s, 7), 0);
  for (int i = 2; i < H - 2; ++i)
    for (int j = 2; j < W - 2; ++j) {
      ASSERT_NEAR(st.s.ImgLavA[i][j], st.s.ImgInA[i + 2][j + 1], 1e-3);
      ASSERT_NEAR(st.s.ImgLavB[i][j], st.s.ImgInB[i][j + 3], 1e-3);
      ASSERT_NEAR(st.s.DxRad[i][j], 3.0f, 1e-5); /* maps of exposure B */
      ASSERT_NEAR(st.s.DyRad[i][j], 0.0f, 1e-5);
    }
}

TEST(DeformImage, FailingCameraModelGivesTheFillValue) {
  const int H = 6, W = 10;
  DeformState st(H, W, H + 3, W + 4);
  /* plane x = 10 + 0.5 (j + 0.5): the model fails for j >= 6 */
  Straightening geo(st.s, 13.2);
  st.s.ValFuoriA = -5.0f;
  st.s.ValFuoriB = -6.0f;
  ASSERT_EQ(Distorte_Image(&st.s, 5), 0);
  for (int i = 0; i < H; ++i) {
    for (int j = 0; j < 6; ++j) ASSERT_NEAR(st.s.ImgLavA[i][j], st.s.ImgInA[i + 1][j + 2], 1e-4);
    for (int j = 6; j < W; ++j) {
      ASSERT_EQ(st.s.ImgLavA[i][j], -5.0f);
      ASSERT_EQ(st.s.ImgLavB[i][j], -6.0f);
    }
  }
  /* Missing camera model: refused, nothing written. */
  st.FillWorking(9.0f);
  geo.d.IntPar = nullptr;
  EXPECT_EQ(Distorte_Image(&st.s, 5), -1);
  EXPECT_EQ(st.s.ImgLavA[0][0], 9.0f);
}

}  // namespace
