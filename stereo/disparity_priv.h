/* Kovra - helpers shared by the two disparity runs (internal header, not
 * part of the exported interface). */
#ifndef KOVRA_STEREO_DISPARITY_PRIV_H
#define KOVRA_STEREO_DISPARITY_PRIV_H

#include <cstdio>

#include "core/kovra_types.h"
#include "stereo/stereo.h"

namespace kydisp {

/* True for the interpolation codes that have a resampling kernel (the
 * others would leave the dewarped images as they were). */
bool isKernelCode(int code);

/* Least-squares plane z = a + b x + c y through points added one by one,
 * on centred sums (double precision). */
class PlaneFit {
 public:
  void add(double x, double y, double z);
  int count() const { return n_; }
  /* Solves into abc: 0, or -4020 with abc untouched when there are fewer
   * than three points, the points are collinear (singular normal
   * equations) or a constant is not finite. */
  int solve(Vok_Real abc[3]) const;

 private:
  int n_ = 0;
  double sx_ = 0, sy_ = 0, sz_ = 0, sxx_ = 0, syy_ = 0, sxy_ = 0, sxz_ = 0, syz_ = 0;
};

/* Number of exposure passes of one image couple and the exposure (0 a,
 * 1 b) of pass p. */
int exposurePasses(int sfas, int flagImgTau);
int exposureOfPass(int p, int sfas, int flagImgTau);

/* Reads both cameras' exposures of image `number` into dp's raw slots
 * (camera name roots ImgRoot + camera + "_", or ImgRoot with the ".LA"/
 * ".RA" layouts of Sfas 4 and -4), the file name left in
 * job->NomeFileAttuale.  Returns the pixel type (1 or 2) or the reader's
 * negative code (-16 when a name root does not fit); the raw slots are
 * released on failure. */
int readCameraImages(SPIVinput *job, datiproc *dp, char *number);

/* One configuration file being read: closes itself and keeps the number of
 * the last line consumed (tag line 1), so that a failing read gives minus
 * the number of the failing line. */
class CfgLines {
 public:
  explicit CfgLines(const char *path);
  ~CfgLines();
  CfgLines(const CfgLines &) = delete;
  CfgLines &operator=(const CfgLines &) = delete;

  bool open() const { return f_ != nullptr; }
  int line() const { return lines_; }
  /* Tag into tag[8], compared with the given tags: 0, or -2000. */
  int tag(char *tag, const char *const *tags, int nTags);
  /* One value line each: 0 or -L.  Empty values leave the target as it
   * was (as the configuration syntax says). */
  int readInt(int *v);
  int readReal(Vok_Real *v);
  int readText(char *dst);
  /* -L of the line last read, for a value refused after reading. */
  int bad() const { return -lines_; }

 private:
  FILE *f_;
  int lines_ = 0;
};

/* World centre (x, y) on the plane of cell (i, j) of the ensemble
 * correlation grid. */
inline void cellCentre(const DispAvgCorr *dac, const datiproc *dp, int i, int j, double *x, double *y) {
  *x = dp->xinf + (double)dp->RisxRadd * (j * (double)dac->WGrid + 0.5 * dac->WCella);
  *y = dp->yinf + (double)dp->RisyRadd * (i * (double)dac->HGrid + 0.5 * dac->HCella);
}

/* Writes text (formatted into a MAX_CHAR buffer) through a sink. */
void say(int (*sink)(char *), const char *fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kydisp

#endif /* KOVRA_STEREO_DISPARITY_PRIV_H */
