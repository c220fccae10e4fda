/* Helpers shared by the two disparity corrections: the plane fit, the
 * exposure passes and the message sink. */
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "core/cfgreader.h"
#include "core/imgcouple.h"
#include "core/kyformat.h"
#include "core/kylog.h"
#include "stereo/disparity.h"
#include "stereo/disparity_priv.h"

namespace kydisp {

// Only the count and raw sums are kept, so points can be added in any order and no point is
// stored; solve centres the sums itself.
void PlaneFit::add(double x, double y, double z) {
  ++n_;
  sx_ += x;
  sy_ += y;
  sz_ += z;
  sxx_ += x * x;
  syy_ += y * y;
  sxy_ += x * y;
  sxz_ += x * z;
  syz_ += y * z;
}

int PlaneFit::solve(Vok_Real abc[3]) const {
  if (n_ < 3) return DISP_ERR_NO_PLANE;
  const double n = n_;
  // Centred sums, e.g. cxx = Σx² − (Σx)²/n. Points (0,0,1), (1,0,3), (0,1,2) give cxx = cyy = 2/3,
  // cxy = −1/3, cxz = 1, cyz = 0, det = 1/3, hence b = 2, c = 1, a = 1: z = 1 + 2x + y.
  const double cxx = sxx_ - sx_ * sx_ / n, cyy = syy_ - sy_ * sy_ / n, cxy = sxy_ - sx_ * sy_ / n;
  const double cxz = sxz_ - sx_ * sz_ / n, cyz = syz_ - sy_ * sz_ / n;
  const double det = cxx * cyy - cxy * cxy;
  /* Collinear points make the determinant vanish up to rounding of the
   * centred sums. */
  if (!(cxx > 0.0 && cyy > 0.0) || !(det > 1e-9 * cxx * cyy)) return DISP_ERR_NO_PLANE;
  const double b = (cxz * cyy - cyz * cxy) / det;
  const double c = (cyz * cxx - cxz * cxy) / det;
  const double a = (sz_ - c * sy_ - b * sx_) / n;
  // Finiteness is checked after narrowing to Vok_Real, so a constant that is not finite in that
  // type is rejected too and abc is left as it was.
  const Vok_Real fa = (Vok_Real)a, fb = (Vok_Real)b, fc = (Vok_Real)c;
  if (!std::isfinite(fa) || !std::isfinite(fb) || !std::isfinite(fc)) return DISP_ERR_NO_PLANE;
  abc[0] = fa;
  abc[1] = fb;
  abc[2] = fc;
  return 0;
}

// Two passes only when sfas is set and flagImgTau picks no exposure; otherwise one pass.
int exposurePasses(int sfas, int flagImgTau) { return (sfas != 0 && flagImgTau == 0) ? 2 : 1; }

int exposureOfPass(int p, int sfas, int flagImgTau) {
  // flagImgTau 1 gives exposure 0 and 2 gives exposure 1; otherwise the pass index is the
  // exposure, so two passes run a then b.
  return (flagImgTau != 0 && sfas != 0) ? flagImgTau - 1 : p;
}

void say(int (*sink)(char *), const char *fmt, ...) {
  char buf[MAX_CHAR];
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf cuts longer text to fit buf and terminates it; the sink's return value is ignored.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  sink(buf);
}

}  // namespace kydisp
