/* Kovra binding - the stereo facades.
 * Python help of these classes: binding/stereo_facade_doc.i (keep it in step).
 *
 * DatiProcVect  NumPy views on the stereo records' arrays (no copies: a
 *     write through a view changes the record):
 *       h, w, Xinf, Yinf, Xsup, Ysup  int32 (2,) on the datiproc's
 *                   per-camera common-zone extents and corners
 *       PianoLaser  float32 (3,) on the laser-plane constants a, b, c
 *       teta, dOrt, dPar, dParOld, widthPar, maxCC, x, y, z, info
 *                   float32 (H, W) on the DispAvgCorr cell matrices
 *       tanCsi      float32 (H, W, 2); CC (H, W, HCella, WCella); CCrot
 *                   (H, W, 2 N_NormEpi + 1, WCella)
 *       init4DArrayRot  an opaque pointer Python may set; nothing reads it
 *     copyVecs(dp) remakes the datiproc views, copyDispAvgCorrVecs(d) the
 *     cell views (an array that is not allocated leaves its slot empty);
 *     -1 after raising MemoryError (context -1014), else 0.  Reading an
 *     empty slot raises SystemError.  The destructor releases every view.
 *     Views held by Python stay valid memory for as long as Python holds
 *     them:
 *       - the datiproc views lie inside the facade: reading one gives an
 *         array on the same memory whose base is the DatiProcVect object
 *         read from (which keeps its facade alive), recordView(held, owner);
 *         assigning such an array back stores a view of the same memory
 *         without base (storeRecordSlot), so that the facade does not keep
 *         itself alive;
 *       - the cell blocks are freed or replaced by the facade: before that,
 *         handOverDispAvgCorrVecs(d) empties the cell slots and gives every
 *         block whose view Python still holds (read from a slot, or sliced
 *         from such a view, even if the slot was emptied or reassigned
 *         since) to that view (kyHandOverArray, numpy_bridge.h), clearing
 *         the record's pointer.  A view taken before an initAllocDisp thus
 *         keeps the values of its time and no longer reaches the record.
 *
 * StereoBase  one stereo job `SPIVIn` (SPIVinput), its geometry `dataProc`
 *     (datiproc, zeroed with its buffers cleared at construction) and the
 *     views `vect`; `flagWorking` is 0 (2 only while a worker runs).
 *       evalCommonZone()  ZonaCom on dataProc: 0; a zone corner outside a
 *                   camera image raises ValueError with the corner text
 *                   (-2); constants missing, changed from Python since
 *                   they were set, or a zone without a single pixel raise
 *                   RuntimeError (-2).  The zone it fixes (xinf ... ysup,
 *                   RisxRadd, RisyRadd, the image part ImgH x ImgW it was
 *                   tested on, FlagZonaCom and the configured rectangle) is
 *                   what the allocations are made for: initAlloc and
 *                   initAllocDisp refuse to run until it has been
 *                   evaluated, and again when one of these fields changed
 *                   since (RuntimeError); the dewarped size ImgHRad x
 *                   ImgWRad may be lowered from Python but not raised
 *                   above the zone's (ValueError naming the size and the
 *                   bound).  The laser plane may change (the disparity
 *                   correction moves it).
 *       readCalConst()    both cameras' ".cal" files named by SPIVIn
 *                   (LeggiCostCalib): 0, or -2 after raising the reading
 *                   text (context -1011); a failed read leaves no
 *                   constants.
 *       setCalConst(flagCal, n, [[c0 ...], [c1 ...]])  both cameras'
 *                   constants from Python (at least n numbers per camera;
 *                   n must be the model's stored count, any count for the
 *                   polynomial and B-spline models whose rows must then fit
 *                   their own sizes).  Nothing changes unless every check
 *                   passes.  0; -3 (not a list, TypeError), -2 (wrong shape
 *                   or count), -5 (not a number, TypeError), -1 (memory).
 *       readPlaneConst()  a, b, c := 0, then the ".clz" file named by
 *                   SPIVIn (LeggiCostPiano); its result, nothing raised.
 *     The members dataProc and vect own buffers and references: assigning
 *     them from Python raises TypeError (set their fields instead).
 *     SPIVIn holds plain values: assigning it copies the record (None
 *     raises TypeError).  While a Stereo run is in progress (from its
 *     progress callback) the fields of its dataProc cannot be written
 *     (RuntimeError): the engine reads them between its passes.
 */
#ifndef KOVRA_STEREO_FACADE_H
#define KOVRA_STEREO_FACADE_H

#include <Python.h>

#include "binding/piv_facade.h"
#include "stereo/stereo.h"

/* Codes the stereo facades return to the wrapper; every failure has raised
 * its exception first (the text says what was refused), except a run the
 * progress callback stopped. */
#define STEREOPY_ERR_MEMORY (-1)     /* memory (MemoryError) */
#define STEREOPY_ERR_NO_RECORD (-1)  /* a NULL record handed to a helper */
#define STEREOPY_ERR_REFUSED (-2)    /* a setting, file, state or argument refused */
#define STEREOPY_ERR_NOT_LIST (-3)   /* an argument that must be a list is not (TypeError) */
#define STEREOPY_ERR_NOT_NUMBER (-5) /* a constant that is not a number (TypeError) */
#define STEREOPY_ENGINE_FAILED 1     /* run: the engine failed (its text raised) */
#define STEREOPY_STOPPED (-1000)     /* run: the progress callback stopped the engine; nothing raised */

class DatiProcVect {
 public:
  KyArraySlot h, w, Xinf, Yinf, Xsup, Ysup, PianoLaser;
  KyArraySlot teta, dOrt, dPar, dParOld, widthPar, maxCC, x, y, z, info;
  KyArraySlot tanCsi, CC, CCrot;
  void *init4DArrayRot;

  DatiProcVect();
  ~DatiProcVect();
  DatiProcVect(const DatiProcVect &) = delete;
  DatiProcVect &operator=(const DatiProcVect &) = delete;
  int copyVecs(datiproc *dp);
  int copyDispAvgCorrVecs(DispAvgCorr *d);
  void releaseDispAvgCorrVecs();
  void handOverDispAvgCorrVecs(DispAvgCorr *d);
  PyObject *recordView(PyObject *held, PyObject *owner) const;
  void storeRecordSlot(KyArraySlot *slot, PyObject *value);

 private:
  bool onRecord(PyObject *o) const;
  /* The record whose fields the datiproc views show. */
  const datiproc *record = nullptr;
  /* The cell views as made (teta ... info, tanCsi, CC, CCrot), each with a
   * reference of the facade's own: the slots above are Python's to empty
   * or replace. */
  KyArraySlot made[13] = {};
};

class StereoBase {
 public:
  SPIVinput SPIVIn;
  datiproc dataProc;
  DatiProcVect vect;
  int flagWorking;
  SPIVinput *pSPIVIn;
  datiproc *pDataProc;

  StereoBase();
  virtual ~StereoBase();
  StereoBase(const StereoBase &) = delete;
  StereoBase &operator=(const StereoBase &) = delete;
  int evalCommonZone();
  int readCalConst();
  int setCalConst(int flagCal, int n, PyObject *constants);
  int readPlaneConst();

 protected:
  /* The camera model as the facade last set it; the fields of dataProc are
   * writable from Python, so the model is used only while they agree. */
  struct Model {
    int flagCal = 0, numCostCalib = 0;
    fptrMapp fn = nullptr;
    double **cost = nullptr;
  } model;
  void keepModel();
  bool modelIntact();
  /* The common zone as evalCommonZone fixed it (set: evaluated since the
   * constants were last set). */
  struct Zone {
    bool set = false;
    int ImgHRad = 0, ImgWRad = 0, ImgH = 0, ImgW = 0, FlagZonaCom = 0;
    Vok_Real xinf = 0, yinf = 0, xsup = 0, ysup = 0, RisxRadd = 0, RisyRadd = 0;
    Vok_Real xinfZC = 0, yinfZC = 0, xsupZC = 0, ysupZC = 0;
  } zone;
  Zone currentZone() const;
  /* The zone fields are those evalCommonZone left (the dewarped size
   * aside, which the set-ups bound themselves). */
  bool zoneIntact() const;
  /* Before an allocation: the zone evaluated and intact, and the dewarped
   * size within it; false after raising. */
  bool zoneReady(const char *step);
  /* Set while the engine runs: its progress callback runs Python code,
   * which must not reallocate what the run is using. */
  bool running = false;
  /* In use by a run: its own (running), or for a Stereo also a PIV_Run of
   * its PIV part on another thread. */
  virtual bool inUse() const { return running; }
  bool refuseWhileRunning(const char *what);
};

/* The ensemble-correlation disparity correction, one image set at a time.
 *   readCfg(path)     the "%SP10005"/"%SP10006" configuration into SPIVIn,
 *                     dataProc and dispAvCo; -2 after raising (-1011).
 *   readAllCfgs(path) readCfg, both ".cal" files (as readCalConst), then the
 *                     ".clz" file (as readPlaneConst, its result returned).
 *   initAllocDisp()   cell grid, cell arrays and their views, epipolar
 *                     geometry, dewarped image buffers and maps (after
 *                     evalCommonZone; the raw exposure buffers are released
 *                     and left to deWarpAndCalcCC); -1
 *                     memory (MemoryError naming the array that could not
 *                     be made and its size), -2 a grid too small, a zero
 *                     image part, a zone not evaluated or changed since, or
 *                     a mapping that does not invert.  The cells must fit
 *                     the dewarped images (HCella, HGrid between 1 and
 *                     ImgHRad; WCella, WGrid between 1 and ImgWRad;
 *                     N_NormEpi between 0 and HCella / 4), else ValueError
 *                     naming the setting and its bounds.
 *   evaldXdY()        zeroes the correlation sums and computes both
 *                     cameras' displacement maps for the current plane.
 *   deWarpAndCalcCC([[a0, b0], [a1, b1]])  the uint16 exposures of one
 *                     image set (ImgH x ImgW each; only those FlagImgProc
 *                     uses are read) are checked and converted on the
 *                     calling thread (the lists read from tuple copies), and
 *                     the raw exposure buffers are made for them when
 *                     missing (MemoryError naming the array); a
 *                     worker thread dewarps them and adds their correlation
 *                     maps.  0; failures raise (-3, -2, -1 as their texts
 *                     say; NImg below 1 is refused).
 *   calcDisparity()   rotated maps, disparities and the laser plane, which
 *                     goes into dataProc (view vect.PianoLaser), on a worker
 *                     thread; 0, failures raise.
 * The cell grid is fixed by initAllocDisp: when a setting it depends on
 * (cell sizes and steps, grid, image sizes, exposure choice) or the camera
 * constants change afterwards, the steps refuse to run until initAllocDisp
 * is called again.  Workers touch no Python object; flagWorking is 2 while
 * one runs.  dispAvCo owns its arrays: assigning it raises TypeError. */
class StereoDisp : public StereoBase {
 public:
  DispAvgCorr dispAvCo;
  DispAvgCorr *pDispAvCo;

  StereoDisp();
  ~StereoDisp() override;
  int readAllCfgs(const char *path);
  int readCfg(const char *path);
  int allocImgs();
  int initAllocDisp();
  int evaldXdY();
  int deWarpAndCalcCC(PyObject *images);
  int calcDisparity();
  int printPointers(const char *label);

 private:
  /* The settings the cell arrays and image buffers were made for. */
  struct Grid {
    bool set = false, maps = false;
    int H, W, HCella, WCella, HGrid, WGrid, N_NormEpi, ic, jc, RaggioFiltro;
    int ImgHRad, ImgWRad, ImgH, ImgW, FlagImgProc, Sfas, FlagImgTau, FlagInt;
  } grid;
  Grid current() const;
  bool gridIntact(const char *step);
  /* The cell settings within the dewarped images; false after raising
   * ValueError. */
  bool cellsFit();
  int readConfiguration(const char *path);
};

/* The geometric three-component reconstruction, one image number at a time:
 * the 2D engine on each camera, then Calcolo3C; the three-component field
 * goes to the PIV_Output arrays (u, v, w, x, y, z, sn, FCl, Info), the
 * per-pass records of the cameras to PD0 and PD1.
 *   readAllCfgs(path) the geometric main file ("%SP00008"/"%SP10008") into
 *                     SPIVIn, Inp and dataProc, both ".cal" files, the
 *                     ".clz" file, then the processing file nomecfgPiv; -2
 *                     after raising a reading failure; otherwise the
 *                     ".clz" read's result (a missing plane file leaves
 *                     z = 0 and is no error; the processing file is read
 *                     in any case).
 *   readCfg(path)     the main file alone.
 *   initAlloc(callback or None)  prepares Inp for run after
 *                     evalCommonZone: processed size = the dewarped grid,
 *                     stored size = the camera images' part (its float
 *                     images are made by run once camera 0's exposures
 *                     have been checked, so that no setting alone sizes
 *                     them; those of an earlier run of the same part are
 *                     kept, others released),
 *                     dt (10000 for pixel results), progress callback;
 *                     refuses a zone not evaluated or changed since, a
 *                     dewarped size beyond the zone's (ValueError), a
 *                     dewarping mode other than 0 and 1 and settings the
 *                     engine refuses.
 *   run([[a0, b0], [a1, b1]])  uint16 exposures, ImgH x ImgW each.  With
 *                     FlagRad 1 the engine dewarps them itself; with
 *                     FlagRad 0 the facade dewarps them first, as the
 *                     batch run does.  0; -1000 when the callback stopped
 *                     the engine (no exception, results unchanged); 1
 *                     after raising the engine's error; -2/-3 bad images;
 *                     -1 memory.  The lists are read from tuple copies
 *                     (camera 1's taken after camera 0's engine run), so a
 *                     callback that changes them changes nothing already
 *                     handed.  The work records are released on every
 *                     return.
 * run needs what initAlloc set up: when the sizes, the dewarping mode, the
 * image buffers of Inp, the common zone, the camera constants or a setting
 * initAlloc derived (FlagRis, dt, RisX, RisY, RigaPart, ColPart, Sfas)
 * change afterwards, it refuses until initAlloc is called again; a change
 * made from the progress callback abandons the run (RuntimeError) before
 * camera 1's engine run or the reconstruction.
 * While the engine runs (from the progress callback) the object is in use
 * as during PIV_Run: the inherited methods (SetVect, SetWindowingVect,
 * SetImg, readCfgProc, DefaultValues, PIV_Run, PIV_Cfg) and the vector
 * attributes of Inp raise the run-in-progress RuntimeError, as does a run
 * of any other PIV or Stereo; the facade's own methods and the fields of
 * dataProc raise RuntimeError as well. */
class Stereo : public StereoBase, public PIV {
 public:
  ProcessingData PD0;
  ProcessingData PD1;
  OutputVar work[2];

  Stereo();
  ~Stereo() override;
  int readAllCfgs(const char *path);
  int readCfg(const char *path);
  int initAlloc(fptr_t callback);
  int run(PyObject *images);

 private:
  /* What initAlloc set up and derived its settings from. */
  struct Setup {
    bool set = false;
    int ImgH, ImgW, ImgHRad, ImgWRad, FlagRad, inpH, inpW, inpHMem, inpWMem, FlagInt;
    int FlagRis, RigaPart, ColPart, Sfas, jobRigaPart, jobColPart, jobSfas;
    Vok_Real dt, jobDt, RisX, RisY;
    Vok_Real **imgA, **imgB;
  } setup;
  Setup current() const;
  bool setupIntact() const;
  bool inUse() const override { return running || IsRunning(); }
  int runCamera(PyObject *couple, int c);
  /* The float images of Inp (ImgH x ImgW), made by run after camera 0's
   * exposures were checked (-1 after raising MemoryError); initAlloc keeps
   * those made for the same image part and releases any others. */
  struct RawImages {
    Vok_Real **a = nullptr, **b = nullptr;
    int rows = 0, cols = 0;
  } raw;
  void freeRawImages();
  int allocRawImages();
};

/* 1 while a Stereo run is reading dp (its progress callback may run
 * Python code): the record's attribute setters then refuse to write. */
int kyStereoRecordInUse(const datiproc *dp);

/* Copies a per-pass record into another with copies of its arrays, so that
 * the two never share one; 0, or -1 with a Python error pending. */
int kyDeepCopyProcessingData(ProcessingData *dst, const ProcessingData *src);

/* Import routine of this facade's unit (always 0; a failure leaves
 * ImportError pending). */
int stereoInitPy(void);

#endif /* KOVRA_STEREO_FACADE_H */
