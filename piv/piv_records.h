/* Kovra - records of the 2D PIV engine.
 *
 * This header is the manual of the engine's records and of the functions
 * that set them up, check them and release them:
 *
 *   PIV_Input   parameters, per-pass vectors and images of one 2D run;
 *   PIV_State   working state of one Process run (begins with a working
 *               copy of the PIV_Input);
 *   OutputVar   result of one Process call, owned by the caller;
 *   ProcData    per-pass record embedded in OutputVar;
 *   StatVar     statistics accumulated over a sequence of fields.
 *
 * Conventions: functions return an int status (0 ok, negative failure);
 * matrices are AmallocArrays (core/amalloc.h), released with
 * handmade_aligned_free; result and grid matrices are indexed from 1 in both
 * directions (row 0 and column 0 carry no data); images from row/column 0.
 * The nine per-pass vectors of PIV_Input are plain heap blocks (malloc/free);
 * element k applies to pass k, a pass beyond the end takes the last element.
 */
#ifndef KOVRA_PIV_RECORDS_H
#define KOVRA_PIV_RECORDS_H

#include "core/kovra_types.h"

/* Records declared by other modules, used here only through pointers. */
struct DatiCorr;  /* per-thread correlation workspace of the window loop */
struct DatiPicco; /* peak record of one correlation map */
struct datiproc;  /* stereo geometry record used by image straightening */

/* Image type code that selects a window cut from the 16-bit slots at
 * (ImgOffH, ImgOffW). */
#define PIV_TIPOIMG_16BIT_WINDOW 19690205

/* ------------------------------------------------------------------------
 * PIV_Input
 *
 * Fields in declared order.  Column "P" below is what DefaultValues applies
 * (the processing-parameter defaults); column "F" is what the 2D facade
 * applies to a new record (DefaultValuesFacade).  '-' leaves the field as it
 * was.
 * ---------------------------------------------------------------------- */
typedef struct PIV_Input {
  int ImgOffH;  /* row of the window cut from 16-bit images (TipoImg 19690205) */
  int ImgOffW;  /* column of that window */
  Vok_Real RisX; /* scale along x, pixels per unit length        F 1.0 */
  Vok_Real RisY; /* scale along y                                F 1.0 */
  Vok_Real dt;   /* time between the two exposures               F 1000.0 */
  int ImgH;      /* rows of the processed image */
  int ImgW;      /* columns of the processed image */
  int64_t FlagLog; /* per-pass line: 1 print sink, 2 log, 4 CSV to the log  F 1 */

  /* Per-pass vectors (heap blocks; P: NULL). */
  int *HCellaVec;         /* window height per refinement pass */
  int *WCellaVec;         /* window width per refinement pass */
  int *HOverlapVec;       /* grid step along rows per pass */
  int *WOverlapVec;       /* grid step along columns per pass */
  int *MaxDispInCCVec;    /* limit of the peak search per pass */
  int *FlagCalcVelVec;    /* weighting type of the velocity update per pass */
  int *FlagWindowingVec;  /* windowing type of the correlation windows */
  int *SemiDimCalcVelVec; /* half-size of the velocity weighting window */
  int *FlagDirectCorrVec; /* direct-correlation switch per pass */
  /* Element counts of the nine vectors, same order (not reset on release). */
  int numHCellaVec;
  int numWCellaVec;
  int numHOverlapVec;
  int numWOverlapVec;
  int numMaxDispInCCVec;
  int numFlagCalcVelVec;
  int numFlagWindowingVec;
  int numSemiDimCalcVelVec;
  int numFlagDirectCorrVec;

  int NIterazioni;  /* passes with the final window; negative: |value| and a
                       dense per-pixel result                    F 1   P 0 */
  int FlagBordo;    /* windows twice the grid step               F 0   P 0 */
  int IntIniz;      /* image interpolation of the first passes   F 1   P 1 */
  int FlagInt;      /* final passes that use IntFin              F 0   P 0 */
  int IntFin;       /* image interpolation of those passes       F 53  P 1 */
  int IntCorr;      /* sub-pixel estimator 0..5                  F 1   P 0 */
  int IntVel;       /* interpolation of the velocity predictor   F 53  P 1 */
  int FlagValid;    /* median validation type 0..2               F 2   P 2 */
  int SemiDimValid; /* half-size of the median neighbourhood     F 1   P 1 */
  int PassoValid;   /* neighbour spacing of the median test >= 1 F 1   P 1 */
  Vok_Real SogliaMed; /* median-test threshold                  F 2.0 P 2.0 */
  Vok_Real ErroreMed; /* smallest median-test tolerance         F 0.5 P 0.5 */
  int FlagAttivaValSN; /* S/N and peak-height tests switch       F 2   P 2 */
  Vok_Real SogliaSN;  /* S/N threshold, above 1                 F 1.5 P 1.5 */
  Vok_Real SogliaFcl; /* correlation-peak threshold, 0..1       F 0.3 P 0.3 */
  int FlagValidNog;   /* region-growing validation 0/1          F 0   P 0 */
  Vok_Real SogliaMedia;  /* magnitude tolerance of region growing F 0  P 0 */
  Vok_Real SogliaNumVet; /* smallest share of a valid region     F 0   P 0 */
  Vok_Real SogliaNoise;  /* smallest mean window intensity       F 2.0 P 2.0 */
  Vok_Real SogliaStd;    /* intensity-spread threshold           F 3.0 P 3.0 */
  int FlagCorrHart;      /* re-correlation from sub-windows      F 0   P 0 */
  int FlagSecMax;        /* second-peak substitution 0/1         F 1   P 1 */
  int FlagCorrezioneVel; /* outlier replacement type 0..2        F 1   P 1 */
  Vok_Real InfoSi;       /* scale of the Info output             F 1.0 P 1.0 */
  Vok_Real InfoNo;       /* offset of the Info output            F 0   P 0 */
  int FlagCalcVel;    /* scalar of older files / value of the pass  F 0 P 0 */
  int FlagWindowing;  /* likewise                                   F 0 P 0 */
  int SemiDimCalcVel; /* likewise                                   F 0 P 0 */
  int FlagDirectCorr; /* likewise                                   F 1 P 1 */
  int FlagSommaProd;  /* double correlation: 1 average, 0 product   F 1 P 1 */
  int flagAdaptive;   /* adaptive velocity window                   F 0 P 0 */
  Vok_Real MaxC;      /* upper bound of the adaptive measure  F 0.4  P 0.75 */
  Vok_Real MinC;      /* lower bound of the adaptive measure  F 0.1  P 0.4 */
  int LarMin;         /* smallest adaptive half-size                F 1 P 1 */
  int LarMax;         /* largest adaptive half-size                F 16 P 16 */
  int ItAtt;          /* -1000: no initial field; else its pass  F -1000 P -1000 */
  int FlagFilt;       /* spectral filtering of the field            F 0 P 0 */
  Vok_Real CutOffH;   /* filter cut-off along rows            F 18.0 P 18.0 */
  Vok_Real CutOffW;   /* filter cut-off along columns         F 18.0 P 18.0 */
  Vok_Real VelCutH;   /* filter roll-off along rows           F -1.0 P -1.0 */
  Vok_Real VelCutW;   /* filter roll-off along columns        F -1.0 P -1.0 */
  int FlagRemNoise;   /* noise-removal schedule                     F 0 P 0 */
  Vok_Real PercFc;    /* ratio threshold of noise removal     F 0.01 P -3.0 */
  Vok_Real PercCap;   /* capping level of noise removal  F -1.05 P -0.001 */
  int numInitIt;      /* refinement passes (set by the parameter readers) */
  char TagProc[8];    /* tag of the parameter file read ("%8.8s") */
  char *NomeFile;     /* first field of the CSV line                F NULL */
  int64_t TipoImg;    /* 1 8-bit, 2 16-bit, 19690205 16-bit window,
                         other: float slots                         F 3 */
  int FlagNumThreads; /* >= 1: most threads of this run (KyRunTeamSize) P 0 */
  fptrOutPIV Out;     /* progress callback; NULL: console default  F NULL */
  fptrOutStr OutVideo; /* print sink of the pass lines         F VideoOut */
  fptrOutStr OutLog;   /* log sink                          F LogProveOut */
  struct datiproc *DatiProc; /* stereo record for straightening   F NULL */
  int FlagRad;        /* straighten the images through DatiProc     F 0 */
  Vok_Real **DxRad;   /* straightening map along x (engine's; cleared) */
  Vok_Real **DyRad;   /* straightening map along y */
  int ImgHMem;        /* rows of the stored images (read with FlagRad) */
  int ImgWMem;        /* columns of the stored images */
  unsigned char **ImgA8;   /* first image, 8-bit                   F NULL */
  unsigned char **ImgB8;   /* second image, 8-bit                  F NULL */
  unsigned short **ImgA16; /* first image, 16-bit                  F NULL */
  unsigned short **ImgB16; /* second image, 16-bit                 F NULL */
  Vok_Real **rImgA;        /* first image, float */
  Vok_Real **rImgB;        /* second image, float */
} PIV_Input;

/* Slot types of the engine's stages (held in PIV_State). */
struct PIV_State;
typedef int (*fptrPivStateFun)(struct PIV_State *s); /* Correggi, Validazione */
typedef int (*fptrCorrHart)(struct PIV_State *s, int row, int col, int mode, struct DatiCorr *dc);
typedef int (*fptrDisplacement)(struct DatiPicco *dp, float *u, float *v, float *uSec, float *vSec,
                                float *sn);
typedef void (*fptrCombineCorr)(float **X, float **Y, float **out, int H, int W);
typedef void (*fptrExtractMat)(struct PIV_State *s, struct DatiCorr *dc, int row, int col,
                               float **A, float **B);

/* ------------------------------------------------------------------------
 * PIV_State
 *
 * Working record of one Process run.  It begins with a working copy of the
 * caller's PIV_Input (the base part: s->ImgH, s->HCellaVec, ... and a
 * PIV_State* converts to a PIV_Input*).  In the copy the engine keeps:
 * SogliaStd squared; IntCorr minus 3 when it was 3 or more; |NIterazioni|
 * (plus ItAtt on the initial-field road); ItAtt as the pass counter;
 * FlagCalcVel, FlagWindowing, SemiDimCalcVel, FlagDirectCorr of the current
 * pass; ImgHMem/ImgWMem = ImgH/ImgW unless FlagRad; DxRad/DyRad are the
 * state's own maps; Out replaced by the console default when NULL; the image
 * slots are not used.
 *
 * Grid matrices have Gr + 3 rows and Gc + 3 columns, indexed from 1, with
 * (Gr, Gc) from the final-grid rule (CalcGrigliaFinale).
 *
 * The two window-normalisation thresholds are held per run in the last two
 * fields (SOGLIANOISE = SogliaNoise, SOGLIASTD = SogliaStd to the fourth
 * power), so that runs proceeding in parallel never share them.
 * ---------------------------------------------------------------------- */
typedef struct PIV_State : PIV_Input {
  Vok_Real **ImgLavA;  /* working images of the pass, ImgH x ImgW */
  Vok_Real **ImgLavB;
  Vok_Real **ImgInA;   /* input images as floats, ImgHMem x ImgWMem */
  Vok_Real **ImgInB;
  int HCellaEff;       /* effective window height of the pass */
  int WCellaEff;       /* effective window width of the pass */
  int IndIt;           /* index of the pass into the per-pass vectors */
  Vok_Real ValFuoriA;  /* deformed pixels whose source falls outside A */
  Vok_Real ValFuoriB;  /* likewise for B */
  int NCol;            /* grid columns of the pass */
  int NRig;            /* grid rows of the pass */
  int NColPrec;        /* grid of the previous pass */
  int NRigPrec;
  int HCellaEffPrec;   /* effective window of the previous pass */
  int WCellaEffPrec;
  int HCella;          /* nominal window height of the pass */
  int WCella;          /* nominal window width of the pass */
  int HOverlap;        /* grid step along rows */
  int WOverlap;        /* grid step along columns */
  int HOverlapPrec;    /* grid steps of the previous pass */
  int WOverlapPrec;
  int IntAtt;          /* image interpolation code in use */
  Vok_Real **u;        /* grid: displacement along x, pixels */
  Vok_Real **v;        /* grid: displacement along y, pixels */
  Vok_Real **uSec;     /* grid: second-peak displacement */
  Vok_Real **vSec;
  Vok_Real **FCl;      /* correlation peak (grid, or pixel with FlagPixel) */
  Vok_Real **sn;       /* signal-to-noise (same size as FCl) */
  Vok_Real **SemiDimAdapt; /* grid: adaptive half-size of the velocity window */
  Vok_Real **Info;     /* validation information (same size as FCl) */
  Vok_Real **uPix;     /* padded FFT arrays, ImgH + 2 rows for ImgW + 2 cols: */
  Vok_Real **vPix;     /*   dense predictor displacement */
  Vok_Real **ImgCopiaA; /* ImgH x ImgW copies for the noise removal */
  Vok_Real **ImgCopiaB;
  Vok_Real **PesiVel;  /* weights of the velocity computation */
  int NVect;           /* valid vectors after the validation of the pass */
  int FlagBias;        /* 1: bias-compensation weights in the peak search */
  int NVectNonCalc;    /* vectors of the pass not computed */
  Vok_Real Fc;         /* correlation coefficient of the working images */
  Vok_Real FcMedia;    /* mean of FCl over the grid */
  Vok_Real **CoefA;    /* interpolation coefficients, ImgHMem x ImgWMem */
  Vok_Real **CoefB;
  int FlagDoCo;        /* 1: double-correlation window functions */
  fptrPivStateFun Correggi;    /* outlier replacement slot */
  fptrPivStateFun Validazione; /* validation slot */
  fptrCorrHart CorrHart;       /* re-correlation slot */
  Vok_Real **x;        /* coordinates (same size as FCl), filled at the end */
  Vok_Real **y;
  fptrDisplacement Spostamenti; /* displacement slot of the window loop */
  fptrCombineCorr CombinaCorr;  /* combination slot of double correlation */
  fptrExtractMat EstraiMat;    /* window-extraction slot */
  int MaxDispInCC;     /* MaxDispInCCVec element of the pass */
  int ContErorreDc;    /* windows on which direct correlation fell back */
  int ContRemNoise;    /* counters of the noise removal */
  int ContCap;
  int FlagTempi;       /* timing lines on/off */
  int FlagStop;        /* stop request */
  int ItIniz;          /* 0, or ItAtt when starting from an initial field */
  int NitTot;          /* numInitIt + NIterazioni */
  int FlagPixel;       /* 1 when NIterazioni was given negative */
  Vok_Real SOGLIANOISE; /* per-run threshold: smallest window mean */
  Vok_Real SOGLIASTD;   /* per-run threshold: SogliaStd^4 (caller's value) */
  int MedieIn;          /* 1 once MediaInA, MediaInB hold the means below */
  double MediaInA;      /* means of ImgInA, ImgInB (ImgH x ImgW), made once */
  double MediaInB;      /* per run by the first deformation that needs them */
} PIV_State;

/* ------------------------------------------------------------------------
 * ProcData: per-pass record.  NumIt entries in each of the thirteen vectors
 * (64-byte aligned blocks, handmade_aligned_malloc).  Entry k belongs to the
 * k-th pass of the run.
 * ---------------------------------------------------------------------- */
typedef struct ProcData {
  int NumIt;
  int *It;             /* pass number */
  int *WCella;         /* nominal window */
  int *HCella;
  int *W;              /* grid columns */
  int *H;              /* grid rows */
  int *NVect;          /* valid vectors */
  int *ContErorreDc;   /* counters of the pass */
  int *ContRemNoise;
  int *ContCap;
  int *FlagDirectCorr; /* direct-correlation flag of the pass */
  int *FlagWindowing;  /* windowing type of the pass */
  Vok_Real *Fc;        /* correlation coefficient of the images */
  Vok_Real *FcMedia;   /* mean correlation-peak value */
} ProcData;

/* ------------------------------------------------------------------------
 * OutputVar: result of one Process call.  Matrices are 1-based
 * AmallocArrays of Vok_Real owned by the record's owner.
 * ---------------------------------------------------------------------- */
typedef struct OutputVar {
  Vok_Real **u;    /* velocity along x */
  Vok_Real **v;    /* velocity along y */
  Vok_Real **sn;   /* signal-to-noise (adaptive half-size with flagAdaptive) */
  Vok_Real **FCl;  /* correlation-peak value */
  Vok_Real **Info; /* validation information (InfoSi/InfoNo applied) */
  Vok_Real **x;    /* coordinates in the units of RisX, RisY */
  Vok_Real **y;
  Vok_Real **w;    /* third component (stereo runs) */
  Vok_Real **z;    /* third coordinate (stereo runs) */
  int NCol;        /* result columns */
  int NRig;        /* result rows */
  int NVect;       /* valid vectors of the last pass */
  int HCella;      /* nominal window of the last pass */
  int WCella;
  double tTot;      /* seconds of the whole call */
  double tDistorte; /* image deformation */
  double tInit;     /* from the call to the first correlation */
  double tValid;    /* velocity update, validation and replacement */
  double tProc;     /* window-correlation loops */
  double tExtrVel;  /* velocity predictor */
  double tRemNoise; /* noise removal */
  Vok_Real Fc;      /* correlation coefficient of the last pass's images */
  ProcData Proc;    /* per-pass record */
} OutputVar;

/* ------------------------------------------------------------------------
 * StatVar: statistics over fields on one grid.  Thirteen 1-based matrices
 * of (NRig + 1) x (NCol + 1); sums during accumulation, statistics after
 * CalcStat.  ModoStat bits: 1 second moments (uup, vvp, uvp), 2 the z
 * coordinate, 4 the third component (w, wwp, vwp, uwp; needs bit 2).
 * ---------------------------------------------------------------------- */
typedef struct StatVar {
  Vok_Real **x;      /* coordinates copied from the first field */
  Vok_Real **y;
  Vok_Real **u;      /* sums, then means */
  Vok_Real **v;
  Vok_Real **uup;    /* sums of u^2, v^2, u*v, then (co)variances (bit 1) */
  Vok_Real **vvp;
  Vok_Real **uvp;
  Vok_Real **NumVet; /* valid samples per point (1 at filled points) */
  Vok_Real **w;      /* sum, then mean of w (bit 4) */
  Vok_Real **wwp;    /* sums of w^2, v*w, u*w, then (co)variances (bit 4) */
  Vok_Real **vwp;
  Vok_Real **uwp;
  Vok_Real **z;      /* third coordinate from the first field (bit 2) */
  int ModoStat;      /* mode bits, set by the caller before InitStat */
  int FlagTutti;     /* 1: every vector summed whatever its Info */
  int NCampi;        /* fields summed so far */
  int NCol;          /* grid columns */
  int NRig;          /* grid rows */
} StatVar;

/* Codes of the record functions below. */
#define PIV_ERR_NULL (-1)      /* a record argument is NULL */
#define PIV_ERR_MEMORY (-1)    /* memory ran out */
#define PIV_ERR_NO_GRID (-1)   /* no grid: a vector missing, a step below 1, or no point */
#define PIV_ERR_STAT_MODE (-1) /* statistics: the third component asked for without z */
#define PIV_ERR_COUNT (-1)     /* a count below 0 or above what the vectors may hold */

/* Codes of VerificaInputPivProcess (Err_VerificaInputPivProcess gives their
 * texts). */
#define PIV_ERR_CHK_VEL_INTERP (-16)  /* IntVel not 1-5 or 52-70 */
#define PIV_ERR_CHK_CORR_INTERP (-17) /* IntCorr not 0-5 */
#define PIV_ERR_CHK_WINDOWING (-18)   /* a FlagWindowingVec element that is no window type */
#define PIV_ERR_CHK_CALC_VEL (-19)    /* FlagCalcVel is -1 */
#define PIV_ERR_CHK_WEIGHTING (-19)   /* a FlagCalcVelVec element that is no window type */
#define PIV_ERR_CHK_VALID (-20)       /* FlagValid not 0-2 */
#define PIV_ERR_CHK_SOMMA_PROD (-21)  /* FlagSommaProd not 0/1 */
#define PIV_ERR_CHK_LAST_STEP (-23)   /* last WOverlapVec or HOverlapVec element below 1 */
#define PIV_ERR_CHK_CORRECTION (-24)  /* FlagCorrezioneVel not 0-2 */
#define PIV_ERR_CHK_CUTOFF (-25)      /* filter cut-off not below the image size */
#define PIV_ERR_CHK_GRID (-27)        /* window/step vectors missing, or no step in pass 1 */
#define PIV_ERR_CHK_IMG_INTERP (-28)  /* IntIniz or IntFin not 0-13, 22-49, 52-70 */
#define PIV_ERR_CHK_SN (-29)          /* SogliaSN not above 1 */
#define PIV_ERR_CHK_LAST_WCELL (-30)  /* last WCellaVec element not the smallest */
#define PIV_ERR_CHK_LAST_HCELL (-31)  /* last HCellaVec element not the smallest */
#define PIV_ERR_CHK_LAST_WSTEP (-32)  /* last WOverlapVec element not the smallest */
#define PIV_ERR_CHK_LAST_HSTEP (-33)  /* last HOverlapVec element not the smallest */
#define PIV_ERR_CHK_FCL (-34)         /* SogliaFcl outside [0, 1] */
#define PIV_ERR_CHK_MEDIAN (-35)      /* SemiDimValid not 1-5 or PassoValid below 1 */
#define PIV_ERR_CHK_VALID_NOG (-36)   /* FlagValidNog not 0/1 */
#define PIV_ERR_CHK_SEC_MAX (-37)     /* FlagSecMax not 0/1 */
#define PIV_ERR_CHK_WINDOWS (-38)     /* a window or step outside its range */
#define PIV_ERR_CHK_VELWIN (-39)      /* a velocity-update size outside its range */
#define PIV_ERR_CHK_NOISE (-40)       /* noise removal on a pass that does not deform the images */
#define PIV_ERR_CHK_IMAGE (-41)       /* image size outside 1..PIV_MAX_IMAGE_SIDE */

KY_EXTERN_C_BEGIN

/* ======================= PIV_Input ======================= */

/* Sets the nine vector pointers to NULL (lengths untouched).  0, or -1 for
 * p NULL. */
KY_EXPORT int initVecsIvar(PIV_Input *p);

/* Releases each non-NULL vector (free) and sets it to NULL; lengths
 * untouched.  0, or -1 for p NULL. */
KY_EXPORT int DeallocaVecsIvar(PIV_Input *p);

/* Releases with handmade_aligned_free the two image slots that TipoImg
 * selects (1: ImgA8/ImgB8; 2 and 19690205: ImgA16/ImgB16; other: rImgA/
 * rImgB).  NULL slots are skipped; the pointers are not cleared.  0 (also
 * for p NULL). */
KY_EXPORT int DeallocaImgIvar(PIV_Input *p);

/* Applies the processing-parameter defaults (column P) and clears the nine
 * vector pointers (without releasing them).  0 (also for p NULL, which is
 * left alone). */
KY_EXPORT int DefaultValues(PIV_Input *p);

/* Applies the defaults of the 2D facade (column F) to a record, including
 * ImgA8..ImgB16 = NULL, DatiProc NULL, FlagRad 0, TipoImg 3; the print and
 * log sinks are given by the caller (the facade passes VideoOut and
 * LogProveOut).  Fields without an F default are left as they were.
 * 0, or -1 for p NULL. */
KY_EXPORT int DefaultValuesFacade(PIV_Input *p, fptrOutStr outVideo, fptrOutStr outLog);

/* Parameter check made before Process by the batch and stereo runs.  Tests,
 * in order, the first failing one giving the result:
 *   the four window/step vectors present (else -27), first-pass grid of at
 *   least one step (-27); IntIniz then IntFin in 0-13, 22-49, 52-70 (-28);
 *   IntVel in 1-5, 52-70 (-16); IntCorr in 0-5 (-17); FlagCalcVel != -1
 *   (-19); FlagValid 0-2 (-20); with FlagValid != 0, SemiDimValid in 1-5 and
 *   PassoValid >= 1 (-35; the median neighbourhood holds at most 121
 *   vectors); FlagValidNog 0/1 (-36); FlagSecMax 0/1 (-37); FlagSommaProd
 *   0/1 (-21); last WOverlapVec then HOverlapVec element >= 1 (-23);
 *   FlagCorrezioneVel 0-2 (-24); with FlagFilt, CutOffH < ImgH and
 *   CutOffW < ImgW (-25); SogliaSN > 1 (-29); SogliaFcl in [0,1] (-34);
 *   last element of WCellaVec, HCellaVec, WOverlapVec, HOverlapVec not above
 *   the smallest of its vector (-30, -31, -32, -33).  0 when all pass; -27
 *   also for p NULL.
 *   Then the ranges of PivSettingsRange: image size (-41), windows and
 *   steps (-38), velocity-update sizes (-39), windowing types (-18),
 *   weighting types (-19), noise removal on passes that do not deform
 *   (-40).  The tests before compute in 64 bits (no value overflows). */
KY_EXPORT int VerificaInputPivProcess(const PIV_Input *p);

/* Limits of the settings, checked by VerificaInputPivProcess and Process
 * before anything is sized from them (every product and doubling of these
 * values fits an int). */
#define PIV_MAX_WINDOW 65536          /* windows, grid steps, update half-sizes */
#define PIV_MAX_IMAGE_SIDE (1 << 20)  /* ImgH, ImgW */

/* Range check shared by VerificaInputPivProcess and Process (the vectors
 * present).  0, or the first failing family:
 *   PIV_RANGE_IMAGE      ImgH or ImgW outside 1..PIV_MAX_IMAGE_SIDE
 *   PIV_RANGE_WINDOWS    a window outside 2..PIV_MAX_WINDOW or a grid step
 *                        outside 1..PIV_MAX_WINDOW
 *   PIV_RANGE_VELWIN     a SemiDimCalcVelVec element, or with flagAdaptive
 *                        LarMin or LarMax, outside 0..PIV_MAX_WINDOW (a
 *                        negative half-size element counts as 0 by the
 *                        engine and is accepted down to -PIV_MAX_WINDOW)
 *   PIV_RANGE_WINDOWING  a FlagWindowingVec element that is no window type
 *                        (0-10, 21-23, 100-200)
 *   PIV_RANGE_WEIGHTING  a FlagCalcVelVec element that is no window type
 *   PIV_RANGE_NOISE      noise removal (FlagRemNoise 1 or negative) in a
 *                        pass whose interpolation code does not deform the
 *                        images (0, 3, 4): the two exposures are then not
 *                        aligned and the removal erases the particles */
enum {
  PIV_RANGE_IMAGE = 1,
  PIV_RANGE_WINDOWS,
  PIV_RANGE_VELWIN,
  PIV_RANGE_WINDOWING,
  PIV_RANGE_WEIGHTING,
  PIV_RANGE_NOISE
};
KY_EXPORT int PivSettingsRange(const PIV_Input *p);

/* Writes the text of a VerificaInputPivProcess code (-41..-16) into dst
 * (MAX_CHAR bytes); other codes leave dst untouched.  Returns 0. */
KY_EXPORT int Err_VerificaInputPivProcess(int code, char *dst);

/* Codes of Process (process.h). */
#define PIV_ERR_FEW_VALID (-5)       /* fewer than 1 % of the grid valid after a pass */
#define PIV_ERR_FEW_COMPUTED (-6)    /* as PIV_ERR_FEW_VALID, most windows not computed */
#define PIV_ERR_INITIAL_FIELD (-7)   /* the initial field does not fit the final grid */
#define PIV_ERR_IMAGE_INTERP (-10)   /* image-interpolation code without a deformation kernel */
#define PIV_ERR_VEL_INTERP (-11)     /* velocity-interpolation code out of range */
#define PIV_ERR_SETTINGS (-12)       /* the settings check refused the record */
#define PIV_ERR_STRAIGHTENING (-13)  /* straightening with a code that does not deform */
#define PIV_ERR_STOPPED (-1000)      /* the progress callback asked to stop */

/* Codes of Process's own check of the settings it is handed. */
#define PIV_ERR_WINDOWS (-14)      /* per-pass vectors missing/empty, windows or steps out of range */
#define PIV_ERR_GRID (-15)         /* a pass with fewer than 2 x 2 grid points */
#define PIV_ERR_PASSES (-16)       /* pass counts out of range */
#define PIV_ERR_SCALES (-17)       /* dt, RisX, RisY zero or not finite */
#define PIV_ERR_IMAGES (-18)       /* images missing, size out of range, negative window origin */
#define PIV_ERR_WINDOW_TYPES (-19) /* window types or velocity-update sizes out of range */
#define PIV_ERR_NOISE (-20)        /* noise removal on passes that do not deform the images */

/* Writes the text of a code returned by Process (-1, -5, -6, -7, -10, -11,
 * -12, -13, -14 .. -20, -1000) into dst (MAX_CHAR bytes); other codes leave
 * dst untouched.  Returns 0. */
KY_EXPORT int Err_PivProcess(int code, char *dst);

/* ======================= PIV_State ======================= */

/* Final-grid rule: with L the last element of a vector,
 *   Gc = (ImgW - L(WCellaVec)) / L(WOverlapVec),
 *   Gr = (ImgH - L(HCellaVec)) / L(HOverlapVec),
 * the window terms replaced by L(WOverlapVec), L(HOverlapVec) with
 * FlagBordo.  The last pass has at most Gc + 1 columns and Gr + 1 rows.
 * 0, or -1 when a vector is missing or a final step is below 1. */
KY_EXPORT int CalcGrigliaFinale(const PIV_Input *p, int *Gr, int *Gc);

/* Size used for the state's grid matrices: the final-grid rule, raised to
 * the largest grid of any pass when an earlier pass would have a finer grid
 * (records that skipped VerificaInputPivProcess), and never below 0.  With
 * a checked record it equals CalcGrigliaFinale.  0 or -1 as above (also for
 * a step below 1 anywhere). */
KY_EXPORT int CalcGrigliaAlloc(const PIV_Input *p, int *Gr, int *Gc);

/* Allocates the state's grid matrices, zero-filled: u, v, uSec, vSec,
 * SemiDimAdapt of (Gr + 3) x (Gc + 3) by CalcGrigliaAlloc; FCl, sn, Info,
 * x, y of that size, or of (ImgH + 2) x (ImgW + 2) when FlagPixel is set.
 * 0; -1 when a size cannot be computed or memory runs out (the matrices
 * made are then released and NULL). */
KY_EXPORT int AllocaMatriciGriglia(PIV_State *s);

/* Derives the per-run thresholds from the working copy just taken from the
 * caller's record: SogliaStd = SogliaStd^2, SOGLIANOISE = SogliaNoise,
 * SOGLIASTD = (new SogliaStd)^2.  Call once per run.  0, or -1 for NULL. */
KY_EXPORT int InitSoglieState(PIV_State *s);

/* Releases the result matrices (sn, FCl, Info, x, y, u, v, uPix, vPix),
 * then everything else as DeAllocaMem, the record included.  Returns -1
 * (also for NULL). */
KY_EXPORT int DeAllocaTutto(PIV_State *s);

/* After a successful run whose results passed to the caller's OutputVar:
 * releases every matrix that did not pass (with FlagPixel the grid u, v;
 * otherwise uPix, vPix; always uSec, vSec, SemiDimAdapt, working, input,
 * copy and coefficient images, PesiVel, DxRad, DyRad), then the record
 * itself (free).  sn, FCl, Info, x, y are not touched.  Returns -1 (also
 * for NULL). */
KY_EXPORT int DeAllocaMem(PIV_State *s);

/* ======================= OutputVar / ProcData ======================= */

/* Zeroes the whole record.  0 (also for NULL). */
KY_EXPORT int InitOutVar(OutputVar *o);

/* Releases x, y, u, v, sn, FCl, Info, z, w where non-NULL and sets them to
 * NULL.  0. */
KY_EXPORT int FreeOutVarVect(OutputVar *o);

/* FreeOutVarVect, DeAllocaProcessingData on Proc, then zeroes the record.
 * 0. */
KY_EXPORT int FreeOutVar(OutputVar *o);

/* NumIt = n and thirteen new vectors of n entries (not initialised).  On
 * failure releases those made and returns -1; else 0.  n below 0 is -1. */
KY_EXPORT int AllocProcessingData(ProcData *pd, int n);

/* NumIt += n and every vector resized to the new NumIt keeping its
 * contents (new entries zeroed).  On failure all vectors are released and
 * -1 returned; else 0. */
KY_EXPORT int ReAllocProcessingData(ProcData *pd, int n);

/* Releases each non-NULL vector and sets it to NULL (NumIt unchanged).
 * 0, or -1 for pd NULL. */
KY_EXPORT int DeAllocaProcessingData(ProcData *pd);

/* ======================= StatVar ======================= */

/* Sizes the statistics on the final grid of inp (dense ImgH x ImgW when
 * NIterazioni < 0), exchanges NCol and NRig when rot is odd, allocates the
 * matrices of ModoStat (ModoStat and FlagTutti are the caller's) and zeroes
 * them.  0; -1 when memory runs out, bit 4 comes without bit 2, or the grid
 * cannot be sized (missing vectors, steps below 1, fewer than one point);
 * the record is then released. */
KY_EXPORT int InitStat(StatVar *st, const PIV_Input *inp, int rot);

/* Zeroes every allocated matrix and sets NCampi = 0.  0. */
KY_EXPORT int ZeroStat(StatVar *st);

/* Adds one field.  The first field (NCampi 0) gives x, y (and z with bit 4).
 * A point is summed when |Info - info| < 0.001 or FlagTutti is 1, and
 * counted in NumVet only in the first case.  Points outside the statistics
 * grid are ignored.  NCampi += 1.  0. */
KY_EXPORT int SumStat(const OutputVar *o, StatVar *st, Vok_Real info);

/* Turns the sums into means, variances and covariances; points never valid
 * (with FlagTutti != 1) take the mean of their clipped 3 x 3 neighbourhood,
 * in raster order, and NumVet 1.  0. */
KY_EXPORT int CalcStat(StatVar *st);

/* Releases the non-NULL matrices and sets all thirteen to NULL (the ints
 * unchanged).  0. */
KY_EXPORT int DeallocStat(StatVar *st);

KY_EXTERN_C_END

#endif /* KOVRA_PIV_RECORDS_H */
