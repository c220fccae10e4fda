/* The B-spline predictor evaluates the spline on a tensor grid of pixel
 * positions; its values must be those of the single-point evaluator on the
 * prefiltered grid, bit for bit, inside and beyond the outermost nodes. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/amalloc.h"
#include "kernels/bspline.h"
#include "kernels/fftcorr.h"
#include "piv/piv_records.h"
#include "piv/predict.h"

TEST(PerfPredict, BSplineFieldEqualsThePointEvaluator) {
  struct Case {
    int H, W, h, w, s, t;
  };
  // Two grids, given as image height and width, window height and width, and row and column steps;
  // for the first, NRig = (70-16)/8 + 1 = 7 and NCol = (83-12)/6 + 1 = 12.
  for (const Case k : {Case{70, 83, 16, 12, 8, 6}, Case{40, 33, 9, 8, 4, 5}}) {
    for (int degree : {2, 3, 5, 7, 11}) {
      PIV_State s{};
      s.ImgH = k.H, s.ImgW = k.W;
      s.HCellaEff = s.HCella = k.h, s.WCellaEff = s.WCella = k.w;
      s.HOverlap = k.s, s.WOverlap = k.t;
      s.NRig = (k.H - k.h) / k.s + 1, s.NCol = (k.W - k.w) / k.t + 1;
      // IntVel 50 + degree asks for the B-spline predictor of that degree, the same degree passed
      // to the prefilter and the point evaluator below.
      s.IntAtt = 53, s.IntVel = 50 + degree;
      int hv[1] = {k.h}, wv[1] = {k.w};
      s.HCellaVec = hv, s.WCellaVec = wv;
      s.u = KyAlloc2D<Vok_Real>(s.NRig + 3, s.NCol + 3);
      s.v = KyAlloc2D<Vok_Real>(s.NRig + 3, s.NCol + 3);
      s.uPix = fftw_alloc2D(k.W + 2, k.H + 2);
      s.vPix = fftw_alloc2D(k.W + 2, k.H + 2);
      std::vector<float> cu, cv;
      for (int r = 1; r <= s.NRig; ++r)
        for (int c = 1; c <= s.NCol; ++c) {
          s.u[r][c] = (float)std::sin(0.7 * r + 0.3 * c);
          s.v[r][c] = (float)std::cos(0.2 * r - 0.5 * c);
          cu.push_back(s.u[r][c]);
          cv.push_back(s.v[r][c]);
        }
      // cu and cv hold the node samples row by row, NCol per row, and are turned into spline
      // coefficients for the reference evaluator.
      ASSERT_EQ(SamplesToCoefficients(cu.data(), s.NCol, s.NRig, degree), 0);
      ASSERT_EQ(SamplesToCoefficients(cv.data(), s.NCol, s.NRig, degree), 0);
      ASSERT_EQ(Extrapolate_Vel(&s), 0);
      long bad = 0;
      for (int i = 0; i < k.H; ++i)
        for (int j = 0; j < k.W; ++j) {
          // Pixel j in grid units is 0 at the first node's centre (w-1)/2 and grows by one per
          // step t. With w 12 and t 6, pixel 0 gives -5.5/6 ≈ -0.92, which lies before the first
          // node, so positions beyond the outer nodes are compared too.
          const float X = ((float)j - (float)(k.w - 1) * 0.5f) / (float)k.t;
          const float Y = ((float)i - (float)(k.h - 1) * 0.5f) / (float)k.s;
          const float wu = InterpolatedValue_2D(cu.data(), s.NCol, s.NRig, degree, X, Y);
          const float wv2 = InterpolatedValue_2D(cv.data(), s.NCol, s.NRig, degree, X, Y);
          // bad counts every mismatching pixel, but only the first five are reported.
          if ((std::memcmp(&wu, &s.uPix[i][j], 4) != 0 || std::memcmp(&wv2, &s.vPix[i][j], 4) != 0) &&
              bad++ < 5)
            ADD_FAILURE() << "degree " << degree << " pixel " << i << "," << j << ": "
                          << s.uPix[i][j] << " vs " << wu << ", " << s.vPix[i][j] << " vs " << wv2;
        }
      EXPECT_EQ(bad, 0);
      handmade_aligned_free(s.u);
      handmade_aligned_free(s.v);
      handmade_aligned_free(s.uPix);
      handmade_aligned_free(s.vPix);
    }
  }
}
