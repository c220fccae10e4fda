/*
 * Builds synthetic views of a planar 8 x 7 grid seen by a known camera and checks the Zhang
 * calibration routines: the homography and constraint rows from Zhang_MatB, a single pose from
 * ZhangR_t, the poses of all views from Zhang, and the refusal codes. Scene maps each target point
 * through its target pose, the camera rotation and translation and the intrinsics kAlpha to kV0,
 * recording target x, y and pixel X, Y. first holds where each view's points start, plus an end
 * entry. Zhang is given the pose of view 0 in row 0 and must fill the other rows.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "fits_testutil.h"
#include "mapping/fits.h"

using fitstest::Mat;

namespace {

/* Intrinsics of the synthetic camera. */
const double kAlpha = 1500, kBeta = 1480, kGamma = 2.0, kU0 = 640, kV0 = 500;

/* Camera (world -> camera) and target poses (target -> world). */
struct Scene {
  double Rc[9], Tc[3];
  // Each pose holds 9 row-major rotation entries followed by 3 translation entries.
  std::vector<std::array<double, 12>> poses;  // target -> world
  std::vector<double> x, y, X, Y;
  // nViews + 1 entries: view v uses points first[v] to first[v + 1] - 1.
  std::vector<int> first;

  Scene(int nViews) {
    fitstest::rotation(0.1, -0.05, 0.2, Rc);
    Tc[0] = 10;
    Tc[1] = -20;
    Tc[2] = 600;
    // Five poses are defined, so nViews must not exceed 5.
    const double ang[5][3] = {
        {0.0, 0.0, 0.0}, {0.35, 0.1, 0.05}, {-0.2, 0.4, -0.1}, {0.15, -0.35, 0.3}, {0.3, 0.3, -0.2}};
    const double tr[5][3] = {{0, 0, 0}, {5, -10, 20}, {-15, 5, -30}, {10, 12, 10}, {0, -5, 40}};
    for (int v = 0; v < nViews; ++v) {
      std::array<double, 12> P;
      fitstest::rotation(ang[v][0], ang[v][1], ang[v][2], P.data());
      for (int i = 0; i < 3; ++i) P[9 + i] = tr[v][i];
      poses.push_back(P);
      first.push_back((int)x.size());
      for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 8; ++i) {
          // x runs from -70 to 70 and y from -60 to 60 in steps of 20: 56 points per view.
          const double tx = -70 + 20 * i, ty = -60 + 20 * j;
          double w[3], c[3];
          // Target points have z = 0, so only the first two rotation columns enter, which makes
          // each view a plane-to-image homography.
          for (int r = 0; r < 3; ++r) w[r] = P[3 * r] * tx + P[3 * r + 1] * ty + P[9 + r];
          for (int r = 0; r < 3; ++r) c[r] = Rc[3 * r] * w[0] + Rc[3 * r + 1] * w[1] + Rc[3 * r + 2] * w[2] + Tc[r];
          x.push_back(tx);
          y.push_back(ty);
          // The skew kGamma couples the camera's second coordinate into X; Y has none.
          X.push_back(kAlpha * c[0] / c[2] + kGamma * c[1] / c[2] + kU0);
          Y.push_back(kBeta * c[1] / c[2] + kV0);
        }
    }
    first.push_back((int)x.size());
  }
};

}  // namespace

TEST(FitsZhang, HomographyOfOneView) {
  // h[8] is 1, the normalisation the fitted H is expected to keep.
  const double h[9] = {2.0, 0.1, 300, -0.05, 1.9, 200, 1e-4, -2e-4, 1.0};
  std::vector<double> x, y, X, Y;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 5; ++i) {
      const double px = -40 + 20 * i, py = -30 + 20 * j, d = h[6] * px + h[7] * py + h[8];
      x.push_back(px);
      y.push_back(py);
      X.push_back((h[0] * px + h[1] * py + h[2]) / d);
      Y.push_back((h[3] * px + h[4] * py + h[5]) / d);
    }
  Mat<double> B(2, 6), H(1, 9);
  ASSERT_EQ(Zhang_MatB(x.data(), y.data(), X.data(), Y.data(), B.p(), H.p(), (int)x.size()), 0);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(H[0][k], h[k], 1e-6 * (1 + std::fabs(h[k]))) << k;
  // The last entry is fixed to exactly 1, not fitted.
  EXPECT_EQ(H[0][8], 1.0);
  // Constraint rows: v12 and v11 - v22 of the columns of H.
  const double c1[3] = {h[0], h[3], h[6]}, c2[3] = {h[1], h[4], h[7]};
  // (the homography comes from unnormalised normal equations: accurate to
  // about 1e-7 relative on exact data)
  EXPECT_NEAR(B[0][0], H[0][0] * H[0][1], 1e-14);
  // B[0][0] is the product of the first entries of columns 1 and 2 of H; the loose tolerances here
  // and below follow the roughly 1e-7 relative error of H.
  EXPECT_NEAR(B[0][0], c1[0] * c2[0], 1e-6);
  EXPECT_NEAR(B[0][5], c1[2] * c2[2], 1e-12);
  EXPECT_NEAR(B[1][2], c1[1] * c1[1] - c2[1] * c2[1], 1e-5);

  // Too few points, or all on one line: reported, nothing written.
  Mat<double> H2(1, 9);
  // Three points are too few for the eight unknowns of a homography: -3.
  EXPECT_EQ(Zhang_MatB(x.data(), y.data(), X.data(), Y.data(), B.p(), H2.p(), 3), -3);
  // These points all lie on y = 2x.
  std::vector<double> lx = {0, 1, 2, 3, 4}, ly = {0, 2, 4, 6, 8};
  EXPECT_EQ(Zhang_MatB(lx.data(), ly.data(), X.data(), Y.data(), B.p(), H2.p(), 5), -3);
  // H2 keeps its initial zero after both refusals.
  EXPECT_EQ(H2[0][0], 0.0);
}

TEST(FitsZhang, RecoversThePosesOfFurtherViews) {
  // Three views is the smallest count Zhang accepts; two are refused below.
  for (int nViews : {3, 5}) {
    Scene s(nViews);
    Mat<double> poses(nViews, 12);
    for (int k = 0; k < 12; ++k) poses[0][k] = s.poses[0][k];
    ASSERT_EQ(Zhang(nViews, s.first.data(), s.x.data(), s.y.data(), s.X.data(), s.Y.data(), poses.p()), 0);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(poses[0][k], s.poses[0][k]);  // row 0 untouched
    for (int v = 1; v < nViews; ++v) {
      // Translations are of order 600 units, so their absolute tolerance is looser than the
      // rotations'.
      for (int k = 0; k < 9; ++k) EXPECT_NEAR(poses[v][k], s.poses[v][k], 1e-5) << nViews << " view " << v;
      for (int k = 9; k < 12; ++k) EXPECT_NEAR(poses[v][k], s.poses[v][k], 2e-3) << nViews << " view " << v;
    }
  }
}

TEST(FitsZhang, PoseOfOneViewIsOrthonormal) {
  Scene s(1);
  // An identity R0 and zero t0 as the reference pose make ZhangR_t return the camera's own pose.
  Mat<double> B(2, 6), H(1, 9), R0(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), R(3, 3), V(3, 3);
  ASSERT_EQ(Zhang_MatB(s.x.data(), s.y.data(), s.X.data(), s.Y.data(), B.p(), H.p(), (int)s.x.size()), 0);
  double t0[3] = {0, 0, 0}, t[3], w[3];
  ASSERT_EQ(ZhangR_t(H[0], R0.p(), t0, R.p(), t, V.p(), w, kAlpha, kBeta, kGamma, kU0, kV0), 0);
  // Own pose: camera rotation times the target rotation (identity for view 0).
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // View 0's target rotation is the identity, so the pose rotation equals Rc.
      EXPECT_NEAR(R[i][j], s.Rc[3 * i + j], 1e-5);
      double d = 0;
      for (int k = 0; k < 3; ++k) d += R[k][i] * R[k][j];
      EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-12);
    }
  // View 0's target translation is zero, so the pose translation equals Tc.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(t[i], s.Tc[i], 2e-3);
}

TEST(FitsZhang, RefusesTooFewViewsAndDegenerateViews) {
  Scene s(3);
  Mat<double> poses(3, 12);
  for (int k = 0; k < 12; ++k) poses[0][k] = s.poses[0][k];
  const std::vector<double> before = poses.data;
  EXPECT_EQ(Zhang(2, s.first.data(), s.x.data(), s.y.data(), s.X.data(), s.Y.data(), poses.p()), -1);
  EXPECT_EQ(Zhang(0, s.first.data(), s.x.data(), s.y.data(), s.X.data(), s.Y.data(), poses.p()), -1);
  // Neither refusal writes to poses.
  EXPECT_EQ(poses.data, before);
  // A view with only three points.
  std::vector<int> first = s.first;
  // View 1 shrinks to three points, giving the same -3 as too few points for one homography.
  first[2] = first[1] + 3;
  EXPECT_EQ(Zhang(3, first.data(), s.x.data(), s.y.data(), s.X.data(), s.Y.data(), poses.p()), -3);
  EXPECT_EQ(poses.data, before);
}
