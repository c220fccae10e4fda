/* Ensemble-correlation disparity correction: the batch run
 * DisparityAvgCorr. */
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/kovra_version.h"
#include "core/cfgreader.h"
#include "core/kyformat.h"
#include "core/kylog.h"
#include "stereo/disparity.h"
#include "batch/disparity_job_priv.h"
#include "batch/disparity_runs.h"

namespace {

/* Both records of the run; released on every return. */
struct AvgCorrRun {
  // Record the avgcorr configuration is read into; salvarad and FlagRotImg are set here because
  // that configuration has no line for them.
  SPIVinput job{};
  datiproc dp{};
  DispAvgCorr *dac = nullptr;
  // run is a local of DisparityAvgCorr, so this runs on every return: it releases dp's buffers,
  // then the DispAvgCorr's inner blocks and the object itself, then puts dp back in its initial
  // state.
  ~AvgCorrRun() {
    dealDatiProc(&dp);
    if (dac) {
      deallocaStructDispAvgCorr(dac);
      delete dac;
    }
    initDatiProc(&dp);
  }
};

}  // namespace

KY_EXTERN_C_BEGIN

int DisparityAvgCorr(const char *cfgPath, char *msg) {
  char localMsg[MAX_CHAR];
  // cfgPath and msg are passed by address, so startRun may replace either one before any use
  // below.
  kystereo::startRun(&cfgPath, &msg, localMsg);
  kydisp::say(Video_e_LogProveOut, "SPIV - Disparity - Version %s", Version(MOD_DisparityAvgCorr));

  AvgCorrRun run;
  SPIVinput &job = run.job;
  datiproc &dp = run.dp;
  // A nothrow allocation, so a failure becomes DISPRUN_ERR_MEMORY instead of an exception crossing
  // the C interface.
  run.dac = new (std::nothrow) DispAvgCorr;
  if (!run.dac) {
    Err_Disparity(msg, -1, cfgPath);
    return DISPRUN_ERR_MEMORY;
  }
  DispAvgCorr &dac = *run.dac;
  // Zeroed before InitDisparityAvgCor fills in its defaults.
  std::memset(&dac, 0, sizeof dac);
  InitDisparityAvgCor(&dp, &dac);
  job.salvarad = 1;
  job.FlagRotImg = 0;

  int r = LeggiCfgDisparityAvgCorr(cfgPath, &job, &dp, &dac);
  if (r != 0) {
    // An open failure is reported as -5, a wrong tag as -13 with the tag read, and any other
    // reader code negated.
    if (r == KY_ERR_CFG_OPEN) Err_Disparity(msg, -5, cfgPath);
    else if (r == KY_ERR_CFG_TAG) Err_Disparity(msg, -13, cfgPath, job.Tag);
    else Err_Disparity(msg, -6, -r, cfgPath);
    return DISPRUN_ERR_READ;
  }
  char name[MAX_CHAR];
  r = LeggiCostCalib(name, &job, &dp);
  if (r != 0) {
    Err_Disparity(msg, -4012, name);
    // Only STEREO_CAL_TYPES_DIFFER is remapped; any other calibration code is returned as it
    // stands.
    return r == STEREO_CAL_TYPES_DIFFER ? DISPRUN_ERR_CAMERAS : r;
  }
  if (checkDir(job.OutDir) != 0) {
    Err_Disparity(msg, -4013, job.OutDir);
    return DISPRUN_ERR_OUTDIR;
  }
  /* The plane the run starts from: the one of an earlier run, or z = 0. */
  if (KyFormatInto(job.NomeCostPiano, MAX_CHAR, "%s", job.OutRoot) && LeggiCostPiano(name, &dp, &job) == 0) {
    KyFormatInto(msg, MAX_CHAR, "*** Using plane constants of clz file ***");
    Video_e_LogProveOut(msg);
  } else {
    dp.PianoLaser[0] = dp.PianoLaser[1] = dp.PianoLaser[2] = 0.0f;
  }
  r = kystereo::commonZone(&dp, msg);
  // The sign decides the case: a positive result means a corner lies outside a camera image, with
  // the text already in msg; a negative one means there is no common plane.
  if (r > 0) return DISPRUN_ERR_CHECK; /* a corner outside a camera image: text in msg */
  if (r < 0) {
    Err_Disparity(msg, -4020, cfgPath);
    return DISPRUN_ERR_NO_PLANE;
  }
  r = InitAllocDisparityAvgCor(&dp, &dac, &job);
  if (r != 0) {
    Err_Disparity(msg, r == STEREO_ERR_FEW_CELLS ? -4020 : -1, cfgPath);
    return r == STEREO_ERR_FEW_CELLS ? DISPRUN_ERR_NO_PLANE : DISPRUN_ERR_MEMORY;
  }
  // The buffers below have the job's image size: the images must have it.
  // No image read at all ends the run as a run that correlated none does.
  if (!kydisp::imagesCoverSize(&job, &dp, msg, cfgPath)) {
    Err_Disparity(msg, -4020, cfgPath);
    return DISPRUN_ERR_NO_PLANE;
  }
  // The image buffers are allocated only after imagesCoverSize has checked the image size they
  // take.
  if (allocImgsDatiProc(&dp, dp.FlagImgProc) != 0) {
    Err_Disparity(msg, -1, cfgPath);
    return DISPRUN_ERR_MEMORY;
  }
  if (CalcAngEpipolar(&dac, &dp) != 0) {
    Err_Disparity(msg, -4016);
    return DISPRUN_ERR_ANALYSIS;
  }

  // Each iteration clears the accumulators, rebuilds the displacement maps for cameras 0 and 1
  // from dp, sums the correlation over every readable image number, then evaluates the disparity
  // and fits the plane; dp, as TrovaPianoLaserEpipolar leaves it, is what calcolodXdY gets on the
  // next iteration.
  for (int it = 0; it < job.Niter; ++it) {
    for (int i = 0; i < dac.H; ++i) {
      // info holds W values per grid row, and CC holds an HCella x WCella map for each grid cell.
      std::memset(dac.info[i], 0, sizeof(Vok_Real) * (size_t)dac.W);
      for (int j = 0; j < dac.W; ++j)
        for (int k = 0; k < dac.HCella; ++k) std::memset(dac.CC[i][j][k], 0, sizeof(Vok_Real) * (size_t)dac.WCella);
    }
    calcolodXdY(&dp, 0);
    calcolodXdY(&dp, 1);
    for (int m = job.FirstImg; m <= job.LastImg; ++m) {
      char number[MAX_CHAR];
      // A skipped number adds nothing to CC; dewarpImage has already printed why.
      if (!kydisp::dewarpImage(&job, &dp, m, number, msg, cfgPath)) continue;
      // A correlation failure ends the run with CalcCCDisp's own code.
      r = CalcCCDisp(&dac, &dp, &job, 0);
      if (r != 0) {
        Err_Disparity(msg, -14, name, cfgPath, r);
        return r;
      }
      if (job.WrtFlag && ScriviImgRad(&job, &dp, number) != 0) {
        Err_Disparity(msg, -11, job.NomeFileAttuale);
        VideoOut(msg);
      }
      FlushErr();
    }
    // Stage 1 writes CC before RoutaCC and EvalDisp, stage 2 after them, each tagged with the
    // iteration.
    if (job.WrtFlag && ScriviCC(&dac, &job, "", 1, it) != 0) {
      Err_Disparity(msg, -11, job.NomeFileAttuale);
      VideoOut(msg);
    }
    if (RoutaCC(&dac) != 0 || EvalDisp(&dac) != 0) {
      Err_Disparity(msg, -14, name, cfgPath, -1);
      return DISPRUN_ERR_ANALYSIS;
    }
    if (job.WrtFlag && ScriviCC(&dac, &job, "", 2, it) != 0) {
      Err_Disparity(msg, -11, job.NomeFileAttuale);
      VideoOut(msg);
    }
    if (TrovaPianoLaserEpipolar(&dac, &dp) != 0) {
      Err_Disparity(msg, -4020, cfgPath);
      return DISPRUN_ERR_NO_PLANE;
    }
    // The width in mm is DeltaZ * RisxRadd / |ta0Mean - ta1Mean|, e.g. 2 * 0.05 / 0.5 = 0.2.
    const double dTa = std::fabs((double)dac.ta0Mean - dac.ta1Mean);
    kydisp::say(Video_e_LogProveOut,
                "Plane eq %g %g %g, Res=%.3g Res error cal %.3g Corr Width %.3g (approx %.3gmm) %%Outliers=%g",
                (double)dp.PianoLaser[0], (double)dp.PianoLaser[1], (double)dp.PianoLaser[2],
                (double)dac.dParMean, (double)dac.dOrtMean, (double)dac.DeltaZ,
                (double)dac.DeltaZ * dac.RisxRadd / dTa, 100.0 * dac.percOutlier);
  }

  // The resolution is printed in pix/mm as 1 / RisxRadd, e.g. 0.05 gives 20.
  KyFormatInto(msg, MAX_CHAR, "Used resolution=%gpix/mm", 1.0 / (double)dac.RisxRadd);
  Video_e_LogProveOut(msg);
  // A .plt failure is only printed; the run's result comes from writePlane.
  if (!KyFormatInto(name, sizeof name, "%s%s.plt", job.OutDir, job.OutRoot)) r = DISP_ERR_WRITE;
  else r = DisparityAvgCorTecOut(&dac, name, 0);
  if (r != 0) {
    Err_Disparity(msg, r == DISP_ERR_MEMORY ? -1 : -11, name);
    VideoOut(msg);
  }
  return kydisp::writePlane(msg, job, dp, cfgPath, name);
}

KY_EXTERN_C_END
