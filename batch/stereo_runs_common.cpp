/* Steps shared by the stereo batch runs: kernel codes, the common zone with
 * its notice, the name roots of the camera images and the reading of
 * configuration lines. */
#include <cstdint>
#include <cstring>

#include "core/cfgreader.h"
#include "core/kyformat.h"
#include "core/kylog.h"
#include "batch/stereo_runs_priv.h"

namespace kystereo {

bool isKernelCode(int code) {
  // VerificaDatiStereo refuses a FlagInt outside these codes: 22 is accepted, 51 refused.
  return code == 1 || code == 2 || code == 5 || code == 6 || code == 7 || code == 10 ||
         (code >= 22 && code <= 50) || (code >= 52 && code <= 70);
}

int commonZone(datiproc *dp, char *msg) {
  const int mask = ZonaCom(dp);
  // A non-positive mask leaves msg untouched and prints nothing.
  if (mask > 0) {
    ErrorZonaComune(dp, mask, msg);
    VideoOutNOLF(msg);
  }
  return mask;
}

bool cameraSource(const SPIVinput *job, int cam, char *root, size_t size, int *code) {
  *code = job->Sfas;
  if (job->Sfas == 4 || job->Sfas == -4) {
    // Sfas -4 gives camera 1 the code -5 and camera 0 keeps -4; both read from ImgRoot itself.
    if (cam == 1) *code = job->Sfas > 0 ? 5 : -5;
    return KyFormatInto(root, size, "%s", job->ImgRoot);
  }
  // ImgRoot "img", camera 1 gives the root "img1_".
  return KyFormatInto(root, size, "%s%d_", job->ImgRoot, cam);
}

CfgLines::CfgLines(const char *path) : f_(path ? std::fopen(path, "r") : nullptr) {}

CfgLines::~CfgLines() {
  if (f_) std::fclose(f_);
}

int CfgLines::tag(char *tag, const char *const *tags, int nTags) {
  uint64_t word = 0;
  if (LeggiCfgTag(f_, &word) != 0) return KY_ERR_CFG_TAG;
  // Counting restarts at the tag line, so the reads after it number their lines from 2.
  lines_ = 1;
  // The tag is copied even when it matches none, so the caller can print the tag it met.
  std::memcpy(tag, &word, 8);
  for (int k = 0; k < nTags; ++k)
    if (std::memcmp(tag, tags[k], 8) == 0) return 0;
  return KY_ERR_CFG_TAG;
}

int CfgLines::readInt(int *v) { return step(LeggiCfgInt(f_, v)); }

int CfgLines::readDouble(double *v) { return step(LeggiCfgDouble(f_, v)); }

int CfgLines::readReal(Vok_Real *v) { return step(LeggiCfg_Vok_Real(f_, v)); }

int CfgLines::readText(char *dst) { return step(LeggiCfgStringa(f_, dst)); }

}  // namespace kystereo
