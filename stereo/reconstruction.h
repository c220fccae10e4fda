/* Kovra - three-component stereo PIV: the arithmetic of the geometric and
 * of the Soloff reconstruction.  The batch runs built on it (RedozeVUD,
 * Soloff: configuration files, checks, codes) are in
 * batch/reconstruction_runs.h.
 *
 * Both methods measure the three velocity components on the laser plane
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
 *
 * ===========================================================================
 * The 2D engine: its record for a run, and one camera
 *
 *   stereoEngineSetup(inp, dp, job, how)
 *       the engine record of a stereo run, set once before its images are
 *       processed camera by camera (stereoCameraStep); shared by the
 *       reconstruction runs and the Python facade.  Always: inp's 8- and
 *       16-bit image slots NULL, RisX = RisY = 1.0, print sink VideoOut,
 *       log sink LogProveOut, inp->DatiProc := dp.  Then, by the flags of
 *       how (any combination):
 *         STEREO_ENG_DEWARPED_GRID  inp->ImgH x ImgW := dp->ImgHRad x
 *                   ImgWRad (the engine's field lies on the dewarped grid);
 *                   without it dp->ImgH x ImgW (the cameras' own pixels).
 *         STEREO_ENG_PIXEL_DT  inp->dt := 10000.0 (the engine gives pixel
 *                   displacements) and dp->dt := job->dt (the time the
 *                   three-component step divides by); without it inp->dt
 *                   := 10000.0 when job->FlagRis is 1 (the velocities are
 *                   then displacements in dewarped pixels), else job->dt,
 *                   and job->dt := inp->dt.
 *         STEREO_ENG_RAW_PIXELS  inp->FlagRad := 0 (the engine never
 *                   dewarps); without it FlagRad as read.
 *         STEREO_ENG_NO_CALLBACK  inp->Out := NULL (no progress callback);
 *                   without it Out as it is (the caller sets it).
 *         STEREO_ENG_FLOAT_IMAGES  the caller hands the engine float
 *                   images of the image part: inp->TipoImg := 3, FlagLog
 *                   := 0, the stored size ImgHMem x ImgWMem := dp->ImgH x
 *                   ImgW; without it these are left to stereoCameraStep.
 *         STEREO_ENG_PARTS_FROM_JOB  dp->RigaPart, ColPart, Sfas := the
 *                   job's and dp->FlagImgProc := 0; without it they are
 *                   left (a run that sets them per image number).
 *       0; RECON_ERR_SETUP_ARG (-3) a NULL argument or a flag not listed
 *       here (nothing changed).
 *
 *   stereoCameraStep(inp, dp, cam, out, how, engineCode)
 *       the engine step of camera cam (0 or 1) of one image number, shared
 *       by the reconstruction runs and the Python facade.  dp->Cam := cam;
 *       then, by how->images:
 *         STEREO_CAM_RAW     camera cam's raw exposures of dp (Img8A/B or
 *                            Img16A/B, read by the caller) go to the engine
 *                            as they are: inp->TipoImg := dp->tipo, its
 *                            stored size ImgHMem x ImgWMem := ImgH x ImgW,
 *                            its 8- and 16-bit slots := the camera's; after
 *                            the engine the raw exposures are released
 *                            (DeallImgDatiproc).  With FlagRad 1 the engine
 *                            dewarps them through dp; the Soloff run uses
 *                            the camera's own pixels.
 *         STEREO_CAM_DEWARP  inp->TipoImg := how->floatType; the raw
 *                            exposures are dewarped (raddrizzaSingolaCam
 *                            with how->frameSel) and released; the engine
 *                            gets the dewarped exposures a and b (CreaImgPiv).
 *         STEREO_CAM_FLOAT   inp->TipoImg := how->floatType; the engine gets
 *                            inp's own float images rImgA, rImgB as the
 *                            caller filled them.
 *       The engine is how->engine(how->ctx, inp, out), or Process(inp, out)
 *       when how->engine is NULL (a caller prints or guards around the
 *       engine there).  Whatever its outcome, inp's image slots (ImgA8,
 *       ImgB8, ImgA16, ImgB16, rImgA, rImgB) are put back as they were;
 *       unless how->keepDewarped is 1, the float and dewarped exposures and
 *       maps of both cameras are released then (DeallImgRad(dp, 0, 0)); the
 *       geometric run keeps them to write them after both cameras.
 *       *engineCode (when not NULL) receives the engine's code (0 when the
 *       engine did not run).  0; RECON_ERR_CAM_DEWARP (-1) the dewarping
 *       could not make its buffers (the raw, float and dewarped exposures
 *       are released, the engine does not run); RECON_ERR_CAM_ENGINE (-2)
 *       the engine returned a non-zero code (in *engineCode; out holds no
 *       result); RECON_ERR_CAM_ARG (-3) a NULL argument, a camera other than
 *       0 or 1 or an unknown how->images (nothing changed).
 */
#ifndef KOVRA_STEREO_RECONSTRUCTION_H
#define KOVRA_STEREO_RECONSTRUCTION_H

#include "core/kovra_types.h"
#include "piv/piv_records.h"
#include "stereo/stereo.h"

KY_EXTERN_C_BEGIN

/* Codes of the reconstruction functions. */
#define RECON_ERR_MEMORY (-1)        /* an allocation failed */
#define RECON_ERR_NULL (-1)          /* a NULL record, or a camera other than 0, 1 */
#define RECON_ERR_GRID (-1)          /* an output or statistics grid that is degenerate */
#define RECON_ERR_INPUT (-2)         /* missing record, matrix or mapping, or unusable camera grids */
#define RECON_ERR_SINGULAR (-1)      /* gaussj: singular matrix */
#define RECON_ERR_GAUSSJ_ARG (-1)    /* gaussj: no matrix, n below 1, or no right-hand side */
#define RECON_ERR_GAUSSJ_MEMORY (-2) /* gaussj: no memory */

/* ---- geometric reconstruction ------------------------------------------ */
KY_EXPORT int Calcolo3C(datiproc *dp, OutputVar *cam0, OutputVar *cam1, int FlagRis,
                        Vok_Real InfoNo);
KY_EXPORT int CreaImgPiv(PIV_Input *inp, datiproc *dp, int cam);
KY_EXPORT int FreeOutVarStereo(OutputVar *cam0, OutputVar *cam1);

/* ---- Soloff reconstruction --------------------------------------------- */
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

/* ---- the engine record of a run ------------------------------------------ */
#define STEREO_ENG_DEWARPED_GRID 1   /* image size: the dewarped grid */
#define STEREO_ENG_PIXEL_DT 2        /* engine dt 10000, dp->dt := the job's */
#define STEREO_ENG_RAW_PIXELS 4      /* FlagRad := 0 */
#define STEREO_ENG_NO_CALLBACK 8     /* Out := NULL */
#define STEREO_ENG_FLOAT_IMAGES 16   /* TipoImg 3, FlagLog 0, stored size := the image part */
#define STEREO_ENG_PARTS_FROM_JOB 32 /* dp's RigaPart, ColPart, Sfas from the job, FlagImgProc 0 */

#define RECON_ERR_SETUP_ARG (-3) /* stereoEngineSetup: NULL argument or unknown flag */

KY_EXPORT int stereoEngineSetup(PIV_Input *inp, datiproc *dp, SPIVinput *job, int how);

/* ---- one camera on the 2D engine ----------------------------------------- */
#define STEREO_CAM_RAW 0    /* the raw exposures as they are */
#define STEREO_CAM_DEWARP 1 /* dewarped first */
#define STEREO_CAM_FLOAT 2  /* inp's own float images */

#define RECON_ERR_CAM_DEWARP (-1) /* the dewarping could not make its buffers */
#define RECON_ERR_CAM_ENGINE (-2) /* the engine failed (its code in *engineCode) */
#define RECON_ERR_CAM_ARG (-3)    /* NULL argument, bad camera or image mode */

/* The engine call of stereoCameraStep: ctx is the step's how->ctx. */
typedef int (*fptrStereoEngine)(void *ctx, PIV_Input *inp, OutputVar *out);

typedef struct StereoCameraSettings {
  int images;              /* STEREO_CAM_RAW, STEREO_CAM_DEWARP, STEREO_CAM_FLOAT */
  int frameSel;            /* frames dewarped (STEREO_CAM_DEWARP) */
  int64_t floatType;       /* inp->TipoImg for float images (DEWARP, FLOAT) */
  int keepDewarped;        /* 1: dewarped exposures stay in dp after the engine */
  fptrStereoEngine engine; /* NULL: Process */
  void *ctx;               /* handed to engine */
} StereoCameraSettings;

KY_EXPORT int stereoCameraStep(PIV_Input *inp, datiproc *dp, int cam, OutputVar *out,
                               const StereoCameraSettings *how, int *engineCode);

KY_EXTERN_C_END

#endif /* KOVRA_STEREO_RECONSTRUCTION_H */
