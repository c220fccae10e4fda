/* Kovra - world points seen by several calibrated cameras: Gauss-Newton
 * triangulation over the camera models, reprojection errors, spatial
 * resolution and the closest approach of two straight lines of sight. */
#include <cmath>
#include <limits>

#include "mapping/fits.h"
#include "mapping/mapping.h"

namespace {

// Atomically adds one to the shared FlagInvMapping counter with relaxed ordering, so only the
// count itself stays consistent across threads.
inline void countFailure() { __atomic_fetch_add(&FlagInvMapping, static_cast<int64_t>(1), __ATOMIC_RELAXED); }

// CalcaMatDaGrad returns this for a singular matrix, so callers test its result with
// std::isfinite.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

/* Image point of camera i as floats, through either precision of model. */
struct DoubleCams {
  // costs[i] is the calibration of camera i and is passed as it stands to map; project narrows the
  // double image coordinates to float.
  double **costs;
  fptrMapp map;
  void project(int i, float x, float y, float z, float &X, float &Y) const {
    double Xd = 0, Yd = 0;
    map(x, y, z, &Xd, &Yd, costs[i]);
    X = (float)Xd;
    Y = (float)Yd;
  }
};

// Same adapter as DoubleCams for models evaluated in Vok_Real, so each template below serves both
// precisions.
struct FloatCams {
  Vok_Real **costs;
  fptrFMapp map;
  void project(int i, float x, float y, float z, float &X, float &Y) const {
    Vok_Real Xf = 0, Yf = 0;
    map(x, y, z, &Xf, &Yf, costs[i]);
    X = Xf;
    Y = Yf;
  }
};

/* Backward-difference gradient rows of every camera at (x, y, z), step 0.1
 * (differences multiplied by 10). */
template <typename Cams>
void gradients(int nCam, float **G, const Cams &cams, float x, float y, float z) {
  // Row 2i holds dX/dx, dX/dy, dX/dz of camera i and row 2i+1 the same for Y, so G needs 2*nCam
  // rows of three; each camera costs four projections.
  const float h = 0.1f;
  for (int i = 0; i < nCam; ++i) {
    float X0, Y0, Xa, Ya, Xb, Yb, Xc, Yc;
    cams.project(i, x, y, z, X0, Y0);
    cams.project(i, x - h, y, z, Xa, Ya);
    cams.project(i, x, y - h, z, Xb, Yb);
    cams.project(i, x, y, z - h, Xc, Yc);
    G[2 * i][0] = 10.0f * (X0 - Xa);
    G[2 * i][1] = 10.0f * (X0 - Xb);
    G[2 * i][2] = 10.0f * (X0 - Xc);
    G[2 * i + 1][0] = 10.0f * (Y0 - Ya);
    G[2 * i + 1][1] = 10.0f * (Y0 - Yb);
    G[2 * i + 1][2] = 10.0f * (Y0 - Yc);
  }
}

/* b = sum over the rows of g (measured - projected). */
template <typename Cams>
void residualVector(int nCam, const float *XY, float **G, const float P[3], const Cams &cams, float b[3]) {
  // b = G^T r, where r stacks measured minus projected coordinates; XY holds X and Y of camera i
  // at 2i and 2i+1.
  b[0] = b[1] = b[2] = 0.0f;
  for (int i = 0; i < nCam; ++i) {
    float X, Y;
    cams.project(i, P[0], P[1], P[2], X, Y);
    const float dX = XY[2 * i] - X, dY = XY[2 * i + 1] - Y;
    for (int k = 0; k < 3; ++k) b[k] += G[2 * i][k] * dX + G[2 * i + 1][k] * dY;
  }
}

// With M the adjugate of G^T G and invDet its reciprocal determinant from CalcaMatDaGrad, d is the
// Gauss-Newton step (G^T G)^-1 G^T r.
inline void applyStep(const float M[9], float invDet, const float b[3], float d[3]) {
  for (int r = 0; r < 3; ++r) d[r] = invDet * (M[3 * r] * b[0] + M[3 * r + 1] * b[1] + M[3 * r + 2] * b[2]);
}

// Refines P in place toward the point whose projections best match XY. The incoming G is used as
// it stands; only when it gives a singular matrix are gradients recomputed at P, and if they are
// still singular P is left unchanged and FITS_ERR_NO_START is returned.
template <typename Cams>
int triangulate(int nCam, const float *XY, float **G, float P[3], const Cams &cams) {
  float M[9];
  float invDet = CalcaMatDaGrad(nCam, M, G);
  if (!std::isfinite(invDet)) {
    gradients(nCam, G, cams, P[0], P[1], P[2]);
    invDet = CalcaMatDaGrad(nCam, M, G);
    if (!std::isfinite(invDet)) return FITS_ERR_NO_START;
  }
  int result = FITS_ERR_NO_CONVERGENCE;
  float b[3], d[3];
  // The matrix stays fixed through the loop: each of at most 11 steps only recomputes the
  // residuals at the moved P.
  for (int step = 0; step < 11; ++step) {
    residualVector(nCam, XY, G, P, cams, b);
    applyStep(M, invDet, b, d);
    for (int k = 0; k < 3; ++k) P[k] += d[k];
    // Convergence is a squared step length of at most 1e-5, and the result counts the unused
    // steps: stopping at step 0 gives 10, at step 10 gives 0.
    if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= 1e-5f) {
      result = 10 - step;
      break;
    }
  }
  /* A last step with the gradients at the final point. */
  gradients(nCam, G, cams, P[0], P[1], P[2]);
  // A singular matrix here skips the extra step but keeps the loop's P; the status reflects the
  // loop only, and G is left holding the gradients at the final point.
  invDet = CalcaMatDaGrad(nCam, M, G);
  if (std::isfinite(invDet)) {
    residualVector(nCam, XY, G, P, cams, b);
    applyStep(M, invDet, b, d);
    for (int k = 0; k < 3; ++k) P[k] += d[k];
  }
  return result;
}

// Writes each camera's projection of P into XYp and returns four times the mean squared error per
// camera; two cameras each 0.5 off in X give sum 0.5 and 4*0.5/2 = 1.
template <typename Cams>
float reprojection(int nCam, const float P[3], const float *XY, float *XYp, const Cams &cams) {
  float sum = 0.0f;
  for (int i = 0; i < nCam; ++i) {
    cams.project(i, P[0], P[1], P[2], XYp[2 * i], XYp[2 * i + 1]);
    const float dX = XY[2 * i] - XYp[2 * i], dY = XY[2 * i + 1] - XYp[2 * i + 1];
    sum += dX * dX + dY * dY;
  }
  return 4.0f * sum / (float)nCam;
}

/* Resolution across the line of sight; inv inverts the model on a plane. */
template <typename Cams, typename Inv>
float resolution(const Cams &cams, Inv inv, float x, float y, float z) {
  // Projects onto camera 0, the single row the wrappers pass, then maps that pixel back onto the
  // plane z + 0.1 to find where its line of sight crosses it.
  float X, Y;
  cams.project(0, x, y, z, X, Y);
  float w[3] = {x, y, z + 0.1f};
  if (inv(w, X, Y) != 0) return float(FITS_ERR_NO_INVERSE);
  // (dx, dz) is the sight direction in the x-z plane, with dz always 0.1; e scales the
  // perpendicular (dz, 0, -dx) to length 0.1, so dx = 0 gives e = 1 and a step of 0.1 along x.
  const float dx = w[0] - x, dz = (z + 0.1f) - z;
  const float e = 0.1f / std::sqrt(dx * dx + dz * dz);
  float X2, Y2;
  cams.project(0, x + e * dz, y, z - e * dx, X2, Y2);
  // Image displacement per unit of world displacement across the line of sight.
  return std::sqrt((X2 - X) * (X2 - X) + (Y2 - Y) * (Y2 - Y)) / 0.1f;
}

inline float dot3(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

/* Parameters of the closest points of lines A0 + s u and B0 + t v;
 * false for (nearly) parallel lines. */
bool closestParams(const float u[3], const float v[3], const float w[3], float &s, float &t) {
  // D equals |u x v|^2, zero for parallel lines; the 1e-21 limit is absolute, so very short
  // direction vectors are refused too.
  const float a = dot3(u, u), b = dot3(u, v), c = dot3(v, v), d = dot3(u, w), e = dot3(v, w);
  const float D = a * c - b * b;
  if (!std::isfinite(D) || std::fabs(D) < 1e-21f) return false;
  // These solve a s - b t = d and b s - c t = e, which make the joining segment perpendicular to
  // both lines; u = (1,0,0), v = (0,1,0), w = (0,0,1) give s = t = 0.
  s = (c * d - b * e) / D;
  t = (b * d - a * e) / D;
  return true;
}

void midpoint(const float A0[3], const float B0[3], const float u[3], const float v[3], float s, float t,
              float out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = 0.5f * ((A0[k] + s * u[k]) + (B0[k] + t * v[k]));
}

/* Squared distance of the lines through A0 along u and through B0 = A0 + w
 * along v; parallel lines give the distance of B0 from the first line. */
float lineDistance2(const float u[3], const float v[3], const float w[3]) {
  const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const float nn = dot3(n, n);
  // The limit scales with |u|^2 |v|^2, so it does not depend on the lengths of u and v; the
  // distance is w projected on the common normal, e.g. n = (0,0,1), nw = 1 and result 1 for the
  // lines of the closestParams example.
  if (std::isfinite(nn) && nn > 1e-21f * dot3(u, u) * dot3(v, v)) {
    const float nw = dot3(n, w);
    return nw * nw / nn;
  }
  const float uu = dot3(u, u);
  const float m[3] = {w[1] * u[2] - w[2] * u[1], w[2] * u[0] - w[0] * u[2], w[0] * u[1] - w[1] * u[0]};
  // |w x u|^2 / |u|^2 is the squared distance of B0 from the first line; if u is zero it falls
  // back to the squared distance of A0 and B0.
  return uu > 0.0f ? dot3(m, m) / uu : dot3(w, w);
}

// Each line is given by two points: u runs from A0 to A1, v from B0 to B1 and w from A0 to B0.
void directions(const float A0[3], const float A1[3], const float B0[3], const float B1[3], float u[3], float v[3],
                float w[3]) {
  for (int k = 0; k < 3; ++k) {
    u[k] = A1[k] - A0[k];
    v[k] = B1[k] - B0[k];
    w[k] = B0[k] - A0[k];
  }
}

/* Mean resolution of the cameras at (x, y, z); the first failure (a negative
 * value from ris) is returned as it is. */
template <typename T, typename Map>
float meanResolution(int nCam, T **costs, Map map, float x, float y, float z,
                     float (*ris)(T *, Map, float, float, float)) {
  // With nCam zero the result is 0/0, which is NaN.
  float sum = 0.0f;
  for (int i = 0; i < nCam; ++i) {
    const float r = ris(costs[i], map, x, y, z);
    if (r < 0.0f) return r;
    sum += r;
  }
  return sum / (float)nCam;
}

}  // namespace

// Gradients at the fixed point (-20, -40, 20), not at a point the caller chooses; G then serves as
// the starting gradient for Risolvix.
int CalcaGrad(int nCam, float **G, double **costs, fptrMapp map) {
  gradients(nCam, G, DoubleCams{costs, map}, -20.0f, -40.0f, 20.0f);
  return 0;
}

int FCalcaGrad(int nCam, float **G, Vok_Real **costs, fptrFMapp map, float x, float y, float z) {
  gradients(nCam, G, FloatCams{costs, map}, x, y, z);
  return 0;
}

// Forms S = G^T G over all 2*nCam rows, its determinant by expansion along the first row, and in
// M, row-major, the adjugate of S, so S^-1 equals M times the returned value.
float CalcaMatDaGrad(int nCam, float M[9], float **G) {
  float s[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (int r = 0; r < 2 * nCam; ++r)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) s[j][k] += G[r][j] * G[r][k];
  const float det = s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
                    s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
                    s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
  // The limit is absolute, not relative to the size of S; a singular S is counted in
  // FlagInvMapping and reported as NaN rather than as an infinite reciprocal.
  if (std::fabs(det) < 1e-21f) {
    countFailure();
    return kNaN;
  }
  M[0] = s[1][1] * s[2][2] - s[1][2] * s[2][1];
  M[1] = s[2][1] * s[0][2] - s[2][2] * s[0][1];
  M[2] = s[1][2] * s[0][1] - s[0][2] * s[1][1];
  M[3] = s[1][2] * s[2][0] - s[1][0] * s[2][2];
  M[4] = s[2][2] * s[0][0] - s[2][0] * s[0][2];
  M[5] = s[1][0] * s[0][2] - s[0][0] * s[1][2];
  M[6] = s[2][1] * s[1][0] - s[1][1] * s[2][0];
  M[7] = s[2][0] * s[0][1] - s[2][1] * s[0][0];
  M[8] = s[1][1] * s[0][0] - s[0][1] * s[1][0];
  return 1.0f / det;
}

// Gradients at (x, y, z) and the matrix in one call; the result is invDet, NaN when singular.
float CalcaGradCompl(int nCam, float M[9], float **G, double **costs, fptrMapp map, float x, float y, float z) {
  gradients(nCam, G, DoubleCams{costs, map}, x, y, z);
  return CalcaMatDaGrad(nCam, M, G);
}

float FCalcaGradCompl(int nCam, float M[9], float **G, Vok_Real **costs, fptrFMapp map, float x, float y,
                      float z) {
  gradients(nCam, G, FloatCams{costs, map}, x, y, z);
  return CalcaMatDaGrad(nCam, M, G);
}

// Returns 0 to 10 on convergence, else FITS_ERR_NO_START or FITS_ERR_NO_CONVERGENCE; P is updated
// in place.
int Risolvix(int nCam, const float *XY, float **G, float P[3], double **costs, fptrMapp map) {
  return triangulate(nCam, XY, G, P, DoubleCams{costs, map});
}

int FRisolvix(int nCam, const float *XY, float **G, float P[3], Vok_Real **costs, fptrFMapp map) {
  return triangulate(nCam, XY, G, P, FloatCams{costs, map});
}

float RisolviCalcErr(int nCam, const float P[3], const float *XY, float *XYp, double **costs, fptrMapp map) {
  return reprojection(nCam, P, XY, XYp, DoubleCams{costs, map});
}

float FRisolviCalcErr(int nCam, const float P[3], const float *XY, float *XYp, Vok_Real **costs, fptrFMapp map) {
  return reprojection(nCam, P, XY, XYp, FloatCams{costs, map});
}

// rows makes the single calibration camera 0 of the adapter; a non-zero return of Img2Vol becomes
// FITS_ERR_NO_INVERSE.
float CalcRis(double *cost, fptrMapp map, float x, float y, float z) {
  double *rows[1] = {cost};
  return resolution(DoubleCams{rows, map}, [&](float w[3], float X, float Y) { return Img2Vol(w, cost, map, X, Y); },
                    x, y, z);
}

float FCalcRis(Vok_Real *cost, fptrFMapp map, float x, float y, float z) {
  Vok_Real *rows[1] = {cost};
  return resolution(FloatCams{rows, map},
                    [&](float w[3], float X, float Y) { return FImg2Vol(w, cost, map, X, Y); }, x, y, z);
}

// ris receives each camera's own calibration with the shared map.
float CalcMeanRis(int nCam, double **costs, fptrMapp map, float x, float y, float z) {
  return meanResolution(nCam, costs, map, x, y, z, CalcRis);
}

float FCalcMeanRis(int nCam, Vok_Real **costs, fptrFMapp map, float x, float y, float z) {
  return meanResolution(nCam, costs, map, x, y, z, FCalcRis);
}

// Fills u, v and w for a later FRisolviInteresezionePos call and returns the squared distance of
// the lines.
float FRisolviInteresezioneRetteDist(const float A0[3], const float A1[3], const float B0[3], const float B1[3],
                                     float u[3], float v[3], float w[3]) {
  directions(A0, A1, B0, B1, u, v, w);
  return lineDistance2(u, v, w);
}

// Takes u, v and w from FRisolviInteresezioneRetteDist; 1e21 marks parallel lines and leaves out
// untouched.
float FRisolviInteresezionePos(const float A0[3], const float B0[3], float out[3], const float u[3],
                               const float v[3], const float w[3]) {
  float s, t;
  if (!closestParams(u, v, w, s, t)) return 1e21f;
  midpoint(A0, B0, u, v, s, t, out);
  return 0.0f;
}

// Both steps in one call, reporting parallel lines with FITS_ERR_PARALLEL instead of 1e21.
int FRisolviInteresezionePosSingleStep(const float A0[3], const float A1[3], const float B0[3], const float B1[3],
                                       float out[3]) {
  float u[3], v[3], w[3], s, t;
  directions(A0, A1, B0, B1, u, v, w);
  if (!closestParams(u, v, w, s, t)) return FITS_ERR_PARALLEL;
  midpoint(A0, B0, u, v, s, t, out);
  return 0;
}

// Writes the midpoint into out and returns the squared line distance, or 1e21 with out untouched
// for parallel lines.
float FRisolviInteresezionerette(const float A0[3], const float A1[3], const float B0[3], const float B1[3],
                                 float out[3]) {
  float u[3], v[3], w[3], s, t;
  directions(A0, A1, B0, B1, u, v, w);
  if (!closestParams(u, v, w, s, t)) return 1e21f;
  midpoint(A0, B0, u, v, s, t, out);
  return lineDistance2(u, v, w);
}

// Checks one calibration against n reference points: rms gets the root mean square and maxErr the
// largest of the Euclidean image errors.
int ErrCalib(const double *x, const double *y, const double *z, const double *X, const double *Y, double *cost,
             int n, double *rms, double *maxErr, fptrMapp map) {
  // With no points both outputs are zeroed before the error code is returned.
  if (n < 1) {
    *rms = 0.0;
    *maxErr = 0.0;
    return FITS_ERR_FEW_POINTS;
  }
  double sum = 0.0, mx = 0.0;
  for (int i = 0; i < n; ++i) {
    double Xp = 0, Yp = 0;
    map(x[i], y[i], z[i], &Xp, &Yp, cost);
    const double e = (Xp - X[i]) * (Xp - X[i]) + (Yp - Y[i]) * (Yp - Y[i]);
    sum += e;
    if (e > mx) mx = e;
  }
  *rms = std::sqrt(sum / n);
  *maxErr = std::sqrt(mx);
  return 0;
}
