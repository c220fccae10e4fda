/* Kovra - image deformation between the passes of the 2D engine.
 *
 * Window-deformation PIV correlates, from the second pass on, two images
 * resampled so that the particle pattern of both moves half way towards
 * the other along the predicted displacement: the first exposure is sampled
 * at each pixel minus half the predicted displacement, the second at each
 * pixel plus half of it.  The functions here build the working images
 * ImgLavA, ImgLavB of the PIV_State (piv/piv_records.h) from the source
 * images ImgInA, ImgInB with the resampling kernel of an image-interpolation
 * code (kernels/resample.h).
 *
 * With FlagRad set (stereo runs) the same step straightens the images: each
 * working pixel stands for a point of the measurement plane, and the kernel
 * samples the stored camera image at the projection of that point, moved by
 * the half displacement, through the camera model of the linked `datiproc`
 * (piv/datiproc.h).
 *
 * int Distorte_Image(PIV_State *s, int code)
 *     Without FlagRad:
 *       ImgLavA[i][j] = ImgInA at (i - vPix[i][j]/2, j - uPix[i][j]/2),
 *       ImgLavB[i][j] = ImgInB at (i + vPix[i][j]/2, j + uPix[i][j]/2),
 *     that is Distorte_ImageUnica with scales -0.5 and +0.5 on the dense
 *     fields uPix, vPix and fill values ValFuoriA, ValFuoriB.
 *     With the B-spline codes 52-70, a pixel whose source position lies
 *     outside rows 0 .. ImgH-1 or columns 0 .. ImgW-1 in either exposure
 *     then takes, in both working images, the mean of its source image:
 *     the kernels' mirror extension would otherwise put mirrored particle
 *     images without a partner into the windows on the image border.
 *     The two means are made once per state (MedieIn, MediaInA, MediaInB:
 *     the input images do not change during a run); a caller that changes
 *     ImgInA or ImgInB between two calls clears MedieIn.
 *     With FlagRad: CalcoloDxDyPIVALL(s, -0.5), exposure A through the maps
 *     DxRad, DyRad with scale 1; CalcoloDxDyPIVALL(s, +0.5), exposure B.
 *     Returns 0; -1 when s is NULL, or when FlagRad is set and the stereo
 *     record, its camera model, its constants or the maps are missing
 *     (nothing written then).
 *
 * int Distorte_ImageUnica(PIV_State *s, Vok_Real **src, Vok_Real **dst,
 *                         Vok_Real **coef, Vok_Real **dx, Vok_Real **dy,
 *                         int code, Vok_Real fill, Vok_Real scale)
 *     Resamples one image: output ImgH x ImgW, source ImgHMem x ImgWMem,
 *     maps dx, dy (NULL counts as zero), no offset maps, the state's Out as
 *     progress callback.  Codes 1, 2, 5, 6, 7, 22-40 and 41-50 read src with
 *     `fill` outside it; 10 and 52-70 read the coefficient image coef and
 *     follow their kernel's own rule outside (fill is not used); every other
 *     code (0, 3, 4, 8, 9, 11-21, 51, ...) leaves dst unchanged.  Returns 0
 *     whatever the kernel returned (-1 only for s NULL).
 *
 * int CalcoloDxDyPIVALL(PIV_State *s, Vok_Real f)
 *     Fills the straightening maps DxRad, DyRad for the exposure at fraction
 *     f of the displacement.  With d = DatiProc, for every working pixel
 *     (i, j):
 *       x = xinf + RisxRadd (f uPix[i][j] + j + 0.5),
 *       y = yinf + RisyRadd (f vPix[i][j] + i + 0.5),
 *       z = a + b x + c y           ((a, b, c) = PianoLaser, single precision),
 *       IntPar(x, y, z, &X, &Y, cost[Cam])          (double precision),
 *       DxRad[i][j] = X - ColPart - j,  DyRad[i][j] = Y - RigaPart - i,
 *     so that with scale 1 the kernel samples the stored camera image (which
 *     begins at camera row RigaPart, column ColPart) at (Y - RigaPart,
 *     X - ColPart).  The model's status is not examined, but X and Y are
 *     preset to a point far outside every image, so a model that fails
 *     before writing them gives the kernel's outside value, never
 *     uninitialised numbers.  NULL uPix/vPix count as zero displacement.
 *     Runs on the calling thread (camera models need not be thread-safe).
 *     Returns 0; -1 for missing records, model, constants or maps.
 */
#ifndef KOVRA_PIV_DEFORM_H
#define KOVRA_PIV_DEFORM_H

#include "core/kovra_types.h"
#include "piv/piv_records.h"

/* Codes of the deformation. */
#define DEFORM_ERR_NULL (-1)          /* no state */
#define DEFORM_ERR_STRAIGHTENING (-1) /* straightening without records, model, constants or maps */

KY_EXTERN_C_BEGIN

KY_EXPORT int Distorte_Image(PIV_State *s, int code);
KY_EXPORT int Distorte_ImageUnica(PIV_State *s, Vok_Real **src, Vok_Real **dst, Vok_Real **coef,
                                  Vok_Real **dx, Vok_Real **dy, int code, Vok_Real fill,
                                  Vok_Real scale);
KY_EXPORT int CalcoloDxDyPIVALL(PIV_State *s, Vok_Real f);

KY_EXTERN_C_END

#ifdef __cplusplus
#include <vector>

/* Distorte_Image of the B-spline codes (both exposures in one sweep, the
 * border mask on each row) as one stage of a caller's parallel region, so
 * that a pass can run its deformation and its window loop in one region.
 *
 * KyDeformationPrepare runs on the caller's thread before the region: true
 * when Distorte_Image(s, code) would take that road (no straightening, code
 * 52 .. 70, images of at least one pixel, usable arrays); it has then made
 * Distorte_Image's two progress calls and filled d.  false: nothing done
 * (the caller uses Distorte_Image).  The caller may set d.extra, called
 * with each finished row after the mask on the thread that made it (the row
 * of both working images is final then).
 *
 * KyDeformationInTeam is called by every thread of the region: on the
 * run's first such pass the means of the input images for the mask (ending
 * on a barrier), then the rows shared out among the threads, without a
 * barrier at the end: the caller puts one before it reads the images.  The
 * same values as Distorte_Image. */
struct KyDeformation {
  PIV_State *s = nullptr;
  int degree = 0;
  bool maschera = false;    /* border mask on the rows */
  bool medie = false;       /* means of the input images still to be made */
  Vok_Real mA = 0, mB = 0;  /* the means, for the mask */
  std::vector<double> righe; /* row sums for the means */
  void (*extra)(int row, void *ctx) = nullptr;
  void *extraCtx = nullptr;
};
bool KyDeformationPrepare(PIV_State *s, int code, KyDeformation &d);
void KyDeformationInTeam(KyDeformation &d);
#endif

#endif /* KOVRA_PIV_DEFORM_H */
