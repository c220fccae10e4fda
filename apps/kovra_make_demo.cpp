/* kovra_make_demo - writes the demonstration data set of a 2D PIV batch.
 *
 *   kovra_make_demo OUTDIR [COUPLES [SIZE]]
 *
 * OUTDIR receives
 *   img/demo0001a.png, img/demo0001b.png, ...   16-bit particle image couples
 *   proc.cfg      processing parameters ("%Ky000N5": 64 then 32 pixel
 *                 windows, 16 pixel final grid step)
 *   piv.cfg       the 2D job ("%Ky10002": couples in parallel, field files
 *                 and statistics as text Tecplot files in res/)
 *   TPiv.cfg      the top file of the batch (one job)
 *   flow.txt      the known flow, one "name value" pair per line
 *   res/          the output directory of the job
 * Run kovra_tpiv in OUTDIR afterwards.
 *
 * The flow, in pixels between the two exposures, x along the columns and y
 * along the rows (pixel k spans [k, k + 1), centre k + 0.5, as the engine
 * reports its grid; see apps/particle_images.h):
 *   u(x, y) = U0 + A sin(2 pi y / L)
 *   v(x, y) = V0 + A cos(2 pi x / L)
 * Each particle is drawn at p - d(p)/2 in frame a and at p + d(p)/2 in
 * frame b, so d is the displacement at the particle's mid position. */
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/cli_args.h"
#include "apps/particle_images.h"
#include "core/amalloc.h"
#include "core/imgio.h"

namespace {

constexpr double kU0 = 2.0, kV0 = -1.0, kA = 1.5;
constexpr double kPi = 3.14159265358979323846;

struct Flow {
  double L;
  double u(double, double y) const { return kU0 + kA * sin(2.0 * kPi * y / L); }
  double v(double x, double) const { return kV0 + kA * cos(2.0 * kPi * x / L); }
};

bool make_dir(const std::string &path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

bool write_text(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  bool ok = fputs(text.c_str(), f) >= 0;
  return (fclose(f) == 0) && ok;
}

/* Writes couple n: 0.025 particles per pixel seeded up to 8 pixels beyond
 * the borders, spots of standard deviation 0.9 pixels sampled at the pixel
 * centres with peaks of 700 to 2200 on a background of 60, Gaussian noise of
 * 8, quantised to 16 bits. */
int write_couple(const std::string &dir, int n, int size, const Flow &flow, unsigned seed) {
  kyparticles::Params p;
  p.H = p.W = size;
  p.count = (long)(0.025 * size * size);
  p.dMin = p.dMax = 4.0 * 0.9;
  p.iMin = 700.0;
  p.iMax = 2200.0;
  p.integrate = false;
  p.background = 60.0;
  p.noise = 8.0;
  p.margin = 8.0;
  p.seed = seed;
  const kyparticles::Pair pair = kyparticles::makePair(p, [&flow](double x, double y, double *dx, double *dy) {
    *dx = flow.u(x, y);
    *dy = flow.v(x, y);
  });
  unsigned short **img = KyAlloc2D<unsigned short>(size, size);
  if (img == nullptr) return -1;
  int rc = 0;
  for (int frame = 0; frame < 2 && rc == 0; ++frame) {
    const std::vector<uint16_t> q = kyparticles::to16(frame ? pair.b : pair.a);
    for (int r = 0; r < size; ++r) std::copy(q.begin() + (size_t)r * size, q.begin() + (size_t)(r + 1) * size, img[r]);
    char name[1024];
    snprintf(name, sizeof name, "%s/img/demo%04d%c.png", dir.c_str(), n, frame ? 'b' : 'a');
    rc = KyWriteFreeImguShort(name, size, size, img);
    if (rc != 0) fprintf(stderr, "cannot write %s (%d)\n", name, rc);
  }
  KyFree(img);
  return rc;
}

const char *kProc =
    "%Ky000N5 processing parameters of the demonstration job\n"
    "% window schedule: one 64 pixel pass, then 32 pixel windows on a 16 pixel grid\n"
    "[64 32], HCellaVec\n"
    "[64 32], WCellaVec\n"
    "[32 16], HOverlapVec\n"
    "[32 16], WOverlapVec\n"
    "0, FlagBordo\n"
    "2, NIterazioni: passes with the final window\n"
    "[1 0 1], IntIniz FlagInt IntFin\n"
    "1, IntCorr: sub-pixel estimator\n"
    "1, IntVel: velocity predictor\n"
    "[2 1 2.0 0.5], median validation: type, half-size, threshold, tolerance\n"
    "[2 1.5 0.3], signal-to-noise and peak tests\n"
    "0, region growing off\n"
    "[2.0 3.0], SogliaNoise SogliaStd\n"
    "0, FlagCorrHart\n"
    "1, FlagSecMax\n"
    "1, FlagCorrezioneVel\n"
    "[1 0], InfoSi InfoNo\n"
    "[0], FlagCalcVelVec\n"
    "[0], FlagWindowingVec\n"
    "[0], SemiDimCalcVelVec\n"
    "[0], FlagDirectCorrVec\n"
    "[-2 -4], MaxDispInCCVec\n"
    "1, FlagSommaProd\n"
    "0, adaptive window off\n"
    "0, ItAtt: no initial field\n"
    "0, FlagFilt\n"
    "0, FlagRemNoise\n"
    "0, PercCap\n";

std::string main_cfg(int couples, int size) {
  char text[4096];
  snprintf(text, sizeof text,
           "%%Ky10002 2D PIV job of the demonstration\n"
           "1, first image number\n"
           "%d, last image number\n"
           "4, digits of the image number\n"
           "demo, image root\n"
           "img/, image directory\n"
           ".png, image extension\n"
           "field, output root\n"
           "res/, output directory\n"
           ".plt, output extension\n"
           "1, couples in parallel\n"
           "1, image mode: files <root><number>a and <root><number>b\n"
           "1.0, RisX: pixels per unit length along x\n"
           "1.0, RisY\n"
           "10000, dt: with RisX = RisY = 1 the velocities are the displacements in pixels\n"
           "%d, ImgH\n"
           "%d, ImgW\n"
           "0, row of the window origin\n"
           "0, column of the window origin\n"
           "proc.cfg, processing parameters\n"
           "0, image orientation\n"
           "0, velocity rotation\n"
           "0, mirroring\n"
           "0, velocity sign\n"
           "2, FlagLog: pass lines to the run log\n"
           "0, statistics on\n"
           "1, Tecplot text files\n"
           "1, write each couple's field\n",
           couples, size, size);
  return text;
}

void usage(FILE *out, const char *prog) {
  fprintf(out,
          "usage: %s OUTDIR [COUPLES [SIZE]]\n"
          "Writes COUPLES (default 4) particle image couples of SIZE x SIZE pixels\n"
          "(default 256) with a known flow, and the configuration files of a 2D PIV\n"
          "batch job, into OUTDIR.\n"
          "  -h, --help  show this text and exit\n"
          "  --          end of options (OUTDIR beginning with '-' follows)\n",
          prog);
}

/* A whole-number argument within [lo, hi]; false for anything else. */
bool number_arg(const char *text, int lo, int hi, int *value) {
  char *end = nullptr;
  const long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  *value = (int)v;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const char *prog = argc > 0 && argv[0] ? argv[0] : "kovra_make_demo";
  /* Options first: neither a help request nor an unknown option may end up
   * as the name of the folder that receives the images. */
  std::vector<const char *> pos;
  if (int rc = kyParseArgs(argc, argv, prog, usage, pos); rc >= 0) return rc;
  if (pos.empty() || pos.size() > 3) {
    usage(stderr, prog);
    return 2;
  }
  const std::string dir = pos[0];
  int couples = 4, size = 256;
  if ((pos.size() > 1 && !number_arg(pos[1], 1, 9999, &couples)) ||
      (pos.size() > 2 && !number_arg(pos[2], 96, 4096, &size))) {
    fprintf(stderr, "COUPLES must be 1..9999 and SIZE 96..4096\n");
    return 2;
  }
  if (couples < 1 || couples > 9999 || size < 96 || size > 4096) {
    fprintf(stderr, "COUPLES must be 1..9999 and SIZE 96..4096\n");
    return 2;
  }
  if (!make_dir(dir) || !make_dir(dir + "/img") || !make_dir(dir + "/res")) {
    fprintf(stderr, "cannot create the directories under %s\n", dir.c_str());
    return 1;
  }
  const Flow flow{(double)size};
  for (int n = 1; n <= couples; ++n)
    if (write_couple(dir, n, size, flow, 20260000u + (unsigned)n) != 0) return 1;

  char flowText[512];
  snprintf(flowText, sizeof flowText,
           "U0 %.17g\nV0 %.17g\nA %.17g\nL %.17g\ncouples %d\nsize %d\n", kU0, kV0, kA, flow.L, couples,
           size);
  if (!write_text(dir + "/proc.cfg", kProc) || !write_text(dir + "/piv.cfg", main_cfg(couples, size)) ||
      !write_text(dir + "/TPiv.cfg", "%Ky00001 demonstration batch\n1, number of jobs\npiv.cfg, the 2D job\n") ||
      !write_text(dir + "/flow.txt", flowText)) {
    fprintf(stderr, "cannot write the configuration files in %s\n", dir.c_str());
    return 1;
  }
  printf("%d couples of %dx%d pixels written to %s\n", couples, size, size, dir.c_str());
  return 0;
}
