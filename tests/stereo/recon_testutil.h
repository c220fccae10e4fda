// Helpers of the reconstruction-run tests: job configuration texts, the
// processing file, and reading Tecplot results back.
#ifndef KOVRA_TESTS_RECON_TESTUTIL_H
#define KOVRA_TESTS_RECON_TESTUTIL_H

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/tecplot.h"

namespace recontest {

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
inline std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Replaces the file's contents. Failures are not reported.
inline void writeFile(const std::string &path, const std::string &text) {
  std::ofstream f(path);
  f << text;
}

// True for any path `stat` accepts, directories included.
inline bool exists(const std::string &path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0;
}

struct Field {
  int I = 0, J = 0;
  std::vector<std::string> names;
  // The value at grid point (i, j), 0-based, sits at index j * I + i.
  std::vector<std::vector<float>> vars; /* per variable, row-major J x I */
  // The index of the variable with this name, or -1 if there is none.
  int var(const std::string &n) const {
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k] == n) return (int)k;
    return -1;
  }
};

// Copies Tecinput's 1-based names and its vars[k][j][i] into the 0-based vectors, then frees
// Tecinput's arrays. Names are appended, so it expects a fresh `Field`. On a failed read it
// returns false with no names or values added.
inline bool readField(const std::string &path, Field *fd) {
  char **names = nullptr;
  float ***vars = nullptr;
  int nvar = 0;
  if (Tecinput(path.c_str(), &names, &fd->I, &fd->J, &vars, &nvar) != 0) return false;
  for (int k = 1; k <= nvar; ++k) fd->names.push_back(names[k]);
  fd->vars.assign(nvar, {});
  for (int k = 0; k < nvar; ++k)
    for (int j = 1; j <= fd->J; ++j)
      for (int i = 1; i <= fd->I; ++i) fd->vars[k].push_back(vars[k][j][i]);
  DeallocTecinput(names, vars, nvar);
  return true;
}

/* Processing settings of the tests: two passes of 64 then 32 pixel windows
 * on a 16 pixel grid, B-spline image deformation. */
inline const char *const kProc =
    "%Ky000N5 processing parameters\n"
    "[64 32], HCellaVec\n"
    "[64 32], WCellaVec\n"
    "[32 16], HOverlapVec\n"
    "[32 16], WOverlapVec\n"
    "0, FlagBordo\n"
    "3, NIterazioni\n"
    "[53 0 53], IntIniz FlagInt IntFin\n"
    "1, IntCorr\n"
    "53, IntVel\n"
    "[2 1 2.0 0.5], median validation\n"
    "[2 1.5 0.3], S/N validation\n"
    "0, region growing\n"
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
    "0, adaptive\n"
    "-1000, ItAtt\n"
    "0, FlagFilt\n"
    "0, FlagRemNoise\n"
    "0, PercCap\n";

/* Values of a job's main file; the run-specific lines 5-7 are given as
 * text. */
struct JobCfg {
  std::string tag = "%SP10008";
  int parallel = 0;
  // Inserted right after the parallel line, in place of the run-specific lines.
  std::string specific = "53, FlagInt\n0, dewarping mode\n0, salvarad\n";
  int first = 1, last = 2, digits = 4;
  std::string outRoot = "geo";
  int wrt = 3, outFlag = 0;
  int endRow = 256, endCol = 256, rigaPart = 0, colPart = 0;
  float zone[4] = {-10, -9, 10, 9};
  int flagRis = 0;
  double dt = 1000;
  int sfas = 1, rot = 0, statFlag = 0;
  std::string outDir;   /* empty: <dir>/out/ */
  std::string procPath; /* empty: <dir>/proc.cfg */

  // Writes the job's main file as "value, label" lines in a fixed order. A slash is appended after
  // dir, which is used for the calibration and input folders and for the default output folder and
  // processing file.
  std::string text(const std::string &dir) const {
    std::ostringstream s;
    s << tag << " stereo job\n"
      << "cam, nomecal\nplane, NomeCostPiano\n" << dir << "/, percorsocal\n";
    // Index 3 is the first digit after "%SP", so both default tags write the parallel line.
    if (tag[3] == '1') s << parallel << ", parallel\n";
    s << specific << first << ", first\n" << last << ", last\n" << digits << ", digits\n"
      << "img, ImgRoot\n" << dir << "/, InDir\n.png, InExt\n" << outRoot << ", OutRoot\n" << (outDir.empty() ? dir + "/out/" : outDir)
      << ", OutDir\n.plt, OutExt\n" << outFlag << ", OutFlag\n" << wrt << ", WrtFlag\n" << rigaPart << ", RigaPart\n"
      << colPart << ", ColPart\n"
      << endRow << ", end row\n" << endCol << ", end column\n0, FlagZonaCom\n";
    // The four zone bounds go on separate lines.
    for (float z : zone) s << z << ", zone\n";
    s << flagRis << ", FlagRis\n" << dt << ", dt\n" << sfas << ", Sfas\n" << rot << ", FlagRotImg\n"
      << "0, FlagLog\n" << statFlag << ", StatFlag\n"
      << (procPath.empty() ? dir + "/proc.cfg" : procPath) << ", nomecfgPiv\n";
    return s.str();
  }
};

inline JobCfg geometric(int parallel) {
  JobCfg c;
  c.parallel = parallel;
  return c;
}

// Differs from the geometric job in its tag, its run-specific lines and its output root.
inline JobCfg soloff(int parallel) {
  JobCfg c;
  c.tag = "%SP10009";
  c.parallel = parallel;
  c.specific = "11, NumVetx\n10, NumVety\n";
  c.outRoot = "sol";
  return c;
}

}  // namespace recontest

#endif  // KOVRA_TESTS_RECON_TESTUTIL_H
