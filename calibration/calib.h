/* Kovra - the calibration record, its arrays, its files and its error texts.
 *
 * ---------------------------------------------------------------------------
 * THE RECORD
 *
 * `Calib` is the single data record of a calibration: where the target
 * images come from and where results go, the cameras and their constants,
 * the geometry of the dotted target, the dot-search settings, every plane's
 * search state, the image and world position of every grid node of every
 * plane, the flat point lists handed to the solver, the optimiser options and
 * the figures of the last residual evaluation.  Every calibration operation
 * takes a `Calib *` and works on it in place.
 *
 * Counts and indices
 *   NCam cameras, Numpiani_PerCam planes per camera, Numpiani =
 *   Numpiani_PerCam * NCam planes in all; plane k = p + Numpiani_PerCam * c
 *   is plane p of camera c (camera 0's planes first).
 *   Per-plane arrays hold Numpiani + 1 entries (the extra one is the end mark
 *   of nPointsPlane; elsewhere it carries nothing).
 *   A plane's grid has W[k] columns and H[k] rows of nodes; node (col, row)
 *   has index j = col * H[k] + row; the centre node (W/2, H/2) is the
 *   target's origin dot.  Point matrices are [Numpiani][DimMat + 1].
 *
 * flagPlane bits: 1 points to find, 2 origin not found, 4 finder to set up
 *   (InitCalib sets 7; 0 means the plane is ready).
 * flag values of a node: 0 empty, 1 valid point, 4 removed by the user,
 *   8 outside the removal limits.  Only value 1 enters the flat vectors, the
 *   statistics and the points files.
 *
 * Ownership: every array belongs to the record.  The aligned blocks
 * (per-plane arrays, PuTrovaCC, costPlanes, point matrices, the imgPlane
 * table, cost, ccWin, ccTpl, ccMask) are freed with handmade_aligned_free;
 * cam, the imgRoot table and its buffers and the five flat vectors are plain
 * heap blocks (free).  The pixels behind imgPlane[k] belong to whoever
 * supplied them: only the row tables are the record's.  Every release sets
 * the pointer to null.  Allocators do not initialise contents.
 *
 * A record that is all zero owns nothing and may be handed to every release
 * function.
 *
 * ---------------------------------------------------------------------------
 * ALLOCATION AND RESET (all return int, 0 success)
 *
 *   InitCalibVett(c)     nulls every array pointer (no free); -1 null record.
 *   InitParOptTarvo(o)   optimiser defaults (table at ParOptTarvo); 0.
 *   AllocaCalibOr(c)     releases the per-plane arrays, then allocates them
 *                        for Numpiani planes (Numpiani + 1 entries each, the
 *                        imgRoot table with one zeroed 1024-byte buffer per
 *                        plane); -1 (everything released) on failure or a
 *                        negative Numpiani.
 *   deAllocaCalibOr(c)   frees the per-plane arrays, NumpianiOr = Numpiani;
 *                        -1 null record.
 *   AllocaCalibPos(c)    frees imgPlane and cost, DimMat = -1, NumpianiPos =
 *                        Numpiani, sizes the point matrices (AzzeraPiano),
 *                        allocates the imgPlane table (Numpiani + 1 null
 *                        entries) and cost [NCam][2 * NumCostCalib_All],
 *                        then allocaCCMask; -8 on failure (table and cost
 *                        freed).
 *   deAllocaCalibPos(c)  frees imgPlane tables and cost; 0.
 *   AzzeraPiano(c)       need = largest H * largest W over the planes; when
 *                        need <= DimMat clears plane `piano` (bit 1 in its
 *                        flagPlane, node flags 0); otherwise DimMat = need,
 *                        AllocaMat, bit 1 in every flagPlane, every node
 *                        flag 0 and every plane's W, H set to the largest.
 *                        0 or -8 (also when need * Numpiani exceeds
 *                        KY_CALIB_MAX_NODES).
 *   AllocaMat(c)         X, Y, Xc, Yc, x, y (double) and flag (int), each
 *                        [Numpiani][DimMat + 1]; -8 (all freed) on failure.
 *   DeAllocaMat(c)       frees the seven; -1 null record.
 *   AllVect(c)           the five flat vectors, Numpiani * DimMat + 1 doubles
 *                        each (order xAll, yAll, XAll, YAll, zAll); -1 at the
 *                        first failure (earlier ones stay allocated).
 *   DeallocaVect(&c->XAll) frees and nulls XAll, YAll, xAll, yAll, zAll; 0.
 *   DeallocaCalib(c)     cam, point matrices, imgPlane tables, cost and the
 *                        per-plane arrays; 0.
 *   DeallocaTuttoCalib(c) DeallocaCalib, the flat vectors, ccWin, ccTpl,
 *                        ccMask, and the correlation plans; 0.
 *   InitCalib(c)         flagPlane[k] = 7 for every plane, piano = 0,
 *                        WinH = WinW = raggioInizialeRicerca; returns
 *                        InitTrovaPunto(c) (calibration/spots.h).
 *   AzzeraMemoriaPiano(c), AzzeraMemoriaTuttiPiani(c): bit 1 in flagPlane of
 *                        plane `piano` / every plane and their node flags
 *                        cleared; 0.
 *   allocaCCMask(c)      DimWinCC from min(WinH, WinW) (table below); when it
 *                        changed, ccMask is missing or was made for another
 *                        Numpiani: ccMask [Numpiani][D][D] floats made again,
 *                        bit 4 set in every flagPlane, NumpianiMask =
 *                        Numpiani.  0 or -8.
 *   DimWinCCFromWin(m)   the template side of a half window m: below 8 -> 9,
 *                        8-10 -> 15, 11-12 -> 21, 13-17 -> 25, 18-22 -> 35,
 *                        23-31 -> 45, 32-37 -> 63, 38-40 -> 75, 41-52 -> 81,
 *                        53-62 -> 105, 63 and above -> 125.
 *
 * ---------------------------------------------------------------------------
 * CONFIGURATION FILES
 *
 *   LeggiCfg(c, path, &perCamera) reads a calibration configuration with one
 *   of the tags "%TARVO01", "%TARVO00", "%SP00022", "%SP00021", "%SP00018",
 *   "%SP00016" into c, allocates the record and initialises each camera's
 *   constants; when the calibration type asks for it (TipoCal & 15 >= 2) the
 *   cameras' ".cal" files are read back from percorso.  On success
 *   *perCamera is 1 for the tags with per-camera plane lines ("%TARVO01",
 *   "%SP00022", "%SP00018") and 0 otherwise.  Returns
 *     0       success
 *     -1000   the file cannot be opened (record untouched)
 *     -2000   the tag cannot be read or is unknown (record released)
 *     -L      line L (tag line = 1, comments counted) cannot be read or is
 *             invalid: unparsable, a calibration-type vector with fewer than
 *             6 values, a polynomial model line with fewer than 4 values, a
 *             camera vector that is empty or longer than KY_CALIB_MAX_CAM, a
 *             plane count below 1 or above KY_CALIB_MAX_PLANES, an
 *             extension longer than 7 characters, a per-camera line with
 *             fewer values than it needs, a spot spacing beyond an int or
 *             whose grid is too large for the image, a polynomial degree
 *             outside 0..KY_CALIB_MAX_DEG
 *     -(L+1)  the plane-pose vector on line L does not have 6 values
 *     2       the model type is unknown
 *     1       an allocation failed
 *     -2994   a non-polynomial model line has fewer than 3 values
 *     -2999   a camera-constants file cannot be opened
 *     -2998   its tag is not "%SP00015"
 *     -3000-n its n-th line after the tag cannot be read (or its count is
 *             below the record's)
 *     -2997   its model type differs from FlagCal, or a polynomial file's
 *             count or degree limits do not fit the row (LeggiCostCal)
 *   The configuration file is closed on every return.  After a failure past
 *   the tag the record may be partly allocated: release it or read again.
 *
 *   Value lines in reading order (N: tags with extension and camera lines
 *   "%TARVO01", "%TARVO00", "%SP00022", "%SP00021"; T: tags with the
 *   calibration-type line "%TARVO01", "%TARVO00"; A: the per-camera tags):
 *     path of the images; [N] extension (else ".b16"); [N] cameras, a
 *     vector or one number (else one camera, -1); output path; output root;
 *     FlagCam; pasX; pasY; FlagPos; Threshold; search radius (A) or spot
 *     diameter d (others: radius (int)(2.5 d), at least 10); [T] [Type F_Ph
 *     F_Pl F_Sa P_Cyl P_Ph] (TipoCal = Type + 16 P_Cyl + 4096 (F_Ph != 0) +
 *     8192 (F_Pl != 0) + 16384 (F_Sa != 0)); [type model values]; ImgW;
 *     ImgH; ColPart; RigaPart; TipoTarget (outside T a negative value -t
 *     carries the calibration type: 1 -> 12289, 2 -> 2, odd -> 8195 (+4096
 *     for 5, +16384 for 7), even -> 3 (+4096 for 6, +16384 for 8)); dx; dy;
 *     dz; planes per camera; then per plane the image root and either the
 *     pose [beta alpha gamma xc yc zc] (TipoCal & 15 != 0) or z, and in A,
 *     per camera, [X Y xShift yShift], [angCol angRow r0 c0 rows cols],
 *     [dCol dRig Up Do Le Ri] (W, H = 2 (int)(D / spacing) + 11, D the image
 *     diagonal).  A double target outside A gets, after each plane read, a
 *     generated plane dz behind it.  A spot spacing that rounds below 1
 *     pixel (SalvaFileCfg writes 0 for a plane never searched) marks a
 *     plane whose grid is still to be found: the spacings are kept as read
 *     and W = H = 1, as for the planes of files without per-camera lines,
 *     until its origin and grid directions are given (calcolaAng); the
 *     grid walk refuses such a plane (posizioneVok, KY_SPOT_ERR_SPACING).
 *
 *   Double vectors of these files (model line, plane poses, per-camera
 *   lines) are read as "[v1 v2 ...]" before the comma with every element a
 *   number; exponents keep their sign ("1.5e+01"), which the poses written
 *   by SalvaFileCfg ("%.14e") carry.  Model values (line 13) are written
 *   only into entries that the row holds (2 * NumCostCalib_All).  After
 *   the cameras' ".cal" files are read back, the derived constants of each
 *   row are computed (InitCostMappFunction), the record's fMapp unchanged.
 *
 *   SalvaFileCfg(c, planeOnly, name) writes c as "%TARVO01" (planeOnly 0,
 *   "_Mod" inserted before the extension of name) or as "%TARVO00" holding
 *   only the first plane ("_Piano").  The extension is the text from the
 *   last '.' after the last directory separator; a name without one gets
 *   the suffix at its end.  The composed name is left in NomeFileAttuale.
 *   The origins of the per-camera lines are written less ColPart and
 *   RigaPart, which the reader adds back.  0; -2 when the file cannot be
 *   created or the composed name does not fit 1023 bytes; -1 for a record
 *   without its arrays; KY_CALIB_ERR_CFG_UNREADABLE, no file created, when
 *   a value would not read back (CalibCfgUnreadable).
 *
 *   CalibCfgUnreadable(c, planeOnly, text) tells whether SalvaFileCfg(c,
 *   planeOnly, ...) would write a file that LeggiCfg reads back as it was
 *   written: 0 when it would; KY_CALIB_ERR_CFG_UNREADABLE with, when text
 *   is not null, "The configuration would not read back: <field> <why>\n"
 *   in text (MAX_CHAR bytes) for the first field that would not: a text
 *   (percorso, EstensioneIn, percorsoOut, NomeFileOut, imgRoot[p]) that
 *   begins with '%', holds a comma or a line end, is not terminated or
 *   makes its line longer than 1023 characters; a number written (pasX,
 *   pasY, Threshold, dx, dy, dz, the model constants of camera 0, z[p] or
 *   costPlanes[p][i], XOr[k], YOr[k], angCol[k], angRow[k]) that does not
 *   read back finite; a polynomial degree limit outside
 *   0..KY_CALIB_MAX_DEG; NCam or Numpiani_PerCam beyond what a file holds;
 *   spacings whose grid is too large for the image size.  -1 for a record
 *   without its arrays.  The values the reader accepts whatever their
 *   meaning are written as they are: empty texts, zero spacings (a plane
 *   whose grid is still to be found), zero model constants.
 *
 *   ScriviCfgParOptTarvo(o) / LeggiCfgParOptTarvo(o): "Tarvo_Opt.cfg" in the
 *   current directory, tag "%TaRVo01".  Writer: 0 or -2.  Reader: 0, -1000,
 *   -2000, -L (o changed only when the whole file was read).  The Path
 *   variants take the file name.
 *
 * ---------------------------------------------------------------------------
 * CONSTANTS, RESIDUAL AND POINT FILES
 *
 *   Camera-constants file ".cal", tag "%SP00015": name percorsoOut +
 *   NomeFileOut + abs(cam[c]) + ".cal"; comment lines (point count and
 *   errors, the largest-error point, and for the pinhole and cylinder
 *   families a summary of the model), then "FlagCal," and "NumCostCalib,"
 *   value lines, then the NumCostCalib stored constants one a line
 *   ("%.14e,"), then (TipoCal & 15 = 1 or 2) the plane poses, then a single
 *   '%' with no line end.  The model summary is written only for rows that
 *   hold at least 28 entries (it quotes entries up to 27).
 *
 *   LeggiCostCal(path, flagCal, num, row) reads a ".cal" file back: the tag,
 *   the model type and count, then num constants into row[0 .. num-1].
 *   0, or -2999 not opened, -2998 bad tag, -2997 model type differs from
 *   flagCal (tested as soon as it is read), -3000 - n when line n after the
 *   tag (comments counted) cannot be read or, for the count line, when the
 *   file holds fewer than num constants.  Once the constants are read,
 *   -2997 also when a polynomial file (types 1-3) does not fit its row:
 *   its count is not num, or its degree limits (entries 1-3) are not whole
 *   numbers in 0..KY_CALIB_MAX_DEG asking for exactly num constants (the
 *   evaluators index a row by its limits); -3000 - n of the last constant
 *   line when the row read fails VerificaCostCalib (mapping.h: sizes or
 *   offsets of a polynomial or B-spline row that reach beyond it).  row is
 *   written only on success.  The file is always closed.
 *
 *   World point of a valid node j of plane k (plane p of camera c): x, y
 *   less the origin shift (xOrShift * pasX, yOrShift * pasY), z[k]; moved by
 *   the pose costPlanes[p] (beta, alpha, gamma in degrees, xc, yc, zc) when
 *   TipoCal & 15 != 0.  Measured image point: X + ColPart, Y + RigaPart.
 *
 *   Stat(c, write)    maps every valid node through fMapp with its camera's
 *                     row: Xc, Yc, Npti, Errrms (0/0 without points), ErrMax,
 *                     jMax, kMax (the first largest), xMax, yMax, zMax, XMax,
 *                     YMax; with write != 0 one residual CSV per camera
 *                     (percorsoOut + "Residual" or, TipoCal & 15 = 2,
 *                     "Plane_Residual" + "_" + NomeFileOut + "_cam" + n +
 *                     ".csv"; lines x,y,z,X,Y,Xc-X,Yc-Y,e).  0, -2 when a
 *                     file cannot be made (no further lines are written),
 *                     -1 for a record without its arrays or evaluator.
 *   salvacost(c)      one ".cal" file per camera; 0, -2, or -1 for a record
 *                     without constants.
 *   writePoints(c)    searches every plane again (posizioneVok, then the
 *                     removal limits; nodes removed by the user stay
 *                     removed) and writes "x,y,z,X,Y" CSV files: per camera
 *                     percorsoOut + "Punti_" + NomeFileOut + n + ".csv"
 *                     (world points after the pose), per plane percorsoOut +
 *                     imgRoot + ".csv" (or + "_" + z + ".csv" for a double
 *                     target; points without the pose).  Names are composed
 *                     in Buffer.  0; the search code with its text in
 *                     NomeFileAttuale; -2 with "Error opening file <name>".
 *   SalvaLineofsight(c, out, user): per camera "%s%s%d.bin" (percorsoOut,
 *                     NomeFileOut, n): int64 ImgH, int64 ImgW, then for each
 *                     column X (outer) and row Y the two float points
 *                     (x, y, z) of the pixel's line of sight between the
 *                     planes z = -2 Rint and +2 Rint (Rint = cost[21]); NaN
 *                     first value where none was found.  Progress text to
 *                     out every 0.5 s of processor time.  0, -1 memory or
 *                     bad sizes, -2 file.
 *   SalvaLineofsight1(c): records (uint16 Y, uint16 X, 6 float32) of the
 *                     pixels Y >= 500, X >= 500 whose line of sight is
 *                     found, then an int64 count.  0 or -2.
 *
 * ---------------------------------------------------------------------------
 * ERROR TEXTS
 *
 *   Err_Calib(dst, code, ...) writes the text of a calibration code into dst
 *   (MAX_CHAR bytes).  Common codes -1, -5, -6, -7, -8, -11, -13, -14 go to
 *   Err_Comuni with their arguments; -3015 (char *name), -3016 (int sub,
 *   char *name) and -3017 (int sub, char *name) have their own texts.  0 for
 *   a code of the family (written or not), -1 for an unknown code (dst left
 *   as it was); a null dst returns 0 at once.  A null name is written as the
 *   empty text.  The camera-constants texts (-2997 ... -3000) quote Buffer.
 *   The solver's results (calibration/solver.h) have -3017 sub-code texts:
 *   -2996 and -3018 (model type), -3019 memory ran out in the solver,
 *   -3020 too few points for a camera, -3021 an incomplete record, -1000 the
 *   run was stopped.
 *
 *   Buffer: process-wide name buffer in which the configuration reader
 *   composes the name of each camera-constants file it opens and the points
 *   writer the name of each points file it creates.
 */
#ifndef KOVRA_CALIB_H
#define KOVRA_CALIB_H

#include <fftw3.h>
#include <stdint.h>

#include "core/kovra_types.h"

/* Limits on counts read from configuration files, checked before anything
 * is sized from them. */
#define KY_CALIB_MAX_CAM 64
#define KY_CALIB_MAX_PLANES 10000
#define KY_CALIB_MAX_DEG 20
/* Largest number of grid nodes (all planes together) a record is sized for. */
#define KY_CALIB_MAX_NODES (1LL << 26)
/* Largest number of stored constants accepted from a ".cal" file. */
#define KY_CALIB_MAX_COST 1000000

/* flagPlane bits */
#define KY_PLANE_POINTS 1
#define KY_PLANE_ORIGIN 2
#define KY_PLANE_FINDER 4

KY_EXTERN_C_BEGIN

/* The three FFT plan handles of a correlation caller: forward transform of
 * each operand and the inverse transform. */
typedef struct CorrPlans {
  fftwf_plan pA;
  fftwf_plan pB;
  fftwf_plan pInv;
} CorrPlans;

/* Optimiser options ("Tarvo_Opt.cfg"); defaults set by InitParOptTarvo. */
typedef struct ParOptTarvo {
  double OutputInterval;    /* 0.25   seconds between solver progress outputs */
  int MaxItPowell;          /* 2000   maximum Powell iterations */
  double TolMin;            /* 1e-20  tolerance for minimisation */
  int NumRepPraxis;         /* 100    times PRAXIS is repeated */
  double MaxDeltaErrPraxis; /* 1e-5   maximum delta error for PRAXIS */
  double TolMinPlane;       /* 1e-10  plane calibration: initial tolerance */
  double MaxDeltaErrPlane;  /* 1e-7   plane calibration: maximum delta error */
  int NumItExtPlane;        /* 200    plane calibration: external iterations */
  int NumItIntPlane;        /* 100    plane calibration: internal iterations */
  double TolMinAcc;         /* 0.8    convergence acceleration: tolerance */
  double MaxDeltaErrAcc;    /* 0.3    convergence acceleration: delta error */
} ParOptTarvo;

typedef struct Calib Calib;

/* Progress sink of the calibration solver: (flag, text, user data, null). */
typedef int (*fptrSolverOut)(int flag, char *text, void *userData, void *reserved);

/* Spot finder: searches plane `piano` near (row, col); writes the sub-pixel
 * column to *X and row to *Y; 0 when found, negative otherwise. */
typedef int (*fptrTrovaPunto)(Calib *c, int row, int col, double *X, double *Y);

struct Calib {
  int *cam;             /* NCam camera numbers (heap) */
  double *XOr, *YOr;    /* per plane: image column, row of the origin dot */
  double *z;            /* per plane: world z (mm) */
  double *angCol, *angRow; /* per plane: image angle of the column / row step */
  int *xOrShift, *yOrShift; /* per plane: world origin shift in grid steps */
  int *remPointsUp, *remPointsDo, *remPointsLe, *remPointsRi; /* removal limits */
  int *W, *H;           /* per plane: grid columns, rows */
  int *dColPix, *dRigPix; /* per plane: dot distance (pixels) column / row */
  int *nPointsPlane;    /* per plane: start of each plane's points */
  int *flagPlane;       /* per plane: state bits */
  int **PuTrovaCC;      /* [Numpiani + 1][4]: first row, first column, rows, columns */
  double **costPlanes;  /* [Numpiani + 1][6]: beta, alpha, gamma (deg), xc, yc, zc (mm) */
  char **imgRoot;       /* Numpiani heap buffers of MAX_CHAR bytes */
  double **X, **Y;      /* [Numpiani][DimMat + 1] found image column / row */
  double **Xc, **Yc;    /* mapped image position (last evaluation) */
  double **x, **y;      /* world x, y of each node */
  int **flag;           /* node state */
  unsigned short ***imgPlane; /* Numpiani + 1 row tables (pixels are the caller's) */
  double **cost;        /* [NCam][2 * NumCostCalib_All] camera constants */
  float **ccWin, **ccTpl; /* correlation finder window and template (padded FFT arrays) */
  float ***ccMask;      /* [Numpiani][DimWinCC][DimWinCC] dot pictures */
  CorrPlans ccPlans;    /* plans over ccWin and ccTpl */
  ParOptTarvo ParOpt;   /* optimiser options */
  double *XAll, *YAll, *xAll, *yAll, *zAll; /* flat vectors, Numpiani * DimMat + 1 */
  char Tag[8];          /* tag of the last configuration read (not terminated) */
  char percorsoOut[MAX_CHAR]; /* output path (prefix of written names) */
  char NomeFileOut[MAX_CHAR]; /* root of output names */
  char EstensioneIn[8];       /* extension of the input images */
  char percorso[MAX_CHAR];    /* path of the images and of read-back .cal files */
  char NomeFileAttuale[MAX_CHAR]; /* name last composed for writing */
  int NCam;
  double PercErrMax;          /* relative tolerance of the grid walk */
  int raggioInizialeRicerca;  /* spot search radius (pixels) */
  int TipoTarget;             /* 0 single plane, 1 double target */
  double dx, dy, dz;          /* offsets of a double target's second plane */
  int FlagCam;                /* kept for the host */
  long ColPart, RigaPart;     /* image part origin in the camera image */
  long TipoCal;               /* calibration procedure and option bits */
  int FlagCal;                /* mapping-function type */
  fptrMapp fMapp;             /* evaluator of FlagCal */
  int NumCostCalib, NumCostCalib_All;
  int Numpiani_PerCam, Numpiani;
  int NumpianiMask;           /* planes for which ccMask was made */
  int NumpianiOr;             /* planes for which the imgRoot buffers were made */
  int NumpianiPos;            /* planes for which the imgPlane table was made */
  double pasX, pasY;          /* dot spacing (mm) */
  long ImgW, ImgH;            /* image size (pixels) */
  int WinH, WinW;             /* half sizes of the spot search window */
  fptrTrovaPunto fTrovaPunto; /* installed spot finder */
  double Threshold;
  int FlagPos;                /* spot finder choice */
  int piano;                  /* current plane */
  int DimMat;                 /* nodes per plane in the point matrices; -1 not sized */
  int Npti;                   /* valid nodes at the last count */
  int NptiCorr, NptiNew;      /* host's */
  int jMax, kMax;             /* node and plane of the largest residual */
  double xMax, yMax, zMax;
  double XMax, YMax;
  double Errrms, ErrMax;
  int DimWinCC;               /* side of the correlation template */
};

/* ---- process-wide name buffer ------------------------------------------ */
KY_EXPORT extern char Buffer[MAX_CHAR];

/* ---- allocation and reset ---------------------------------------------- */
/* A null record, or a record without the arrays that the function reads
 * (also the file and statistics routines below). */
#define KY_CALIB_ERR_RECORD (-1)
/* The per-plane arrays, the flat vectors or a line-of-sight table cannot be
 * allocated, or their size is out of range. */
#define KY_CALIB_ERR_MEMORY (-1)
/* The point matrices, the imgPlane table, the constants rows or the template
 * stack cannot be allocated, or the grid is larger than KY_CALIB_MAX_NODES. */
#define KY_CALIB_ERR_ARRAYS (-8)

KY_EXPORT int InitCalibVett(Calib *c);
KY_EXPORT int InitParOptTarvo(ParOptTarvo *o);
KY_EXPORT int AllocaCalibOr(Calib *c);
KY_EXPORT int deAllocaCalibOr(Calib *c);
KY_EXPORT int AllocaCalibPos(Calib *c);
KY_EXPORT int deAllocaCalibPos(Calib *c);
KY_EXPORT int AzzeraPiano(Calib *c);
KY_EXPORT int AllocaMat(Calib *c);
KY_EXPORT int DeAllocaMat(Calib *c);
KY_EXPORT int AllVect(Calib *c);
KY_EXPORT int DeallocaVect(double **XAll);
KY_EXPORT int DeallocaCalib(Calib *c);
KY_EXPORT int DeallocaTuttoCalib(Calib *c);
KY_EXPORT int InitCalib(Calib *c);
KY_EXPORT int AzzeraMemoriaPiano(Calib *c);
KY_EXPORT int AzzeraMemoriaTuttiPiani(Calib *c);
KY_EXPORT int allocaCCMask(Calib *c);
KY_EXPORT int DimWinCCFromWin(int m);

/* ---- error texts -------------------------------------------------------- */
/* Codes that Err_Calib formats with their own arguments. */
#define KY_CALIB_ERR_MAPPING_FILE (-3015) /* unknown mapping function; (char *name) */
#define KY_CALIB_ERR_CFG_VALUE (-3016)    /* a configuration value; (int sub, char *name) */
#define KY_CALIB_ERR_SUB (-3017)          /* the text of a sub-code; (int sub, char *name) */
/* Sub-codes of KY_CALIB_ERR_SUB that the facade produces. */
#define KY_CALIB_ERR_SEARCH_TYPE (-2993)  /* unknown type of search */
#define KY_CALIB_ERR_PLANE_MISSING (-2995) /* a plane's origin was not found */
/* Err_Calib does not know the code (dst left as it was). */
#define KY_CALIB_ERR_UNKNOWN_CODE (-1)

KY_EXPORT int Err_Calib(char *dst, int code, ...);

/* ---- configuration files ------------------------------------------------ */
/* LeggiCfg also returns KY_ERR_CFG_OPEN, KY_ERR_CFG_TAG (core/kovra_types.h)
 * and minus the number of a failing line; the camera-constants codes are
 * LeggiCostCal's (below). */
#define KY_CALIB_ERR_CFG_MEMORY 1          /* an allocation failed */
#define KY_CALIB_ERR_CFG_MODEL 2           /* FlagCal is not a known model type */
#define KY_CALIB_ERR_PINHOLE_PARAMS (-2994) /* a non-polynomial model line has fewer than 3 values */
/* A file cannot be created or written, or its composed name does not fit
 * MAX_CHAR (also the constants, residual, points and line-of-sight files). */
#define KY_CALIB_ERR_FILE (-2)
/* SalvaFileCfg, CalibCfgUnreadable: a value of the record would not read
 * back (no file written). */
#define KY_CALIB_ERR_CFG_UNREADABLE (-3)

KY_EXPORT int LeggiCfg(Calib *c, const char *path, int *perCamera);
KY_EXPORT int SalvaFileCfg(Calib *c, int planeOnly, const char *name);
KY_EXPORT int CalibCfgUnreadable(const Calib *c, int planeOnly, char *text);
KY_EXPORT int ScriviCfgParOptTarvo(const ParOptTarvo *o);
KY_EXPORT int LeggiCfgParOptTarvo(ParOptTarvo *o);
KY_EXPORT int ScriviCfgParOptTarvoPath(const ParOptTarvo *o, const char *path);
KY_EXPORT int LeggiCfgParOptTarvoPath(ParOptTarvo *o, const char *path);

/* ---- constants, residual and point files -------------------------------- */
/* LeggiCostCal (and LeggiCfg, which reads the cameras' ".cal" files back). */
#define KY_CALIB_ERR_CAL_TYPE (-2997) /* model type differs, or a polynomial file does not fit its row */
#define KY_CALIB_ERR_CAL_TAG (-2998)  /* the tag is not "%SP00015" */
#define KY_CALIB_ERR_CAL_OPEN (-2999) /* the file cannot be opened (or its name does not fit) */
/* KY_CALIB_ERR_CAL_READ - n: line n after the tag cannot be read, holds too
 * few constants or a row that fails VerificaCostCalib. */
#define KY_CALIB_ERR_CAL_READ (-3000)

KY_EXPORT int Stat(Calib *c, int write);
KY_EXPORT int salvacost(Calib *c);
KY_EXPORT int writePoints(Calib *c);
KY_EXPORT int LeggiCostCal(const char *path, int flagCal, int num, double *row);
KY_EXPORT int SalvaLineofsight(Calib *c, fptrSolverOut out, void *user);
KY_EXPORT int SalvaLineofsight1(Calib *c);

/* ---------------------------------------------------------------------------
 * PLANE GEOMETRY, GRID SIZES AND START CONSTANTS (calib_geometry.cpp)
 *
 * Arithmetic on the record that sets up a calibration: the origin of a
 * plane guessed from the planes before it, the grid of every plane, the
 * number of constants of a polynomial model, the start constants of each
 * model and the origin shift of the image part.  Plane p is one of
 * 0 .. Numpiani - 1; "the origin of plane q is found" means value 2
 * (KY_PLANE_ORIGIN) is clear in flagPlane[q].  A function that fails
 * returns one of the CALGEO_ERR_ codes below; unless its entry says
 * otherwise the record is then unchanged.
 *
 *   CalibCopyGrid(c, p)  plane p (1 .. Numpiani - 1) takes dColPix,
 *                        dRigPix, angCol, angRow, W and H of plane p - 1;
 *                        piano = p.  0, CALGEO_ERR_RECORD.
 *   CalibSecondOrigin(c, p, x, y)  second plane of a double target: p must
 *                        be 1 (else CALGEO_ERR_PLANE) and the origin of
 *                        plane 0 found (else CALGEO_ERR_ORIGIN); then
 *                        XOr[1], YOr[1] = x, y, CalibCopyGrid(c, 1) and
 *                        the origin of plane 1 marked found.  0.
 *   CalibExtrapolateOrigin(c, p)  origin of plane p >= 2 (else
 *                        CALGEO_ERR_PLANE) on the line through the origins
 *                        of planes p - 2 and p - 1, at its z:
 *                        A[p] = A[p-1] + (A[p-2] - A[p-1]) (z[p] - z[p-1])
 *                        / (z[p-2] - z[p-1]) for A in XOr, YOr.  Needs the
 *                        origin of plane p - 1 found (CALGEO_ERR_ORIGIN)
 *                        and |z[p-2] - z[p-1]| >= 1e-8 (CALGEO_ERR_SAME_Z).
 *                        A guess outside the image (0 <= XOr < ImgW,
 *                        0 <= YOr < ImgH) stays stored and returns
 *                        CALGEO_ERR_OUTSIDE; otherwise CalibCopyGrid(c, p)
 *                        and the origin of plane p marked found.  0.
 *   CalibDoubleTargetOrigin(c, p)  origin of plane p >= 1 (else
 *                        CALGEO_ERR_PLANE) of a double target, the origin
 *                        of plane p - 1 found (else CALGEO_ERR_ORIGIN):
 *                          p = 1   plane 0's origin moved half a grid
 *                                  diagonal (dColPix[0] along angCol[0]
 *                                  plus dRigPix[0] along angRow[0], halved);
 *                          p = 2   plane 1's origin less the second-plane
 *                                  offset (dx / pasX, dy / pasY times the
 *                                  whole pixels of plane 1's grid
 *                                  diagonal, truncated), extrapolated to
 *                                  z[2] along the line to plane 0's origin;
 *                          p >= 3  A[p] = A[p-2] + (A[p-3] - A[p-1])
 *                                  (z[p] - z[p-2]) / (z[p-3] - z[p-1]).
 *                        Then CalibCopyGrid(c, p) and the origin of plane p
 *                        marked found; neither the image bounds nor the z
 *                        values are tested.  0.
 *   CalibGridNeed(c, &wMax, &hMax, &plane)  the grids that cover the image
 *                        diagonal D = sqrt(ImgW^2 + ImgH^2) with each
 *                        plane's dot spacing: 2 trunc(D / dColPix[k]) + 11
 *                        columns, 2 trunc(D / dRigPix[k]) + 11 rows; wMax,
 *                        hMax the largest over the planes (a side beyond
 *                        LLONG_MAX is given as LLONG_MAX).  0;
 *                        CALGEO_ERR_IMAGE for a negative image size;
 *                        CALGEO_ERR_SPACING (plane = the first plane) for
 *                        a spacing below 1 pixel; CALGEO_ERR_TOO_LARGE when
 *                        wMax * hMax * Numpiani exceeds KY_CALIB_MAX_NODES.
 *                        Any output pointer may be null.
 *   CalibSizeGrids(c)    W[k], H[k] of every plane set to those grids; the
 *                        codes of CalibGridNeed (nothing set on failure).
 *   CalibLargestGrid(c, &wMax, &hMax)  largest W times largest H over the
 *                        planes: the nodes per plane the point matrices
 *                        must hold; wMax, hMax (either may be null) the
 *                        largest W and H.  0 (sides 0) for a record
 *                        without W or H, or without planes.
 *   CalibPolyConstCount(flagCal, v, m, &numCost, &bad)  stored constants of
 *                        a polynomial model (flagCal 1, 2 or 3, else
 *                        CALGEO_ERR_MODEL) from the model values v[0 .. m-1]
 *                        = [type, limit x, limit y, limit z, ...]: with
 *                        n = NumCoefPGen(v) monomials, 2 n + 4 (type 1),
 *                        3 n + 3 (type 2), 2 round((v1+1)(v2+1)(v3+1)) + 4
 *                        (type 3).  CALGEO_ERR_FEW_VALUES when m < 4;
 *                        CALGEO_ERR_DEGREE (bad = index of the first one)
 *                        when a limit is not within 0 .. KY_CALIB_MAX_DEG.
 *                        numCost and bad may be null.
 *   CalibStartConstants(c, v, m, rowLen)  start constants of every camera
 *                        row (rowLen doubles each) from the model values
 *                        v[0 .. m-1] (the layouts of mapping/mapping.h):
 *                          FlagCal 1-3  [0] = 0.01, [1..3] = v[1..3]
 *                                       (CALGEO_ERR_FEW_VALUES when m < 4);
 *                          other, m <= 2  cost[0][0] = 0.01 and
 *                                       CALGEO_ERR_FEW_VALUES;
 *                          below 30     [0] = 0.01, [17] = v[1] (pixel
 *                                       ratio), [18] = v[2] (pixel size);
 *                          30 and up    [0] = 0.01, [26] = v[1], [27] =
 *                                       v[2]; [21..23] = v[3..5] with m >= 6,
 *                                       else 10, 10, 1; [17..20] = v[6..9]
 *                                       with m = 10, 0 with m = 6 .. 9, kept
 *                                       with fewer values.
 *                        The other entries are kept.  0;
 *                        CALGEO_ERR_SHORT_ROW when the model's entries do
 *                        not fit rowLen; CALGEO_ERR_RECORD without cost.
 *   CalibShiftOrigins(c, sign)  XOr[k] and YOr[k] of every plane moved by
 *                        ColPart and RigaPart: added for sign > 0 (image
 *                        part to full image pixels), subtracted for
 *                        sign < 0.  0, CALGEO_ERR_RECORD.
 *   CalibValidNodes(c)   number of nodes with flag 1 (valid points) over
 *                        every plane; 0 for a record without its matrices.
 *   CalibFitGrids(c, plane, beforeRealloc, user)  makes the point matrices
 *                        large enough for the grid of `plane` (every plane
 *                        for -1) when it does not fit DimMat, keeping the
 *                        nodes and flagPlane of the other planes whose grid
 *                        fitted: each node moves to the index of the same
 *                        offset from the grid centre in the larger grid
 *                        (AzzeraPiano gives every plane the largest grid;
 *                        nodes that fall outside are dropped).  `plane`
 *                        (every plane for -1) is left cleared with bit 1
 *                        set in flagPlane.  beforeRealloc(user), when not
 *                        null, runs just before the matrices are released
 *                        and made again.  0 when the grids fit (nothing
 *                        changed), 1 when the matrices were made again;
 *                        CALGEO_ERR_GRID for a grid with
 *                        W or H below 1 (nothing changed);
 *                        CALGEO_ERR_MEMORY when memory runs out (when it
 *                        is the matrices that cannot be made, they are
 *                        left released, DimMat as AzzeraPiano left it);
 *                        CALGEO_ERR_RECORD.
 *
 * CALGEO_ERR_RECORD: a null record, a plane outside 0 .. Numpiani - 1 or a
 * record without the arrays the function needs.
 */
#define CALGEO_ERR_RECORD (-1)     /* null record, plane out of range or arrays missing */
#define CALGEO_ERR_PLANE (-2)      /* the plane is not one this guess applies to */
#define CALGEO_ERR_ORIGIN (-3)     /* the origin of the plane before is not found */
#define CALGEO_ERR_SAME_Z (-4)     /* the two planes to extrapolate from share one z */
#define CALGEO_ERR_OUTSIDE (-5)    /* the guessed origin lies outside the image (kept) */
#define CALGEO_ERR_SPACING (-6)    /* a plane's dot spacing is below one pixel */
#define CALGEO_ERR_IMAGE (-7)      /* the image size is negative */
#define CALGEO_ERR_TOO_LARGE (-8)  /* the grids exceed KY_CALIB_MAX_NODES nodes */
#define CALGEO_ERR_MODEL (-9)      /* the model type is not a polynomial one */
#define CALGEO_ERR_DEGREE (-10)    /* a polynomial degree limit outside 0 .. KY_CALIB_MAX_DEG */
#define CALGEO_ERR_FEW_VALUES (-11) /* too few model values for the model */
#define CALGEO_ERR_SHORT_ROW (-12) /* a constants row too short for the model's entries */
#define CALGEO_ERR_GRID (-13)      /* a plane's grid has no columns or no rows */
#define CALGEO_ERR_MEMORY (-14)    /* the point matrices cannot be made */

/* Called by CalibFitGrids just before the point matrices are made again. */
typedef void (*fptrCalibHook)(void *user);

KY_EXPORT int CalibCopyGrid(Calib *c, int p);
KY_EXPORT int CalibSecondOrigin(Calib *c, int p, double x, double y);
KY_EXPORT int CalibExtrapolateOrigin(Calib *c, int p);
KY_EXPORT int CalibDoubleTargetOrigin(Calib *c, int p);
KY_EXPORT int CalibGridNeed(const Calib *c, long long *wMax, long long *hMax, int *plane);
KY_EXPORT int CalibSizeGrids(Calib *c);
KY_EXPORT long long CalibLargestGrid(const Calib *c, int *wMax, int *hMax);
KY_EXPORT int CalibPolyConstCount(int flagCal, const double *v, int m, int *numCost, int *bad);
KY_EXPORT int CalibStartConstants(Calib *c, const double *v, int m, int rowLen);
KY_EXPORT int CalibShiftOrigins(Calib *c, int sign);
KY_EXPORT long long CalibValidNodes(const Calib *c);
KY_EXPORT int CalibFitGrids(Calib *c, int plane, fptrCalibHook beforeRealloc, void *user);

KY_EXTERN_C_END

#endif /* KOVRA_CALIB_H */
