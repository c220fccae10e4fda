/* Shared helpers of the stereo fuzz targets: the records a stereo reader
 * fills, cleared as the runs clear them, and the image-number formatting
 * the runs apply to an accepted job. */
#ifndef KOVRA_FUZZ_STEREO_COMMON_H
#define KOVRA_FUZZ_STEREO_COMMON_H

#include <cstdio>
#include <cstring>

#include "core/cfgreader.h"
#include "piv/piv_records.h"
#include "stereo/disparity.h"
#include "stereo/reconstruction.h"
#include "stereo/stereo.h"

namespace kyfuzz {

/* A job, its geometry and processing records; released on scope exit. */
struct StereoRecords {
  SPIVinput job;
  datiproc dp;
  PIV_Input inp;
  StereoRecords() {
    std::memset(&job, 0, sizeof job);
    std::memset(&dp, 0, sizeof dp);
    std::memset(&inp, 0, sizeof inp);
    initDatiProc(&dp);
    initVecsIvar(&inp);
  }
  ~StereoRecords() {
    dealDatiProc(&dp);
    DeallocaVecsIvar(&inp);
  }
  StereoRecords(const StereoRecords &) = delete;
  StereoRecords &operator=(const StereoRecords &) = delete;
};

/* The first and last image numbers of an accepted job formatted with its
 * digit count, into a buffer of the most digits a job may ask for. */
inline void formatNumbers(const SPIVinput &job) {
  char number[11 + 1];
  CreaNumero(job.FirstImg, job.Digit, number);
  CreaNumero(job.LastImg, job.Digit, number);
}

}  // namespace kyfuzz

#endif /* KOVRA_FUZZ_STEREO_COMMON_H */
