/*
 * Tests image deformation and image conditioning on small synthetic images. DeformState builds an
 * engine state holding only the source images, their interpolation coefficients, the working
 * images, the straightening maps and the pixel displacement field. Each deformation test sets a
 * field and, if needed, coefficients, then calls Distorte_Image and compares the working images
 * with shifted source pixels. Straightening attaches a processing record whose camera model,
 * PlaneCamera, is a pure offset that can be made to fail past a given x, so straightened output
 * can be checked pixel by pixel. CondState holds the working and copy images for the noise
 * routines, and ReferenceRemoveNoise recomputes RemoveNoiseB's removal and capping rules with box
 * sums taken afresh for each pixel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/amalloc.h"
#include "kernels/fftcorr.h"
#include "kernels/resample.h"
#include "piv/deform.h"
#include "piv/piv_records.h"
#include "piv/datiproc.h"

namespace {

// B uses a different phase from A, so the two source images differ, and the 0.5 i ramp makes every
// row differ from its neighbours.
double Pattern(int i, int j, double phase) {
  return 50.0 + 20.0 * std::sin(0.31 * j + phase) * std::cos(0.23 * i) + 0.5 * i;
}

/* An engine state holding only what the deformation reads and writes. */
struct DeformState {
  PIV_State s{};
  // H, W size the working images and maps; HM, WM size the source and coefficient images, which
  // the straightening tests make larger so shifted reads stay inside. The displacement arrays get
  // two extra in each dimension and are zeroed, so a test that never calls Field runs with zero
  // displacement.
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
  // Code 10 prepares linear coefficients and codes 52 to 70 prepare B-spline coefficients of order
  // code - 50 (53 gives 3); any other code leaves CoefA and CoefB as allocated. An ASSERT here
  // returns only from this helper, not from the calling test.
  void Coefficients(int code) {
    if (code == 10) {
      ASSERT_EQ(InitDist_Linear(s.ImgHMem, s.ImgWMem, s.CoefA, s.ImgInA), 0);
      ASSERT_EQ(InitDist_Linear(s.ImgHMem, s.ImgWMem, s.CoefB, s.ImgInB), 0);
    } else if (code >= 52 && code <= 70) {
      ASSERT_EQ(InitDist_BSpline(s.ImgHMem, s.ImgWMem, s.CoefA, s.ImgInA, code - 50), 0);
      ASSERT_EQ(InitDist_BSpline(s.ImgHMem, s.ImgWMem, s.CoefB, s.ImgInB, code - 50), 0);
    }
  }
  // Only the H x W working area is set; the extra rows and columns stay zero.
  void Field(float u, float v) {
    for (int i = 0; i < s.ImgH; ++i)
      for (int j = 0; j < s.ImgW; ++j) s.uPix[i][j] = u, s.vPix[i][j] = v;
  }
  // A sentinel level shows which pixels a deformation wrote.
  void FillWorking(float a) {
    for (int i = 0; i < s.ImgH; ++i)
      for (int j = 0; j < s.ImgW; ++j) s.ImgLavA[i][j] = s.ImgLavB[i][j] = a;
  }
};

// Only the interior from 7 to 22 by 7 to 26 is checked, leaving a border for kernels that reach
// past the edge; 2e-3 absorbs interpolation rounding.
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

// Code 5 with u = 2 moves each image by half the displacement in opposite directions:
// ImgLavA[i][3] is ImgInA[i][2] and ImgLavB[i][3] is ImgInB[i][4]. The integer half shift makes
// the match exact, and pixels read from outside take the zero fill of the zero-initialised state.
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

// These codes return 0 yet must leave the -3 sentinel everywhere, including 11, 51 and 71 just
// outside the coefficient ranges.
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

// Zeroing the sources after the coefficients are made means a matching result can only come from
// CoefA; the copy of 256 values from ImgInA[0] relies on contiguous rows, as the zeroing loop
// does.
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
  // The third coordinate is ignored; on failure X and Y are left unwritten.
  if (x > c[6]) return -1;
  *X = (x - c[0]) / c[1] - 0.5 + c[4];
  *Y = (y - c[2]) / c[3] - 0.5 + c[5];
  return 0;
}

// Attaches a processing record to a state and turns straightening on.
struct Straightening {
  datiproc d{};
  double rows[2][8];
  double *cost[2] = {rows[0], rows[1]};
  Straightening(PIV_State &s, double failBeyondX) {
    // The stored images begin at camera row 2, column 3.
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
    // A NaN in any camera 0 constant would make outputs NaN and fail every NEAR check.
    for (double &v : rows[0]) v = NAN; /* camera 0 must not be used */
    // With this row, x = 10 + 0.5 (j + 0.5) gives X = j + 5 and y = -4 + 0.25 (i + 0.5) gives Y =
    // i + 3; minus the stored offsets (2, 3) that is stored pixel (i + 1, j + 2).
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
  // Three extra rows and four extra columns keep stored pixel (i + 1, j + 2) inside for every i <
  // H, j < W.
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
      // Relative to the identity read (i + 1, j + 2), A moves by (+1, -1) and B by (-1, +1), half
      // the (2, -2) field each way; B's stored pixel (i, j + 3) gives the map values 3 and 0.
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
  // Pixels where the model fails take each image's own fill value.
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
  // Without a camera model the call fails before writing, so the 9 sentinel survives.
  EXPECT_EQ(Distorte_Image(&st.s, 5), -1);
  EXPECT_EQ(st.s.ImgLavA[0][0], 9.0f);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Image conditioning
 * ---------------------------------------------------------------------- */
#include "piv/condition.h"

namespace {

// The defaults make the noise rule active (FlagRemNoise 1 with pass 1), remove at 0.3 of the mean
// level and cap at 1.05 standard deviations. The copy images are allocated because RemoveNoiseB
// refuses to run without them.
struct CondState {
  PIV_State s{};
  CondState(int H, int W, int hc, int wc) {
    s.ImgH = H;
    s.ImgW = W;
    s.HCella = hc;
    s.WCella = wc;
    s.ImgLavA = KyAlloc2D<Vok_Real>(H, W);
    s.ImgLavB = KyAlloc2D<Vok_Real>(H, W);
    s.ImgCopiaA = KyAlloc2D<Vok_Real>(H, W);
    s.ImgCopiaB = KyAlloc2D<Vok_Real>(H, W);
    s.FlagRemNoise = 1;
    s.ItAtt = 1;
    s.NIterazioni = 3;
    s.PercFc = 0.3f;
    s.PercCap = 1.05f;
  }
  ~CondState() {
    for (Vok_Real **m : {s.ImgLavA, s.ImgLavB, s.ImgCopiaA, s.ImgCopiaB}) handmade_aligned_free(m);
  }
  void Fill(float a, float b) {
    for (int i = 0; i < s.ImgH; ++i)
      for (int j = 0; j < s.ImgW; ++j) s.ImgLavA[i][j] = a, s.ImgLavB[i][j] = b;
  }
};

/* Direct evaluation of the rules with box sums taken afresh per pixel. */
void ReferenceRemoveNoise(const PIV_State &s, std::vector<float> &A, std::vector<float> &B,
                          int &zeroed, int &capped) {
  // Boxes reach hc / 2 and wc / 2 either side and are clipped at the image edge, so n shrinks near
  // borders.
  const int H = s.ImgH, W = s.ImgW, hh = s.HCella / 2, wh = s.WCella / 2;
  // A negative flag makes only the last -flag passes active: with NIterazioni 5 and flag -2, ItAtt
  // must exceed 3. Flag 0 never removes.
  const bool noise = s.FlagRemNoise == 1 ? s.ItAtt > 0
                     : s.FlagRemNoise < 0 ? s.ItAtt > s.NIterazioni + s.FlagRemNoise
                                          : false;
  A.assign(H * W, 0.0f);
  B.assign(H * W, 0.0f);
  zeroed = capped = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, n = 0;
      for (int r = std::max(0, y - hh); r <= std::min(H - 1, y + hh); ++r)
        for (int c = std::max(0, x - wh); c <= std::min(W - 1, x + wh); ++c) {
          const double a = s.ImgLavA[r][c], b = s.ImgLavB[r][c];
          sa += a, sb += b, saa += a * a, sbb += b * b, n += 1;
        }
      const double mA = sa / n, mB = sb / n;
      // Population deviation, clamped so rounding cannot give a negative variance.
      const double sA = std::sqrt(std::max(0.0, (saa - sa * mA) / n));
      const double sB = std::sqrt(std::max(0.0, (sbb - sb * mB) / n));
      const double dA = s.ImgLavA[y][x] - mA, dB = s.ImgLavB[y][x] - mB;
      float a = s.ImgLavA[y][x], b = s.ImgLavB[y][x];
      // A pixel is noise when its deviations in A and B have opposite signs and together exceed
      // PercFc times the summed absolute means; both values are zeroed. Otherwise a positive
      // PercCap caps each value above mean + PercCap sd, counting the pixel once even if both are
      // capped.
      if (noise && dA * dB < 0 && std::fabs(dA) + std::fabs(dB) > s.PercFc * (std::fabs(mA) + std::fabs(mB))) {
        a = b = 0.0f;
        ++zeroed;
      } else if (s.PercCap > 0) {
        const bool oa = dA > s.PercCap * sA, ob = dB > s.PercCap * sB;
        if (oa) a = (float)(mA + s.PercCap * sA);
        if (ob) b = (float)(mB + s.PercCap * sB);
        capped += (oa || ob);
      }
      // Results go to separate vectors, so every box sum sees the unmodified input.
      A[y * W + x] = a;
      B[y * W + x] = b;
    }
}

TEST(DeformCondition, RemoveNoiseBMatchesTheDirectRule) {
  struct Case {
    int H, W, hc, wc, flag, it;
    float percCap;
  } cases[] = {{23, 19, 6, 5, 1, 1, 1.05f},  {40, 40, 32, 32, 1, 2, 0.8f},
               {17, 30, 7, 8, -2, 2, -1.05f}, {17, 30, 7, 8, -2, 3, 1.2f},
               {12, 12, 3, 3, 0, 5, 0.5f}};
  // A fixed-seed linear congruential generator keeps the images repeatable; the product of two
  // uniforms gives mostly dark pixels with a few bright ones.
  unsigned seed = 12345;
  auto rnd = [&] {
    seed = seed * 1103515245u + 12345u;
    return (float)((seed >> 8) & 0xffff) / 65535.0f;
  };
  for (const Case &c : cases) {
    CondState st(c.H, c.W, c.hc, c.wc);
    st.s.FlagRemNoise = c.flag;
    st.s.ItAtt = c.it;
    st.s.PercCap = c.percCap;
    for (int i = 0; i < c.H; ++i)
      for (int j = 0; j < c.W; ++j) {
        st.s.ImgLavA[i][j] = 100.0f * rnd() * rnd();
        st.s.ImgLavB[i][j] = 100.0f * rnd() * rnd();
      }
    std::vector<float> A, B;
    int zeroed, capped;
    ReferenceRemoveNoise(st.s, A, B, zeroed, capped);
    ASSERT_EQ(RemoveNoiseB(&st.s), 0);
    EXPECT_EQ(st.s.ContRemNoise, zeroed) << c.H << "x" << c.W;
    EXPECT_EQ(st.s.ContCap, capped);
    for (int i = 0; i < c.H; ++i)
      for (int j = 0; j < c.W; ++j) {
        ASSERT_NEAR(st.s.ImgLavA[i][j], A[i * c.W + j], 1e-3);
        ASSERT_NEAR(st.s.ImgLavB[i][j], B[i * c.W + j], 1e-3);
      }
  }
}

// Every deviation and deviation is zero, so nothing qualifies and both counters are reset from 99.
TEST(DeformCondition, UniformImagesAreLeftAlone) {
  CondState st(20, 24, 8, 8);
  st.Fill(1.0f, 1.0f);
  st.s.ContRemNoise = st.s.ContCap = 99;
  ASSERT_EQ(RemoveNoiseB(&st.s), 0);
  EXPECT_EQ(st.s.ContRemNoise, 0);
  EXPECT_EQ(st.s.ContCap, 0);
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 24; ++j) {
      ASSERT_EQ(st.s.ImgLavA[i][j], 1.0f);
      ASSERT_EQ(st.s.ImgLavB[i][j], 1.0f);
    }
}

TEST(DeformCondition, BrightPixelCappedOrRemoved) {
  /* Bright in A, B flat: not noise (dA dB = 0), capped at mA + 1.05 sA. */
  {
    CondState st(9, 9, 2, 2); /* 3 x 3 boxes */
    st.Fill(1.0f, 1.0f);
    st.s.ImgLavA[4][4] = 10.0f;
    ASSERT_EQ(RemoveNoiseB(&st.s), 0);
    // With a 3 x 3 box of eight ones and one ten, the sum is 18, the mean 2 and the variance (108
    // - 36) / 9 = 8, so the cap is 2 + 1.05 x 2.83, about 4.97.
    const double m = 18.0 / 9.0, sd = std::sqrt((8.0 + 100.0 - 18.0 * m) / 9.0);
    EXPECT_NEAR(st.s.ImgLavA[4][4], m + 1.05 * sd, 1e-4);
    EXPECT_EQ(st.s.ContRemNoise, 0);
    EXPECT_EQ(st.s.ContCap, 1);
    st.Fill(1.0f, 1.0f);
    st.s.ImgLavA[4][4] = 10.0f;
    st.s.PercCap = -1.05f; /* no capping */
    ASSERT_EQ(RemoveNoiseB(&st.s), 0);
    EXPECT_EQ(st.s.ImgLavA[4][4], 10.0f);
    EXPECT_EQ(st.s.ContCap, 0);
  }
  /* Bright in A, dark in B: zeroed in both, not capped; only in active
   * passes (FlagRemNoise -2, NIterazioni 5: passes 4 and 5). */
  for (int it : {3, 4, 5}) {
    CondState st(9, 9, 2, 2);
    st.s.FlagRemNoise = -2;
    st.s.NIterazioni = 5;
    st.s.ItAtt = it;
    st.s.PercCap = -1.0f;
    st.Fill(5.0f, 5.0f);
    // The box means are about 7.78 and 4.5, giving dA about 22.2 and dB about -4.0; their sum 26.2
    // exceeds 0.3 x 12.28, so active passes zero the pixel.
    st.s.ImgLavA[4][4] = 30.0f;
    st.s.ImgLavB[4][4] = 0.5f;
    ASSERT_EQ(RemoveNoiseB(&st.s), 0);
    const bool active = it > 3;
    EXPECT_EQ(st.s.ContRemNoise, active ? 1 : 0) << it;
    EXPECT_EQ(st.s.ImgLavA[4][4], active ? 0.0f : 30.0f);
    EXPECT_EQ(st.s.ImgLavB[4][4], active ? 0.0f : 0.5f);
    EXPECT_EQ(st.s.ContCap, 0);
  }
}

TEST(DeformCondition, MissingCopiesAreRefused) {
  CondState st(6, 6, 2, 2);
  st.Fill(1.0f, 2.0f);
  st.s.ImgLavA[2][2] = 50.0f;
  Vok_Real **keep = st.s.ImgCopiaB;
  st.s.ImgCopiaB = nullptr;
  st.s.ContCap = 7;
  // The refusal happens before the counters are touched, so ContCap keeps 7.
  EXPECT_EQ(RemoveNoiseB(&st.s), -1);
  EXPECT_EQ(st.s.ImgLavA[2][2], 50.0f);
  EXPECT_EQ(st.s.ContCap, 7);
  st.s.ImgCopiaB = keep;
  EXPECT_EQ(RemoveNoiseB(nullptr), -1);
}

TEST(DeformCondition, RemoveNoiseAUsesTheLocalCorrelation) {
  CondState st(9, 9, 2, 2);
  st.s.PercCap = -1.0f;
  st.s.PercFc = 0.5f;
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j) st.s.ImgLavA[i][j] = st.s.ImgLavB[i][j] = 5.0f + ((i * 7 + j * 3) % 5);
  st.s.ImgLavA[4][4] = 40.0f; /* unpaired: opposite deviation in B */
  st.s.ImgLavB[4][4] = 1.0f;
  ASSERT_EQ(RemoveNoiseA(&st.s), 0);
  EXPECT_EQ(st.s.ImgLavA[4][4], 0.0f);
  EXPECT_EQ(st.s.ImgLavB[4][4], 0.0f);
  // At least one, since neighbours whose boxes include the altered pixel may also qualify.
  EXPECT_GE(st.s.ContRemNoise, 1);
}

TEST(DeformCondition, ParticlePeaksAndUnpairedParticles) {
  const int n = 12;
  Vok_Real **A = KyAlloc2D<Vok_Real>(n, n), **B = KyAlloc2D<Vok_Real>(n, n);
  Vok_Real **out = KyAlloc2D<Vok_Real>(n, n);
  unsigned char **mask = KyAlloc2D<unsigned char>(n, n);
  A[5][5] = 1.0f; /* particle in both */
  B[5][5] = 1.0f;
  A[3][8] = 1.0f; /* particle in A only */
  mask[0][0] = 9;
  // The first call clears the mask and marks A's peaks with 1; the output holds 1 at a particle
  // and -0.25 at the checked neighbours.
  EXPECT_EQ(PosPart(A, out, mask, n, n, -1), 2);
  EXPECT_EQ(mask[0][0], 0); /* cleared first */
  EXPECT_FLOAT_EQ(out[5][5], 1.0f);
  EXPECT_FLOAT_EQ(out[4][5], -0.25f);
  EXPECT_FLOAT_EQ(out[5][6], -0.25f);
  // The second call adds 2 at B's peaks, so 3 marks a particle seen in both images.
  EXPECT_EQ(PosPart(B, out, mask, n, n, 2), 1);
  EXPECT_EQ(mask[5][5], 3);
  EXPECT_EQ(mask[3][8], 1);
  int count = -1;
  // Only the particle marked 1, present in A alone, is removed.
  EXPECT_EQ(RemoveNoise1(A, B, n, n, &count, mask), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(A[3][8], 0.0f);
  EXPECT_EQ(A[5][5], 1.0f);
  /* Whole-image tests: identical images are left alone. */
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i][j] = B[i][j] = 1.0f + (float)((i * 5 + j * 3) % 7);
  EXPECT_NEAR(RemoveNoise(A, B, n, n, &count, 0.1f, 1.01f), 1.0f, 1e-6);
  EXPECT_EQ(count, 0);
  /* A pixel much dimmer in B than in A is removed from both. */
  A[6][6] = 8.0f;
  B[6][6] = 0.4f;
  RemoveNoise(A, B, n, n, &count, 0.01f, 1.01f);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(A[6][6], 0.0f);
  EXPECT_EQ(B[6][6], 0.0f);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i][j] = B[i][j] = 1.0f + (float)((i * 5 + j * 3) % 7);
  EXPECT_NEAR(RemoveNoise2(A, B, n, n, &count, 0.0f, 1.01f), 1.0f, 1e-6);
  EXPECT_EQ(count, 0);
  // A zero height yields NaN and a zero count.
  EXPECT_TRUE(std::isnan(RemoveNoise(A, B, 0, n, &count, 0.1f, 1.0f)));
  EXPECT_EQ(count, 0);
  for (void *m : {(void *)A, (void *)B, (void *)out, (void *)mask}) handmade_aligned_free(m);
}

}  // namespace
