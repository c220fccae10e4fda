/* Kovra - laser-sheet self-calibration (disparity correction).
 *
 * A stereo calibration is made on a target that never sits exactly where
 * the light sheet is.  When both cameras' images are dewarped onto a plane
 * that is off the sheet, the same particles appear shifted between the two
 * dewarped images; that disparity tells how far the sheet lies from the
 * plane.  Two batch runs (batch/disparity_runs.h, their configuration
 * files and codes) measure it and fit the plane z = a + b x + c y in which
 * the sheet really lies, writing it as a ".clz" file (stereo.h) that the
 * reconstruction runs read.  This header holds the arithmetic of the
 * ensemble-correlation method; the steps of the PIV-based method are those
 * of its run:
 *
 *   Disparity          PIV-based: the 2D engine correlates camera 0's
 *                      dewarped exposure with camera 1's, the fields are
 *                      averaged over the sequence and every grid node's mean
 *                      displacement becomes a height above the plane.
 *   DisparityAvgCorr   ensemble correlation: per cell the correlation maps
 *                      of the two cameras' windows are averaged over the
 *                      sequence, turned into the epipolar frame, and the
 *                      peak's position along the epipolar direction becomes
 *                      a height above the plane.
 *
 * Both start from the plane z = 0 (DisparityAvgCorr first tries the ".clz"
 * file percorsocal + OutRoot + ".clz", the plane of an earlier run when the
 * calibration and output directories are one; it then writes
 * "*** Using plane constants of clz file ***" into msg, on the console and
 * in the run log), fix the common zone and the dewarped grid
 * once (ZonaCom), and repeat Niter times: dewarp every image couple onto the
 * current plane, measure, refit the plane.  Messages are the texts of
 * Err_Disparity (stereo.h), written into the caller's MAX_CHAR buffer.
 *
 * Height from a disparity.  Dewarped on the plane z0, a particle that lies
 * at z0 + dz appears in camera k's dewarped image shifted by -t_k dz, t_k
 * the slope (dx/dz, dy/dz) of camera k's line of sight.  Camera 1's image
 * is thus displaced from camera 0's by (t_0 - t_1) dz, so
 *     dz = RisxRadd * d / (t_0 - t_1)
 * with d the displacement in dewarped pixels along the direction in which
 * the slopes are compared.
 *
 * A plane is never left non-finite: a fit from fewer than three usable
 * points, from collinear points (singular normal equations) or giving a
 * non-finite constant keeps the previous plane and fails with -4020, and
 * no run writes a ".clz" file whose constants are not finite.
 *
 * ===========================================================================
 * ENSEMBLE CORRELATION
 *
 * Cells: cell (i, j) is the HCella x WCella window at dewarped pixel
 * (i HGrid, j WGrid), centred on the plane at x = xinf + RisxRadd (j WGrid
 * + WCella/2), y = yinf + RisyRadd (i HGrid + HCella/2).  Its averaged
 * correlation map CC holds at (ic + r, jc + s) (modulo the map size) the
 * correlation at displacement (r, s) of camera 1's window from camera 0's.
 * The rotated map CCrot, (2 N_NormEpi + 1) x WCella, has row k at n =
 * k - N_NormEpi across and column c at u = c - jc along the epipolar
 * direction teta.  Validity codes (info): 0 valid; 1 map non-finite or flat;
 * 2 across-peak too wide (or not finite); 3 across-peak on the first or last
 * row; 4 along-profile maximum negative; 5 (calcDParCC) along peak below its
 * threshold; 6 peak fit correlating less than SogliaCor, or a fit that
 * failed or gave non-finite values; 7, 8, 9 dOrt, maxCC, dPar outliers.
 *
 * CalcAngEpipolar(dac, dp) -> 0, or -1 when an inversion fails (cells up to
 *   that one filled).  teta = direction, folded into [-pi/2, pi/2], of the
 *   points of the plane that camera 1 sees where camera 0's line of sight
 *   crosses z + 1 and z - 1; tanCsi[k] = the slope of camera k's line of
 *   sight projected on that direction.
 * CalcCCDisp(dac, dp, job, flag) -> 0, or -1 when a thread's FFT arrays or
 *   plans cannot be made (the last exposure pass's result counts), when
 *   the cells do not fit the dewarped images or NImg is below 1: adds the
 *   dewarped images now in dp (each exposure pass) to every cell's CC,
 *   divided by NImg; windows refused by NormalizzaFFT(.., 10, 3) are
 *   skipped; flag is not read.
 * RoutaCC(dac) -> 0 or -1: CCrot from CC by degree-7 B-spline resampling.
 * checkCC(dac, maps, nRows) -> 0: info 0 or 1 and maxCC of every cell.
 * EvalDisp(dac) -> 0 or -1: checkCC on CC, calcParamCC and calcFitGaussian
 *   per valid cell, ta0Mean, ta1Mean, up to nIterMaxValid passes of
 *   validateDisp, DeltaZ (NaN when no cell is valid).
 * calcParamCC(map, profile, R, rows, cols, &row, &dOrt, &width, &centroid,
 *   &count, thrCount, thrCentroid) -> validity code (float): the across
 *   peak from the row means (three-point Gaussian), the peak row, the
 *   along profile (moving mean of half-width R) and its centroid.  profile
 *   holds max(rows, cols) floats.
 * calcFitGaussian(map, y, cols, row, &dPar, &width, &corr, rec, minCorr,
 *   acrossWidth) -> 0 or 6: periodic flat-topped Gaussian (dGaussianScalin)
 *   fitted to map[row]; dPar = centre - (cols - 1)/2, width = 2|plateau| +
 *   flank - acrossWidth/2; rec is the caller's LevMarDemoData (its x holds
 *   the abscissae 0 .. cols - 1); y holds cols doubles.
 * validateDisp(dac, numStd) -> cells marked: dOrt (7), maxCC (8), dPar (9)
 *   beyond numStd standard deviations (with floors minStdDOrt, minStdMaxCC
 *   |mean|, minStdDPar (ta0Mean - ta1Mean)/RisxRadd).
 * TrovaPianoLaserEpipolar(dac, dp) -> 0 or -4020 (fewer than 10 valid cells,
 *   an empty grid, or no plane): recomputes teta and tanCsi for the plane
 *   in use, then z of every valid cell = plane + RisxRadd dPar / (tanCsi0 -
 *   tanCsi1) (kept when the difference is below 1e-4: "Are you using the
 *   same camera?"), NaN for the others; least-squares plane, percOutlier,
 *   dOrtMean, dParMean.
 * ScriviCC(dac, job, suffix, mode, iteration) -> 0 or the first writer
 *   failure (-11 when a name does not fit): mode 1 CC mosaic, mode 2 CCrot
 *   mosaic, mode 0 CC mosaic named with suffix; the name is built in
 *   job->NomeFileAttuale.
 * DisparityAvgCorTecOut(dac, path, ascii) -> 0, -1 or -11.
 * calcDParCC(map, spectrum, work, &dPar, cols, n, row, &pF, &pI, minCorr)
 *   -> 0, or 5 when the 1-D correlation peak of map[row] with the
 *   precomputed spectrum is below minCorr or lies on the first or last
 *   sample; work holds 2 (n/2 + 1) floats.
 * removeSoStdInternal(dac, field, code, mean, limit) -> cells marked.
 * evalMeanStdCond(dac, field, &mean, &std) -> 0: over valid cells (0, 0
 *   when none).
 */
#ifndef KOVRA_STEREO_DISPARITY_H
#define KOVRA_STEREO_DISPARITY_H

#include <fftw3.h>

#include "calibration/optim.h"
#include "core/kovra_types.h"
#include "piv/piv_records.h"
#include "stereo/stereo.h"

KY_EXTERN_C_BEGIN

/* Codes of the functions of this header. */
#define DISP_ERR_CELLS (-1)      /* NULL record, cell arrays missing, or cells that do not fit */
#define DISP_ERR_INVERSION (-1)  /* CalcAngEpipolar: a mapping inversion failed */
#define DISP_ERR_NO_IMAGE (-1)   /* a dewarped exposure the pass correlates is missing */
#define DISP_ERR_MEMORY (-1)     /* an allocation (FFT arrays, plans, mosaics) failed */
#define DISP_ERR_WRITE (-11)     /* a file cannot be written, or its name does not fit */
#define DISP_ERR_NO_PLANE (-4020) /* fewer than 10 valid cells, an empty grid, or no plane fits */

/* ---- ensemble correlation --------------------------------------------- */
KY_EXPORT int CalcAngEpipolar(DispAvgCorr *dac, datiproc *dp);
KY_EXPORT int CalcCCDisp(DispAvgCorr *dac, datiproc *dp, SPIVinput *job, int flag);
KY_EXPORT int RoutaCC(DispAvgCorr *dac);
KY_EXPORT int checkCC(DispAvgCorr *dac, float ****maps, int nRows);
KY_EXPORT int EvalDisp(DispAvgCorr *dac);
KY_EXPORT float calcParamCC(Vok_Real **map, float *profile, int R, int rows, int cols, int *row,
                            float *dOrt, float *width, float *centroid, int *count, float thrCount,
                            float thrCentroid);
KY_EXPORT int calcFitGaussian(Vok_Real **map, double *y, int cols, int row, float *dPar, float *width,
                              float *corr, LevMarDemoData *rec, float minCorr, float acrossWidth);
KY_EXPORT int validateDisp(DispAvgCorr *dac, float numStd);
KY_EXPORT int TrovaPianoLaserEpipolar(DispAvgCorr *dac, datiproc *dp);
KY_EXPORT int ScriviCC(DispAvgCorr *dac, SPIVinput *job, const char *suffix, int mode, int iteration);
KY_EXPORT int DisparityAvgCorTecOut(DispAvgCorr *dac, const char *path, int ascii);
KY_EXPORT float calcDParCC(Vok_Real **map, float *spectrum, float *work, float *dPar, int cols, int n,
                           int row, fftwf_plan *pF, fftwf_plan *pI, float minCorr);
KY_EXPORT int removeSoStdInternal(DispAvgCorr *dac, float **field, int code, float mean, float limit);
KY_EXPORT int evalMeanStdCond(DispAvgCorr *dac, float **field, float *mean, float *std);

KY_EXTERN_C_END

#endif /* KOVRA_STEREO_DISPARITY_H */
