#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "corrloop_testutil.h"
#include "piv/corrloop.h"
#include "piv/corrloop_priv.h"

using kytest::Stato;
using kytest::Workspace;

namespace {

/* Records the progress calls of a pass. */
struct Chiamate {
  int n = 0;
  float value = 0.0f;
  int code = -99;
  void *rec = nullptr;
};
Chiamate gChiamate;
int registraOut(Vok_Real value, int code, void *rec) {
  ++gChiamate.n;
  gChiamate.value = value;
  gChiamate.code = code;
  gChiamate.rec = rec;
  return 1; /* ignored by the loop */
}

}  // namespace

/* B is A moved 2 rows down and 3 columns left: u = -3, v = 2 over the whole
 * grid, in the plain and in the double-correlation schemes. */
TEST(CorrLoopPass, KnownShiftPlainAndDouble) {
  struct Caso {
    int windowing, sommaProd, intCorr;
  };
  for (Caso c : {Caso{0, 1, 0}, Caso{1, 1, 0}, Caso{1, 0, 1}, Caso{7, 1, 2}}) {
    SCOPED_TRACE(testing::Message() << "windowing " << c.windowing << " sommaProd " << c.sommaProd
                                    << " IntCorr " << c.intCorr);
    Stato st(128, 128, 32, 16);
    st.pair(2.0, -3.0);
    st.schema(c.windowing, 0);
    st.s->FlagSommaProd = c.sommaProd;
    st.s->IntCorr = c.intCorr;
    ASSERT_EQ(Process_Cla_DoCo(st.s), 0);
    /* particle images: single windows scatter by a tenth of a pixel, the
     * grid mean is unbiased */
    double mu = 0.0, mv = 0.0;
    for (int i = 0; i < st.s->NRig; ++i)
      for (int j = 0; j < st.s->NCol; ++j) {
        EXPECT_NEAR(st.u(i, j), -3.0, 0.35) << i << "," << j;
        EXPECT_NEAR(st.v(i, j), 2.0, 0.35) << i << "," << j;
        mu += st.u(i, j);
        mv += st.v(i, j);
        EXPECT_FLOAT_EQ(st.s->Info[i + 1][j + 1], 1.0f);
        EXPECT_GT(st.s->FCl[i + 1][j + 1], 0.5f);
        EXPECT_GT(st.s->sn[i + 1][j + 1], 1.5f);
      }
    const int n = st.s->NRig * st.s->NCol;
    EXPECT_NEAR(mu / n, -3.0, 0.04);
    EXPECT_NEAR(mv / n, 2.0, 0.04);
    EXPECT_EQ(st.s->ContErorreDc, 0);
  }
}

/* One window pair, B the first moved 2 rows down and 3 columns left
 * (circularly, so the correlation is exact): the map's maximum is at row 2,
 * column W - 3; u = -3 and v = 2, exactly in the plain scheme without bias
 * weights (the map is then symmetric about its peak). */
TEST(CorrLoopWindow, MapMaximumOfKnownShift) {
  for (int windowing : {0, 1}) {
    SCOPED_TRACE(windowing);
    Stato st(64, 64, 32, 32);
    st.periodicPair(32, 2, -3);
    st.schema(windowing, 0);
    st.s->FlagBias = 0;
    Workspace ws(st.s, 32, 32);
    ASSERT_EQ(ws.rc, 0);
    const int rc = windowing ? Process_DoCoFo(st.s, &ws.dc, 1, 1) : Process_ClaFo(st.s, &ws.dc, 1, 1);
    ASSERT_EQ(rc, 0);
    int br = 0, bc = 0;
    for (int r = 0; r < 32; ++r)
      for (int c = 0; c < 32; ++c)
        if (ws.dc.A[r][c] > ws.dc.A[br][bc]) br = r, bc = c;
    EXPECT_EQ(br, 2);
    EXPECT_EQ(bc, 29);
    EXPECT_NEAR(ws.dc.A[2][29], 1.0f, 1e-4); /* identical patterns */
    const double tol = windowing ? 0.05 : 1e-4;
    EXPECT_NEAR(st.u(1, 1), -3.0, tol);
    EXPECT_NEAR(st.v(1, 1), 2.0, tol);
    EXPECT_NEAR(st.s->FCl[2][2], 1.0f, 1e-4);
  }
}

/* Windows with too little signal zero the seven outputs of the point. */
TEST(CorrLoopWindow, LowSignalZeroesThePoint) {
  struct Caso {
    const char *nome;
    float a, b; /* constant levels; < 0: particles */
    int doppia;
  };
  for (Caso c : {Caso{"constant above noise, plain", 50.0f, -1.0f, 0},
                 Caso{"constant above noise, double", 50.0f, -1.0f, 1},
                 Caso{"constant both, plain", 37.3f, 37.3f, 0},
                 Caso{"first window dark, plain", 1.0f, -1.0f, 0},
                 Caso{"first window dark, double", 1.0f, -1.0f, 1}}) {
    SCOPED_TRACE(c.nome);
    Stato st(32, 32, 32, 32);
    st.pair(0.5, 0.5);
    for (int r = 0; r < 32; ++r)
      for (int k = 0; k < 32; ++k) {
        if (c.a >= 0) st.s->ImgLavA[r][k] = c.a;
        if (c.b >= 0) st.s->ImgLavB[r][k] = c.b;
      }
    st.schema(c.doppia, 0);
    Workspace ws(st.s, 32, 32);
    ASSERT_EQ(ws.rc, 0);
    Vok_Real **m[] = {st.s->u, st.s->v, st.s->uSec, st.s->vSec, st.s->FCl, st.s->sn, st.s->Info};
    for (auto x : m) x[1][1] = 9.0f;
    const int rc = c.doppia ? Process_DoCoFo(st.s, &ws.dc, 0, 0) : Process_ClaFo(st.s, &ws.dc, 0, 0);
    EXPECT_EQ(rc, -10);
    for (auto x : m) EXPECT_EQ(x[1][1], 0.0f);
  }
}

/* Mean square (plain) and weighted variance (double) thresholds. */
TEST(CorrLoopWindow, NormalisationThresholds) {
  const int H = 8, W = 8;
  std::vector<float> a(H * W), b(H * W);
  std::vector<float *> ra(H), rb(H);
  for (int y = 0; y < H; ++y) {
    ra[y] = &a[y * W];
    rb[y] = &b[y * W];
  }
  auto fill = [&] {
    for (int k = 0; k < H * W; ++k) {
      a[k] = 10.0f + (k % 3);
      b[k] = 10.0f + (k % 5);
    }
  };
  /* mean squares about 121.7 and 146, means 11 and 12 */
  fill();
  EXPECT_EQ(NormalizzaSoglie(ra.data(), rb.data(), H, W, 2.0f, 120.0f), 0);
  float sab = 0.0f;
  for (int k = 0; k < H * W; ++k) sab += a[k] * b[k];
  EXPECT_LE(std::fabs(sab), 1.0f); /* a correlation coefficient */
  fill();
  EXPECT_EQ(NormalizzaSoglie(ra.data(), rb.data(), H, W, 2.0f, 125.0f), -10);
  EXPECT_EQ(a[1], 11.0f); /* untouched */
  EXPECT_EQ(NormalizzaSoglie(ra.data(), rb.data(), H, W, 11.5f, 0.0f), -10);
  /* the state-free twin uses the thread's thresholds */
  SetSoglieNormalizza(11.5f, 0.0f);
  EXPECT_EQ(Normalizza(ra.data(), rb.data(), H, W), -10);
  SetSoglieNormalizza(0.0f, 0.0f);
  fill();
  EXPECT_EQ(Normalizza(ra.data(), rb.data(), H, W), 0);
}

/* Normalised windows of every width (whole vectors of eight columns, a
 * remainder, narrower than a vector): each comes out with zero mean and the
 * product of the two with the correlation coefficient of the raw windows. */
TEST(CorrLoopWindow, NormalisationMatchesCorrelationCoefficient) {
  for (int W : {3, 8, 12, 16, 24, 64}) {
    const int H = 5;
    std::vector<float> a(H * W), b(H * W);
    std::vector<float *> ra(H), rb(H);
    for (int y = 0; y < H; ++y) {
      ra[y] = &a[y * W];
      rb[y] = &b[y * W];
    }
    for (int k = 0; k < H * W; ++k) {
      a[k] = 100.0f + 7.0f * std::sin(0.37f * (float)k) + (float)(k % 7);
      b[k] = 50.0f + 3.0f * std::cos(0.21f * (float)k) + (float)((k * k) % 11);
    }
    double ma = 0, mb = 0;
    for (int k = 0; k < H * W; ++k) ma += a[k], mb += b[k];
    ma /= H * W, mb /= H * W;
    double sab = 0, saa = 0, sbb = 0;
    for (int k = 0; k < H * W; ++k) {
      sab += (a[k] - ma) * (b[k] - mb);
      saa += (a[k] - ma) * (a[k] - ma);
      sbb += (b[k] - mb) * (b[k] - mb);
    }
    const double rho = sab / std::sqrt(saa * sbb);
    ASSERT_EQ(NormalizzaSoglie(ra.data(), rb.data(), H, W, 0.0f, 0.0f), 0) << W;
    double na = 0, nb = 0, prod = 0;
    for (int k = 0; k < H * W; ++k) na += a[k], nb += b[k], prod += (double)a[k] * b[k];
    EXPECT_NEAR(na, 0.0, 1e-4) << W;
    EXPECT_NEAR(nb, 0.0, 1e-4) << W;
    EXPECT_NEAR(prod, rho, 1e-5) << W;
  }
}

TEST(CorrLoopWorkspace, BiasWeightsUnweighted) {
  Stato st(64, 64, 32, 32);
  st.schema(0, 0);
  Workspace ws(st.s, 32, 32, false);
  ASSERT_EQ(ws.rc, 0);
  float **b = ws.dc.Picco->Bias;
  ASSERT_NE(b, nullptr);
  EXPECT_FLOAT_EQ(b[0][0], 1.0f);
  EXPECT_FLOAT_EQ(b[1][1], (32.0f / 31.0f) * (32.0f / 31.0f));
  EXPECT_FLOAT_EQ(b[16][0], 2.0f);
  EXPECT_FLOAT_EQ(b[31][0], 32.0f / 31.0f);
  EXPECT_FLOAT_EQ(b[0][31], 32.0f / 31.0f);
  EXPECT_EQ(ws.dc.Picco->CC, ws.dc.A);
  EXPECT_FLOAT_EQ(ws.dc.MediaPesi, 1.0f);

  st.s->FlagBias = 0;
  Workspace ws0(st.s, 32, 32, false);
  ASSERT_EQ(ws0.rc, 0);
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) ASSERT_EQ(ws0.dc.Picco->Bias[r][c], 1.0f);
}

/* Weighted windows: M / R with R the correlation of the weights with ones,
 * checked against a direct sum at a few shifts. */
TEST(CorrLoopWorkspace, BiasWeightsWeighted) {
  const int H = 16, W = 24;
  Stato st(64, 64, 16, 16);
  st.schema(1, 0);
  Workspace ws(st.s, H, W, false);
  ASSERT_EQ(ws.rc, 0);
  float **w = ws.dc.Pesi;
  /* R(sr, sc) = sum of the weights over the overlap of the window with the
   * window of ones shifted by (sr, sc). */
  auto R = [&](int sr, int sc) {
    double s = 0.0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int yy = y - sr, xx = x - sc;
        if (yy >= 0 && yy < H && xx >= 0 && xx < W) s += w[y][x];
      }
    return s;
  };
  const double M = R(0, 0);
  for (auto sh : {std::pair<int, int>{0, 0}, {1, 0}, {-1, 2}, {5, -7}, {-8, 11}, {7, -12}}) {
    const float got = ws.dc.Picco->Bias[(sh.first + H) % H][(sh.second + W) % W];
    EXPECT_NEAR(got, M / R(sh.first, sh.second), 1e-3 * M / R(sh.first, sh.second))
        << sh.first << "," << sh.second;
  }
  /* separable weights, r(y) c(x) = w */
  EXPECT_NEAR(ws.dc.PesiRig[3] * ws.dc.PesiCol[5], w[3][5], 1e-6);
}

TEST(CorrLoopWorkspace, SearchLimits) {
  struct Caso {
    int k, H, W, Lx, Ly;
  };
  for (Caso c : {Caso{0, 32, 32, 2, 2}, Caso{1, 32, 32, 2, 2}, Caso{5, 32, 32, 5, 5},
                 Caso{-4, 32, 48, 12, 8}, Caso{-1, 32, 48, 24, 16}, Caso{-40, 32, 32, 2, 2},
                 Caso{100, 32, 32, 16, 16}}) {
    Stato st(64, 64, 32, 32);
    st.schema(0, 0);
    st.s->MaxDispInCC = c.k;
    Workspace ws(st.s, c.H, c.W, false);
    ASSERT_EQ(ws.rc, 0);
    EXPECT_EQ(ws.dc.Picco->Lx, c.Lx) << c.k;
    EXPECT_EQ(ws.dc.Picco->Ly, c.Ly) << c.k;
    /* InitializeTrovaMax recomputes them for another map size */
    EXPECT_EQ(InitializeTrovaMax(ws.dc.Picco, c.W, c.H), 0);
    EXPECT_EQ(ws.dc.Picco->Lx, c.Lx);
  }
  DatiPicco p{};
  p.MaxDispInCC = 3;
  EXPECT_EQ(InitializeTrovaMax(&p, 32, 32), -1); /* no bias weights */
  EXPECT_EQ(p.Lx, 3);
}

TEST(CorrLoopWindow, CombinationsAndReflection) {
  float x0[2] = {0.8f, 0.5f}, y0[2] = {0.6f, -0.5f}, o0[2];
  float *X[1] = {x0}, *Y[1] = {y0}, *O[1] = {o0};
  SommaDoubleCorr(X, Y, O, 1, 2);
  EXPECT_FLOAT_EQ(o0[0], 0.7f);
  EXPECT_FLOAT_EQ(o0[1], 0.0f);
  ProdDoubleCorr(X, Y, O, 1, 2);
  EXPECT_FLOAT_EQ(o0[0], std::sqrt(0.48f));
  EXPECT_FLOAT_EQ(o0[1], -0.5f);

  const int H = 3, W = 4;
  float s[H][W], d[H][W];
  float *S[H], *D[H];
  for (int r = 0; r < H; ++r) {
    S[r] = s[r];
    D[r] = d[r];
    for (int c = 0; c < W; ++c) s[r][c] = (float)(10 * r + c);
  }
  FlipCros(S, D, H, W);
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) EXPECT_EQ(d[r][c], s[(H - r) % H][(W - c) % W]);
}

/* Integer window shifts of codes 3 and 4 and the fill value at the border. */
TEST(CorrLoopWindow, ExtractionShiftsAndBorder) {
  struct Caso {
    int code;
    float pu, pv;
    int dra, dca, drb, dcb; /* expected moves of A and B */
  };
  for (Caso c : {Caso{3, 3.0f, -1.0f, 0, -2, 0, 2}, Caso{4, -2.5f, 0.49f, 0, 0, 0, -2},
                 Caso{4, 2.6f, -2.6f, 0, 0, -3, 3}, Caso{3, -2.6f, 2.6f, -1, 1, 1, -1},
                 Caso{1, 5.0f, 5.0f, 0, 0, 0, 0}}) {
    SCOPED_TRACE(c.code);
    Stato st(64, 64, 16, 8);
    for (int r = 0; r < 64; ++r)
      for (int k = 0; k < 64; ++k) {
        st.s->ImgLavA[r][k] = (float)(1000 * r + k);
        st.s->ImgLavB[r][k] = (float)(-1000 * r - k);
      }
    st.s->IntAtt = c.code;
    st.predittore(c.pu, c.pv);
    st.schema(0, 0);
    Workspace ws(st.s, 16, 16, false);
    ASSERT_EQ(ws.rc, 0);
    ExtractMat2D(st.s, &ws.dc, 2, 3, ws.dc.A, ws.dc.B);
    const int r0 = 2 * 8, c0 = 3 * 8;
    EXPECT_EQ(ws.dc.A[0][0], (float)(1000 * (r0 + c.dra) + c0 + c.dca));
    EXPECT_EQ(ws.dc.B[0][0], -(float)(1000 * (r0 + c.drb) + c0 + c.dcb));
    EXPECT_EQ(ws.dc.A[5][7], (float)(1000 * (r0 + c.dra + 5) + c0 + c.dca + 7));
  }
  /* A window past the image border: missing pixels take the fill value. */
  Stato st(20, 20, 16, 8);
  for (int r = 0; r < 20; ++r)
    for (int k = 0; k < 20; ++k) st.s->ImgLavA[r][k] = st.s->ImgLavB[r][k] = 7.0f;
  st.s->ValFuoriA = 0.0f;
  st.s->ValFuoriB = -1.0f;
  st.schema(0, 0);
  Workspace ws(st.s, 16, 16, false);
  ExtractMat2D(st.s, &ws.dc, 1, 1, ws.dc.A, ws.dc.B);
  EXPECT_EQ(ws.dc.A[0][0], 7.0f);
  EXPECT_EQ(ws.dc.A[11][11], 7.0f);
  EXPECT_EQ(ws.dc.A[12][0], 0.0f);
  EXPECT_EQ(ws.dc.A[0][12], 0.0f);
  EXPECT_EQ(ws.dc.B[15][15], -1.0f);
}

/* The same field on 1 and on 8 threads, bit for bit; Out called once with
 * (1.0, 3, state) on the calling thread. */
TEST(CorrLoopPass, SameFieldOnOneAndEightThreads) {
  for (int windowing : {0, 1, 2}) {
    std::vector<float> ref;
    for (int nt : {1, 8}) {
      Stato st(256, 192, 32, 16);
      st.pair(0.3, -0.6);
      st.schema(windowing, windowing == 2 ? 1 : 0); /* 2: direct correlation */
      gChiamate = Chiamate{};
      st.s->Out = registraOut;
      const int prev = omp_get_max_threads();
      omp_set_num_threads(nt);
      const int rc = Process_Cla_DoCo(st.s);
      omp_set_num_threads(prev);
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(gChiamate.n, 1);
      EXPECT_EQ(gChiamate.code, 3);
      EXPECT_EQ(gChiamate.value, 1.0f);
      EXPECT_EQ(gChiamate.rec, (void *)st.s);
      std::vector<float> cur;
      for (int i = 1; i <= st.s->NRig; ++i)
        for (int j = 1; j <= st.s->NCol; ++j)
          for (Vok_Real **m : {st.s->u, st.s->v, st.s->uSec, st.s->vSec, st.s->FCl, st.s->sn})
            cur.push_back(m[i][j]);
      if (ref.empty())
        ref = cur;
      else
        EXPECT_EQ(cur, ref) << "windowing " << windowing;
    }
  }
}

/* A workspace that cannot be made (unknown window type) fails the pass:
 * -1, Info 1.0 everywhere, no point written, Out still called. */
TEST(CorrLoopPass, FailedWorkspaceFailsThePass) {
  Stato st(128, 128, 32, 16);
  st.pair(1.0, 1.0);
  st.schema(50, 0);
  for (int i = 0; i < st.gr; ++i)
    for (int j = 0; j < st.gc; ++j) st.s->u[i][j] = 42.0f;
  gChiamate = Chiamate{};
  st.s->Out = registraOut;
  EXPECT_EQ(Process_Cla_DoCo(st.s), -1);
  EXPECT_EQ(gChiamate.n, 1);
  for (int i = 1; i <= st.s->NRig + 1; ++i)
    for (int j = 1; j <= st.s->NCol + 1; ++j) {
      EXPECT_EQ(st.s->Info[i][j], 1.0f);
      EXPECT_EQ(st.s->u[i][j], 42.0f);
    }
  EXPECT_EQ(st.s->ContErorreDc, 0);

  /* A failed set-up leaves a record that releases cleanly (twice too). */
  DatiCorr dc{};
  EXPECT_EQ(InitDatiCorr(st.s, &dc, 32, 32), -1);
  DeallocDatiCorr(&dc);
  DeallocDatiCorr(&dc);
  EXPECT_EQ(dc.A, nullptr);
  EXPECT_EQ(InitDatiCorr(st.s, &dc, 0, 32), -1);
  DeallocDatiCorr(&dc);
}

TEST(CorrLoopWindow, SetWindowingAndHelpers) {
  const int H = 4, W = 5;
  float **w = KyAlloc2D<float>(H, W);
  EXPECT_EQ(SetWindowing(w, H, W, 0), 0);
  EXPECT_EQ(w[3][4], 1.0f);
  EXPECT_EQ(SetWindowing(w, H, W, 4), 0); /* 0 at the edges, 1 inside */
  EXPECT_EQ(w[0][2], 0.0f);
  EXPECT_EQ(w[2][4], 0.0f);
  EXPECT_EQ(w[1][1], 1.0f);
  EXPECT_EQ(SetWindowing(w, H, W, 50), -2);
  handmade_aligned_free(w);

  Stato st(64, 64, 32, 16);
  InitValid(&*st.s, 0.5f);
  EXPECT_EQ(st.s->Info[st.s->NRig + 1][st.s->NCol + 1], 0.5f);
  EXPECT_EQ(st.s->Info[0][0], 0.0f);
  st.s->u[2][3] = st.s->FCl[2][3] = st.s->Info[2][3] = 3.0f;
  SetWrongVector(st.s, 1, 2);
  EXPECT_EQ(st.s->u[2][3], 0.0f);
  EXPECT_EQ(st.s->FCl[2][3], 0.0f);
  EXPECT_EQ(st.s->Info[2][3], 0.0f);
}

namespace {

struct Size {
  int H, W;
};

/* The window sizes of the transform tests (even and odd, square and
 * oblong), each with a state holding a shifted particle pair for the plain
 * scheme. */
template <typename Fn>
void perDimensione(Fn fn) {
  for (Size sz : {Size{16, 16}, Size{32, 32}, Size{24, 40}, Size{15, 21}, Size{64, 64}}) {
    SCOPED_TRACE(testing::Message() << sz.H << "x" << sz.W);
    Stato st(160, 160, std::max(sz.H, sz.W), 16);
    st.pair(1.7, -2.4);
    st.schema(0, 0);
    fn(st, sz);
  }
}

}  // namespace

/* The loop's plain map (both windows in one complex transform, plans of
 * KyCorrPlans) equals the map of the kernel Cross_CorrConPlan on the same
 * windows to the rounding of the transforms, for even and odd, square and
 * oblong windows, and gives the same vectors. */
TEST(CorrLoopWindow, PairedTransformMapEqualsTheKernelMap) {
  perDimensione([](Stato &st, Size sz) {
    Workspace kernel(st.s, sz.H, sz.W);
    ASSERT_EQ(kernel.rc, 0);
    DatiCorr loop{};
    ASSERT_EQ(InitDatiCorr(st.s, &loop, sz.H, sz.W), 0);
    ASSERT_EQ(KyCorrPlans(&loop, 0, 0), 0);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        ASSERT_EQ(Process_ClaFo(st.s, &kernel.dc, i, j), 0);
        const float uk = st.u(i, j), vk = st.v(i, j), fk = st.s->FCl[i + 1][j + 1];
        ASSERT_EQ(Process_ClaFo(st.s, &loop, i, j), 0);
        float worst = 0.0f;
        for (int r = 0; r < sz.H; ++r)
          for (int c = 0; c < sz.W; ++c)
            worst = std::max(worst, std::fabs(loop.A[r][c] - kernel.dc.A[r][c]));
        EXPECT_LT(worst, 2e-6f);
        EXPECT_NEAR(st.u(i, j), uk, 1e-4);
        EXPECT_NEAR(st.v(i, j), vk, 1e-4);
        EXPECT_NEAR(st.s->FCl[i + 1][j + 1], fk, 2e-6);
      }
    KyCorrPlans(&loop, 0, -1);
    DeallocDatiCorr(&loop);
  });
}

/* Two neighbouring points through one inverse transform give each point
 * what its own correlation gives (map, vector, peak) to the rounding of the
 * transforms, for even and odd, square and oblong windows and for points
 * partly outside the images; a point without signal is zeroed while its
 * neighbour keeps its vector, whichever of the two it is. */
TEST(CorrLoopWindow, TwoPointsThroughOneInverseTransform) {
  perDimensione([](Stato &st, Size sz) {
    Workspace solo(st.s, sz.H, sz.W, false);
    DatiCorr due{};
    ASSERT_EQ(solo.rc, 0);
    ASSERT_EQ(KyCorrPlans(&solo.dc, 0, 0), 0);
    ASSERT_EQ(InitDatiCorr(st.s, &due, sz.H, sz.W), 0);
    EXPECT_EQ(KyCorrPointPair(st.s, &due, 0, 0), -1); /* no plans yet */
    ASSERT_EQ(KyCorrPlans(&due, 0, 0), 0);
    /* offset -5 puts the windows of row 0 and column 0 partly outside the
     * images */
    for (int off : {0, -5}) {
      solo.dc.OffRig = solo.dc.OffCol = due.OffRig = due.OffCol = off;
      for (int i : {0, 2}) {
        for (int j : {0, 1}) {
        std::vector<float> ref(7 * 2), map(sz.H * sz.W);
        for (int k = 0; k < 2; ++k) {
          ASSERT_EQ(Process_ClaFo(st.s, &solo.dc, i, j + k), 0);
          const int r = i + 1, c = j + k + 1;
          const float got[7] = {st.s->u[r][c],   st.s->v[r][c],  st.s->uSec[r][c],
                                st.s->vSec[r][c], st.s->FCl[r][c], st.s->sn[r][c],
                                st.s->Info[r][c]};
          std::copy(got, got + 7, ref.begin() + 7 * k);
          for (int a = 0; a < 7; ++a) st.s->u[r][c] = -99.0f;
        }
        for (int y = 0; y < sz.H; ++y)
          for (int x = 0; x < sz.W; ++x) map[y * sz.W + x] = solo.dc.A[y][x];
        ASSERT_EQ(KyCorrPointPair(st.s, &due, i, j), 0);
        float worst = 0.0f;
        for (int y = 0; y < sz.H; ++y)
          for (int x = 0; x < sz.W; ++x)
            worst = std::max(worst, std::fabs(due.A[y][x] - map[y * sz.W + x]));
        EXPECT_LT(worst, 2e-6f) << "map of the second point";
        for (int k = 0; k < 2; ++k) {
          const int r = i + 1, c = j + k + 1;
          SCOPED_TRACE(testing::Message() << "point " << i << "," << j + k);
          EXPECT_NEAR(st.s->u[r][c], ref[7 * k + 0], 1e-4);
          EXPECT_NEAR(st.s->v[r][c], ref[7 * k + 1], 1e-4);
          EXPECT_NEAR(st.s->FCl[r][c], ref[7 * k + 4], 2e-6);
          EXPECT_NEAR(st.s->sn[r][c], ref[7 * k + 5], 1e-3 * std::fabs(ref[7 * k + 5]));
        }
        }
      }
    }
    solo.dc.OffRig = solo.dc.OffCol = due.OffRig = due.OffCol = 0;
    /* A blank region: the points at the first and the second place of a
     * pair lose their vector, their neighbours keep theirs. */
    for (int blank = 0; blank < 2; ++blank) {
      st.pair(1.7, -2.4);
      const int j = 2, k = j + blank;
      const kycorr::Origins o = kycorr::origins(st.s, &due, 1, k);
      const int r0 = o.rowA, c0 = o.colA;
      for (int y = r0; y < r0 + sz.H; ++y)
        for (int x = c0; x < c0 + sz.W; ++x) st.s->ImgLavA[y][x] = 0.0f;
      ASSERT_EQ(KyCorrPointPair(st.s, &due, 1, j), 0);
      EXPECT_EQ(st.s->u[2][k + 1], 0.0f);
      EXPECT_EQ(st.s->FCl[2][k + 1], 0.0f);
      const int other = j + 1 - blank;
      ASSERT_EQ(Process_ClaFo(st.s, &solo.dc, 1, other), 0);
      const float uo = st.s->u[2][other + 1];
      ASSERT_EQ(KyCorrPointPair(st.s, &due, 1, j), 0);
      EXPECT_NEAR(st.s->u[2][other + 1], uo, 1e-4);
      EXPECT_NE(st.s->FCl[2][other + 1], 0.0f);
    }
    KyCorrPlans(&solo.dc, 0, -1);
    KyCorrPlans(&due, 0, -1);
    DeallocDatiCorr(&due);
  });
}
