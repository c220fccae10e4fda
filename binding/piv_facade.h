/* Kovra binding - the 2D PIV facade.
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
 *       PIV_Run([callback])    runs the engine: 0, -1000 when the callback
 *                              stopped the run; failures raise
 *       PIV_Cfg(path)          runs a batch job (never ends the interpreter:
 *                              a fatal batch outcome raises RuntimeError)
 *
 * Every failure is raised through the error bridge (wrapiv_err.h).
 */
#ifndef KOVRA_PIV_FACADE_H
#define KOVRA_PIV_FACADE_H

#include <Python.h>

#include "binding/callbacks.h"
#include "piv/piv_records.h"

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
};

/* Import routine of this facade's unit (always 0; a failure leaves
 * ImportError pending). */
int pivInitPy(void);

/* Deep copy of a parameter record into a record that owns its vectors,
 * name and float images (dst's own are released first).  0, or -1 when
 * memory runs out (dst then keeps what was copied so far, all owned). */
int kyCopyPivInput(PIV_Input *dst, const PIV_Input *src);
/* True while a PIV_Run of the PIV owning this record is in progress (the
 * record then refuses changes: -2 with RuntimeError pending from
 * kyCopyPivInput and kySetIntVec, and from every PIV method but the
 * getters).  Call with the interpreter lock held. */
bool kyInpRunning(const PIV_Input *p);

/* Attribute helpers of PIV_Input used by the generated wrappers.  The
 * vector setter takes ownership of data; on a record whose run is in
 * progress it frees data, leaves a RuntimeError pending and answers -2. */
int kySetIntVec(PIV_Input *p, int idx, KyIntVec data, int n);
KyIntVec kyGetIntVec(PIV_Input *p, int idx);
void kySetNomeFile(PIV_Input *p, const char *text);

#endif /* KOVRA_PIV_FACADE_H */
