/* Kovra - the two disparity (laser-sheet self-calibration) batch runs:
 * their configuration files, the files they write, their codes and their
 * steps.  The method and the ensemble-correlation arithmetic are described
 * in stereo/disparity.h.
 *
 * ===========================================================================
 * PIV-BASED RUN
 *
 * Configuration file, tag "%SP00005", one value per line (core/cfgreader.h):
 *    1 text  name root of the ".cal" files        nomecal
 *    2 text  their directory                      percorsocal
 *    3 int   interpolation code of the dewarping  dp->FlagInt
 *    4 int   write the dewarped images (1) or not salvarad
 *    5 int   first image number                   FirstImg
 *    6 int   last image number                    LastImg
 *    7 int   digits of the image number           Digit
 *    8 text  image name root                      ImgRoot
 *    9 text  image directory                      InDir
 *   10 text  image extension                      InExt
 *   11 text  output name root                     OutRoot
 *   12 text  output directory                     OutDir
 *   13 text  Tecplot extension                    OutExt
 *   14 int   Tecplot format (0 binary, 1 text)    OutFlag
 *   15 int   write the per-image fields (1)       WrtFlag
 *   16 int   first row of the processed part      RigaPart
 *   17 int   first column                         ColPart
 *   18 int   end row (one past the last)          dp->ImgH = value - RigaPart
 *   19 int   end column                           dp->ImgW = value - ColPart
 *   20 int   common-zone switch                   dp->FlagZonaCom
 *   21-24 real  zone x min, y min, x max, y max   dp->xinfZC .. ysupZC
 *   25 int   frame-layout code                    Sfas
 *   26 int   image orientation code               FlagRotImg
 *   27 int   exposure choice (0 both, 1 a, 2 b)   FlagImgTau
 *   28 int   console and log switches of engine   inp->FlagLog
 *   29 int   statistics switch                    StatFlag
 *   30 int   iterations                           Niter
 *   31 text  PIV processing configuration file    nomecfgPiv
 *
 * Files written (names bounded to MAX_CHAR; a name that does not fit is a
 * file that cannot be written, code -11):
 *   OutDir OutRoot <pass> "_" <%04d number> OutExt  engine field of exposure
 *       pass p, last iteration only, WrtFlag 1 (WTecoutVar, flags 2)
 *   OutDir OutRoot OutExt    statistics of the last iteration (WTecoutStat
 *                            mode 2: x, y, z, u, v, NumVet)
 *   OutDir OutRoot ".clz"    the plane
 *   dewarped images with salvarad 1 (ScriviImgRad)
 *
 * Disparity(cfgPath, msg) -> 0, or (text in msg):
 *   -1     reading, or the ".clz" writer.  Texts by the reader's result,
 *          with the failing file's name: -1000 -5, -2000 -13 (with its
 *          tag), 2 and -4015 -4015 (differing or unknown camera models),
 *          -8 from a ".cal" file that left no constants matrix and -3000
 *          -1, -3001 -14, any other -L -6 with L.
 *   -2     a check of VerificaDatiDisparity (text -4018 with the sub-code),
 *          or a common zone with a corner outside a camera image (the
 *          ErrorZonaComune text, stereo.h; nothing is allocated on the
 *          dewarped grid, nothing is written)
 *   -3     the engine settings refused (text -14 with the check's text)
 *   -4     memory
 *   -4013  the output directory cannot be written
 *   -4020  the common zone gives no dewarped grid, or no plane can be
 *          fitted (previous plane kept, nothing written)
 *   -5     no field reached the statistics in the last iteration (-4019)
 *   Failures of single images (number, reading, dewarping, engine,
 *   writers) are printed and the image is skipped.  An iteration before the
 *   last in which no field reached the statistics keeps its plane.
 *
 * LeggiCfgDisparityMain(path, job, inp, dp) -> 0, -1000 (not opened),
 *   -2000 (no tag or not "%SP00005"), -L (line L unreadable; tag line 1).
 * LeggiCfgDisparity(cfgPath, job, inp, dp, nameBuf, &tag) -> the first
 *   non-zero result of: the main file, LeggiCostCalib (2 for differing
 *   camera models), LeggiCfgPIVProc(nomecfgPiv).  nameBuf (MAX_CHAR) gets
 *   the failing file's name, *tag the tag field belonging to it (job->Tag,
 *   or inp->TagProc for the processing file).  A NULL argument is -1.
 * InitTuttoDisparity(dp, inp, st): links inp->DatiProc to dp, clears
 *   inp->NomeFile and the nine per-pass vectors, initDatiProc(dp), every
 *   field of st zero; 0.
 * DeallocaTuttoDisparity(dp, inp, st): dealDatiProc, DeallocStat, frees
 *   inp->NomeFile, DeallocaVecsIvar; the borrowed engine images rImgA,
 *   rImgB are cleared (they belong to dp); 0.
 * VerificaDatiDisparity(job, dp) -> 0 or, first failing:
 *   -1  FlagInt is not an interpolation code with a resampling kernel
 *       (1, 2, 5, 6, 7, 10, 22..50, 52..70)
 *   -2  salvarad not 0 or 1          -3  LastImg < FirstImg
 *   -4  Digit > 10                   -5  OutFlag not 0 or 1
 *   -6  WrtFlag not 0 or 1           -7  ImgW < 1, ImgH < 1, RigaPart < 0,
 *                                        ColPart < 0, or an orientation
 *                                        other than 0, 2, 4, 6 (odd codes
 *                                        would turn the stored window)
 *   -8  FlagImgTau not 0, 1 or 2     -9  StatFlag not 0 or 1
 *   (Niter 0 or below runs no iteration: the plane z = 0 is written.)
 * DisparityHeart(inp, dp, job, st, n, last): one or two exposure passes
 *   (two when Sfas != 0 and FlagImgTau == 0; otherwise exposure
 *   FlagImgTau - 1 when both are non-zero, else a): label "%s__T%d__%d"
 *   (ImgRoot, exposure, n) into inp->NomeFile and printed, CreaImgPivSPO,
 *   Process, SumStat with the valid value InfoSi + InfoNo (what the engine
 *   stores at a valid vector, see the reconstruction runs in
 *   batch/reconstruction_runs.h), with last and WrtFlag 1 the field file;
 *   0 or the first non-zero code of the engine or the writer.
 * CreaImgPivSPO(inp, dp, frame): inp->rImgA = camera 0's dewarped exposure
 *   a (frame 0) or b, inp->rImgB = camera 1's; 0 (-1 for NULL).
 * TrovaPianoLaser(dp, st): over the statistics nodes i = 4 .. NRig - 3,
 *   j = 4 .. NCol - 3: world X = xinf + ((x - 0.5)/(ImgWRad - 1))(xsup -
 *   xinf), Y likewise; z from z0 = a + b X + c Y by z = z0 + RisxRadd
 *   u / t(z), t = CalcoloTanAlfa1(camera 0) - CalcoloTanAlfa1(camera 1),
 *   repeated until it moves by at most 1e-5 (at most 11 times); least
 *   squares plane through the nodes.  Nodes whose position lies outside the
 *   dewarped image, whose u is not finite, whose |t| is below 1e-4 (two
 *   cameras seeing alike; "Are you using the same camera?" is printed) or
 *   whose z is not finite are left out.  0; -4020 when no plane can be
 *   fitted (PianoLaser unchanged).
 * StatZeta(dp, st): st->z at every node = a + b X + c Y; 0.
 *
 * ===========================================================================
 * ENSEMBLE-CORRELATION RUN
 *
 * Configuration file, tag "%SP10005" or "%SP10006", one value per line:
 *    1 text nomecal         2 text percorsocal     3 text ImgRoot
 *    4 text InExt           5 text InDir           6 int FirstImg
 *    7 int LastImg          8 int Digit            9 int RigaPart
 *   10 int ColPart         11 int end row         12 int end column
 *   13 int Sfas            14 int FlagImgTau      15 text OutRoot
 *   16 text OutDir         17 int dp->FlagInt     18 int dp->FlagZonaCom
 *   19 int iterations: Niter = |value|, WrtFlag = 1 when negative (the
 *          correlation mosaics and dewarped images are then written)
 *   20 int HCella          21 int WCella          22 int HGrid
 *   23 int WGrid           24 int N_NormEpi       25 int RaggioFiltro
 *   26 real SogliaCor
 *   27 real numStd, 28 int nIterMaxValid           ("%SP10006" only;
 *          "%SP10005" sets 3.0 and 5)
 *   then 4 reals: zone x min, y min, x max, y max
 * After line 24, when HCella < 4 N_NormEpi, " warning N_NormEpi
 * automatically adjusted to HCella / 4, from %d to %d " is printed and
 * N_NormEpi = HCella / 4.  Values that give no sound run are refused as
 * unreadable lines (-L): a Digit above 10 (an image number has at most 10
 * digits, as the other stereo jobs require), RigaPart or ColPart below 0,
 * an end row or column not beyond the first, an interpolation code without
 * a kernel, an iteration count of INT_MIN, HCella below 1, WCella below 5
 * (the peak fit has five parameters), a cell step below 1, N_NormEpi below
 * 0, RaggioFiltro outside 0 .. (WCella - 1)/2, a non-finite SogliaCor or
 * numStd, nIterMaxValid below 0.
 *
 * Files written: OutDir OutRoot ".plt" (binary Tecplot, I = W, J = H,
 * variables x, y, z, dOrt, dpar, info), OutDir OutRoot ".clz"; with a
 * negative iteration count OutDir OutRoot "_CC_It_<n>.tif" and
 * "_CC_Rot_It_<n>.tif" mosaics (each also as ".tif.plt"; per-cell TIFFs
 * "..._It_<n>_<i>_<j>.tif" when a mosaic cannot be written) and the
 * dewarped images.
 *
 * DisparityAvgCorr(cfgPath, msg) -> 0 (msg holds "Used resolution=...", or
 *   the text of a per-cell results file that could not be written) or
 *   -1     memory, reading (-5, -6, -13), differing camera models (-4012),
 *          the epipolar geometry (-4016), correlation or peak analysis
 *          (-14)
 *   -1000, -2000, -L, -8, -4015   the constants reader's code (-4012)
 *   -2     a common zone with a corner outside a camera image (the
 *          ErrorZonaComune text; nothing allocated on the grid, nothing
 *          written)
 *   -4013  the output directory cannot be written
 *   -4020  too few cells, a zone without a grid, fewer than ten valid
 *          cells, or no plane (previous plane kept, nothing written)
 *   -11    the ".clz" file cannot be written
 * LeggiCfgDisparityAvgCorr(path, job, dp, dac) -> 0, -1000, -2000 or -L.
 */
#ifndef KOVRA_BATCH_DISPARITY_RUNS_H
#define KOVRA_BATCH_DISPARITY_RUNS_H

#include "core/kovra_types.h"
#include "piv/piv_records.h"
#include "stereo/disparity.h"
#include "stereo/stereo.h"

KY_EXTERN_C_BEGIN

/* Results of Disparity and DisparityAvgCorr (texts in msg), and codes of
 * the helpers below. */
#define DISPRUN_ERR_READ (-1)          /* a configuration, constants or processing file cannot be read */
#define DISPRUN_ERR_PLANE_FILE (-1)    /* Disparity: the ".clz" file cannot be written */
#define DISPRUN_ERR_MEMORY (-1)        /* DisparityAvgCorr: memory */
#define DISPRUN_ERR_CAMERAS (-1)       /* DisparityAvgCorr: the two cameras' model types differ */
#define DISPRUN_ERR_ANALYSIS (-1)      /* DisparityAvgCorr: epipolar geometry, correlation or peak analysis */
#define DISPRUN_ERR_NULL_ARG (-1)      /* a NULL argument */
#define DISPRUN_ERR_NO_IMAGE (-1)      /* DisparityHeart: a dewarped exposure is missing */
#define DISPRUN_ERR_CHECK (-2)         /* a check failed, or a zone corner outside a camera image */
#define DISPRUN_ERR_PROCESSING (-3)    /* Disparity: the engine settings refused */
#define DISPRUN_ERR_SETUP_MEMORY (-4)  /* Disparity: memory */
#define DISPRUN_ERR_NO_FIELD (-5)      /* Disparity: no field reached the statistics in the last iteration */
#define DISPRUN_ERR_WRITE (-11)        /* a file cannot be written, or its name does not fit */
#define DISPRUN_ERR_OUTDIR (-4013)     /* the output directory cannot be written */
#define DISPRUN_ERR_NO_PLANE (-4020)   /* too few cells, a zone without a grid, or no plane fits */

/* Sub-codes of VerificaDatiDisparity (text -4018). */
#define DISPCHK_ERR_NULL (-1)        /* a NULL record */
#define DISPCHK_ERR_FLAGINT (-1)     /* FlagInt without a resampling kernel */
#define DISPCHK_ERR_SALVARAD (-2)    /* salvarad not 0 or 1 */
#define DISPCHK_ERR_LASTIMG (-3)     /* LastImg < FirstImg */
#define DISPCHK_ERR_DIGIT (-4)       /* Digit > 10 */
#define DISPCHK_ERR_OUTFLAG (-5)     /* OutFlag not 0 or 1 */
#define DISPCHK_ERR_WRTFLAG (-6)     /* WrtFlag not 0 or 1 */
#define DISPCHK_ERR_IMAGE_PART (-7)  /* an empty image part, or a negative first row or column */
#define DISPCHK_ERR_ORIENTATION (-7) /* an orientation other than 0, 2, 4, 6 */
#define DISPCHK_ERR_FLAGIMGTAU (-8)  /* FlagImgTau not 0, 1 or 2 */
#define DISPCHK_ERR_STATFLAG (-9)    /* StatFlag not 0 or 1 */

/* ---- PIV-based run ---------------------------------------------------- */
KY_EXPORT int Disparity(const char *cfgPath, char *msg);
KY_EXPORT int LeggiCfgDisparityMain(const char *path, SPIVinput *job, PIV_Input *inp, datiproc *dp);
KY_EXPORT int LeggiCfgDisparity(const char *cfgPath, SPIVinput *job, PIV_Input *inp, datiproc *dp,
                                char *nameBuf, char **tag);
KY_EXPORT int InitTuttoDisparity(datiproc *dp, PIV_Input *inp, StatVar *st);
KY_EXPORT int DeallocaTuttoDisparity(datiproc *dp, PIV_Input *inp, StatVar *st);
KY_EXPORT int VerificaDatiDisparity(SPIVinput *job, datiproc *dp);
KY_EXPORT int DisparityHeart(PIV_Input *inp, datiproc *dp, SPIVinput *job, StatVar *st, int n, int last);
KY_EXPORT int CreaImgPivSPO(PIV_Input *inp, datiproc *dp, int frame);
KY_EXPORT int TrovaPianoLaser(datiproc *dp, StatVar *st);
KY_EXPORT int StatZeta(datiproc *dp, StatVar *st);

/* ---- ensemble-correlation run ------------------------------------------ */
KY_EXPORT int DisparityAvgCorr(const char *cfgPath, char *msg);
KY_EXPORT int LeggiCfgDisparityAvgCorr(const char *path, SPIVinput *job, datiproc *dp,
                                       DispAvgCorr *dac);

KY_EXTERN_C_END

#endif /* KOVRA_BATCH_DISPARITY_RUNS_H */
