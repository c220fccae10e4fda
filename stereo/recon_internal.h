/* Kovra - steps shared by the geometric and the Soloff runs (internal
 * header; the manual of the runs is stereo/reconstruction.h). */
#ifndef KOVRA_STEREO_RECON_INTERNAL_H
#define KOVRA_STEREO_RECON_INTERNAL_H

#include <atomic>

#include "core/kovra_lock.h"
#include "core/kylog.h"
#include "piv/piv_records.h"
#include "stereo/reconstruction.h"

namespace kyrecon {

/* Credit lines of the run banners. */
extern const char *const kCreditDevelopers;
extern const char *const kCreditStereo;
extern const char *const kCreditCalibration;

/* Formats a message with Err_Disparity into msg and writes it with sink;
 * msg and the formatter's buffer are shared by the threads of a run, so
 * both happen under the program-wide lock. */
template <typename... A>
void report(char *msg, int (*sink)(char *), int code, A... args) {
  KyLockGuard lock;
  Err_Disparity(msg, code, args...);
  if (sink) sink(msg);
}

/* Text of a failed whole read (LeggiCfgStereo, LeggiCfgSoloff) into msg,
 * also written to the console and the run log; returns -1. */
int readFailure(char *msg, int rc, const char *name, const char *tag);

/* Text of a failed check (-4018 with the sub-code) into msg, also written;
 * returns -2. */
int checkFailure(char *msg, int sub, const char *cfgPath);

/* Reads camera cam's two exposures of the image whose formatted number is
 * number into dp's raw slots of that camera (see the file layout in
 * stereo/reconstruction.h); name receives the file read.  Returns the pixel
 * type (1, 2) or the reader's negative code (nothing stored). */
int readCamera(const SPIVinput *job, datiproc *dp, int cam, char *number, char *name);

/* Writer flags of the Tecplot files: the three-component result of one
 * image number (x, y, z, u, v, w, SN, Info), and one camera's field (x, y,
 * u, v, SN, Info). */
constexpr int kWriter3C = 7;
constexpr int kWriterCamera = 1;

/* Progress line of thread 0: "ttot=<since t1>,Manca=<estimate>". */
void progressLine(double t1, int done, long long total);

/* The processing record of one thread: a copy of the run's record with its
 * own per-pass vectors, so that nothing the engine does to its input reaches
 * another thread.  false when memory runs out (the copy then owns nothing). */
bool copyInput(PIV_Input *dst, const PIV_Input &src);

}  // namespace kyrecon

#endif /* KOVRA_STEREO_RECON_INTERNAL_H */
