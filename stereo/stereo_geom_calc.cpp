/* Geometric reconstruction of one image number from the two cameras' fields
 * on the dewarped grid, and the small helpers of the geometric run. */
#include <cmath>

#include "core/amalloc.h"
#include "mapping/fits.h"
#include "mapping/mapping.h"
#include "stereo/reconstruction.h"

namespace {

/* The solver's workspace of a 4 x 3 system and the matrix, released on
 * every path. */
struct Workspace {
  double **M = nullptr;
  double *W = nullptr, *work = nullptr;
  double **V = nullptr;
  bool ready = false;
  // linearSystemPseudoSolve is called with mode 1 and no matrix here and with mode -1 in the
  // destructor, which brackets W, V and work around every solve.
  Workspace() {
    M = KyAlloc2D<double>(4, 3, true);
    ready = M != nullptr && linearSystemPseudoSolve(nullptr, 4, 3, &W, &V, nullptr, nullptr, &work, 1,
                                                   0.0) == 0;
  }
  ~Workspace() {
    linearSystemPseudoSolve(nullptr, 4, 3, &W, &V, nullptr, nullptr, &work, -1, 0.0);
    KyFree(M);
  }
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;
};

// Both fields are indexed with the same i, j, so their node counts must match.
bool sameGrid(const OutputVar *a, const OutputVar *b) {
  return a->NRig == b->NRig && a->NCol == b->NCol;
}

bool hasField(const OutputVar *o) {
  return o && o->x && o->y && o->u && o->v && o->sn && o->Info && o->NRig >= 1 && o->NCol >= 1;
}

}  // namespace

KY_EXTERN_C_BEGIN

int Calcolo3C(datiproc *dp, OutputVar *cam0, OutputVar *cam1, int FlagRis, Vok_Real InfoNo) {
  if (!dp || !dp->IntPar || !dp->cost || !dp->cost[0] || !dp->cost[1] || !hasField(cam0) ||
      !hasField(cam1) || !sameGrid(cam0, cam1))
    return RECON_ERR_INPUT;
  const int rows = cam0->NRig, cols = cam0->NCol;
  KyFree(cam0->z);
  KyFree(cam0->w);
  // The extra border of 2 matches the fields' 1-based indexing, since the loop runs i = 1..rows.
  cam0->z = KyAlloc2D<Vok_Real>(rows + 2, cols + 2, true);
  cam0->w = KyAlloc2D<Vok_Real>(rows + 2, cols + 2, true);
  // The workspace is released on every return by its destructor.
  Workspace ws;
  if (!cam0->z || !cam0->w || !ws.ready) {
    KyFree(cam0->z);
    KyFree(cam0->w);
    return RECON_ERR_MEMORY;
  }
  const bool pixels = FlagRis == 1;
  // In pixel mode (FlagRis 1) there is no scaling; otherwise the right-hand side is scaled by 0.1
  // x resolution, so RisxRadd 0.05 gives sx 0.005.
  const double sx = pixels ? 1.0 : 0.1 * (double)dp->RisxRadd;
  const double sy = pixels ? 1.0 : 0.1 * (double)dp->RisyRadd;
  const float a = dp->PianoLaser[0], b = dp->PianoLaser[1], c = dp->PianoLaser[2];
  fptrMapp map = dp->IntPar;
  double *row0 = dp->cost[0], *row1 = dp->cost[1];

  for (int i = 1; i <= rows; ++i) {
    for (int j = 1; j <= cols; ++j) {
      // Grid coordinates are turned into physical ones, and Z is taken on the laser plane.
      const float X = dp->xinf + cam0->x[i][j] * dp->RisxRadd;
      const float Y = dp->yinf + cam0->y[i][j] * dp->RisyRadd;
      const float Z = a + b * X + c * Y;
      const double tA0 = CalcoloTanAlfa1(row0, map, X, Y, Z), tB0 = CalcoloTanBeta1(row0, map, X, Y, Z);
      const double tA1 = CalcoloTanAlfa1(row1, map, X, Y, Z), tB1 = CalcoloTanBeta1(row1, map, X, Y, Z);
      const double U0 = cam0->u[i][j], V0 = cam0->v[i][j];
      const double U1 = cam1->u[i][j], V1 = cam1->v[i][j];
      // Each camera gives two equations, u - tA w = r and v - tB w = r, so four equations in three
      // unknowns are solved by least squares.
      const double r[4] = {(1.0 - b * tA0) * U0 - c * tA0 * V0, (1.0 - c * tB0) * V0 - b * tB0 * U0,
                           (1.0 - b * tA1) * U1 - c * tA1 * V1, (1.0 - c * tB1) * V1 - b * tB1 * U1};
      const double rows4[4][3] = {{1, 0, -tA0}, {0, 1, -tB0}, {1, 0, -tA1}, {0, 1, -tB1}};
      double rhs[4], sol[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        for (int q = 0; q < 3; ++q) ws.M[k][q] = rows4[k][q];
        rhs[k] = sx * r[k];
      }
      double u, v, w;
      // When the solver fails, the displacement comes from the camera pair whose tangents differ
      // most: tA0 - tA1 = 0.4 against tB0 - tB1 = 0.01 picks the alpha branch.
      if (linearSystemPseudoSolve(ws.M, 4, 3, &ws.W, &ws.V, rhs, sol, &ws.work, 0, 1e-10) >= 0) {
        u = sol[0];
        v = sol[1];
        w = sol[2];
      } else if (std::fabs(tA0 - tA1) > std::fabs(tB0 - tB1)) {
        w = sx * (r[2] - r[0]) / (tA0 - tA1);
        u = sx * (r[2] * tA0 - r[0] * tA1) / (tA0 - tA1);
        v = sy * (r[1] + r[3]) / 2.0 + (w / 2.0) * (tB0 + tB1);
      } else {
        w = sy * (r[3] - r[1]) / (tB0 - tB1);
        v = sy * (r[3] * tB0 - r[1] * tB1) / (tB0 - tB1);
        u = sy * (r[0] + r[2]) / 2.0 + (w / 2.0) * (tA0 + tA1);
      }
      /* a node whose components cannot be computed (a camera model that
       * gives no tangent there) is invalid rather than a NaN in the field
       * and the statistics */
      const bool finite = std::isfinite(u) && std::isfinite(v) && std::isfinite(w);
      cam0->u[i][j] = finite ? (Vok_Real)u : 0.0f;
      cam0->v[i][j] = finite ? (Vok_Real)v : 0.0f;
      cam0->w[i][j] = finite ? (Vok_Real)w : 0.0f;
      cam0->z[i][j] = Z;
      // x and y hold physical coordinates only outside pixel mode.
      if (!pixels) {
        cam0->x[i][j] = X;
        cam0->y[i][j] = Y;
      }
      // A node is invalid when it is not finite or when camera 1 marks it InfoNo, with a tolerance
      // of 0.001.
      if (!finite || std::fabs((double)cam1->Info[i][j] - (double)InfoNo) < 0.001) cam0->Info[i][j] = InfoNo;
      // The merged node keeps the lower sn and FCl of the two cameras.
      if (cam1->sn[i][j] < cam0->sn[i][j]) cam0->sn[i][j] = cam1->sn[i][j];
      if (cam0->FCl && cam1->FCl && cam1->FCl[i][j] < cam0->FCl[i][j]) cam0->FCl[i][j] = cam1->FCl[i][j];
    }
  }
  return 0;
}

int CreaImgPiv(PIV_Input *inp, datiproc *dp, int cam) {
  if (!inp || !dp || (cam != 0 && cam != 1)) return RECON_ERR_NULL;
  // Only the pointers are set; the dewarped buffers stay owned by dp.
  inp->rImgA = dp->ImgRadA[cam];
  inp->rImgB = dp->ImgRadB[cam];
  return 0;
}

int FreeOutVarStereo(OutputVar *cam0, OutputVar *cam1) {
  if (cam0) FreeOutVar(cam0);
  if (cam1) FreeOutVar(cam1);
  return 0;
}

KY_EXTERN_C_END
