/* The steps of the disparity runs on small hand-made inputs: the sign of
 * the averaged correlation, the rotated maps, the peak measurements and
 * fits, the outlier test and the two plane fits with their guards. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/amalloc.h"
#include "core/tecplot.h"
#include "kernels/fftcorr.h"
#include "stereo/disparity.h"
#include "stereo/stereo_synth.h"
#include "batch/disparity_runs.h"

namespace {

/* A camera pair (constants rows, pinhole mapping) with a dewarped grid of
 * 0.1 mm pixels from (-6.5, -5) and, when asked, the ensemble-correlation
 * cells allocated over it. */
struct Pair {
  datiproc dp{};
  DispAvgCorr dac{};
  SPIVinput job{};
  Pair(double beta0, double beta1, int hRad = 100, int wRad = 130) {
    InitDisparityAvgCor(&dp, &dac);
    int n = 0, all = 0;
    EXPECT_EQ(InitMappFunction(10, &dp.IntPar, &n, &all), 0);
    dp.cost = KyAlloc2D<double>(2, all, true);
    std::vector<double> r0 = stereosynth::disparityRow(beta0), r1 = stereosynth::disparityRow(beta1);
    std::copy(r0.begin(), r0.end(), dp.cost[0]);
    std::copy(r1.begin(), r1.end(), dp.cost[1]);
    dp.xinf = -6.5f;
    dp.yinf = -5.0f;
    dp.ImgHRad = hRad;
    dp.ImgWRad = wRad;
    dp.xsup = dp.xinf + 0.1f * wRad;
    dp.ysup = dp.yinf + 0.1f * hRad;
    dp.RisxRadd = dp.RisyRadd = 0.1f;
  }
  ~Pair() { DeallocaDisparityAvgCor(&dp, &dac); }
  /* Cells of cell x cell pixels every step pixels, all valid. */
  void cells(int cell, int step, int nEpi = 4) {
    dac.HCella = dac.WCella = cell;
    dac.HGrid = dac.WGrid = step;
    dac.N_NormEpi = nEpi;
    job.FirstImg = job.LastImg = 1;
    ASSERT_EQ(InitAllocDisparityAvgCor(&dp, &dac, &job), 0);
  }
};

double cameraBeta(int cam) { return stereosynth::disparityBeta(cam); }

/* Statistics of NRig x NCol nodes every 8 dewarped pixels from 8 (1-based
 * matrices, as the engine's statistics hold them). */
struct Stats {
  StatVar st{};
  Stats(int rows, int cols) {
    st.NRig = rows;
    st.NCol = cols;
    st.x = KyAlloc2D<Vok_Real>(rows + 1, cols + 1, true);
    st.y = KyAlloc2D<Vok_Real>(rows + 1, cols + 1, true);
    st.u = KyAlloc2D<Vok_Real>(rows + 1, cols + 1, true);
    st.v = KyAlloc2D<Vok_Real>(rows + 1, cols + 1, true);
  }
  void place() {
    for (int i = 1; i <= st.NRig; ++i)
      for (int j = 1; j <= st.NCol; ++j) {
        st.x[i][j] = 8.0f * j;
        st.y[i][j] = 8.0f * i;
      }
  }
  ~Stats() { DeallocStat(&st); }
};

}  // namespace

TEST(DisparitySteps, AveragedCorrelationPeaksAtCameraOnesShift) {
  Pair p(cameraBeta(0), cameraBeta(1), 64, 64);
  p.dp.Sfas = 0;  // exposure a only
  p.cells(16, 8);
  /* camera 1's dewarped image is camera 0's moved by 2 rows and 3 columns;
   * the first cell is dark in both */
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(10.0f, 200.0f);
  Vok_Real **a = p.dp.ImgRadA[0] = KyAlloc2D<Vok_Real>(64, 64, true);
  Vok_Real **b = p.dp.ImgRadA[1] = KyAlloc2D<Vok_Real>(64, 64, true);
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c) a[r][c] = u(rng);
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c) b[r][c] = (r >= 2 && c >= 3) ? a[r - 2][c - 3] : u(rng);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) a[r][c] = b[r][c] = 1.0f;
  ASSERT_EQ(CalcCCDisp(&p.dac, &p.dp, &p.job, 0), 0);
  checkCC(&p.dac, p.dac.CC, p.dac.HCella);
  EXPECT_EQ(p.dac.info[0][0], 1.0f);  // dark: all-zero map
  for (int i = 0; i < p.dac.H; ++i)
    for (int j = 0; j < p.dac.W; ++j) {
      if (i < 2 && j < 2) continue;  // cells that overlap the dark corner
      int br = 0, bc = 0;
      float best = -1e30f;
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
          if (p.dac.CC[i][j][r][c] > best) best = p.dac.CC[i][j][r][c], br = r, bc = c;
      EXPECT_EQ(br, p.dac.ic + 2);
      EXPECT_EQ(bc, p.dac.jc + 3);
      EXPECT_EQ(p.dac.info[i][j], 0.0f);
      EXPECT_FLOAT_EQ(p.dac.maxCC[i][j], best);
    }
}

TEST(DisparitySteps, RotatedMapAlongZeroAngleIsTheMapItself) {
  Pair p(cameraBeta(0), cameraBeta(1), 64, 64);
  p.cells(16, 8, 4);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) p.dac.CC[1][2][r][c] = u(rng);
  ASSERT_EQ(RoutaCC(&p.dac), 0);
  for (int k = 0; k < 9; ++k)
    for (int c = 0; c < 16; ++c)
      EXPECT_NEAR(p.dac.CCrot[1][2][k][c], p.dac.CC[1][2][p.dac.ic + k - 4][c], 1e-4) << k << " " << c;
}

TEST(DisparitySteps, PeakAcrossAndAlongTheEpipolarDirection) {
  /* a peak 0.3 rows below the centre row and 2.4 columns right of jc */
  const int rows = 17, cols = 32;
  Vok_Real **m = KyAlloc2D<Vok_Real>(rows, cols, true);
  auto fill = [&](double r0, double c0) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        m[r][c] = (Vok_Real)(0.02 + std::exp(-(r - r0) * (r - r0) / 2.0 - (c - c0) * (c - c0) / 4.5));
  };
  fill(8.3, 15 + 2.4);
  std::vector<float> prof(cols);
  std::vector<double> y(cols), xs(cols);
  for (int c = 0; c < cols; ++c) xs[c] = c;
  LevMarDemoData rec{};
  rec.x = xs.data();
  int row = -1, count = 0;
  float dOrt = 0, width = 0, centroid = 0;
  EXPECT_EQ(calcParamCC(m, prof.data(), 1, rows, cols, &row, &dOrt, &width, &centroid, &count, 0.3f, 0.3f), 0.0f);
  EXPECT_NEAR(dOrt, 0.3, 0.05);
  EXPECT_EQ(row, 8);
  EXPECT_NEAR(centroid, 2.4, 0.2);
  float dPar = 0, wPar = 0, corr = 0;
  EXPECT_EQ(calcFitGaussian(m, y.data(), cols, row, &dPar, &wPar, &corr, &rec, 0.3f, width), 0);
  EXPECT_NEAR(dPar, 2.4, 0.02);
  EXPECT_GT(corr, 0.99f);

  /* a fit that meets a non-finite sample measures nothing (it used to pass
   * the correlation threshold with a NaN correlation) */
  m[row][3] = NAN;
  EXPECT_EQ(calcFitGaussian(m, y.data(), cols, row, &dPar, &wPar, &corr, &rec, 0.3f, width), 6);
  /* a flat row has no peak */
  for (int c = 0; c < cols; ++c) m[row][c] = 1.0f;
  EXPECT_EQ(calcFitGaussian(m, y.data(), cols, row, &dPar, &wPar, &corr, &rec, 0.3f, width), 6);
  /* the across peak on the edge row, and a negative along profile */
  fill(0.0, 15.0);
  EXPECT_EQ(calcParamCC(m, prof.data(), 1, rows, cols, &row, &dOrt, &width, &centroid, &count, 0.3f, 0.3f), 3.0f);
  fill(8.0, 15.0);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m[r][c] -= 1.1f;
  EXPECT_EQ(calcParamCC(m, prof.data(), 1, rows, cols, &row, &dOrt, &width, &centroid, &count, 0.3f, 0.3f), 4.0f);
  EXPECT_EQ(calcParamCC(m, prof.data(), 1, 0, cols, &row, &dOrt, &width, &centroid, &count, 0.3f, 0.3f), 3.0f);
  KyFree(m);
}

TEST(DisparitySteps, RotatedMapTallerThanWideIsMeasured) {
  /* 2 N_NormEpi + 1 = 33 rows for 8 columns: the across profile is longer
   * than a cell row */
  Pair p(cameraBeta(0), cameraBeta(1), 160, 100);
  p.dac.HCella = 64;
  p.dac.WCella = 8;
  p.dac.HGrid = 32;
  p.dac.WGrid = 8;
  p.dac.N_NormEpi = 16;
  p.job.FirstImg = p.job.LastImg = 1;
  ASSERT_EQ(InitAllocDisparityAvgCor(&p.dp, &p.dac, &p.job), 0);
  for (int i = 0; i < p.dac.H; ++i)
    for (int j = 0; j < p.dac.W; ++j) {
      for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 8; ++c) p.dac.CC[i][j][r][c] = (Vok_Real)std::exp(-((r - 31) * (r - 31) + (c - 3) * (c - 3)) / 6.0);
      for (int r = 0; r < 33; ++r)
        for (int c = 0; c < 8; ++c) p.dac.CCrot[i][j][r][c] = p.dac.CC[i][j][r + 15][c];
    }
  EXPECT_EQ(EvalDisp(&p.dac), 0);
  EXPECT_EQ(p.dac.info[0][0], 0.0f);
  EXPECT_NEAR(p.dac.dOrt[0][0], 0.0, 0.01);
  EXPECT_NEAR(p.dac.dPar[0][0], 0.0, 0.05);
}

TEST(DisparitySteps, OutlierPassesMarkTheOddCell) {
  Pair p(cameraBeta(0), cameraBeta(1));
  p.cells(32, 16);
  p.dac.ta0Mean = 0.45f;
  p.dac.ta1Mean = -0.45f;
  for (int i = 0; i < p.dac.H; ++i)
    for (int j = 0; j < p.dac.W; ++j) p.dac.maxCC[i][j] = 0.8f;
  p.dac.dOrt[2][3] = 5.0f;   // across the epipolar line: an outlier
  p.dac.dPar[1][1] = 3.0f;   // along it: within the floor of a tilted sheet
  EXPECT_EQ(validateDisp(&p.dac, 3.0f), 1);
  EXPECT_EQ(p.dac.info[2][3], 7.0f);
  EXPECT_EQ(p.dac.info[1][1], 0.0f);
  EXPECT_EQ(validateDisp(&p.dac, 3.0f), 0);
  float mean = 0, sd = 0;
  EXPECT_EQ(evalMeanStdCond(&p.dac, p.dac.dPar, &mean, &sd), 0);
  EXPECT_NEAR(mean, 3.0 / 23, 1e-6);
}

TEST(DisparitySteps, EpipolarPlaneFitAndItsGuards) {
  Pair p(cameraBeta(0), cameraBeta(1));
  p.cells(32, 16);  // 4 x 6 cells
  ASSERT_EQ(CalcAngEpipolar(&p.dac, &p.dp), 0);
  EXPECT_NEAR(p.dac.teta[1][2], 0.0, 1e-3);  // cameras turned about y: epipolar lines along x
  EXPECT_NEAR(p.dac.tanCsi[1][2][0], std::tan(cameraBeta(0)), 0.02);
  /* every cell sees the sheet 0.1 mm above the plane z = 0 */
  for (int i = 0; i < p.dac.H; ++i)
    for (int j = 0; j < p.dac.W; ++j)
      p.dac.dPar[i][j] = (Vok_Real)(0.1 * (p.dac.tanCsi[i][j][0] - p.dac.tanCsi[i][j][1]) / 0.1);
  p.dac.dPar[3][5] = NAN;  // a non-finite measurement marks its cell
  ASSERT_EQ(TrovaPianoLaserEpipolar(&p.dac, &p.dp), 0);
  EXPECT_NEAR(p.dp.PianoLaser[0], 0.1, 1e-3);
  EXPECT_NEAR(p.dp.PianoLaser[1], 0.0, 1e-4);
  EXPECT_EQ(p.dac.info[3][5], 6.0f);
  EXPECT_TRUE(std::isnan(p.dac.z[3][5]));
  EXPECT_NEAR(p.dac.percOutlier, 1.0 / 24, 1e-6);

  /* ten or more valid cells on one line: singular, the plane is kept */
  const float before[3] = {p.dp.PianoLaser[0], p.dp.PianoLaser[1], p.dp.PianoLaser[2]};
  Pair q(cameraBeta(0), cameraBeta(1), 100, 16 * 11 + 32);
  q.cells(32, 16);  // 4 x 12 cells
  for (int i = 1; i < q.dac.H; ++i)
    for (int j = 0; j < q.dac.W; ++j) q.dac.info[i][j] = 6.0f;
  for (int k = 0; k < 3; ++k) q.dp.PianoLaser[k] = before[k];
  EXPECT_EQ(TrovaPianoLaserEpipolar(&q.dac, &q.dp), -4020);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(q.dp.PianoLaser[k], before[k]);
  /* fewer than ten valid cells */
  for (int j = 0; j < q.dac.W; ++j) q.dac.info[0][j] = j < 9 ? 0.0f : 1.0f;
  q.dac.info[1][0] = 0.0f;
  q.dac.info[0][0] = 1.0f;
  EXPECT_EQ(TrovaPianoLaserEpipolar(&q.dac, &q.dp), -4020);

  /* two identical cameras: nothing to measure, the plane is kept */
  Pair same(cameraBeta(0), cameraBeta(0));
  same.cells(32, 16);
  same.dp.PianoLaser[0] = 0.5f;
  testing::internal::CaptureStdout();
  EXPECT_EQ(TrovaPianoLaserEpipolar(&same.dac, &same.dp), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Are you using the same camera?"), std::string::npos);
  EXPECT_NEAR(same.dp.PianoLaser[0], 0.5, 1e-5);
}

TEST(DisparitySteps, PivPlaneFitAndItsGuards) {
  Pair p(cameraBeta(0), cameraBeta(1));
  /* nodes every 8 pixels, the sheet 0.1 mm above z = 0 everywhere */
  Stats s(11, 15);
  s.place();
  for (int i = 1; i <= 11; ++i)
    for (int j = 1; j <= 15; ++j) {
      const double X = p.dp.xinf + ((s.st.x[i][j] - 0.5) / 129.0) * 13.0;
      const double Y = p.dp.yinf + ((s.st.y[i][j] - 0.5) / 99.0) * 10.0;
      const double t = CalcoloTanAlfa1(p.dp.cost[0], p.dp.IntPar, X, Y, 0.1) -
                       CalcoloTanAlfa1(p.dp.cost[1], p.dp.IntPar, X, Y, 0.1);
      s.st.u[i][j] = (Vok_Real)(0.1 * t / 0.1);
    }
  ASSERT_EQ(TrovaPianoLaser(&p.dp, &s.st), 0);
  EXPECT_NEAR(p.dp.PianoLaser[0], 0.1, 1e-4);
  EXPECT_NEAR(p.dp.PianoLaser[1], 0.0, 1e-5);
  EXPECT_NEAR(p.dp.PianoLaser[2], 0.0, 1e-5);
  s.st.z = KyAlloc2D<Vok_Real>(12, 16, true);
  EXPECT_EQ(StatZeta(&p.dp, &s.st), 0);
  EXPECT_NEAR(s.st.z[5][7], 0.1, 1e-4);

  const float kept[3] = {0.3f, 0.01f, -0.02f};
  auto keep = [&](datiproc &dp) { std::memcpy(dp.PianoLaser, kept, sizeof kept); };
  auto same = [&](const datiproc &dp) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(dp.PianoLaser[k], kept[k]);
  };
  /* a 6 x 9 grid leaves no inner node (it used to give a NaN plane) */
  Stats small(6, 9);
  small.place();
  keep(p.dp);
  EXPECT_EQ(TrovaPianoLaser(&p.dp, &small.st), -4020);
  same(p.dp);
  /* statistics that no field reached: every node at the origin */
  Stats empty(11, 15);
  EXPECT_EQ(TrovaPianoLaser(&p.dp, &empty.st), -4020);
  same(p.dp);
  /* identical cameras: zero tangent difference at every node */
  Pair twin(cameraBeta(1), cameraBeta(1));
  keep(twin.dp);
  testing::internal::CaptureStdout();
  EXPECT_EQ(TrovaPianoLaser(&twin.dp, &s.st), -4020);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Are you using the same camera?"), std::string::npos);
  same(twin.dp);
}

TEST(DisparitySteps, PerCellResultsAndMapWriters) {
  Pair p(cameraBeta(0), cameraBeta(1));
  p.cells(32, 16);
  for (int i = 0; i < p.dac.H; ++i)
    for (int j = 0; j < p.dac.W; ++j) {
      p.dac.x[i][j] = (Vok_Real)j;
      p.dac.info[i][j] = (Vok_Real)(i == 2);
    }
  char tmpl[] = "/tmp/kovra_dispw_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/";
  const std::string plt = dir + "cells.plt";
  ASSERT_EQ(DisparityAvgCorTecOut(&p.dac, plt.c_str(), 0), 0);
  char **names = nullptr;
  float ***vars = nullptr;
  int I = 0, J = 0, nvar = 0;
  ASSERT_EQ(Tecinput(plt.c_str(), &names, &I, &J, &vars, &nvar), 0);
  EXPECT_EQ(I, 6);
  EXPECT_EQ(J, 4);
  ASSERT_EQ(nvar, 6);
  EXPECT_STREQ(names[1], "x");
  EXPECT_STREQ(names[5], "dpar");
  EXPECT_EQ(vars[0][1][4], 3.0f);  // x of cell (0, 3)
  EXPECT_EQ(vars[5][3][1], 1.0f);  // info of cell (2, 0)
  DeallocTecinput(names, vars, nvar);

  std::snprintf(p.job.OutDir, MAX_CHAR, "%s", dir.c_str());
  std::snprintf(p.job.OutRoot, MAX_CHAR, "m");
  EXPECT_EQ(ScriviCC(&p.dac, &p.job, "", 2, 4), 0);
  EXPECT_EQ(std::string(p.job.NomeFileAttuale), dir + "m_CC_Rot_It_4.tif.plt");
  /* a name that does not fit is a file that cannot be written */
  std::memset(p.job.OutRoot, 'r', 1020);
  p.job.OutRoot[1020] = '\0';
  EXPECT_EQ(ScriviCC(&p.dac, &p.job, "", 1, 0), -11);
  /* no mosaic and no per-cell picture in a missing directory */
  std::snprintf(p.job.OutDir, MAX_CHAR, "%snodir/", dir.c_str());
  std::snprintf(p.job.OutRoot, MAX_CHAR, "m");
  EXPECT_NE(ScriviCC(&p.dac, &p.job, "", 1, 0), 0);
  EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(DisparitySteps, AlongDisparityByOneDimensionalCorrelation) {
  const int cols = 32, n = 32;
  Vok_Real **m = KyAlloc2D<Vok_Real>(1, cols, true);
  std::vector<float> spectrum(2 * (n / 2 + 1), 0.0f), work(2 * (n / 2 + 1), 0.0f);
  /* the template: a peak at sample 0, wrapping round */
  for (int k = 0; k < n; ++k) {
    const int d = k < n / 2 ? k : k - n;
    spectrum[k] = std::exp(-d * d / 4.5f);
  }
  normalizzSingleVectForFFT(spectrum.data(), n);
  fftwf_plan pF = nullptr, pI = nullptr;
  ASSERT_EQ(Cross_CorrConPlan1DPreeCalcIn2(work.data(), spectrum.data(), n, &pF, &pI, 0), 0);
  auto row = [&](double c0) {
    for (int c = 0; c < cols; ++c) m[0][c] = (Vok_Real)std::exp(-(c - c0) * (c - c0) / 4.5);
  };
  float dPar = 0.0f;
  row(15 + 2.3);
  EXPECT_EQ(calcDParCC(m, spectrum.data(), work.data(), &dPar, cols, n, 0, &pF, &pI, 0.5f), 0.0f);
  EXPECT_NEAR(dPar, 2.3, 0.05);
  for (int c = 0; c < cols; ++c) {  // the peak on the first sample: no left neighbour
    const int d = c < cols / 2 ? c : c - cols;
    m[0][c] = std::exp(-d * d / 4.5f);
  }
  EXPECT_EQ(calcDParCC(m, spectrum.data(), work.data(), &dPar, cols, n, 0, &pF, &pI, 0.5f), 5.0f);
  EXPECT_EQ(calcDParCC(m, spectrum.data(), work.data(), &dPar, cols, n, 0, &pF, &pI, 2.0f), 5.0f);
  Cross_CorrConPlan1DPreeCalcIn2(work.data(), spectrum.data(), n, &pF, &pI, -1);
  KyFree(m);
}
