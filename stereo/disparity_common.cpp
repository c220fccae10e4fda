/* Helpers shared by the two disparity runs: kernel codes, the plane fit,
 * exposure passes, reading both cameras' images, configuration lines. */
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "core/cfgreader.h"
#include "core/imgcouple.h"
#include "core/kyformat.h"
#include "stereo/disparity_priv.h"

namespace kydisp {

bool isKernelCode(int code) {
  return code == 1 || code == 2 || code == 5 || code == 6 || code == 7 || code == 10 ||
         (code >= 22 && code <= 50) || (code >= 52 && code <= 70);
}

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
  if (n_ < 3) return -4020;
  const double n = n_;
  const double cxx = sxx_ - sx_ * sx_ / n, cyy = syy_ - sy_ * sy_ / n, cxy = sxy_ - sx_ * sy_ / n;
  const double cxz = sxz_ - sx_ * sz_ / n, cyz = syz_ - sy_ * sz_ / n;
  const double det = cxx * cyy - cxy * cxy;
  /* Collinear points make the determinant vanish up to rounding of the
   * centred sums. */
  if (!(cxx > 0.0 && cyy > 0.0) || !(det > 1e-9 * cxx * cyy)) return -4020;
  const double b = (cxz * cyy - cyz * cxy) / det;
  const double c = (cyz * cxx - cxz * cxy) / det;
  const double a = (sz_ - c * sy_ - b * sx_) / n;
  const Vok_Real fa = (Vok_Real)a, fb = (Vok_Real)b, fc = (Vok_Real)c;
  if (!std::isfinite(fa) || !std::isfinite(fb) || !std::isfinite(fc)) return -4020;
  abc[0] = fa;
  abc[1] = fb;
  abc[2] = fc;
  return 0;
}

int exposurePasses(int sfas, int flagImgTau) { return (sfas != 0 && flagImgTau == 0) ? 2 : 1; }

int exposureOfPass(int p, int sfas, int flagImgTau) {
  return (flagImgTau != 0 && sfas != 0) ? flagImgTau - 1 : p;
}

int readCameraImages(SPIVinput *job, datiproc *dp, char *number) {
  const bool lr = job->Sfas == 4 || job->Sfas == -4;
  int type0 = 0;
  for (int c = 0; c < 2; ++c) {
    char root[MAX_CHAR];
    int code = job->Sfas;
    bool fits = true;
    if (lr) {
      fits = KyFormatInto(root, sizeof root, "%s", job->ImgRoot);
      if (c == 1) code = job->Sfas > 0 ? 5 : -5;
    } else {
      fits = KyFormatInto(root, sizeof root, "%s%d_", job->ImgRoot, c);
    }
    int r = -16;
    if (fits)
      r = LeggiEstraiImg(job->InDir, root, number, job->InExt, &dp->Img8A[c], &dp->Img8B[c],
                         &dp->Img16A[c], &dp->Img16B[c], dp->ImgW, dp->ImgH, dp->RigaPart,
                         dp->ColPart, code, job->FlagRotImg, job->NomeFileAttuale);
    else
      KyFormatInto(job->NomeFileAttuale, MAX_CHAR, "%s", root);
    if (r <= 0) {
      DeallImgDatiproc(dp);
      return r < 0 ? r : -16;
    }
    if (c == 0) {
      type0 = r;
    } else if (r != type0) { /* the two cameras' pixel depths differ */
      DeallImgDatiproc(dp);
      return -103;
    }
  }
  return type0;
}

CfgLines::CfgLines(const char *path) : f_(path ? std::fopen(path, "r") : nullptr) {}

CfgLines::~CfgLines() {
  if (f_) std::fclose(f_);
}

int CfgLines::tag(char *tag, const char *const *tags, int nTags) {
  uint64_t word = 0;
  if (LeggiCfgTag(f_, &word) != 0) return -2000;
  lines_ = 1;
  std::memcpy(tag, &word, 8);
  for (int k = 0; k < nTags; ++k)
    if (std::memcmp(tag, tags[k], 8) == 0) return 0;
  return -2000;
}

int CfgLines::readInt(int *v) {
  const int r = LeggiCfgInt(f_, v);
  if (r < 0) return r - lines_;
  lines_ += r;
  return 0;
}

int CfgLines::readReal(Vok_Real *v) {
  double d = (double)*v;
  const int r = LeggiCfgDouble(f_, &d);
  if (r < 0) return r - lines_;
  lines_ += r;
  *v = (Vok_Real)d;
  return 0;
}

int CfgLines::readText(char *dst) {
  const int r = LeggiCfgStringa(f_, dst);
  if (r < 0) return r - lines_;
  lines_ += r;
  return 0;
}

void say(int (*sink)(char *), const char *fmt, ...) {
  char buf[MAX_CHAR];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  sink(buf);
}

}  // namespace kydisp
