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
}

void kyStoreCalibSlot(PyFunOutCalib *obj, PyObject *self) {
  g_calibSlot = obj;
  keep(&g_calibSelf, obj ? self : nullptr);
}

int FunOut_helper(double value, int code, DataFromPIV *handle) {
  PyFunOutPIV *obj = g_pivSlot;
  if (!obj) return 0;
  // Python may be entered only by the thread that holds the interpreter
  // lock: the host thread of the run. Worker threads are answered here.
  if (!PyGILState_Check()) return 0;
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

int funOutLibHelper(int code, char *text) {
  PyFunOutCalib *obj = g_calibSlot;
  if (!obj) return 0;
  try {
    return obj->funOutCalib(code, text);
  } catch (...) {
    if (PyErr_Occurred()) PyErr_Print();
    return -1;
  }
}

int Out(Vok_Real value, int code, void *state) {
  return PyOutGlobal ? PyOutGlobal((double)value, code, static_cast<DataFromPIV *>(state)) : 0;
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
  PyGILState_STATE st = PyGILState_Ensure();
  int rc = fn(code, text);
  PyGILState_Release(st);
  return rc;
}
