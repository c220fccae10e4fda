/* The 2D engine in a stereo reconstruction: its record set up for a run,
 * and one camera's step: its exposures handed to the engine (as they are,
 * dewarped first, or the record's own float images), the engine run, and
 * the engine record's image slots put back. */
#include "core/kylog.h"
#include "piv/process.h"
#include "stereo/reconstruction.h"

namespace {

/* The image slots of the engine record, as they were before the step. */
struct EngineImages {
  unsigned char **a8, **b8;
  unsigned short **a16, **b16;
  Vok_Real **ra, **rb;
  explicit EngineImages(const PIV_Input &inp)
      : a8(inp.ImgA8), b8(inp.ImgB8), a16(inp.ImgA16), b16(inp.ImgB16), ra(inp.rImgA), rb(inp.rImgB) {}
  void restore(PIV_Input *inp) const {
    inp->ImgA8 = a8;
    inp->ImgB8 = b8;
    inp->ImgA16 = a16;
    inp->ImgB16 = b16;
    inp->rImgA = ra;
    inp->rImgB = rb;
  }
};

}  // namespace

KY_EXTERN_C_BEGIN

int stereoEngineSetup(PIV_Input *inp, datiproc *dp, SPIVinput *job, int how) {
  constexpr int kAll = STEREO_ENG_DEWARPED_GRID | STEREO_ENG_PIXEL_DT | STEREO_ENG_RAW_PIXELS |
                       STEREO_ENG_NO_CALLBACK | STEREO_ENG_FLOAT_IMAGES | STEREO_ENG_PARTS_FROM_JOB;
  if (!inp || !dp || !job || (how & ~kAll) != 0) return RECON_ERR_SETUP_ARG;
  const bool dewarped = (how & STEREO_ENG_DEWARPED_GRID) != 0;
  inp->ImgH = dewarped ? dp->ImgHRad : dp->ImgH;
  inp->ImgW = dewarped ? dp->ImgWRad : dp->ImgW;
  if (how & STEREO_ENG_PIXEL_DT) {
    inp->dt = 10000.0f;
    dp->dt = job->dt;
  } else {
    if (job->FlagRis == 1) job->dt = 10000.0f;
    inp->dt = job->dt;
  }
  inp->ImgA8 = inp->ImgB8 = nullptr;
  inp->ImgA16 = inp->ImgB16 = nullptr;
  inp->RisX = inp->RisY = 1.0f;
  inp->OutVideo = VideoOut;
  inp->OutLog = LogProveOut;
  inp->DatiProc = dp;
  if (how & STEREO_ENG_RAW_PIXELS) inp->FlagRad = 0;
  if (how & STEREO_ENG_NO_CALLBACK) inp->Out = nullptr;
  if (how & STEREO_ENG_FLOAT_IMAGES) {
    inp->TipoImg = 3;
    inp->FlagLog = 0;
    inp->ImgHMem = dp->ImgH;
    inp->ImgWMem = dp->ImgW;
  }
  if (how & STEREO_ENG_PARTS_FROM_JOB) {
    dp->RigaPart = job->RigaPart;
    dp->ColPart = job->ColPart;
    dp->Sfas = job->Sfas;
    dp->FlagImgProc = 0;
  }
  return 0;
}

int stereoCameraStep(PIV_Input *inp, datiproc *dp, int cam, OutputVar *out, const StereoCameraSettings *how,
                     int *engineCode) {
  if (engineCode) *engineCode = 0;
  if (!inp || !dp || !out || !how || (cam != 0 && cam != 1)) return RECON_ERR_CAM_ARG;
  if (how->images != STEREO_CAM_RAW && how->images != STEREO_CAM_DEWARP && how->images != STEREO_CAM_FLOAT)
    return RECON_ERR_CAM_ARG;
  dp->Cam = cam;
  const EngineImages before(*inp);
  if (how->images == STEREO_CAM_RAW) {
    inp->TipoImg = dp->tipo;
    inp->ImgHMem = dp->ImgH;
    inp->ImgWMem = dp->ImgW;
    inp->ImgA8 = dp->Img8A[cam];
    inp->ImgB8 = dp->Img8B[cam];
    inp->ImgA16 = dp->Img16A[cam];
    inp->ImgB16 = dp->Img16B[cam];
  } else {
    inp->TipoImg = how->floatType;
  }
  if (how->images == STEREO_CAM_DEWARP) {
    const int rc = raddrizzaSingolaCam(dp, how->frameSel, cam);
    DeallImgDatiproc(dp);  // the raw exposures are not needed any more
    if (rc != 0) {
      DeallImgRad(dp, 0, 0);
      return RECON_ERR_CAM_DEWARP;
    }
    CreaImgPiv(inp, dp, cam);
  }
  const int code = how->engine ? how->engine(how->ctx, inp, out) : Process(inp, out);
  before.restore(inp);
  if (how->images == STEREO_CAM_RAW) DeallImgDatiproc(dp);
  if (!how->keepDewarped) DeallImgRad(dp, 0, 0);
  if (code == 0) return 0;
  if (engineCode) *engineCode = code;
  return RECON_ERR_CAM_ENGINE;
}

KY_EXTERN_C_END
