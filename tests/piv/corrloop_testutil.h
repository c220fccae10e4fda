/* Test helpers of the engine tests: a hand-made engine state over synthetic
 * particle images with a known displacement, and the per-pass vectors of a
 * PIV_Input record. */
#ifndef KOVRA_TESTS_CORRLOOP_TESTUTIL_H
#define KOVRA_TESTS_CORRLOOP_TESTUTIL_H

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <vector>

#include "apps/particle_images.h"
#include "core/amalloc.h"
#include "kernels/fftcorr.h"
#include "piv/corrloop.h"

namespace kytest {

/* Replaces one per-pass vector of a PIV_Input (slot and its count) by the
 * given values, on the C heap as the record's release expects. */
inline void setVec(int *&slot, int &num, std::initializer_list<int> vals) {
  std::free(slot);
  slot = static_cast<int *>(std::malloc(vals.size() * sizeof(int)));
  int k = 0;
  for (int v : vals) slot[k++] = v;
  num = (int)vals.size();
}

/* The two-pass schedule most engine tests start from: windows 64 then 32,
 * steps 32 then 16, the given largest displacement, and no velocity-field
 * correction, windowing or direct correlation. */
inline void setTwoPasses(PIV_Input &p, int maxDisp) {
  setVec(p.HCellaVec, p.numHCellaVec, {64, 32});
  setVec(p.WCellaVec, p.numWCellaVec, {64, 32});
  setVec(p.HOverlapVec, p.numHOverlapVec, {32, 16});
  setVec(p.WOverlapVec, p.numWOverlapVec, {32, 16});
  setVec(p.MaxDispInCCVec, p.numMaxDispInCCVec, {maxDisp});
  setVec(p.FlagCalcVelVec, p.numFlagCalcVelVec, {0});
  setVec(p.FlagWindowingVec, p.numFlagWindowingVec, {0});
  setVec(p.SemiDimCalcVelVec, p.numSemiDimCalcVelVec, {0});
  setVec(p.FlagDirectCorrVec, p.numFlagDirectCorrVec, {0});
}

/* Particle positions (row, column) of a seeded random field, spread over
 * the image and 4 pixels beyond its outermost pixel centres (pixel (r, c)
 * centred at (c + 0.5, r + 0.5)); each particle's row is drawn before its
 * column. */
struct ParticleField {
  std::vector<double> y, x;
  ParticleField(int H, int W, int n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> ry(-4.0, H + 4.0), rx(-4.0, W + 4.0);
    for (int k = 0; k < n; ++k) {
      y.push_back(ry(g) + 0.5);
      x.push_back(rx(g) + 0.5);
    }
  }
};

/* Renders the particles moved by (dy, dx) on a background into an H x W
 * image: spots of peak 200 and standard deviation sigma sampled at the pixel
 * centres, reaching ceil(4 sigma) pixels around the pixel of their centre. */
inline void drawParticles(float **img, int H, int W, const ParticleField &p, double dy, double dx,
                          double sigma = 1.3, float background = 10.0f) {
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) img[r][c] = background;
  kyparticles::SpotShape shape;
  shape.sigma = sigma;
  shape.integrate = false;
  shape.reach = (int)std::ceil(4 * sigma);
  for (size_t k = 0; k < p.y.size(); ++k) kyparticles::addSpot(img, H, W, p.x[k] + dx, p.y[k] + dy, 200.0, shape);
}

/* A PIV_State filled by hand for one pass: images, grid and matrices. */
struct Stato {
  PIV_State *s;
  int gr, gc; /* allocated grid (rows, columns) */

  Stato(int imgH, int imgW, int win, int step) {
    s = new PIV_State();
    s->ImgH = imgH;
    s->ImgW = imgW;
    s->ImgLavA = KyAlloc2D<float>(imgH, imgW);
    s->ImgLavB = KyAlloc2D<float>(imgH, imgW);
    s->HCella = s->WCella = s->HCellaEff = s->WCellaEff = win;
    s->HOverlap = s->WOverlap = step;
    s->NRig = (imgH - win) / step + 1;
    s->NCol = (imgW - win) / step + 1;
    gr = s->NRig + 3;
    gc = s->NCol + 3;
    for (Vok_Real ***m : {&s->u, &s->v, &s->uSec, &s->vSec, &s->FCl, &s->sn, &s->Info})
      *m = KyAlloc2D<float>(gr, gc);
    s->IntAtt = 1;
    s->FlagBias = 1;
    s->IntCorr = 0;
    s->FlagSommaProd = 1;
    s->MaxDispInCC = 8;
    s->SogliaSN = 1.5f;
    s->SogliaNoise = 2.0f;
    s->SogliaStd = 0.0f;
    s->SOGLIANOISE = 2.0f;
    s->SOGLIASTD = 0.0f;
  }
  ~Stato() {
    for (Vok_Real **m : {s->ImgLavA, s->ImgLavB, s->u, s->v, s->uSec, s->vSec, s->FCl, s->sn,
                         s->Info, s->uPix, s->vPix, s->SemiDimAdapt})
      handmade_aligned_free(m);
    delete s;
  }
  Stato(const Stato &) = delete;
  Stato &operator=(const Stato &) = delete;

  /* The pair: B is A moved by (dy, dx). */
  void pair(double dy, double dx, int nPart = -1, unsigned seed = 7) {
    if (nPart < 0) nPart = s->ImgH * s->ImgW / 40;
    ParticleField p(s->ImgH, s->ImgW, nPart, seed);
    drawParticles(s->ImgLavA, s->ImgH, s->ImgW, p, 0.0, 0.0);
    drawParticles(s->ImgLavB, s->ImgH, s->ImgW, p, dy, dx);
  }
  /* Periodic pair: A tiles a P x P particle pattern, B is A moved by the
   * integers (dy, dx).  A window of P x P then sees in B a circular shift
   * of what it sees in A, so its correlation is exactly circular. */
  void periodicPair(int P, int dy, int dx, unsigned seed = 3) {
    float **t = KyAlloc2D<float>(P, P);
    ParticleField p(P, P, P * P / 30, seed);
    drawParticles(t, P, P, p, 0.0, 0.0);
    auto m = [P](int k) { return ((k % P) + P) % P; };
    for (int r = 0; r < s->ImgH; ++r)
      for (int c = 0; c < s->ImgW; ++c) {
        s->ImgLavA[r][c] = t[m(r)][m(c)];
        s->ImgLavB[r][c] = t[m(r - dy)][m(c - dx)];
      }
    handmade_aligned_free(t);
  }
  /* Scheme of the pass, as the driver would set it. */
  void schema(int windowing, int direct) {
    s->FlagWindowing = windowing;
    s->FlagDirectCorr = direct;
    s->FlagDoCo = (windowing != 0 || direct != 0) ? 1 : 0;
  }
  /* Predictor arrays: dense (ImgH + 2) x (ImgW + 2) padded arrays, or read
   * at grid points for codes 3 and 4. */
  void predittore(float pu, float pv) {
    s->uPix = fftw_alloc2D(s->ImgW + 2, s->ImgH + 2);
    s->vPix = fftw_alloc2D(s->ImgW + 2, s->ImgH + 2);
    for (int r = 0; r < s->ImgH + 2; ++r)
      for (int c = 0; c < s->ImgW + 2; ++c) {
        s->uPix[r][c] = pu;
        s->vPix[r][c] = pv;
      }
  }
  float &u(int i, int j) { return s->u[i + 1][j + 1]; }
  float &v(int i, int j) { return s->v[i + 1][j + 1]; }
};

/* A workspace set up for the state's pass (slots filled as the loop does),
 * with the plans of the scheme; released on destruction. */
struct Workspace {
  DatiCorr dc{};
  int rc;
  Workspace(PIV_State *s, int H, int W, bool plans = true) {
    s->EstraiMat = ExtractMat2D;
    s->Spostamenti = spostamenti;
    s->CombinaCorr = s->FlagSommaProd == 1 ? SommaDoubleCorr : ProdDoubleCorr;
    rc = InitDatiCorr(s, &dc, H, W);
    if (rc == 0 && plans) {
      fftwf_plan *P = dc.Piani;
      if (s->FlagDoCo) {
        rc = Cross_DoppiaCorrConPlan(dc.B, dc.AW, dc.B2, dc.PesiFFT, H, W, &P[0], &P[1], &P[2],
                                     &P[3], &P[4], &P[5], 0);
        if (rc == 0)
          rc = Cross_DoppiaCorrConPlan(dc.A, dc.BW, dc.A2, dc.B2, H, W, &P[6], &P[7], &P[8], &P[9],
                                       &P[10], &P[11], 0);
      } else {
        rc = Cross_CorrConPlan(dc.B, dc.A, H, W, &P[0], &P[1], &P[4], 0);
      }
    }
  }
  ~Workspace() { DeallocDatiCorr(&dc); }
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;
};

}  // namespace kytest

#endif
