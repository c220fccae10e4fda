#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/amalloc.h"
#include "piv/piv_records.h"
#include "piv/validation.h"

namespace {

/* A PIV_State with grid matrices of (NRig + 3) x (NCol + 3), every vector
 * valid, and the default validation parameters. */
struct Grid {
  std::unique_ptr<PIV_State> st{new PIV_State()};
  PIV_State *s = st.get();

  Grid(int nRig, int nCol) {
    s->NRig = nRig;
    s->NCol = nCol;
    for (Vok_Real ***m : {&s->u, &s->v, &s->uSec, &s->vSec, &s->FCl, &s->sn, &s->Info})
      *m = KyAlloc2D<Vok_Real>(nRig + 3, nCol + 3);
    for (int r = 1; r <= nRig + 1; ++r)
      for (int c = 1; c <= nCol + 1; ++c) {
        s->Info[r][c] = 1.0f;
        s->FCl[r][c] = 1.0f;
        s->sn[r][c] = 10.0f;
        s->uSec[r][c] = s->vSec[r][c] = 900.0f; /* a second peak that fails */
      }
    s->FlagValid = 2;
    s->SemiDimValid = 1;
    s->PassoValid = 1;
    s->SogliaMed = 2.0f;
    s->ErroreMed = 0.5f;
    s->FlagAttivaValSN = 0;
    s->SogliaSN = 1.5f;
    s->SogliaFcl = 0.3f;
    s->FlagSecMax = 1;
    s->HCella = s->WCella = s->HCellaEff = s->WCellaEff = 32;
    s->Correggi = CorreggiVettori1;
  }
  ~Grid() {
    for (Vok_Real ***m : {&s->u, &s->v, &s->uSec, &s->vSec, &s->FCl, &s->sn, &s->Info}) KyFree(*m);
  }
  void Fill(float u, float v) {
    for (int r = 1; r <= s->NRig; ++r)
      for (int c = 1; c <= s->NCol; ++c) {
        s->u[r][c] = u;
        s->v[r][c] = v;
      }
  }
  int CountInfo(float code) const {
    int n = 0;
    for (int r = 1; r <= s->NRig; ++r)
      for (int c = 1; c <= s->NCol; ++c) n += std::fabs(s->Info[r][c] - code) < 1e-6f;
    return n;
  }
};

/* Thread count set for one test and restored after it. */
struct Threads {
  int saved = omp_get_max_threads();
  explicit Threads(int n) { omp_set_num_threads(n); }
  ~Threads() { omp_set_num_threads(saved); }
};

/* ------------------------------------------------------------ test stubs */

int g_correggiCalls = 0;
int CountingCorreggi(PIV_State *s) {
  ++g_correggiCalls;
  return CorreggiVettori1(s);
}

/* Replaces like CorreggiVettori1, then spoils three more vectors, so that
 * every median cycle finds at least 3 % of the grid to change. */
int SpoilingCorreggi(PIV_State *s) {
  ++g_correggiCalls;
  int rc = CorreggiVettori1(s);
  static const int spots[][2] = {{2, 2}, {2, 6}, {2, 9}, {5, 2}, {5, 6}, {5, 9},
                                 {8, 2}, {8, 6}, {8, 9}, {9, 4}, {3, 4}, {7, 4}};
  for (int k = 0; k < 3; ++k) {
    const int *p = spots[3 * (g_correggiCalls - 1) % 12 + k];
    s->u[p[0]][p[1]] = 1000.0f;
  }
  return rc;
}

/* Re-correlation stub: a measured vector equals a known "true" field. */
std::mutex g_hartMutex;
std::set<DatiCorr *> g_hartRecords;
int g_hartPrepared = 0, g_hartReleased = 0, g_hartCalls = 0;
int g_hartFailMode0 = 0;
float TrueU(int r, int c) { return 0.1f * r + 0.05f * c; }
float TrueV(int r, int c) { return -0.2f * r + 0.03f * c * c; }
void ResetHart() {
  g_hartRecords.clear();
  g_hartPrepared = g_hartReleased = g_hartCalls = 0;
  g_hartFailMode0 = 0;
}
int StubCorrHart(PIV_State *s, int row, int col, int mode, DatiCorr *dc) {
  if (mode == 0) {
    std::lock_guard<std::mutex> g(g_hartMutex);
    EXPECT_NE(dc, nullptr);
    if (g_hartFailMode0) return -1;
    EXPECT_TRUE(g_hartRecords.insert(dc).second); /* one record per thread */
    ++g_hartPrepared;
    return 0;
  }
  if (mode == -1) {
    std::lock_guard<std::mutex> g(g_hartMutex);
    EXPECT_EQ(g_hartRecords.erase(dc), 1u);
    ++g_hartReleased;
    return 0;
  }
  if (mode == 1) {
    {
      std::lock_guard<std::mutex> g(g_hartMutex);
      EXPECT_EQ(g_hartRecords.count(dc), 1u);
      ++g_hartCalls;
    }
    /* Points on even rows are measured correctly, others stay wrong. */
    const int r = row + 1, c = col + 1;
    if (r % 2 == 0) {
      s->u[r][c] = TrueU(r, c);
      s->v[r][c] = TrueV(r, c);
    } else {
      s->u[r][c] = 777.0f;
    }
    return 0;
  }
  return 0;
}

/* ================================================================ median */

TEST(ValidationMedian, VectorEqualToItsMedianPasses) {
  /* A spread 3 x 3 neighbourhood whose centre is the median of the nine. */
  const float us[3][3] = {{-9, 4, 12}, {0, 3, 30}, {-50, 7, 2}};  /* median 3 */
  const float vs[3][3] = {{1, -8, 6}, {2, -1, 40}, {-3, 5, -20}}; /* median 1 */
  Grid g(3, 3);
  g.s->ErroreMed = 0.0f;
  g.s->SogliaMed = 0.01f;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      g.s->u[r + 1][c + 1] = us[r][c];
      g.s->v[r + 1][c + 1] = vs[r][c];
    }
  g.s->v[2][2] = 1.0f; /* centre v = median of {1,-8,6,2,1,40,-3,5,-20} */
  EXPECT_EQ(ValMediana(g.s, 2, 2), 0);
  EXPECT_EQ(ValMedianaScaWes(g.s, 2, 2), 0);
}

TEST(ValidationMedian, ResidualExactlyAtThresholdPasses) {
  /* Eight zeros around a centre x.  ValMediana: median 0, threshold
   * max(2 * sigma, 0.5) = 0.5 for x = 0.5.  ValMedianaScaWes: rU = 0, so
   * q = (x / 0.5)^2 and SogliaMed^2 = 4 is reached at x = 1. */
  struct Case {
    int (*test)(PIV_State *, int, int);
    float x;
    int expected;
  } cases[] = {
      {ValMediana, 0.5f, 0},        {ValMediana, std::nextafter(0.5f, 1.0f), -2},
      {ValMediana, -0.5f, 0},       {ValMedianaScaWes, 1.0f, 0},
      {ValMedianaScaWes, -1.0f, 0}, {ValMedianaScaWes, std::nextafter(1.0f, 2.0f), -2},
  };
  for (const Case &k : cases) {
    Grid g(3, 3);
    g.Fill(0.0f, 0.0f);
    g.s->u[2][2] = k.x;
    EXPECT_EQ(k.test(g.s, 2, 2), k.expected) << k.x;
  }
}

TEST(ValidationMedian, StandardDeviationThreshold) {
  /* Five zeros, three twos and the centre x = 1.5: median 0, mean 5/6,
   * variance (14.25 - 9 * 25/36) / 8 = 1, so sigma = 1 and the threshold is
   * SogliaMed * 1 (ErroreMed is smaller). */
  const float vals[9] = {0, 2, 0, 2, 1.5f, 0, 0, 2, 0};
  struct Case {
    float sogliaMed;
    int expected;
  } cases[] = {{2.0f, 0}, {1.6f, 0}, {1.4f, -2}, {1.0f, -2}};
  for (const Case &k : cases) {
    Grid g(3, 3);
    g.s->ErroreMed = 0.01f;
    g.s->SogliaMed = k.sogliaMed;
    for (int i = 0; i < 9; ++i) g.s->u[i / 3 + 1][i % 3 + 1] = vals[i];
    EXPECT_EQ(ValMediana(g.s, 2, 2), k.expected) << k.sogliaMed;
  }
}

TEST(ValidationMedian, NeighbourLatticeWithPassoValid) {
  /* 5 x 5 grid, vector (3, 3).  With PassoValid 2 and SemiDimValid 1 the
   * lattice is rows 1, 3, 5 by columns 1, 3, 5, the vector included: four
   * 10s, four 20s and the vector.  The cells one step away hold 0. */
  Grid g(5, 5);
  g.s->ErroreMed = 0.01f;
  g.s->SogliaMed = 0.1f;
  g.Fill(0.0f, 0.0f);
  g.s->u[1][1] = g.s->u[1][5] = 10.0f;
  g.s->u[5][1] = g.s->u[5][5] = 20.0f;
  g.s->u[1][3] = g.s->u[3][1] = 10.0f;
  g.s->u[3][5] = g.s->u[5][3] = 20.0f;
  g.s->u[3][3] = 15.0f;
  g.s->PassoValid = 2;
  EXPECT_EQ(ValMediana(g.s, 3, 3), 0);
  EXPECT_EQ(ValMedianaScaWes(g.s, 3, 3), 0);
  g.s->PassoValid = 1;
  EXPECT_EQ(ValMediana(g.s, 3, 3), -2);
  EXPECT_EQ(ValMedianaScaWes(g.s, 3, 3), -2);

  /* Vector (2, 2) with PassoValid 2: rows 1, 3 and columns 1, 3 only, the
   * vector itself not among them. */
  Grid h(3, 3);
  h.s->ErroreMed = 0.01f;
  h.s->SogliaMed = 0.1f;
  h.Fill(0.0f, 0.0f);
  h.s->u[1][1] = h.s->u[1][3] = 10.0f;
  h.s->u[3][1] = h.s->u[3][3] = 20.0f; /* corners: median 15, sigma 5.77 */
  h.s->u[2][2] = 12.0f;                /* with itself the median would be 12 */
  h.s->PassoValid = 2;
  EXPECT_EQ(ValMediana(h.s, 2, 2), -2);
  h.s->u[2][2] = 15.0f;
  EXPECT_EQ(ValMediana(h.s, 2, 2), 0);
}

TEST(ValidationMedian, OneVectorGridPasses) {
  Grid g(1, 1);
  g.s->u[1][1] = 123.0f;
  g.s->v[1][1] = -4.0f;
  g.s->SogliaMed = 2.0f;
  g.s->ErroreMed = 0.5f;
  EXPECT_EQ(ValMediana(g.s, 1, 1), 0);
  EXPECT_EQ(ValMedianaScaWes(g.s, 1, 1), 0);
}

TEST(ValidationMedian, LargeSemiDimIsClampedNotOverflowed) {
  Grid g(20, 20);
  for (int r = 1; r <= 20; ++r)
    for (int c = 1; c <= 20; ++c) g.s->u[r][c] = (float)((r * 7 + c * 13) % 11);
  std::vector<int> at5, at9;
  for (int flag : {1, 2}) {
    g.s->FlagValid = flag;
    g.s->SemiDimValid = 5;
    for (int c = 1; c <= 20; ++c) at5.push_back(flag == 1 ? ValMediana(g.s, 10, c)
                                                          : ValMedianaScaWes(g.s, 10, c));
    g.s->SemiDimValid = 9;
    for (int c = 1; c <= 20; ++c) at9.push_back(flag == 1 ? ValMediana(g.s, 10, c)
                                                          : ValMedianaScaWes(g.s, 10, c));
  }
  EXPECT_EQ(at5, at9);
}

TEST(ValidationMedian, SecondPeakTakenWithItsCode) {
  for (int secMax : {1, 0}) {
    Grid g(10, 10);
    g.Fill(1.0f, 2.0f);
    g.s->u[3][4] = 40.0f;
    g.s->uSec[3][4] = 1.2f; /* the second peak agrees with the neighbours */
    g.s->vSec[3][4] = 2.1f;
    g.s->FlagSecMax = secMax;
    g_correggiCalls = 0;
    g.s->Correggi = CountingCorreggi;
    ASSERT_EQ(ValidazioneMedSN(g.s), 0);
    if (secMax) {
      EXPECT_EQ(g.s->Info[3][4], 0.33333334f);
      EXPECT_EQ(g.s->Info[3][4], PIV_INFO_SECONDO_PICCO);
      EXPECT_FLOAT_EQ(g.s->u[3][4], 1.2f);
      EXPECT_FLOAT_EQ(g.s->v[3][4], 2.1f);
    } else {
      EXPECT_EQ(g.s->Info[3][4], 0.0f);
      EXPECT_FLOAT_EQ(g.s->u[3][4], 1.0f); /* replaced by the correction */
    }
    EXPECT_EQ(g.s->NVect, 99);
    EXPECT_EQ(g.s->NVectNonCalc, 0);
    EXPECT_EQ(g_correggiCalls, 1); /* 1 of 99 changed: below 2 % */
  }
}

/* On its first call, spoils the vector (4, 4) and its second peak. */
int SpoilCentreOnce(PIV_State *s) {
  if (++g_correggiCalls == 1) s->u[4][4] = s->uSec[4][4] = 1000.0f;
  return CorreggiVettori1(s);
}

TEST(ValidationMedian, RescuedVectorIsTestedAgainAndCountedOnce) {
  /* Cycle 1 gives (4, 4) its second peak (code 1/3, 1 of 48 changed: the
   * cycles go on); in cycle 2 the vector fails again and becomes invalid.
   * It leaves the valid count once. */
  Grid g(7, 7);
  g.Fill(1.0f, 1.0f);
  g.s->u[4][4] = 50.0f;
  g.s->uSec[4][4] = 1.0f;
  g.s->vSec[4][4] = 1.0f;
  g_correggiCalls = 0;
  g.s->Correggi = SpoilCentreOnce;
  ASSERT_EQ(ValidazioneMedSN(g.s), 0);
  EXPECT_EQ(g_correggiCalls, 3);
  EXPECT_EQ(g.s->Info[4][4], 0.0f);
  EXPECT_FLOAT_EQ(g.s->u[4][4], 1.0f);
  EXPECT_EQ(g.s->NVect, 48);
  EXPECT_EQ(g.s->NVect, g.CountInfo(1.0f));
}

TEST(ValidationMedian, CycleLimits) {
  {
    /* No outlier: one cycle, correction called once, nothing changed. */
    Grid g(10, 10);
    g.Fill(1.0f, 1.0f);
    g_correggiCalls = 0;
    g.s->Correggi = CountingCorreggi;
    EXPECT_EQ(ValidazioneMedSN(g.s), 0);
    EXPECT_EQ(g_correggiCalls, 1);
    EXPECT_EQ(g.s->NVect, 100);
  }
  {
    /* Two outliers of 100 (2 / 98 >= 2 %): a second cycle runs. */
    Grid g(10, 10);
    g.Fill(1.0f, 1.0f);
    g.s->u[2][2] = g.s->u[7][7] = 100.0f;
    g_correggiCalls = 0;
    g.s->Correggi = CountingCorreggi;
    EXPECT_EQ(ValidazioneMedSN(g.s), 0);
    EXPECT_EQ(g_correggiCalls, 2);
    EXPECT_EQ(g.s->NVect, 98);
    EXPECT_EQ(g.CountInfo(0.0f), 2);
    EXPECT_FLOAT_EQ(g.s->u[2][2], 1.0f);
  }
  {
    /* Every correction spoils three more vectors: four cycles, no more. */
    Grid g(10, 10);
    g.Fill(1.0f, 1.0f);
    g.s->u[1][1] = 1000.0f;
    g.s->u[10][10] = 1000.0f;
    g.s->u[1][10] = 1000.0f;
    g_correggiCalls = 0;
    g.s->Correggi = SpoilingCorreggi;
    EXPECT_EQ(ValidazioneMedSN(g.s), 0);
    EXPECT_EQ(g_correggiCalls, 4);
    EXPECT_EQ(g.CountInfo(0.0f), 12);
  }
}

TEST(ValidationMedian, ThresholdTestsAndNoMedian) {
  Grid g(4, 5);
  g.Fill(1.0f, 1.0f);
  g.s->FlagValid = 0;
  g.s->FlagAttivaValSN = 3;
  g.s->Info[4][5] = 0.0005f; /* not computed: normalised to 0 */
  g.s->Info[1][1] = 7.0f;    /* any non-zero code becomes 1 */
  g.s->sn[2][2] = 1.5f;      /* equal to the threshold: kept */
  g.s->sn[2][3] = 1.49f;     /* below: invalid */
  g.s->FCl[3][1] = 0.3f;     /* equal: kept */
  g.s->FCl[3][2] = 0.29f;    /* below: invalid */
  g.s->u[2][3] = g.s->u[3][2] = g.s->u[4][5] = 9.0f;
  g_correggiCalls = 0;
  g.s->Correggi = CountingCorreggi;
  EXPECT_EQ(ValidazioneMedSN(g.s), 0);
  EXPECT_EQ(g_correggiCalls, 1);
  EXPECT_EQ(g.s->NVectNonCalc, 1);
  EXPECT_EQ(g.s->NVect, 17);
  EXPECT_EQ(g.s->Info[1][1], 1.0f);
  EXPECT_EQ(g.s->Info[2][3], 0.0f);
  EXPECT_EQ(g.s->Info[3][2], 0.0f);
  EXPECT_EQ(g.s->Info[2][2], 1.0f);
  EXPECT_FLOAT_EQ(g.s->u[2][3], 1.0f);
  EXPECT_EQ(g.s->Info[5][6], 1.0f); /* spare row/column normalised as well */

  /* A directly correlated pass has no signal-to-noise test. */
  Grid h(3, 3);
  h.Fill(1.0f, 1.0f);
  h.s->FlagValid = 0;
  h.s->FlagAttivaValSN = 1;
  h.s->FlagDirectCorr = 1;
  h.s->sn[2][2] = 0.0f;
  g_correggiCalls = 0;
  h.s->Correggi = CountingCorreggi;
  EXPECT_EQ(ValidazioneMedSN(h.s), 0);
  EXPECT_EQ(g_correggiCalls, 0); /* everything valid: no correction */
  EXPECT_EQ(h.s->NVect, 9);
  EXPECT_EQ(ValidazioneSN(h.s), 0); /* the single step ignores the flags */
  EXPECT_EQ(h.s->Info[2][2], 0.0f);
  EXPECT_EQ(h.s->NVect, 8);
}

TEST(ValidationMedian, InitValidFlag) {
  Grid g(2, 2);
  g.s->Info[1][1] = 0.0f;
  g.s->Info[1][2] = 0.3333f;
  g.s->Info[2][1] = 0.0009f;
  InitValidFlag(g.s, 5.0f, 0.0f);
  EXPECT_EQ(g.s->Info[1][1], 0.0f);
  EXPECT_EQ(g.s->Info[1][2], 5.0f);
  EXPECT_EQ(g.s->Info[2][1], 0.0f);
  EXPECT_EQ(g.s->Info[3][3], 5.0f);
}

TEST(ValidationMedian, ReCorrelationRescuesOrRestores) {
  ResetHart();
  Grid g(6, 6);
  for (int r = 1; r <= 6; ++r)
    for (int c = 1; c <= 6; ++c) {
      g.s->u[r][c] = TrueU(r, c);
      g.s->v[r][c] = TrueV(r, c);
    }
  g.s->u[2][3] = 60.0f; /* even row: re-measured correctly */
  g.s->u[5][3] = 60.0f; /* odd row: still wrong, restored then replaced */
  g.s->FlagCorrHart = 4;
  g.s->CorrHart = StubCorrHart;
  g.s->Correggi = CorreggiVettori0;
  ASSERT_EQ(ValidazioneMedSN(g.s), 0);
  EXPECT_EQ(g.s->Info[2][3], PIV_INFO_RICORRELATO);
  EXPECT_FLOAT_EQ(g.s->u[2][3], TrueU(2, 3));
  EXPECT_EQ(g.s->Info[5][3], 0.0f);
  EXPECT_NE(g.s->u[5][3], 777.0f);
  EXPECT_NE(g.s->u[5][3], 60.0f);
  EXPECT_EQ(g_hartCalls, 2);
  EXPECT_EQ(g_hartPrepared, g_hartReleased);
  EXPECT_GE(g_hartPrepared, 1);
  EXPECT_EQ(g.s->NVect, 34);
}

TEST(ValidationMedian, ReCorrelationSkippedOrFailing) {
  {
    /* FlagCorrHart 1 and -1 give empty sub-windows: never called. */
    for (int k : {1, -1}) {
      ResetHart();
      Grid g(5, 5);
      g.Fill(1.0f, 1.0f);
      g.s->u[3][3] = 50.0f;
      g.s->FlagCorrHart = k;
      g.s->CorrHart = StubCorrHart;
      EXPECT_EQ(ValidazioneMedSN(g.s), 0);
      EXPECT_EQ(g_hartPrepared + g_hartCalls, 0);
      EXPECT_EQ(g.s->Info[3][3], 0.0f);
    }
    /* A NULL slot means no re-correlation. */
    Grid g(5, 5);
    g.Fill(1.0f, 1.0f);
    g.s->u[3][3] = 50.0f;
    g.s->FlagCorrHart = 4;
    g.s->CorrHart = nullptr;
    EXPECT_EQ(ValidazioneMedSN(g.s), 0);
    EXPECT_EQ(g.s->Info[3][3], 0.0f);
  }
  for (int nt : {1, 8}) {
    /* A workspace that cannot be prepared: -1, no correction, field as it
     * was, no thread left waiting. */
    Threads t(nt);
    ResetHart();
    g_hartFailMode0 = 1;
    Grid g(9, 9);
    g.Fill(1.0f, 1.0f);
    g.s->u[3][3] = 50.0f;
    g.s->FlagCorrHart = -4;
    g.s->CorrHart = StubCorrHart;
    g_correggiCalls = 0;
    g.s->Correggi = CountingCorreggi;
    EXPECT_EQ(ValidazioneMedSN(g.s), -1);
    EXPECT_EQ(g_correggiCalls, 0);
    EXPECT_EQ(g.s->u[3][3], 50.0f);
    EXPECT_EQ(g.s->Info[3][3], 1.0f);
    EXPECT_EQ(g_hartCalls, 0);
    EXPECT_EQ(ValidazioneMed(g.s), -1);
    g_hartFailMode0 = 0;
  }
}

/* A field with smooth flow, noise and clusters of outliers. */
void FillNoisy(Grid &g, unsigned seed) {
  unsigned x = seed;
  auto rnd = [&x]() {
    x = x * 1664525u + 1013904223u;
    return (float)((x >> 8) & 0xffff) / 65536.0f;
  };
  for (int r = 1; r <= g.s->NRig; ++r)
    for (int c = 1; c <= g.s->NCol; ++c) {
      g.s->u[r][c] = TrueU(r, c) + 0.2f * rnd();
      g.s->v[r][c] = TrueV(r, c) + 0.2f * rnd();
      g.s->uSec[r][c] = TrueU(r, c) + 3.0f * rnd();
      g.s->vSec[r][c] = TrueV(r, c) + 3.0f * rnd();
      if (rnd() < 0.15f) g.s->u[r][c] += 20.0f * (rnd() - 0.5f);
      if (rnd() < 0.10f) g.s->v[r][c] -= 15.0f * rnd();
      g.s->FCl[r][c] = rnd();
      g.s->sn[r][c] = 1.0f + 2.0f * rnd();
      if (rnd() < 0.03f) g.s->Info[r][c] = 0.0f;
    }
}

TEST(ValidationMedian, SameFieldOnOneAndEightThreads) {
  struct Case {
    int flagValid, semi, passo, hart, secMax, attiva;
  } cases[] = {{2, 1, 1, 0, 1, 2}, {1, 2, 1, 0, 1, 3}, {2, 2, 2, 4, 1, 0}, {1, 1, 1, -4, 0, 2}};
  for (const Case &k : cases) {
    std::vector<float> ref;
    int refNVect = -1, refRc = 0;
    for (int nt : {1, 8, 3}) {
      Threads t(nt);
      ResetHart();
      Grid g(41, 37);
      FillNoisy(g, 12345u);
      g.s->FlagValid = k.flagValid;
      g.s->SemiDimValid = k.semi;
      g.s->PassoValid = k.passo;
      g.s->FlagCorrHart = k.hart;
      g.s->CorrHart = k.hart ? StubCorrHart : nullptr;
      g.s->FlagSecMax = k.secMax;
      g.s->FlagAttivaValSN = k.attiva;
      g.s->SogliaFcl = 0.05f;
      const int rc = ValidazioneMedSN(g.s);
      std::vector<float> out;
      for (int r = 1; r <= 41; ++r)
        for (int c = 1; c <= 37; ++c) {
          out.push_back(g.s->u[r][c]);
          out.push_back(g.s->v[r][c]);
          out.push_back(g.s->Info[r][c]);
        }
      if (k.hart) {
        EXPECT_EQ(g_hartPrepared, g_hartReleased);
        EXPECT_TRUE(g_hartRecords.empty());
      }
      if (ref.empty()) {
        ref = out;
        refNVect = g.s->NVect;
        refRc = rc;
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(g.s->NVect, g.CountInfo(1.0f));
        EXPECT_GT(g.CountInfo(0.0f), 0);
      } else {
        EXPECT_EQ(rc, refRc);
        EXPECT_EQ(g.s->NVect, refNVect) << nt << " threads";
        EXPECT_TRUE(std::memcmp(out.data(), ref.data(), out.size() * sizeof(float)) == 0)
            << nt << " threads, case flagValid " << k.flagValid << " hart " << k.hart;
      }
    }
  }
}

/* =========================================================== replacement */

TEST(ValidationCorrect, ReplacementValuesOnSmallFixtures) {
  const float sq2 = std::sqrt(2.0f);
  struct Case {
    const char *name;
    /* 3 x 3 window around (2, 2): u values and validity. */
    float u[3][3];
    int valid[3][3];
    float expect0, expect1;
  } cases[] = {
      {"four edges", {{0, 1, 0}, {2, 99, 3}, {0, 4, 0}}, {{0, 1, 0}, {1, 0, 1}, {0, 1, 0}}, 2.5f,
       2.5f},
      {"edge and diagonal", {{0, 1, 0}, {0, 99, 0}, {0, 0, 5}}, {{0, 1, 0}, {0, 0, 0}, {0, 0, 1}},
       3.0f, (1.0f + 5.0f * sq2) / (1.0f + sq2)},
      {"all eight", {{1, 2, 3}, {4, 99, 6}, {7, 8, 9}}, {{1, 1, 1}, {1, 0, 1}, {1, 1, 1}}, 5.0f,
       5.0f},
  };
  for (const Case &k : cases) {
    for (int which : {0, 1}) {
      Grid g(3, 3);
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          g.s->u[r + 1][c + 1] = k.u[r][c];
          g.s->v[r + 1][c + 1] = -k.u[r][c];
          g.s->Info[r + 1][c + 1] = (float)k.valid[r][c];
        }
      const int rc = which ? CorreggiVettori1(g.s) : CorreggiVettori0(g.s);
      EXPECT_EQ(rc, 0);
      const float e = which ? k.expect1 : k.expect0;
      EXPECT_NEAR(g.s->u[2][2], e, 1e-5f) << k.name << " CorreggiVettori" << which;
      EXPECT_NEAR(g.s->v[2][2], -e, 1e-5f) << k.name;
      EXPECT_EQ(g.s->Info[2][2], 0.0f);
    }
  }
}

TEST(ValidationCorrect, WindowGrowsToTheNearestValidVector) {
  for (int which : {0, 1}) {
    Grid g(5, 6);
    for (int r = 1; r <= 5; ++r)
      for (int c = 1; c <= 6; ++c) {
        g.s->u[r][c] = (float)(r * 10 + c);
        g.s->Info[r][c] = 0.0f;
      }
    g.s->Info[5][6] = 1.0f;
    g.s->u[5][6] = 7.0f;
    g.s->v[5][6] = -3.0f;
    EXPECT_EQ(which ? CorreggiVettori1(g.s) : CorreggiVettori0(g.s), 0);
    for (int r = 1; r <= 5; ++r)
      for (int c = 1; c <= 6; ++c) {
        EXPECT_FLOAT_EQ(g.s->u[r][c], 7.0f);
        EXPECT_FLOAT_EQ(g.s->v[r][c], -3.0f);
      }
    EXPECT_EQ(g.CountInfo(1.0f), 1);
  }
}

TEST(ValidationCorrect, AdjacentInvalidAndNoValidVector) {
  /* One row: [1, x, y, 7]. */
  Grid g(1, 4);
  const float row[4] = {1, 50, 60, 7};
  for (int c = 1; c <= 4; ++c) g.s->u[1][c] = row[c - 1];
  g.s->Info[1][2] = g.s->Info[1][3] = 0.0f;
  ASSERT_EQ(CorreggiVettori0(g.s), 0);
  EXPECT_FLOAT_EQ(g.s->u[1][2], 1.0f);
  EXPECT_FLOAT_EQ(g.s->u[1][3], 7.0f);

  for (int c = 1; c <= 4; ++c) g.s->u[1][c] = row[c - 1];
  ASSERT_EQ(CorreggiVettori2(g.s), 0);
  /* Each sees the other's latest value: sweep 1 gives x = (1+50+60)/3 = 37,
   * y = (37+60+7)/3; the fixed point is x = 3, y = 5. */
  EXPECT_NEAR(g.s->u[1][2], 3.0f, 0.05f);
  EXPECT_NEAR(g.s->u[1][3], 5.0f, 0.05f);

  Grid none(3, 3);
  none.Fill(2.0f, 2.0f);
  none.s->u[2][2] = 9.0f;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) none.s->Info[r][c] = 0.0f;
  EXPECT_EQ(CorreggiVettori0(none.s), -5);
  EXPECT_EQ(CorreggiVettori1(none.s), -5);
  EXPECT_EQ(none.s->u[2][2], 9.0f);
  EXPECT_EQ(CorreggiVettori2(none.s), 0);
  EXPECT_GT(none.s->u[2][2], 2.0f); /* averaged among themselves */
  EXPECT_LT(none.s->u[2][2], 9.0f);
}

TEST(ValidationCorrect, RelaxationStopsWhenSettled) {
  /* [0, x, 3] with x invalid from 0: x' = (0 + x + 3) / 3, until a change of
   * at most 0.001 * 3. */
  Grid g(1, 3);
  g.s->u[1][1] = 0.0f;
  g.s->u[1][2] = 0.0f;
  g.s->u[1][3] = 3.0f;
  g.s->Info[1][2] = 0.0f;
  ASSERT_EQ(CorreggiVettori2(g.s), 0);
  float x = 0.0f;
  int sweeps = 0;
  for (; sweeps < 15; ++sweeps) {
    const float nx = (0.0f + x + 3.0f) / 3.0f;
    const float d = std::fabs(nx - x);
    x = nx;
    if (d <= 0.003f) break;
  }
  EXPECT_EQ(sweeps, 6); /* seven sweeps */
  EXPECT_EQ(g.s->u[1][2], x);
  EXPECT_LT(std::fabs(x - 1.5f), 0.003f);

  /* Invalid vectors already equal to their neighbourhood means: unchanged. */
  Grid h(4, 4);
  h.Fill(2.5f, -1.0f);
  h.s->Info[2][2] = h.s->Info[3][3] = 0.0f;
  ASSERT_EQ(CorreggiVettori2(h.s), 0);
  EXPECT_EQ(h.s->u[2][2], 2.5f);
  EXPECT_EQ(h.s->v[3][3], -1.0f);
}

TEST(ValidationCorrect, EmptyGridAndNull) {
  Grid g(0, 0);
  EXPECT_EQ(CorreggiVettori0(g.s), 0);
  EXPECT_EQ(CorreggiVettori1(g.s), 0);
  EXPECT_EQ(CorreggiVettori2(g.s), 0);
  EXPECT_EQ(CorreggiVettori0(nullptr), -1);
  EXPECT_EQ(ValidazioneMedSN(nullptr), -1);
  EXPECT_EQ(ValidazioneNog(nullptr), -1);
}

/* ======================================================= region growing */

TEST(ValidationNog, UniformFieldIsOneValidRegion) {
  Grid g(6, 5);
  g.Fill(3.0f, 4.0f);
  g.s->Info[2][2] = 0.0f; /* codes on entry are ignored */
  g.s->SogliaMedia = 0.1f;
  g.s->SogliaNumVet = 0.5f;
  EXPECT_EQ(ValidazioneNog(g.s), 0);
  EXPECT_EQ(g.s->NVectNonCalc, 1);
  EXPECT_EQ(g.s->NVect, 30);
  EXPECT_EQ(g.CountInfo(1.0f), 30);
  EXPECT_EQ(g.s->Info[7][6], 0.0f); /* spare row and column cleared */
}

TEST(ValidationNog, SingleOutlierIsInvalidAndReplaced) {
  Grid g(6, 5);
  g.Fill(3.0f, 4.0f);
  g.s->u[3][3] = 50.0f;
  g.s->SogliaMedia = 0.1f;
  g.s->SogliaNumVet = 0.1f;
  EXPECT_EQ(ValidazioneNog(g.s), 0);
  EXPECT_EQ(g.s->NVect, 29);
  EXPECT_EQ(g.s->Info[3][3], 0.0f);
  EXPECT_FLOAT_EQ(g.s->u[3][3], 3.0f);
  EXPECT_FLOAT_EQ(g.s->v[3][3], 4.0f);
}

TEST(ValidationNog, OneVectorGridHasNoSeed) {
  for (auto corr : {CorreggiVettori0, CorreggiVettori1}) {
    Grid g(1, 1);
    g.s->u[1][1] = 2.0f;
    g.s->SogliaMedia = 0.5f;
    g.s->Correggi = corr;
    EXPECT_EQ(ValidazioneNog(g.s), -5);
    EXPECT_EQ(g.s->Info[1][1], 0.0f);
    EXPECT_EQ(g.s->NVect, 0);
  }
}

int NoCorrection(PIV_State *) { return 0; }

TEST(ValidationNog, AtMostNineteenRegionsAndTheSizeRule) {
  /* One row of 25 pairs of equal vectors, magnitudes 10, 20, 30, ...: each
   * pair is a region of two. */
  Grid g(1, 50);
  for (int c = 1; c <= 50; ++c) g.s->u[1][c] = 10.0f * (float)((c - 1) / 2 + 1);
  g.s->SogliaMedia = 0.01f;
  g.s->SogliaNumVet = 0.0f; /* regions of two or more are valid */
  g.s->Correggi = NoCorrection;
  EXPECT_EQ(ValidazioneNog(g.s), 0);
  EXPECT_EQ(g.s->NVect, 38);
  EXPECT_EQ(g.CountInfo(1.0f), 38);
  EXPECT_EQ(g.CountInfo(0.0f), 12);
  for (int c = 1; c <= 50; c += 2) EXPECT_EQ(g.s->Info[1][c], g.s->Info[1][c + 1]) << c;

  /* The size rule: a region must be larger than trunc(SogliaNumVet * N). */
  g.s->SogliaNumVet = 0.05f; /* trunc(0.05 * 50) = 2: pairs are not enough */
  for (int c = 1; c <= 50; ++c) g.s->u[1][c] = 10.0f * (float)((c - 1) / 2 + 1);
  EXPECT_EQ(ValidazioneNog(g.s), 0);
  EXPECT_EQ(g.s->NVect, 0);
}

TEST(ValidationNog, SeedIsTheMostUniformCellFirstOnTies) {
  Grid g(4, 4);
  g.Fill(1.0f, 0.0f);
  std::vector<int> lista(2 * 16);
  std::vector<int> fine(20);
  DatiValidNog w{};
  w.Lista = reinterpret_cast<int(*)[2]>(lista.data());
  w.FineRegione = fine.data();
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c) g.s->Info[r][c] = 0.0f;
  ASSERT_EQ(Step1ValidNog(g.s, &w), 0);
  EXPECT_EQ(w.Lista[0][0], 1);
  EXPECT_EQ(w.Lista[0][1], 1);
  /* Disturb the top-left corner: the best cell moves away from it. */
  g.s->u[1][1] = 5.0f;
  g.s->u[1][2] = 3.0f;
  g.s->u[2][1] = 3.0f;
  /* (1, 4) is the first cell, in row-major order, none of whose neighbours
   * was disturbed (ratio 0). */
  ASSERT_EQ(Step1ValidNog(g.s, &w), 0);
  EXPECT_EQ(w.Lista[0][0], 1);
  EXPECT_EQ(w.Lista[0][1], 4);
  /* A zero field has no usable ratio: no seed. */
  g.Fill(0.0f, 0.0f);
  EXPECT_EQ(Step1ValidNog(g.s, &w), -1);
}

TEST(ValidationNog, StraightLinePrediction) {
  /* Row [5, 4, x]: 5 and 4 in region 1, x joins when it matches the
   * prediction 2*4 - 5 = 3 within the relative tolerance. */
  struct Case {
    float a, b, x, tol;
    bool joins;
  } cases[] = {
      {5, 4, 3, 1e-6f, true},   {5, 4, 3.01f, 1e-3f, false}, {5, 4, 3.2f, 0.1f, true},
      {5, 2, 100, 0.5f, false}, /* prediction -1: no magnitude fits it */
  };
  for (const Case &k : cases) {
    Grid g(1, 3);
    g.s->u[1][1] = k.a;
    g.s->u[1][2] = k.b;
    g.s->u[1][3] = k.x;
    g.s->Info[1][3] = 0.0f;
    std::vector<int> lista(2 * 3);
    DatiValidNog w{};
    w.Lista = reinterpret_cast<int(*)[2]>(lista.data());
    w.Etichetta = 1;
    w.Coda = 2;
    w.Tolleranza = k.tol;
    EXPECT_EQ(ControllaViciniValidNogExt(g.s, &w, 1, 1, 1, 2), 0);
    EXPECT_EQ(w.Coda, k.joins ? 3 : 2) << k.x;
    EXPECT_EQ(g.s->Info[1][3], k.joins ? 1.0f : 0.0f) << k.x;
    if (k.joins) {
      EXPECT_EQ(w.Lista[2][0], 1);
      EXPECT_EQ(w.Lista[2][1], 3);
    }
  }
}

TEST(ValidationNog, MeanTest) {
  Grid g(3, 3);
  g.Fill(0.0f, 0.0f);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) g.s->Info[r][c] = 0.0f;
  /* Region 2 around (2,2): (1,1) magnitude 4 and (1,2) magnitude 6 -> M 5. */
  g.s->u[1][1] = 4.0f;
  g.s->u[1][2] = 6.0f;
  g.s->Info[1][1] = g.s->Info[1][2] = 2.0f;
  g.s->Info[3][3] = 1.0f; /* another region: not counted */
  g.s->u[3][3] = 100.0f;
  std::vector<int> lista(2 * 9);
  DatiValidNog w{};
  w.Lista = reinterpret_cast<int(*)[2]>(lista.data());
  w.Etichetta = 2;
  w.Coda = 2;
  w.Tolleranza = 0.2f;
  g.s->u[2][2] = 6.1f; /* |5 - 6.1| / 5 = 0.22: refused */
  ControllaViciniValidNogAver(g.s, &w, 2, 2);
  EXPECT_EQ(w.Coda, 2);
  g.s->u[2][2] = 5.9f; /* 0.18: joins */
  ControllaViciniValidNogAver(g.s, &w, 2, 2);
  EXPECT_EQ(w.Coda, 3);
  EXPECT_EQ(g.s->Info[2][2], 2.0f);
  ControllaViciniValidNogAver(g.s, &w, 2, 2); /* already in a region */
  ControllaViciniValidNogAver(g.s, &w, 0, 2); /* outside */
  EXPECT_EQ(w.Coda, 3);
}

}  // namespace
