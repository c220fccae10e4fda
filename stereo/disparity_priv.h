/* Kovra - helpers shared by the two disparity runs (internal header, not
 * part of the exported interface). */
#ifndef KOVRA_STEREO_DISPARITY_PRIV_H
#define KOVRA_STEREO_DISPARITY_PRIV_H

#include <cstdio>

#include "core/kovra_types.h"
#include "stereo/stereo.h"
#include "stereo/stereo_runs_common.h"

namespace kydisp {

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

/* The image size of the job (dp->ImgH x dp->ImgW from RigaPart, ColPart)
 * against the image files, before the run allocates its buffers of that
 * size: the images of the first number from FirstImg that both cameras
 * can be read for must cover the size (the reader refuses them otherwise).
 * true when such a number is found (its raw images are released again);
 * false, after printing the -7 or -8 text of the first number tried (left
 * in msg), when none is: the run could not read any of its images. */
bool imagesCoverSize(SPIVinput *job, datiproc *dp, char *msg, const char *cfgPath);

/* One image number of a run up to its dewarped images: formats n with
 * Digit digits into number (MAX_CHAR bytes; a failure writes -7 with n and
 * cfgPath into msg, releases the raw images and prints msg), reads both
 * cameras (a failure writes -8 with the reader's code and the file name and
 * prints msg), stores the pixel type, dewarps both cameras (raddrizza with
 * FlagImgProc; a failure, say a selected exposure the files do not hold,
 * writes "<file> - The images cannot be dewarped ..." into msg and prints
 * it) and releases the raw images.  false skips the number. */
bool dewarpImage(SPIVinput *job, datiproc *dp, int n, char *number, char *msg, const char *cfgPath);

/* The plane a run ends with: -4020 (with cfgPath into msg) when a plane
 * constant or the resolution is not finite; else the ".clz" file
 * "%s%s.clz" (OutDir, OutRoot, its name left in name, MAX_CHAR bytes), -11
 * with the file name when it cannot be written; 0. */
int writePlane(char *msg, const SPIVinput &job, const datiproc &dp, const char *cfgPath, char *name);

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
