/* Progress-callback slots, trampolines and sinks. */
#include "binding/callbacks.h"

#include <cstdio>

#include "binding/wrapiv_err.h"

fptr_t PyOutGlobal = nullptr;
fptr_t PyOutStereoGlobal = nullptr;
fptrOutCalib dummyToPython = nullptr;

namespace {
PyFunOutPIV *g_pivSlot = nullptr;
PyObject *g_pivSelf = nullptr;
PyFunOutCalib *g_calibSlot = nullptr;
PyObject *g_calibSelf = nullptr;

/* The object that GetPyFunction stored last on this thread, with its own
 * reference, so that a run started on this thread calls the object this
 * thread chose even when another thread has stored one since.  A thread
 * that ends holding an object leaves that one reference behind (releasing
 * it would need the interpreter lock while the thread is being torn down). */
struct ThreadSlot {
  bool set = false;
  PyFunOutPIV *obj = nullptr;
  PyObject *self = nullptr;
};
thread_local ThreadSlot t_pivSlot;

/* The run in progress on this thread (set by kyPivRunEnter while the
 * engine runs without the interpreter lock). */
thread_local KyPivRun *t_run = nullptr;

void keep(PyObject **held, PyObject *self) {
  Py_XINCREF(self);
  PyObject *old = *held;
  *held = self;
  Py_XDECREF(old);
}
}  // namespace

void kyStorePivSlot(PyFunOutPIV *obj, PyObject *self) {
  g_pivSlot = obj;
  keep(&g_pivSelf, obj ? self : nullptr);
  t_pivSlot.set = true;
  t_pivSlot.obj = obj;
  keep(&t_pivSlot.self, obj ? self : nullptr);
}

void kyPivRunEnter(KyPivRun *run, fptr_t callback) {
  run->callback = callback;
  run->obj = t_pivSlot.set ? t_pivSlot.obj : g_pivSlot;
  run->self = t_pivSlot.set ? t_pivSlot.self : g_pivSelf;
  Py_XINCREF(run->self);
  run->saved = nullptr;
  run->outer = t_run;
  t_run = run;
}

/* The engine's progress calls reach kyPivRunTakeLock outside its
 * program-wide sections (lock order: callbacks.h). */
void kyPivRunReleaseLock(KyPivRun *run) { run->saved = PyEval_SaveThread(); }

void kyPivRunTakeLock(KyPivRun *run) {
  if (run->saved) PyEval_RestoreThread(run->saved);
  run->saved = nullptr;
}

void kyPivRunLeave(KyPivRun *run) {
  t_run = run->outer;
  Py_XDECREF(run->self);
  run->self = nullptr;
  run->obj = nullptr;
}

bool kyPivRunOnThisThread(void) { return t_run != nullptr; }

void kyStoreCalibSlot(PyFunOutCalib *obj, PyObject *self) {
  g_calibSlot = obj;
  keep(&g_calibSelf, obj ? self : nullptr);
}

namespace {
int callDirector(PyFunOutPIV *obj, double value, int code, DataFromPIV *handle) {
  if (PyErr_Occurred()) return code == 0 ? 1 : 0;  // an earlier call failed
  // The engine passes its working state; Python gets a record of the
  // callback's own type instead, whose writes (even through a handle kept
  // after the call) cannot reach the run.
  static DataFromPIV view;
  view = DataFromPIV{value, code, nullptr};
  try {
    return obj->FunOut(value, code, handle ? &view : nullptr);
  } catch (...) {
    // The director left the Python error pending; the facade's wrapper
    // raises it once the run has stopped.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "error in the progress callback");
    setErrorSetWraPIVErr(1);
    return code == 0 ? 1 : 0;
  }
}
}  // namespace

int FunOut_helper(double value, int code, DataFromPIV *handle) {
  KyPivRun *run = t_run;
  if (run && run->saved) {
    // The host thread of a run that left the interpreter lock: take it
    // back for the call, and leave it again afterwards.
    if (!run->obj) return 0;
    kyPivRunTakeLock(run);
    const int rc = callDirector(run->obj, value, code, handle);
    kyPivRunReleaseLock(run);
    return rc;
  }
  // Python may be entered only by the thread that holds the interpreter
  // lock. Worker threads of a run are answered here.
  if (!PyGILState_Check()) return 0;
  PyFunOutPIV *obj = run ? run->obj : g_pivSlot;
  if (!obj) return 0;
  return callDirector(obj, value, code, handle);
}

int funOutLibHelper(int code, char *text) {
  PyFunOutCalib *obj = g_calibSlot;
  if (!obj) return 0;
  try {
    return obj->funOutCalib(code, text);
  } catch (...) {
    if (PyErr_Occurred()) PyErr_Print();
    return CALLBACK_ERR_RAISED;
  }
}

int Out(Vok_Real value, int code, void *state) {
  // The host thread of a run calls the callback its run was given; other
  // threads (the engine's workers) go through the process-wide slot.
  const KyPivRun *run = t_run;
  const fptr_t fn = run ? run->callback : PyOutGlobal;
  return fn ? fn((double)value, code, static_cast<DataFromPIV *>(state)) : 0;
}
int Out1(Vok_Real, int, void *) { return 0; }
int OutStereo(Vok_Real value, int code, void *state) {
  return PyOutStereoGlobal ? PyOutStereoGlobal((double)value, code, static_cast<DataFromPIV *>(state)) : 0;
}
int OutStereo1(Vok_Real, int, void *) { return 0; }

int toPython(int code, char *text, void *, void *) {
  fptrOutCalib fn = dummyToPython;
  if (!fn) {
    printf("%s", text ? text : "");
    return 0;
  }
  // The solver's thread holds no program-wide lock here (lock order:
  // callbacks.h).
  PyGILState_STATE st = PyGILState_Ensure();
  int rc = fn(code, text);
  PyGILState_Release(st);
  return rc;
}
