/* Set-up and release of the stereo geometry and disparity records. */
#include <gtest/gtest.h>

#include <cstring>

#include "stereo/stereo.h"

namespace {

// True when cost and every per-camera image and displacement pointer are null, the state that init
// and release must both leave.
bool allSlotsNull(const datiproc &d) {
  bool n = d.cost == nullptr;
  for (int c = 0; c < 2; ++c)
    n = n && !d.Img8A[c] && !d.Img8B[c] && !d.Img16A[c] && !d.Img16B[c] && !d.ImgA[c] &&
        !d.ImgB[c] && !d.ImgRadA[c] && !d.ImgRadB[c] && !d.dX[c] && !d.dY[c];
  return n;
}

}  // namespace

TEST(StereoRecords, InitAndNullRecords) {
  EXPECT_EQ(initDatiProc(nullptr), -1);
  EXPECT_EQ(dealDatiProc(nullptr), -1);
  EXPECT_EQ(DeallImgDatiproc(nullptr), -1);
  EXPECT_EQ(deallocaStructDispAvgCorr(nullptr), -1);
  EXPECT_EQ(allocImgsDatiProc(nullptr, 0), -1);

  datiproc dp;
  std::memset(&dp, 0xA5, sizeof dp);  // a fresh record holds any bytes
  // The datiproc record is reset before the null DispAvgCorr makes the call return -1: its
  // pointers are nulled and FlagCoordRad is 0.
  EXPECT_EQ(InitDisparityAvgCor(&dp, nullptr), -1);
  EXPECT_TRUE(allSlotsNull(dp));
  EXPECT_EQ(dp.FlagCoordRad, 0);

  DispAvgCorr dac;
  std::memset(&dac, 0xA5, sizeof dac);
  // Gives the defaults of every new disparity record: five validation iterations, a 3-sigma limit,
  // 0.2 minimum spreads, no cell size and no arrays.
  ASSERT_EQ(InitDisparityAvgCor(&dp, &dac), 0);
  EXPECT_EQ(dac.nIterMaxValid, 5);
  EXPECT_EQ(dac.numStd, 3.0f);
  EXPECT_EQ(dac.minStdDOrt, 0.2f);
  EXPECT_EQ(dac.minStdDPar, 0.2f);
  EXPECT_EQ(dac.minStdMaxCC, 0.2f);
  EXPECT_EQ(dac.HCella, 0);
  EXPECT_EQ(dac.SogliaCor, 0.0f);
  EXPECT_EQ(dac.CC, nullptr);
  EXPECT_EQ(dac.teta, nullptr);
}

// frameSel 1 allocates only the A frames, -1 only the B frames, and 0 both. dX and dY are
// allocated in every case. Full images are ImgH x ImgW, while the Rad images and the maps are
// ImgHRad x ImgWRad, so [19][29] and [11][15] are the last elements written.
TEST(StereoRecords, AllocImagesBySelectedFrames) {
  datiproc dp{};
  initDatiProc(&dp);
  dp.ImgH = 20;
  dp.ImgW = 30;
  dp.ImgHRad = 12;
  dp.ImgWRad = 16;
  struct Case {
    int frameSel;
    bool a, b;
  } cases[] = {{1, true, false}, {-1, false, true}, {0, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.frameSel);
    ASSERT_EQ(allocImgsDatiProc(&dp, c.frameSel), 0);
    for (int cam = 0; cam < 2; ++cam) {
      EXPECT_EQ(dp.ImgA[cam] != nullptr, c.a);
      EXPECT_EQ(dp.ImgRadA[cam] != nullptr, c.a);
      EXPECT_EQ(dp.ImgB[cam] != nullptr, c.b);
      EXPECT_EQ(dp.ImgRadB[cam] != nullptr, c.b);
      ASSERT_NE(dp.dX[cam], nullptr);
      ASSERT_NE(dp.dY[cam], nullptr);
      dp.dX[cam][11][15] = 1;  // last element of each map is usable
      if (c.a) dp.ImgA[cam][19][29] = 1;
      if (c.b) dp.ImgRadB[cam][11][15] = 1;
    }
    ASSERT_EQ(dealDatiProc(&dp), 0);
    EXPECT_TRUE(allSlotsNull(dp));
  }
  /* Allocating twice releases the first blocks (the leak checker sees it). */
  ASSERT_EQ(allocImgsDatiProc(&dp, 0), 0);
  ASSERT_EQ(allocImgsDatiProc(&dp, 0), 0);
  dp.ImgHRad = 0;  // a size below one cannot be allocated
  EXPECT_EQ(allocImgsDatiProc(&dp, 1), -1);
  EXPECT_EQ(dealDatiProc(&dp), 0);
  EXPECT_TRUE(allSlotsNull(dp));
}

// H and W are (image size - cell size) / grid step in integer division, set even when the grid is
// refused: (256 - 64) / 32 = 6, (10 - 16) / 4 = -1. ic and jc are (cell - 1) / 2. A 5 x 2 grid of
// ten cells gets -4020 while 4 x 3, twelve cells, passes. A zero step or a cell taller than the
// image is also refused. NImg is 7 - 3 + 1 = 5.
TEST(StereoRecords, DisparityCellGrid) {
  struct Case {
    int hRad, wRad, hCell, wCell, hGrid, wGrid;
    int code, H, W;
  } cases[] = {
      {256, 256, 64, 64, 32, 32, 0, 6, 6},  // H = 6, ic = 31
      {64 + 5 * 8, 16 + 2 * 8, 64, 16, 8, 8, -4020, 5, 2},  // 10 cells, 5 x 2
      {16 + 4 * 4, 16 + 3 * 4, 16, 16, 4, 4, 0, 4, 3},     // 12 cells, 4 x 3
      {100, 100, 16, 16, 0, 8, -4020, 0, 10},               // zero step
      {10, 100, 16, 16, 4, 8, -4020, -1, 10},               // cell larger than the image
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hRad);
    datiproc dp{};
    DispAvgCorr dac{};
    InitDisparityAvgCor(&dp, &dac);
    SPIVinput job{};
    job.FirstImg = 3;
    job.LastImg = 7;
    job.Sfas = 1;
    job.FlagImgTau = 1;
    dp.ImgHRad = c.hRad;
    dp.ImgWRad = c.wRad;
    dp.RisxRadd = 0.5f;
    dac.HCella = c.hCell;
    dac.WCella = c.wCell;
    dac.HGrid = c.hGrid;
    dac.WGrid = c.wGrid;
    dac.N_NormEpi = 3;
    EXPECT_EQ(InitAllocDisparityAvgCor(&dp, &dac, &job), c.code);
    EXPECT_EQ(dac.H, c.H);
    EXPECT_EQ(dac.W, c.W);
    EXPECT_EQ(dac.ic, (c.hCell - 1) / 2);
    EXPECT_EQ(dac.jc, (c.wCell - 1) / 2);
    EXPECT_EQ(dac.NImg, 5);
    EXPECT_EQ(dac.RisxRadd, 0.5f);
    if (c.code == 0) {
      ASSERT_NE(dac.CCrot, nullptr);
      dac.CC[c.H - 1][c.W - 1][c.hCell - 1][c.wCell - 1] = 1;
      // Index 2 * N_NormEpi = 6 is usable, so CCrot has at least 2 * N_NormEpi + 1 rows per cell.
      dac.CCrot[c.H - 1][c.W - 1][2 * 3][c.wCell - 1] = 1;
      dac.tanCsi[c.H - 1][c.W - 1][1] = 1;
      EXPECT_EQ(dac.info[c.H - 1][c.W - 1], 0.0f);
      /* A second sizing releases the first arrays. */
      EXPECT_EQ(InitAllocDisparityAvgCor(&dp, &dac, &job), 0);
    } else {
      EXPECT_EQ(dac.teta, nullptr);
    }
    // Release nulls the arrays and zeroes H but keeps defaults such as nIterMaxValid.
    EXPECT_EQ(DeallocaDisparityAvgCor(&dp, &dac), 0);
    EXPECT_EQ(dac.CC, nullptr);
    EXPECT_EQ(dac.nIterMaxValid, 5);
    EXPECT_EQ(dac.H, 0);
  }
}

// With Sfas 1 and FlagImgTau 0 or 7, each of the four images counts twice, NImg 8, and FlagImgTau
// ends as 0. Sfas 1 with FlagImgTau 1, in the grid test, counts once. FlagImgProc is 0 for Sfas 1,
// 1 for Sfas 0 and 2, and -1 for Sfas -2. RigaPart, ColPart and Sfas are copied from the job.
TEST(StereoRecords, DisparityExposureChoice) {
  struct Case {
    int sfas, tau;
    int flagImgProc, nImgFactor, tauAfter;
  } cases[] = {
      {1, 0, 0, 2, 0}, {1, 7, 0, 2, 0}, {0, 2, 1, 1, 2},
      {2, 1, 1, 1, 1}, {-2, 2, -1, 1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.sfas << " " << c.tau);
    datiproc dp{};
    DispAvgCorr dac{};
    InitDisparityAvgCor(&dp, &dac);
    SPIVinput job{};
    job.FirstImg = 1;
    job.LastImg = 4;
    job.Sfas = c.sfas;
    job.FlagImgTau = c.tau;
    job.RigaPart = 7;
    job.ColPart = 9;
    dp.ImgHRad = dp.ImgWRad = 64;
    dac.HCella = dac.WCella = 16;
    dac.HGrid = dac.WGrid = 8;
    ASSERT_EQ(InitAllocDisparityAvgCor(&dp, &dac, &job), 0);
    EXPECT_EQ(dp.FlagImgProc, c.flagImgProc);
    EXPECT_EQ(dac.NImg, 4 * c.nImgFactor);
    EXPECT_EQ(job.FlagImgTau, c.tauAfter);
    EXPECT_EQ(dp.RigaPart, 7);
    EXPECT_EQ(dp.ColPart, 9);
    EXPECT_EQ(dp.Sfas, c.sfas);
    DeallocaDisparityAvgCor(&dp, &dac);
  }
}
