/* The Python extension module _Kovra_PIV and its proxy Kovra_PIV. */
%module(directors="1") Kovra_PIV

%{
#include "binding/kovra_version.h"
#include "binding/wrapiv_err.h"
#include "binding/numpy_bridge.h"
#include "binding/callbacks.h"
%}

/* ---- Module constants and functions ---------------------------------- */
enum Moduli {
  MOD_Kovra = 0,
  MOD_PIV = 1,
  MOD_TrTomo = 2,
  MOD_TrPathOld = 3,
  MOD_TrPath = 4,
  MOD_Disparity = 5,
  MOD_DisparityAvgCorr = 6,
  MOD_RedozeVUD = 7,
  MOD_Soloff = 8,
  MOD_RoroRAR = 9,
  MOD_piv3d = 10,
  MOD_SelfCal = 11,
  MOD_TomoPI = 12,
  MOD_RotCalib = 13,
  MOD_ParCorr = 14,
  MOD_Calib = 15
};

#define IDEN_INT "i"
#define IDEN_DOUBLE "d"
#define IDEN_FLOAT "f"
#define IDEN_LONG "l"

const char *Version(Moduli mode);
int SizeOfReal();

/* ---- Plain records: attribute access never tests the error flag ------- */
struct DataFromPIV {
  double a;
  int b;
  int (*Out)(double, int, void *);
};

/* ---- From here on every constructor, destructor, method and function
 * wrapper tests the bridge's error flag after the native call and returns
 * the pending Python exception when a failure was reported. ------------ */
%exception {
  $action
  if (isErrorSetWraPIVErr(1)) SWIG_fail;
}
%noexceptionvar;

/* ---- Progress callbacks ---------------------------------------------- */
typedef int (*fptr_t)(double value, int code, DataFromPIV *handle);
typedef int (*fptrOutCalib)(int code, char *text);

%feature("director") PyFunOutCalib;
class PyFunOutCalib {
 public:
  virtual int funOutCalib(int code, char *text) = 0;
  virtual ~PyFunOutCalib();
};

%{
fptrOutCalib getPyFunCalib(PyFunOutCalib *obj) {
  Swig::Director *d = dynamic_cast<Swig::Director *>(obj);
  kyStoreCalibSlot(obj, d ? d->swig_get_self() : nullptr);
  return funOutLibHelper;
}

fptr_t GetPyFunction(PyFunOutPIV *obj) {
  Swig::Director *d = dynamic_cast<Swig::Director *>(obj);
  kyStorePivSlot(obj, d ? d->swig_get_self() : nullptr);
  return FunOut_helper;
}
%}
fptrOutCalib getPyFunCalib(PyFunOutCalib *obj);

%feature("director") PyFunOutPIV;
class PyFunOutPIV {
 public:
  virtual int FunOut(double value, int code, DataFromPIV *handle) = 0;
  virtual ~PyFunOutPIV();
};

fptr_t GetPyFunction(PyFunOutPIV *obj);
