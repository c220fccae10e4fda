/* Allocation, reset and release of the calibration record. */
#include <gtest/gtest.h>

#include <string.h>

#include "calibration/calib.h"
#include "test_calib_util.h"

namespace {

using caltest::Record;

/* A record with nPlanes planes per camera of the given grid, allocated like
 * the configuration reader does it. */
void setUp(Calib *c, int nCam, int nPlanes, int w, int h) {
  // Numpiani counts the planes of all cameras together.
  c->NCam = nCam;
  c->Numpiani_PerCam = nPlanes;
  c->Numpiani = nCam * nPlanes;
  c->WinH = c->WinW = 15;
  // AllocaCalibOr makes the per-plane arrays, so W and H can only be set afterwards.
  // AllocaCalibPos then sizes the point matrices from them.
  ASSERT_EQ(0, AllocaCalibOr(c));
  for (int k = 0; k < c->Numpiani; k++) {
    c->W[k] = w;
    c->H[k] = h;
  }
  // Each camera's constants row is written up to 2 * NumCostCalib_All entries in the tests below.
  c->NumCostCalib = 19;
  c->NumCostCalib_All = 28;
  ASSERT_EQ(0, AllocaCalibPos(c));
}

TEST(CalibRecord, OptimiserDefaults) {
  ParOptTarvo o;
  // Filling with 0xff ensures each checked field really was set by InitParOptTarvo.
  memset(&o, 0xff, sizeof o);
  EXPECT_EQ(0, InitParOptTarvo(&o));
  EXPECT_EQ(0.25, o.OutputInterval);
  EXPECT_EQ(2000, o.MaxItPowell);
  EXPECT_EQ(1e-20, o.TolMin);
  EXPECT_EQ(100, o.NumRepPraxis);
  EXPECT_EQ(1e-5, o.MaxDeltaErrPraxis);
  EXPECT_EQ(1e-10, o.TolMinPlane);
  EXPECT_EQ(1e-7, o.MaxDeltaErrPlane);
  EXPECT_EQ(200, o.NumItExtPlane);
  EXPECT_EQ(100, o.NumItIntPlane);
  EXPECT_EQ(0.8, o.TolMinAcc);
  EXPECT_EQ(0.3, o.MaxDeltaErrAcc);
}

TEST(CalibRecord, OnePlaneUsesItsOwnGrid) {
  Record r;
  setUp(r.get(), 1, 1, 7, 5);
  // DimMat is W * H = 7 * 5 = 35.
  EXPECT_EQ(35, r->DimMat);
  EXPECT_EQ(1, r->NumpianiPos);
  ASSERT_NE(nullptr, r->X);
  ASSERT_NE(nullptr, r->flag);
  ASSERT_NE(nullptr, r->imgPlane);
  EXPECT_EQ(nullptr, r->imgPlane[0]);
  ASSERT_NE(nullptr, r->cost);
  // Every array can be written to its full size (the sanitizer build checks).
  for (int j = 0; j <= r->DimMat; j++) r->X[0][j] = r->Y[0][j] = r->x[0][j] = r->flag[0][j] = 1;
  for (int i = 0; i < 2 * r->NumCostCalib_All; i++) r->cost[0][i] = i;
  for (int k = 0; k <= r->Numpiani; k++) {
    r->nPointsPlane[k] = k;
    for (int i = 0; i < 4; i++) r->PuTrovaCC[k][i] = i;
    for (int i = 0; i < 6; i++) r->costPlanes[k][i] = i;
  }
  r->imgRoot[0][MAX_CHAR - 1] = 0;
  EXPECT_EQ(KY_PLANE_POINTS | KY_PLANE_FINDER, r->flagPlane[0]);
}

TEST(CalibRecord, LargerSecondPlaneDiscardsEveryPlane) {
  Record r;
  setUp(r.get(), 1, 2, 5, 5);
  ASSERT_EQ(25, r->DimMat);
  // The flags are cleared so that what AzzeraPiano sets can be seen.
  r->flagPlane[0] = r->flagPlane[1] = 0;
  r->flag[0][3] = 1;
  r->flag[1][4] = 1;

  // Same size: only the current plane is cleared.
  r->piano = 1;
  // With unchanged sizes, only the plane in piano loses its nodes and gets KY_PLANE_POINTS back.
  ASSERT_EQ(0, AzzeraPiano(r.get()));
  EXPECT_EQ(1, r->flag[0][3]);
  EXPECT_EQ(0, r->flag[1][4]);
  EXPECT_EQ(0, r->flagPlane[0]);
  EXPECT_EQ(KY_PLANE_POINTS, r->flagPlane[1]);

  // A larger grid on plane 1: matrices made again, all planes cleared and
  // given the largest grid.
  r->flagPlane[1] = 0;
  r->flag[0][3] = 1;
  // The sides are maximised separately: width 9 from plane 1 and height 5 from plane 0 give 9 * 5
  // = 45 nodes.
  r->W[1] = 9;
  r->H[1] = 3;
  ASSERT_EQ(0, AzzeraPiano(r.get()));
  EXPECT_EQ(9 * 5, r->DimMat);
  for (int k = 0; k < 2; k++) {
    EXPECT_EQ(9, r->W[k]);
    EXPECT_EQ(5, r->H[k]);
    EXPECT_EQ(KY_PLANE_POINTS, r->flagPlane[k]);
    // The clearing also covers the extra entry past DimMat.
    for (int j = 0; j <= r->DimMat; j++) EXPECT_EQ(0, r->flag[k][j]);
  }
}

TEST(CalibRecord, GridsBeyondTheNodeLimitAreRefusedBeforeSizing) {
  Record r;
  setUp(r.get(), 1, 2, 5, 5);
  // 2 planes of 6000 x 6000 nodes: above the limit, refused without
  // allocating; the record keeps its matrices.
  r->W[1] = r->H[1] = 6000;
  EXPECT_EQ(-8, AzzeraPiano(r.get()));
  // DimMat keeping 25 shows the old matrices are still in place.
  EXPECT_EQ(25, r->DimMat);
  r->W[1] = r->H[1] = 5;
  EXPECT_EQ(0, AzzeraPiano(r.get()));
}

TEST(CalibRecord, AllocaCalibPosAlwaysResizes) {
  Record r;
  setUp(r.get(), 1, 1, 11, 11);
  ASSERT_EQ(121, r->DimMat);
  // AllocaCalibPos resizes to the current grid even when it shrinks: 121 becomes 3 * 3 = 9.
  r->W[0] = r->H[0] = 3;
  ASSERT_EQ(0, AllocaCalibPos(r.get()));
  EXPECT_EQ(9, r->DimMat);
}

TEST(CalibRecord, TemplateSideAndMask) {
  // The template side is a step function of the window side. For example, 8 to 10 give 15 and 11
  // to 12 give 21, and 63 and above all give 125.
  const int table[][2] = {{0, 9},   {7, 9},    {8, 15},   {10, 15},  {11, 21},  {12, 21}, {13, 25}, {15, 25},
                          {17, 25}, {18, 35},  {22, 35},  {23, 45},  {31, 45},  {32, 63}, {37, 63}, {38, 75},
                          {40, 75}, {41, 81},  {52, 81},  {53, 105}, {62, 105}, {63, 125}, {500, 125}};
  for (const auto &t : table) EXPECT_EQ(t[1], DimWinCCFromWin(t[0])) << t[0];

  Record r;
  setUp(r.get(), 2, 1, 3, 3);
  // A window side of 15 gives 25. With two cameras of one plane each, there are 2 masks.
  EXPECT_EQ(25, r->DimWinCC);  // WinH = WinW = 15
  EXPECT_EQ(2, r->NumpianiMask);
  float ***mask = r->ccMask;
  r->flagPlane[0] = r->flagPlane[1] = 0;
  // With the window unchanged, the masks are kept (same pointer) and no plane is marked.
  EXPECT_EQ(0, allocaCCMask(r.get()));  // nothing changed
  EXPECT_EQ(mask, r->ccMask);
  EXPECT_EQ(0, r->flagPlane[0]);
  // The smaller window side is used: min(7, 15) = 7 gives 9. Every plane gets its finder bit so it
  // is searched again.
  r->WinH = 7;  // min(7, 15)
  EXPECT_EQ(0, allocaCCMask(r.get()));
  EXPECT_EQ(9, r->DimWinCC);
  EXPECT_EQ(KY_PLANE_FINDER, r->flagPlane[0]);
  EXPECT_EQ(KY_PLANE_FINDER, r->flagPlane[1]);
  // The mask is now 9 x 9, so [8][8] is its last entry.
  r->ccMask[1][8][8] = 1;
}

TEST(CalibRecord, ReleaseNullsEverythingAndToleratesEmptyRecords) {
  Record r;
  setUp(r.get(), 2, 3, 4, 4);
  r->cam = static_cast<int *>(malloc(2 * sizeof(int)));
  ASSERT_EQ(0, AllVect(r.get()));
  // XAll holds Numpiani * DimMat + 1 entries.
  r->XAll[r->Numpiani * r->DimMat] = 1;
  r->zAll[0] = 2;
  EXPECT_EQ(0, DeallocaTuttoCalib(r.get()));
  Calib empty;
  memset(&empty, 0, sizeof empty);
  // After the release every pointer is null, as in a zero record.
  EXPECT_EQ(nullptr, r->cam);
  EXPECT_EQ(nullptr, r->XOr);
  EXPECT_EQ(nullptr, r->imgRoot);
  EXPECT_EQ(nullptr, r->PuTrovaCC);
  EXPECT_EQ(nullptr, r->X);
  EXPECT_EQ(nullptr, r->flag);
  EXPECT_EQ(nullptr, r->imgPlane);
  EXPECT_EQ(nullptr, r->cost);
  EXPECT_EQ(nullptr, r->ccMask);
  EXPECT_EQ(nullptr, r->XAll);
  EXPECT_EQ(nullptr, r->zAll);
  // A second release of the same record, and a release of an all-zero record, both return 0.
  EXPECT_EQ(0, DeallocaTuttoCalib(r.get()));
  EXPECT_EQ(0, DeallocaTuttoCalib(&empty));
  // A null record makes these helpers return -1.
  EXPECT_EQ(-1, InitCalibVett(nullptr));
  EXPECT_EQ(-1, deAllocaCalibOr(nullptr));
  EXPECT_EQ(-1, DeAllocaMat(nullptr));
}

TEST(CalibRecord, ClearingPlanes) {
  Record r;
  setUp(r.get(), 1, 2, 3, 3);
  r->flagPlane[0] = r->flagPlane[1] = 0;
  r->flag[0][2] = r->flag[1][2] = 1;
  r->piano = 0;
  // AzzeraMemoriaPiano clears only the plane in piano. AzzeraMemoriaTuttiPiani then clears and
  // marks every plane.
  EXPECT_EQ(0, AzzeraMemoriaPiano(r.get()));
  EXPECT_EQ(0, r->flag[0][2]);
  EXPECT_EQ(1, r->flag[1][2]);
  EXPECT_EQ(KY_PLANE_POINTS, r->flagPlane[0]);
  EXPECT_EQ(0, r->flagPlane[1]);
  EXPECT_EQ(0, AzzeraMemoriaTuttiPiani(r.get()));
  EXPECT_EQ(0, r->flag[1][2]);
  EXPECT_EQ(KY_PLANE_POINTS, r->flagPlane[1]);
}

}  // namespace
