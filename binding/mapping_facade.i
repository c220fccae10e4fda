/* ---- Camera models: the mapping-function facade ------------------------ */
%{
#include "binding/mapping_facade.h"
%}

/* The image point class; declared once for the whole module by whichever
 * facade fragment comes first. */
#ifndef KY_PUNTO_DECLARED
#define KY_PUNTO_DECLARED
struct _Punto {
  double x;
  double y;
};
%extend _Punto {
  /* A new point (x, y); the point it is called on is not changed. */
  _Punto build(double x, double y) {
    _Punto p = {x, y};
    return p;
  }
}
#endif

class MappingFunction {
 public:
  int nCam;
  int numCostCalib;
  int flagCal;
  MappingFunction();
  ~MappingFunction();
  int readCal(PyObject *seq);
  _Punto worldToImgPoint(PyObject *list, int cam);
  PyObject *worldToImg(PyObject *points, int cam, PyObject *out);
  _Punto imgToWorldPoint(PyObject *list, double z, int cam);
  PyObject *imgToWorld(PyObject *image, int cam, PyObject *zOrOut);
};
