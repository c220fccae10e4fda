/* The calibration record, the image point, the views and the calibration
 * facade (included by Kovra_PIV.i). */
%{
#include <vector>
#include "binding/cal_facade.h"
%}

/* ---- The calibration record: its scalar fields ------------------------ */

/* While a calibration runs on its worker, the solver reads the record's
 * counts and settings again and again: every number of the record is then
 * refused (the text fields are not read by the solver). */
%define KY_CALIB_NUMBERS
  int NCam, double PercErrMax, int raggioInizialeRicerca, int TipoTarget, double dx, double dy, double dz,
  int FlagCam, long ColPart, long RigaPart, long TipoCal, int FlagCal, int NumCostCalib, int NumCostCalib_All,
  int Numpiani_PerCam, int Numpiani, double pasX, double pasY, long ImgW, long ImgH, int WinH, int WinW,
  double Threshold, int FlagPos, int piano, int DimMat, int Npti, int NptiCorr, int NptiNew, int jMax,
  int kMax, double xMax, double yMax, double zMax, double XMax, double YMax, double Errrms, double ErrMax,
  int DimWinCC
%enddef
%typemap(memberin) KY_CALIB_NUMBERS {
  if (kyCalibRecordRunning(arg1)) SWIG_exception_fail(SWIG_RuntimeError, kyCalibRunningText);
  $1 = $input;
}

struct Calib {
  char percorsoOut[MAX_CHAR];
  char NomeFileOut[MAX_CHAR];
  char EstensioneIn[8];
  char percorso[MAX_CHAR];
  int NCam;
  double PercErrMax;
  int raggioInizialeRicerca;
  int TipoTarget;
  double dx;
  double dy;
  double dz;
  int FlagCam;
  long ColPart;
  long RigaPart;
  long TipoCal;
  int FlagCal;
  int NumCostCalib;
  int NumCostCalib_All;
  int Numpiani_PerCam;
  int Numpiani;
  double pasX;
  double pasY;
  long ImgW;
  long ImgH;
  int WinH;
  int WinW;
  double Threshold;
  int FlagPos;
  int piano;
  int DimMat;
  int Npti;
  int NptiCorr;
  int NptiNew;
  int jMax;
  int kMax;
  double xMax;
  double yMax;
  double zMax;
  double XMax;
  double YMax;
  double Errrms;
  double ErrMax;
  int DimWinCC;
};
%clear KY_CALIB_NUMBERS;

/* ---- An image point (declared once for the whole module by whichever
 * facade fragment comes first) ------------------------------------------- */
#ifndef KY_PUNTO_DECLARED
#define KY_PUNTO_DECLARED
struct _Punto {
  double x;
  double y;
};
%extend _Punto {
  /* A new point (x, y); the point it is called on is not changed. */
  _Punto build(double x, double y) {
    _Punto p;
    p.x = x;
    p.y = y;
    return p;
  }
}
#endif

/* ---- The views on a record --------------------------------------------- */
class CalibVect {
 public:
  KyArraySlot cam;
  KyArraySlot XOr;
  KyArraySlot YOr;
  KyArraySlot z;
  KyArraySlot angCol;
  KyArraySlot angRow;
  KyArraySlot xOrShift;
  KyArraySlot yOrShift;
  KyArraySlot remPointsUp;
  KyArraySlot remPointsDo;
  KyArraySlot remPointsLe;
  KyArraySlot remPointsRi;
  KyArraySlot W;
  KyArraySlot H;
  KyArraySlot dColPix;
  KyArraySlot dRigPix;
  KyArraySlot nPointsPlane;
  KyArraySlot flagPlane;
  KyArraySlot costPlanes;
  KyArraySlot cost;
  KyArraySlot X;
  KyArraySlot Y;
  KyArraySlot Xc;
  KyArraySlot Yc;
  KyArraySlot x;
  KyArraySlot y;
  KyArraySlot flag;
  CalibVect();
  ~CalibVect();
};

/* ---- The calibration facade ---------------------------------------------- */

/* The record and the views belong to their Cal: replacing them would share
 * (and later free twice) the arrays of another record. */
%typemap(memberin) Calib data {
  (void)$1;
  (void)$input;
  SWIG_exception_fail(SWIG_TypeError,
                      "the record of a Cal cannot be replaced: assign its attributes one by one");
}
%typemap(memberin) CalibVect vect {
  (void)$1;
  (void)$input;
  SWIG_exception_fail(SWIG_TypeError, "the views of a Cal cannot be replaced");
}

/* evalAngles takes a list of _Punto, read from a tuple copy of it (the
 * conversion of an item may run Python code that changes the list). */
%typemap(in) (int n, _Punto *pts) (std::vector<_Punto> ky_pts) {
  if (!PyList_Check($input)) {
    SWIG_exception_fail(SWIG_TypeError, "Expected list in $symname");
  }
  PyObject *ky_items = PySequence_Tuple($input);
  if (!ky_items) SWIG_fail;
  for (Py_ssize_t ky_i = 0; ky_i < PyTuple_GET_SIZE(ky_items); ++ky_i) {
    void *ky_p = 0;
    const int ky_res = SWIG_ConvertPtr(PyTuple_GET_ITEM(ky_items, ky_i), &ky_p, $descriptor(_Punto *), 0);
    if (!SWIG_IsOK(ky_res) || !ky_p) {
      Py_DECREF(ky_items);
      SWIG_exception_fail(SWIG_TypeError, "in method '$symname', argument 4 of type '_Punto *'");
    }
    ky_pts.push_back(*reinterpret_cast<_Punto *>(ky_p));
  }
  Py_DECREF(ky_items);
  $1 = (int)ky_pts.size();
  $2 = ky_pts.empty() ? 0 : &ky_pts[0];
}

/* A record or view set read from a Cal keeps the Cal alive. */
%pythoncode %{
def _ky_keep_owner(getter):
    def get(self):
        child = getter(self)
        child.__dict__["_ky_owner"] = self
        return child
    return get
%}

class Cal {
 public:
  Calib data;
  CalibVect vect;
  int flagCalibrated;
  int flagWorking;
  Cal();
  ~Cal();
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
  %pythoncode %{
    data = property(_ky_keep_owner(_Kovra_PIV.Cal_data_get), _Kovra_PIV.Cal_data_set)
    vect = property(_ky_keep_owner(_Kovra_PIV.Cal_vect_get), _Kovra_PIV.Cal_vect_set)
  %}
};
