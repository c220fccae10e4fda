/* The calibration facade: camera model and grid sizing, configuration and
 * result files, and the mapping of world points. */
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "binding/cal_facade.h"
#include "binding/cal_facade_priv.h"
#include "binding/wrapiv_err.h"
#include "core/kylog.h"
#include "mapping/mapping.h"

using namespace kycal;

/* ------------------------------------------------------------------ */
/* allocAndinit */

int Cal::stepA(PyObject *seq) {
  Calib *c = pData;
  if (!PyList_Check(seq) && !PyTuple_Check(seq)) return report(kGeneral, CALPY_ERR_NOT_A_LIST);
  const SeqCopy items(seq);
  if (!items.ok()) return pendingError(CALPY_ERR_PYTHON);
  const Py_ssize_t m = items.size();
  if (m < 1)
    return report(kCalib, CALPY_ERR_TEXT, "Expected at least %d elements but the input elements are %d\n", 1, 0);
  std::vector<double> v((size_t)m);
  for (Py_ssize_t k = 0; k < m; ++k)
    if (!toDouble(items[k], &v[(size_t)k])) return report(kCalib, CALPY_ERR_WRONG_TYPE);
  // The range test also rejects NaN, because every comparison with NaN is false, and it rejects
  // huge values before the int conversion below could overflow.
  if (!(v[0] > -1e9 && v[0] < 1e9))
    return report(kCalib, CALPY_ERR_TEXT, "The model type %g is not a type code\n", v[0]);
  // Rounds to the nearest type code: 13.6 gives 14.
  const int flagCal = (int)(v[0] + 0.5);
  int numCost = c->NumCostCalib;
  // Only model types 1 to 3 take their constant count from the values; every other type keeps the
  // record's NumCostCalib.
  if (flagCal >= 1 && flagCal <= 3) {
    int bad = 1;
    // On a degree error, `bad` holds the index of the offending value, which the text then prints.
    switch (CalibPolyConstCount(flagCal, v.data(), (int)std::min<Py_ssize_t>(m, INT_MAX), &numCost, &bad)) {
      case 0:
        break;
      case CALGEO_ERR_DEGREE:
        return report(kCalib, CALPY_ERR_TEXT, "The polynomial degree %g is outside 0 .. %d\n", v[(size_t)bad],
                      KY_CALIB_MAX_DEG);
      default:
        return report(kCalib, CALPY_ERR_TEXT, "Expected %d elements but the input elements are %d\n", 4, (int)m);
    }
  }
  // The new camera array is allocated before anything is handed over or freed, so a failed calloc
  // leaves the record and the host's views as they were.
  int *cam = static_cast<int *>(calloc((size_t)c->NCam, sizeof(int)));
  if (!cam) return report(kCalib, CALPY_ERR_MEMORY, "the camera numbers");
  // The views the host holds take over the old camera and per-plane arrays before free and
  // AllocaCalibOr release them.
  handOverCam();
  handOverPlanes();
  free(c->cam);
  c->cam = cam;
  syncCam();
  c->FlagCal = flagCal;
  c->NumCostCalib = numCost;
  store = std::move(v);
  hasStore = true;
  // The views are rebuilt even when the allocation failed, so that no slot is left over a released
  // array; the allocation failure is reported first.
  const int r = AllocaCalibOr(c);
  syncPlanes();
  const int views = rebuildViews();
  if (r != 0) return report(kCalib, CALPY_ERR_MEMORY, "the per-plane arrays");
  if (views) return report(kCalib, CALPY_ERR_MEMORY);
  return 0;
}

int Cal::stepB() {
  Calib *c = pData;
  // Mode 1 needs the per-plane arrays made with the record's current NCam and Numpiani, since the
  // grid sizing reads dColPix, dRigPix and the origins.
  if (!c->cam || sh.cam != c->NCam || !c->XOr || sh.planes != c->Numpiani)
    return report(kCalib, CALPY_ERR_TEXT,
                  "The cameras or planes changed since the per-plane arrays were made: call allocAndinit(values, "
                  "0) first\n");
  // Polynomial and B-spline models keep the stored count given to them.
  if (c->NumCostCalib < 0 || c->NumCostCalib > KY_CALIB_MAX_COST)
    return report(kCalib, CALPY_ERR_TEXT, "The number of constants (NumCostCalib %d) must lie within 0 .. %d\n",
                  c->NumCostCalib, KY_CALIB_MAX_COST);
  long long wMax = 0, hMax = 0;
  int k = 0;
  // On a spacing error, CalibGridNeed leaves the plane's index in k, and on an oversized grid it
  // leaves the largest grid in wMax and hMax.
  switch (CalibGridNeed(c, &wMax, &hMax, &k)) {
    case 0:
      break;
    case CALGEO_ERR_IMAGE:
      return report(kCalib, CALPY_ERR_TEXT, "The image size %ld x %ld is negative\n", c->ImgW, c->ImgH);
    case CALGEO_ERR_SPACING:
      return report(kCalib, CALPY_ERR_TEXT,
                    "The dot spacing of plane %d is %d x %d pixels: give positive spacings (dColPix, dRigPix) "
                    "first\n",
                    k, c->dColPix[k], c->dRigPix[k]);
    case CALGEO_ERR_TOO_LARGE:
      return report(kCalib, CALPY_ERR_TEXT,
                    "The grids of %d planes of %lld x %lld nodes are too large: check the image size and the dot "
                    "spacings\n",
                    c->Numpiani, wMax, hMax);
    default:
      return report(kCalib, CALPY_ERR_OUT_OF_BOUNDS);
  }
  // InitMappFunction installs fMapp and the counts for FlagCal; its failure is worded as a
  // mapping-file error with an empty path.
  if (InitMappFunction(c->FlagCal, &c->fMapp, &c->NumCostCalib, &c->NumCostCalib_All) != 0) {
    Err_Calib(BufWraTmp, KY_CALIB_ERR_MAPPING_FILE, "");
    return report(kCalib, CALPY_ERR_TEXT);
  }
  if (CalibSizeGrids(c) != 0) return report(kCalib, CALPY_ERR_OUT_OF_BOUNDS);
  // The constants and point matrices are handed to the host's views before AllocaCalibPos releases
  // them, and the template view is kept for the smaller side of the window.
  handOverCost();
  handOverMats();
  keepMaskView(std::min(c->WinH, c->WinW), true);
  const int r = AllocaCalibPos(c);
  // The images are dropped whether or not the allocation succeeded.
  dropImages();  // the row tables over the images are gone
  syncPos();
  // The constants are zeroed only after a successful allocation: NCam rows of NumCostCalib_All
  // values each.
  if (r == 0)
    for (int cam = 0; cam < c->NCam; ++cam)
      for (int i = 0; i < c->NumCostCalib_All; ++i) c->cost[cam][i] = 0;
  const int views = rebuildViews();
  if (r != 0) return report(kCalib, CALPY_ERR_MEMORY, "the point matrices and constants");
  if (views) return report(kCalib, CALPY_ERR_MEMORY);
  return 0;
}

int Cal::stepC() {
  Calib *c = pData;
  if (!hasStore)
    return report(kCalib, CALPY_ERR_TEXT, "No model values are stored: call allocAndinit(values, 0) first\n");
  // The check uses the sizes the facade recorded, not the record's counts, so CalibStartConstants
  // only writes rows that exist with the model they were made for.
  if (!c->cost || sh.costRows != c->NCam || sh.flagCal != c->FlagCal || sh.numCostAll != c->NumCostCalib_All)
    return report(kCalib, CALPY_ERR_TEXT,
                  "The constants rows do not match the cameras or the model: call allocAndinit(None, 1) first\n");
  const int m = (int)std::min<size_t>(store.size(), INT_MAX);
  const bool poly = c->FlagCal >= 1 && c->FlagCal <= 3;
  switch (CalibStartConstants(c, store.data(), m, sh.costCols)) {
    case 0:
      return 0;
    case CALGEO_ERR_FEW_VALUES:
      // A polynomial model asks for its three degree limits, which the
      // values of another model type do not hold.
      if (poly) return report(kCalib, CALPY_ERR_TEXT, "Expected %d elements but the input elements are %d\n", 4, m);
      Err_Calib(BufWraTmp, KY_CALIB_ERR_SUB, KY_CALIB_ERR_PINHOLE_PARAMS, c->NomeFileOut);
      return report(kCalib, CALPY_ERR_TEXT);
    case CALGEO_ERR_SHORT_ROW:
      return report(kCalib, CALPY_ERR_TEXT, "The constants row of the model is too short\n");
    default:
      return report(kCalib, CALPY_ERR_OUT_OF_BOUNDS);
  }
}

// Mode 0 runs alone and ignores the other bits; otherwise bit 1 sizes grids and matrices and bit 2
// starts the constants, in that order. A mode with neither bit set, such as 4, does nothing and
// returns 0. The stored values are cleared on any failure and after every stepC. For example, mode
// 0 then mode 3 starts the constants, but a following mode 2 refuses with "No model values are
// stored".
int Cal::allocAndinit(PyObject *seq, int mode) {
  if (busy()) return CALPY_ERR_RUNNING;
  Calib *c = pData;
  auto release = [this]() {
    store.clear();
    hasStore = false;
  };
  if (c->NCam < 1) {
    release();
    return report(kCalib, CALPY_ERR_NO_CAMERAS);
  }
  // The product is taken in long long so that it cannot overflow int. For example, NCam 2 and
  // Numpiani_PerCam 3 need Numpiani 6.
  if (c->NCam > KY_CALIB_MAX_CAM || c->Numpiani_PerCam < 1 || c->Numpiani_PerCam > KY_CALIB_MAX_PLANES ||
      (long long)c->Numpiani != (long long)c->NCam * c->Numpiani_PerCam) {
    release();
    return report(kCalib, CALPY_ERR_TEXT,
                  "The record needs 1 to %d cameras (NCam %d), 1 to %d planes per camera (Numpiani_PerCam %d) "
                  "and Numpiani = Numpiani_PerCam * NCam (Numpiani %d)\n",
                  KY_CALIB_MAX_CAM, c->NCam, KY_CALIB_MAX_PLANES, c->Numpiani_PerCam, c->Numpiani);
  }
  if (mode == 0) {
    const int r = stepA(seq);
    if (r != 0) release();
    return r;
  }
  if (mode & 1) {
    const int r = stepB();
    if (r != 0) {
      release();
      return r;
    }
  }
  if (mode & 2) {
    const int r = stepC();
    release();
    return r;
  }
  return 0;
}

/* ------------------------------------------------------------------ */
/* Files */

int Cal::readCfg(char *path) {
  if (busy()) return CALPY_ERR_RUNNING;
  Calib *c = pData;
  // A NULL path becomes an empty string, which fopen fails to open.
  if (!path) path = const_cast<char *>("");
  int perCamera = 0;
  // The reader releases the record once the file is open: the views the
  // host holds take their arrays over first.
  if (FILE *f = fopen(path, "r")) {
    fclose(f);
    handOverAll();
  }
  const int e = LeggiCfg(c, path, &perCamera);
  if (e == 0) {
    // The reader gives the origins in full-image pixels; the shift of -1 converts them, the
    // opposite of saveCfg's +1.
    CalibShiftOrigins(c, -1);
    dropImages();
    syncCam();
    syncPlanes();
    syncPos();
    if (rebuildViews()) return report(kCalib, CALPY_ERR_MEMORY);
    return perCamera;
  }
  // The Tag is kept across makeEmpty so that errReadingCfg can name it.
  if (e != KY_ERR_CFG_OPEN) {
    // The reader released the record before it failed: leave it empty,
    // with no view on what it held.
    char tag[8];
    memcpy(tag, c->Tag, sizeof tag);
    makeEmpty();
    memcpy(c->Tag, tag, sizeof tag);
  }
  if (e == KY_CALIB_ERR_CFG_MEMORY) return report(kCalib, CALPY_ERR_MEMORY, "reading %s", path);
  if (e == KY_CALIB_ERR_CFG_MODEL) {
    Err_Calib(BufWraTmp, KY_CALIB_ERR_MAPPING_FILE, path);
  } else if (e == KY_CALIB_ERR_PINHOLE_PARAMS || e == KY_CALIB_ERR_CAL_TYPE || e == KY_CALIB_ERR_CAL_TAG ||
             e == KY_CALIB_ERR_CAL_OPEN) {
    Err_Calib(BufWraTmp, KY_CALIB_ERR_SUB, e, path);
  } else {
    errReadingCfg(e, path, c->Tag);
  }
  return report(kReadCfg, CALPY_ERR_TEXT);
}

int Cal::saveCfg(int mode, char *name) {
  if (const int e = refused()) return e;
  Calib *c = pData;
  // The writer takes the origins in full-image pixels, as the reader gives
  // them; the record holds them in image-part pixels.
  const int n = c->Numpiani;
  // The origins are copied out and restored after writing, whatever the result, so the record
  // keeps image-part pixels.
  std::vector<double> xo(c->XOr, c->XOr + n), yo(c->YOr, c->YOr + n);
  CalibShiftOrigins(c, +1);
  const int r = SalvaFileCfg(c, mode, name ? name : "");
  // The field that would not read back is named from the values written.
  if (r == KY_CALIB_ERR_CFG_UNREADABLE) CalibCfgUnreadable(c, mode, BufWraTmp);
  std::copy(xo.begin(), xo.end(), c->XOr);
  std::copy(yo.begin(), yo.end(), c->YOr);
  if (r == KY_CALIB_ERR_CFG_UNREADABLE) return report(kCalib, CALPY_ERR_TEXT);
  if (r != 0) {
    // Every other writer failure is reported as an output file that cannot be opened, naming
    // NomeFileAttuale.
    Err_Calib(BufWraTmp, KY_ERR_COMMON_OUTPUT_OPEN, c->NomeFileAttuale);
    return report(kCalib, CALPY_ERR_TEXT);
  }
  return 0;
}

int Cal::saveConst() {
  if (const int e = refused()) return e;
  if (salvacost(pData) != 0) {
    Err_Calib(BufWraTmp, KY_ERR_COMMON_OUTPUT_OPEN, pData->NomeFileAttuale);
    return report(kCalib, CALPY_ERR_TEXT);
  }
  return 0;
}

int Cal::savePoints() {
  if (const int e = refused()) return e;
  Calib *c = pData;
  // Every plane must have an image before any grid is checked.
  for (int k = 0; k < c->Numpiani; ++k)
    if (!imagePresent(k)) return report(kCalib, CALPY_ERR_TEXT, "Plane %d has no image: call setImgs first\n", k);
  for (int k = 0; k < c->Numpiani; ++k)
    if (!gridGiven(k)) return CALPY_ERR_TEXT;
  if (fitGrids(-1)) return CALPY_ERR_TEXT;
  keepMaskView(std::min(c->WinH, c->WinW), false);
  int r;
  {
    // SingleTargetOffsets sets the second-plane offsets aside only within this block, so they are
    // back in the record before any error is reported.
    SingleTargetOffsets single(c);
    r = writePoints(c);
  }
  if (r == KY_CALIB_ERR_FILE) {
    Err_Calib(BufWraTmp, KY_ERR_COMMON_OUTPUT_OPEN, c->NomeFileAttuale);
    return report(kCalib, CALPY_ERR_TEXT);
  }
  if (r != 0) {
    // A plane search failed: its text is in NomeFileAttuale.
    snprintf(BufWraTmp, sizeof BufWraTmp, "%s", c->NomeFileAttuale);
    return report(kCalib, CALPY_ERR_TEXT);
  }
  return 0;
}

/* ------------------------------------------------------------------ */
/* Mapping */

_Punto Cal::pointFromCalib(PyObject *list, int cam) {
  // The point (0, 0) comes back on every refusal.
  _Punto out = {0, 0};
  if (busy()) return out;
  // Only a list is accepted here; stepA also takes a tuple.
  if (!PyList_Check(list)) {
    report(kGeneral, CALPY_ERR_NOT_A_LIST);
    return out;
  }
  if (checkRecord()) return out;
  const SeqCopy items(list);
  if (!items.ok()) {
    pendingError(CALPY_ERR_PYTHON);
    return out;
  }
  const Py_ssize_t n = items.size();
  if (n != 3) {
    report(kCalib, CALPY_ERR_TEXT, "Expected %d elements but the input elements are %ld\n", 3, (long)n);
    return out;
  }
  double w[3];
  for (int k = 0; k < 3; ++k)
    if (!toDouble(items[k], &w[k])) {
      report(kCalib, CALPY_ERR_WRONG_TYPE);
      return out;
    }
  // The camera must also lie within the constants rows the facade made, since NCam may have
  // changed since then.
  if (cam < 0 || cam >= pData->NCam || cam >= sh.costRows) {
    report(kCalib, CALPY_ERR_OUT_OF_BOUNDS);
    return out;
  }
  if (!rowsFitModel(pData)) return out;
  // fMapp maps the world point through that camera's row of constants into image x and y.
  pData->fMapp(w[0], w[1], w[2], &out.x, &out.y, pData->cost[cam]);
  return out;
}
