/* Helpers shared by the two disparity runs: the plane fit, exposure
 * passes, reading and dewarping both cameras' images, the final plane. */
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "core/cfgreader.h"
#include "core/imgcouple.h"
#include "core/kyformat.h"
#include "core/kylog.h"
#include "stereo/disparity_priv.h"

namespace kydisp {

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
  int type0 = 0;
  for (int c = 0; c < 2; ++c) {
    char root[MAX_CHAR];
    int code = 0;
    const bool fits = kystereo::cameraSource(job, c, root, sizeof root, &code);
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

bool imagesCoverSize(SPIVinput *job, datiproc *dp, char *msg, const char *cfgPath) {
  char first[MAX_CHAR] = "";
  for (long long n = job->FirstImg; n <= job->LastImg; ++n) {
    char number[MAX_CHAR];
    if (CreaNumero((int)n, job->Digit, number) != 0) {
      if (!first[0]) Err_Disparity(first, -7, (int)n, cfgPath);
      continue;
    }
    const int type = readCameraImages(job, dp, number);
    if (type > 0) {
      DeallImgDatiproc(dp);
      return true;
    }
    if (!first[0]) Err_Disparity(first, -8, type, job->NomeFileAttuale);
  }
  KyFormatInto(msg, MAX_CHAR, "%s", first[0] ? first : "No image number to read");
  VideoOut(msg);
  return false;
}

bool dewarpImage(SPIVinput *job, datiproc *dp, int n, char *number, char *msg, const char *cfgPath) {
  if (CreaNumero(n, job->Digit, number) != 0) {
    Err_Disparity(msg, -7, n, cfgPath);
    DeallImgDatiproc(dp);
    VideoOut(msg);
    return false;
  }
  const int type = readCameraImages(job, dp, number);
  if (type <= 0) {
    Err_Disparity(msg, -8, type, job->NomeFileAttuale);
    VideoOut(msg);
    return false;
  }
  dp->tipo = type;
  /* A failure leaves the dewarped images of the previous number (or none):
   * correlating them would count that number twice. */
  const int r = raddrizza(dp, dp->FlagImgProc);
  DeallImgDatiproc(dp);
  if (r != 0) {
    KyFormatInto(msg, MAX_CHAR, "%s - The images cannot be dewarped (an exposure or its buffer is missing)",
                 job->NomeFileAttuale);
    VideoOut(msg);
    return false;
  }
  return true;
}

int writePlane(char *msg, const SPIVinput &job, const datiproc &dp, const char *cfgPath, char *name) {
  if (!std::isfinite(dp.PianoLaser[0]) || !std::isfinite(dp.PianoLaser[1]) || !std::isfinite(dp.PianoLaser[2]) ||
      !std::isfinite(dp.RisxRadd)) {
    Err_Disparity(msg, -4020, cfgPath);
    return -4020;
  }
  if (!KyFormatInto(name, MAX_CHAR, "%s%s.clz", job.OutDir, job.OutRoot) ||
      ScriviCostPiano(name, dp.PianoLaser[0], dp.PianoLaser[1], dp.PianoLaser[2], dp.RisxRadd) != 0) {
    Err_Disparity(msg, -11, name);
    return -11;
  }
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
