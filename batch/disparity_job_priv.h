/* Kovra - steps shared by the two disparity batch runs (internal header,
 * not part of the exported interface). */
#ifndef KOVRA_BATCH_DISPARITY_JOB_PRIV_H
#define KOVRA_BATCH_DISPARITY_JOB_PRIV_H

#include "batch/disparity_runs.h"
#include "batch/stereo_runs_priv.h"
#include "stereo/disparity_priv.h"

namespace kydisp {

/* readCameraImages: a camera's name root does not fit its buffer. */
constexpr int DISPJOB_ERR_NAME = -16;
/* readCameraImages: the two cameras' pixel depths differ. */
constexpr int DISPJOB_ERR_DEPTHS = -103;

/* Reads both cameras' exposures of image `number` into dp's raw slots
 * (camera name roots ImgRoot + camera + "_", or ImgRoot with the ".LA"/
 * ".RA" layouts of Sfas 4 and -4), the file name left in
 * job->NomeFileAttuale.  Returns the pixel type (1 or 2) or the reader's
 * negative code (DISPJOB_ERR_NAME when a name root does not fit,
 * DISPJOB_ERR_DEPTHS when the cameras' pixel depths differ); the raw slots
 * are released on failure. */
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

}  // namespace kydisp

#endif /* KOVRA_BATCH_DISPARITY_JOB_PRIV_H */
