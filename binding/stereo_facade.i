/* ---- Stereo: the job and geometry records and the stereo facades ------- */
%{
#include "binding/stereo_facade.h"
%}

/* The datiproc views lie inside the facade: the array handed out for one
 * keeps the DatiProcVect object read from (and through it the facade)
 * alive.  The cell views need nothing here: the facade hands their blocks
 * over to the views Python holds before it frees or replaces them. */
%typemap(out) KyArraySlot h, KyArraySlot w, KyArraySlot Xinf, KyArraySlot Yinf, KyArraySlot Xsup,
    KyArraySlot Ysup, KyArraySlot PianoLaser {
  $result = arg1->recordView($1, swig_obj[0]);
  if (!$result) SWIG_fail;
}
%typemap(memberin) KyArraySlot h, KyArraySlot w, KyArraySlot Xinf, KyArraySlot Yinf, KyArraySlot Xsup,
    KyArraySlot Ysup, KyArraySlot PianoLaser "arg1->storeRecordSlot(&$1, $input);";

/* A cell view is read as the array its slot holds; an empty slot (no cell
 * grid made yet) raises SystemError. */
%typemap(out) KyArraySlot teta, KyArraySlot dOrt, KyArraySlot dPar, KyArraySlot dParOld, KyArraySlot widthPar,
    KyArraySlot maxCC, KyArraySlot x, KyArraySlot y, KyArraySlot z, KyArraySlot info, KyArraySlot tanCsi,
    KyArraySlot CC, KyArraySlot CCrot {
  if (!$1) {
    PyErr_SetString(PyExc_SystemError, "$symname: the view is empty (no cell grid has been made)");
    SWIG_fail;
  }
  $result = $1;
  Py_INCREF($result);
}

class DatiProcVect {
 public:
  KyArraySlot h;
  KyArraySlot w;
  KyArraySlot Xinf;
  KyArraySlot Yinf;
  KyArraySlot Xsup;
  KyArraySlot Ysup;
  KyArraySlot PianoLaser;
  KyArraySlot teta;
  KyArraySlot dOrt;
  KyArraySlot dPar;
  KyArraySlot dParOld;
  KyArraySlot widthPar;
  KyArraySlot maxCC;
  KyArraySlot x;
  KyArraySlot y;
  KyArraySlot z;
  KyArraySlot info;
  KyArraySlot tanCsi;
  KyArraySlot CC;
  KyArraySlot CCrot;
  void *init4DArrayRot;
  DatiProcVect();
  ~DatiProcVect();
};
%typemap(out) KyArraySlot h, KyArraySlot w, KyArraySlot Xinf, KyArraySlot Yinf, KyArraySlot Xsup,
    KyArraySlot Ysup, KyArraySlot PianoLaser;
%typemap(out) KyArraySlot teta, KyArraySlot dOrt, KyArraySlot dPar, KyArraySlot dParOld, KyArraySlot widthPar,
    KyArraySlot maxCC, KyArraySlot x, KyArraySlot y, KyArraySlot z, KyArraySlot info, KyArraySlot tanCsi,
    KyArraySlot CC, KyArraySlot CCrot;
%typemap(memberin) KyArraySlot h, KyArraySlot w, KyArraySlot Xinf, KyArraySlot Yinf, KyArraySlot Xsup,
    KyArraySlot Ysup, KyArraySlot PianoLaser;

/* The engine reads the stereo geometry between its passes: while a Stereo
 * run is in progress (its progress callback runs Python code) the fields
 * of its record cannot be written. */
%typemap(memberin) int, Vok_Real, int (*IntPar)(double, double, double, double *, double *, double *) {
  if (kyStereoRecordInUse(arg1))
    SWIG_exception_fail(SWIG_RuntimeError,
                        "A stereo run reading this record is in progress: its fields cannot be changed until run "
                        "returns");
  $1 = $input;
}
/* The camera model is a function: None (no function) is refused. */
%typemap(check) int (*IntPar)(double, double, double, double *, double *, double *) {
  if (!$1)
    SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum"" of type '" "$1_type""'");
}

struct datiproc {
  int ImgHRad;
  int ImgWRad;
  int FlagCoordRad;
  int RigaPart;
  int ColPart;
  int Sfas;
  int FlagZonaCom;
  Vok_Real xinfZC;
  Vok_Real yinfZC;
  Vok_Real xsupZC;
  Vok_Real ysupZC;
  Vok_Real xinf;
  Vok_Real yinf;
  Vok_Real xsup;
  Vok_Real ysup;
  Vok_Real RisxRadd;
  Vok_Real RisyRadd;
  Vok_Real dt;
  int tipo;
  int Cam;
  int FlagInt;
  int NumVetx;
  int NumVety;
  int ImgW;
  int ImgH;
  int FlagCal;
  int (*IntPar)(double, double, double, double *, double *, double *);
  int NumCostCalib;
  int FlagImgProc;
};
%typemap(memberin) int, Vok_Real, int (*IntPar)(double, double, double, double *, double *, double *);
%typemap(check) int (*IntPar)(double, double, double, double *, double *, double *);

/* Text fields of the job record: a str of at most N - 1 UTF-8 bytes, stored
 * with its terminating NUL and the rest of the array cleared. */
%typemap(in) char [ANY] (char ky_text[$1_dim0]) {
  Py_ssize_t ky_len = 0;
  const char *ky_s = PyUnicode_Check($input) ? PyUnicode_AsUTF8AndSize($input, &ky_len) : NULL;
  if (!ky_s || ky_len > (Py_ssize_t)($1_dim0) - 1) {
    PyErr_Clear();
    SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum"" of type '" "$1_type""'");
  }
  memset(ky_text, 0, sizeof ky_text);
  memcpy(ky_text, ky_s, (size_t)ky_len);
  $1 = ky_text;
}
%typemap(memberin) char [ANY] "memcpy($1, $input, sizeof($1));";

struct SPIVinput {
  char Tag[8];
  char nomecfgPiv[MAX_CHAR];
  char nomecal[MAX_CHAR];
  char NomeCostPiano[MAX_CHAR];
  char percorsocal[MAX_CHAR];
  char ImgRoot[MAX_CHAR];
  char InDir[MAX_CHAR];
  char InExt[MAX_CHAR];
  char OutRoot[MAX_CHAR];
  char OutDir[MAX_CHAR];
  char OutExt[MAX_CHAR];
  char NomeFileAttuale[MAX_CHAR];
  int FirstImg;
  int LastImg;
  int Digit;
  int OutFlag;
  int WrtFlag;
  int StatFlag;
  int salvarad;
  int FlagRotImg;
  int FlagImgTau;
  int Niter;
  int FlagParallel;
  int FlagRis;
  Vok_Real dt;
  int RigaPart;
  int ColPart;
  int Sfas;
};
%typemap(in) char [ANY];
%typemap(memberin) char [ANY];

struct DispAvgCorr {
  int HCella;
  int WCella;
  int HGrid;
  int WGrid;
  int H;
  int W;
  int ic;
  int jc;
  int NImg;
  int nIterMaxValid;
  Vok_Real numStd;
  Vok_Real dOrtMean;
  Vok_Real dParMean;
  Vok_Real percOutlier;
  Vok_Real DeltaZ;
  Vok_Real ta0Mean;
  Vok_Real ta1Mean;
  Vok_Real RisxRadd;
  int RaggioFiltro;
  Vok_Real SogliaCor;
  int N_NormEpi;
  Vok_Real minStdDOrt;
  Vok_Real minStdDPar;
  Vok_Real minStdMaxCC;
};

/* A member read from Python is a proxy on the facade's own memory: it keeps
 * the facade alive for as long as it lives itself. */
%{
static void kyKeepStereoOwner(PyObject *member, PyObject *owner) {
  if (!member || member == Py_None || !owner) return;
  PyObject *key = PyUnicode_InternFromString("_ky_owner");
  if (!key || PyObject_GenericSetAttr(member, key, owner) < 0) PyErr_Clear();
  Py_XDECREF(key);
}
%}
%typemap(ret) SPIVinput *SPIVIn, datiproc *dataProc, DatiProcVect *vect, DispAvgCorr *dispAvCo,
    ProcessingData *PD0, ProcessingData *PD1 "kyKeepStereoOwner($result, swig_obj[0]);";

/* The job holds plain values: assigning a record copies it. */
%typemap(memberin) SPIVinput SPIVIn {
  if (!$input) SWIG_exception_fail(SWIG_TypeError, "SPIVIn takes a SPIVinput record, not None");
  $1 = *$input;
}

/* Members that own buffers or references cannot be replaced from Python:
 * a copy of their bytes would leave two owners of the same buffers. */
%typemap(memberin) datiproc dataProc {
  (void)&$1;
  (void)$input;
  PyErr_SetString(PyExc_TypeError, "dataProc owns its buffers and cannot be assigned: set its fields instead");
  SWIG_fail;
}
%typemap(memberin) DatiProcVect vect {
  (void)&$1;
  (void)$input;
  PyErr_SetString(PyExc_TypeError, "vect holds the facade's views and cannot be assigned: set its members instead");
  SWIG_fail;
}

class StereoBase {
 public:
  SPIVinput SPIVIn;
  datiproc dataProc;
  DatiProcVect vect;
  int flagWorking;
  StereoBase();
  virtual ~StereoBase();
  int evalCommonZone();
  int readCalConst();
  int setCalConst(int flagCal, int n, PyObject *constants);
  int readPlaneConst();
};

/* The cameras' per-pass records are assigned as copies of the arrays. */
%typemap(memberin) ProcessingData PD0 {
  if (!$input) SWIG_exception_fail(SWIG_TypeError, "PD0 takes a ProcessingData record, not None");
  if (kyDeepCopyProcessingData(&$1, $input) != 0) SWIG_fail;
}
%typemap(memberin) ProcessingData PD1 {
  if (!$input) SWIG_exception_fail(SWIG_TypeError, "PD1 takes a ProcessingData record, not None");
  if (kyDeepCopyProcessingData(&$1, $input) != 0) SWIG_fail;
}

class Stereo : public StereoBase, public PIV {
 public:
  ProcessingData PD0;
  ProcessingData PD1;
  Stereo();
  ~Stereo();
  int readAllCfgs(char *path);
  int initAlloc(fptr_t callback);
  int run(PyObject *images);
};

%typemap(memberin) DispAvgCorr dispAvCo {
  (void)&$1;
  (void)$input;
  PyErr_SetString(PyExc_TypeError, "dispAvCo owns its arrays and cannot be assigned: set its fields instead");
  SWIG_fail;
}

class StereoDisp : public StereoBase {
 public:
  DispAvgCorr dispAvCo;
  StereoDisp();
  ~StereoDisp();
  int readAllCfgs(char *path);
  int readCfg(char *path);
  int initAllocDisp();
  int deWarpAndCalcCC(PyObject *images);
  int calcDisparity();
  int evaldXdY();
};
