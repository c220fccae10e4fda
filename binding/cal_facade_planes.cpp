/* The calibration facade: images, planes, dot search, plane flags and
 * point removal. */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "binding/cal_facade.h"
#include "binding/cal_facade_priv.h"
#include "binding/numpy_bridge.h"
#include "binding/wrapiv_err.h"
#include "core/amalloc.h"
#include "core/kylog.h"

using namespace kycal;

/* ------------------------------------------------------------------ */
/* Images and the spot finder */

int Cal::setImgs(PyObject *list) {
  // Everything is checked first: the run state, the list type, the record and the search radius.
  // Only after every image has been converted and found to share one size are the record's images
  // replaced, so a failing call leaves the previous images in place.
  if (busy()) return CALPY_ERR_RUNNING;
  if (!PyList_Check(list)) return report(kGeneral, CALPY_ERR_NOT_A_LIST);
  if (const int e = checkRecord(false)) return e;
  Calib *c = pData;
  if (c->raggioInizialeRicerca < 0 || c->raggioInizialeRicerca > kMaxWin)
    return report(kCalib, CALPY_ERR_TEXT,
                  "The search radius (raggioInizialeRicerca %d) must lie within 0 .. %d pixels\n",
                  c->raggioInizialeRicerca, kMaxWin);
  // The images are taken from a copy of the list: releasing the images
  // held before may run Python code that changes the list.
  const SeqCopy items(list);
  // A failed copy leaves the Python error pending, and pendingError hands it to the wrapper.
  if (!items.ok()) return pendingError(CALPY_ERR_PYTHON);
  const Py_ssize_t n = items.size();
  // The list must hold exactly one image per plane; for example, Numpiani 3 with a list of 2 is
  // refused before any conversion.
  if (n != c->Numpiani)
    return report(kCalib, CALPY_ERR_TEXT, "Expected %d images but the input elements are %d\n", c->Numpiani, (int)n);

  // Every image is checked and its row tables made before anything of the
  // record changes.
  std::vector<unsigned short **> tables((size_t)n, nullptr);
  // The row tables are collected here and belong to this call until the swap below. Each table is
  // converted from a two-dimensional array into a table of row pointers, and dims receives that
  // array's sizes.
  ky_npy_intp *dims = nullptr;
  long rows = 0, cols = 0;
  // Every early return after a conversion calls this, releasing each table made so far and the
  // size buffer.
  auto discard = [&]() {
    for (unsigned short **t : tables) handmade_aligned_free(t);
    free(dims);
  };
  for (Py_ssize_t k = 0; k < n; ++k) {
    // Each conversion starts with an empty message buffer.
    BufWraTmp[0] = '\0';
    tables[(size_t)k] =
        static_cast<unsigned short **>(AllPointerCopiaNumpy(items[k], 2, 2, &dims));
    if (!tables[(size_t)k]) {
      discard();
      return report(kCalib, CALPY_ERR_MEMORY);
    }
    // dims[0] is the number of rows (the image height) and dims[1] the number of columns (its
    // width).
    const long r = (long)dims[0], w = (long)dims[1];
    if (r < 1 || w < 1) {
      discard();
      return report(kCalib, CALPY_ERR_TEXT, "Image %d is empty (%ld x %ld pixels)\n", (int)k, r, w);
    }
    // Image 0 fixes the size; for example, 480 x 640 followed by 480 x 641 is refused, naming
    // image 1.
    if (k == 0) {
      rows = r;
      cols = w;
    } else if (r != rows || w != cols) {
      discard();
      return report(kCalib, CALPY_ERR_TEXT,
                    "All images must have one size: image %d has %ld x %ld pixels, image 0 %ld x %ld\n", (int)k,
                    r, w, rows, cols);
    }
  }
  free(dims);
  // The swap starts here: the old Python references are dropped, and each plane's old table is
  // freed before the new one takes its slot. Each new table keeps its array alive through a new
  // reference held in images.
  dropImages();
  for (Py_ssize_t k = 0; k < n; ++k) {
    handmade_aligned_free(c->imgPlane[k]);
    c->imgPlane[k] = tables[(size_t)k];
    PyObject *img = items[k];
    Py_INCREF(img);
    images.push_back(img);
  }
  // The current plane goes back to 0, and the image size is written both to the record and to the
  // shared sizes.
  c->piano = 0;
  c->ImgW = cols;
  c->ImgH = rows;
  sh.imgW = cols;
  sh.imgH = rows;
  keepMaskView(c->raggioInizialeRicerca, false);  // InitCalib sets the window to the radius
  const int r = InitCalib(c);
  // A template failure of InitCalib is reported as a memory error; any other nonzero code names
  // FlagPos and the code.
  if (r == KY_SPOT_ERR_TEMPLATE) return report(kCalib, CALPY_ERR_MEMORY, "InitCalib\n");
  if (r != 0)
    return report(kCalib, CALPY_ERR_TEXT, "InitCalib\nNo spot finder can be installed for FlagPos %d (code %d)\n",
                  c->FlagPos, r);
  return 0;
}

int Cal::initFindPoint(int) {
  // The int argument is ignored. The mask view is sized to the smaller side of the search window
  // before InitTrovaPunto installs the spot finder for the current plane.
  if (const int e = refused()) return e;
  Calib *c = pData;
  if (!planeIndex(c->piano)) return CALPY_ERR_OUT_OF_BOUNDS;
  keepMaskView(std::min(c->WinH, c->WinW), false);
  const int r = InitTrovaPunto(c);
  if (r != 0)
    return report(kCalib, CALPY_ERR_MEMORY, "InitTrovaPunto of plane %d (FlagPos %d, code %d)", c->piano, c->FlagPos,
                  r);
  return 0;
}

_Punto Cal::findPoint(_Punto p) {
  // On any failure the input point comes back unchanged, so the caller learns of the failure only
  // through the reported error.
  if (busy() || checkRecord()) return p;
  Calib *c = pData;
  if (!planeIndex(c->piano)) return p;
  if (!imagePresent(c->piano) || !c->fTrovaPunto) {
    report(kCalib, CALPY_ERR_TEXT, "No image or spot finder for plane %d: call setImgs (and initFindPoint) first\n",
           c->piano);
    return p;
  }
  // The negated comparison also rejects NaN and infinities, because every comparison with NaN is
  // false.
  if (!(std::fabs(p.x) < 1e9 && std::fabs(p.y) < 1e9)) {
    reportAs(PyExc_ValueError, kCalib, CALPY_ERR_POINT_NOT_FOUND);
    return p;
  }
  // Rounding goes half-up, for example 3.5 to column 4 and -2.5 to column -2. The finder takes the
  // row before the column.
  const int col = (int)std::floor(p.x + 0.5), row = (int)std::floor(p.y + 0.5);
  double X = 0, Y = 0;
  if (c->fTrovaPunto(c, row, col, &X, &Y) != 0) {
    reportAs(PyExc_ValueError, kCalib, CALPY_ERR_POINT_NOT_FOUND);
    return p;
  }
  _Punto out = {X, Y};
  return out;
}

PyObject *Cal::getMask() {
  if (busy() || checkRecord()) return nullptr;
  Calib *c = pData;
  // Only plane 0 is used. llabs on a long long cannot overflow, even when FlagPos is INT_MIN.
  c->piano = 0;
  const long long f = std::llabs((long long)c->FlagPos);
  // Only FlagPos values with an absolute value of 1, 4, 5 or 6 build correlation templates and
  // return their view. Every other value returns an empty 0 x 0 float32 array.
  if (f == 1 || f == 4 || f == 5 || f == 6) {
    if (!imagePresent(0)) {
      report(kCalib, CALPY_ERR_TEXT, "Plane 0 has no image: call setImgs first\n");
      return nullptr;
    }
    // The stack is made for the window size first, so that its sides are
    // the record's DimWinCC whatever was written to it.
    keepMaskView(std::min(c->WinH, c->WinW), false);
    if (allocaCCMask(c) != 0 || InitTrovaPunto(c) != 0 || !c->ccMask) {
      report(kCalib, CALPY_ERR_MEMORY, "the correlation templates");
      return nullptr;
    }
    return maskView();
  }
  PyObject *slot = nullptr;
  if (allocNumPyMat(&slot, 0, 0, kFloat32)) {
    report(kCalib, CALPY_ERR_MEMORY);
    return nullptr;
  }
  return slot;
}

int Cal::cleanPlanes() {
  if (const int e = refused()) return e;
  Calib *c = pData;
  // When the largest grid exceeds DimMat, the matrices are handed over so that AzzeraPiano makes
  // them again at the larger size.
  if (CalibLargestGrid(c, nullptr, nullptr) > c->DimMat) handOverMats();  // the matrices are made again
  const int r = AzzeraPiano(c);
  // syncMats and copyMats run even when AzzeraPiano failed, so the views follow the record. Either
  // failure is reported as one memory error.
  syncMats();
  const int v = vect.copyMats(pData);
  if (r != 0 || v != 0) return report(kCalib, CALPY_ERR_MEMORY, "the point matrices");
  return 0;
}

/* ------------------------------------------------------------------ */
/* Origins, grid directions and the plane search */

int Cal::evalAngles(int plane, int mode, int n, _Punto *pts) {
  // Mode 0 takes the origin and two neighbours from pts. Mode 1 takes the second plane's origin
  // from pts[0]. Mode 2 extrapolates the origin from earlier planes, and mode 3 places it for a
  // double target. Each geometry code is turned into its own message.
  if (const int e = refused()) return e;
  if (!planeIndex(plane)) return CALPY_ERR_OUT_OF_BOUNDS;
  Calib *c = pData;
  const int p = plane;
  if (mode < 0 || mode > 3) return 0;
  if (mode == 0) {
    if (n < 3) return report(kCalib, CALPY_ERR_TEXT, "Expected at least 3 points  but the input elements are %d\n", n);
    if (calcolaAng(c, pts, p) != 0)
      return report(kCalib, CALPY_ERR_TEXT,
                    "The three points give no grid: they must be finite and the two neighbours at least one "
                    "pixel away from the origin\n");
    return 0;
  }
  if (n < 1) return report(kCalib, CALPY_ERR_TEXT, "Expected at least 1 point but the input elements are %d\n", n);
  if (mode == 1) {
    switch (CalibSecondOrigin(c, p, pts[0].x, pts[0].y)) {
      case 0:
        return 0;
      case CALGEO_ERR_PLANE:
        return report(kCalib, CALPY_ERR_TEXT, "The selected plane should be the second (1) instead of  %d\n", p);
      case CALGEO_ERR_ORIGIN:
        return report(kCalib, CALPY_ERR_TEXT, "The origin of the first plane should have been already found\n");
      default:
        return report(kCalib, CALPY_ERR_OUT_OF_BOUNDS);
    }
  }
  if (mode == 2) {
    switch (CalibExtrapolateOrigin(c, p)) {
      case 0:
        return 0;
      case CALGEO_ERR_PLANE:
        return report(kCalib, CALPY_ERR_TEXT, "The selected plane should larger than 1 instead of %d\n", p);
      case CALGEO_ERR_ORIGIN:
        return report(kCalib, CALPY_ERR_TEXT, "The origin of the %d plane should have been already found\n", p - 1);
      case CALGEO_ERR_SAME_Z:
        // This error means the two preceding planes, p - 2 and p - 1, have nearly the same z, so
        // no origin can be extrapolated from them.
        return report(kCalib, CALPY_ERR_TEXT, "The coordinate z[%d] is practically equal to z[%d]\n", p - 2, p - 1);
      case CALGEO_ERR_OUTSIDE:
        return reportAs(PyExc_ValueError, kCalib, CALPY_ERR_TEXT,
                        "Error guessing the coordinates of the origin (check the z coordinates).\n");
      default:
        return report(kCalib, CALPY_ERR_OUT_OF_BOUNDS);
    }
  }
  // mode 3
  switch (CalibDoubleTargetOrigin(c, p)) {
    case 0:
      return 0;
    case CALGEO_ERR_PLANE:
      return report(kCalib, CALPY_ERR_TEXT, "The selected plane should  larger than 0 instead of %d \n", p);
    case CALGEO_ERR_ORIGIN:
      if (p == 1)
        return report(kCalib, CALPY_ERR_TEXT, "The origin of the first plane should have been already found\n");
      return report(kCalib, CALPY_ERR_TEXT, "The origin of the %d plane should have been already found\n", p - 1);
    default:
      return report(kCalib, CALPY_ERR_OUT_OF_BOUNDS);
  }
}

int Cal::copyAngles(int plane) {
  Calib *c = pData;
  // The plane must be at least 1 and below both the record's plane count and the shared plane
  // count. Any failure, including one from CalibCopyGrid, gives CALPY_ERR_COPY_PLANE.
  if (plane < 1 || plane >= c->Numpiani || plane >= sh.planes) return CALPY_ERR_COPY_PLANE;
  return CalibCopyGrid(c, plane) == 0 ? 0 : CALPY_ERR_COPY_PLANE;
}

int Cal::findPlane(int plane) {
  if (const int e = refused()) return e;
  if (!planeIndex(plane)) return CALPY_ERR_OUT_OF_BOUNDS;
  Calib *c = pData;
  // The preconditions run in order: an image, a given grid, then a grid fit. The current plane is
  // set only once all three hold.
  if (!imagePresent(plane))
    return report(kCalib, CALPY_ERR_TEXT, "Plane %d has no image: call setImgs first\n", plane);
  if (!gridGiven(plane)) return CALPY_ERR_TEXT;
  if (fitGrids(plane)) return CALPY_ERR_GRIDS;
  c->piano = plane;
  AzzeraMemoriaPiano(c);  // no node of an earlier search stays behind
  keepMaskView(std::min(c->WinH, c->WinW), false);
  int e;
  {
    SingleTargetOffsets single(c);
    e = posizioneVok(c);
  }
  // Margin removal runs only after a successful search, and only when one of the plane's four
  // margins is nonzero.
  if (e == 0 && (c->remPointsLe[plane] || c->remPointsRi[plane] || c->remPointsUp[plane] || c->remPointsDo[plane]))
    removePointsLimit(c);
  // The views are refreshed before the search result is checked, so they also match the record
  // after a failed search.
  const int v = vect.copyMats(pData);
  if (e != 0) {
    // On a failed search the method still returns 0, and the failure reaches the caller through
    // the text reported here.
    Err_Calib(BufWraTmp, KY_CALIB_ERR_SUB, e, c->imgRoot[plane]);
    report(kCalib, CALPY_ERR_TEXT);
    return 0;
  }
  if (v) return report(kCalib, CALPY_ERR_MEMORY);
  return 0;
}

/* ------------------------------------------------------------------ */
/* Plane flags, grid indices, template windows, names and cameras */

int Cal::setAllFlagPlane(PyObject *list) {
  if (busy()) return CALPY_ERR_RUNNING;
  if (!PyList_Check(list)) return report(kGeneral, CALPY_ERR_NOT_A_LIST);
  if (const int e = checkRecord()) return e;
  Calib *c = pData;
  const SeqCopy items(list);
  if (!items.ok()) return pendingError(CALPY_ERR_PYTHON);
  const Py_ssize_t n = items.size();
  if (n != c->Numpiani)
    return report(kCalib, CALPY_ERR_TEXT, "Expected %d elements but the input elements are %d\n", c->Numpiani,
                  (int)n);
  // Elements are written in order. A non-integer element sets that plane's flag to -1 and stops;
  // earlier planes keep their new values and later planes their old ones.
  for (Py_ssize_t k = 0; k < n; ++k) {
    int v = 0;
    if (!toInt(items[k], &v)) {
      c->flagPlane[k] = -1;
      return report(kCalib, CALPY_ERR_WRONG_TYPE);
    }
    c->flagPlane[k] = v;
  }
  return 0;
}

int Cal::setFlagPlane(int plane, int value) {
  if (const int e = refused()) return e;
  Calib *c = pData;
  if (plane < 0 || plane >= c->Numpiani)
    return report(kCalib, CALPY_ERR_TEXT, "flagPlane has %d elements but the input element is %d  \n", c->Numpiani,
                  plane);
  c->flagPlane[plane] = value;
  return 0;
}

int Cal::setOriginFound(int plane, int found) {
  if (const int e = refused()) return e;
  Calib *c = pData;
  if (plane < 0 || plane >= c->Numpiani)
    return report(kCalib, CALPY_ERR_TEXT, "flagPlane has %d elements but the input element is munber  %d  \n",
                  c->Numpiani, plane);
  // A found value of 0 means "found": it sets both the points bit and the origin bit. Any other
  // value clears only the origin bit.
  if (found == 0) c->flagPlane[plane] |= KY_PLANE_POINTS | KY_PLANE_ORIGIN;
  else c->flagPlane[plane] &= ~KY_PLANE_ORIGIN;
  return 0;
}

int Cal::originFound(int plane) {
  if (const int e = refused()) return e;
  Calib *c = pData;
  if (plane < 0 || plane >= c->Numpiani)
    return report(kCalib, CALPY_ERR_TEXT, "flagPlane has %d elements but the input element is number  %d  \n",
                  c->Numpiani, plane);
  // This uses the same convention as setOriginFound: 0 when the origin bit is set, 1 otherwise.
  return (c->flagPlane[plane] & KY_PLANE_ORIGIN) ? 0 : 1;
}

int Cal::indFromCoord(int i, int j, int plane) {
  if (const int e = refused()) return e;
  if (!planeIndex(plane)) return CALPY_ERR_OUT_OF_BOUNDS;
  const Calib *c = pData;
  const long long W = c->W[plane], H = c->H[plane];
  // Node indices are column-major with centred coordinates. For example, with W 5 and H 3, node (i
  // 0, j 0) gives (0 + 2) * 3 + 0 + 1 = 7, and node (-1, -2) gives 0.
  const long long ind = ((long long)j + W / 2) * H + i + H / 2;
  if (ind < INT32_MIN || ind > INT32_MAX) return report(kCalib, CALPY_ERR_TEXT, "The node index does not fit an int\n");
  return (int)ind;
}

int Cal::setPuTrovaCC(PyObject *seq, int plane) {
  if (busy()) return CALPY_ERR_RUNNING;
  if (!PyList_Check(seq) && !PyTuple_Check(seq)) return report(kGeneral, CALPY_ERR_NOT_A_LIST);
  if (const int e = checkRecord()) return e;
  Calib *c = pData;
  const SeqCopy items(seq);
  if (!items.ok()) return pendingError(CALPY_ERR_PYTHON);
  const Py_ssize_t n = items.size();
  if (n != 4) return report(kCalib, CALPY_ERR_TEXT, "Expected %d elements but the input elements are %d\n", 4, (int)n);
  if (plane < 0 || plane >= c->Numpiani)
    return report(kCalib, CALPY_ERR_TEXT, "the plane %d is larger than the total number of planes; %d\n", plane,
                  c->Numpiani);
  int v[4];
  for (int k = 0; k < 4; ++k) {
    double d = 0;
    if (!toDouble(items[k], &d)) return report(kCalib, CALPY_ERR_WRONG_TYPE);
    // The open bounds keep the conversion to int defined, and the negated form also rejects NaN.
    // The cast drops any fraction toward zero.
    if (!(d > -2147483648.0 && d < 2147483648.0))
      return report(kCalib, CALPY_ERR_TEXT, "The element %d (%g) is not a pixel position or size\n", k, d);
    v[k] = (int)d;
  }
  // (first column, first row, columns, rows) -> (first row, first column,
  // rows, columns)
  c->PuTrovaCC[plane][0] = v[1];
  c->PuTrovaCC[plane][1] = v[0];
  c->PuTrovaCC[plane][2] = v[3];
  c->PuTrovaCC[plane][3] = v[2];
  return 0;
}

PyObject *Cal::getPuTrovaCC(int plane) {
  if (busy() || checkRecord()) return nullptr;
  if (!planeIndex(plane)) return nullptr;
  const int *w = pData->PuTrovaCC[plane];
  return Py_BuildValue("(dddd)", (double)w[1], (double)w[0], (double)w[3], (double)w[2]);
}

const char *Cal::getImgRoot(int plane) {
  if (busy() || checkRecord()) return nullptr;
  if (!planeIndex(plane) || !pData->imgRoot || !pData->imgRoot[plane]) {
    // A new error is reported only when none is already set, for instance by planeIndex.
    if (!isErrorSetWraPIVErr(0)) report(kCalib, CALPY_ERR_OUT_OF_BOUNDS);
    return nullptr;
  }
  return pData->imgRoot[plane];
}

int Cal::setImgRoot(int plane, char *name) {
  if (const int e = refused()) return e;
  if (!planeIndex(plane) || !pData->imgRoot || !pData->imgRoot[plane]) {
    if (!isErrorSetWraPIVErr(0)) report(kCalib, CALPY_ERR_OUT_OF_BOUNDS);
    return CALPY_ERR_OUT_OF_BOUNDS;
  }
  char *dst = pData->imgRoot[plane];
  // The name is cut to at most MAX_CHAR - 1 bytes and then terminated. A null or empty name leaves
  // an empty string.
  const size_t len = name ? strnlen(name, MAX_CHAR - 1) : 0;
  if (len) memcpy(dst, name, len);
  dst[len] = '\0';
  return 0;
}

PyObject *Cal::getCams() {
  if (busy() || checkRecord()) return nullptr;
  PyObject *out = PyList_New(pData->NCam);
  if (!out) return nullptr;
  for (int k = 0; k < pData->NCam; ++k) PyList_SET_ITEM(out, k, PyLong_FromLong(pData->cam[k]));
  return out;
}

PyObject *Cal::getFlagPlane(int plane) {
  if (busy() || checkRecord()) return nullptr;
  if (!planeIndex(plane)) return nullptr;
  return PyLong_FromLong(pData->flagPlane[plane]);
}

int Cal::setPlaneFound(int plane, int found) {
  if (const int e = refused()) return e;
  Calib *c = pData;
  if (plane < 0 || plane >= c->Numpiani)
    return report(kCalib, CALPY_ERR_TEXT, "flagPiano has %d elements but the input element is %d  \n", c->Numpiani,
                  plane);
  // A found value of 0 sets the points bit; any other value clears the whole flag, the origin bit
  // included.
  if (found == 0) c->flagPlane[plane] |= KY_PLANE_POINTS;
  else c->flagPlane[plane] = 0;
  return 0;
}

PyObject *Cal::sizeOut(int plane) {
  if (busy() || checkRecord()) return nullptr;
  if (!planeIndex(plane)) return nullptr;
  // The tuple gives rows then columns, that is (H, W).
  return Py_BuildValue("(ii)", pData->H[plane], pData->W[plane]);
}

/* ------------------------------------------------------------------ */
/* Point removal */

int Cal::removeMaxErrPoint() {
  if (const int e = refused()) return e;
  Calib *c = pData;
  // Nothing happens before calibration. Otherwise the point of largest error (plane kMax, entry
  // jMax) is flagged 4, and the statistics are recomputed once the camera rows fit their models.
  if (flagCalibrated != 0) {
    if (c->kMax < 0 || c->kMax >= c->Numpiani || c->jMax < 0 || c->jMax >= c->DimMat) {
      report(kCalib, CALPY_ERR_OUT_OF_BOUNDS);
      // The method's result is the removed point's plane, kMax, also when the indices are out of
      // range.
      return c->kMax;
    }
    c->flag[c->kMax][c->jMax] = 4;
    if (!rowsFitModel(c)) return CALPY_ERR_TEXT;
    if (Stat(c, 1) != 0) {
      Err_Calib(BufWraTmp, KY_ERR_COMMON_OUTPUT_OPEN, c->NomeFileAttuale);
      report(kCalib, CALPY_ERR_TEXT);
    }
  }
  return c->kMax;
}

int Cal::removePoint(_Punto p) {
  if (const int e = refused()) return e;
  Calib *c = pData;
  if (!planeIndex(c->piano)) return CALPY_ERR_OUT_OF_BOUNDS;
  // RemovePoint works on the current plane. The statistics are refreshed only once the record has
  // been calibrated.
  RemovePoint(c, p.x, p.y);
  if (flagCalibrated != 0 && !rowsFitModel(c)) return CALPY_ERR_TEXT;
  if (flagCalibrated != 0 && Stat(c, 1) != 0) {
    Err_Calib(BufWraTmp, KY_ERR_COMMON_OUTPUT_OPEN, c->NomeFileAttuale);
    return report(kCalib, CALPY_ERR_TEXT);
  }
  return 0;
}

int Cal::removeBulk() {
  if (const int e = refused()) return e;
  if (!planeIndex(pData->piano)) return CALPY_ERR_OUT_OF_BOUNDS;
  // This removes the points lying within the current plane's margins.
  removePointsLimit(pData);
  return 0;
}
