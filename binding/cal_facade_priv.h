/* Kovra binding - helpers shared by the source files of the calibration
 * facade (internal). */
#ifndef KOVRA_CAL_FACADE_PRIV_H
#define KOVRA_CAL_FACADE_PRIV_H

#include <Python.h>

#include "binding/wrapiv_err.h"
#include "calibration/calib.h"

namespace kycal {

/* Contexts of the error bridge used by the facade. */
constexpr long kCalib = KY_CTX_CALIBRATION;
constexpr long kReadCfg = KY_CTX_READ_CFG;
constexpr long kGeneral = KY_CTX_GENERAL;

/* Largest half size of the spot search window (pixels). */
constexpr int kMaxWin = 1 << 20;
/* Largest side of the correlation template the facade lets the finders
 * use (the finders make at most 125). */
constexpr int kMaxTemplate = 4096;

/* NumPy element type numbers. */
constexpr int kInt32 = 5;
constexpr int kFloat32 = 11;
constexpr int kFloat64 = 12;

/* Writes the printf-style text (when fmt is not null) into BufWraTmp and
 * reports (context, sub) through WraPIV_Err; returns sub (a CALPY_ERR_*
 * code of binding/cal_facade.h). */
int report(long context, long sub, const char *fmt = nullptr, ...);
/* The same with an exception class. */
int reportAs(PyObject *type, long context, long sub, const char *fmt = nullptr, ...);

/* True when every camera row of c can be evaluated by its model: the
 * polynomial and B-spline models take their sizes and offsets from the
 * row, which the host can change through the views.  Otherwise the
 * facade's error is reported (CALPY_ERR_TEXT, naming the camera) and false
 * is returned. */
bool rowsFitModel(const Calib *c);

/* A Python number as a double (false, nothing pending, for any other
 * object). */
bool toDouble(PyObject *o, double *v);
/* A Python integer that fits an int (false, nothing pending, otherwise). */
bool toInt(PyObject *o, int *v);

/* The items of a list or tuple as a tuple taken once: converting an item
 * may run Python code (__float__, __index__) that changes the list, which
 * cannot change the copy.  When the copy cannot be made, the Python error
 * stays pending and ok() is false. */
class SeqCopy {
 public:
  explicit SeqCopy(PyObject *seq) : t_(PySequence_Tuple(seq)) {}
  ~SeqCopy() { Py_XDECREF(t_); }
  SeqCopy(const SeqCopy &) = delete;
  SeqCopy &operator=(const SeqCopy &) = delete;
  bool ok() const { return t_ != nullptr; }
  Py_ssize_t size() const { return PyTuple_GET_SIZE(t_); }
  PyObject *operator[](Py_ssize_t k) const { return PyTuple_GET_ITEM(t_, k); }

 private:
  PyObject *t_;
};

/* Hands a pending Python error to the method's wrapper; returns sub. */
int pendingError(int sub);

/* The offsets dx, dy of the second dot plane belong to a double target
 * (TipoTarget 1): for any other target the grid walk runs with them set
 * aside, so that the planes of odd index keep their true world positions.
 * The record's values are put back when the guard ends. */
class SingleTargetOffsets {
 public:
  explicit SingleTargetOffsets(Calib *c) : c_(c), dx_(c->dx), dy_(c->dy), active_(c->TipoTarget != 1) {
    if (active_) c_->dx = c_->dy = 0.0;
  }
  ~SingleTargetOffsets() {
    if (active_) {
      c_->dx = dx_;
      c_->dy = dy_;
    }
  }
  SingleTargetOffsets(const SingleTargetOffsets &) = delete;
  SingleTargetOffsets &operator=(const SingleTargetOffsets &) = delete;

 private:
  Calib *c_;
  double dx_, dy_;
  bool active_;
};

}  // namespace kycal

#endif /* KOVRA_CAL_FACADE_PRIV_H */
