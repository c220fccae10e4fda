/* Kovra - small checks shared by the spot finders and the grid walk
 * (internal to calibration/spots_*.cpp). */
#ifndef KOVRA_SPOTS_PRIV_H
#define KOVRA_SPOTS_PRIV_H

#include <climits>

#include "calibration/calib.h"
#include "calibration/spots.h"

namespace kyspots {

/* Plane piano's image, or null when the record has none usable. */
inline unsigned short **planeImage(const Calib *c) {
  if (!c || !c->imgPlane || c->piano < 0 || c->piano >= c->Numpiani) return nullptr;
  if (c->ImgW < 1 || c->ImgH < 1 || c->ImgW > INT_MAX / 2 || c->ImgH > INT_MAX / 2) return nullptr;
  return c->imgPlane[c->piano];
}

/* True when the record holds point matrices for plane piano. */
inline bool planeMatrices(const Calib *c) {
  return c && c->piano >= 0 && c->piano < c->Numpiani && c->DimMat > 0 && c->X && c->Y &&
         c->x && c->y && c->flag && c->X[c->piano] && c->Y[c->piano] && c->x[c->piano] &&
         c->y[c->piano] && c->flag[c->piano];
}

/* True when plane piano's grid fits the point matrices. */
inline bool planeGrid(const Calib *c) {
  if (!planeMatrices(c) || !c->W || !c->H) return false;
  const int w = c->W[c->piano], h = c->H[c->piano];
  return w >= 1 && h >= 1 && (long long)w * h <= c->DimMat;
}

/* Border test of an accepted centre. */
inline bool inMargin(double X, double Y, long W, long H) {
  const double m = KY_SPOT_MARGIN;
  return !(X >= m && X < (double)W - m && Y >= m && Y < (double)H - m);
}

}  // namespace kyspots

#endif /* KOVRA_SPOTS_PRIV_H */
