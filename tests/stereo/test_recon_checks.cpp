/* The reconstruction runs' refusals: reading failures, the job checks with
 * their texts, and the failures found before the image loop. */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "piv/piv_records.h"
#include "batch/recon_priv.h"
#include "stereo/recon_testutil.h"
#include "stereo/reconstruction.h"
#include "stereo/stereo_synth.h"
#include "batch/reconstruction_runs.h"

namespace {

using namespace recontest;

typedef int (*RunFn)(const char *, char *);

const std::string kCheckHead = "Errore nel file di configurazione ";

/* The text with its line n (from 1) replaced by a value that is no number. */
std::string lineBroken(const std::string &text, int n) {
  size_t at = 0;
  for (int k = 1; k < n; ++k) at = text.find('\n', at) + 1;
  return text.substr(0, at) + "x, not a number" + text.substr(text.find('\n', at));
}

/* The job values the check tables vary. */
struct Varied {
  int first, last, digits, outFlag, endRow, statFlag, sfas;
};

class ReconChecks : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kovra_reconchk_XXXXXX";
    const char *d = mkdtemp(tmpl);
    ASSERT_NE(d, nullptr);
    dir_ = d;
    ASSERT_TRUE(writeRigFiles(dir_));
    ASSERT_EQ(std::system(("mkdir '" + dir_ + "/out'").c_str()), 0);
  }
  void TearDown() override {
    if (std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) ADD_FAILURE();
  }
  std::string cfg(const JobCfg &c, const std::string &name = "job.cfg") {
    writeFile(dir_ + "/" + name, c.text(dir_));
    return dir_ + "/" + name;
  }
  /* Runs a job; returns the code and leaves the text in msg_. */
  int run(RunFn r, const std::string &path) {
    msg_[0] = '\0';
    return r(path.c_str(), msg_);
  }
  /* A job with the varied values v refused by its checks: result -2 and
   * the check's text after the head. */
  void expectRefused(RunFn r, JobCfg j, const Varied &v, const char *what, const char *text) {
    j.first = v.first;
    j.last = v.last;
    j.digits = v.digits;
    j.outFlag = v.outFlag;
    j.endRow = v.endRow;
    j.statFlag = v.statFlag;
    j.sfas = v.sfas;
    const std::string path = cfg(j);
    EXPECT_EQ(run(r, path), -2) << what;
    EXPECT_EQ(std::string(msg_), kCheckHead + path + "\n " + text) << what;
  }
  std::string dir_;
  char msg_[MAX_CHAR];
};

TEST_F(ReconChecks, MainFileValues) {
  JobCfg g = geometric(1);
  g.specific = "7, FlagInt\n3, dewarping mode\n1, salvarad\n";
  g.first = 4;
  g.last = 9;
  g.rigaPart = 10;
  g.colPart = 20;
  g.endRow = 200;
  g.endCol = 250;
  g.statFlag = -1;
  const std::string path = cfg(g);
  SPIVinput job{};
  PIV_Input inp{};
  datiproc dp{};
  initDatiProc(&dp);
  job.FlagParallel = 7;
  ASSERT_EQ(LeggiCfgStereoMain(path.c_str(), &job, &inp, &dp), 0);
  EXPECT_EQ(std::string(job.Tag, 8), "%SP10008");
  EXPECT_EQ(job.FlagParallel, 1);
  EXPECT_EQ(dp.FlagInt, 7);
  EXPECT_EQ(inp.FlagRad, 1); /* mode 3 */
  EXPECT_EQ(dp.FlagCoordRad, 1);
  EXPECT_EQ(job.salvarad, 1);
  EXPECT_EQ(job.FirstImg, 4);
  EXPECT_EQ(job.LastImg, 9);
  EXPECT_EQ(job.RigaPart, 10);
  EXPECT_EQ(job.ColPart, 20);
  EXPECT_EQ(dp.ImgH, 190);
  EXPECT_EQ(dp.ImgW, 230);
  EXPECT_FLOAT_EQ(dp.xinfZC, -10);
  EXPECT_FLOAT_EQ(dp.ysupZC, 9);
  EXPECT_FLOAT_EQ(job.dt, 1000);
  EXPECT_EQ(job.StatFlag, -1);
  EXPECT_EQ(std::string(job.nomecfgPiv), dir_ + "/proc.cfg");
  EXPECT_EQ(std::string(job.OutDir), dir_ + "/out/");

  /* mode -1, and the plain tag without the parallel line */
  g.tag = "%SP00008";
  g.specific = "7, FlagInt\n-1, dewarping mode\n1, salvarad\n";
  ASSERT_EQ(LeggiCfgStereoMain(cfg(g).c_str(), &job, &inp, &dp), 0);
  EXPECT_EQ(job.FlagParallel, 0);
  EXPECT_EQ(inp.FlagRad, -1);
  EXPECT_EQ(dp.FlagCoordRad, 0);

  /* the whole read ends with the plane file's tag */
  char name[MAX_CHAR];
  char *tag = nullptr;
  ASSERT_EQ(LeggiCfgStereo(path.c_str(), &job, &inp, &dp, name, &tag), 0);
  EXPECT_EQ(std::string(job.Tag, 8), "%SP00007");
  EXPECT_EQ(dp.FlagCal, 10);
  EXPECT_EQ(inp.numHCellaVec, 2);

  JobCfg s = soloff(0);
  s.specific = "5, x\n-1, y\n";
  ASSERT_EQ(LeggiCfgSoloff(cfg(s).c_str(), &job, &inp, &dp, name, &tag), 0);
  EXPECT_EQ(dp.NumVetx, 5);
  EXPECT_EQ(dp.NumVety, -1);
  EXPECT_EQ(job.FlagParallel, 0);
  dealDatiProc(&dp);
  DeallocaVecsIvar(&inp);
}

TEST_F(ReconChecks, GeometricJobChecks) {
  struct Case {
    const char *what;
    std::string specific;
    Varied v;
    int sub;
    const char *text;
  } cases[] = {
      {"FlagInt 0", "0, k\n0, m\n0, s\n", {1, 2, 4, 0, 256, 0, 1}, -1,
       "Il valore per il metodo di raddrizzamento non e' corretto"},
      {"FlagInt 71", "71, k\n0, m\n0, s\n", {1, 2, 4, 0, 256, 0, 1}, -1,
       "Il valore per il metodo di raddrizzamento non e' corretto"},
      /* codes without a resampling kernel would leave the dewarped images
       * unset */
      {"FlagInt 3", "3, k\n0, m\n0, s\n", {1, 2, 4, 0, 256, 0, 1}, -1,
       "Il valore per il metodo di raddrizzamento non e' corretto"},
      {"FlagInt 51", "51, k\n0, m\n0, s\n", {1, 2, 4, 0, 256, 0, 1}, -1,
       "Il valore per il metodo di raddrizzamento non e' corretto"},
      /* mode -1 (FlagRad -1) names no dewarping, refused after the checks
       * of the job record */
      {"mode -1", "53, k\n-1, m\n0, s\n", {1, 2, 4, 0, 256, 0, 1}, -1,
       "Il valore per il metodo di raddrizzamento non e' corretto"},
      {"mode -1, last < first", "53, k\n-1, m\n0, s\n", {3, 2, 4, 0, 256, 0, 1}, -3,
       "Il Numero dell'ultima immagine da processare deve essere maggiore del numero della prima!!!!"},
      {"salvarad 2", "53, k\n0, m\n2, s\n", {1, 2, 4, 0, 256, 0, 1}, -2,
       "La modalita' salvataggio immagini raddrizzate puo' essere 1 o 2"},
      {"last < first", "53, k\n0, m\n0, s\n", {3, 2, 4, 0, 256, 0, 1}, -3,
       "Il Numero dell'ultima immagine da processare deve essere maggiore del numero della prima!!!!"},
      {"digits 11", "53, k\n0, m\n0, s\n", {1, 2, 11, 0, 256, 0, 1}, -4,
       "Il Numero di cifre nel nome delle immagini deve essere max 10"},
      {"OutFlag 2", "53, k\n0, m\n0, s\n", {1, 2, 4, 2, 256, 0, 1}, -5,
       "Il Flag per il tipo di file di output deve essere 0 o 1"},
      {"no rows", "53, k\n0, m\n0, s\n", {1, 2, 4, 0, 0, 0, 1}, -7,
       "Le dimensioni dell'immagine da elaborare risultano essere negative"},
      {"StatFlag -2", "53, k\n0, m\n0, s\n", {1, 2, 4, 0, 256, -2, 1}, -9,
       "Il Flag per le statistiche deve essere 0 o 1"},
      {"StatFlag 2", "53, k\n0, m\n0, s\n", {1, 2, 4, 0, 256, 2, 1}, -9,
       "Il Flag per le statistiche deve essere 0 o 1"},
      {"Sfas 0", "53, k\n0, m\n0, s\n", {1, 2, 4, 0, 256, 0, 0}, -11,
       "Lo sfasamento non puo' essere uguale a 0"},
  };
  for (const Case &c : cases) {
    JobCfg j = geometric(0);
    j.specific = c.specific;
    expectRefused(RedozeVUD, j, c.v, c.what, c.text);
  }
  /* mode -2: the run dewarps itself with the y step, as FlagCoordRad 2 */
  JobCfg j = geometric(0);
  j.specific = "53, k\n-2, m\n0, s\n";
  SPIVinput job{};
  PIV_Input inp{};
  datiproc dp{};
  initDatiProc(&dp);
  ASSERT_EQ(LeggiCfgStereoMain(cfg(j).c_str(), &job, &inp, &dp), 0);
  EXPECT_EQ(inp.FlagRad, 0);
  EXPECT_EQ(dp.FlagCoordRad, -1);
  EXPECT_EQ(VerificaDatiStereo(&job, &dp), 0);
}

TEST_F(ReconChecks, SoloffJobChecks) {
  struct Case {
    const char *what;
    int flagRis;
    Varied v;
    const char *text;
  } cases[] = {
      {"FlagRis 1", 1, {3, 2, 4, 0, 256, 0, 1}, "La risoluzione in pixel non ha senso in questo tipo di processo"},
      {"last < first", 0, {3, 2, 4, 0, 256, 0, 1},
       "Il Numero dell'ultima immagine da processare deve essere maggiore del numero della prima!!!!"},
      {"digits 11", 0, {1, 2, 11, 0, 256, 0, 1}, "Il Numero di cifre nel nome delle immagini deve essere max 10"},
      {"OutFlag 2", 0, {1, 2, 4, 2, 256, 0, 1}, "Il Flag per il tipo di file di output deve essere 0 o 1"},
      {"no rows", 0, {1, 2, 4, 0, -5, 0, 1}, "Le dimensioni dell'immagine da elaborare risultano essere negative"},
      {"StatFlag 2", 0, {1, 2, 4, 0, 256, 2, 1}, "Il Flag per le statistiche deve essere 0 o 1"},
      {"Sfas 0", 0, {1, 2, 4, 0, 256, 0, 0}, "Lo sfasamento non puo' essere uguale a 0"},
  };
  for (const Case &c : cases) {
    JobCfg j = soloff(0);
    j.flagRis = c.flagRis;
    expectRefused(Soloff, j, c.v, c.what, c.text);
  }
}

TEST_F(ReconChecks, ReadingFailures) {
  for (RunFn r : {RedozeVUD, Soloff}) {
    const bool sol = r == Soloff;
    SCOPED_TRACE(sol ? "Soloff" : "geometric");
    JobCfg good = sol ? soloff(0) : geometric(0);

    EXPECT_EQ(run(r, dir_ + "/none.cfg"), -1);
    EXPECT_EQ(std::string(msg_), "Error opening test cfg file " + dir_ + "/none.cfg");

    JobCfg other = sol ? geometric(0) : soloff(0);
    std::string path = cfg(other);
    EXPECT_EQ(run(r, path), -1);
    EXPECT_EQ(std::string(msg_), "Error reading TAG of the .cfg file " + path + " or TAG \"" + other.tag +
                                     "\" unknown");

    /* the plain tag has no parallel line: line 5 is the first integer */
    JobCfg bad = good;
    bad.tag = sol ? "%SP00009" : "%SP00008";
    bad.specific = "x, not a number\n" + good.specific.substr(good.specific.find('\n') + 1);
    path = cfg(bad);
    EXPECT_EQ(run(r, path), -1);
    EXPECT_EQ(std::string(msg_), "Error reading line 5 of cfg file " + path);

    /* a zero time between the exposures: line 28 (Soloff) or 29 */
    JobCfg zero = good;
    zero.tag = bad.tag;
    zero.dt = 0;
    path = cfg(zero);
    EXPECT_EQ(run(r, path), -1);
    EXPECT_EQ(std::string(msg_), "Error reading line " + std::string(sol ? "28" : "29") + " of cfg file " + path);

    /* line 8 of the main file and of the processing file is a line like
     * any other (the constants reader's -8 is no memory failure here) */
    writeFile(dir_ + "/line8.cfg", lineBroken(good.text(dir_), 8));
    EXPECT_EQ(run(r, dir_ + "/line8.cfg"), -1);
    EXPECT_EQ(std::string(msg_), "Error reading line 8 of cfg file " + dir_ + "/line8.cfg");
    writeFile(dir_ + "/proc8.cfg", lineBroken(kProc, 8));
    JobCfg proc8 = good;
    proc8.procPath = dir_ + "/proc8.cfg";
    EXPECT_EQ(run(r, cfg(proc8)), -1);
    EXPECT_EQ(std::string(msg_), "Error reading line 8 of cfg file " + dir_ + "/proc8.cfg");

    JobCfg noProc = good;
    noProc.procPath = dir_ + "/missing_proc.cfg";
    EXPECT_EQ(run(r, cfg(noProc)), -1);
    EXPECT_EQ(std::string(msg_), "Error opening test cfg file " + dir_ + "/missing_proc.cfg");

    ASSERT_EQ(std::rename((dir_ + "/plane.clz").c_str(), (dir_ + "/p.clz").c_str()), 0);
    EXPECT_EQ(run(r, cfg(good)), -1);
    EXPECT_EQ(std::string(msg_), "Error opening test cfg file " + dir_ + "/plane.clz");
    ASSERT_EQ(std::rename((dir_ + "/p.clz").c_str(), (dir_ + "/plane.clz").c_str()), 0);
  }
}

/* Two cameras of different model types stop the run before anything else
 * is read. */
TEST_F(ReconChecks, CamerasOfDifferentModels) {
  writeFile(dir_ + "/cam1.cal",
            "%SP00015\n1, Calibration type\n12, # of parameters\n1,\n1,\n1,\n0,\n0,\n0,\n0,\n0,\n0,\n0,\n0,\n0,\n");
  for (RunFn r : {RedozeVUD, Soloff}) {
    const std::string path = cfg(r == Soloff ? soloff(0) : geometric(0));
    EXPECT_EQ(run(r, path), -1);
    EXPECT_EQ(std::string(msg_), "Errore funzione di mappatura non prevista: File cfg  " + dir_ + "/cam1.cal");
  }
}

TEST_F(ReconChecks, FailuresBeforeAndAfterTheImageLoop) {
  for (RunFn r : {RedozeVUD, Soloff}) {
    const bool sol = r == Soloff;
    SCOPED_TRACE(sol ? "Soloff" : "geometric");
    JobCfg j = sol ? soloff(0) : geometric(0);

    JobCfg noDir = j;
    noDir.outDir = dir_ + "/nowhere/";
    EXPECT_EQ(run(r, cfg(noDir)), -4013);
    EXPECT_EQ(std::string(msg_), "Error opening output file in dir:\n" + dir_ + "/nowhere/");

    /* settings the engine refuses: a signal-to-noise threshold of 1 */
    std::string proc = kProc;
    proc.replace(proc.find("[2 1.5 0.3]"), 11, "[2 1.0 0.3]");
    writeFile(dir_ + "/proc1.cfg", proc);
    JobCfg badProc = j;
    badProc.procPath = dir_ + "/proc1.cfg";
    EXPECT_EQ(run(r, cfg(badProc)), -3);
    char text[MAX_CHAR] = "";
    Err_VerificaInputPivProcess(-29, text);
    EXPECT_EQ(std::string(msg_), "Error piv process number -29 cfg " + dir_ + "/proc1.cfg: " + text);

    /* no image files: every number is skipped, and the run fails */
    const std::string path = cfg(j);
    EXPECT_EQ(run(r, path), -5);
    EXPECT_EQ(std::string(msg_), path + " - Neanche un campo buono trovato");
  }
  /* a common zone of no width gives no dewarped grid */
  JobCfg flat = geometric(0);
  flat.zone[2] = flat.zone[0];
  const std::string path = cfg(flat);
  EXPECT_EQ(run(RedozeVUD, path), -2);
  EXPECT_EQ(std::string(msg_),
            kCheckHead + path + "\n Le dimensioni dell'immagine da elaborare risultano essere negative");
}

/* A thread that could not set up its records starts no image number: the
 * geometric run reports it as a memory failure (-4), the Soloff run as a
 * run without any field (-5); a run stopped by the three-component step's
 * memory failure is -1 for both. */
TEST(ReconLoopOutcome, CodesAndTexts) {
  SPIVinput job{};
  job.FirstImg = job.LastImg = 1;
  job.Digit = 4;
  datiproc dp{};
  PIV_Input inp{};
  StatVar st{};
  struct Case {
    int setup, stop, fields;
    kyrecon::SetupFailure mode;
    int code;
    std::string text;
  } cases[] = {
      {1, 0, 0, kyrecon::SetupFailure::kMemory, -4, "Error allocating memory in job.cfg "},
      {1, 0, 0, kyrecon::SetupFailure::kNoField, -5, "job.cfg - Neanche un campo buono trovato"},
      {0, 0, 0, kyrecon::SetupFailure::kMemory, -5, "job.cfg - Neanche un campo buono trovato"},
      {0, 1, 1, kyrecon::SetupFailure::kNoField, -1, "Error allocating memory in job.cfg "},
      {0, 0, 2, kyrecon::SetupFailure::kNoField, 0, ""},
  };
  for (const Case &c : cases) {
    char msg[MAX_CHAR] = "";
    kyrecon::LoopShared g(&job, &dp, &inp, &st, false, msg);
    g.setup = c.setup;
    g.stop = c.stop;
    g.fields = c.fields;
    testing::internal::CaptureStdout();
    EXPECT_EQ(kyrecon::loopOutcome(g, "job.cfg", c.mode), c.code) << c.text;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(msg), c.text);
  }
}

}  // namespace
