/* Kovra - camera-constants (".cal") files, residual statistics and
 * line-of-sight tables. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "calibration/calib.h"
#include "calibration/calib_priv.h"
#include "core/amalloc.h"
#include "core/cfgreader.h"
#include "mapping/fits.h"
#include "mapping/mapping.h"

namespace kycal {

bool isPolynomial(int flagCal) { return flagCal >= 1 && flagCal <= 3; }

long camNumber(const Calib *c, int cam) { return labs((long)c->cam[cam]); }

// Physical coordinates of grid node j in plane row k. The node is first moved back by its plane's
// origin shift times the spot step: a shift of 2 with pasX 5 subtracts 10. When TipoCal asks for
// plane poses and they exist, the node is then rotated and moved by the pose of plane p, its index
// within the camera. Every camera therefore uses the same pose for the same plane.
void worldPoint(const Calib *c, int k, int p, int j, double w[3]) {
  const double xs = c->x[k][j] - c->xOrShift[k] * c->pasX;
  const double ys = c->y[k][j] - c->yOrShift[k] * c->pasY;
  const double zs = c->z[k];
  if ((c->TipoCal & 15) == 0 || !c->costPlanes) {
    w[0] = xs;
    w[1] = ys;
    w[2] = zs;
    return;
  }
  // The pose angles are kept in degrees, as the ".cal" summary prints them without conversion;
  // this is pi/180.
  const double deg = 0.017453292519943295;
  const double *pl = c->costPlanes[p];
  const double sb = sin(pl[0] * deg), cb = cos(pl[0] * deg);
  const double sa = sin(pl[1] * deg), ca = cos(pl[1] * deg);
  const double sg = sin(pl[2] * deg), cg = cos(pl[2] * deg);
  // Entries 0-2 of the pose are beta, alpha and gamma and entries 3-5 the translation, the order
  // in which a plane's configuration line gives them.
  w[0] = pl[3] + ca * cg * xs + ca * sg * ys - sa * zs;
  w[1] = pl[4] + (sb * sa * cg - cb * sg) * xs + (sb * sa * sg + cb * cg) * ys + sb * ca * zs;
  w[2] = pl[5] + (cb * sa * cg + sb * sg) * xs + (cb * sa * sg - sb * cg) * ys + cb * ca * zs;
}

bool hasPoints(const Calib *c) {
  // Stat indexes plane rows as p + Numpiani_PerCam * cam, so Numpiani must reach NCam times the
  // per-camera count for every camera's rows to exist.
  return c->X && c->Y && c->x && c->y && c->flag && c->z && c->xOrShift && c->yOrShift && c->cam &&
         c->NCam >= 1 && c->Numpiani_PerCam >= 0 && c->Numpiani >= c->Numpiani_PerCam * c->NCam &&
         c->DimMat >= 0;
}

}  // namespace kycal

using namespace kycal;

namespace {

/* Writes the ".cal" file of camera cam to f. */
void writeCal(FILE *f, const Calib *c, int cam) {
  // The summary goes out as comment lines starting with '%', which the reader skips; the values
  // that LeggiCostCal reads follow them.
  const double *k = c->cost[cam];
  const double r2d = 180.0 / M_PI;
  const int type = c->FlagCal;
  const int proc = (int)(c->TipoCal & 15);
  fprintf(f, "%cSP00015 Non modificare la stringa precedente perche' indica la versione del file\n", '%');
  // Point count, RMS and maximum error and the worst point are the values that Stat last stored in
  // the record.
  fprintf(f, "%c Number of points =%d  Error RMS=%.5g Max=%.5g pixel\n", '%', c->Npti, c->Errrms, c->ErrMax);
  fprintf(f, "%c Max error point coordinates  Physical %g %g %g", '%', c->xMax, c->yMax, c->zMax);
  fprintf(f, "   Img  %g %g\n", c->XMax, c->YMax);
  // The model summary reads the pinhole and cylinder entries of the row;
  // rows too short to hold them (small B-spline rows) get no summary.
  if (!isPolynomial(type) && 2 * c->NumCostCalib_All >= 28) {
    // Angles are held in radians and printed in degrees.
    fprintf(f, "%c Angles(°)=(%.2f,%.2f,%.2f)  \n", '%', k[2] * r2d, k[3] * r2d, k[4] * r2d);
    fprintf(f, "%c Origin(Physical)=(%.2f,%.2f,%.2f)\n", '%', k[5], k[6], k[7]);
    fprintf(f, "%c f=%g Origin(Img)=(%.2f,%.2f)  \n", '%', k[8], k[9], k[10]);
    fprintf(f, "%c Distortion b1=%.2e b2=%.2e  k1=%.2e k2=%.2e  p1=%.2e p2=%.2e \n", '%', k[11], k[12], k[13],
            k[14], k[15], k[16]);
    // Types from 30 hold cylinder terms at 17-23, which moves pixel ratio and pixel size to
    // entries 26 and 27. Other types keep them at 17 and 18, the same split that applyModelLine
    // uses.
    if (type >= 30) {
      fprintf(f, "%c Origin(Cyl)=(%.2f,%.2f) alpha=%.2f beta=%.2f\n", '%', k[17], k[18], k[19] * r2d,
              k[20] * r2d);
      // The outer radius is printed as the sum of entries 21 and 22.
      fprintf(f, "%c Distortion (Cyl) Rint=%.2f Rest=%.2f rho=%.2f  \n", '%', k[21], k[21] + k[22], k[23]);
      fprintf(f, "%c Pixel Ratio=%.2f xdim pixel=%g \n", '%', k[26], k[27]);
    } else {
      fprintf(f, "%c Pixel Ratio=%.2f xdim pixel=%g \n", '%', k[17], k[18]);
    }
    // Plane poses enter the summary only for procedure 1, but the value list for procedures 1 and
    // 2.
    if (proc == 1 && c->costPlanes) {
      for (int p = 0; p < c->Numpiani_PerCam; p++) {
        const double *pl = c->costPlanes[p];
        fprintf(f, "%c Plane %d: Angles(°)=(%.2f,%.2f,%.2f) Origin (%.2f,%.2f,%.2f)\n", '%', p, pl[0], pl[1],
                pl[2], pl[3], pl[4], pl[5]);
      }
    }
  }
  fprintf(f, "%c **************  \n", '%');
  // Type and count are the first two values after the tag; LeggiCostCal refuses a file whose type
  // differs from the one it expects.
  fprintf(f, "%d, Calibration type\n", c->FlagCal);
  fprintf(f, "%d, # of parameters \n", c->NumCostCalib);
  fprintf(f, "%c ************** Camera parameters  \n", '%');
  for (int i = 0; i < c->NumCostCalib; i++) fprintf(f, "%.14e,\t\tParameter %d \n", k[i], i);
  if ((proc == 1 || proc == 2) && c->costPlanes) {
    fprintf(f, "%c ************** Planes parameters (6 per plane)  \n", '%');
    // Six values per plane, plane after plane: i / 6 is the plane and i % 6 the entry.
    // LeggiCostCal stops after the camera constants it is asked for.
    for (int i = 0; i < 6 * c->Numpiani_PerCam; i++)
      fprintf(f, "%.14e,\t\tParameter %d Plane %d \n", c->costPlanes[i / 6][i % 6], i % 6, i / 6);
  }
  fprintf(f, "%%");
}

}  // namespace

int salvacost(Calib *c) {
  // The count check keeps writeCal within twice NumCostCalib_All, the row length that
  // applyModelLine also assumes.
  if (!c || !c->cost || !c->cam || c->NCam < 1 || c->NumCostCalib < 0 ||
      c->NumCostCalib > 2 * c->NumCostCalib_All)
    return KY_CALIB_ERR_RECORD;
  for (int cam = 0; cam < c->NCam; cam++) {
    // One file per camera. With percorsoOut "out/", NomeFileOut "run" and camera -3 the name is
    // "out/run3.cal". A name that does not fit MAX_CHAR is refused rather than cut.
    const int n = snprintf(c->NomeFileAttuale, MAX_CHAR, "%s%s%ld.cal", c->percorsoOut, c->NomeFileOut,
                           camNumber(c, cam));
    // Files already written for earlier cameras stay on disk when a later one fails.
    if (n < 0 || n >= MAX_CHAR) return KY_CALIB_ERR_FILE;
    FILE *f = fopen(c->NomeFileAttuale, "w");
    if (!f) return KY_CALIB_ERR_FILE;
    writeCal(f, c, cam);
    // The error flag is read before fclose, after which the stream cannot be queried.
    const bool bad = ferror(f) != 0;
    if (fclose(f) != 0 || bad) return KY_CALIB_ERR_FILE;
  }
  return 0;
}

namespace {

/* Whether the constants of a polynomial ".cal" file fit the row they are
 * read into: the evaluators index the row by its own degree limits (entries
 * 1-3, whole numbers), so the file must hold exactly the constants that
 * those limits ask for, and that many must be the count the caller sized
 * the row for.  The other model types store a fixed count, of which the
 * reader takes the first num (a file with fewer is refused before). */
bool countFitsModel(int flagCal, int count, int num, const std::vector<double> &vals) {
  if (!isPolynomial(flagCal)) return true;
  // Entries 1-3 are the degree limits, so at least four values are needed.
  if (count != num || num < 4) return false;
  int lim[3];
  for (int a = 0; a < 3; a++) {
    const double v = vals[(size_t)a + 1];
    if (!(v >= 0.0 && v <= KY_CALIB_MAX_DEG) || v != floor(v)) return false;
    lim[a] = (int)v;
  }
  int need;
  if (flagCal == 3) {
    // With limits 1, 1, 1 the tensor type needs 2 * 2 * 2 * 2 + 4 = 20 constants.
    need = 2 * (lim[0] + 1) * (lim[1] + 1) * (lim[2] + 1) + 4;
  } else {
    const int k = NumCoefPGenabc(lim[0], lim[1], lim[2]);
    // Type 1 needs two sets of terms plus 4 and type 2 three sets plus 3, as the configuration
    // reader sizes them.
    need = flagCal == 2 ? 3 * k + 3 : 2 * k + 4;
  }
  return need == num;
}

}  // namespace

int LeggiCostCal(const char *path, int flagCal, int num, double *row) {
  if (!path || (num > 0 && !row)) return KY_CALIB_ERR_CAL_OPEN;
  FILE *f = fopen(path, "r");
  if (!f) return KY_CALIB_ERR_CAL_OPEN;
  struct Closer {
    FILE *f;
    ~Closer() { fclose(f); }
  } closer{f};
  uint64_t tag = 0;
  // The tag must equal the one writeCal writes, compared over its eight bytes.
  if (LeggiCfgTag(f, &tag) != 0 || memcmp(&tag, "%SP00015", 8) != 0) return KY_CALIB_ERR_CAL_TAG;
  int lines = 0;  // lines read after the tag
  // Error codes carry the failing line: KY_CALIB_ERR_CAL_READ minus its number after the tag. A
  // negative reader result r adds its magnitude to the lines already counted, so with 2 lines read
  // and r = -1 the code is KY_CALIB_ERR_CAL_READ - 3.
  auto fail = [&](int r) { return KY_CALIB_ERR_CAL_READ - (lines - r); };
  int type = 0, count = 0;
  int r = LeggiCfgInt(f, &type);
  if (r < 0) return fail(r);
  lines += r;
  if (type != flagCal) return KY_CALIB_ERR_CAL_TYPE;
  r = LeggiCfgInt(f, &count);
  if (r < 0) return fail(r);
  lines += r;
  // A file holding fewer constants than the model needs would have its
  // plane lines (or nothing) read as camera constants.
  if (count < num) return KY_CALIB_ERR_CAL_READ - lines;
  // Constants go to a buffer first, so no failure below touches the caller's row.
  std::vector<double> vals((size_t)(num > 0 ? num : 0));
  for (int i = 0; i < num; i++) {
    r = LeggiCfgDouble(f, &vals[(size_t)i]);
    if (r < 0) return fail(r);
    lines += r;
  }
  if (!countFitsModel(flagCal, count, num, vals)) return KY_CALIB_ERR_CAL_TYPE;
  // Sizes or offsets of the row that reach beyond it.
  if (VerificaCostCalib(flagCal, vals.data(), num) != 0) return KY_CALIB_ERR_CAL_READ - lines;
  std::copy(vals.begin(), vals.end(), row);
  return 0;
}

int Stat(Calib *c, int write) {
  // Every point flagged 1 is mapped again with its camera's evaluator and constants into Xc and
  // Yc. The squared distance to the measured position is summed for the RMS and tracked for the
  // maximum. With write set, one CSV of residuals is saved per camera.
  if (!c || !hasPoints(c) || !c->Xc || !c->Yc || !c->cost || !c->fMapp) return KY_CALIB_ERR_RECORD;
  int result = 0;
  int count = 0, jMax = 0, kMax = 0;
  double sum2 = 0, max2 = -1;
  const char *prefix = (c->TipoCal & 15) == 2 ? "Plane_Residual" : "Residual";
  for (int cam = 0; cam < c->NCam; cam++) {
    FILE *f = nullptr;
    if (write) {
      char head[MAX_CHAR];
      const int n1 = snprintf(head, MAX_CHAR, "%s%s_", c->percorsoOut, prefix);
      // For example "out/Residual_run_cam3.csv" for percorsoOut "out/", NomeFileOut "run" and
      // camera 3.
      const int n2 = snprintf(c->NomeFileAttuale, MAX_CHAR, "%s%s_cam%ld.csv", head, c->NomeFileOut,
                              camNumber(c, cam));
      // A failed name or open sets the error, but the statistics are still computed for all
      // cameras. No later camera writes its file, since writing needs result to be 0.
      if (n1 < 0 || n1 >= MAX_CHAR || n2 < 0 || n2 >= MAX_CHAR || !(f = fopen(c->NomeFileAttuale, "w")))
        result = KY_CALIB_ERR_FILE;
    }
    const bool writing = write && result == 0 && f;
    for (int p = 0; p < c->Numpiani_PerCam; p++) {
      const int k = p + c->Numpiani_PerCam * cam;
      for (int j = 0; j < c->DimMat; j++) {
        if (c->flag[k][j] != 1) continue;
        double w[3];
        worldPoint(c, k, p, j, w);
        c->fMapp(w[0], w[1], w[2], &c->Xc[k][j], &c->Yc[k][j], c->cost[cam]);
        count++;
        // Measured positions are relative to the image part, so the part's first column and row
        // are added before comparing.
        const double Xm = c->X[k][j] + c->ColPart, Ym = c->Y[k][j] + c->RigaPart;
        const double eX = c->Xc[k][j] - Xm, eY = c->Yc[k][j] - Ym;
        const double e2 = eX * eX + eY * eY;
        sum2 += e2;
        // max2 starts at -1 so the first point is taken even with zero error; a later point must
        // be strictly worse to replace it.
        if (e2 > max2) {
          max2 = e2;
          jMax = j;
          kMax = k;
        }
        if (writing)
          fprintf(f, "%.15g,%.15g,%.15g,%.15g,%.15g,%g,%g,%g\n", w[0], w[1], w[2], Xm, Ym, eX, eY, sqrt(e2));
      }
    }
    if (f && fclose(f) != 0 && result == 0) result = KY_CALIB_ERR_FILE;
  }
  c->Npti = count;
  c->jMax = jMax;
  c->kMax = kMax;
  c->ErrMax = count ? sqrt(max2) : 0.0;
  c->Errrms = sqrt(sum2 / count);  // 0/0 (not a number) without points
  // Without points the worst point stays at row 0, node 0.
  if (c->Numpiani > 0) {
    c->xMax = c->x[kMax][jMax];
    c->yMax = c->y[kMax][jMax];
    c->zMax = c->z[kMax];
    c->XMax = c->X[kMax][jMax];
    c->YMax = c->Y[kMax][jMax];
  }
  return result;
}

/* ---- line-of-sight tables ------------------------------------------------ */

int SalvaLineofsight(Calib *c, fptrSolverOut out, void *user) {
  if (!c || !c->cost || !c->cam || !c->fMapp || c->NCam < 1) return KY_CALIB_ERR_RECORD;
  // Each pixel takes six floats; the bound keeps the table's byte count well within size_t.
  if (c->ImgW < 1 || c->ImgH < 1 || c->ImgW > INT_MAX || c->ImgH > INT_MAX ||
      (unsigned long long)c->ImgW * (unsigned long long)c->ImgH > (SIZE_MAX / 64))
    return KY_CALIB_ERR_MEMORY;
  const int W = (int)c->ImgW, H = (int)c->ImgH;
  // Six floats per pixel, indexed tab[X][Y]: the near and far ends of the pixel's line of sight.
  float ***tab = static_cast<float ***>(AmallocCore(1, (int)sizeof(float), nullptr, 3, W, H, 6));
  if (!tab) return KY_CALIB_ERR_MEMORY;
  int result = 0;
  for (int cam = 0; cam < c->NCam && result == 0; cam++) {
    const int n = snprintf(c->NomeFileAttuale, MAX_CHAR, "%s%s%ld.bin", c->percorsoOut, c->NomeFileOut,
                           camNumber(c, cam));
    FILE *f = (n >= 0 && n < MAX_CHAR) ? fopen(c->NomeFileAttuale, "wb") : nullptr;
    if (!f) {
      result = KY_CALIB_ERR_FILE;
      break;
    }
    double *row = c->cost[cam];
    // Entry 21 is the cylinder's inner radius in the type-30 layout. Each search runs between z =
    // -2 and +2 times it.
    const float rInt = (float)row[21];
    // The far end found for one pixel seeds the search for the next. It keeps its last value
    // across pixels that fail.
    float second[3] = {0, 0, 2 * rInt};
    clock_t last = clock();
    for (int X = 0; X < W; X++) {
      for (int Y = 0; Y < H; Y++) {
        float p0[3] = {0, 0, -2 * rInt}, p1[3] = {second[0], second[1], 2 * rInt};
        float *t = tab[X][Y];
        if (MaxMinImg2Vol(p0, p1, row, c->fMapp, (float)X, (float)Y, 0.f) == 0) {
          memcpy(t, p0, sizeof p0);
          memcpy(t + 3, p1, sizeof p1);
          memcpy(second, p1, sizeof p1);
        } else {
          // A pixel with no solution is marked only by NaN in its first float.
          t[0] = NAN;
        }
      }
      // Progress goes out at most every half second of processor time. The message is built in
      // NomeFileAttuale, which then no longer holds the file name.
      if (out && (double)(clock() - last) / CLOCKS_PER_SEC > 0.5) {
        last = clock();
        snprintf(c->NomeFileAttuale, MAX_CHAR, "Writing output file for camera %d: %.0f%%  \r\nPlease wait", cam,
                 100.0 * X / W);
        out(0, c->NomeFileAttuale, user, nullptr);
      }
    }
    // The file holds height and width as two 64-bit integers, then W * H * 6 floats written as one
    // block from tab[0][0].
    const int64_t hw[2] = {(int64_t)H, (int64_t)W};
    bool ok = fwrite(hw, sizeof hw, 1, f) == 1;
    ok = ok && fwrite(tab[0][0], sizeof(float), (size_t)W * H * 6, f) == (size_t)W * H * 6;
    if (fclose(f) != 0 || !ok) result = KY_CALIB_ERR_FILE;
  }
  handmade_aligned_free(tab);
  return result;
}

int SalvaLineofsight1(Calib *c) {
  // Only pixels with both coordinates from 500 up are written. Each solved one becomes a 28-byte
  // record: row and column as 16-bit integers, then the near and far ends as three floats each.
  // The record count follows as a 64-bit integer.
  if (!c || !c->cost || !c->cam || !c->fMapp || c->NCam < 1) return KY_CALIB_ERR_RECORD;
  for (int cam = 0; cam < c->NCam; cam++) {
    const int n = snprintf(c->NomeFileAttuale, MAX_CHAR, "%s%s%ld.bin", c->percorsoOut, c->NomeFileOut,
                           camNumber(c, cam));
    FILE *f = (n >= 0 && n < MAX_CHAR) ? fopen(c->NomeFileAttuale, "wb") : nullptr;
    if (!f) return KY_CALIB_ERR_FILE;
    double *row = c->cost[cam];
    const float rInt = (float)row[21];
    float second[3] = {0, 0, 2 * rInt};
    int64_t records = 0;
    bool ok = true;
    // The 65536 limit keeps coordinates within 16 bits. An image with a side of 500 or less, or
    // over 65536, gives a file holding only a zero count.
    if (c->ImgW > 500 && c->ImgH > 500 && c->ImgW <= 65536 && c->ImgH <= 65536) {
      for (long Y = 500; Y < c->ImgH && ok; Y++) {
        for (long X = 500; X < c->ImgW && ok; X++) {
          float p0[3] = {0, 0, -2 * rInt}, p1[3] = {second[0], second[1], 2 * rInt};
          // Unsolved pixels leave no record and do not change the seed.
          if (MaxMinImg2Vol(p0, p1, row, c->fMapp, (float)X, (float)Y, 0.f) != 0) continue;
          memcpy(second, p1, sizeof p1);
          unsigned char rec[28];
          const uint16_t yx[2] = {(uint16_t)Y, (uint16_t)X};
          memcpy(rec, yx, 4);
          memcpy(rec + 4, p0, 12);
          memcpy(rec + 16, p1, 12);
          ok = fwrite(rec, sizeof rec, 1, f) == 1;
          records++;
        }
      }
    }
    ok = ok && fwrite(&records, sizeof records, 1, f) == 1;
    if (fclose(f) != 0 || !ok) return KY_CALIB_ERR_FILE;
  }
  return 0;
}
