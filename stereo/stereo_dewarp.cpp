/* Dewarping of the cameras' exposures onto the laser-plane grid: the
 * displacement maps, the resampling, the buffers it needs and the writer of
 * the dewarped images. */
#include <cstdio>

#include "core/amalloc.h"
#include "core/extract.h"
#include "core/imgio.h"
#include "core/kyomp.h"
#include "kernels/resample.h"
#include "stereo/stereo.h"

namespace {

// Only cameras 0 and 1 exist; a null record is refused as well.
bool goodCam(const datiproc *dp, int cam) { return dp && (cam == 0 || cam == 1); }

/* Replaces *slot by a new zero-filled rows x cols matrix; false on failure. */
bool fresh2(Vok_Real ***slot, int rows, int cols) {
  // The previous matrix is released first, whatever the new size turns out to be.
  KyFree(*slot);
  if (rows < 1 || cols < 1) return false;
  *slot = KyAlloc2D<Vok_Real>(rows, cols, true);
  return *slot != nullptr;
}

/* Owner of the coefficient image of the prefiltered kernels. */
struct CoefImage {
  Vok_Real **p = nullptr;
  ~CoefImage() { KyFree(p); }
};

/* One exposure through the kernel of code; coef is made on first need.
 * Returns false when the coefficient image or its prefilter fails. */
bool resampleOne(datiproc *dp, int code, int cam, Vok_Real **dst, Vok_Real **src, CoefImage &coef) {
  // H x W is the dewarped grid and sh x sw the raw exposure; dx and dy are the displacement maps
  // that calcolodXdY must have filled for this camera.
  const int H = dp->ImgHRad, W = dp->ImgWRad, sh = dp->ImgH, sw = dp->ImgW;
  Vok_Real **dx = dp->dX[cam], **dy = dp->dY[cam];
  // Code 10 is the linear kernel and 52..70 the B-spline kernel of order code - 50 (55 gives 5);
  // both resample a prefiltered coefficient image instead of src.
  const bool linear = code == 10, spline = code >= 52 && code <= 70;
  if (linear || spline) {
    // The coefficient image is allocated once per RadImg call and is refilled by the prefilter for
    // each exposure, so A and B share it.
    if (!coef.p) coef.p = KyAlloc2D<Vok_Real>(sh, sw, false);
    if (!coef.p) return false;
    const int r = linear ? InitDist_Linear(sh, sw, coef.p, src)
                         : InitDist_BSpline(sh, sw, coef.p, src, code - 50);
    // A nonzero prefilter result abandons this exposure before anything is written to dst.
    if (r != 0) return false;
    if (linear) Dist_Linear(H, W, dst, coef.p, sh, sw, dx, dy, nullptr, nullptr, nullptr, 1.0f);
    else Dist_BSpline(H, W, dst, coef.p, sh, sw, dx, dy, nullptr, nullptr, nullptr, code - 50, 1.0f);
    return true;
  }
  // These kernels read src directly, with no prefilter step.
  switch (code) {
    case 1: Dist_Quad4Simplessi(H, W, dst, src, sh, sw, dx, dy, nullptr, nullptr, nullptr, 0.0f, 1.0f); break;
    case 2: Dist_BiQuad(H, W, dst, src, sh, sw, dx, dy, nullptr, nullptr, nullptr, 0.0f, 1.0f); break;
    case 5: Dist_BiLin(H, W, dst, src, sh, sw, dx, dy, nullptr, nullptr, nullptr, 0.0f, 1.0f); break;
    case 6: Dist_BiCubicMatLab(H, W, dst, src, sh, sw, dx, dy, nullptr, nullptr, nullptr, 0.0f, 1.0f); break;
    case 7: Dist_BiCubic(H, W, dst, src, sh, sw, dx, dy, nullptr, nullptr, nullptr, 0.0f, 1.0f); break;
    default:
      // Sinc kernels take their parameter from the code: 22..40 give code - 20 (30 gives 10) and
      // 41..50 give code - 40; any other code calls no kernel, so dst keeps its previous contents.
      if (code >= 22 && code <= 40)
        Dist_SincFo2(H, W, dst, src, sh, sw, dx, dy, nullptr, nullptr, nullptr, code - 20, 0.0f, 1.0f);
      else if (code >= 41 && code <= 50)
        Dist_Sinc2(H, W, dst, src, sh, sw, dx, dy, nullptr, nullptr, nullptr, code - 40, 0.0f, 1.0f);
      break;
  }
  return true;
}

/* Frees the selected exposures of both cameras in the given slot pairs. */
void freePair(Vok_Real **a[2], Vok_Real **b[2], int frameSel) {
  // frameSel >= 0 selects exposure A and frameSel <= 0 selects B, so 0 frees both and -1 frees
  // only B.
  for (int c = 0; c < 2; ++c) {
    if (frameSel >= 0) KyFree(a[c]);
    if (frameSel <= 0) KyFree(b[c]);
  }
}

}  // namespace

KY_EXTERN_C_BEGIN

int calcolodXdY(datiproc *dp, int cam) {
  // Needs the mapping function, this camera's constants row and the displacement maps that
  // ImgVokReal allocated.
  if (!goodCam(dp, cam) || !dp->IntPar || !dp->cost || !dp->cost[cam] || !dp->dX[cam] ||
      !dp->dY[cam])
    return STEREO_ERR_NO_IMAGE;
  const int H = dp->ImgHRad, W = dp->ImgWRad;
  // The laser plane is z = a + b x + c y, in the same physical units as xinf and RisxRadd.
  const float a = dp->PianoLaser[0], b = dp->PianoLaser[1], c = dp->PianoLaser[2];
  const float x0 = dp->xinf, y0 = dp->yinf, sx = dp->RisxRadd, sy = dp->RisyRadd;
  const float col0 = (float)dp->ColPart, row0 = (float)dp->RigaPart;
  fptrMapp map = dp->IntPar;
  double *row = dp->cost[cam];
  Vok_Real **dX = dp->dX[cam], **dY = dp->dY[cam];
#pragma omp parallel for schedule(static) num_threads(KyOmpTeamAll())
  // Each row writes only its own entries of dX and dY, so rows can run in parallel.
  for (int i = 0; i < H; ++i) {
    // Nodes sit at cell centres: with yinf 0 and sy 0.1, row 0 lies at y = 0.05.
    const float y = y0 + sy * ((float)i + 0.5f);
    for (int j = 0; j < W; ++j) {
      const float x = x0 + sx * ((float)j + 0.5f);
      const float z = a + b * x + c * y;
      double X = 0.0, Y = 0.0;
      // Projects the plane point into this camera's image with its constants row, giving the pixel
      // (X, Y).
      map(x, y, z, &X, &Y, row);
      // The displacement is measured from the grid node shifted by ColPart and RigaPart: X =
      // 105.3, ColPart 100 and j = 2 give 3.3.
      dX[i][j] = (float)X - col0 - (float)j;
      dY[i][j] = (float)Y - row0 - (float)i;
    }
  }
  return 0;
}

// Dewarps the exposures selected by frameSel with kernel code; the raw buffers, the dewarped
// buffers and dX/dY must already exist.
int RadImg(datiproc *dp, int code, int frameSel, int cam) {
  if (!goodCam(dp, cam)) return STEREO_ERR_NULL;
  const bool useA = frameSel >= 0, useB = frameSel <= 0;
  if ((useA && (!dp->ImgA[cam] || !dp->ImgRadA[cam])) ||
      (useB && (!dp->ImgB[cam] || !dp->ImgRadB[cam])))
    return STEREO_ERR_NO_IMAGE;
  // The destructor frees the shared coefficient image on return.
  CoefImage coef;
  if (useA && !resampleOne(dp, code, cam, dp->ImgRadA[cam], dp->ImgA[cam], coef)) return 0;
  if (useB) resampleOne(dp, code, cam, dp->ImgRadB[cam], dp->ImgB[cam], coef);
  return 0;
}

// Converts the selected raw exposures to Vok_Real at full ImgH x ImgW; tipo 1 reads the 8-bit
// slots and any other value reads the 16-bit ones.
int copyImgsDatiProc(datiproc *dp, int frameSel, int cam) {
  if (!goodCam(dp, cam)) return STEREO_ERR_NULL;
  const int H = dp->ImgH, W = dp->ImgW;
  for (int e = 0; e < 2; ++e) {
    const bool isA = e == 0;
    if ((isA && frameSel < 0) || (!isA && frameSel > 0)) continue;
    Vok_Real **dst = isA ? dp->ImgA[cam] : dp->ImgB[cam];
    if (!dst) return STEREO_ERR_NO_IMAGE;
    if (dp->tipo == 1) {
      unsigned char **src = isA ? dp->Img8A[cam] : dp->Img8B[cam];
      if (!src) return STEREO_ERR_NO_IMAGE;
      ExtractMatUChar(src, dst, H, W, 0, 0);
    } else {
      unsigned short **src = isA ? dp->Img16A[cam] : dp->Img16B[cam];
      if (!src) return STEREO_ERR_NO_IMAGE;
      ExtractMatSChar(src, dst, H, W, 0, 0);
    }
  }
  return 0;
}

// Copies and dewarps camera 0 and then camera 1 with FlagInt; the first error stops the loop, so
// camera 1 is left alone when camera 0 fails. The displacement maps are not computed here.
int raddrizza(datiproc *dp, int frameSel) {
  if (!dp) return STEREO_ERR_NULL;
  for (int cam = 0; cam < 2; ++cam) {
    int r = copyImgsDatiProc(dp, frameSel, cam);
    if (r == 0) r = RadImg(dp, dp->FlagInt, frameSel, cam);
    if (r != 0) return r;
  }
  return 0;
}

// Buffers are zero-filled: the raw ones at ImgH x ImgW, the dewarped ones and the maps at ImgHRad
// x ImgWRad. The maps are reallocated whatever frameSel is.
int ImgVokReal(datiproc *dp, int frameSel, int cam) {
  if (!goodCam(dp, cam)) return STEREO_ERR_NULL;
  if (frameSel <= 0) {
    if (!fresh2(&dp->ImgB[cam], dp->ImgH, dp->ImgW)) return STEREO_ERR_MEMORY;
    if (!fresh2(&dp->ImgRadB[cam], dp->ImgHRad, dp->ImgWRad)) return STEREO_ERR_MEMORY;
  }
  if (frameSel >= 0) {
    if (!fresh2(&dp->ImgA[cam], dp->ImgH, dp->ImgW)) return STEREO_ERR_MEMORY;
    if (!fresh2(&dp->ImgRadA[cam], dp->ImgHRad, dp->ImgWRad)) return STEREO_ERR_MEMORY;
  }
  if (!fresh2(&dp->dX[cam], dp->ImgHRad, dp->ImgWRad)) return STEREO_ERR_MEMORY;
  if (!fresh2(&dp->dY[cam], dp->ImgHRad, dp->ImgWRad)) return STEREO_ERR_MEMORY;
  return copyImgsDatiProc(dp, frameSel, cam);
}

// A mode >= 0 frees the raw exposures and both cameras' maps, and mode 0 also frees the dewarped
// images; a negative mode frees only the dewarped images.
int DeallImgRad(datiproc *dp, int mode, int frameSel) {
  if (!dp) return STEREO_ERR_NULL;
  if (mode >= 0) {
    freePair(dp->ImgA, dp->ImgB, frameSel);
    for (int c = 0; c < 2; ++c) {
      KyFree(dp->dX[c]);
      KyFree(dp->dY[c]);
    }
    if (mode == 0) freePair(dp->ImgRadA, dp->ImgRadB, frameSel);
  } else {
    freePair(dp->ImgRadA, dp->ImgRadB, frameSel);
  }
  return 0;
}

// The order matters: buffers, then maps, then resampling. On success mode 1 keeps only the
// dewarped images; any failure frees everything and returns STEREO_ERR_DEWARP, which hides the
// specific code.
int raddrizzaSingolaCam(datiproc *dp, int frameSel, int cam) {
  if (!goodCam(dp, cam)) return STEREO_ERR_NULL;
  int r = ImgVokReal(dp, frameSel, cam);
  if (r == 0) r = calcolodXdY(dp, cam);
  if (r == 0) r = RadImg(dp, dp->FlagInt, frameSel, cam);
  if (r == 0) {
    DeallImgRad(dp, 1, frameSel);
    return 0;
  }
  DeallImgRad(dp, 0, frameSel);
  return STEREO_ERR_DEWARP;
}

float *min1(float *out, float **m, long W, long H) {
  // On invalid input *out is left unchanged.
  if (!out || !m || W < 1 || H < 1) return out;
  float v = m[0][0];
  for (long i = 0; i < H; ++i)
    for (long j = 0; j < W; ++j)
      if (m[i][j] < v) v = m[i][j];
  *out = v;
  return out;
}

int ScriviImgRad(SPIVinput *job, datiproc *dp, const char *number) {
  if (!job || !dp) return STEREO_ERR_NULL;
  // Writes only when salvarad is 1; any other value counts as success.
  if (job->salvarad != 1) return 0;
  if (!number) return STEREO_ERR_NULL;
  // With Sfas ±2 the exposures are named _1 and _2, otherwise a and b: camera 1, exposure B and
  // number "0007" give OutDir + "RADD" + OutRoot + "_cam1_b0007.b16".
  const bool twoFrames = dp->Sfas == 2 || dp->Sfas == -2;
  const char *suffix[2] = {twoFrames ? "_1" : "a", twoFrames ? "_2" : "b"};
  for (int cam = 0; cam < 2; ++cam) {
    for (int e = 0; e < 2; ++e) {
      // FlagImgProc selects the exposures in the same way frameSel does elsewhere.
      if ((e == 0 && dp->FlagImgProc < 0) || (e == 1 && dp->FlagImgProc > 0)) continue;
      float **img = e == 0 ? dp->ImgRadA[cam] : dp->ImgRadB[cam];
      if (!img) return STEREO_ERR_NO_IMAGE;
      const int n = std::snprintf(job->NomeFileAttuale, MAX_CHAR, "%sRADD%s_%s%d_%s%s.b16",
                                  job->OutDir, job->OutRoot, "cam", cam, suffix[e], number);
      // A truncated name is refused rather than written.
      if (n < 0 || n >= MAX_CHAR) return STEREO_ERR_WRITE;
      float fill = 0.0f;
      // The image minimum is passed to scrivib16 as its fill value.
      min1(&fill, img, dp->ImgWRad, dp->ImgHRad);
      const int r = scrivib16(job->NomeFileAttuale, dp->ImgWRad, dp->ImgHRad, img, fill);
      if (r != 0) return r;
    }
  }
  return 0;
}

KY_EXTERN_C_END
