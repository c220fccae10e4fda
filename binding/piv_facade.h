/* Kovra binding - the 2D PIV facade.
 * Python help of these classes: binding/piv_facade_doc.i (keep it in step).
 *
 * ProcessingData  per-pass log of the last run as NumPy arrays (int32: It,
 *     WCella, HCella, W, H, NVect, ContErorreDc, ContRemNoise, ContCap,
 *     FlagWindowing, FlagDirectCorr; float32: Fc, FcMedia).  NitTot stays 0.
 * PIV_Output      result fields of the last run as 2-D float32 arrays (u, v,
 *     sn, FCl, Info, x, y; w and z only when flagStereo is set); element
 *     [0][0] is the engine's grid point (1, 1).
 * PIV             owns a PIV_Input `Inp` (its nine per-pass vectors and its
 *     two float images) and the per-pass log `PD`:
 *       DefaultValues()        the facade's defaults (vectors and images kept)
 *       readCfgProc(path)      fills Inp from a processing-parameter file
 *       SetVect([h, hs(, w, ws)])  window sizes and grid steps (int32 arrays)
 *       SetWindowingVect([maxDisp, calcVel, windowing, semiDim, directCorr])
 *       GetVect(), GetWindowingVect()  tuples of int32 copies
 *       SetImg([A, B])         the two float32 images (same shape)
 *       PIV_Run([callback])    runs the engine: 0, KY_STOP_REQUESTED (-1000)
 *                              when the callback stopped the run; failures
 *                              raise
 *       PIV_Cfg(path)          runs a batch job (never ends the interpreter:
 *                              a fatal batch outcome raises RuntimeError)
 *
 * Every failure is raised through the error bridge (wrapiv_err.h); the
 * method then returns one of the codes below.
 *
 * Held memory and outside calls (Kovra_PIV.i):
 *   - `Inp` and `PD` hand Python objects that keep their PIV alive.
 *   - Assigning None to `Inp` or `PD` raises TypeError; assigning a record
 *     to `Inp` copies it deeply (kyCopyPivInput), `PD` shares the arrays
 *     with a reference of its own; `rImgA` and `rImgB` are read-only.
 *   - ImgH and ImgW are the size of the images held: while the record
 *     holds images, setting another value raises ValueError.  SetImg
 *     replaces both images only when both were copied and have one shape.
 *   - An empty array slot raises SystemError with a text naming the attribute.
 *   - While a run is in progress the record cannot be changed (below).
 */
#ifndef KOVRA_PIV_FACADE_H
#define KOVRA_PIV_FACADE_H

#include <Python.h>

#include "binding/callbacks.h"
#include "piv/piv_records.h"

/* Codes of the PIV methods, each returned after raising through the error
 * bridge. */
/* refused while a run of the record (for PIV_Run also: a run on this
 * thread) is in progress: SetVect, SetWindowingVect, SetImg, readCfgProc,
 * PIV_Run, PIV_Cfg */
#define PIVF_ERR_RUNNING (-2)
#define PIVF_ERR_RUNNING_GENERAL (-3)  /* the same refusal of DefaultValues and Deall_Inp (General Error) */
#define PIVF_ERR_NOT_A_LIST (-3)       /* SetVect, SetWindowingVect: the argument is not a list (TypeError) */
#define PIVF_ERR_LIST_LENGTH (2)       /* SetVect, SetWindowingVect, SetImg: wrong number of list items */
#define PIVF_ERR_TEXT (-2)             /* a check, array copy or file read failed: its text was raised */
#define PIVF_ERR_SETIMG_NOT_A_LIST (1) /* SetImg: the argument is not a list (RuntimeError) */
#define PIVF_ERR_VOID_IMAGES (2)       /* PIV_Run: the record holds no images */
#define PIVF_ERR_ENGINE (1)            /* PIV_Run: the engine failed (its text, or the callback's error) */
/* PIV_Run also returns KY_STOP_REQUESTED (no exception), the engine's input
 * check code (PIV_ERR_*, piv/piv_records.h) and a failed result copy's
 * code (NPB_ERR_NEW_ARRAY, numpy_bridge.h). */

/* Codes of the record helpers below. */
#define PIVF_ERR_MEMORY (-1)           /* kyCopyPivInput: memory ran out */
#define PIVF_ERR_NO_SOURCE (-3)        /* kyCopyPivInput: the source record is NULL */
#define PIVF_ERR_RECORD_IN_USE (-4)    /* kyCopyPivInput: the destination is in use by a run */
#define PIVF_ERR_SET_REFUSED (-1)      /* attribute setters: refused, with a Python exception set */

/* A member holding one owned reference to a NumPy array (or NULL). */
typedef PyObject *KyArraySlot;
/* A per-pass int vector of PIV_Input as the attribute setters take it. */
typedef int *KyIntVec;

class ProcessingData {
 public:
  int NitTot;
  KyArraySlot It, WCella, HCella, W, H, NVect, ContErorreDc, ContRemNoise, ContCap, FlagWindowing,
      FlagDirectCorr, Fc, FcMedia;
  ProcessingData();
  ~ProcessingData();
  ProcessingData(const ProcessingData &) = delete;
  /* Shares the other log's arrays (each slot takes its own reference). */
  ProcessingData &operator=(const ProcessingData &other);
  int initFromOutVar(ProcData *pd);
};

class PIV_Output {
 public:
  KyArraySlot u, v, sn, FCl, Info, x, y, w, z;
  int flagStereo;
  PIV_Output();
  virtual ~PIV_Output();
  PIV_Output(const PIV_Output &) = delete;
  PIV_Output &operator=(const PIV_Output &) = delete;
  int CopyVectors(OutputVar *out);
};

class PIV : public PIV_Output {
 public:
  PIV_Input Inp;
  PIV_Input *pInp;
  ProcessingData PD;
  OutputVar OutVar;

  PIV();
  ~PIV() override;
  int PIV_Cfg(char *path);
  int DefaultValues();
  int readCfgProc(char *path);
  int PIV_Run(fptr_t callback);
  int PIV_Run();
  int SetVect(PyObject *list);
  int SetWindowingVect(PyObject *list);
  PyObject *GetVect();
  PyObject *GetWindowingVect();
  int SetImg(PyObject *list);
  int Deall_Inp();
  int Deall_OutVar();
  bool IsRunning() const;
};

/* Run in progress.  While PIV_Run executes the engine, the object's record
 * is marked in use: SetVect, SetWindowingVect, SetImg, readCfgProc,
 * DefaultValues, Deall_Inp, a new PIV_Run (of any object: the engine keeps
 * process-wide state), assigning Inp, and the vector and NomeFile
 * attributes of that record are refused with RuntimeError (sub-code
 * KY_SUB_RUN_IN_PROGRESS of the error bridge, or the same text from the
 * attribute setters), because the running engine reads what they would
 * free.  PivRunGuard marks the record of a PIV for its own lifetime;
 * kyRecordInUse(p) answers 1 while a guard holds p; PIV::IsRunning() is
 * kyRecordInUse of the object's record. */
class PivRunGuard {
 public:
  explicit PivRunGuard(PIV *piv);
  ~PivRunGuard();
  PivRunGuard(const PivRunGuard &) = delete;
  PivRunGuard &operator=(const PivRunGuard &) = delete;

 private:
  const PIV_Input *rec_;
};
int kyRecordInUse(const PIV_Input *p);

/* Import routine of this facade's unit (always 0; a failure leaves
 * ImportError pending). */
int pivInitPy(void);

/* Deep copy of a parameter record into a record that owns its vectors,
 * name and float images (dst's own are released first; the images are
 * copied with src's ImgH x ImgW, which always is their size).  0;
 * PIVF_ERR_MEMORY when memory runs out (dst then keeps what was copied so
 * far, all owned); PIVF_ERR_NO_SOURCE when src is NULL and
 * PIVF_ERR_RECORD_IN_USE when dst is in use by a run (nothing changed). */
int kyCopyPivInput(PIV_Input *dst, const PIV_Input *src);

/* Releases what a record owns: its nine vectors, its name and its float
 * images (pointers left NULL). */
void kyReleasePivInput(PIV_Input *p);

/* Attribute helpers of PIV_Input used by the generated wrappers.  The
 * setters answer 0, or PIVF_ERR_SET_REFUSED with a Python exception set:
 * RuntimeError while the record is in use by a run (kySetIntVec then frees
 * data), ValueError from kySetImageSide when ImgH or ImgW would no longer
 * be the size of the images the record holds. */
int kySetIntVec(PIV_Input *p, int idx, KyIntVec data, int n);
KyIntVec kyGetIntVec(PIV_Input *p, int idx);
int kySetNomeFile(PIV_Input *p, const char *text);
int kySetImageSide(PIV_Input *p, int *side, int value);

#endif /* KOVRA_PIV_FACADE_H */
