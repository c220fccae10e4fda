/* Kovra - three-component stereo PIV: the geometric reconstruction run
 * (RedozeVUD) and the Soloff reconstruction run (Soloff).
 *
 * Both runs measure the three velocity components on the laser plane
 * z = a + b x + c y from the images of two calibrated cameras (stereo/
 * stereo.h for the job record, the constants files, the common zone and the
 * dewarping; piv/process.h for the 2D engine).
 *
 *   geometric  each camera's exposures are dewarped onto one regular grid of
 *              the plane, the engine gives each camera's in-plane field on
 *              that grid, and at every node the three components follow from
 *              the two fields and the cameras' viewing-angle tangents there
 *              (Calcolo3C);
 *   Soloff     the engine runs on each camera's own pixels; every node of a
 *              regular world grid on the plane is projected into both
 *              cameras, the cameras' displacements are interpolated there and
 *              the world displacement is the least-squares solution of the
 *              four equations given by the mapping functions' derivatives
 *              (Calcolo3CSoloff).
 *
 * Velocities: the world displacement times 1000 / dt (dt of the job), in the
 * units of the calibration (world units per 1/1000 of the time unit of dt;
 * with a calibration in mm and dt in microseconds, m/s).  The geometric run
 * with FlagRis 1 gives instead displacements in dewarped pixels at dewarped
 * pixel positions.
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
 * ===========================================================================
 * Geometric reconstruction
 *
 *   Calcolo3C(dp, cam0, cam1, FlagRis, InfoNo)
 *       cam0 and cam1: engine results of the two cameras on the dewarped
 *       grid (1-based, rows x cols of cam0).  Per node, at the plane point
 *       X = xinf + x RisxRadd, Y = yinf + y RisyRadd, Z = a + b X + c Y
 *       (x, y cam0's node position in dewarped pixels), with the viewing
 *       tangents tA_k = CalcoloTanAlfa1, tB_k = CalcoloTanBeta1 of camera k:
 *         r0 = (1 - b tA_0) U_0 - c tA_0 V_0,  r1 = (1 - c tB_0) V_0 - b tB_0 U_0
 *         r2, r3 likewise for camera 1,
 *       and (u, v, w) the least-squares solution (singular values below
 *       1e-10 of the largest dropped) of rows (1, 0, -tA_0), (0, 1, -tB_0),
 *       (1, 0, -tA_1), (0, 1, -tB_1) with right-hand side s (r0, r1, r2, r3),
 *       s = 0.1 RisxRadd (1 with FlagRis 1); when the solver fails, the
 *       closed form on the pair of tangents that differ most.  cam0 then
 *       holds u, v, w, z (new (rows + 2) x (cols + 2) matrices w and z,
 *       owned by cam0; earlier ones are released), x, y in world units
 *       (FlagRis not 1), sn and FCl the smaller of the two cameras', and Info
 *       = InfoNo where cam1's Info is within 0.001 of InfoNo; a node whose
 *       components are not finite gets u = v = w = 0 and Info = InfoNo.
 *       cam1 is only read.  0; -1 no memory (cam0 then has no third component); -2 a
 *       missing record, matrix or mapping, or cameras on different grids.
 *   CreaImgPiv(inp, dp, cam)   inp->rImgA, rImgB := dp->ImgRadA[cam],
 *       ImgRadB[cam]; 0, -1 for NULL or a camera other than 0, 1.
 *   FreeOutVarStereo(cam0, cam1)   FreeOutVar on both (NULL skipped); 0.
 *
 * ===========================================================================
 * Soloff reconstruction
 *
 *   Output grid (AllocaAndInitVar3d) over the common zone, W = xsup - xinf,
 *   H = ysup - yinf, nx = NumVetx, ny = NumVety:
 *     nx >= 1, ny > 0    nx x ny nodes, dx = W / (nx - 1), dy = H / (ny - 1)
 *     nx >= 1, ny < 0    nx x trunc(H / dx), dy = dx
 *     nx < 0, ny >= 1    trunc(W / dy) x ny, dx = dy
 *     otherwise          the statistics grid, dx = W / (cols - 1), ...
 *   A direction with one node has spacing 0.  Node (i, j) at x = xinf +
 *   (j - 1) dx, y = yinf + (i - 1) dy, z = a + b x + c y.  -1 (all released)
 *   when memory runs out or the grid is degenerate: fewer than one node in a
 *   direction, a count that is not finite (a spacing of 0 in the mixed
 *   cases) or more than 2^24 nodes.
 *   Statistics grid (InitStatSoloff): nx x ny; nx x trunc(H / (W / nx));
 *   trunc(W / (H / ny)) x ny; otherwise InitStat's grid of inp; mode bits
 *   from st->ModoStat (the run sets 7).  -1 as above.
 *
 *   Calcolo3CSoloff(dp, cam, out3d, inp)
 *       per node: project into camera c (IntPar, row c of cost), pick the
 *       cell of the camera's regular grid (final steps s_x, s_y: last
 *       elements of inp's WOverlapVec, HOverlapVec; the cell index clamped
 *       to 1 .. cols - 1 so that only measured nodes are used; positions
 *       outside the cell extrapolate linearly), interpolate U_c, V_c
 *       bilinearly, form the 4 x 3 Jacobian by central differences (h =
 *       1e-4) and solve the normal equations with gaussj.  u, v, w = 1000
 *       (dX, dY, dZ) / dp->dt; Info = InfoNo when either camera's cell node
 *       is invalid, else InfoSi; sn the smaller of the two.  A node that
 *       projects to a non-finite point or whose normal matrix is singular
 *       gets u = v = w = 0 and Info = InfoNo.  0; -1 no memory for the 3 x 3
 *       matrices; -2 missing records or camera grids below 2 x 2.
 *   InitTuttoSoloff(dp, inp, st)   initDatiProc(dp), inp->NomeFile NULL,
 *       inp->DatiProc = dp, st's matrices NULL and count 0; 0.
 *   DeallocaTuttoSoloff(dp, inp, st)   releases dp's owned buffers,
 *       inp->NomeFile (a malloc block or NULL), st's matrices and inp's
 *       per-pass vectors; 0.
 *   DeallocaVar(out3d)   releases x, y, z, u, v, w, sn, Info; 0.
 *
 *   Small-matrix routines (1-based index ranges):
 *     dmatrix(nrl, nrh, ncl, nch) -> double**, free_dmatrix(m, ...),
 *     ivector(nl, nh) -> int*, free_ivector(v, ...): NULL (after the text of
 *       nrerror on the standard error) when memory runs out or a range is
 *       empty.
 *     nrerror(text): writes "Numerical Recipes run-time error...", the text
 *       and a newline to the standard error; it does not end the process.
 *     gaussj(a, n, b, m): Gauss-Jordan elimination with full pivoting, a
 *       (n x n, 1-based) replaced by its inverse and the m columns of b by the
 *       solutions.  0; -1 singular matrix (a and b then undefined); -2 no
 *       memory.
 *   Derivatives by central differences (h = 1e-4, divided by 2e-4):
 *     dxfunz, dyfunz, dzfunz(&dX, &dY, f, cost, x, y, z): image derivatives
 *       of the mapping f along world x, y, z; 0.
 *     dx_funz, dy_funz(g, p, dp, x, y, z): derivative of the scalar g along
 *       (cos t, 0, sin t), t = atan(b), and along (0, cos f, sin f), f =
 *       atan(c), of dp's plane; dz_funz: (g(x - h sin t, y - h sin f, z +
 *       h (cos t + cos f)) - g(x + h sin t, y + h sin f, z - h (cos t +
 *       cos f))) / 2e-4.
 */
#ifndef KOVRA_STEREO_RECONSTRUCTION_H
#define KOVRA_STEREO_RECONSTRUCTION_H

#include "core/kovra_types.h"
#include "piv/piv_records.h"
#include "stereo/stereo.h"

KY_EXTERN_C_BEGIN

/* ---- geometric reconstruction ------------------------------------------ */
KY_EXPORT int RedozeVUD(const char *cfgPath, char *msg);
KY_EXPORT int LeggiCfgStereo(const char *cfgPath, SPIVinput *job, PIV_Input *inp, datiproc *dp,
                             char *nameBuf, char **tagOut);
KY_EXPORT int LeggiCfgStereoMain(const char *path, SPIVinput *job, PIV_Input *inp, datiproc *dp);
KY_EXPORT int VerificaDatiStereo(SPIVinput *job, datiproc *dp);
KY_EXPORT int Calcolo3C(datiproc *dp, OutputVar *cam0, OutputVar *cam1, int FlagRis,
                        Vok_Real InfoNo);
KY_EXPORT int CreaImgPiv(PIV_Input *inp, datiproc *dp, int cam);
KY_EXPORT int FreeOutVarStereo(OutputVar *cam0, OutputVar *cam1);

/* ---- Soloff reconstruction --------------------------------------------- */
KY_EXPORT int Soloff(const char *cfgPath, char *msg);
KY_EXPORT int LeggiCfgSoloff(const char *cfgPath, SPIVinput *job, PIV_Input *inp, datiproc *dp,
                             char *nameBuf, char **tagOut);
KY_EXPORT int LeggiCfgSoloffMain(const char *path, SPIVinput *job, PIV_Input *inp, datiproc *dp);
KY_EXPORT int VerificaDatiSoloff(SPIVinput *job, datiproc *dp);
KY_EXPORT int InitTuttoSoloff(datiproc *dp, PIV_Input *inp, StatVar *st);
KY_EXPORT int DeallocaTuttoSoloff(datiproc *dp, PIV_Input *inp, StatVar *st);
KY_EXPORT int InitStatSoloff(datiproc *dp, StatVar *st, PIV_Input *inp, int flags);
KY_EXPORT int AllocaAndInitVar3d(OutputVar *out3d, datiproc *dp, StatVar *st);
KY_EXPORT int Calcolo3CSoloff(datiproc *dp, OutputVar cam[2], OutputVar *out3d, PIV_Input *inp);
KY_EXPORT int DeallocaVar(OutputVar *out3d);

/* ---- small-matrix routines and derivatives ----------------------------- */
KY_EXPORT double **dmatrix(long nrl, long nrh, long ncl, long nch);
KY_EXPORT void free_dmatrix(double **m, long nrl, long nrh, long ncl, long nch);
KY_EXPORT int *ivector(long nl, long nh);
KY_EXPORT void free_ivector(int *v, long nl, long nh);
KY_EXPORT void nrerror(const char *text);
KY_EXPORT int gaussj(double **a, int n, double **b, int m);
KY_EXPORT int dxfunz(double *dx, double *dy, fptrMapp f, double *cost, double x, double y, double z);
KY_EXPORT int dyfunz(double *dx, double *dy, fptrMapp f, double *cost, double x, double y, double z);
KY_EXPORT int dzfunz(double *dx, double *dy, fptrMapp f, double *cost, double x, double y, double z);
typedef double (*fptrScalar3)(void *p, double x, double y, double z);
KY_EXPORT double dx_funz(fptrScalar3 g, void *p, datiproc *dp, double x, double y, double z);
KY_EXPORT double dy_funz(fptrScalar3 g, void *p, datiproc *dp, double x, double y, double z);
KY_EXPORT double dz_funz(fptrScalar3 g, void *p, datiproc *dp, double x, double y, double z);

KY_EXTERN_C_END

#endif /* KOVRA_STEREO_RECONSTRUCTION_H */
