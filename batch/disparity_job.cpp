/* Steps shared by the two disparity batch runs: reading and dewarping both
 * cameras' images of one image number, and writing the final plane. */
#include <cmath>
#include <cstring>

#include "batch/disparity_job_priv.h"
#include "core/cfgreader.h"
#include "core/imgcouple.h"
#include "core/kyformat.h"
#include "core/kylog.h"

namespace kydisp {

int readCameraImages(SPIVinput *job, datiproc *dp, char *number) {
  int type0 = 0;
  // Camera 0, then camera 1; both must be read and must have the same pixel type.
  for (int c = 0; c < 2; ++c) {
    char root[MAX_CHAR];
    int code = 0;
    // If the name root does not fit, it is left in NomeFileAttuale for the error text and r stays
    // DISPJOB_ERR_NAME.
    const bool fits = kystereo::cameraSource(job, c, root, sizeof root, &code);
    int r = DISPJOB_ERR_NAME;
    if (fits)
      r = LeggiEstraiImg(job->InDir, root, number, job->InExt, &dp->Img8A[c], &dp->Img8B[c],
                         &dp->Img16A[c], &dp->Img16B[c], dp->ImgW, dp->ImgH, dp->RigaPart,
                         dp->ColPart, code, job->FlagRotImg, job->NomeFileAttuale);
    else
      KyFormatInto(job->NomeFileAttuale, MAX_CHAR, "%s", root);
    // A reader result of 0 is reported as DISPJOB_ERR_NAME.
    if (r <= 0) {
      // This also releases camera 0's images when camera 1 fails.
      DeallImgDatiproc(dp);
      return r < 0 ? r : DISPJOB_ERR_NAME;
    }
    if (c == 0) {
      type0 = r;
    } else if (r != type0) { /* the two cameras' pixel depths differ */
      DeallImgDatiproc(dp);
      return DISPJOB_ERR_DEPTHS;
    }
  }
  return type0;
}

bool imagesCoverSize(SPIVinput *job, datiproc *dp, char *msg, const char *cfgPath) {
  char first[MAX_CHAR] = "";
  // The counter is 64-bit, so ++n cannot overflow when LastImg is INT_MAX.
  for (long long n = job->FirstImg; n <= job->LastImg; ++n) {
    char number[MAX_CHAR];
    if (CreaNumero((int)n, job->Digit, number) != 0) {
      // Only the text of the first failing number is kept.
      if (!first[0]) Err_Disparity(first, -7, (int)n, cfgPath);
      continue;
    }
    const int type = readCameraImages(job, dp, number);
    if (type > 0) {
      // Only the check was needed here; the run reads the images again number by number.
      DeallImgDatiproc(dp);
      return true;
    }
    if (!first[0]) Err_Disparity(first, -8, type, job->NomeFileAttuale);
  }
  // An empty range (FirstImg > LastImg) prints "No image number to read".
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
  // The pixel type is stored before raddrizza runs.
  dp->tipo = type;
  /* A failure leaves the dewarped images of the previous number (or none):
   * correlating them would count that number twice. */
  const int r = raddrizza(dp, dp->FlagImgProc);
  // The raw images are released whether or not dewarping succeeds.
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
  // All three constants and the resolution are checked before anything is written.
  if (!std::isfinite(dp.PianoLaser[0]) || !std::isfinite(dp.PianoLaser[1]) || !std::isfinite(dp.PianoLaser[2]) ||
      !std::isfinite(dp.RisxRadd)) {
    Err_Disparity(msg, -4020, cfgPath);
    return DISPRUN_ERR_NO_PLANE;
  }
  // A name that does not fit and a failed write both give -11.
  if (!KyFormatInto(name, MAX_CHAR, "%s%s.clz", job.OutDir, job.OutRoot) ||
      ScriviCostPiano(name, dp.PianoLaser[0], dp.PianoLaser[1], dp.PianoLaser[2], dp.RisxRadd) != 0) {
    Err_Disparity(msg, -11, name);
    return DISPRUN_ERR_WRITE;
  }
  return 0;
}

}  // namespace kydisp
