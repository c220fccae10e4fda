/* The Python extension module _Kovra_PIV and its proxy Kovra_PIV. */
%define KOVRA_MODULE_DOC
"Kovra: particle image velocimetry (PIV) from Python.

Classes:
  PIV              2D PIV of two images: multi-pass FFT cross-correlation
                   with window deformation (SetImg, SetVect, PIV_Run);
                   PIV_Cfg(path) runs whole batch jobs from files.
  Cal              camera calibration from images of a dotted target:
                   finds the dots, fits a camera model on a worker thread,
                   writes .cal constants files.
  MappingFunction  the camera models of .cal files: world to image points
                   and back (worldToImg, imgToWorld).
  Stereo           three-component (stereo) PIV from two cameras.
  StereoDisp       laser-plane (disparity) correction of two cameras.
  AniDif           anisotropic-diffusion filter of an image.
Start with help(Kovra_PIV.PIV) and the README, whose examples run as they
stand.

Conventions:
  - Images are NumPy arrays of shape (rows, columns), C-contiguous:
    float32 for PIV.SetImg, uint16 for the calibration and stereo classes.
  - Row 0 is the top of the image: x and u point right, y and v point down.
  - Results (PIV.u, PIV.v, ...) are new NumPy arrays; Cal.vect and the
    stereo vect hold views on the object's own memory.
  - A failure raises an exception (RuntimeError, ValueError, TypeError,
    MemoryError) with the library's text; a run stopped by its progress
    callback returns -1000 instead."
%enddef
%module(directors="1", docstring=KOVRA_MODULE_DOC) Kovra_PIV

%{
#include "core/kovra_version.h"
#include "binding/wrapiv_err.h"
#include "binding/numpy_bridge.h"
#include "binding/callbacks.h"
#include "binding/piv_facade.h"
#include "binding/anidif_facade.h"
%}

/* ---- Every constructor, destructor, method and function wrapper tests the
 * bridge's error flag after the native call and returns the pending Python
 * exception when a failure was reported; attribute access and the two
 * module functions below do not. ---------------------------------------- */
%exception {
  $action
  if (isErrorSetWraPIVErr(1)) SWIG_fail;
}
%noexceptionvar;
%noexception Version;
%noexception SizeOfReal;

/* ---- Python help: the docstrings of every class, method and attribute,
 * one file beside each facade's manual header. ------------------------- */
%include "piv_facade_doc.i"
%include "cal_facade_doc.i"
%include "mapping_facade_doc.i"
%include "stereo_facade_doc.i"
%include "anidif_facade_doc.i"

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


/* ---- Typemaps of the library's own types ------------------------------ */

/* Vok_Real: any object with a float conversion, narrowed without a range
 * check (SWIG's float typemap rejects numpy.float32 and range-checks). */
%typemap(in) Vok_Real {
  double ky_d = PyFloat_AsDouble($input);
  if (ky_d == -1.0 && PyErr_Occurred()) SWIG_fail;
  $1 = (Vok_Real)ky_d;
}
%typemap(out) Vok_Real "$result = PyFloat_FromDouble((double)$1);";
%typemap(typecheck, precedence=SWIG_TYPECHECK_FLOAT) Vok_Real {
  $1 = PyFloat_Check($input) || PyLong_Check($input) || PyNumber_Check($input);
}

/* The library's own type names: array slots and per-pass vectors are plain
 * pointers underneath; the reals and the mode enumeration are registered so
 * that other modules sharing the type registry can name them. */
typedef PyObject *KyArraySlot;
%types(Moduli *, Vok_Real *, imgPre_Real *);

/* Array slots: the getter hands out a new reference to the held array,
 * or raises SystemError with a text naming the attribute while the slot is
 * empty (nothing computed or set yet); the setter keeps one reference to
 * the new object and releases the old one. */
%typemap(in) KyArraySlot "$1 = $input;";
%typemap(out) KyArraySlot {
  if (!$1) {
    PyErr_SetString(PyExc_SystemError, "$symname: the array is empty (nothing has been computed or set yet)");
    SWIG_fail;
  }
  $result = $1;
  Py_INCREF($result);
}
%typemap(memberin) KyArraySlot {
  Py_XINCREF($input);
  Py_XDECREF($1);
  $1 = $input;
}

/* Per-pass int vectors: set from any object exporting a contiguous buffer of
 * C ints (copied into memory the record owns); read back as an opaque
 * "int *" pointer. */
%{
static int ky_lastIntVecLen = 0;
%}
%typemap(in) int *KY_INTVEC (Py_buffer ky_view) {
  if (PyObject_GetBuffer($input, &ky_view, PyBUF_ANY_CONTIGUOUS | PyBUF_FORMAT) < 0) SWIG_fail;
  if (!ky_view.format || strcmp(ky_view.format, "i") != 0) {
    PyBuffer_Release(&ky_view);
    PyErr_SetString(PyExc_TypeError, "Expected an array of int");
    SWIG_fail;
  }
  printf("Input vettore%p\n", ky_view.buf);
  ky_lastIntVecLen = (int)(ky_view.len / 4);
  $1 = (int *)malloc(ky_view.len > 0 ? (size_t)ky_view.len : 1);
  if (!$1) {
    PyBuffer_Release(&ky_view);
    PyErr_NoMemory();
    SWIG_fail;
  }
  if (ky_view.len > 0) memcpy($1, ky_view.buf, (size_t)ky_view.len);
  PyBuffer_Release(&ky_view);
}
%typemap(out) int *KY_INTVEC "$result = SWIG_NewPointerObj(SWIG_as_voidptr($1), $descriptor(int *), 0);";

/* The record's name: freed with the heap's free, copied with strdup;
 * refused while a run reads the record. */
%typemap(memberin) char *NomeFile {
  if (kySetNomeFile(arg1, $input)) SWIG_fail;
}

/* The image size is the size of the images the record holds: while it
 * holds images, ImgH and ImgW cannot be set to another value. */
%typemap(memberin) int ImgH, int ImgW {
  if (kySetImageSide(arg1, &$1, $input)) SWIG_fail;
}

/* The images belong to the record (SetImg fills them, the record frees
 * them): assigning them is refused, so that no block is shared or freed
 * twice. */
%typemap(memberin) Vok_Real **rImgA, Vok_Real **rImgB {
  (void)arg1;
  (void)arg2;
  SWIG_exception_fail(SWIG_TypeError, "the images of a PIV_Input are set by PIV.SetImg, not assigned");
}

/* A member record (PIV.Inp, PIV.PD, AniDif.data) refers into its owner:
 * the Python object handed out keeps the owner alive. */
%{
static void kyKeepOwner(PyObject *member, PyObject *owner) {
  if (!member || member == Py_None || !owner) return;
  PyObject *key = PyUnicode_InternFromString("_ky_owner");
  if (!key) {
    PyErr_Clear();
    return;
  }
  if (PyObject_GenericSetAttr(member, key, owner) < 0) PyErr_Clear();
  Py_DECREF(key);
}
%}
%typemap(ret) PIV_Input *Inp, ProcessingData *PD, AniDiff *data "kyKeepOwner($result, swig_obj[0]);";

/* ---- The processing-parameter record ---------------------------------- */
%define KY_INTVEC_ATTR(name, idx)
%apply int *KY_INTVEC { int *name };
%extend { int *name; }
%{
#define PIV_Input_##name##_get(p) kyGetIntVec(p, idx)
#define PIV_Input_##name##_set(p, v) \
  if (kySetIntVec(p, idx, v, ky_lastIntVecLen)) SWIG_fail
%}
%enddef

/* Vok_Real stays a type name of its own for SWIG (its typemaps are above),
 * so that the module's type table names it; the engine's progress member
 * is declared by its signature. */
struct DataFromPIV;
typedef int (*fptr_t)(double value, int code, DataFromPIV *handle);
typedef int (*fptrOutCalib)(int code, char *text);

/* The vector attributes are computed ones: keep them free of the flag test
 * like every other attribute. */
%noexception PIV_Input::HCellaVec;
%noexception PIV_Input::WCellaVec;
%noexception PIV_Input::HOverlapVec;
%noexception PIV_Input::WOverlapVec;
%noexception PIV_Input::MaxDispInCCVec;
%noexception PIV_Input::FlagCalcVelVec;
%noexception PIV_Input::FlagWindowingVec;
%noexception PIV_Input::SemiDimCalcVelVec;
%noexception PIV_Input::FlagDirectCorrVec;
struct PIV_Input {
  Vok_Real RisX;
  Vok_Real RisY;
  Vok_Real dt;
  int ImgH;
  int ImgW;
  long FlagLog;
KY_INTVEC_ATTR(HCellaVec, 0)
KY_INTVEC_ATTR(WCellaVec, 1)
KY_INTVEC_ATTR(HOverlapVec, 2)
KY_INTVEC_ATTR(WOverlapVec, 3)
KY_INTVEC_ATTR(MaxDispInCCVec, 4)
KY_INTVEC_ATTR(FlagCalcVelVec, 5)
KY_INTVEC_ATTR(FlagWindowingVec, 6)
KY_INTVEC_ATTR(SemiDimCalcVelVec, 7)
KY_INTVEC_ATTR(FlagDirectCorrVec, 8)
  int NIterazioni;
  int FlagBordo;
  int IntIniz;
  int FlagInt;
  int IntFin;
  int IntCorr;
  int IntVel;
  int FlagValid;
  int SemiDimValid;
  Vok_Real SogliaMed;
  Vok_Real ErroreMed;
  int FlagAttivaValSN;
  Vok_Real SogliaSN;
  Vok_Real SogliaFcl;
  int FlagValidNog;
  Vok_Real SogliaMedia;
  Vok_Real SogliaNumVet;
  Vok_Real SogliaNoise;
  Vok_Real SogliaStd;
  int FlagCorrHart;
  int FlagSecMax;
  int FlagCorrezioneVel;
  Vok_Real InfoSi;
  Vok_Real InfoNo;
  int FlagCalcVel;
  int FlagWindowing;
  int SemiDimCalcVel;
  int FlagDirectCorr;
  int FlagSommaProd;
  int flagAdaptive;
  Vok_Real MaxC;
  Vok_Real MinC;
  int LarMin;
  int LarMax;
  int ItAtt;
  int FlagFilt;
  Vok_Real CutOffH;
  Vok_Real CutOffW;
  Vok_Real VelCutH;
  Vok_Real VelCutW;
  int FlagRemNoise;
  Vok_Real PercCap;
  Vok_Real PercFc;
  int numInitIt;
  char *NomeFile;
  int FlagNumThreads;
  int (*Out)(Vok_Real, int, void *);
  int FlagRad;
  Vok_Real **rImgA;
  Vok_Real **rImgB;
};
/* The image-side rule above belongs to PIV_Input only. */
%clear int ImgH, int ImgW;

/* A record made from Python owns the vectors and name its setters copied
 * in (it never holds images): its destructor releases them with it. */
%extend PIV_Input {
  PIV_Input() { return new PIV_Input(); }
  ~PIV_Input() {
    kyReleasePivInput($self);
    delete $self;
  }
}



/* ---- The 2D PIV facade ------------------------------------------------- */
class ProcessingData {
 public:
  int NitTot;
  KyArraySlot It;
  KyArraySlot WCella;
  KyArraySlot HCella;
  KyArraySlot W;
  KyArraySlot H;
  KyArraySlot NVect;
  KyArraySlot ContErorreDc;
  KyArraySlot ContRemNoise;
  KyArraySlot ContCap;
  KyArraySlot FlagWindowing;
  KyArraySlot FlagDirectCorr;
  KyArraySlot Fc;
  KyArraySlot FcMedia;
  ProcessingData();
  ~ProcessingData();
};

class PIV_Output {
 public:
  KyArraySlot u;
  KyArraySlot v;
  KyArraySlot sn;
  KyArraySlot FCl;
  KyArraySlot Info;
  KyArraySlot x;
  KyArraySlot y;
  KyArraySlot w;
  KyArraySlot z;
  int flagStereo;
  PIV_Output();
  virtual ~PIV_Output();
};

/* Assigning a whole record copies it deeply: the PIV keeps owning its own
 * vectors, name and images, and the source keeps its own. */
%typemap(memberin) PIV_Input Inp {
  switch (kyCopyPivInput(&$1, $input)) {
    case 0: break;
    case PIVF_ERR_NO_SOURCE: SWIG_exception_fail(SWIG_TypeError, "Inp takes a PIV_Input record, not None");
    case PIVF_ERR_RECORD_IN_USE: SWIG_exception_fail(SWIG_RuntimeError, kRunInProgressText);
    default: PyErr_NoMemory(); SWIG_fail;
  }
}
/* Assigning PD shares the other log's arrays (each slot takes its own
 * reference). */
%typemap(memberin) ProcessingData PD {
  if (!$input) SWIG_exception_fail(SWIG_TypeError, "PD takes a ProcessingData record, not None");
  $1 = *$input;
}

class PIV : public PIV_Output {
 public:
  PIV_Input Inp;
  ProcessingData PD;
  PIV();
  ~PIV();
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
};

/* ---- The calibration record and facade --------------------------------- */
%include "cal_facade.i"

%include "mapping_facade.i"

/* ---- Calibration progress callback -------------------------------------- */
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

%include "stereo_facade.i"

/* ---- The anisotropic-diffusion record and facade ----------------------- */
/* The boxes are copied whole from another record's boxes. */
%typemap(memberin) int indBoxes[NUMBOXMAX][4] {
  if (!$input) {
    SWIG_exception_fail(SWIG_ValueError, "invalid null reference in variable 'indBoxes' of type 'int [NUMBOXMAX][4]'");
  }
  memcpy($1, $input, sizeof(int) * NUMBOXMAX * 4);
}

/* K and lam are stored rounded to single precision. */
%typemap(in) double K, double lam {
  double ky_d = PyFloat_AsDouble($input);
  if (ky_d == -1.0 && PyErr_Occurred()) SWIG_fail;
  $1 = (double)(float)ky_d;
}

/* Assigning a whole record copies its settings; the work arrays stay the
 * object's own (the filter checks them against the settings before use). */
%typemap(memberin) AniDiff data {
  if (!$input) SWIG_exception_fail(SWIG_TypeError, "data takes an AniDiff record, not None");
  kyCopyAniDiffSettings(&$1, $input);
}

struct AniDiff {
  int nIt;
  double K;
  double lam;
  int semiLen;
  int flagFilter;
  int flagBC;
  int numThreads;
  int numBoxes;
  int indBoxes[NUMBOXMAX][4];
};

/* The two views of the diffusion facade keep the facade alive. */
%typemap(out) KyArraySlot indBoxes, KyArraySlot boxAverage {
  $result = kyViewKeepingOwner($1, swig_obj[0]);
  if (!$result) SWIG_fail;
}

class AniDif {
 public:
  AniDiff data;
  KyArraySlot indBoxes;
  KyArraySlot boxAverage;
  AniDif();
  ~AniDif();
  int SizeOfReal();
  int run(PyObject *image);
  int initAll(PyObject *image);
};

/* ---- Plain records: attribute access never tests the error flag ------- */
struct DataFromPIV {
  double a;
  int b;
  int (*Out)(double, int, void *);
};

/* ---- 2D and stereo progress callback ----------------------------------- */
%feature("director") PyFunOutPIV;
class PyFunOutPIV {
 public:
  virtual int FunOut(double value, int code, DataFromPIV *handle) = 0;
  virtual ~PyFunOutPIV();
};

fptr_t GetPyFunction(PyFunOutPIV *obj);

/* Help of the properties redefined in Python code above. */
%include "module_doc_tail.i"

/* ---- Ownership is fixed ------------------------------------------------
 * The pointer objects behind the proxies (obj.this) take the same rule:
 * own() reads the flag and refuses a value, acquire() is refused (disown
 * stays: a director callback object hands itself over with it). */
%{
static PyObject *kyOwnershipFixed() {
  PyErr_SetString(PyExc_AttributeError,
                  "the ownership of a Kovra_PIV object cannot be changed: the module fixes which object owns its "
                  "memory");
  return NULL;
}
static PyObject *kyAcquireRefused(PyObject *, PyObject *) { return kyOwnershipFixed(); }
static PyObject *kyOwnReadOnly(PyObject *v, PyObject *args) {
  PyObject *val = 0;
  if (!PyArg_UnpackTuple(args, "own", 0, 1, &val)) return NULL;
  if (val) return kyOwnershipFixed();
  return PyBool_FromLong(((SwigPyObject *)v)->own);
}
%}
%init %{
  for (PyMethodDef *ky_m = swigobject_methods; ky_m->ml_name; ++ky_m) {
    if (strcmp(ky_m->ml_name, "acquire") == 0) ky_m->ml_meth = kyAcquireRefused;
    if (strcmp(ky_m->ml_name, "own") == 0) ky_m->ml_meth = kyOwnReadOnly;
  }
%}

/* ---- Ownership is fixed ------------------------------------------------
 * Each object either owns its native memory (made by its constructor) or
 * is a view on memory another object owns (a member record such as
 * Stereo.dataProc or Cal.data).  Changing the flag would make Python free
 * memory it never allocated, or leak the memory it did: the thisown
 * property of every class reads the flag and refuses to change it. */
%pythoncode %{
def _ky_fix_ownership():
    def get(self):
        return self.this.own()

    def refuse(self, value):
        raise AttributeError("thisown of %s cannot be changed: the module fixes which object owns its memory"
                             % type(self).__name__)

    for cls in list(globals().values()):
        if isinstance(cls, type) and isinstance(cls.__dict__.get("thisown"), property):
            cls.thisown = property(get, refuse, doc="True when this object owns its native memory (read-only)")


_ky_fix_ownership()
del _ky_fix_ownership
%}
