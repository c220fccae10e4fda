/* Kovra binding - the calibration facade.
 * Python help of these classes: binding/cal_facade_doc.i (keep it in step).
 *
 * _Punto       an image point (x = column, y = row, pixels);
 *              build(x, y) returns a new point.
 * CalibVect    NumPy views (no copies) on the arrays of a calibration
 *              record, so that the host reads and edits them in place:
 *                int32   cam (NCam); xOrShift, yOrShift, remPointsUp,
 *                        remPointsDo, remPointsLe, remPointsRi, W, H,
 *                        dColPix, dRigPix, nPointsPlane, flagPlane
 *                        (Numpiani + 1); flag (Numpiani x DimMat + 1)
 *                float64 XOr, YOr, z, angCol, angRow (Numpiani + 1);
 *                        costPlanes (Numpiani x 6); cost (NCam x 2
 *                        NumCostCalib_All); X, Y, Xc, Yc, x, y (Numpiani x
 *                        DimMat + 1)
 *              The views are made over the arrays as they were allocated
 *              (copyVecs: cam, the per-plane vectors, costPlanes, cost;
 *              copyMats: the point matrices); every operation that
 *              reallocates the record rebuilds them.
 *              A view that the host still holds when the record releases
 *              its array takes that array over: it stays valid (it no
 *              longer shows the record) and frees the array when it goes.
 * Cal          owns one Calib record `data` (calibration/calib.h) and its
 *              views `vect`; flagCalibrated (1 after checkCalibration) and
 *              flagWorking (2 while the background calibration runs).
 *
 * Methods of Cal (int status unless stated: 0 or a CALPY_ERR_* code below;
 * every failure raises through the error bridge, contexts Calibration
 * -1012, readCfg -1011 and General Error -3):
 *   DefaultValues()            one camera, one plane, pinhole model 14.
 *   setImgs([img, ...])        Numpiani 2-D C-contiguous 16-bit images, all
 *                              of one shape; the record's row tables point
 *                              into them and the facade keeps a reference
 *                              to each until the tables are remade.  A
 *                              finder that cannot be installed raises
 *                              MemoryError "InitCalib" when memory ran
 *                              out, else RuntimeError naming FlagPos.
 *   initFindPoint(unused)      installs the spot finder of plane `piano`.
 *   findPoint(p) -> _Punto     the dot nearest to p on plane `piano`.
 *   getMask() -> array         view on the correlation templates' dot
 *                              pictures (Numpiani x DimWinCC x DimWinCC
 *                              float32): the host's edits are the
 *                              finder's memory; an empty 0 x 0 array for
 *                              the other finders.  Every call hands out a
 *                              new array over the one view the facade
 *                              keeps, which holds the block once the
 *                              templates are made again or the Cal ends.
 *   cleanPlanes()              clears plane `piano` (or grows the grids).
 *   evalAngles(plane, mode, [p, ...])  origin and grid directions of a
 *                              plane: 0 from three dots, 1 second plane of a
 *                              double target, 2 extrapolated along z, 3
 *                              guessed for double-target planes.
 *   findPlane(plane)           clears the plane's nodes and finds its dots
 *                              (the point matrices grow first when its
 *                              grid does not fit them; the other planes
 *                              keep their nodes).
 *   setAllFlagPlane(list), setFlagPlane(plane, v), setOriginFound(plane,
 *   found), originFound(plane), indFromCoord(i, j, plane),
 *   setPuTrovaCC([c0, r0, cols, rows], plane), getPuTrovaCC(plane),
 *   getImgRoot(plane), setImgRoot(plane, name), getCams().
 *   allocAndinit(seq, mode)    mode 0: model values [type, ...] stored and
 *                              the cameras and per-plane arrays made for
 *                              NCam, Numpiani_PerCam, Numpiani; bit 1:
 *                              model, grids and point matrices; bit 2:
 *                              start constants from the stored values.
 *   readCfg(path)              a calibration configuration file; the
 *                              origins come back in image-part pixels.
 *                              Returns 1 for a file with per-camera plane
 *                              lines, else 0.
 *                              A file that cannot be opened leaves the
 *                              record as it was; any other failure leaves
 *                              it empty (no camera, no plane, no view).
 *                              Texts: errReadingCfg for the opening, tag
 *                              and line codes; the codes that are not
 *                              line numbers get their own texts: an
 *                              unknown model type that of
 *                              KY_CALIB_ERR_MAPPING_FILE (the path), too
 *                              few model values
 *                              KY_CALIB_ERR_PINHOLE_PARAMS, a camera
 *                              constants file that cannot be opened, has
 *                              a wrong tag or another model type
 *                              KY_CALIB_ERR_CAL_OPEN, _TAG, _TYPE (naming
 *                              that file), and a failed allocation a
 *                              MemoryError.
 *   saveCfg(mode, name)        writes the configuration; readCfg of the
 *                              file gives the record's origins back.  A
 *                              plane never searched is saved with spot
 *                              spacings 0 and read back as a plane whose
 *                              grid is still to be found (W = H = 1):
 *                              findPlane, calibrate and savePoints refuse
 *                              it, naming it, until evalAngles gives its
 *                              grid.  A record with a value that would
 *                              not read back (a text with a comma, a line
 *                              end or a leading '%', a number that is not
 *                              finite, ...) is refused, naming the field,
 *                              and no file is written.
 *   saveConst(), savePoints().  A file that cannot be written raises
 *                              "Unable to open the output file: <name>";
 *                              a plane search of savePoints that fails
 *                              raises with that search's own text.
 *   calibrate(cb)              searches the pending planes again (each
 *                              from cleared nodes), then runs the
 *                              solver on a worker thread (flagWorking 2
 *                              until it ends); cb from getPyFunCalib or
 *                              None.
 *   checkCalibration()         residuals of the last run; flagCalibrated 1.
 *                              A failed run raises with the text of its
 *                              code (Err_Calib KY_CALIB_ERR_SUB).  A run
 *                              stopped by the progress callback keeps the
 *                              constants it reached, which are checked
 *                              like any others.
 *                              Refused with no valid point left (none
 *                              found, or all removed) and when the
 *                              residuals are not finite.
 *   pointFromCalib([x, y, z], cam) -> _Punto  image point of a camera.
 *   removeMaxErrPoint(), removePoint(p), removeBulk().
 *
 * Sequences handed in (images, flags, points, model values) are read from
 * a copy taken once, so that the conversion of an item (which may run
 * Python code) cannot change what is read.
 *
 * Targets: the offsets dx, dy of the second dot plane apply to the planes
 * of odd index only for a double target (TipoTarget 1); the searches of
 * findPlane, calibrate and savePoints set them aside for any other target.
 *
 * Sharing: assigning `data` or `vect` of a Cal raises TypeError (the
 * arrays of a record have one owner); a record or view set read from a
 * Cal keeps the Cal alive.
 *
 * Sizes: the facade remembers the sizes with which the record's arrays
 * were made.  The record's counts (NCam, Numpiani_PerCam, Numpiani, DimMat,
 * NumCostCalib_All, FlagCal) and, once images are set, ImgW and ImgH are
 * Python attributes; a method that would index the arrays with counts that
 * no longer match them refuses with an error naming the count, until
 * allocAndinit, readCfg or DefaultValues makes the arrays again.  The
 * search window (WinH, WinW, raggioInizialeRicerca) and the template side
 * DimWinCC must lie within sane bounds (kMaxWin, kMaxTemplate), and
 * allocAndinit refuses grids of more than 2^26 nodes in all.
 *
 * Background calibration: while it runs, every method but the destructor
 * refuses, and so do the setters of the record's numbers (RuntimeError
 * kyCalibRunningText: the solver reads them throughout the run).  The
 * solver works on copies of the point counts, constants and plane poses,
 * whose values replace the record's when it ends: writes through those
 * views during a run are lost.  One calibration runs at a time in the
 * process.  The destructor,
 * and the interpreter at exit, ask a running calibration to stop at its
 * next progress report and wait for the worker with the interpreter lock
 * released.
 */
#ifndef KOVRA_CAL_FACADE_H
#define KOVRA_CAL_FACADE_H

#include <Python.h>

#include <atomic>
#include <vector>

#include "binding/background_worker.h"
#include "binding/callbacks.h"
#include "binding/piv_facade.h"
#include "calibration/calib.h"
#include "calibration/spots.h"

/* Codes of the methods of Cal.  A failure is raised through the error
 * bridge before the method returns, with the code as its sub-code
 * (contexts Calibration -1012, readCfg -1011, General Error -3), unless its
 * line says otherwise. */
#define CALPY_ERR_MEMORY (-1)         /* memory ran out, or a view cannot be made (MemoryError) */
#define CALPY_ERR_PYTHON (-1)         /* a sequence cannot be copied: its Python error is raised */
#define CALPY_ERR_GRIDS (-1)          /* findPlane: the point matrices cannot take the plane's grid */
#define CALPY_ERR_TEXT (-2)           /* an argument, setting, file or step refused or failed: its text */
#define CALPY_ERR_RUNNING (-2)        /* refused while the background calibration runs */
#define CALPY_ERR_RECORD (-2)         /* the record's counts no longer fit its arrays, or a window is out of bounds */
#define CALPY_ERR_NOT_A_LIST (-3)     /* the argument is not a list (or tuple) (General Error, TypeError) */
#define CALPY_ERR_OUT_OF_BOUNDS (-4)  /* a plane or camera outside the boundaries */
#define CALPY_ERR_WRONG_TYPE (-5)     /* an item that is not a number (TypeError) */
#define CALPY_ERR_POINT_NOT_FOUND (3) /* findPoint: "Point not found" (ValueError) */
#define CALPY_ERR_NO_CAMERAS (4)      /* allocAndinit: "The minimum number of cameras is 1" */
/* DefaultValues: returned without a report (the constructor raises a
 * MemoryError in the Calibration context). */
#define CALPY_ERR_DEFAULT_MEMORY (-1) /* the camera numbers, per-plane arrays or views cannot be made */
#define CALPY_ERR_DEFAULT_MODEL (-2)  /* the default model has no mapping function */
#define CALPY_ERR_DEFAULT_ARRAYS (-3) /* the point matrices, image table or constants cannot be made */
/* copyAngles: no plane before, or a plane outside the arrays; nothing
 * raised. */
#define CALPY_ERR_COPY_PLANE (-4)
/* CalibVect: copyPlaneDouble, copyPlaneInt32 find no array of that size in
 * the slot; copyVecs, copyMats have no record or cannot make a view (text
 * in BufWraTmp).  Nothing raised. */
#define CALPY_ERR_NO_ROW (-1)
#define CALPY_ERR_VIEW (-1)

/* Sizes with which the record's arrays were made (0 / -1: not made). */
struct CalShapes {
  int cam = 0;          /* entries of cam */
  int planes = 0;       /* planes of the per-plane arrays */
  int matPlanes = 0;    /* planes of the point matrices */
  int dimMat = -1;      /* DimMat of the point matrices */
  int imgPlanes = 0;    /* entries of the imgPlane table */
  int costRows = 0;     /* rows of cost */
  int costCols = 0;     /* doubles per cost row */
  int flagCal = 0;      /* model whose evaluator and counts are installed */
  int numCostAll = 0;   /* NumCostCalib_All of that model */
  long imgW = 0, imgH = 0; /* shape of the images handed to setImgs */
};

class CalibVect {
 public:
  int DimMat;   /* node count of the matrix views */
  int Numpiani; /* plane count of the matrix views */
  KyArraySlot cam, XOr, YOr, z, angCol, angRow, xOrShift, yOrShift, remPointsUp, remPointsDo, remPointsLe,
      remPointsRi, W, H, dColPix, dRigPix, nPointsPlane, flagPlane, costPlanes, cost, X, Y, Xc, Yc, x, y, flag;

  CalibVect();
  ~CalibVect();
  CalibVect(const CalibVect &) = delete;
  CalibVect &operator=(const CalibVect &) = delete;

  /* (Re)build the vector views (cam, the per-plane vectors, costPlanes and
   * cost) and the seven matrix views (X, Y, Xc, Yc, x, y, flag; DimMat and
   * Numpiani record their shape) over the record's arrays; an array that
   * is not there empties its slot.  The views of a Cal take their shapes
   * from the sizes with which the Cal made the arrays (the host may have
   * written other counts since); a CalibVect of its own takes them from the
   * record's counts.  0, or CALPY_ERR_VIEW with the text in BufWraTmp. */
  int copyVecs(Calib *c);
  int copyMats(Calib *c);
  /* Copy row `plane` (n values) of a record matrix into the same row of
   * the array already in the slot; 0, CALPY_ERR_NO_ROW when the slot holds
   * no array of at least that size. */
  int copyPlaneDouble(PyObject **slot, double **mat, int plane, int n);
  int copyPlaneInt32(PyObject **slot, int **mat, int plane, int n);
  /* Releases every slot. */
  void dropAll();
  /* The facade's own reference to the view it made for a slot (NULL for
   * an address that is not a slot). */
  KyArraySlot *madeOf(const KyArraySlot *slot);
  static constexpr int kSlots = 27;

 private:
  friend class Cal;
  KyArraySlot made[kSlots] = {};
  const CalShapes *sizes = nullptr; /* the owning Cal's sizes, if any */
  CalShapes shapes(const Calib *c) const;
};


class Cal {
 public:
  Calib data;
  Calib *pData;
  CalibVect vect;
  int flagCalibrated;
  std::atomic<int> flagWorking;
  int result; /* result of the last background calibration */

  Cal();
  ~Cal();
  Cal(const Cal &) = delete;
  Cal &operator=(const Cal &) = delete;

  int DefaultValues();
  int setImgs(PyObject *list);
  int initFindPoint(int unused);
  _Punto findPoint(_Punto p);
  PyObject *getMask();
  int cleanPlanes();
  int evalAngles(int plane, int mode, int n, _Punto *pts);
  int findPlane(int plane);
  int setAllFlagPlane(PyObject *list);
  int setFlagPlane(int plane, int value);
  int setOriginFound(int plane, int found);
  int originFound(int plane);
  int indFromCoord(int i, int j, int plane);
  int setPuTrovaCC(PyObject *seq, int plane);
  PyObject *getPuTrovaCC(int plane);
  const char *getImgRoot(int plane);
  int setImgRoot(int plane, char *name);
  PyObject *getCams();
  int allocAndinit(PyObject *seq, int mode);
  int readCfg(char *path);
  int saveCfg(int mode, char *name);
  int saveConst();
  int savePoints();
  int calibrate(fptrOutCalib cb);
  int checkCalibration();
  _Punto pointFromCalib(PyObject *list, int cam);
  int removeMaxErrPoint();
  int removePoint(_Punto p);
  int removeBulk();

  /* Not in the module table. */
  PyObject *getFlagPlane(int plane);
  int setPlaneFound(int plane, int found);
  PyObject *sizeOut(int plane);
  int copyAngles(int plane);
  void calInternal(fptrOutCalib cb);

  /* Asks a running calibration to stop and waits for its worker (the
   * interpreter lock released while waiting when this thread holds it). */
  void waitWorker();

 private:
  CalShapes sh;
  std::vector<PyObject *> images; /* references behind imgPlane */
  std::vector<double> store;      /* model values of allocAndinit */
  bool hasStore = false;
  KyArraySlot maskMade = nullptr; /* the view getMask made of ccMask */
  KyBackgroundWorker worker;
  std::atomic<int> running{0};
  std::atomic<int> stopRequested{0};

  friend int kyCalSolverSink(int, char *, void *, void *);
  friend bool kyCalibRecordRunning(const Calib *);

  bool busy();
  int checkRecord(bool withImages = true);
  /* CALPY_ERR_RUNNING (busy), else checkRecord's code. */
  int refused(bool withImages = true);
  bool planeIndex(int plane);
  void syncCam();
  void syncPlanes();
  void syncPos();
  void syncMats();
  void dropImages();
  void handOverCam();
  void handOverPlanes();
  void handOverCost();
  void handOverMats();
  void handOverAll();
  void handOverMask();
  void keepMaskView(int win, bool anyFinder);
  PyObject *maskView();
  int rebuildViews();
  void makeEmpty();
  int fitGrids(int plane);
  bool imagePresent(int plane);
  bool gridGiven(int plane);
  int runSolver();
  int stepA(PyObject *seq);
  int stepB();
  int stepC();
};

/* True when rec is the record of a Cal whose calibration is running: the
 * attribute setters of the record refuse then (the solver reads its counts
 * and settings throughout the run). */
bool kyCalibRecordRunning(const Calib *rec);
/* The text of that refusal. */
extern const char *const kyCalibRunningText;

/* Import routine of this facade's unit (always 0; a failure leaves
 * ImportError pending). */
int calibInitPy(void);

#endif /* KOVRA_CAL_FACADE_H */
