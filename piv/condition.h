/* Kovra - image conditioning between deformation and correlation.
 *
 * From the second pass on, after the two images of the pass have been
 * deformed (piv/deform.h), the engine may condition them before the window
 * correlation.  RemoveNoiseB does two things in one sweep, with local
 * statistics over a box of the interrogation-window size around every
 * pixel:
 *   - noise removal: a pixel where the two images deviate from their local
 *     means in opposite directions, by much compared with the local
 *     brightness, is set to 0 in both images (light without a partner in
 *     the other exposure);
 *   - capping: a pixel brighter than its local mean by more than PercCap
 *     local standard deviations is lowered to that limit.
 *
 * int RemoveNoiseB(PIV_State *s)
 *   Works on ImgLavA (A), ImgLavB (B), ImgH x ImgW, with the copies
 *   ImgCopiaA, ImgCopiaB of the same size, the window HCella x WCella of
 *   the pass, FlagRemNoise, PercFc, PercCap, the pass number ItAtt and
 *   NIterazioni (piv/piv_records.h).
 *   - Noise removal is active when FlagRemNoise is 1 and ItAtt > 0, or when
 *     FlagRemNoise is -k < 0 and ItAtt > NIterazioni - k (the last k
 *     passes); never for other values.  Capping is active when PercCap > 0.
 *   - Box of pixel (y, x): rows y - HCella/2 .. y + HCella/2 and columns
 *     x - WCella/2 .. x + WCella/2 (integer halves), clipped to the image;
 *     n pixels; mA = sum A / n, sA = sqrt((sum A^2 - sum A * mA) / n), and
 *     likewise for B.  dA = A - mA, dB = B - mB.
 *   - Noise: dA dB < 0 and |dA| + |dB| > PercFc (|mA| + |mB|): both images
 *     get 0 there (counted in ContRemNoise); such a pixel is not capped.
 *   - Otherwise capping: where dA > PercCap sA, A gets mA + PercCap sA; where
 *     dB > PercCap sB, B gets mB + PercCap sB; the pixel counts once in
 *     ContCap.
 *   All statistics come from the images as they were before the call.
 *   Column sums of the box are kept in running rings (one set per thread)
 *   and slid along each row.  Rows are split over the OpenMP threads.
 *   Returns 0; -1 when the rings cannot be allocated or an image or copy is
 *   missing (nothing changed, counters untouched).
 *
 * int RemoveNoiseA(PIV_State *s)
 *   As RemoveNoiseB (activation, box, capping, counters), with the local
 *   correlation rho = (sum AB - mA sum B) / (sA sB n) (0 when sA sB is 0)
 *   and s = |dA| + |dB|: when noise removal is active and s^2 > 1e-19, with
 *   g = (mA + mB)^2 / (mA mB), or 4 when |mA mB| <= 1e-19, the pixel is
 *   zeroed in both images when dA dB g / s^2 < rho PercFc.
 *
 * float RemoveNoise(A, B, rows, cols, *count, p, k)
 *   Whole-image test in place: r = sum AB / sqrt(sum A^2 sum B^2); with
 *   p' = max(p, 1e-21) every pixel with |A| >= p' mA and |B| >= p' mB (global
 *   means) is zeroed in both images when
 *   |A| |B| f^2 / (mA mB) k < r, f = (mA + mB) / (|A| + |B|).
 *   *count = pixels zeroed; returns r (NaN and *count 0 for an empty image).
 *
 * float RemoveNoise2(A, B, rows, cols, *count, ignored, k)
 *   R = centred global correlation coefficient; every interior pixel whose
 *   3 x 3 block has local correlation rho with rho k < R is marked (from
 *   the images as they were), then the 3 x 3 blocks of all marked pixels
 *   are zeroed in both images.  *count = pixels marked; returns R (NaN and
 *   *count 0 for an empty image).
 *
 * int PosPart(img, out, mask, rows, cols, inc)
 *   Particle peaks.  inc < 0: the whole mask is cleared first and |inc| is
 *   used.  For interior pixels (rows and columns 1 .. size-2), with centre c,
 *   S the sum of its four edge neighbours and v the five values:
 *   out = (c - S/4) / sqrt(1.25 (sum v^2 - 0.2 (sum v)^2)) (0 where the
 *   five values are equal); the border of out is not written.  Then for
 *   rows and columns 2 .. size-3, a pixel is a peak when q = out > 0.4 and
 *   all four edge neighbours have a smaller out, or q > 0.55 and at least
 *   three do; its mask value grows by the increment.  Returns the number of
 *   peaks (0 for fewer than 3 rows; no peaks below 5 rows or columns).
 *
 * int RemoveNoise1(A, B, rows, cols, *count, mask)
 *   Unpaired particles: every pixel of rows and columns 2 .. size-3 whose
 *   mask is 1 or 2 has its 3 x 3 block zeroed in both images (marking A
 *   with increment 1 and B with 2 through PosPart gives 3 where a particle
 *   shows in both).  *count = such pixels; returns 0.
 */
#ifndef KOVRA_PIV_CONDITION_H
#define KOVRA_PIV_CONDITION_H

#include "core/kovra_types.h"
#include "piv/piv_records.h"

/* Codes of the conditioning. */
#define COND_ERR_NULL (-1)   /* no state */
#define COND_ERR_IMAGES (-1) /* an image or its copy is missing */
#define COND_ERR_MEMORY (-1) /* the running rings cannot be allocated */

KY_EXTERN_C_BEGIN

KY_EXPORT int RemoveNoiseB(PIV_State *s);
KY_EXPORT int RemoveNoiseA(PIV_State *s);
KY_EXPORT float RemoveNoise(Vok_Real **A, Vok_Real **B, int rows, int cols, int *count, float p,
                            float k);
KY_EXPORT float RemoveNoise2(Vok_Real **A, Vok_Real **B, int rows, int cols, int *count,
                             float ignored, float k);
KY_EXPORT int PosPart(Vok_Real **img, Vok_Real **out, unsigned char **mask, int rows, int cols,
                      int inc);
KY_EXPORT int RemoveNoise1(Vok_Real **A, Vok_Real **B, int rows, int cols, int *count,
                           unsigned char **mask);

KY_EXTERN_C_END

#endif /* KOVRA_PIV_CONDITION_H */
