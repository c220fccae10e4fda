#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "corrloop_testutil.h"
#include "piv/corrhart.h"

using kytest::Stato;

namespace {

/* Extraction slot that records where the first window of each call starts
 * (the image encodes its own coordinates). */
std::vector<std::pair<int, int>> gOrigini;
void estraiRegistra(PIV_State *s, DatiCorr *dc, int i, int j, float **A, float **B) {
  ExtractMat2D(s, dc, i, j, A, B);
  const int v = (int)std::lround(A[0][0]);
  gOrigini.push_back({v / 1000, v % 1000});
}

}  // namespace

/* FlagCorrHart -4 with 32 x 32 windows: four 24 x 24 sub-windows at the
 * corners, top-left, bottom-left, bottom-right, top-right. */
TEST(CorrHartGeometry, FourCornerSubWindows) {
  for (int k : {-4, 4, 2}) {
    SCOPED_TRACE(k);
    Stato st(128, 128, 32, 16);
    for (int r = 0; r < 128; ++r)
      for (int c = 0; c < 128; ++c) st.s->ImgLavA[r][c] = st.s->ImgLavB[r][c] = (float)(1000 * r + c);
    st.s->FlagCorrHart = k;
    st.schema(0, 0);
    st.s->EstraiMat = estraiRegistra;
    DatiCorr dc{};
    ASSERT_EQ(CorrHart_Cla(st.s, 0, 0, 0, &dc), 0);
    const int S = 32 - 32 / std::abs(k), o = (32 - S) / 2;
    EXPECT_EQ(dc.H, S);
    EXPECT_EQ(dc.W, S);
    gOrigini.clear();
    const int i = 2, j = 3, r0 = i * 16 + o, c0 = j * 16 + o; /* cell-centred place */
    EXPECT_EQ(CorrHart_Cla(st.s, i, j, 1, &dc), 0);
    const std::vector<std::pair<int, int>> atteso = {
        {r0 - o, c0 - o}, {r0 + o, c0 - o}, {r0 + o, c0 + o}, {r0 - o, c0 + o}};
    EXPECT_EQ(gOrigini, atteso);
    EXPECT_EQ(dc.OffRig, 0);
    EXPECT_EQ(dc.OffCol, 0);
    EXPECT_EQ(CorrHart_Cla(st.s, 0, 0, -1, &dc), 0);
    EXPECT_EQ(dc.A, nullptr);
  }
}

/* Sum of four maps divided by 3; cube root of their product, 0 where the
 * product is not positive. */
TEST(CorrHartCombination, SumAndProductOfFourMaps) {
  Stato st(64, 64, 8, 8);
  st.schema(0, 0);
  DatiCorr dc{};
  ASSERT_EQ(InitDatiCorr(st.s, &dc, 2, 2), 0);
  const float m[4][4] = {{1, 2, 3, -1}, {2, 2, 1, 1}, {0.5f, 4, 2, 1}, {4, 0.25f, 1, 1}};
  auto carica = [&](int q) {
    for (int e = 0; e < 4; ++e) dc.A[e / 2][e % 2] = m[q][e];
  };
  for (int op : {1, 2}) {
    carica(0);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) dc.Accum[y][x] = dc.A[y][x];
    dc.ContAccum = 1;
    carica(1);
    OpDatiCorr(&dc, op);
    carica(2);
    OpDatiCorr(&dc, op);
    EXPECT_EQ(dc.ContAccum, 3);
    carica(3);
    OpDatiCorr(&dc, -op);
    EXPECT_EQ(dc.ContAccum, 1);
    for (int e = 0; e < 4; ++e) {
      double sum = 0, prod = 1;
      for (int q = 0; q < 4; ++q) {
        sum += m[q][e];
        prod *= m[q][e];
      }
      const double atteso = op == 1 ? sum / 3.0 : (prod > 0 ? std::cbrt(prod) : 0.0);
      EXPECT_NEAR(dc.A[e / 2][e % 2], atteso, 1e-5) << op << " " << e;
    }
  }
  const float prima = dc.A[0][0];
  OpDatiCorr(&dc, 7); /* other modes: nothing */
  EXPECT_EQ(dc.A[0][0], prima);
  EXPECT_EQ(dc.ContAccum, 1);
  DeallocDatiCorr(&dc);
}

/* A point whose sub-windows all show the same displacement gets it again,
 * in both schemes and with both combinations; the second-peak matrices and
 * Info are not touched. */
TEST(CorrHartRecorrelation, UniformShiftMeasuredAgain) {
  struct Caso {
    int k, doppia;
  };
  for (Caso c : {Caso{-4, 0}, Caso{4, 0}, Caso{-4, 1}, Caso{4, 1}, Caso{3, 1}}) {
    SCOPED_TRACE(testing::Message() << "k " << c.k << " doppia " << c.doppia);
    Stato st(128, 128, 32, 16);
    st.pair(-1.4, 2.3);
    st.s->IntAtt = 0;
    st.s->FlagCorrHart = c.k;
    st.schema(c.doppia, 0);
    auto f = c.doppia ? CorrHart_DoCo : CorrHart_Cla;
    DatiCorr dc{};
    ASSERT_EQ(f(st.s, 0, 0, 0, &dc), 0);
    st.s->uSec[3][4] = st.s->vSec[3][4] = st.s->Info[3][4] = 0.125f;
    st.u(2, 3) = st.v(2, 3) = 50.0f;
    EXPECT_EQ(f(st.s, 2, 3, 1, &dc), 0);
    EXPECT_NEAR(st.u(2, 3), 2.3, 0.1);
    EXPECT_NEAR(st.v(2, 3), -1.4, 0.1);
    EXPECT_EQ(st.s->FCl[3][4], dc.Picco->ValMax);
    EXPECT_GT(st.s->FCl[3][4], 0.3f);
    EXPECT_GT(st.s->sn[3][4], 1.0f);
    EXPECT_EQ(st.s->uSec[3][4], 0.125f);
    EXPECT_EQ(st.s->vSec[3][4], 0.125f);
    EXPECT_EQ(st.s->Info[3][4], 0.125f);
    EXPECT_EQ(f(st.s, 0, 0, -1, &dc), 0);
    EXPECT_EQ(f(st.s, 0, 0, 5, &dc), 0);
  }
}

/* A blank second (bottom-left) sub-window: -1 and the point unchanged. */
TEST(CorrHartRecorrelation, BlankSubWindowKeepsThePoint) {
  Stato st(64, 64, 32, 32);
  st.pair(0.0, 1.0);
  /* cell (0, 0): rows 0..31, columns 0..31; bottom-left 24 x 24 sub-window
   * at rows 8..31, columns 0..23 */
  for (int r = 8; r < 32; ++r)
    for (int c = 0; c < 24; ++c) st.s->ImgLavA[r][c] = st.s->ImgLavB[r][c] = 0.5f;
  st.s->IntAtt = 0;
  st.s->FlagCorrHart = -4;
  st.schema(0, 0);
  DatiCorr dc{};
  ASSERT_EQ(CorrHart_Cla(st.s, 0, 0, 0, &dc), 0);
  st.u(0, 0) = 7.0f;
  st.v(0, 0) = 8.0f;
  st.s->sn[1][1] = st.s->FCl[1][1] = 9.0f;
  EXPECT_EQ(CorrHart_Cla(st.s, 0, 0, 1, &dc), -1);
  EXPECT_EQ(st.u(0, 0), 7.0f);
  EXPECT_EQ(st.v(0, 0), 8.0f);
  EXPECT_EQ(st.s->sn[1][1], 9.0f);
  EXPECT_EQ(st.s->FCl[1][1], 9.0f);
  EXPECT_EQ(dc.OffRig, 0);
  CorrHart_Cla(st.s, 0, 0, -1, &dc);
}

/* FlagCorrHart values that leave no sub-window (+-1) never correlate empty
 * windows: set-up succeeds with an empty workspace, every point is left as
 * it is (-1), the end releases nothing. */
TEST(CorrHartRecorrelation, ZeroSizeSubWindowsAreSkipped) {
  for (int k : {1, -1, 0}) {
    Stato st(64, 64, 32, 32);
    st.pair(0.0, 1.0);
    st.s->FlagCorrHart = k;
    st.schema(1, 0);
    DatiCorr dc{};
    dc.A = reinterpret_cast<float **>(&dc); /* garbage in the caller's record */
    ASSERT_EQ(CorrHart_DoCo(st.s, 0, 0, 0, &dc), 0) << k;
    EXPECT_EQ(dc.A, nullptr);
    st.u(0, 0) = 7.0f;
    EXPECT_EQ(CorrHart_DoCo(st.s, 0, 0, 1, &dc), -1);
    EXPECT_EQ(st.u(0, 0), 7.0f);
    EXPECT_EQ(CorrHart_DoCo(st.s, 0, 0, -1, &dc), 0);
  }
}

/* A workspace that cannot be set up gives -1 and leaves nothing behind. */
TEST(CorrHartRecorrelation, FailedSetUp) {
  Stato st(64, 64, 32, 32);
  st.s->FlagCorrHart = -4;
  st.schema(60, 0); /* unknown window type */
  DatiCorr dc{};
  EXPECT_EQ(CorrHart_DoCo(st.s, 0, 0, 0, &dc), -1);
  EXPECT_EQ(dc.A, nullptr);
  EXPECT_EQ(dc.Picco, nullptr);
  EXPECT_EQ(CorrHart_DoCo(st.s, 0, 0, 1, &dc), -1);
  EXPECT_EQ(CorrHart_DoCo(st.s, 0, 0, -1, &dc), 0);
}

/* The velocity update applied to a re-correlated vector follows IntAtt:
 * nothing for 0; the integer shift for 3 and 4; the window mean of the
 * dense predictor otherwise.  A missing predictor or adaptive sizes that
 * were never computed are not read. */
TEST(CorrHartRecorrelation, VelocityUpdateInForce) {
  struct Caso {
    const char *nome;
    int intAtt;
    bool pred;
    float pu, pv;
    int flagCalcVel, flagAdaptive;
    float du, dv; /* expected additions */
  };
  for (Caso c : {Caso{"code 0", 0, true, 5.0f, 5.0f, 0, 0, 0.0f, 0.0f},
                 Caso{"code 4", 4, true, 2.6f, -2.6f, 0, 0, 3.0f, -3.0f},
                 Caso{"code 3", 3, true, 2.6f, 3.0f, 0, 0, 2.0f, 4.0f},
                 Caso{"dense mean", 1, true, 1.5f, -0.25f, 0, 0, 1.5f, -0.25f},
                 Caso{"dense weighted", 52, true, 1.5f, -0.25f, 1, 0, 1.5f, -0.25f},
                 Caso{"adaptive pass, sizes never made", 1, true, 0.5f, 0.5f, 0, 2, 0.5f, 0.5f},
                 Caso{"no predictor", 1, false, 0, 0, 0, 0, 0.0f, 0.0f}}) {
    SCOPED_TRACE(c.nome);
    /* Residual displacement seen by the sub-windows: (v, u) = (-1, 1),
     * exact on a 24-periodic pattern; B also moved by the window shift. */
    const int ru = c.intAtt == 4 ? 3 : (c.intAtt == 3 ? 2 : 0);
    const int rv = c.intAtt == 4 ? -3 : (c.intAtt == 3 ? 4 : 0);
    Stato st(128, 128, 32, 16);
    st.periodicPair(24, -1 + rv, 1 + ru);
    st.s->FlagBias = 0;
    st.s->IntAtt = c.intAtt;
    if (c.pred) st.predittore(c.pu, c.pv);
    st.s->FlagCalcVel = c.flagCalcVel;
    st.s->flagAdaptive = c.flagAdaptive;
    st.s->LarMin = 4;
    st.s->NIterazioni = 3;
    st.s->ItAtt = 3;
    st.s->SemiDimAdapt = nullptr;
    st.s->FlagCorrHart = 4;
    st.schema(0, 0);
    DatiCorr dc{};
    ASSERT_EQ(CorrHart_Cla(st.s, 0, 0, 0, &dc), 0);
    ASSERT_EQ(CorrHart_Cla(st.s, 2, 2, 1, &dc), 0);
    EXPECT_NEAR(st.u(2, 2), 1.0 + c.du, 1e-3);
    EXPECT_NEAR(st.v(2, 2), -1.0 + c.dv, 1e-3);
    CorrHart_Cla(st.s, 0, 0, -1, &dc);
  }
}

/* Called from every thread of a parallel region, as the validation does. */
TEST(CorrHartRecorrelation, PerThreadWorkspaces) {
  Stato st(160, 160, 32, 16);
  st.pair(0.8, -1.7);
  st.s->IntAtt = 0;
  st.s->FlagCorrHart = -4;
  st.schema(1, 0);
  const int NR = st.s->NRig, NC = st.s->NCol;
  int fallite = 0;
#pragma omp parallel num_threads(4) reduction(+ : fallite)
  {
    DatiCorr dc{};
    const int ok = CorrHart_DoCo(st.s, 0, 0, 0, &dc);
#pragma omp for schedule(static)
    for (int i = 0; i < NR; ++i)
      for (int j = 0; j < NC; ++j)
        if (ok != 0 || CorrHart_DoCo(st.s, i, j, 1, &dc) != 0) ++fallite;
    CorrHart_DoCo(st.s, 0, 0, -1, &dc);
  }
  EXPECT_EQ(fallite, 0);
  for (int i = 0; i < NR; ++i)
    for (int j = 0; j < NC; ++j) {
      EXPECT_NEAR(st.u(i, j), -1.7, 0.25);
      EXPECT_NEAR(st.v(i, j), 0.8, 0.25);
    }
}
