/* Kovra - point bookkeeping: remove, add, count and fence the nodes of a
 * calibration plane. */
#include <cmath>

#include "calibration/spots.h"
#include "calibration/spots_priv.h"

using kyspots::planeMatrices;

int RemovePoint(Calib *c, double x, double y) {
  if (!planeMatrices(c)) return 0;
  const int k = c->piano;
  // Matching half-width: WinH = WinW = 10 gives r = 5.
  const int r = (int)((c->WinH + c->WinW) / 4.0 + 0.5);
  for (int j = 0; j < c->DimMat; ++j) {
    if (c->flag[k][j] != 1) continue;
    const double dy = c->Y[k][j] - y + 0.5, dx = c->X[k][j] - x + 0.5;
    // Differences beyond the int range (or not numbers) match nothing.
    if (!(std::fabs(dy) < 2e9 && std::fabs(dx) < 2e9)) continue;
    if (std::abs((int)dy) < r && std::abs((int)dx) < r) {
      // Flag 4 marks a node removed by hand. Only the first accepted node in the box is marked,
      // and -1 reports that a node was hit.
      c->flag[k][j] = 4;
      return -1;
    }
  }
  return 0;
}

int removePointsLimit(Calib *c) {
  if (!kyspots::planeGrid(c) || !c->remPointsUp || !c->remPointsDo || !c->remPointsLe ||
      !c->remPointsRi)
    return 0;
  const int k = c->piano, W = c->W[k], H = c->H[k];
  const int up = c->remPointsUp[k], down = c->remPointsDo[k];
  const int left = c->remPointsLe[k], right = c->remPointsRi[k];
  for (int col = 0; col < W; ++col)
    for (int row = 0; row < H; ++row) {
      const int dc = col - W / 2, dr = row - H / 2;
      // A zero limit leaves that side open. left = 3 keeps columns from -2 relative to the centre,
      // and so on for the other sides.
      const bool inside = (left == 0 || dc > -left) && (right == 0 || dc < right) &&
                          (down == 0 || dr > -down) && (up == 0 || dr < up);
      int &f = c->flag[k][col * H + row];
      // Flag 8 marks a node outside the fence, and it is restored to 1 when the fence widens
      // again, so the fence can be moved back and forth.
      if (f == 1 && !inside) f = 8;
      else if (f == 8 && inside) f = 1;
    }
  return 0;
}

int NumPunti(Calib *c) {
  if (!c) return 0;
  int n = 0;
  if (c->flag && c->DimMat > 0)
    for (int k = 0; k < c->Numpiani; ++k) {
      if (!c->flag[k]) continue;
      // Counts accepted nodes over all planes and caches the total in Npti.
      for (int j = 0; j < c->DimMat; ++j) n += c->flag[k][j] == 1;
    }
  c->Npti = n;
  return n;
}

int AddPoint(Calib *c, double x, double y) {
  if (!planeMatrices(c)) return KY_SPOT_ERR_GRID;
  if (!(std::fabs(x) < 2e9 && std::fabs(y) < 2e9)) return KY_SPOT_ERR_POSITION;
  const int k = c->piano;
  // The finder is built on first use, or rebuilt when the plane asks for a new one.
  if (!c->fTrovaPunto || (c->flagPlane && (c->flagPlane[k] & KY_PLANE_FINDER))) {
    if (InitTrovaPunto(c) != 0 || !c->fTrovaPunto) return KY_SPOT_ERR_NO_FINDER;
  }
  double X = 0, Y = 0;
  const int r = c->fTrovaPunto(c, (int)y, (int)x, &X, &Y);
  if (r != 0) return r;
  // The dot goes into the first slot that is not accepted, so slots flagged 0, 4 or 8 can be
  // overwritten.
  for (int j = 0; j < c->DimMat; ++j)
    if (c->flag[k][j] != 1) {
      c->X[k][j] = X;
      c->Y[k][j] = Y;
      c->flag[k][j] = 1;
      break;
    }
  return 0;
}
