/* Kovra - the two three-component reconstruction batch runs: the
 * geometric run RedozeVUD and the Soloff run Soloff.  The methods and their
 * arithmetic are described in stereo/reconstruction.h.
 *
 * ===========================================================================
 * Main configuration files (syntax of core/cfgreader.h: the tag line, then
 * one value per value line, '%' lines are comments and count as lines)
 *
 *   #   geometric "%SP00008"/"%SP10008"   Soloff "%SP00009"/"%SP10009"
 *   1   nomecal (text)                     nomecal
 *   2   NomeCostPiano (text)               NomeCostPiano
 *   3   percorsocal (text)                 percorsocal
 *  (4)  FlagParallel, "%SP10008" only      FlagParallel, "%SP10009" only
 *   5   dp->FlagInt, dewarping kernel      dp->NumVetx, nodes along x
 *   6   dewarping mode m: inp->FlagRad =   dp->NumVety, nodes along y
 *       m % 2, dp->FlagCoordRad = m / 2
 *   7   salvarad                           (no such line)
 *   then, in both: FirstImg, LastImg, Digit, ImgRoot, InDir, InExt, OutRoot,
 *   OutDir, OutExt (texts), OutFlag, WrtFlag, RigaPart, ColPart, end row
 *   (dp->ImgH = value - RigaPart), end column (dp->ImgW = value - ColPart),
 *   dp->FlagZonaCom, dp->xinfZC, yinfZC, xsupZC, ysupZC (reals), FlagRis,
 *   dt (real), Sfas, FlagRotImg, inp->FlagLog, StatFlag, nomecfgPiv (text).
 *   Without the parallel line FlagParallel is 0.  Reals are read as doubles
 *   and kept as floats.  An empty value keeps the field as it was.
 *
 *   A real that is not finite, an end row or column whose difference does not
 *   fit an int, and a zero dt (Soloff; geometric unless FlagRis is 1, where dt
 *   is not used) are refused as bad values of their line.
 *
 *   LeggiCfgStereoMain(path, job, inp, dp), LeggiCfgSoloffMain(...)
 *       0; -1000 not opened; -2000 no tag line or a tag other than the two;
 *       -L line L cannot be read; the file is closed on every path.  The tag
 *       read is kept in job->Tag.
 *   LeggiCfgStereo(cfgPath, job, inp, dp, nameBuf, &tag),
 *   LeggiCfgSoloff(...)
 *       the main file, both ".cal" files (any earlier dp->cost is released
 *       first), the ".clz" file and the processing file nomecfgPiv
 *       (LeggiCfgPIVProc; inp's earlier per-pass vectors are released
 *       first), stopping at the first non-zero result, which is returned
 *       (2: the two cameras have different model types).  On failure
 *       nameBuf (MAX_CHAR) holds the failing file's name and tag points at
 *       the tag read from it (job->Tag, or inp->TagProc).
 *
 * The runs turn a reader failure into a text and return -1:
 *   -1000 "Error opening test cfg file %s"; -2000 'Error reading TAG of the
 *   .cfg file %s or TAG "%8.8s" unknown'; 2 and -4015 "Errore funzione di
 *   mappatura non prevista: File cfg  %s"; -8 from a ".cal" file that left
 *   no constants matrix, and -3000 (processing vectors), "Error allocating
 *   memory in %s " (-8 from any other file is line 8); -3001 (processing
 *   file whose windows make no pass) "Error piv process number -3001 cfg
 *   %s: ..."; any other -L "Error reading line L of cfg file %s".
 *
 * ===========================================================================
 * Checks (first failing check wins; Err_Disparity -4018 gives the text)
 *
 *   VerificaDatiStereo(job, dp)             VerificaDatiSoloff(job, dp)
 *   -1  FlagInt not a dewarping kernel      -10 FlagRis is 1
 *       (1, 2, 5, 6, 7, 10, 22..50, 52..70)  -3  LastImg < FirstImg
 *   -2  salvarad > 1                         -4  Digit > 10
 *   -3  LastImg < FirstImg                   -5  OutFlag > 1
 *   -4  Digit > 10                           -7  ImgW < 1 or ImgH < 1
 *   -5  OutFlag > 1                          -9  StatFlag > 1
 *   -7  ImgW < 1 or ImgH < 1                 -11 Sfas is 0
 *   -9  StatFlag not -1, 0 or 1
 *   -11 Sfas is 0
 *   Both set bit 4 of WrtFlag (no statistics file) when FirstImg equals
 *   LastImg.  After these checks the geometric run also refuses FlagRad -1
 *   (an odd negative mode) with -1: the mode is kept in PIV_Input, which
 *   the check does not see.  Even negative modes (FlagRad 0, FlagCoordRad
 *   below 0) dewarp with the y step, as FlagCoordRad 2 does.
 *
 * ===========================================================================
 * The runs: RedozeVUD(cfgPath, msg), Soloff(cfgPath, msg)
 *
 *   0, or a negative code with its text in msg (MAX_CHAR bytes):
 *   -1     a configuration, constants, plane or processing file cannot be
 *          used (texts above); Soloff: the output grid cannot be allocated;
 *          Soloff: the three-component step ran out of memory
 *   -2     a check failed (-4018 and its sub-code)
 *   -3     VerificaInputPivProcess refused the processing settings
 *          ("Error piv process number %d cfg %s: %s", the processing file)
 *   -4     no memory for the statistics; geometric: no memory for a
 *          thread's buffers
 *   -5     no image number reached the three-component step
 *          ("%s - Neanche un campo buono trovato"); Soloff: also when a
 *          thread could not set up its buffers (no number is then started)
 *   -4013  OutDir cannot be written ("Error opening output file in dir:\n%s")
 *   Geometric: a common zone that gives no dewarped grid is refused with -2,
 *   sub-code -7.  Both: a common zone with a corner outside a camera image
 *   is refused with -2 and the ErrorZonaComune text (stereo.h), also in the
 *   run log, before anything is allocated on the grid: such a zone gives
 *   a dewarped grid of any size and fields of fill values.
 *   Failures of one image number (unreadable image, failed dewarping, an
 *   engine error, a file that cannot be written) are written to the console
 *   and the run log, left in msg, and skip that number only.  Each camera's
 *   field is written after its engine run: camera 1's at once, camera 0's
 *   as soon as camera 1's images have been read, so that a number whose
 *   camera-1 images are missing leaves no file, while a number abandoned
 *   at camera 1's engine run keeps camera 0's field.
 *
 *   Image files: InDir + ImgRoot + camera + "_" + number + suffix + InExt,
 *   the number zero-padded to Digit digits, the suffix chosen by Sfas as the
 *   image reader does (core/imgcouple.h: 1 "a"/"b", 2 "_1"/"_2", ...).  With
 *   Sfas 4 or -4 both cameras read ImgRoot + number: camera 0 with ".LA",
 *   ".LB" (code 4), camera 1 with ".RA", ".RB" (code 5, same sign).  Each
 *   exposure is cut ImgH x ImgW at (RigaPart, ColPart); with an odd
 *   orientation code (transposing) the cut is ImgW rows x ImgH columns, so
 *   that the turned window has the configured size.
 *
 *   Output files (Tecplot, format OutFlag; the number printed "%04d"):
 *     WrtFlag & 2  camera field   OutDir OutRoot <camera> "_" <number> OutExt
 *                  (x, y, u, v, SN, Info of the camera's engine result)
 *     WrtFlag & 1  3-C field      OutDir OutRoot "_" <number> OutExt
 *                  (x, y, z, u, v, w, SN, Info)
 *     WrtFlag & 4 clear, StatFlag not -1
 *                  statistics     OutDir OutRoot OutExt (three components)
 *     geometric, salvarad 1 and FlagRad 0: the dewarped exposures
 *                  (ScriviImgRad, stereo/stereo.h).
 *   StatFlag: 1 every node counts, 0 only valid nodes, -1 no statistics (and
 *   no statistics file); the run still needs one image number to reach the
 *   three-component step.
 *
 *   Valid value handed to the statistics (SumStat counts a node under
 *   StatFlag 0 only where Info equals it): the value that a valid node holds
 *   in the record added, which is not the same in the two runs.
 *     geometric  InfoSi + InfoNo.  The record added is camera 0's engine
 *                result, whose Info the engine stores as Info InfoSi +
 *                InfoNo (valid 1 -> InfoSi + InfoNo, invalid 0 -> InfoNo;
 *                left as 1 and 0 when InfoSi and InfoNo are within 0.001 of
 *                1 and 0, which is the same), and Calcolo3C only turns a
 *                node to InfoNo where camera 1 is invalid.  This is the
 *                value the 2D batch run hands too.  InfoSi alone would count
 *                no node at all as soon as InfoNo is not 0.
 *     Soloff     InfoSi.  Calcolo3CSoloff builds the record itself and
 *                stores InfoSi at a valid node and InfoNo elsewhere.
 *
 *   Geometric run, per image number and camera: read; with FlagRad 0 dewarp
 *   (raddrizzaSingolaCam with FlagInt) and run the engine on the dewarped
 *   exposures (float images); with FlagRad 1 hand the raw exposures to the
 *   engine, which dewarps them itself through the thread's datiproc.  Engine
 *   velocities: dewarped pixels (FlagRis 1: RisX = RisY = 1, dt = 10000) or
 *   pixels times 10000 / dt.  Then Calcolo3C, the statistics (valid value
 *   InfoSi + InfoNo, above) and the 3-C file.  At the end
 *   "Used resolution=%gpix/mm" (1 / RisxRadd).
 *
 *   Soloff run, per image number: read and run the engine on each camera's
 *   raw exposures (RisX = RisY = 1, dt = 10000: pixel displacements), then
 *   Calcolo3CSoloff on the thread's own result matrices, the statistics
 *   (valid value InfoSi, above) and the 3-C file.  A number whose camera
 *   field has fewer than 2 x 2 vectors (Calcolo3CSoloff's -2) is reported
 *   as "<file> - A camera field has fewer than 2 x 2 vectors: no three
 *   components for this image" and skipped.
 *
 *   Parallel runs ("%SP1000x" with the switch 1): OpenMP loop over the image
 *   numbers, dynamic schedule, one number per chunk, nesting limited to one
 *   active level.  Each thread has its own job, datiproc, PIV_Input and
 *   result records (the constants row and the output grid's node positions
 *   are shared read-only); the statistics, msg and the image reading of the
 *   Soloff run are serialised by the program-wide lock.  A parallel run
 *   writes the same files as a serial one (statistics within float rounding
 *   of the order in which fields are added).
 *
 */
#ifndef KOVRA_BATCH_RECONSTRUCTION_RUNS_H
#define KOVRA_BATCH_RECONSTRUCTION_RUNS_H

#include "core/kovra_types.h"
#include "piv/piv_records.h"
#include "stereo/reconstruction.h"
#include "stereo/stereo.h"

KY_EXTERN_C_BEGIN

/* Results of RedozeVUD and Soloff (texts in msg). */
#define RECONRUN_ERR_READ (-1)        /* a configuration, constants, plane or processing file cannot be used */
#define RECONRUN_ERR_MEMORY (-1)      /* Soloff: the output grid, or the three-component step, ran out of memory */
#define RECONRUN_ERR_CHECK (-2)       /* a check failed, or the common zone is refused */
#define RECONRUN_ERR_PROCESSING (-3)  /* VerificaInputPivProcess refused the processing settings */
#define RECONRUN_ERR_SETUP_MEMORY (-4) /* no memory for the records or the statistics (geometric: a thread's too) */
#define RECONRUN_ERR_NO_FIELD (-5)    /* no image number reached the three-component step */
#define RECONRUN_ERR_OUTDIR (-4013)   /* OutDir cannot be written */

/* Sub-codes of VerificaDatiStereo and VerificaDatiSoloff (and of the
 * runs' further checks, all given with text -4018). */
#define RECONCHK_ERR_FLAGINT (-1)      /* FlagInt not a dewarping kernel */
#define RECONCHK_ERR_NULL (-1)         /* VerificaDatiStereo: a NULL record */
#define RECONCHK_ERR_FLAGRAD (-1)      /* geometric run: the odd negative dewarping mode */
#define RECONCHK_ERR_SALVARAD (-2)     /* salvarad > 1 */
#define RECONCHK_ERR_LASTIMG (-3)      /* LastImg < FirstImg */
#define RECONCHK_ERR_DIGIT (-4)        /* Digit > 10 */
#define RECONCHK_ERR_OUTFLAG (-5)      /* OutFlag > 1 */
#define RECONCHK_ERR_IMAGE_SIZE (-7)   /* ImgW < 1 or ImgH < 1 */
#define RECONCHK_ERR_NO_GRID (-7)      /* the common zone gives no dewarped grid */
#define RECONCHK_ERR_STATFLAG (-9)     /* StatFlag out of range */
#define RECONCHK_ERR_FLAGRIS (-10)     /* Soloff: FlagRis is 1 */
#define RECONCHK_ERR_SOLOFF_NULL (-10) /* VerificaDatiSoloff: a NULL record */
#define RECONCHK_ERR_SFAS (-11)        /* Sfas is 0 */

/* ---- geometric reconstruction run -------------------------------------- */
KY_EXPORT int RedozeVUD(const char *cfgPath, char *msg);
KY_EXPORT int LeggiCfgStereo(const char *cfgPath, SPIVinput *job, PIV_Input *inp, datiproc *dp,
                             char *nameBuf, char **tagOut);
KY_EXPORT int LeggiCfgStereoMain(const char *path, SPIVinput *job, PIV_Input *inp, datiproc *dp);
KY_EXPORT int VerificaDatiStereo(SPIVinput *job, datiproc *dp);

/* ---- Soloff reconstruction run ----------------------------------------- */
KY_EXPORT int Soloff(const char *cfgPath, char *msg);
KY_EXPORT int LeggiCfgSoloff(const char *cfgPath, SPIVinput *job, PIV_Input *inp, datiproc *dp,
                             char *nameBuf, char **tagOut);
KY_EXPORT int LeggiCfgSoloffMain(const char *path, SPIVinput *job, PIV_Input *inp, datiproc *dp);
KY_EXPORT int VerificaDatiSoloff(SPIVinput *job, datiproc *dp);

KY_EXTERN_C_END

#endif /* KOVRA_BATCH_RECONSTRUCTION_RUNS_H */
