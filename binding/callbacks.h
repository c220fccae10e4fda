/* Kovra binding - progress callbacks and their Python directors.
 *
 * A Python application subclasses PyFunOutPIV (2D and stereo runs) or
 * PyFunOutCalib (calibration) and overrides its one method; GetPyFunction /
 * getPyFunCalib turn the object into a native function pointer that the
 * facade methods take.
 *
 *   fptr_t        int (*)(double value, int code, DataFromPIV *handle)
 *   fptrOutCalib  int (*)(int code, char *text)
 *   DataFromPIV   the record handed to the Python callback as its handle:
 *                 a process-wide record owned by the binding, filled before
 *                 each call with a = value, b = code and Out = NULL (None
 *                 where the engine passes no record).  The engine's working
 *                 state itself never reaches Python, so writing the handle
 *                 (during or after the call) cannot change a run.
 *
 *   GetPyFunction(obj)   stores obj in the PIV slot (keeping a reference to
 *       its Python instance while it is there) and returns FunOut_helper;
 *       None stores an empty slot, which is never called.
 *   FunOut_helper        calls obj->FunOut in the slot (during a run on
 *       this thread: the run's object, see KyPivRun).  Only on a thread
 *       holding the interpreter lock or on the host thread of a run that
 *       left it (the call takes it back): calls from worker threads return
 *       0 without entering Python.  A Python error raised by the callback (or
 *       a result that is not an int) does not abort the process: the error
 *       stays pending, the error flag of the bridge is set so that the
 *       facade's wrapper raises it, and the call answers 1 for code 0 (a
 *       stop request) and 0 otherwise; later calls of the run do not enter
 *       Python while that error is pending.
 *   getPyFunCalib(obj) / funOutLibHelper  the same for the calibration; a
 *       failing callback is printed and answers CALLBACK_ERR_RAISED (stop).
 *   Out / Out1, OutStereo / OutStereo1  the sinks installed in the engine's
 *       record: Out forwards to PyOutGlobal, Out1 answers 0.
 *   toPython(code, text, , )  the calibration solver's sink: prints text
 *       when no callback is set, else calls dummyToPython holding the
 *       interpreter lock.
 *
 * Locks.  The binding takes one lock itself, the Python interpreter lock;
 * the library below it takes the program-wide lock (core/kovra_lock.h)
 * around short sections of its kernels and runs.  The callback slots, the
 * callback pointers and the list of records in use by a run
 * (piv_facade.cpp) have no mutex: they are written under the interpreter
 * lock.  Order: the interpreter lock first, the program-wide
 * lock second, never the other way round.  A thread may hold the
 * interpreter lock while the library takes the program-wide lock under it
 * (Stereo::run and the disparity steps run the engine and its kernels
 * while the caller keeps the interpreter lock), but no thread takes the
 * interpreter lock while it holds the program-wide lock: no program-wide
 * section calls a progress sink (the engine calls Out and OutStereo, the
 * kernels their row progress, and the calibration solver toPython, all
 * outside those sections).  A sink called inside one would wait for the
 * interpreter lock while a Python thread holding it waits for the
 * program-wide lock.
 */
#ifndef KOVRA_CALLBACKS_H
#define KOVRA_CALLBACKS_H

#include <Python.h>

#include "core/kovra_types.h"

/* funOutLibHelper: the Python override raised (the error is printed); the
 * calibration takes it as a request to stop. */
#define CALLBACK_ERR_RAISED (-1)

struct DataFromPIV {
  double a;
  int b;
  int (*Out)(double, int, void *);
};

typedef int (*fptr_t)(double value, int code, DataFromPIV *handle);
typedef int (*fptrOutCalib)(int code, char *text);

class PyFunOutPIV {
 public:
  virtual int FunOut(double value, int code, DataFromPIV *handle) = 0;
  virtual ~PyFunOutPIV() {}
};

class PyFunOutCalib {
 public:
  virtual int funOutCalib(int code, char *text) = 0;
  virtual ~PyFunOutCalib() {}
};

KY_EXTERN_C_BEGIN
KY_EXPORT extern fptr_t PyOutGlobal;
KY_EXPORT extern fptr_t PyOutStereoGlobal;
KY_EXPORT extern fptrOutCalib dummyToPython;

KY_EXPORT fptr_t GetPyFunction(PyFunOutPIV *obj);
KY_EXPORT int FunOut_helper(double value, int code, DataFromPIV *handle);
KY_EXPORT fptrOutCalib getPyFunCalib(PyFunOutCalib *obj);
KY_EXPORT int funOutLibHelper(int code, char *text);
KY_EXPORT int Out(Vok_Real value, int code, void *state);
KY_EXPORT int Out1(Vok_Real value, int code, void *state);
KY_EXPORT int OutStereo(Vok_Real value, int code, void *state);
KY_EXPORT int OutStereo1(Vok_Real value, int code, void *state);
KY_EXPORT int toPython(int code, char *text, void *userData, void *reserved);
KY_EXTERN_C_END

/* Slot setters used by GetPyFunction/getPyFunCalib: self is the Python
 * instance the object serves (a new reference is taken), or NULL.  The
 * PIV slot is also remembered per thread (see KyPivRun). */
void kyStorePivSlot(PyFunOutPIV *obj, PyObject *self);

/* The callback state of one run of the engine, so that runs on several
 * Python threads at once each call their own callback:
 *   kyPivRunEnter(run, cb)   (interpreter lock held) takes the callback
 *       given to the run and the director object that GetPyFunction stored
 *       last on this thread (the process-wide slot when this thread stored
 *       none), with a reference; Out and FunOut_helper on this thread use
 *       them until kyPivRunLeave.
 *   kyPivRunReleaseLock / kyPivRunTakeLock  leave and take back the
 *       interpreter lock around the engine; while it is left, FunOut_helper
 *       takes it back for each call on this thread, and answers calls of
 *       other threads (the engine's workers) with 0.
 *   kyPivRunLeave(run)       (lock held) drops the reference. */
struct KyPivRun {
  fptr_t callback = nullptr;
  PyFunOutPIV *obj = nullptr;
  PyObject *self = nullptr;
  PyThreadState *saved = nullptr;
  KyPivRun *outer = nullptr;
};
void kyPivRunEnter(KyPivRun *run, fptr_t callback);
void kyPivRunReleaseLock(KyPivRun *run);
void kyPivRunTakeLock(KyPivRun *run);
void kyPivRunLeave(KyPivRun *run);
/* True while a run is in progress on the calling thread (a progress
 * callback is calling in). */
bool kyPivRunOnThisThread(void);
void kyStoreCalibSlot(PyFunOutCalib *obj, PyObject *self);

#endif /* KOVRA_CALLBACKS_H */
