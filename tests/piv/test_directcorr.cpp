#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/numerics.h"
#include "corrloop_testutil.h"
#include "piv/corrloop.h"

using kytest::Stato;
using kytest::Workspace;

namespace {

/* Row tables over a vector, H x W. */
struct Mat {
  int H, W;
  std::vector<float> d;
  std::vector<float *> r;
  Mat(int h, int w) : H(h), W(w), d((size_t)h * w), r(h) {
    for (int y = 0; y < h; ++y) r[y] = &d[(size_t)y * w];
  }
  float **p() { return r.data(); }
};

double combina(double a, double b, int sommaProd) {
  if (sommaProd == 1) return 0.5 * (a + b);
  const double m = std::sqrt(std::fabs(a * b));
  return (a < 0 || b < 0) ? -m : m;
}

/* Brute-force double correlation of the windows of (i, j) with the shifts
 * wrapping inside the window: R0 and R at (dy, dx) from DirectC. */
struct Bruto {
  double R0, su, giu, sx, dx;
};
Bruto bruto(PIV_State *s, DatiCorr *dc, int i, int j) {
  const int H = dc->H, W = dc->W;
  Mat A(H, W), B(H, W);
  ExtractMat2D(s, dc, i, j, A.p(), B.p());
  double ma = 0, mb = 0;
  for (int k = 0; k < H * W; ++k) {
    ma += A.d[k];
    mb += B.d[k];
  }
  ma /= H * W;
  mb /= H * W;
  double ea = 0, eb = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      A.r[y][x] -= (float)ma;
      B.r[y][x] -= (float)mb;
      ea += dc->Pesi[y][x] * A.r[y][x] * A.r[y][x];
      eb += dc->Pesi[y][x] * B.r[y][x] * B.r[y][x];
    }
  auto R = [&](int dy, int dx) {
    const double ra = DirectC(A.p(), B.p(), dc->Pesi, H, W, dy, dx) / std::sqrt(ea);
    const double rb = DirectC(B.p(), A.p(), dc->Pesi, H, W, -dy, -dx) / std::sqrt(eb);
    return combina(ra, rb, s->FlagSommaProd);
  };
  return Bruto{R(0, 0), R(-1, 0), R(1, 0), R(0, -1), R(0, 1)};
}

/* Brute force of the universal scheme: shifted pixels read from the image
 * next to the window, the energies of the column shifts wrapping inside
 * the window. */
Bruto brutoUniv(PIV_State *s, DatiCorr *dc, int i, int j) {
  const int H = dc->H, W = dc->W;
  const int r0 = i * s->HOverlap + (s->HCellaEff - H) / 2;
  const int c0 = j * s->WOverlap + (s->WCellaEff - W) / 2;
  auto px = [&](float **img, int y, int x) {
    const int r = r0 + y, c = c0 + x;
    return (r >= 0 && r < s->ImgH && c >= 0 && c < s->ImgW) ? (double)img[r][c] : 0.0;
  };
  double ma = 0, mb = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      ma += px(s->ImgLavA, y, x);
      mb += px(s->ImgLavB, y, x);
    }
  ma /= H * W;
  mb /= H * W;
  auto a = [&](int y, int x) { return px(s->ImgLavA, y, x) - ma; };
  auto b = [&](int y, int x) { return px(s->ImgLavB, y, x) - mb; };
  double ea = 0, eb = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      ea += dc->Pesi[y][x] * a(y, x) * a(y, x);
      eb += dc->Pesi[y][x] * b(y, x) * b(y, x);
    }
  /* Products with the neighbouring pixel come from the image; the sums
   * of the shifted window (its mean term and energy) from the window
   * columns, wrapping, for column shifts. */
  auto R = [&](int dy, int dx) {
    double nA = 0, nB = 0, eAs = 0, eBs = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const double w = dc->Pesi[y][x];
        const int xa = dx ? (x + dx + W) % W : x, xb = dx ? (x - dx + W) % W : x;
        const double bS = b(y + dy, xa), aS = a(y - dy, xb);
        nA += w * ((a(y, x) + ma) * (b(y + dy, x + dx) + mb) - mb * (a(y, x) + ma) -
                   ma * (bS + mb) + ma * mb);
        nB += w * ((b(y, x) + mb) * (a(y - dy, x - dx) + ma) - ma * (b(y, x) + mb) -
                   mb * (aS + ma) + ma * mb);
        eAs += w * bS * bS;
        eBs += w * aS * aS;
      }
    return combina(nA / std::sqrt(ea * eAs), nB / std::sqrt(eb * eBs), s->FlagSommaProd);
  };
  return Bruto{R(0, 0), R(-1, 0), R(1, 0), R(0, -1), R(0, 1)};
}

}  // namespace

/* A 0.3 px shift is accepted: u near 0.3, v near 0, sn = SogliaSN + 2 and
 * the second peak equal to the first, in the three direct functions. */
TEST(DirectCorrWindow, SmallShiftAccepted) {
  struct Caso {
    const char *nome;
    int intAtt, windowing;
    int (*f)(PIV_State *, DatiCorr *, int, int);
  };
  for (Caso c : {Caso{"univ", 1, 0, Process_DoCoDC_Univ}, Caso{"univ weighted", 1, 1, Process_DoCoDC_Univ},
                 Caso{"shifted windows", 4, 1, Process_DoCoDC}, Caso{"plain", 4, 0, Process_ClaDC_Old}}) {
    SCOPED_TRACE(c.nome);
    Stato st(96, 96, 32, 16);
    st.pair(0.0, 0.3, 400, 11);
    st.s->IntAtt = c.intAtt;
    if (c.intAtt == 4) st.predittore(0.0f, 0.0f);
    st.schema(c.windowing, 1);
    Workspace ws(st.s, 32, 32, false);
    ASSERT_EQ(ws.rc, 0);
    ASSERT_EQ(c.f(st.s, &ws.dc, 2, 2), 0);
    EXPECT_NEAR(st.u(2, 2), 0.3, 0.06);
    EXPECT_NEAR(st.v(2, 2), 0.0, 0.06);
    EXPECT_EQ(st.s->sn[3][3], st.s->SogliaSN + 2.0f);
    EXPECT_EQ(st.s->uSec[3][3], st.u(2, 2));
    EXPECT_EQ(st.s->vSec[3][3], st.v(2, 2));
    EXPECT_GT(st.s->FCl[3][3], 0.5f);
    EXPECT_EQ(ws.dc.ContErrore, 0);
  }
}

/* A 1.6 px shift: the zero shift is not a maximum, the direct function
 * gives up (counted) and the loop stores the FFT result. */
TEST(DirectCorrPass, LargeShiftFallsBackToFft) {
  for (int intAtt : {1, 4}) {
    SCOPED_TRACE(intAtt);
    Stato st(128, 128, 32, 16);
    st.pair(0.0, 1.6);
    st.s->IntAtt = intAtt;
    if (intAtt == 4) st.predittore(0.0f, 0.0f);
    st.schema(1, 1);
    {
      Workspace ws(st.s, 32, 32, false);
      auto f = intAtt == 4 ? Process_DoCoDC : Process_DoCoDC_Univ;
      EXPECT_EQ(f(st.s, &ws.dc, 1, 1), -1);
      EXPECT_EQ(ws.dc.ContErrore, 1);
    }
    ASSERT_EQ(Process_Cla_DoCo(st.s), 0);
    const int n = st.s->NRig * st.s->NCol;
    EXPECT_EQ(st.s->ContErorreDc, n);
    for (int i = 0; i < st.s->NRig; ++i)
      for (int j = 0; j < st.s->NCol; ++j) {
        EXPECT_NEAR(st.u(i, j), 1.6, 0.1);
        EXPECT_NE(st.s->sn[i + 1][j + 1], st.s->SogliaSN + 2.0f);
      }
  }
}

/* Along grid rows the running column sums give the same values as the
 * brute-force sums, whatever the step, the weights and the combination;
 * moving back or to another row starts afresh. */
TEST(DirectCorrRing, RingSumsEqualBruteForce) {
  struct Caso {
    int univ, step, windowing, sommaProd;
  };
  for (Caso c : {Caso{0, 8, 1, 1}, Caso{0, 12, 7, 0}, Caso{0, 31, 0, 1}, Caso{0, 40, 1, 1},
                 Caso{1, 8, 1, 1}, Caso{1, 5, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "univ " << c.univ << " step " << c.step << " windowing "
                                    << c.windowing << " sommaProd " << c.sommaProd);
    Stato st(80, 200, 32, c.step);
    st.pair(0.15, 0.2, 600, 5);
    st.s->IntAtt = c.univ ? 1 : 4;
    if (!c.univ) st.predittore(0.0f, 0.0f);
    st.s->FlagSommaProd = c.sommaProd;
    st.schema(c.windowing, 1);
    st.s->FlagBias = 0; /* compare the raw values */
    Workspace ws(st.s, 32, 32, false);
    ASSERT_EQ(ws.rc, 0);
    std::vector<std::pair<int, int>> giro;
    for (int j = 0; j < st.s->NCol; ++j) giro.push_back({0, j});
    giro.push_back({0, 1});
    giro.push_back({1, 0});
    giro.push_back({1, 1});
    for (auto [i, j] : giro) {
      const int rc = c.univ ? Process_DoCoDC_Univ(st.s, &ws.dc, i, j) : Process_DoCoDC(st.s, &ws.dc, i, j);
      const Bruto b = c.univ ? brutoUniv(st.s, &ws.dc, i, j) : bruto(st.s, &ws.dc, i, j);
      const bool ok = b.R0 > b.su && b.R0 > b.giu && b.R0 > b.sx && b.R0 > b.dx;
      ASSERT_EQ(rc, ok ? 0 : -1) << i << "," << j;
      if (!ok) continue;
      if (!c.univ) {
        EXPECT_NEAR(st.s->FCl[i + 1][j + 1], b.R0, 2e-4) << i << "," << j;
      }
      EXPECT_NEAR(st.v(i, j), gausint((float)b.su, (float)b.R0, (float)b.giu), 2e-3) << i << "," << j;
      EXPECT_NEAR(st.u(i, j), gausint((float)b.sx, (float)b.R0, (float)b.dx), 2e-3) << i << "," << j;
    }
  }
}

/* The bias weights multiply the unit-shift values of the windowed scheme. */
TEST(DirectCorrWindow, BiasWeightsApplied) {
  Stato st(96, 96, 32, 16);
  st.pair(0.2, -0.25, 400, 3);
  st.s->IntAtt = 4;
  st.predittore(0.0f, 0.0f);
  st.schema(0, 1);
  Workspace ws(st.s, 32, 32, false);
  ASSERT_EQ(Process_DoCoDC(st.s, &ws.dc, 1, 1), 0);
  const Bruto b = bruto(st.s, &ws.dc, 1, 1);
  float **B = ws.dc.Picco->Bias;
  EXPECT_NEAR(st.v(1, 1), gausint(b.su * B[31][0], b.R0, b.giu * B[1][0]), 2e-3);
  EXPECT_NEAR(st.u(1, 1), gausint(b.sx * B[0][31], b.R0, b.dx * B[0][1]), 2e-3);
}

/* Too little signal gives -10 and a zeroed point, without FFT. */
TEST(DirectCorrPass, DarkWindowZeroedWithoutFft) {
  Stato st(64, 64, 32, 32);
  st.pair(0.0, 0.3);
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) st.s->ImgLavA[r][c] = 1.0f + 0.5f * ((r + c) % 2); /* mean 1.25 */
  st.schema(1, 1);
  {
    Workspace ws(st.s, 32, 32, false);
    EXPECT_EQ(Process_DoCoDC_Univ(st.s, &ws.dc, 0, 0), -10);
    EXPECT_EQ(ws.dc.ContErrore, 0);
  }
  for (Vok_Real **m : {st.s->u, st.s->v, st.s->FCl, st.s->sn}) m[1][1] = 5.0f;
  ASSERT_EQ(Process_Cla_DoCo(st.s), 0);
  for (Vok_Real **m : {st.s->u, st.s->v, st.s->uSec, st.s->vSec, st.s->FCl, st.s->sn, st.s->Info})
    EXPECT_EQ(m[1][1], 0.0f);
  EXPECT_EQ(st.s->ContErorreDc, 0);
  EXPECT_EQ(st.s->Info[1][2], 1.0f); /* the bright window next to it */
}

/* A constant window above the noise level: the direct function gives up
 * (its sums hold only rounding) and the FFT normalisation zeroes it. */
TEST(DirectCorrPass, ConstantWindowGoesToFftAndIsZeroed) {
  for (int intAtt : {1, 4}) {
    Stato st(64, 64, 32, 32);
    st.pair(0.0, 0.3);
    for (int r = 0; r < 32; ++r)
      for (int c = 0; c < 32; ++c) st.s->ImgLavA[r][c] = st.s->ImgLavB[r][c] = 37.3f;
    st.s->IntAtt = intAtt;
    if (intAtt == 4) st.predittore(0.0f, 0.0f);
    st.schema(1, 1);
    ASSERT_EQ(Process_Cla_DoCo(st.s), 0);
    EXPECT_EQ(st.s->ContErorreDc, 1);
    for (Vok_Real **m : {st.s->u, st.s->v, st.s->FCl, st.s->sn, st.s->Info}) EXPECT_EQ(m[1][1], 0.0f);
  }
}

TEST(DirectCorrBlocks, ClassicSumsAndNormaliser) {
  Mat A(3, 4), B(3, 4), w(3, 4);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      A.r[y][x] = (float)(1 + y * 4 + x);
      B.r[y][x] = (float)((y * 7 + x * 3) % 5);
      w.r[y][x] = 1.0f;
    }
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      double ref = 0;
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) ref += A.r[y][x] * B.r[(y + dy + 3) % 3][(x + dx + 4) % 4];
      EXPECT_FLOAT_EQ(DirectCorClassic(A.p(), B.p(), 3, 4, dy, dx), (float)ref);
    }
  EXPECT_EQ(DirectCorClassic(A.p(), B.p(), 0, 4, 0, 0), 0.0f);
  /* DirectC of a window with itself at zero shift: sqrt(sum w A^2). */
  double e = 0;
  for (float v : A.d) e += v * v;
  EXPECT_NEAR(DirectC(A.p(), A.p(), w.p(), 3, 4, 0, 0), std::sqrt(e), 1e-4);

  float ea = 0, eb = 0;
  SetSoglieNormalizza(0.0f, 0.0f);
  ASSERT_EQ(NormalizzaDoppiaCorrDC(A.p(), B.p(), &ea, &eb, 3, 4, w.p(), 1.0f), 0);
  double sa = 0, saa = 0;
  for (float v : A.d) {
    sa += v;
    saa += v * v;
  }
  EXPECT_NEAR(sa, 0.0, 1e-4);
  EXPECT_NEAR(ea, std::sqrt(saa), 1e-4);
  SetSoglieNormalizza(0.0f, 1e6f);
  EXPECT_EQ(NormalizzaDoppiaCorrDC(A.p(), B.p(), &ea, &eb, 3, 4, w.p(), 1.0f), -10);
  SetSoglieNormalizza(0.0f, 0.0f);
}

/* The direct values are those of the double-correlation FFT maps (and of
 * their combination) at the five shifts. */
TEST(DirectCorrWindow, DirectValuesMatchFftMaps) {
  for (int sommaProd : {0, 1}) {
    SCOPED_TRACE(sommaProd);
    Stato st(96, 96, 32, 16);
    st.pair(0.6, -0.8, 400, 9);
    st.s->IntAtt = 1;
    st.s->FlagSommaProd = sommaProd;
    st.schema(1, 0);
    Workspace ws(st.s, 32, 32);
    ASSERT_EQ(ws.rc, 0);
    const Bruto b = bruto(st.s, &ws.dc, 2, 1);
    ASSERT_EQ(Process_DoCoFo(st.s, &ws.dc, 2, 1), 0);
    float **M = ws.dc.A;
    EXPECT_NEAR(M[0][0], b.R0, 1e-4);
    EXPECT_NEAR(M[31][0], b.su, 1e-4);
    EXPECT_NEAR(M[1][0], b.giu, 1e-4);
    EXPECT_NEAR(M[0][31], b.sx, 1e-4);
    EXPECT_NEAR(M[0][1], b.dx, 1e-4);
  }
}
