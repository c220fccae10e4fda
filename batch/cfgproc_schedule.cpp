/* Window schedule of the oldest processing-parameter layout. */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "batch/cfgproc.h"

namespace {

/* Longest schedule accepted; far beyond any real run. */
constexpr int64_t kMaxPasses = 1 << 20;

/* Refinement steps needed to go from a window to the final one: the
 * integer part (toward zero) of log2(ratio) - 0.0001, plus one. */
int refinementSteps(float ratio) {
  return (int)(std::log2((double)ratio) - 0.0001) + 1;
}

/* floor(prev / r) in single precision, kept inside the int range. */
int shrink(int prev, float r) {
  const double q = std::floor((double)((float)prev / r));
  if (!(q > (double)INT32_MIN)) return INT32_MIN;
  if (q > (double)INT32_MAX) return INT32_MAX;
  return (int)q;
}

}  // namespace

int ProgrammaDivisioni(PIV_Input *p, int Sh, int Sw, int Fh, int Fw, int Hf, int Wf, int Hi, int Wi,
                       int R, int Q, int P) {
  if (!p || Hi < 1 || Wi < 1 || Hf < 1 || Wf < 1) return CFGPROC_ERR_SCHEDULE;
  const int nIt = p->NIterazioni;

  /* 1. refinement ratio per step (ratios in single precision) */
  const float ratioW = (float)Wi / (float)Wf;
  const float ratioH = (float)Hi / (float)Hf;
  /* a final window larger than the initial one would give no step at all */
  const int k = std::max(1, std::max(refinementSteps(ratioW), refinementSteps(ratioH)));
  const float rh = (float)std::pow((double)ratioH, 1.0 / k);
  const float rw = (float)std::pow((double)ratioW, 1.0 / k);

  /* 2. passes before the final window */
  int64_t m = (Fh != Hf || Fw != Wf) ? k + 1 : k;
  if (Wf == Wi) m -= 1;

  /* 3. count of the step and window schedules */
  const int64_t absP = std::llabs((long long)P);
  int64_t c;
  if (P == 0)
    c = (R == 0) ? (int64_t)nIt + 1 : R;
  else
    c = (R != 0 && absP >= R) ? R : absP;

  /* 4. number of elements */
  const int64_t n = m - c + nIt + 2;
  if (n < 1 || n > kMaxPasses) return CFGPROC_ERR_SCHEDULE;

  int *H = static_cast<int *>(std::malloc((size_t)n * sizeof(int)));
  int *W = static_cast<int *>(std::malloc((size_t)n * sizeof(int)));
  int *HO = static_cast<int *>(std::malloc((size_t)n * sizeof(int)));
  int *WO = static_cast<int *>(std::malloc((size_t)n * sizeof(int)));
  std::free(p->HCellaVec);
  std::free(p->WCellaVec);
  std::free(p->HOverlapVec);
  std::free(p->WOverlapVec);
  p->HCellaVec = H;
  p->WCellaVec = W;
  p->HOverlapVec = HO;
  p->WOverlapVec = WO;
  if (!H || !W || !HO || !WO) {
    for (int **v : {&p->HCellaVec, &p->WCellaVec, &p->HOverlapVec, &p->WOverlapVec}) {
      std::free(*v);
      *v = nullptr;
    }
    p->numHCellaVec = p->numWCellaVec = p->numHOverlapVec = p->numWOverlapVec = 0;
    return CFGPROC_ERR_VECTORS;
  }
  p->numHCellaVec = p->numWCellaVec = p->numHOverlapVec = p->numWOverlapVec = (int)n;

  /* 5. first pass */
  H[0] = Hi;
  W[0] = Wi;
  HO[0] = P < 1 ? Sh : Hi;
  WO[0] = P < 1 ? Sw : Wi;

  /* 6. refinement passes (t < 0), then final passes */
  for (int64_t i = 1; i < n; ++i) {
    const int64_t t = i - m;
    if (t < 0) {
      if (Q == 1) {
        H[i] = Hi;
        W[i] = Wi;
      } else {
        H[i] = std::max(Hf, shrink(H[i - 1], rh));
        W[i] = std::max(Wf, shrink(W[i - 1], rw));
      }
      if (P < 1) {
        HO[i] = Sh;
        WO[i] = Sw;
      } else {
        /* both steps shrink by the row ratio */
        HO[i] = std::max(shrink(HO[i - 1], rh), Hf);
        WO[i] = std::max(shrink(WO[i - 1], rh), Wf);
      }
    } else {
      const bool initialWindow = Q == 1 || t > (int64_t)nIt - R;
      H[i] = initialWindow ? Hi : Hf;
      W[i] = initialWindow ? Wi : Wf;
      const bool initialStep = P != 0 && t <= (int64_t)nIt - absP;
      HO[i] = initialStep ? Sh : Fh;
      WO[i] = initialStep ? Sw : Fw;
    }
  }
  return 0;
}
