/* Kovra - helpers shared by the two disparity corrections (internal
 * header, not part of the exported interface). */
#ifndef KOVRA_STEREO_DISPARITY_PRIV_H
#define KOVRA_STEREO_DISPARITY_PRIV_H

#include <cstdio>

#include "core/kovra_types.h"
#include "stereo/stereo.h"

namespace kydisp {

/* Least-squares plane z = a + b x + c y through points added one by one,
 * on centred sums (double precision). */
class PlaneFit {
 public:
  void add(double x, double y, double z);
  int count() const { return n_; }
  /* Solves into abc: 0, or DISP_ERR_NO_PLANE (-4020) with abc untouched when there are fewer
   * than three points, the points are collinear (singular normal
   * equations) or a constant is not finite. */
  int solve(Vok_Real abc[3]) const;

 private:
  int n_ = 0;
  double sx_ = 0, sy_ = 0, sz_ = 0, sxx_ = 0, syy_ = 0, sxy_ = 0, sxz_ = 0, syz_ = 0;
};

/* Number of exposure passes of one image couple and the exposure (0 a,
 * 1 b) of pass p. */
int exposurePasses(int sfas, int flagImgTau);
int exposureOfPass(int p, int sfas, int flagImgTau);

/* World centre (x, y) on the plane of cell (i, j) of the ensemble
 * correlation grid. */
inline void cellCentre(const DispAvgCorr *dac, const datiproc *dp, int i, int j, double *x, double *y) {
  *x = dp->xinf + (double)dp->RisxRadd * (j * (double)dac->WGrid + 0.5 * dac->WCella);
  *y = dp->yinf + (double)dp->RisyRadd * (i * (double)dac->HGrid + 0.5 * dac->HCella);
}

/* Writes text (formatted into a MAX_CHAR buffer) through a sink. */
void say(int (*sink)(char *), const char *fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kydisp

#endif /* KOVRA_STEREO_DISPARITY_PRIV_H */
