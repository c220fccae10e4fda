/* Kovra - calibration configuration files and the optimiser options file. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <memory>
#include <vector>

#include "calibration/calib.h"
#include "calibration/calib_priv.h"
#include "core/cfgreader.h"
#include "mapping/fits.h"
#include "mapping/mapping.h"

using kycal::camNumber;
using kycal::isPolynomial;

namespace {

/* Tag groups: N extension and camera lines, T calibration-type line, A
 * per-camera plane lines (search radius given directly). */
struct TagInfo {
  const char *tag;
  bool n, t, a;
};
// A file's tag must be one of these. "%SP00016" has none of the groups, so its files give one
// camera numbered -1, the ".b16" extension, no type line and no per-camera lines.
constexpr TagInfo kTags[] = {
    {"%TARVO01", true, true, true},    {"%TARVO00", true, true, false},
    {"%SP00022", true, false, true},   {"%SP00021", true, false, false},
    {"%SP00018", false, false, true},  {"%SP00016", false, false, false},
};

/* Closes the file on every return path unless closed earlier. */
struct FileGuard {
  // close sets f to null, so the destructor does not close a file that was already closed early.
  FILE *f;
  explicit FileGuard(FILE *file) : f(file) {}
  void close() {
    if (f) fclose(f);
    f = nullptr;
  }
  ~FileGuard() { close(); }
};

struct HeapVec {
  // Buffers held by DoubleVec and IntVec are released with free; vd allocates them with malloc.
  void operator()(void *p) const { free(p); }
};
using DoubleVec = std::unique_ptr<double, HeapVec>;
using IntVec = std::unique_ptr<int, HeapVec>;

/* Line bookkeeping of one configuration read: S is the number of lines
 * consumed so far (the tag line included). */
struct Lines {
  FILE *f;
  int S = 1;
  int fail = 0;  // the code to return once a read failed
  bool take(int r) {
    // A read returns the lines it consumed, or a negative value on failure. fail then names the
    // failing line as -(S - r): with S = 5 and r = -2 it is -7.
    if (r < 0) {
      fail = -(S - r);
      return false;
    }
    S += r;
    return true;
  }
  /* A value line just read (its number is S) holds an invalid value. */
  bool reject() {
    // -S names the line just read.
    fail = -S;
    return false;
  }
  bool str(char *dst) { return take(LeggiCfgStringa(f, dst)); }
  bool i(int *v) { return take(LeggiCfgInt(f, v)); }
  bool l(long *v) { return take(LeggiCfgLong(f, v)); }
  bool d(double *v) { return take(LeggiCfgDouble(f, v)); }
  /* A double that the calibration computes with: it must be finite. */
  bool fd(double *v) { return d(v) && (std::isfinite(*v) || reject()); }
  /* A vector of doubles "[a b ...]" before the comma.  Parsed here rather
   * than by the generic vector reader, which ends a list at a '+': the
   * exponents of the "%.14e" values that the writers put in these lines
   * ("1.5e+01") must be read as numbers. */
  bool vd(DoubleVec &v, int *n) {
    v.reset();
    *n = 0;
    char text[MAX_CHAR];
    if (!take(LeggiCfgStringa(f, text))) return false;
    char *open = strchr(text, '[');
    char *close = open ? strchr(open, ']') : nullptr;
    // A line without a closing bracket after an opening one is invalid.
    if (!close) return reject();
    *close = 0;
    std::vector<double> vals;
    // Blank-separated elements, each a whole finite decimal number.
    for (const char *p = open + 1;;) {
      double x = 0;
      // LeggiCfgTestoDouble returns 0 at the list's end and a negative value for an element that
      // is not a number.
      const int r = LeggiCfgTestoDouble(p, &x, &p);
      if (r == 0) break;
      if (r < 0) return reject();
      vals.push_back(x);
    }
    // An empty list leaves v null and n 0; callers check n before reading elements.
    if (vals.empty()) return true;
    double *out = static_cast<double *>(malloc(vals.size() * sizeof(double)));
    // A failed allocation is reported as an invalid line.
    if (!out) return reject();
    memcpy(out, vals.data(), vals.size() * sizeof(double));
    v.reset(out);
    *n = (int)vals.size();
    return true;
  }
  bool vi(IntVec &v, int *n) {
    int *p = nullptr;
    *n = 0;
    const bool ok = take(LeggiCfgVectInt(f, &p, n));
    // The vector is taken over even on failure, so it is freed either way.
    v.reset(p);
    return ok;
  }
};

// Rounds halves upward: 2.5 gives 3 and -2.5 gives -2.
int roundInt(double a) { return (int)floor(a + 0.5); }

/* Constants of line 13 for one camera row (entries beyond the row are not
 * written). */
int applyModelLine(Calib *c, double *row, const double *a, int n) {
  // Entries at or beyond twice NumCostCalib_All are skipped, so a short row is never written past
  // that bound. a[0], the type, is not stored.
  const int len = 2 * c->NumCostCalib_All;
  auto set = [&](int i, double v) {
    if (i < len) row[i] = v;
  };
  if (isPolynomial(c->FlagCal)) {
    // Polynomial rows take the three degree limits at entries 1-3; countFitsModel checks them
    // against the constant count when a ".cal" file is read.
    for (int i = 1; i <= 3; i++) set(i, a[i]);
    return 0;
  }
  // Other types need the type and two values.
  if (n < 3) return KY_CALIB_ERR_PINHOLE_PARAMS;
  // Cylinder types put the first two values at 26 and 27. With at least six values, the next three
  // fill 21-23; otherwise those entries become 10, 10 and 1. Only a line of exactly ten values
  // fills 17-20, which are set to 0 otherwise. Pinhole types put the two values at 17 and 18.
  if (c->FlagCal >= 30) {
    set(26, a[1]);
    set(27, a[2]);
    const bool window = n >= 6;
    set(21, window ? a[3] : 10.0);
    set(22, window ? a[4] : 10.0);
    set(23, window ? a[5] : 1.0);
    for (int i = 0; i < 4; i++) set(17 + i, n == 10 ? a[6 + i] : 0.0);
  } else {
    set(17, a[1]);
    set(18, a[2]);
  }
  return 0;
}

void zeroPlaneExtras(Calib *c, int k) {
  // Rows that get no per-camera lines keep zero shifts, removal limits and mask.
  c->xOrShift[k] = c->yOrShift[k] = 0;
  c->remPointsUp[k] = c->remPointsDo[k] = c->remPointsLe[k] = c->remPointsRi[k] = 0;
  for (int i = 0; i < 4; i++) c->PuTrovaCC[k][i] = 0;
}

/* TipoCal carried by a negative target type of the older files. */
long calibTypeFromTarget(int t) {
  // Odd types other than 1 start from 8195 and even ones from 3, with extra terms for 5, 6, 7 and
  // 8; type 5 gives 12291.
  if (t == 1) return 12289;
  if (t == 2) return 2;
  if (t % 2) return 8195 + (t == 5 ? 4096 : 0) + (t == 7 ? 16384 : 0);
  return 3 + (t == 6 ? 4096 : 0) + (t == 8 ? 16384 : 0);
}

/* Grid sides of a plane from its spot spacings: 2 (int)(D / spacing) + 11
 * nodes a side, D the image diagonal.  A spacing below one pixel (the
 * writer saves 0 for a plane never searched) means that the plane's grid
 * is still to be found: W = H = 1, as in files without per-camera lines,
 * until an origin and the grid directions are given.  False when the grid
 * would be too large to hold. */
bool gridSides(const Calib *c, int dCol, int dRig, int *W, int *H) {
  if (dCol < 1 || dRig < 1) {
    *W = *H = 1;
    return true;
  }
  // A 1600 x 1200 image has diagonal 2000. A spacing of 20 pixels gives 100, so the side is 2 *
  // 100 + 11 = 211 nodes.
  const double D = sqrt((double)c->ImgW * c->ImgW + (double)c->ImgH * c->ImgH);
  const double gw = D / dCol, gh = D / dRig;
  // The bound keeps the side within int; the negated test also refuses NaN.
  if (!(gw < 1e6 && gh < 1e6)) return false;
  *W = 2 * (int)gw + 11;
  *H = 2 * (int)gh + 11;
  return true;
}

bool planeGridSize(Calib *c, int k) { return gridSides(c, c->dColPix[k], c->dRigPix[k], &c->W[k], &c->H[k]); }

/* Reads the three per-camera lines of plane index k. */
bool readCameraLines(Lines &L, Calib *c, int k) {
  // Three lines follow. The first holds the origin and optional shifts, the second the two grid
  // angles and an optional mask of four, the third the spacings and optional removal limits of
  // four. Each line needs at least two values.
  DoubleVec v;
  int n;
  if (!L.vd(v, &n)) return false;
  if (n < 2) return L.reject();
  const double *a = v.get();
  // The origin is stored with the image part's offset added; SalvaFileCfg subtracts it again when
  // writing.
  c->XOr[k] = a[0] + c->ColPart;
  c->YOr[k] = a[1] + c->RigaPart;
  // Shifts need at least four values; with fewer they are 0.
  c->xOrShift[k] = n >= 4 ? roundInt(a[2]) : 0;
  c->yOrShift[k] = n >= 4 ? roundInt(a[3]) : 0;
  if (!L.vd(v, &n)) return false;
  if (n < 2) return L.reject();
  a = v.get();
  c->angCol[k] = a[0];
  c->angRow[k] = a[1];
  // The mask needs six values; with fewer all four entries are 0.
  for (int i = 0; i < 4; i++) c->PuTrovaCC[k][i] = n >= 6 ? roundInt(a[2 + i]) : 0;
  if (!L.vd(v, &n)) return false;
  if (n < 2) return L.reject();
  a = v.get();
  // Spacings are whole pixels held in an int.
  for (int i = 0; i < 2; i++)
    if (!(a[i] + 0.5 > -2147483648.0 && a[i] + 0.5 < 2147483648.0)) return L.reject();
  c->dColPix[k] = (int)(a[0] + 0.5);
  c->dRigPix[k] = (int)(a[1] + 0.5);
  int *lim[4] = {c->remPointsUp, c->remPointsDo, c->remPointsLe, c->remPointsRi};
  for (int i = 0; i < 4; i++) lim[i][k] = n >= 6 ? roundInt(a[2 + i]) : 0;
  // A grid too large to hold is reported as an invalid spacing line.
  return planeGridSize(c, k) || L.reject();
}

}  // namespace

int LeggiCfg(Calib *c, const char *path, int *perCamera) {
  if (!c || !path) return KY_ERR_CFG_OPEN;
  FILE *file = fopen(path, "r");
  if (!file) return KY_ERR_CFG_OPEN;
  FileGuard guard(file);
  uint64_t tag = 0;
  const bool tagRead = LeggiCfgTag(file, &tag) == 0;
  // The tag is copied into the record even when it names no known format.
  if (tagRead) memcpy(c->Tag, &tag, 8);
  DeallocaTuttoCalib(c);
  const TagInfo *ti = nullptr;
  for (const TagInfo &t : kTags)
    if (tagRead && memcmp(&tag, t.tag, 8) == 0) ti = &t;
  if (!ti) return KY_ERR_CFG_TAG;

  Lines L{file};
  char text[MAX_CHAR];
  // 1-2: image path and extension
  if (!L.str(c->percorso)) return L.fail;
  if (ti->n) {
    if (!L.str(text)) return L.fail;
    // At most 7 characters, so the text fits with its terminator, matching the 7 that
    // extensionText writes.
    if (strlen(text) > 7) return L.reject(), L.fail;
    memset(c->EstensioneIn, 0, sizeof c->EstensioneIn);
    memcpy(c->EstensioneIn, text, strlen(text));
  } else {
    memset(c->EstensioneIn, 0, sizeof c->EstensioneIn);
    // Files without the extension line read ".b16" images.
    memcpy(c->EstensioneIn, ".b16", 4);
  }
  // 3: cameras, a vector or one number
  int nCam = 1;
  // Until a camera line is read, the record holds one camera numbered -1.
  int *camList = static_cast<int *>(malloc(sizeof(int)));
  if (!camList) return KY_CALIB_ERR_CFG_MEMORY;
  camList[0] = -1;
  c->cam = camList;
  c->NCam = 1;
  if (ti->n) {
    int *v = nullptr, n = 0;
    // A line that is not a vector is retried as one number; the vector reader's negative result
    // still gives the lines it consumed.
    const int r = LeggiCfgVectInt(file, &v, &n);
    if (r >= 0) {
      L.take(r);
      if (n < 1 || n > KY_CALIB_MAX_CAM) {
        free(v);
        return L.reject(), L.fail;
      }
      free(c->cam);
      c->cam = v;
      nCam = n;
    } else {
      free(v);
      int one = -1;
      // At the end of the file, or when the line is not a single number either, the vector
      // reader's failure is reported.
      if (feof(file) || LeggiCfgIntBuffer(&one) != 1) return L.take(r), L.fail;
      L.take(-r);
      c->cam[0] = one;
    }
    c->NCam = nCam;
  }
  // 4-11
  if (!L.str(c->percorsoOut) || !L.str(c->NomeFileOut) || !L.i(&c->FlagCam) || !L.fd(&c->pasX) ||
      !L.fd(&c->pasY) || !L.i(&c->FlagPos) || !L.fd(&c->Threshold) || !L.i(&c->raggioInizialeRicerca))
    return L.fail;
  if (!ti->a) {
    // Older formats give a spot diameter. The radius is 2.5 times it, at least 10 and at most 1e9:
    // a diameter of 6 gives 15 and one of 3 gives 10.
    const double r = 2.5 * c->raggioInizialeRicerca;
    c->raggioInizialeRicerca = r >= 10 ? (r < 1e9 ? (int)r : 1000000000) : 10;
  }
  // 12: calibration type
  if (ti->t) {
    IntVec v;
    int n;
    if (!L.vi(v, &n)) return L.fail;
    if (n < 6) return L.reject(), L.fail;
    const int *t = v.get();
    // Packs as t[0] + 16 * t[4], plus 4096, 8192 and 16384 for the three flags. [1 1 0 0 2 0]
    // gives 1 + 32 + 4096 = 4129; the sixth value is not used.
    c->TipoCal = (long)t[0] + 16L * t[4] + (t[1] ? 4096 : 0) + (t[2] ? 8192 : 0) + (t[3] ? 16384 : 0);
  }
  // 13: model type and parameters
  DoubleVec model;
  int nModel;
  if (!L.vd(model, &nModel)) return L.fail;
  if (nModel < 1) return L.reject(), L.fail;
  const double *a = model.get();
  // Bounded before rounding, so the conversion to int is defined.
  if (!(fabs(a[0]) < 1e9)) return L.reject(), L.fail;
  c->FlagCal = (int)(a[0] + 0.5);
  if (isPolynomial(c->FlagCal)) {
    if (nModel < 4) return L.reject(), L.fail;
    for (int i = 1; i <= 3; i++)
      if (!(a[i] >= 0 && a[i] <= KY_CALIB_MAX_DEG)) return L.reject(), L.fail;
    int maxDeg = 0;
    // Types 1 and 2 are sized from NumCoefPGen's term count and type 3 from the product of the
    // limits plus one. Other types leave the count to InitMappFunction below.
    const int n = NumCoefPGen(a, &maxDeg);
    if (c->FlagCal == 1) c->NumCostCalib = 2 * n + 4;
    if (c->FlagCal == 2) c->NumCostCalib = 3 * n + 3;
    if (c->FlagCal == 3) c->NumCostCalib = 2 * (int)((a[1] + 1) * (a[2] + 1) * (a[3] + 1) + 0.5) + 4;
  }
  // Counts out of range drop to 0.
  if (c->NumCostCalib < 0 || c->NumCostCalib > KY_CALIB_MAX_COST) c->NumCostCalib = 0;
  // 14-22
  int nPlanes = 0;
  if (!L.l(&c->ImgW) || !L.l(&c->ImgH) || !L.l(&c->ColPart) || !L.l(&c->RigaPart) || !L.i(&c->TipoTarget) ||
      !L.fd(&c->dx) || !L.fd(&c->dy) || !L.fd(&c->dz) || !L.i(&nPlanes))
    return L.fail;
  if (nPlanes < 1 || nPlanes > KY_CALIB_MAX_PLANES) return L.reject(), L.fail;
  // Files without the type line carry it in a negative target type, which is then cleared.
  if (!ti->t) {
    if (c->TipoTarget < 0) {
      c->TipoCal = calibTypeFromTarget(-c->TipoTarget);
      c->TipoTarget = 0;
    } else {
      c->TipoCal = 0;
    }
  }
  // A double target (type 1) in a file without per-camera lines makes two rows of each plane read,
  // the second dz further in z. With 3 planes read a camera gets 6 rows, plane p going to row 2p.
  const bool generated = c->TipoTarget == 1 && !ti->a;
  // dx, dy and dz are kept only for the double target.
  if (c->TipoTarget != 1) c->dx = c->dy = c->dz = 0;
  const int npc = generated ? 2 * nPlanes : nPlanes;
  // The total of rows over all cameras is bounded as well.
  if ((long long)npc * c->NCam > KY_CALIB_MAX_PLANES) return L.reject(), L.fail;
  c->Numpiani_PerCam = npc;
  c->Numpiani = npc * c->NCam;
  if (AllocaCalibOr(c) != 0) return KY_CALIB_ERR_CFG_MEMORY;

  // Plane lines
  const bool pose = (c->TipoCal & 15) != 0;
  for (int p = 0; p < nPlanes; p++) {
    const int pp = generated ? 2 * p : p;
    if (!L.str(c->imgRoot[pp])) return L.fail;
    if (pose) {
      DoubleVec v;
      int n;
      if (!L.vd(v, &n)) return L.fail;
      if (n != 6) return -(L.S + 1);
      memcpy(c->costPlanes[pp], v.get(), 6 * sizeof(double));
      // With a pose, the position lies in entries 3-5, so z is 0.
      c->z[pp] = 0;
    } else if (!L.fd(&c->z[pp])) {
      return L.fail;
    } else if (generated && !std::isfinite(c->z[pp] + c->dz)) {
      // The second plane of the double target would lie at no finite z.
      return L.reject(), L.fail;
    }
    for (int cam = 0; cam < c->NCam; cam++) {
      // Camera copies sit at pp + npc * cam and start from the plane's z, with no shifts or
      // limits.
      const int k = pp + npc * cam;
      c->z[k] = c->z[pp];
      zeroPlaneExtras(c, k);
    }
    if (ti->a) {
      for (int cam = 0; cam < c->NCam; cam++) {
        const int k = pp + npc * cam;
        // Each camera reads its own three lines but shares the plane's image root.
        if (cam > 0) memcpy(c->imgRoot[k], c->imgRoot[pp], MAX_CHAR);
        if (!readCameraLines(L, c, k)) return L.fail;
      }
    } else {
      // W = H = 1 marks the grid as still to be found.
      c->W[pp] = c->H[pp] = 1;
      for (int cam = 1; cam < c->NCam; cam++) {
        const int k = pp + npc * cam;
        memcpy(c->imgRoot[k], c->imgRoot[pp], MAX_CHAR);
        c->W[k] = c->W[pp];
        c->H[k] = c->H[pp];
      }
      if (generated) {
        // Second dot plane of the double target, dz behind the one read.
        for (int cam = 0; cam < c->NCam; cam++) {
          const int k = pp + npc * cam, g = k + 1;
          memcpy(c->imgRoot[g], c->imgRoot[pp], MAX_CHAR);
          c->W[g] = c->W[pp];
          c->H[g] = c->H[pp];
          c->z[g] = c->z[pp] + c->dz;
          zeroPlaneExtras(c, g);
        }
        // Poses are kept per plane, not per camera, so the second plane copies the first one's
        // pose.
        memcpy(c->costPlanes[pp + 1], c->costPlanes[pp], 6 * sizeof(double));
      }
    }
  }

  // Sets the evaluator and the constant counts from the model type; it must run before
  // AllocaCalibPos.
  if (InitMappFunction(c->FlagCal, &c->fMapp, &c->NumCostCalib, &c->NumCostCalib_All) != 0)
    return KY_CALIB_ERR_CFG_MODEL;
  const int pos = AllocaCalibPos(c);
  // The configuration is closed before any ".cal" file is opened.
  guard.close();
  if (pos != 0) return KY_CALIB_ERR_CFG_MEMORY;

  for (int cam = 0; cam < c->NCam; cam++) {
    double *row = c->cost[cam];
    // Each camera row starts zeroed with entry 0 at 0.01, then receives the model line's
    // constants.
    memset(row, 0, sizeof(double) * (size_t)c->NumCostCalib_All);
    row[0] = 0.01;
    const int r = applyModelLine(c, row, a, nModel);
    if (r != 0) return r;
  }

  // Procedures 2 and above start from existing ".cal" files, named from the input path, the output
  // root and the camera number.
  if ((c->TipoCal & 15) >= 2) {
    for (int cam = 0; cam < c->NCam; cam++) {
      const int n = snprintf(Buffer, MAX_CHAR, "%s%s%ld.cal", c->percorso, c->NomeFileOut, camNumber(c, cam));
      if (n < 0 || n >= MAX_CHAR) return KY_CALIB_ERR_CAL_OPEN;
      double *row = c->cost[cam];
      const int r = LeggiCostCal(Buffer, c->FlagCal, c->NumCostCalib, row);
      if (r != 0) return r;
      // Procedure 3 with a cylinder type writes the model line's values over the ones just read.
      if ((c->TipoCal & 15) == 3 && c->FlagCal >= 30) applyModelLine(c, row, a, nModel);
      // Derived constants, so that the row can be evaluated right away; the
      // record keeps its evaluator.
      fptrMapp fn = c->fMapp;
      InitCostMappFunction(c->FlagCal, row, &fn);
    }
  }
  // Tells the caller whether per-camera lines were read.
  if (perCamera) *perCamera = ti->a ? 1 : 0;
  return 0;
}

/* ---- writing ------------------------------------------------------------- */

namespace {

/* A section heading between two dashed comment lines (texts given as
 * printed). */
void heading(FILE *f, const char *title) {
  // The title passed already ends in a newline.
  fputs("% -------------------------------------- %\n", f);
  fputs(title, f);
  fputs("% -------------------------------------- %\n", f);
}

/* name with suffix inserted before its extension (the last '.' after the
 * last directory separator; at the end when there is none). */
bool insertSuffix(char *dst, const char *name, const char *suffix) {
  // Either separator counts, and the later one wins. "dir/a.cfg" with "_Mod" gives
  // "dir/a_Mod.cfg", while "d.v/a" gives "d.v/a_Mod", since a dot before the last separator is
  // ignored.
  const char *sep = strrchr(name, '/');
  const char *bs = strrchr(name, '\\');
  if (bs && (!sep || bs > sep)) sep = bs;
  const char *dot = strrchr(name, '.');
  if (dot && sep && dot < sep) dot = nullptr;
  const size_t stem = dot ? (size_t)(dot - name) : strlen(name);
  const int n = snprintf(dst, MAX_CHAR, "%.*s%s%s", (int)stem, name, suffix, dot ? dot : "");
  // False when the result would not fit MAX_CHAR.
  return n >= 0 && n < MAX_CHAR;
}

/* The text lines of the file: the value, then its comment and number. */
constexpr const char *kFmtPath = "%s,  Path of the calibration images\t(%d)\n";
constexpr const char *kFmtExt = "%s,      Extension of the input images (tif or b16) \t(%d)\n";
constexpr const char *kFmtOutPath = "%s,         Output path \t(%d)\n";
constexpr const char *kFmtOutRoot = "%s,         Root of the output files\t(%d)\n";
constexpr const char *kFmtRoot = "%s,     Root of the input image\t(%d)\n";
constexpr const char *kFmtRootPlane = "%s,    Root of the input image\t(%d)\n";

/* The extension as written: at most 7 characters of the record's field. */
void extensionText(const Calib *c, char ext[8]) {
  // Copies seven characters and terminates them even when the field itself is not terminated.
  memcpy(ext, c->EstensioneIn, 7);
  ext[7] = 0;
}

/* Why the text v, written on a line of format fmt numbered n, would not be
 * read back as it is; null when it would.  The reader takes a value line
 * up to its first comma, skips lines that begin with '%' as comments and
 * reads lines of at most MAX_CHAR - 1 characters. */
const char *textUnreadable(const char *fmt, const char *v, int n) {
  if (strnlen(v, MAX_CHAR) >= MAX_CHAR) return "is not a terminated text";
  if (v[0] == '%') return "begins with '%', which marks a comment line";
  if (strpbrk(v, ",\n\r")) return "holds a comma or a line end, which ends its value";
  // Measures the full line that printf would write, without writing it.
  if (snprintf(nullptr, 0, fmt, v, n) > MAX_CHAR - 1)
    return "is too long: its line holds at most 1023 characters with the comment";
  return nullptr;
}

/* True when the number v, written with the printf format fmt, reads back
 * as a finite number (the reader refuses any other). */
bool readsFinite(const char *fmt, double v) {
  char t[64];
  snprintf(t, sizeof t, fmt, v);
  // Infinity and NaN print as text that reads back as no finite number.
  return std::isfinite(strtod(t, nullptr));
}

}  // namespace

// Every text and number that SalvaFileCfg writes is checked in the order written, stopping at the
// first that would not read back. text then receives the field's name and the reason.
int CalibCfgUnreadable(const Calib *c, int planeOnly, char *text) {
  if (!c || !c->cam || !c->cost || !c->imgRoot || !c->costPlanes || !c->XOr || !c->YOr || !c->z || !c->angCol ||
      !c->angRow || !c->dColPix || !c->dRigPix || c->Numpiani_PerCam < 1 || c->NCam < 1)
    return KY_CALIB_ERR_RECORD;
  char field[64] = "";
  char why[160] = "";
  auto refuse = [&](const char *reason) {
    snprintf(why, sizeof why, "%s", reason);
    return false;
  };
  auto txt = [&](const char *fmt, const char *v, int n, const char *name) {
    const char *r = textUnreadable(fmt, v, n);
    if (r) snprintf(field, sizeof field, "%s", name);
    return !r || refuse(r);
  };
  auto num = [&](const char *fmt, double v, const char *name) {
    if (readsFinite(fmt, v)) return true;
    snprintf(field, sizeof field, "%s", name);
    char t[48];
    snprintf(t, sizeof t, "is %g, not a finite number", v);
    return refuse(t);
  };
  // A plane-only file holds one plane, always with a pose.
  const int npc = planeOnly ? 1 : c->Numpiani_PerCam;
  const bool pose = planeOnly || (c->TipoCal & 15) != 0;
  char ext[8];
  extensionText(c, ext);
  char name[64];
  bool ok = txt(kFmtPath, c->percorso, 1, "percorso") && txt(kFmtExt, ext, 2, "EstensioneIn") &&
            txt(kFmtOutPath, c->percorsoOut, 4, "percorsoOut") && txt(kFmtOutRoot, c->NomeFileOut, 5, "NomeFileOut");
  if (ok && (c->NCam > KY_CALIB_MAX_CAM || c->Numpiani_PerCam > KY_CALIB_MAX_PLANES ||
             (long long)npc * c->NCam > KY_CALIB_MAX_PLANES)) {
    snprintf(field, sizeof field, "%s", c->NCam > KY_CALIB_MAX_CAM ? "NCam" : "Numpiani_PerCam");
    char t[96];
    snprintf(t, sizeof t, "is beyond the %d cameras and %d planes that a file holds", KY_CALIB_MAX_CAM,
             KY_CALIB_MAX_PLANES);
    ok = refuse(t);
  }
  ok = ok && num("%g", c->pasX, "pasX") && num("%g", c->pasY, "pasY") && num("%g", c->Threshold, "Threshold") &&
       num("%g", c->dx, "dx") && num("%g", c->dy, "dy") && num("%g", c->dz, "dz");
  // The model line: the constants that it carries.
  const int len = 2 * c->NumCostCalib_All;
  const bool poly = isPolynomial(c->FlagCal);
  const int poly3[] = {1, 2, 3}, cyl[] = {26, 27, 21, 22, 23}, pin[] = {17, 18};
  // The model entries checked are the ones the writer's model line holds: limits 1-3 for
  // polynomials, 26, 27 and 21-23 for cylinders, 17 and 18 otherwise. Entries past the row count
  // as 0, as the writer prints them.
  const int *idx = poly ? poly3 : c->FlagCal >= 30 ? cyl : pin;
  const int nIdx = poly ? 3 : c->FlagCal >= 30 ? 5 : 2;
  for (int i = 0; ok && i < nIdx; i++) {
    const double v = idx[i] < len ? c->cost[0][idx[i]] : 0.0;
    snprintf(name, sizeof name, "cost[0][%d]", idx[i]);
    ok = num("%g", v, name);
    char t[24];
    // A polynomial limit must still lie in 0 .. KY_CALIB_MAX_DEG after "%g" rounding, since the
    // reader checks the printed value.
    snprintf(t, sizeof t, "%g", v);
    const double d = strtod(t, nullptr);
    if (ok && poly && !(d >= 0 && d <= KY_CALIB_MAX_DEG)) {
      snprintf(field, sizeof field, "%s", name);
      char r[96];
      snprintf(r, sizeof r, "is %s, not a polynomial degree limit of 0 .. %d", t, KY_CALIB_MAX_DEG);
      ok = refuse(r);
    }
  }
  for (int p = 0; ok && p < npc; p++) {
    snprintf(name, sizeof name, "imgRoot[%d]", p);
    // 18 is the line number printed on the root line, which counts towards its length.
    ok = txt(planeOnly ? kFmtRootPlane : kFmtRoot, c->imgRoot[p], 18, name);
    for (int i = 0; ok && pose && i < 6; i++) {
      snprintf(name, sizeof name, "costPlanes[%d][%d]", p, i);
      ok = num("%.14e", c->costPlanes[p][i], name);
    }
    if (ok && !pose) {
      snprintf(name, sizeof name, "z[%d]", p);
      ok = num("%g", c->z[p], name);
    }
    for (int cam = 0; ok && !planeOnly && cam < c->NCam; cam++) {
      const int j = p + c->Numpiani_PerCam * cam;
      const struct {
        const char *f;
        double v;
      } vals[] = {{"XOr", c->XOr[j] - c->ColPart}, {"YOr", c->YOr[j] - c->RigaPart}, {"angCol", c->angCol[j]},
                  {"angRow", c->angRow[j]}};
      for (const auto &v : vals) {
        snprintf(name, sizeof name, "%s[%d]", v.f, j);
        if (!(ok = num("%g", v.v, name))) break;
      }
      int W, H;
      if (ok && !gridSides(c, c->dColPix[j], c->dRigPix[j], &W, &H)) {
        snprintf(field, sizeof field, "dColPix[%d]", j);
        ok = refuse("and dRigPix give a grid too large for the image size (ImgW, ImgH)");
      }
    }
  }
  if (ok) return 0;
  // For example "The configuration would not read back: pasX is inf, not a finite number".
  if (text) snprintf(text, MAX_CHAR, "The configuration would not read back: %s %s\n", field, why);
  return KY_CALIB_ERR_CFG_UNREADABLE;
}

int SalvaFileCfg(Calib *c, int planeOnly, const char *name) {
  if (!c || !name) return KY_CALIB_ERR_FILE;
  if (!c->cam || !c->cost || !c->imgRoot || !c->costPlanes || !c->XOr || c->Numpiani_PerCam < 1 || c->NCam < 1)
    return KY_CALIB_ERR_RECORD;
  // The suffix goes before the extension: "a.cfg" becomes "a_Piano.cfg" for a plane-only file and
  // "a_Mod.cfg" otherwise.
  if (!insertSuffix(c->NomeFileAttuale, name, planeOnly ? "_Piano" : "_Mod")) return KY_CALIB_ERR_FILE;
  // A record that the reader would refuse, or read as another, is not
  // written.
  if (const int e = CalibCfgUnreadable(c, planeOnly, nullptr)) return e;
  FILE *f = fopen(c->NomeFileAttuale, "w");
  if (!f) return KY_CALIB_ERR_FILE;
  const long tc = c->TipoCal;
  // Plane-only files are always written as procedure 2, so the reader expects a pose line.
  const int type = planeOnly ? 2 : (int)(tc & 15);
  // Plane-only files get "%TARVO00", whose reader takes a spot diameter and no per-camera lines;
  // the others get "%TARVO01".
  fprintf(f, "%cTARVO0%c Do not modify the previous string - It indicates the file type \n", '%',
          planeOnly ? '0' : '1');
  fprintf(f, "%%*******************************************************************\n");
  fprintf(f, "%% The measurement unit is mm                                        \n");
  fprintf(f, "%%****************************************************************** \n");
  heading(f, "%      Input and Output parameters       %\n");
  fprintf(f, kFmtPath, c->percorso, 1);
  char ext[8];
  extensionText(c, ext);
  fprintf(f, kFmtExt, ext, 2);
  fprintf(f, "[");
  for (int cam = 0; cam < c->NCam; cam++) fprintf(f, "%d ", c->cam[cam]);
  fprintf(f, "],        Number of the camera/s (can be a vector or a scalar)\t(%d)\n", 3);
  fprintf(f, kFmtOutPath, c->percorsoOut, 4);
  fprintf(f, kFmtOutRoot, c->NomeFileOut, 5);
  fprintf(f, "%d,         If equal to 0 _camPar#3 is added to the root of the input file name\t(%d)\n", c->FlagCam,
          6);
  heading(f, "%         Distance between spots         %\n");
  fprintf(f, "%g,         Step along x [mm] \t(%d)\n", c->pasX, 7);
  fprintf(f, "%g,         Step along y [mm] \t(%d)\n", c->pasY, 7);
  heading(f, "%          Calibration parameters        %\n");
  fprintf(f, "%d,       Type of search 1 CC 2 Int 3 Centroid (>0 white <0 black spots) \t(%d)\n", c->FlagPos, 8);
  fprintf(f, "%g,       Threshold for the search\t(%d)\n", c->Threshold, 9);
  if (!planeOnly)
    fprintf(f, "%d,       Search radius  \t(%d)\n", c->raggioInizialeRicerca, 10);
  else
    fprintf(f, "%d,       Spot diameter (the search radius is 2.5 times this parameter) \t(%d)\n",
            (int)(c->raggioInizialeRicerca / 2.5 + 0.5), 10);
  // The flags come from bits 12-14 and the two parameters from bits 4-7 and 8-11; the reader packs
  // only the first five values.
  fprintf(f, "[%d %d %d %d %d %d ], Calibration type [Type F_Ph F_Pl F_Sa P_Cyl P_Ph] \t(%d)\n", type,
          (int)((tc >> 12) & 1), (int)((tc >> 13) & 1), (int)((tc >> 14) & 1), (int)((tc >> 4) & 15),
          (int)((tc >> 8) & 15), 11);
  const double *k = c->cost[0];
  const double ft = c->FlagCal;
  const int len = 2 * c->NumCostCalib_All;
  auto at = [&](int i) { return i < len ? k[i] : 0.0; };
  if (isPolynomial(c->FlagCal))
    fprintf(f, "[%g %g %g %g ], Calibration type and parameters \t(%d)\n", ft, at(1), at(2), at(3), 12);
  else if (c->FlagCal >= 30)
    fprintf(f, "[%g %g %g %g %g %g  ], Calibration type and parameters \t(%d)  \n", ft, at(26), at(27), at(21),
            at(22), at(23), 12);
  else
    fprintf(f, "[%g %g %g  ], Calibration type and parameters \t(%d)\n", ft, at(17), at(18), 12);
  heading(f, "%             Image Parameters           %\n");
  fprintf(f, "%ld,     Width of the projection images [pix] \t(%d)\n", c->ImgW, 13);
  fprintf(f, "%ld,     Height of the projection images [pix] \t(%d)\n", c->ImgH, 13);
  fprintf(f, "%ld,     First column index [pix]\t(%d)\n", c->ColPart, 14);
  fprintf(f, "%ld,     First row index [pix]\t(%d)\n", c->RigaPart, 14);
  heading(f, "%          Target parameters             %\n");
  if (!planeOnly)
    fprintf(f, "%d,    Target type  \t(%d)\n", c->TipoTarget, 15);
  else
    fprintf(f, "%d,    Target type \t(%d)\n", 0, 15);
  fprintf(f, "%g,    When using a double target step along x [mm] between the two planes\t(%d)\n", c->dx, 16);
  fprintf(f, "%g,    When using a double target step along y [mm] between the two planes\t(%d)\n", c->dy, 16);
  fprintf(f, "%g,    When using a double target distance z [mm] between the two planes\t(%d)\n", c->dz, 16);
  fprintf(f, "%d,    Number of calibration planes\t(%d)\n", planeOnly ? 1 : c->Numpiani_PerCam, 17);
  heading(f, "%       Plane img name and coordinates   %\n");
  if (!planeOnly) {
    for (int p = 0; p < c->Numpiani_PerCam; p++) {
      fprintf(f, "%%Plane %d \n", p + 1);
      fprintf(f, kFmtRoot, c->imgRoot[p], 18);
      const double *pl = c->costPlanes[p];
      // The same test the reader uses to choose between a pose line and a z line.
      if (tc & 15)
        fprintf(f,
                "[%.14e %.14e %.14e %.14e %.14e %.14e ],       Plane parameters beta alpha gamma xc yc zc °/mm "
                "(%d)\n",
                pl[0], pl[1], pl[2], pl[3], pl[4], pl[5], 18);
      else
        fprintf(f, "%g,    z coordinate of the plane\t(%d)\n", c->z[p], 19);
      for (int cam = 0; cam < c->NCam; cam++) {
        const int j = p + c->Numpiani_PerCam * cam;
        fprintf(f, "%%***************** Camera #%d\n", cam);
        // The reader adds the image part's origin: write the origin
        // without it so that a read gives back the record's value.
        fprintf(f, "[%g %g %d %d],       Origin Position and Shift\n", c->XOr[j] - c->ColPart,
                c->YOr[j] - c->RigaPart, c->xOrShift[j], c->yOrShift[j]);
        fprintf(f, "[%g %g %d %d %d %d],       Angles and e Mask coordinates\n", c->angCol[j], c->angRow[j],
                c->PuTrovaCC[j][0], c->PuTrovaCC[j][1], c->PuTrovaCC[j][2], c->PuTrovaCC[j][3]);
        fprintf(f, "[%d %d %d %d %d %d],       Spot distances and coordinate for the removal of points\n",
                c->dColPix[j], c->dRigPix[j], c->remPointsUp[j], c->remPointsDo[j], c->remPointsLe[j],
                c->remPointsRi[j]);
      }
    }
  } else {
    const double *pl = c->costPlanes[0];
    fprintf(f, "%%Plane %d\n", 1);
    fprintf(f, kFmtRootPlane, c->imgRoot[0], 18);
    fprintf(f,
            "[%.14e %.14e %.14e %.14e %.14e %.14e ],         Plane parameters beta alpha gamma xc yc zc °/mm "
            "(18)\n",
            pl[0], pl[1], pl[2], pl[3], pl[4], pl[5]);
  }
  const bool bad = ferror(f) != 0;
  if (fclose(f) != 0 || bad) return KY_CALIB_ERR_FILE;
  return 0;
}

/* ---- optimiser options ---------------------------------------------------- */

int ScriviCfgParOptTarvoPath(const ParOptTarvo *o, const char *path) {
  if (!o || !path) return KY_CALIB_ERR_FILE;
  FILE *f = fopen(path, "w");
  if (!f) return KY_CALIB_ERR_FILE;
  // The tag must match the "%TaRVo01" that LeggiCfgParOptTarvoPath checks.
  fprintf(f, "%cTaRVo01 Non modificare la stringa precedente perche' indica la versione del file\n", '%');
  fprintf(f, "%c*******************************************************************\n", '%');
  fprintf(f, "%c****************  Common parameters                      \n", '%');
  // The reader takes these values in this order, each up to its comma.
  fprintf(f, "%g,      (1) Number of seconds between video output\n", o->OutputInterval);
  fprintf(f, "%d,      (2000) maximum number of Powell iterations\n", o->MaxItPowell);
  fprintf(f, "%g,      (1e-20) tolerance for minimization \n", o->TolMin);
  fprintf(f, "%d,      (100) Number of time Praxis is repeated \n", o->NumRepPraxis);
  fprintf(f, "%g,      (1e-5) Maximum delta error for praxis \n", o->MaxDeltaErrPraxis);
  fprintf(f, "%c****************  Plane calibration                      \n", '%');
  fprintf(f, "%g,      (1e-10) Initial tolerance for minimization \n", o->TolMinPlane);
  fprintf(f, "%g,      (1e-7) Maximum delta error \n ", o->MaxDeltaErrPlane);
  fprintf(f, "%d,      (200) Number of external cycle iteration \n", o->NumItExtPlane);
  fprintf(f, "%d,      (100) Number of internal cycle iteration \n", o->NumItIntPlane);
  fprintf(f, "%c****************  Convergence acceleration                \n", '%');
  fprintf(f, "%g,      (0.8) Initial tolerance for minimization\n", o->TolMinAcc);
  fprintf(f, "%g,      (0.3) Maximum delta error \n", o->MaxDeltaErrAcc);
  const bool bad = ferror(f) != 0;
  if (fclose(f) != 0 || bad) return KY_CALIB_ERR_FILE;
  return 0;
}

int LeggiCfgParOptTarvoPath(ParOptTarvo *o, const char *path) {
  if (!o || !path) return KY_ERR_CFG_OPEN;
  FILE *file = fopen(path, "r");
  if (!file) return KY_ERR_CFG_OPEN;
  FileGuard guard(file);
  uint64_t tag = 0;
  if (LeggiCfgTag(file, &tag) != 0 || memcmp(&tag, "%TaRVo01", 8) != 0) return KY_ERR_CFG_TAG;
  // Values go to a copy: the record changes only when the whole file is good.
  ParOptTarvo t = *o;
  Lines L{file};
  if (!L.d(&t.OutputInterval) || !L.i(&t.MaxItPowell) || !L.d(&t.TolMin) || !L.i(&t.NumRepPraxis) ||
      !L.d(&t.MaxDeltaErrPraxis) || !L.d(&t.TolMinPlane) || !L.d(&t.MaxDeltaErrPlane) ||
      !L.i(&t.NumItExtPlane) || !L.i(&t.NumItIntPlane) || !L.d(&t.TolMinAcc) || !L.d(&t.MaxDeltaErrAcc))
    return L.fail;
  *o = t;
  return 0;
}

// A fixed name, relative to the working directory.
int ScriviCfgParOptTarvo(const ParOptTarvo *o) { return ScriviCfgParOptTarvoPath(o, "Tarvo_Opt.cfg"); }

int LeggiCfgParOptTarvo(ParOptTarvo *o) { return LeggiCfgParOptTarvoPath(o, "Tarvo_Opt.cfg"); }
