/* Kovra - helpers shared by the calibration record's file routines. */
#ifndef KOVRA_CALIB_PRIV_H
#define KOVRA_CALIB_PRIV_H

#include "calibration/calib.h"

namespace kycal {

/* Model types 1-3 (general, rational, tensor-product polynomials). */
bool isPolynomial(int flagCal);
/* abs(cam[c]) without overflow. */
long camNumber(const Calib *c, int cam);
/* World point of valid node j of plane k (plane p of its camera): the node's
 * x, y less the origin shift, the plane z, moved by the plane pose when the
 * calibration type uses poses. */
void worldPoint(const Calib *c, int k, int p, int j, double w[3]);
/* The record holds what the point and residual routines read. */
bool hasPoints(const Calib *c);

}  // namespace kycal

#endif /* KOVRA_CALIB_PRIV_H */
