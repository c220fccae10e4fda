/* Kovra - stereo PIV: the job record, the disparity record, the camera and
 * laser-plane constants files, the stereo messages, the common zone of the
 * two cameras and the dewarping of their images onto the laser plane.
 *
 * The geometry and image record of a run, `datiproc`, is declared in
 * piv/datiproc.h; this header adds its set-up and release functions.
 *
 * ===========================================================================
 * SPIVinput - one stereo job
 *
 * Plain values only (text buffers, integers, one real): it owns no memory
 * and needs no release.  Text buffers are NUL-terminated, except `Tag`,
 * which holds the 8 bytes of the tag of the last tagged file read into the
 * record (the main configuration file, then "%SP00015" from the camera
 * constants reader and "%SP00007" from the laser-plane reader) and is not
 * terminated when all 8 bytes are used.  File names built from it:
 *   camera c constants  percorsocal + nomecal + c + ".cal"   ("%s%s%d.cal")
 *   laser plane read    percorsocal + NomeCostPiano + ".clz" ("%s%s.clz")
 *   laser plane written OutDir + OutRoot + ".clz"
 *   images              InDir + ImgRoot [+ camera + "_"] + number + suffix
 *                       + InExt
 * `NomeFileAttuale` is a work buffer in which the disparity runs and
 * ScriviImgRad build the name of the file they write.
 *
 * ===========================================================================
 * DispAvgCorr - ensemble-correlation disparity correction
 *
 * Parameters, per-cell arrays (AmallocArrays of Vok_Real, H rows x W
 * columns of cells) and summary figures.  The record owns its thirteen
 * arrays; a released array pointer is set to NULL.
 *
 * ===========================================================================
 * Record functions (0 on success)
 *
 *   initDatiProc(dp)        -1 for NULL; sets FlagCoordRad = 0 and every
 *                           owned slot (cost, raw, float and dewarped
 *                           exposures, maps) to NULL without releasing
 *                           anything.  Call it once on a fresh record.
 *   allocImgsDatiProc(dp, frameSel)
 *                           for camera 0 then 1: frameSel <= 0 ImgB
 *                           (ImgH x ImgW) and ImgRadB (ImgHRad x ImgWRad);
 *                           frameSel >= 0 ImgA and ImgRadA; always dX, dY
 *                           (ImgHRad x ImgWRad).  A slot already set is
 *                           released first.  New blocks are zero-filled.
 *                           -1 at the first allocation that fails (also for
 *                           a size below 1 or a NULL record); what was made
 *                           stays owned by the record.
 *   DeallImgDatiproc(dp)    -1 for NULL; releases and nulls the eight raw
 *                           exposure slots.
 *   dealDatiProc(dp)        -1 for NULL; releases and nulls every owned
 *                           slot; the other fields stay.
 *   InitDisparityAvgCor(dp, dac)
 *                           initDatiProc(dp); -1 for a NULL dac; otherwise
 *                           every field of dac zero (arrays NULL) except
 *                           nIterMaxValid 5, numStd 3.0 and minStdDOrt,
 *                           minStdDPar, minStdMaxCC 0.2.
 *   InitAllocDisparityAvgCor(dp, dac, job)
 *                           dp takes the job's RigaPart, ColPart, Sfas;
 *                           dp->FlagImgProc: Sfas 0 -> 1, else by the job's
 *                           FlagImgTau: 1 -> 1, 2 -> -1, other -> 0 (and
 *                           the job's FlagImgTau is set to 0); dac takes
 *                           dp->RisxRadd; H = (ImgHRad - HCella) / HGrid,
 *                           W = (ImgWRad - WCella) / WGrid (truncating, 0
 *                           for a zero step), ic = (HCella - 1)/2,
 *                           jc = (WCella - 1)/2, NImg = LastImg - FirstImg
 *                           + 1, all stored; -4020 when H < 3, W < 3 or
 *                           H W < 10, or when HCella, WCella < 1 or
 *                           N_NormEpi < 0 (arrays untouched); NImg doubled
 *                           when both exposures are used; then the arrays
 *                           held are released and teta, dOrt, dPar,
 *                           dParOld, widthPar, maxCC, x, y, z, info
 *                           (H x W), tanCsi (H x W x 2), CC (H x W x HCella
 *                           x WCella), CCrot (H x W x (2 N_NormEpi + 1) x
 *                           WCella) are allocated zero-filled in this
 *                           order; -1 at the first failure (or a NULL
 *                           record).
 *   deallocaStructDispAvgCorr(dac)
 *                           -1 for NULL; releases and nulls each array.
 *   DeallocaDisparityAvgCor(dp, dac)
 *                           dealDatiProc(dp), deallocaStructDispAvgCorr(dac),
 *                           initDatiProc(dp), then dac reset as by
 *                           InitDisparityAvgCor (nothing for NULL); 0.
 *
 * ===========================================================================
 * Constants files
 *
 * Laser plane ".clz" (configuration-file syntax, z = a + b x + c y):
 *   line 1  "%SP00007"
 *   line 2  "% Used resolution=<1/res>pix/mm"   (%g; res = dewarped pixel)
 *   line 3  "% Laser plane constants"
 *   line 4  a  ("%.14e,")
 *   line 5  b
 *   line 6  c
 * Comment lines may stand anywhere after the tag.
 *
 *   ScriviCostPiano(path, a, b, c, res)
 *       creates (or truncates) path and writes the six lines; 0, or -11
 *       when the file cannot be created or written.
 *   LeggiCostPiano(nameBuf, dp, job)
 *       reads percorsocal + NomeCostPiano + ".clz" (the name left in
 *       nameBuf, MAX_CHAR bytes), stores the tag in job->Tag and a, b, c
 *       (as Vok_Real) in dp->PianoLaser, each as soon as it is read.
 *       0; -1000 the file cannot be opened (or its name does not fit in
 *       nameBuf); -2000 no tag line or a tag other than "%SP00007"; -L the
 *       constant on file line L cannot be read, is empty or is not finite.
 *       -1 for a NULL argument.
 *   LeggiCostCalib(nameBuf, job, dp)
 *       reads both cameras' ".cal" files into dp (nameBuf keeps the name of
 *       the file being read).  Per file: the tag ("%SP00015", stored in
 *       job->Tag), the model type, the stored count, then the constants,
 *       one per value line.  Camera 0's type goes to FlagCal, its count to
 *       NumCostCalib; InitMappFunction sets IntPar and the counts; `cost`
 *       becomes a zero-filled 2 x NumCostCalib_All matrix; row 0 is read
 *       and completed (rotation matrix for the pinhole evaluator,
 *       window geometry for the cylinder evaluator).  Camera 1 must have
 *       the same type; its count line is skipped and NumCostCalib
 *       constants are read into row 1 and completed the same way.  Every
 *       file is closed before returning.  The caller releases any previous
 *       `cost` first.
 *       0; -1000 a file cannot be opened (or its name does not fit);
 *       -2000 no tag line or a tag other than "%SP00015"; -4015 a model
 *       type the mapping module does not know (IntPar untouched); -8 the
 *       matrix cannot be allocated; 2 camera 1's type differs from camera
 *       0's (nothing of camera 1 is read after its type line); -L the value
 *       on line L of the file being read cannot be read (tag = line 1).
 *       A stored count below 1 or above 10000000, and for the polynomial
 *       types (1, 2, 3) a row whose degree limits (entries 1..3) are not
 *       whole numbers in -1..40 or need more constants than the stored
 *       count, and any row that VerificaCostCalib refuses (a B-spline row
 *       whose sizes or offsets reach beyond its stored constants), is
 *       refused as a bad value of the count line (-L of that line; for
 *       camera 1, of its count line).  -1 for a NULL argument.
 *       A failure may leave FlagCal, IntPar, NumCostCalib and a partly
 *       filled `cost`, which dealDatiProc releases.
 *
 * ===========================================================================
 * Messages
 *
 *   Err_Disparity(dst, code, ...)
 *       composes the text of code into one process-wide MAX_CHAR buffer
 *       (under the program-wide lock) and copies it to dst when dst is not
 *       NULL; 0.  An unknown code returns -1 and touches nothing.
 *         -1 -5 -6 -7 -8 -11 -13 -14   the common texts (Err_Comuni), with
 *                                      its arguments
 *         -4012 (name)   "Error opening calibration file %s"
 *         -4013 (dir)    "Error opening output file in dir:\n%s"
 *         -4015 (name)   "Errore funzione di mappatura non prevista: File
 *                        cfg  %s"
 *         -4016 ()       "Error inverting mapping function "
 *         -4018 (int sub, name)  "Errore nel file di configurazione %s\n "
 *                        followed by the sub-code's text (-1 .. -11); an
 *                        unknown sub-code gives "Errore Sconosciuto %s\n "
 *                        with the name alone
 *         -4019 (name)   "%s - Neanche un campo buono trovato"
 *         -4020 (name)   "%s - The number of independent points should be
 *                        larger than 10 and at least 2 point per direction"
 *       Text arguments given as NULL are written as the empty text; a text
 *       that does not fit is cut.
 *   ErrorZonaComune(dp, mask, str)
 *       turns a corner mask of ZonaCom into text in str (MAX_CHAR bytes):
 *       nothing for mask 0; otherwise str is emptied and, for each camera
 *       with a flagged corner, "******** Error at least a vertex of the
 *       common region is out of camera %d image: ", then "(x,y)=(%g,%g) "
 *       for each flagged corner in bit order, then " *****\n".  0; -1 for
 *       a NULL record or str.
 *
 * ===========================================================================
 * Common zone and dewarping
 *
 * Dewarped grid: pixel (i, j) is centred at x = xinf + RisxRadd (j + 0.5),
 * y = yinf + RisyRadd (i + 0.5), z = a + b x + c y (PianoLaser), row 0 at
 * yinf.  Maps of camera c: dewarped pixel (i, j) takes pixel (row
 * i + dY[c][i][j], column j + dX[c][i][j]) of the processed part, whose
 * first row and column are RigaPart and ColPart of the whole image.
 * Corner mask: bit k + 4c set when corner k of the zone falls outside
 * 0 <= X < ImgW, 0 <= Y < ImgH in camera c's whole-image coordinates (a
 * non-finite image coordinate counts as outside); corners k = 0 (xinf,
 * yinf), 1 (xinf, ysup), 2 (xsup, yinf), 3 (xsup, ysup).
 * Frame selection: frameSel >= 0 exposure a, frameSel <= 0 exposure b (0
 * both); the runs pass FlagImgProc.
 *
 *   ZonaCom(dp)            FlagZonaCom 0 copies xinfZC..ysupZC into
 *                          xinf..ysup; maps the four corners through each
 *                          camera (Xinf, Yinf from corner 0, Xsup, Ysup
 *                          from corner 3, truncated toward zero; h, w their
 *                          spans); ImgHRad, ImgWRad the larger spans;
 *                          RisxRadd = |(xsup - xinf)/ImgWRad|, RisyRadd
 *                          likewise; then square pixels: the x step is kept
 *                          when FlagCoordRad is 1, or 0 with RisxRadd <
 *                          RisyRadd (ImgHRad = trunc(|ysup - yinf| /
 *                          RisxRadd), RisyRadd recomputed), else the y step
 *                          (ImgWRad from RisyRadd, RisxRadd recomputed).
 *                          Returns the corner mask (>= 0); -1 for a NULL
 *                          record, no mapping function or constants, or a
 *                          zone that gives a grid with fewer than one row
 *                          or column (ImgHRad, ImgWRad then 0).
 *   checkPointZonaComune(dp, X, Y, cost, x, y)
 *                          maps the plane point above (x, y) with the row
 *                          cost into (X, Y); 1 when X is outside 0..ImgW,
 *                          else 2 when Y is outside 0..ImgH, else 0 (a
 *                          non-finite coordinate is outside); -1 for NULL.
 *   calcolodXdY(dp, cam)   fills camera cam's dX, dY for the current plane
 *                          (rows in parallel); 0, -1 for a NULL record, a
 *                          camera other than 0 or 1, or missing maps or
 *                          constants.
 *   RadImg(dp, code, frameSel, cam)
 *                          resamples camera cam's float exposure a (frameSel
 *                          >= 0) then b (frameSel <= 0) into ImgRadA/B
 *                          with the kernel of the interpolation code
 *                          (kernels/resample.h; fill 0, scale 1); codes
 *                          10 and 52..70 prefilter into one coefficient
 *                          image made for the call; other codes resample
 *                          nothing.  0 (also when the coefficient image or
 *                          a prefilter fails: the remaining exposures are
 *                          then left); -1 for a NULL record, a bad camera
 *                          or a missing buffer of a selected exposure.
 *   copyImgsDatiProc(dp, frameSel, cam)
 *                          raw exposures (8-bit when tipo is 1, else
 *                          16-bit) -> ImgA/ImgB, ImgH x ImgW from (0, 0);
 *                          0, -1 for a missing buffer or a bad argument.
 *   raddrizza(dp, frameSel) copyImgsDatiProc and RadImg(FlagInt) for camera
 *                          0 then 1; 0 or the first failure.
 *   ImgVokReal(dp, frameSel, cam)
 *                          allocates camera cam's float and dewarped
 *                          exposures of the selected frames (b first, then
 *                          a) and its dX, dY (a slot already set is
 *                          released first), then copies the raw exposures
 *                          in; 0, -1 when an allocation or the copy fails.
 *   DeallImgRad(dp, mode, frameSel)
 *                          -1 for NULL.  mode >= 0: both cameras' float
 *                          exposures of the selected frames and both
 *                          cameras' dX, dY; mode 0 also the dewarped
 *                          exposures of the selected frames.  mode < 0:
 *                          only the dewarped exposures.  0.
 *   raddrizzaSingolaCam(dp, frameSel, cam)
 *                          ImgVokReal, calcolodXdY, RadImg(FlagInt); then
 *                          DeallImgRad(dp, 1, frameSel) on success or
 *                          DeallImgRad(dp, 0, frameSel) on failure; 0/-1.
 *   ScriviImgRad(job, dp, number)
 *                          with job->salvarad 1, writes the dewarped
 *                          exposures selected by dp->FlagImgProc (camera 0
 *                          a, b, camera 1 a, b) as ".b16" files named in
 *                          job->NomeFileAttuale "%sRADD%s_%s%d_%s%s.b16"
 *                          (OutDir, OutRoot, "cam", camera, suffix,
 *                          number; suffix "_1"/"_2" when dp->Sfas is 2 or
 *                          -2, else "a"/"b"), padding with the image
 *                          minimum.  0 (also when salvarad is not 1), or
 *                          the first writer failure (-1 memory, -11 file
 *                          not created); -11 when a name does not fit, -1
 *                          for a NULL argument or a missing image.
 *   min1(out, m, W, H)     smallest of the H x W values of m into *out
 *                          (untouched when m is NULL or empty); returns out.
 */
#ifndef KOVRA_STEREO_H
#define KOVRA_STEREO_H

#include "core/kovra_types.h"
#include "piv/datiproc.h"

KY_EXTERN_C_BEGIN

/* Codes of the functions of this header (the constants readers also return
 * KY_ERR_CFG_OPEN, KY_ERR_CFG_TAG and minus a file line). */
#define STEREO_ERR_NULL (-1)         /* a NULL record or argument, or a camera other than 0, 1 */
#define STEREO_ERR_MEMORY (-1)       /* an allocation failed */
#define STEREO_ERR_NO_IMAGE (-1)     /* an image or map buffer the step needs is missing */
#define STEREO_ERR_NO_MAPPING (-1)   /* no mapping function or camera constants */
#define STEREO_ERR_EMPTY_ZONE (-1)   /* ZonaCom: a zone whose grid has no row or column */
#define STEREO_ERR_DEWARP (-1)       /* raddrizzaSingolaCam: a step of the dewarping failed */
#define STEREO_ERR_UNKNOWN_CODE (-1) /* Err_Disparity: a code without a text */
#define STEREO_ERR_CAL_MEMORY (-8)   /* LeggiCostCalib: the constants matrix cannot be allocated */
#define STEREO_ERR_WRITE (-11)       /* a file cannot be created or written, or its name does not fit */
#define STEREO_ERR_MAPPING_TYPE (-4015) /* LeggiCostCalib: a model type the mapping module does not know */
#define STEREO_ERR_FEW_CELLS (-4020) /* InitAllocDisparityAvgCor: too few cells, or cells of no size */
#define STEREO_CAL_TYPES_DIFFER 2    /* LeggiCostCalib: camera 1's model type differs from camera 0's */
#define STEREO_POINT_OUT_X 1         /* checkPointZonaComune: X outside the image */
#define STEREO_POINT_OUT_Y 2         /* checkPointZonaComune: Y outside the image */

typedef struct SPIVinput {
  char Tag[8];                    /* tag of the last tagged file read */
  char nomecfgPiv[MAX_CHAR];      /* PIV processing configuration file */
  char nomecal[MAX_CHAR];         /* name root of the two ".cal" files */
  char NomeCostPiano[MAX_CHAR];   /* name root of the ".clz" file */
  char percorsocal[MAX_CHAR];     /* directory prefix of ".cal"/".clz" */
  char ImgRoot[MAX_CHAR];         /* name root of the image files */
  char InDir[MAX_CHAR];           /* directory prefix of the images */
  char InExt[MAX_CHAR];           /* image extension, dot included */
  char OutRoot[MAX_CHAR];         /* name root of every result file */
  char OutDir[MAX_CHAR];          /* directory prefix of every result */
  char OutExt[MAX_CHAR];          /* Tecplot extension, dot included */
  char NomeFileAttuale[MAX_CHAR]; /* work buffer for file names */
  int FirstImg;                   /* first image number */
  int LastImg;                    /* last image number, inclusive */
  int Digit;                      /* digits of the image number, <= 10 */
  int OutFlag;                    /* Tecplot format code, 0 or 1 */
  int WrtFlag;                    /* write mask of the runs */
  int StatFlag;                   /* 1 all, 0 valid only, -1 none */
  int salvarad;                   /* 1 writes the dewarped images */
  int FlagRotImg;                 /* image orientation code */
  int FlagImgTau;                 /* exposures the disparity runs use */
  int Niter;                      /* disparity iterations */
  int FlagParallel;               /* 1 image numbers in parallel */
  int FlagRis;                    /* 1 pixel units (geometric run) */
  Vok_Real dt;                    /* time between the exposures */
  int RigaPart;                   /* first row of the processed part */
  int ColPart;                    /* first column of the processed part */
  int Sfas;                       /* frame-layout code, not 0 */
} SPIVinput;

typedef struct DispAvgCorr {
  int HCella, WCella;   /* cell size in dewarped pixels */
  int HGrid, WGrid;     /* step between cells (rows, columns) */
  int H, W;             /* cell rows and columns */
  int ic, jc;           /* zero-displacement row and column of a cell map */
  int NImg;             /* correlated exposure couples (average divisor) */
  int nIterMaxValid;    /* outlier passes (5) */
  Vok_Real numStd;      /* outlier threshold in standard deviations (3) */
  Vok_Real **teta;      /* H x W: epipolar angle, radians */
  Vok_Real **dOrt;      /* H x W: disparity across the epipolar line */
  Vok_Real **dPar;      /* H x W: disparity along it */
  Vok_Real **dParOld;   /* H x W: centroid estimate of dPar */
  Vok_Real **widthPar;  /* H x W: peak width along the epipolar line */
  Vok_Real **maxCC;     /* H x W: maximum of the averaged map */
  Vok_Real **x;         /* H x W: world position of the cell centres */
  Vok_Real **y;
  Vok_Real **z;         /* corrected z, NaN for invalid cells */
  Vok_Real **info;      /* H x W: 0 valid, otherwise the reason */
  Vok_Real ***tanCsi;   /* H x W x 2: epipolar shift per unit z, per camera */
  Vok_Real ****CC;      /* H x W x HCella x WCella: averaged maps */
  Vok_Real ****CCrot;   /* H x W x (2 N_NormEpi + 1) x WCella */
  Vok_Real dOrtMean;    /* mean dOrt over valid cells */
  Vok_Real dParMean;    /* mean |dPar| over valid cells */
  Vok_Real percOutlier; /* fraction of invalid cells */
  Vok_Real DeltaZ;      /* mean widthPar over valid cells */
  Vok_Real ta0Mean;     /* mean tanCsi of camera 0 */
  Vok_Real ta1Mean;     /* and of camera 1 */
  Vok_Real RisxRadd;    /* copy of the dewarped pixel size */
  int RaggioFiltro;     /* half-width of the epipolar moving average */
  Vok_Real SogliaCor;   /* centroid threshold / minimum peak correlation */
  int N_NormEpi;        /* half-height of the rotated map */
  Vok_Real minStdDOrt;  /* floors of the outlier test's deviations (0.2) */
  Vok_Real minStdDPar;
  Vok_Real minStdMaxCC;
} DispAvgCorr;

/* ---- records ------------------------------------------------------------ */
KY_EXPORT int initDatiProc(datiproc *dp);
KY_EXPORT int allocImgsDatiProc(datiproc *dp, int frameSel);
KY_EXPORT int DeallImgDatiproc(datiproc *dp);
KY_EXPORT int dealDatiProc(datiproc *dp);
KY_EXPORT int InitDisparityAvgCor(datiproc *dp, DispAvgCorr *dac);
KY_EXPORT int InitAllocDisparityAvgCor(datiproc *dp, DispAvgCorr *dac, SPIVinput *job);
KY_EXPORT int deallocaStructDispAvgCorr(DispAvgCorr *dac);
KY_EXPORT int DeallocaDisparityAvgCor(datiproc *dp, DispAvgCorr *dac);

/* ---- constants files ---------------------------------------------------- */
KY_EXPORT int LeggiCostCalib(char *nameBuf, SPIVinput *job, datiproc *dp);
KY_EXPORT int LeggiCostPiano(char *nameBuf, datiproc *dp, SPIVinput *job);
KY_EXPORT int ScriviCostPiano(const char *path, Vok_Real a, Vok_Real b, Vok_Real c, Vok_Real res);

/* ---- messages ----------------------------------------------------------- */
KY_EXPORT int Err_Disparity(char *dst, int code, ...);
KY_EXPORT int ErrorZonaComune(datiproc *dp, int mask, char *str);

/* ---- common zone and dewarping ------------------------------------------ */
KY_EXPORT int ZonaCom(datiproc *dp);
KY_EXPORT int checkPointZonaComune(datiproc *dp, double *X, double *Y, double *cost, float x,
                                   float y);
KY_EXPORT int calcolodXdY(datiproc *dp, int cam);
KY_EXPORT int RadImg(datiproc *dp, int code, int frameSel, int cam);
KY_EXPORT int copyImgsDatiProc(datiproc *dp, int frameSel, int cam);
KY_EXPORT int raddrizza(datiproc *dp, int frameSel);
KY_EXPORT int ImgVokReal(datiproc *dp, int frameSel, int cam);
KY_EXPORT int DeallImgRad(datiproc *dp, int mode, int frameSel);
KY_EXPORT int raddrizzaSingolaCam(datiproc *dp, int frameSel, int cam);
KY_EXPORT int ScriviImgRad(SPIVinput *job, datiproc *dp, const char *number);
KY_EXPORT float *min1(float *out, float **m, long W, long H);

KY_EXTERN_C_END

#endif /* KOVRA_STEREO_H */
