/* Kovra - steps shared by the stereo batch runs (disparity corrections and
 * reconstructions); internal header, nothing here is exported.
 * The manuals of the runs are batch/disparity_runs.h and
 * batch/reconstruction_runs.h. */
#ifndef KOVRA_BATCH_STEREO_RUNS_PRIV_H
#define KOVRA_BATCH_STEREO_RUNS_PRIV_H

#include <cstddef>
#include <cstdio>

#include "core/kovra_types.h"
#include "stereo/stereo.h"

namespace kystereo {

/* The first lines of every run: without a buffer of the caller's the run
 * writes its texts into local (MAX_CHAR bytes); the buffer starts empty and
 * a missing configuration path reads as "". */
inline void startRun(const char **cfgPath, char **msg, char *local) {
  if (!*msg) *msg = local;
  (*msg)[0] = '\0';
  if (!*cfgPath) *cfgPath = "";
}

/* True for the dewarping interpolation codes that have a resampling kernel
 * (the others would leave the dewarped images as they were). */
bool isKernelCode(int code);

/* Common zone and dewarped grid of a run (ZonaCom).  A positive corner mask
 * (a corner of the zone outside a camera image) puts its ErrorZonaComune
 * text into msg (MAX_CHAR bytes) and on the console: the run must then
 * stop, before it allocates anything on the dewarped grid, since a zone
 * outside the images can give a grid of any size and dewarped images made
 * of fill values.  Returns ZonaCom's result: 0 to go on, a negative one is
 * the caller's to report, a positive one is refused with the text in msg. */
int commonZone(datiproc *dp, char *msg);

/* Name root and frame-layout code of camera cam's image files:
 * ImgRoot + cam + "_" with the job's Sfas, or, for Sfas 4 and -4, ImgRoot
 * alone with Sfas for camera 0 and the code of the same sign and magnitude
 * 5 for camera 1.  false when the root does not fit in size bytes (root
 * then holds what fitted). */
bool cameraSource(const SPIVinput *job, int cam, char *root, size_t size, int *code);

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
  /* Tag into tag[8], compared with the given tags: 0, or -2000 when no tag
   * line can be read or the tag is none of them. */
  int tag(char *tag, const char *const *tags, int nTags);
  /* One value line each: 0 or -L.  Empty values leave the target as it
   * was (as the configuration syntax says); readReal refuses a value
   * beyond the Vok_Real range. */
  int readInt(int *v);
  int readDouble(double *v);
  int readReal(Vok_Real *v);
  int readText(char *dst);
  /* -L of the line last read, for a value refused after reading. */
  int bad() const { return -lines_; }

 private:
  /* Counts the lines a reader consumed (r >= 0), or turns its failure into
   * minus the failing line's number. */
  int step(int r) {
    if (r < 0) return r - lines_;
    lines_ += r;
    return 0;
  }
  FILE *f_;
  int lines_ = 0;
};

}  // namespace kystereo

#endif /* KOVRA_BATCH_STEREO_RUNS_PRIV_H */
