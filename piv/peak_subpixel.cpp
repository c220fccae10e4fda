/* Kovra - sub-pixel displacement estimators of the correlation peak. */
#include <cmath>

#include "piv/peak.h"

namespace {

/* Three-point offsets of the vertex from the middle sample (samples at -1,
 * 0, +1), single precision, clamped to +-0.55.  A NaN passes through the
 * clamp unchanged so that the caller sees a displacement that is not
 * finite.  These are local twins of the library's gausint and parabInt. */
inline float ParabOffset(float a, float b, float c) {
  const float d = 2.0f * b - a - c;
  if (d <= 0.0f) return 0.0f;
  float r = (c - a) / (2.0f * d);
  if (r > 0.55f) r = 0.55f;
  else if (r < -0.55f) r = -0.55f;
  return r;
}

inline float GaussOffset(float a, float b, float c) {
  if (b <= 0.0f) return 0.0f;
  if (a > 0.0f && c > 0.0f) {
    a = std::log(a);
    b = std::log(b);
    c = std::log(c);
  }
  return ParabOffset(a, b, c);
}

inline int Wrap(int i, int n) {
  int r = i % n;
  return r < 0 ? r + n : r;
}

bool MapIsEmpty(const DatiPicco *rec) { return rec->CC == nullptr || rec->W < 1 || rec->H < 1; }

/* Opening of every estimator: true when there is no peak to refine, with
 * nothing written for a missing record and a zero offset for an empty map. */
bool NothingToFit(const DatiPicco *rec, float *dx, float *dy) {
  if (rec == nullptr) return true;
  if (MapIsEmpty(rec)) {
    *dx = *dy = 0.0f;
    return true;
  }
  return false;
}

/* Integer displacement of a map row (n = H) or column (n = W). */
inline int Shift(int i, int n) { return i > n / 2 ? i - n : i; }

/* Map values, raw or weighted by the bias compensation, at wrapped
 * positions. */
struct MapView {
  const DatiPicco *rec;
  float raw(int r, int c) const { return rec->CC[Wrap(r, rec->H)][Wrap(c, rec->W)]; }
  float operator()(int r, int c) const {
    const int rr = Wrap(r, rec->H), cc = Wrap(c, rec->W);
    const float m = rec->CC[rr][cc];
    return rec->Bias ? m * rec->Bias[rr][cc] : m;
  }
};

/* The 3 x 3 weighted neighbourhood n[i + 1][j + 1] = P(r + i, c + j). */
struct Neighbourhood {
  float n[3][3];
  void load(const MapView &P, int r, int c) {
    for (int i = -1; i <= 1; ++i)
      for (int j = -1; j <= 1; ++j) n[i + 1][j + 1] = P(r + i, c + j);
  }
  float at(int i, int j) const { return n[i + 1][j + 1]; }
};

/* Common first step of the 3 x 3 fits: load the neighbourhood and, when a
 * neighbour is strictly larger than the centre, move once onto the largest
 * (ties keep the earlier one in row-major order) and load again.  The moved
 * position is written back unwrapped. */
void LoadAndClimb(const MapView &P, int *row, int *col, Neighbourhood &nb) {
  nb.load(P, *row, *col);
  float best = nb.at(0, 0);
  int bi = 0, bj = 0;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j) {
      if (i == 0 && j == 0) continue;
      if (nb.at(i, j) > best) best = nb.at(i, j), bi = i, bj = j;
    }
  if (bi != 0 || bj != 0) {
    *row += bi;
    *col += bj;
    nb.load(P, *row, *col);
  }
}

/* Quadratic interpolation through the samples at -1, 0, +1, evaluated at t. */
inline float Quad(float t, float a, float b, float c) {
  const float lm = 0.5f * t * (t - 1.0f), l0 = 1.0f - t * t, lp = 0.5f * t * (t + 1.0f);
  return lm * a + l0 * b + lp * c;
}

}  // namespace

int GaussIntNew(DatiPicco *rec, float *dx, float *dy) {
  if (NothingToFit(rec, dx, dy)) return 0;
  const MapView P{rec};
  const int r = rec->RigMax;
  const int c = rec->ColMax;

  /* One step along the row towards a larger neighbour, left first. */
  float cl = P(r, c - 1), cm = P(r, c), cr = P(r, c + 1);
  int c1 = c;
  if (cm < cl) {
    c1 = c - 1;
    cr = cm;
    cm = cl;
    cl = P(r, c - 2);
  } else if (cm < cr) {
    c1 = c + 1;
    cl = cm;
    cm = cr;
    cr = P(r, c + 2);
  }

  /* Then along the column through the (new) peak column, up first. */
  const float m = cm, up = P(r - 1, c1), down = P(r + 1, c1);
  int r1 = r;
  float ru, rm, rd;
  if (m < up) {
    r1 = r - 1;
    ru = P(r - 2, c1), rm = up, rd = m;
  } else if (m < down) {
    r1 = r + 1;
    ru = m, rm = down, rd = P(r + 2, c1);
  } else {
    ru = up, rm = m, rd = down;
  }
  if (r1 != r) {
    /* The row changed: the column triple is taken on the new row. */
    cl = P(r1, c1 - 1);
    cm = P(r1, c1);
    cr = P(r1, c1 + 1);
  }
  *dx = GaussOffset(cl, cm, cr);
  *dy = GaussOffset(ru, rm, rd);
  rec->RigMax = Wrap(r1, rec->H);
  rec->ColMax = Wrap(c1, rec->W);
  return 0;
}

int intgaustm(DatiPicco *rec, float *dx, float *dy, int *row, int *col) {
  if (NothingToFit(rec, dx, dy)) return 0;
  Neighbourhood nb;
  LoadAndClimb(MapView{rec}, row, col, nb);

  float L[3][3];
  /* Values <= 0 get -10; a NaN stays NaN, so a broken map never yields a
   * finite displacement. */
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) L[i][j] = nb.n[i][j] <= 0.0f ? -10.0f : std::log(nb.n[i][j]);

  float x = ParabOffset(L[1][0], L[1][1], L[1][2]);
  float y = ParabOffset(L[0][1], L[1][1], L[2][1]);
  for (int it = 0; it < 8; ++it) {
    float R[3], C[3];
    for (int k = 0; k < 3; ++k) R[k] = Quad(x, L[k][0], L[k][1], L[k][2]);
    const float ny = ParabOffset(R[0], R[1], R[2]);
    for (int k = 0; k < 3; ++k) C[k] = Quad(ny, L[0][k], L[1][k], L[2][k]);
    const float nx = ParabOffset(C[0], C[1], C[2]);
    const float change = std::fabs(nx - x) + std::fabs(ny - y);
    x = nx;
    y = ny;
    if (!(change > 1e-5f)) break;
  }
  *dx = x;
  *dy = y;
  return 0;
}

int IntSimpl(DatiPicco *rec, float *dx, float *dy, int *row, int *col) {
  if (NothingToFit(rec, dx, dy)) return 0;
  Neighbourhood nb;
  LoadAndClimb(MapView{rec}, row, col, nb);
  auto p = [&](int i, int j) { return nb.at(i, j); };

  const float gx = p(0, 1) - p(0, -1);
  const float gy = p(1, 0) - p(-1, 0);
  const float k = p(-1, -1) + p(-1, 1) + p(1, -1) + p(1, 1);
  const float dxx = k - 2.0f * (p(-1, 0) + p(1, 0));
  const float dyy = k - 2.0f * (p(0, -1) + p(0, 1));
  const float gxy = p(-1, -1) - p(-1, 1) - p(1, -1) + p(1, 1);
  const float den = 4.0f * dxx * dyy - gxy * gxy;
  *dx = (2.0f * gy * gxy - 4.0f * dyy * gx) / den;
  *dy = (2.0f * gx * gxy - 4.0f * dxx * gy) / den;
  return 0;
}

int spostamenti(DatiPicco *rec, float *u, float *v, float *uSec, float *vSec, float *sn) {
  if (rec == nullptr) return 0;
  trovamax1(rec);
  *sn = rec->sn;
  GaussIntNew(rec, u, v);
  if (MapIsEmpty(rec)) {
    *uSec = *vSec = 0.0f;
    return 0;
  }
  *u += (float)Shift(rec->ColMax, rec->W);
  *v += (float)Shift(rec->RigMax, rec->H);

  const MapView P{rec};
  const int r2 = rec->RigSec, c2 = rec->ColSec;
  *uSec = GaussOffset(P.raw(r2, c2 - 1), P.raw(r2, c2), P.raw(r2, c2 + 1)) +
          (float)Shift(c2, rec->W);
  *vSec = GaussOffset(P.raw(r2 - 1, c2), P.raw(r2, c2), P.raw(r2 + 1, c2)) +
          (float)Shift(r2, rec->H);
  return 0;
}

namespace {

using Fit3x3 = int (*)(DatiPicco *, float *, float *, int *, int *);

/* Estimators 1 and 2: the same 3 x 3 fit on the main and on the second
 * peak, each offset added to the integer displacement of its final
 * position. */
int Displacements3x3(Fit3x3 fit, DatiPicco *rec, float *u, float *v, float *uSec, float *vSec,
                     float *sn) {
  if (rec == nullptr) return 0;
  trovamax1(rec);
  *sn = rec->sn;
  fit(rec, u, v, &rec->RigMax, &rec->ColMax);
  fit(rec, uSec, vSec, &rec->RigSec, &rec->ColSec);
  if (MapIsEmpty(rec)) return 0;
  *u += (float)Shift(rec->ColMax, rec->W);
  *v += (float)Shift(rec->RigMax, rec->H);
  *uSec += (float)Shift(rec->ColSec, rec->W);
  *vSec += (float)Shift(rec->RigSec, rec->H);
  return 0;
}

}  // namespace

int spostamenti1(DatiPicco *rec, float *u, float *v, float *uSec, float *vSec, float *sn) {
  return Displacements3x3(intgaustm, rec, u, v, uSec, vSec, sn);
}

int spostamenti2(DatiPicco *rec, float *u, float *v, float *uSec, float *vSec, float *sn) {
  return Displacements3x3(IntSimpl, rec, u, v, uSec, vSec, sn);
}
