/* Kovra binding - the mapping-function facade.
 * Python help of these classes: binding/mapping_facade_doc.i (keep it in step).
 *
 * MappingFunction gives the Python host its calibrated cameras without a
 * calibration record: it reads one camera-constants file (".cal") per
 * camera, keeps every camera's constants in double and in single precision
 * with the matching mapping functions (mapping/mapping.h), and maps NumPy
 * arrays of world points to image points and image points back to world
 * points on given planes, for one camera or for all cameras at once.
 * Failures are raised through the error bridge (wrapiv_err.h) in the
 * Calibration context (-1012): the text goes to BufWraTmp and
 * WraPIV_Err(-1012, sub, NULL) sets the exception the wrapper returns.
 *
 * Members
 *   nCam            cameras whose constants are loaded; -1 when none are
 *                   (0 after readCal of an empty list)
 *   numCostCalib    constants stored per camera
 *   flagCal         mapping type code shared by all cameras
 *   fMapp, fFMapp   double- and single-precision mapping of the type
 *   fCost, cost     constants, one row of 2 x NumCostCalib_All per camera
 *                   (float and double AmallocArrays, zero-filled before the
 *                   file values and the derived constants are written)
 *   NumCostCalib_All  constants per camera with the derived ones
 *   costView        float64 view on `cost` (not an attribute)
 * Only nCam, numCostCalib and flagCal are Python attributes.  The methods
 * use at most the camera rows the last readCal loaded, whatever is later
 * written into nCam.
 *
 *   readCal(seq)    seq: list or tuple of file names (str, encoded in the
 *       "windows-1252" code page to open the files).  Releases the previous
 *       constants, reads file i into camera i and completes the rows.  0;
 *       MAPF_ERR_NO_CAMERAS for an empty sequence (after raising "The
 *       minimum number of cameras is 1"); MAPF_ERR_MEMORY, MAPF_ERR_TEXT (a
 *       bad name or file), MAPF_ERR_NOT_A_LIST after raising.  A failure
 *       leaves nCam -1.
 *   readAllCalFile(path, cam)  one ".cal" file into row cam (camera 0 also
 *       sets the type, the counts, the mappings and allocates nCam rows).
 *       0, a MAPF_ERR_FILE_* code, or -L when line L (tag = line 1) holds
 *       no readable value (an empty or non-finite value included), or it
 *       is the count line and the count is below 1 or above 10000000, or
 *       the row read does not fit its own sizes (VerificaCostCalib).  The
 *       file is always closed.
 *   worldToImg(points, cam, out)  points: n x 3 (x, y, z) float32/float64
 *       C-contiguous.  One camera (0 <= cam < nCam): n x 2 (X, Y); any
 *       other cam: all cameras, nCam x n x 2.  Results go into out when it
 *       is a C-contiguous array of the points' type and the result's shape
 *       (a read-only one is refused), else into a new array.  float64 runs
 *       fMapp on `cost`, float32 fFMapp on `fCost`.
 *   imgToWorld(image, cam, zOrOut)  image: n x 2 (one camera) or
 *       nCam x n x 2 (all cameras).  zOrOut is the output when it is a
 *       C-contiguous array of the image's type shaped n x 3 (nCam x n x 3):
 *       its x, y start each inversion, its z is the plane, x and y are
 *       overwritten (a read-only one is refused).  Otherwise it must be a
 *       1-D array of the n plane heights; a new n x 3 (nCam x n x 3) array
 *       is returned, each inversion starting where the previous point's
 *       ended, from (0, 0) for each camera's first point.  float64 inverts
 *       with Img2VolDouble on `cost`, float32 with FImg2Vol on `fCost`.
 *       Points that do not converge hold the last iterate.
 *   worldToImgPoint([x, y, z], cam) -> _Punto (X, Y) by fMapp.
 *   imgToWorldPoint([X, Y], z, cam) -> _Punto (x, y) by Img2Vol in single
 *       precision from (0, 0, z).
 *   deaAll()        releases the constants and the view, nCam = -1.
 *   init()          nCam = -1, the three pointers null (nothing released).
 * Inputs and outputs that share memory are handled: the input is copied
 * before the output is written.
 */
#ifndef KOVRA_MAPPING_FACADE_H
#define KOVRA_MAPPING_FACADE_H

#include <Python.h>

#include "calibration/spots.h"
#include "core/kovra_types.h"

/* Codes of readCal, each but 0 returned after raising in the Calibration
 * context. */
#define MAPF_ERR_MEMORY (-1)      /* no memory for the constants or their view (MemoryError) */
#define MAPF_ERR_TEXT (-2)        /* a bad name or file: its text was raised */
#define MAPF_ERR_NOT_A_LIST (-3)  /* the argument is neither a list nor a tuple (TypeError) */
#define MAPF_ERR_NO_CAMERAS (4)   /* an empty sequence: "The minimum number of cameras is 1" */

/* Codes of readAllCalFile (nothing raised); besides these, minus the
 * number of a line (the tag line is line 1) that holds no valid value. */
#define MAPF_ERR_FILE_ARGUMENT (-1)   /* a null path, or a camera outside 0..nCam-1 (camera 0 not read first) */
#define MAPF_ERR_FILE_OPEN (-1000)    /* the file cannot be opened */
#define MAPF_ERR_FILE_TAG (-2000)     /* the first line is not the tag "%SP00015" */
#define MAPF_ERR_FILE_TYPE (-3000)    /* a later camera's type differs from camera 0's */
#define MAPF_ERR_FILE_MODEL (-3015)   /* camera 0's type is not a known mapping type */
#define MAPF_ERR_FILE_MEMORY (-4000)  /* no memory for the constants matrices */

class MappingFunction {
 public:
  int nCam;
  int numCostCalib;
  int flagCal;
  fptrMapp fMapp;
  fptrFMapp fFMapp;
  Vok_Real **fCost;
  double **cost;
  int NumCostCalib_All;
  PyObject *costView;

  MappingFunction();
  ~MappingFunction();
  MappingFunction(const MappingFunction &) = delete;
  MappingFunction &operator=(const MappingFunction &) = delete;

  int readCal(PyObject *seq);
  int readAllCalFile(const char *path, int cam);
  _Punto worldToImgPoint(PyObject *list, int cam);
  PyObject *worldToImg(PyObject *points, int cam, PyObject *out);
  _Punto imgToWorldPoint(PyObject *list, double z, int cam);
  PyObject *imgToWorld(PyObject *image, int cam, PyObject *zOrOut);
  int deaAll();
  int init();

 private:
  int nRows;  // camera rows allocated by the last readCal

  bool ready();
  bool pointArgs(PyObject *list, int cam, int want, double *v);
};

#endif /* KOVRA_MAPPING_FACADE_H */
