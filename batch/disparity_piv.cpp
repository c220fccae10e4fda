/* PIV-based disparity correction: the batch run Disparity and its steps. */
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kovra_version.h"
#include "core/cfgreader.h"
#include "core/kyformat.h"
#include "core/kylog.h"
#include "mapping/mapping.h"
#include "batch/cfgproc.h"
#include "piv/process.h"
#include "batch/tecout.h"
#include "stereo/disparity.h"
#include "batch/disparity_job_priv.h"
#include "batch/disparity_runs.h"

namespace {

/* The valid value of the engine's Info output (Info * InfoSi + InfoNo). */
Vok_Real validInfo(const PIV_Input *inp) { return inp->InfoSi + inp->InfoNo; }

/* World position of a statistics node given in dewarped pixels. */
void nodeWorld(const datiproc *dp, double x, double y, double *X, double *Y) {
  *X = dp->xinf + ((x - 0.5) / (dp->ImgWRad - 1)) * (double)(dp->xsup - dp->xinf);
  *Y = dp->yinf + ((y - 0.5) / (dp->ImgHRad - 1)) * (double)(dp->ysup - dp->yinf);
}

/* The message of a failing reader, by its result; noMatrix: the constants
 * reader's -8 (no constants matrix), which from any other file is line 8. */
void readerMessage(char *msg, int r, const char *name, const char *tag, bool noMatrix) {
  if (r == STEREO_CAL_TYPES_DIFFER || r == STEREO_ERR_MAPPING_TYPE) Err_Disparity(msg, -4015, name);
  else if (r == KY_ERR_CFG_OPEN) Err_Disparity(msg, -5, name);
  else if (r == KY_ERR_CFG_TAG) Err_Disparity(msg, -13, name, tag);
  else if (noMatrix || r == CFGPROC_ERR_MEMORY) Err_Disparity(msg, -1, name);
  else if (r == CFGPROC_ERR_SCHEDULE) Err_Disparity(msg, -14, "the window sizes make no pass", name, r);
  else Err_Disparity(msg, -6, r < 0 ? -r : r, name);
}

/* Everything the run holds; released on every return. */
struct DisparityRun {
  // These members are value-initialised before the constructor body runs, so InitTuttoDisparity
  // starts from zeroed records.
  SPIVinput job{};
  PIV_Input inp{};
  StatVar st{};
  datiproc dp{};
  DisparityRun() { InitTuttoDisparity(&dp, &inp, &st); }
  // The destructor runs on every return of Disparity, including early failures after only partial
  // setup, so the release calls must accept records that were only initialised.
  ~DisparityRun() { DeallocaTuttoDisparity(&dp, &inp, &st); }
};

}  // namespace

// C linkage keeps the exported names unmangled, as the header declares them.
KY_EXTERN_C_BEGIN

int InitTuttoDisparity(datiproc *dp, PIV_Input *inp, StatVar *st) {
  // inp may be NULL; then only dp and st are prepared.
  if (inp) {
    inp->DatiProc = dp;
    inp->NomeFile = nullptr;
    initVecsIvar(inp);
  }
  initDatiProc(dp);
  // The whole of st is zeroed, its pointers included, so DeallocStat later finds NULL arrays if
  // InitStat never ran.
  if (st) std::memset(st, 0, sizeof *st);
  return 0;
}

int DeallocaTuttoDisparity(datiproc *dp, PIV_Input *inp, StatVar *st) {
  dealDatiProc(dp);
  if (st) DeallocStat(st);
  if (inp) {
    std::free(inp->NomeFile);
    inp->NomeFile = nullptr;
    DeallocaVecsIvar(inp);
    // rImgA and rImgB point into dp's dewarped images, set by CreaImgPivSPO. They are only cleared
    // here, because dealDatiProc has already released what they pointed to.
    inp->rImgA = inp->rImgB = nullptr; /* borrowed from the datiproc */
  }
  return 0;
}

// The first failing check decides the code. NULL records and FlagInt share -1, and the image part
// and orientation share -7, so these codes alone do not tell which field failed.
int VerificaDatiDisparity(SPIVinput *job, datiproc *dp) {
  if (!job || !dp) return DISPCHK_ERR_NULL;
  if (!kystereo::isKernelCode(dp->FlagInt)) return DISPCHK_ERR_FLAGINT;
  if (job->salvarad != 0 && job->salvarad != 1) return DISPCHK_ERR_SALVARAD;
  if (job->LastImg < job->FirstImg) return DISPCHK_ERR_LASTIMG;
  if (job->Digit > 10) return DISPCHK_ERR_DIGIT;
  if (job->OutFlag != 0 && job->OutFlag != 1) return DISPCHK_ERR_OUTFLAG;
  if (job->WrtFlag != 0 && job->WrtFlag != 1) return DISPCHK_ERR_WRTFLAG;
  if (dp->ImgW < 1 || dp->ImgH < 1 || job->RigaPart < 0 || job->ColPart < 0) return DISPCHK_ERR_IMAGE_PART;
  // The &1 test rejects the odd codes in 0..7, leaving only 0, 2, 4 and 6.
  if (job->FlagRotImg < 0 || job->FlagRotImg > 7 || (job->FlagRotImg & 1)) return DISPCHK_ERR_ORIENTATION;
  if (job->FlagImgTau < 0 || job->FlagImgTau > 2) return DISPCHK_ERR_FLAGIMGTAU;
  if (job->StatFlag != 0 && job->StatFlag != 1) return DISPCHK_ERR_STATFLAG;
  return 0;
}

int CreaImgPivSPO(PIV_Input *inp, datiproc *dp, int frame) {
  if (!inp || !dp) return DISPRUN_ERR_NULL_ARG;
  // Frame 0 takes exposure a of both cameras and any other value takes exposure b. Index [0] is
  // camera 0 and [1] is camera 1. A missing image is left NULL here and caught by DisparityHeart.
  inp->rImgA = frame == 0 ? dp->ImgRadA[0] : dp->ImgRadB[0];
  inp->rImgB = frame == 0 ? dp->ImgRadA[1] : dp->ImgRadB[1];
  return 0;
}

// Each pass labels the exposure, selects its images, runs the engine and adds the field to st. out
// is freed on every path before returning or starting the next pass.
int DisparityHeart(PIV_Input *inp, datiproc *dp, SPIVinput *job, StatVar *st, int n, int last) {
  if (!inp || !dp || !job || !st) return DISPRUN_ERR_NULL_ARG;
  const int passes = kydisp::exposurePasses(job->Sfas, job->FlagImgTau);
  for (int p = 0; p < passes; ++p) {
    const int e = kydisp::exposureOfPass(p, job->Sfas, job->FlagImgTau);
    // The label is built only when the name buffer exists; with a NULL buffer the pass still runs,
    // just unlabelled.
    if (inp->NomeFile) {
      KyFormatInto(inp->NomeFile, MAX_CHAR, "%s__%s%d__%d", job->ImgRoot, "T", e, n);
      // Bit 0 of FlagLog sends the label to the log as well as the console.
      if (inp->FlagLog & 1) Video_e_LogProveOut(inp->NomeFile);
      else VideoOut(inp->NomeFile);
    }
    CreaImgPivSPO(inp, dp, e);
    if (!inp->rImgA || !inp->rImgB) return DISPRUN_ERR_NO_IMAGE;
    OutputVar out;
    InitOutVar(&out);
    // An engine error ends the remaining passes of this image. Fields already summed by earlier
    // passes stay in st.
    int r = Process(inp, &out);
    if (r != 0) {
      FreeOutVar(&out);
      return r;
    }
    // The value that marks a valid vector in the engine's Info output is passed on, so SumStat can
    // tell valid vectors apart.
    SumStat(&out, st, validInfo(inp));
    if (last && job->WrtFlag == 1) {
      // The name uses the pass index p, not the exposure. For example, pass 1 of image 7 gives
      // OutDir OutRoot "1_0007" OutExt. A name that does not fit yields DISPRUN_ERR_WRITE, which
      // Disparity prints before skipping the image.
      r = KyFormatInto(job->NomeFileAttuale, MAX_CHAR, "%s%s%d_%04d%s", job->OutDir, job->OutRoot, p, n,
                       job->OutExt)
              ? WTecoutVar(&out, job->NomeFileAttuale, st->ModoStat, job->OutFlag)
              : DISPRUN_ERR_WRITE;
      if (r != 0) {
        FreeOutVar(&out);
        return r;
      }
    }
    FreeOutVar(&out);
  }
  return 0;
}

int TrovaPianoLaser(datiproc *dp, StatVar *st) {
  if (!dp || !st || !dp->IntPar || !dp->cost) return DISPRUN_ERR_NO_PLANE;
  kydisp::PlaneFit fit;
  // The current plane supplies the starting height z0 at each node.
  const double a = dp->PianoLaser[0], b = dp->PianoLaser[1], c = dp->PianoLaser[2];
  bool sameCamera = false;
  if (st->x && st->y && st->u && dp->ImgWRad > 1 && dp->ImgHRad > 1) {
    // Only interior nodes are used, skipping three or four rows and columns at each border of the
    // 1-based arrays.
    for (int i = 4; i <= st->NRig - 3; ++i) {
      for (int j = 4; j <= st->NCol - 3; ++j) {
        const double x = st->x[i][j], y = st->y[i][j], u = st->u[i][j];
        /* Nodes the engine never placed (or placed off the image) and
         * non-finite means carry no height. */
        if (!(x > 0.0 && x < dp->ImgWRad && y > 0.0 && y < dp->ImgHRad) || !std::isfinite(u)) continue;
        double X, Y;
        nodeWorld(dp, x, y, &X, &Y);
        const double z0 = a + b * X + c * Y;
        auto slope = [&](double z) {
          return CalcoloTanAlfa1(dp->cost[0], dp->IntPar, X, Y, z) -
                 CalcoloTanAlfa1(dp->cost[1], dp->IntPar, X, Y, z);
        };
        double t = slope(z0);
        // The negated test also catches a NaN slope. A near-zero slope skips the node, and the
        // warning is printed once, after the loop.
        if (!(std::fabs(t) >= 1e-4)) {
          sameCamera = true;
          continue;
        }
        // Fixed-point iteration z = z0 + RisxRadd*u/t(z), refined at most 11 times and stopped
        // once z moves by 1e-5 or less. A slope that vanishes during the loop turns z into NaN,
        // and the node is dropped.
        double z = z0 + dp->RisxRadd * u / t;
        for (int k = 0; k < 11 && std::isfinite(z); ++k) {
          const double zp = z;
          t = slope(zp);
          if (!(std::fabs(t) >= 1e-4)) {
            z = NAN;
            break;
          }
          z = z0 + dp->RisxRadd * u / t;
          if (std::fabs(zp - z) <= 1e-5) break;
        }
        if (!std::isfinite(z)) continue;
        fit.add(X, Y, z);
      }
    }
  }
  if (sameCamera) {
    char text[] = "Are you using the same camera?";
    VideoOut(text);
  }
  // The fit's result is the return code, and any new coefficients are written into PianoLaser.
  return fit.solve(dp->PianoLaser);
}

int StatZeta(datiproc *dp, StatVar *st) {
  // Missing arrays are not an error: nothing is written and 0 is returned.
  if (!dp || !st || !st->z || !st->x || !st->y) return 0;
  const float a = dp->PianoLaser[0], b = dp->PianoLaser[1], c = dp->PianoLaser[2];
  // Unlike the fit, this covers every node, 1..NRig by 1..NCol, in float arithmetic.
  for (int i = 1; i <= st->NRig; ++i)
    for (int j = 1; j <= st->NCol; ++j) {
      double X, Y;
      nodeWorld(dp, st->x[i][j], st->y[i][j], &X, &Y);
      st->z[i][j] = a + b * (float)X + c * (float)Y;
    }
  return 0;
}

int Disparity(const char *cfgPath, char *msg) {
  char localMsg[MAX_CHAR];
  // cfgPath and msg are passed by address together with the local buffer, so either pointer may be
  // changed before later use.
  kystereo::startRun(&cfgPath, &msg, localMsg);
  kydisp::say(Video_e_LogProveOut, "SPIV - Disparity - Version %s", Version(MOD_Disparity));
  const double t0 = omp_get_wtime();

  DisparityRun run;
  SPIVinput &job = run.job;
  PIV_Input &inp = run.inp;
  StatVar &st = run.st;
  datiproc &dp = run.dp;

  char name[MAX_CHAR];
  // tag starts at the main file's tag; the reader repoints it to the tag of whichever file failed.
  char *tag = job.Tag;
  int r = LeggiCfgDisparity(cfgPath, &job, &inp, &dp, name, &tag);
  if (r != 0) {
    // The failing file counts as the constants file only when it is neither the processing file
    // nor the main configuration and no constants matrix exists.
    const bool constantsFile = tag != inp.TagProc && std::strcmp(name, cfgPath) != 0 && dp.cost == nullptr;
    readerMessage(msg, r, name, tag, r == STEREO_ERR_CAL_MEMORY && constantsFile);
    return DISPRUN_ERR_READ;
  }
  // The plane starts at z = 0; with Niter of 0 or below, this is the plane that gets written.
  dp.PianoLaser[0] = dp.PianoLaser[1] = dp.PianoLaser[2] = 0.0f;

  r = VerificaDatiDisparity(&job, &dp);
  if (r != 0) {
    Err_Disparity(msg, -4018, r, cfgPath);
    return DISPRUN_ERR_CHECK;
  }
  if (checkDir(job.OutDir) != 0) {
    Err_Disparity(msg, -4013, job.OutDir);
    return DISPRUN_ERR_OUTDIR;
  }
  r = kystereo::commonZone(&dp, msg);
  // commonZone returns a positive value with its text already in msg, or a negative value when the
  // zone gives no dewarped grid.
  if (r > 0) return DISPRUN_ERR_CHECK; /* a corner outside a camera image: text in msg */
  if (r < 0) {
    Err_Disparity(msg, -4020, cfgPath);
    return DISPRUN_ERR_NO_PLANE;
  }

  inp.ImgH = dp.ImgHRad;
  inp.ImgW = dp.ImgWRad;
  st.FlagTutti = job.StatFlag;
  r = VerificaInputPivProcess(&inp);
  if (r != 0) {
    char text[MAX_CHAR] = "";
    Err_VerificaInputPivProcess(r, text);
    Err_Disparity(msg, -14, text, job.nomecfgPiv, r);
    return DISPRUN_ERR_PROCESSING;
  }
  // Unit resolution and float images keep the engine's output in dewarped pixels; the resolution
  // printed at the end is this same value of 1.
  inp.RisX = inp.RisY = 1.0f;
  inp.dt = 10000.0f;
  inp.Out = nullptr;
  inp.TipoImg = 3; /* float images */
  inp.OutVideo = VideoOut;
  inp.OutLog = LogProveOut;
  inp.FlagRad = 0;
  inp.ImgA8 = inp.ImgB8 = nullptr;
  inp.ImgA16 = inp.ImgB16 = nullptr;
  inp.rImgA = inp.rImgB = nullptr;
  // calloc zeroes the buffer, so the label starts as an empty string.
  inp.NomeFile = static_cast<char *>(std::calloc(MAX_CHAR, 1));
  if (!inp.NomeFile) {
    Err_Disparity(msg, -1, cfgPath);
    return DISPRUN_ERR_SETUP_MEMORY;
  }
  st.NCampi = 0;
  st.ModoStat = 2;
  if (InitStat(&st, &inp, 0) != 0) {
    Err_Disparity(msg, -1, cfgPath);
    return DISPRUN_ERR_SETUP_MEMORY;
  }
  dp.RigaPart = job.RigaPart;
  dp.ColPart = job.ColPart;
  dp.Sfas = job.Sfas;
  // FlagImgProc is 1 when Sfas is 0 or FlagImgTau is 1, -1 for FlagImgTau 2, and otherwise 0. For
  // example, Sfas 3 with FlagImgTau 2 gives -1.
  dp.FlagImgProc = job.Sfas == 0 ? 1 : (job.FlagImgTau == 1 ? 1 : (job.FlagImgTau == 2 ? -1 : 0));
  // The buffers below have the job's image size: the images must have it.
  // No image read at all ends the run as a run that measured nothing does.
  if (!kydisp::imagesCoverSize(&job, &dp, msg, cfgPath)) {
    Err_Disparity(msg, -4019, cfgPath);
    return DISPRUN_ERR_NO_FIELD;
  }
  if (allocImgsDatiProc(&dp, dp.FlagImgProc) != 0) {
    Err_Disparity(msg, -1, cfgPath);
    return DISPRUN_ERR_SETUP_MEMORY;
  }

  // Each iteration restarts the statistics, prepares both cameras with calcolodXdY, measures every
  // image, then refits the plane.
  for (int k = 0; k < job.Niter; ++k) {
    const int last = k == job.Niter - 1;
    ZeroStat(&st);
    calcolodXdY(&dp, 0);
    calcolodXdY(&dp, 1);
    for (int n = job.FirstImg; n <= job.LastImg; ++n) {
      char number[MAX_CHAR];
      if (!kydisp::dewarpImage(&job, &dp, n, number, msg, cfgPath)) continue;
      r = DisparityHeart(&inp, &dp, &job, &st, n, last);
      // A field file that cannot be written is reported, and the continue also skips writing this
      // image's dewarped images.
      if (r == DISPRUN_ERR_WRITE) {
        Err_Disparity(msg, -11, job.NomeFileAttuale);
        VideoOut(msg);
        continue;
      }
      // Other engine errors are printed, but the dewarped images are still saved and the loop goes
      // on.
      if (r != 0) {
        char text[MAX_CHAR] = "";
        Err_PivProcess(r, text);
        Err_Disparity(msg, -14, text, cfgPath, r);
        VideoOut(msg);
      }
      if (ScriviImgRad(&job, &dp, number) != 0) {
        Err_Disparity(msg, -11, job.NomeFileAttuale);
        VideoOut(msg);
      }
      FlushErr();
    }
    // An empty iteration fails the run only when it is the last one; an earlier one keeps its
    // plane.
    if (st.NCampi == 0) {
      if (last) {
        Err_Disparity(msg, -4019, cfgPath);
        return DISPRUN_ERR_NO_FIELD;
      }
      continue; /* nothing measured: the plane stays as it is */
    }
    CalcStat(&st);
    // A failed fit ends the run before any statistics or plane file is written.
    if (TrovaPianoLaser(&dp, &st) != 0) {
      Err_Disparity(msg, -4020, cfgPath);
      return DISPRUN_ERR_NO_PLANE;
    }
    kydisp::say(Video_e_LogProveOut, "Laser plane eq %g %g %g ", (double)dp.PianoLaser[0],
                (double)dp.PianoLaser[1], (double)dp.PianoLaser[2]);
  }

  // z at every node comes from the final plane.
  StatZeta(&dp, &st);
  kydisp::say(Video_e_LogProveOut, "Risoluzione=%gpix/mm", (double)inp.RisX);
  // A statistics file that cannot be written is reported but does not stop the run;
  // TECOUT_ERR_STRING gets the memory text (-1).
  r = KyFormatInto(name, sizeof name, "%s%s%s", job.OutDir, job.OutRoot, job.OutExt)
          ? WTecoutStat(&st, name, st.ModoStat, job.OutFlag)
          : DISPRUN_ERR_WRITE;
  if (r != 0) {
    Err_Disparity(msg, r == TECOUT_ERR_STRING ? -1 : -11, name);
    VideoOut(msg);
  }
  r = kydisp::writePlane(msg, job, dp, cfgPath, name);
  if (r != 0) return r == DISPRUN_ERR_WRITE ? DISPRUN_ERR_PLANE_FILE : r; /* a plane that cannot be written ends the run with -1 */
  // The time printed is the wall-clock time since the start of the run.
  std::printf("\nTempo totale=%g\n", omp_get_wtime() - t0);
  std::fflush(stdout);
  return 0;
}

KY_EXTERN_C_END
