#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "batch/tpiv.h"
#include "core/kovra_types.h"
#include "batch/disparity_runs.h"
#include "batch/reconstruction_runs.h"

namespace {

void write_file(const std::string &path, const std::string &text) {
  std::ofstream f(path);
  f << text;
}

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

/* Every test runs in a fresh directory, where the default names live. */
class TpivTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kovra_tpiv_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  /* Runs TPIVNoExit with the given arguments (argv[0] added). */
  int run(std::vector<std::string> args, std::string *msg = nullptr) {
    args.insert(args.begin(), "kovra_tpiv");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    char m[MAX_CHAR];
    fflush(stdout);
    int code = TPIVNoExit((int)args.size(), argv.data(), m);
    if (msg) *msg = m;
    return code;
  }
  /* Runs TPIV in a child process; returns its wait status. */
  int run_child(std::vector<std::string> args) {
    args.insert(args.begin(), "kovra_tpiv");
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char *> argv;
      for (auto &a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      if (freopen("child.out", "w", stdout) == nullptr) _exit(99);
      TPIV((int)args.size(), argv.data());
      fflush(stdout);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
  std::string dir_;
  char old_[PATH_MAX];
};

TEST_F(TpivTest, FatalPathsEndTheProcessWithTheirCodes) {
  /* no top file at all: the message names the last default tried */
  int st = run_child({});
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), (-1002) & 0xff);
  std::string out = slurp("child.out");
  EXPECT_NE(out.find("Critical error\nError in opening the main configuration file:\nSPiv.cfg\n"),
            std::string::npos);
  EXPECT_NE(slurp("Piv.log").find("Error in opening the main configuration file:\nSPiv.cfg"), std::string::npos);

  /* one argument naming a missing file: the defaults are not tried */
  write_file("TPiv.cfg", "%SP00001\n0, jobs\n");
  st = run_child({"missing.cfg"});
  EXPECT_EQ(WEXITSTATUS(st), (-1002) & 0xff);
  EXPECT_NE(slurp("child.out").find("missing.cfg"), std::string::npos);

  /* unknown top tag */
  write_file("top.cfg", "%SP00099\n1, jobs\n");
  st = run_child({"top.cfg"});
  EXPECT_EQ(WEXITSTATUS(st), (-1003) & 0xff);
  EXPECT_NE(slurp("child.out").find("Reading TAG main cfg file top.cfg or unidentified Tag %SP00099 \n"),
            std::string::npos);

  /* a log that cannot be opened */
  st = run_child({"TPiv.cfg", "nodir/g.log", "nodir/r.log"});
  EXPECT_EQ(WEXITSTATUS(st), (-1) & 0xff);
  EXPECT_NE(slurp("child.out").find("Non è possibile aprire il file di lognodir/g.log"), std::string::npos);
}

TEST_F(TpivTest, NoExitReturnsTheFatalCodes) {
  std::string msg;
  EXPECT_EQ(run({}, &msg), -1002);
  EXPECT_EQ(msg, "Critical error\nError in opening the main configuration file:\nSPiv.cfg\n");

  write_file("bad.cfg", "%Ky00002\n1, jobs\n");
  EXPECT_EQ(run({"bad.cfg"}, &msg), -1003);
  EXPECT_EQ(msg, "Critical error\nReading TAG main cfg file bad.cfg or unidentified Tag %Ky00002 \n\n");

  write_file("nocount.cfg", "%Ky00001\nabc\n");
  EXPECT_EQ(run({"nocount.cfg"}, &msg), -1003);
  EXPECT_EQ(msg, "Critical error\nReading first element in the main cfg filenocount.cfg \n\n");

  write_file("empty.cfg", "");
  EXPECT_EQ(run({"empty.cfg"}, &msg), -1003);

  EXPECT_EQ(run({"empty.cfg", "nodir/a.log", "nodir/b.log"}, &msg), -1);
  EXPECT_NE(msg.find("Errore critico"), std::string::npos);
  EXPECT_NE(msg.find("nodir/a.log"), std::string::npos);

  /* still alive, and the logs were closed: a normal batch works */
  write_file("TPiv.cfg", "%SP00001\n0, jobs\n");
  EXPECT_EQ(run({}, &msg), 0);
  EXPECT_EQ(msg, "");
}

/* A count below 1 means no job: nothing runs, nothing is reported, and the
 * summary holds no job and no failure. */
TEST_F(TpivTest, JobCountBelowOneRunsNothingSilently) {
  for (const char *count : {"0", "-5", "-2147483648"}) {
    SCOPED_TRACE(count);
    write_file("TPiv.cfg", std::string("%SP00001\n") + count + ", jobs\njob.cfg\n");
    remove("Piv.log");
    EXPECT_EQ(run({}), 0);
    const std::string gen = slurp("Piv.log");
    EXPECT_EQ(gen.find("number of jobs"), std::string::npos) << gen;
    EXPECT_EQ(gen.find("job.cfg"), std::string::npos) << gen;
    TPIVRunSummary sum{};
    ASSERT_EQ(TPIVLastRun(&sum), 0);
    EXPECT_EQ(sum.jobs, 0);
    EXPECT_EQ(sum.failed, 0);
  }
}

TEST_F(TpivTest, LogNamesAndStamps) {
  write_file("TPiv.cfg", "%SP00001\n0, no jobs\n");
  EXPECT_EQ(run({}), 0);
  std::string gen = slurp("Piv.log"), prove = slurp("TPivProve.log");
  EXPECT_EQ(gen.rfind("** ----------------------\n---------  ", 0), 0u) << gen;
  EXPECT_EQ(count(gen, "---------  "), 2);
  EXPECT_EQ(prove.rfind("--------- ", 0), 0u) << prove;
  EXPECT_EQ(count(prove, "--------- "), 2);
  EXPECT_EQ(gen.find("Version"), std::string::npos); /* only "%SP00010" writes it */

  /* two named logs, used only when both contain ".log" */
  EXPECT_EQ(run({"TPiv.cfg", "g.log", "r.log"}), 0);
  EXPECT_NE(slurp("g.log").find("** ----------------------"), std::string::npos);
  EXPECT_NE(slurp("r.log").find("--------- "), std::string::npos);
  EXPECT_EQ(run({"TPiv.cfg", "g.txt", "r2.log"}), 0);
  struct stat s;
  EXPECT_NE(stat("r2.log", &s), 0);
  EXPECT_EQ(count(slurp("Piv.log"), "** ----------------------"), 2);

  /* the version block */
  write_file("SPiv.cfg", "%SP00010\n0, no jobs\n");
  remove("TPiv.cfg");
  EXPECT_EQ(run({}), 0);
  EXPECT_NE(slurp("Piv.log").find("Disparity - Version 5.6.084 - 3.4.2026 - \n"), std::string::npos);
  std::string runLog = slurp("TPivProve.log");
  for (const char *line : {"Piv 2D - Version 5.6.084 - 3.4.2026\n", "Soloff - Version ", "RedozeVUD - Version ",
                           "RoroRAR - Versione ", "Rev 3I - Versione ", "VareRazoverozod - Versione ",
                           "3ZUVA - Versione ", "3VAzOVA - Time resolved 3D PIV Version "})
    EXPECT_NE(runLog.find(line), std::string::npos) << line;
}

TEST_F(TpivTest, JobsAreDispatchedByTag) {
  /* Jobs of every kind; the 2D jobs fail early (missing processing file),
   * which shows that they ran. */
  const char *mainText =
      "%Ky10002\n1,\n2,\n4,\nimg,\n./,\n.tif,\nout,\n./,\n.plt,\n0,\n1,\n1,\n1,\n1,\n64,\n64,\n0,\n0,\n"
      "noproc.cfg,\n0,\n0,\n0,\n0,\n0,\n-1,\n1,\n1,\n";
  write_file("a.cfg", mainText);
  std::string b = mainText;
  b.replace(0, 8, "%Ky00002");
  b.erase(b.find("0,\n1,\n1,\n1,\n1,\n64"), 3); /* no parallel line */
  write_file("b.cfg", b);
  write_file("stereo.cfg", "%SP00009 Soloff\n");
  write_file("sp2.cfg", "%SP00002\n");
  write_file("tr5.cfg", "%KyTR005\n");
  write_file("unknown.cfg", "%SP10007\n");
  write_file("pre.cfg", "%IMPR001\n");
  write_file("pre2.cfg", "%IMPR002\n");
  write_file("top.cfg",
             "%Ky00001 top\n"
             "% jobs\n"
             "10, number of jobs\n"
             "a.cfg, first 2D job\n"
             "stereo.cfg,\n"
             "missing.cfg,\n"
             "sp2.cfg,\n"
             "tr5.cfg,\n"
             "unknown.cfg,\n"
             "pre.cfg,\n"
             "pre2.cfg,\n"
             "b.cfg, second 2D job\n"
             "no comma on this line\n");
  EXPECT_EQ(run({"top.cfg"}), 0);
  std::string gen = slurp("Piv.log"), prove = slurp("TPivProve.log");
  for (const char *job : {"a.cfg", "stereo.cfg", "missing.cfg", "sp2.cfg", "b.cfg"})
    EXPECT_NE(gen.find(std::string("Nome File cfg =") + job + "\n"), std::string::npos) << job;
  EXPECT_EQ(count(gen, "Error opening test cfg file noproc.cfg"), 2);
  EXPECT_EQ(count(prove, "Piv 2D - Version "), 2);
  /* the Soloff job runs and fails on its configuration, which holds only the tag */
  EXPECT_NE(gen.find("Error reading line 2 of cfg file stereo.cfg"), std::string::npos);
  /* "%KyTR005" runs Disparity, whose reader refuses the tag */
  EXPECT_NE(gen.find("Error reading TAG of the .cfg file tr5.cfg or TAG \"%KyTR005\" unknown"),
            std::string::npos);
  /* the pre-processing job runs and fails on its empty configuration */
  EXPECT_NE(gen.find("Error reading line 2 of cfg file pre.cfg"), std::string::npos);
  EXPECT_NE(gen.find("Error opening test cfg file missing.cfg"), std::string::npos);
  EXPECT_NE(gen.find("Error reading TAG of the .cfg file unknown.cfg or TAG \"%SP10007\" unknown"),
            std::string::npos);
  EXPECT_NE(gen.find("Error reading TAG of the .cfg file pre2.cfg or TAG \"%IMPR002\" unknown"),
            std::string::npos);
  /* "%SP00002" is skipped without a message */
  size_t at = gen.find("Nome File cfg =sp2.cfg\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(gen.compare(at + 23, 22, "Nome File cfg =tr5.cfg"), 0);
  /* the tenth entry cannot be read */
  EXPECT_NE(gen.find("Error in reading 10\xf8 name of the file in the main configuration file top.cfg"),
            std::string::npos);
  /* every job but the skipped "%SP00002" one failed, the unreadable tenth too */
  TPIVRunSummary last;
  ASSERT_EQ(TPIVLastRun(&last), 0);
  EXPECT_EQ(last.jobs, 10);
  EXPECT_EQ(last.failed, 9);
  EXPECT_EQ(last.logFailed, 0);
  EXPECT_STREQ(last.genLog, "Piv.log");
  /* names missing at the end of the list count as failed jobs */
  write_file("short.cfg", "%Ky00001\n3,\nsp2.cfg,\n");
  EXPECT_EQ(run({"short.cfg", "g.log", "r.log"}), 0);
  ASSERT_EQ(TPIVLastRun(&last), 0);
  EXPECT_EQ(last.jobs, 3);
  EXPECT_EQ(last.failed, 2);
  EXPECT_STREQ(last.genLog, "g.log");
  EXPECT_EQ(TPIVLastRun(nullptr), -1);
}

TEST_F(TpivTest, EveryJobNameMissingAtTheEndIsReported) {
  /* The count says five jobs, the list holds two: positions 3, 4 and 5
   * each get their message, then the batch closes as usual. */
  write_file("sp2.cfg", "%SP00002\n");
  write_file("top.cfg", "%Ky00001\n5, jobs\nsp2.cfg,\nsp2.cfg,\n");
  EXPECT_EQ(run({"top.cfg"}), 0);
  std::string gen = slurp("Piv.log");
  const std::string head = "Error in reading ", tail = "\xf8 name of the file in the main configuration file top.cfg\n";
  for (int i = 1; i <= 6; ++i)
    EXPECT_EQ(count(gen, head + std::to_string(i) + tail), i >= 3 && i <= 5 ? 1 : 0) << i;
  EXPECT_EQ(count(gen, head), 3);
  /* the closing stamp follows the last message */
  size_t last = gen.find(head + "5" + tail);
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(gen.find("---------  ", last), std::string::npos);
  TPIVRunSummary sum;
  ASSERT_EQ(TPIVLastRun(&sum), 0);
  EXPECT_EQ(sum.jobs, 5);
  EXPECT_EQ(sum.failed, 3);
  /* the console gets the same lines */
  ASSERT_TRUE(WIFEXITED(run_child({"top.cfg"})));
  std::string out = slurp("child.out");
  EXPECT_EQ(count(out, head), 3);
  EXPECT_NE(out.find(head + "3" + tail), std::string::npos);
  EXPECT_NE(out.find(head + "5" + tail), std::string::npos);
}

TEST_F(TpivTest, EveryStereoTagReachesItsRun) {
  /* A job file holding only its tag: the run starts (its banner) and
   * fails on the second line of its configuration. */
  const struct {
    const char *tag;
    const char *banner;
  } kCases[] = {
      {"%SP00005", "SPIV - Disparity - Version "},   {"%SP10005", "SPIV - Disparity - Version "},
      {"%SP10006", "SPIV - Disparity - Version "},   {"%SP00008", "SPIV RedozeVUD Version "},
      {"%SP10008", "SPIV RedozeVUD Version "},       {"%SP00009", "Soloff - Version "},
      {"%SP10009", "Soloff - Version "},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.tag);
    remove("Piv.log");
    remove("TPivProve.log");
    write_file("job.cfg", std::string(c.tag) + "\n");
    write_file("top.cfg", "%SP00001\n1,\njob.cfg,\n");
    EXPECT_EQ(run({"top.cfg"}), 0);
    std::string logs = slurp("Piv.log") + slurp("TPivProve.log");
    EXPECT_NE(logs.find(c.banner), std::string::npos) << logs;
    EXPECT_NE(logs.find("Error reading line 2 of cfg file job.cfg"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("unknown"), std::string::npos) << logs;
    TPIVRunSummary sum;
    ASSERT_EQ(TPIVLastRun(&sum), 0);
    EXPECT_EQ(sum.failed, 1);
  }
}

TEST_F(TpivTest, TheBatchProgramRuns) {
  /* build/tests/test_batch -> build/kovra_tpiv */
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  std::string prog = std::string(exe);
  prog = prog.substr(0, prog.rfind('/'));
  prog = prog.substr(0, prog.rfind('/')) + "/kovra_tpiv";
  struct stat s;
  if (stat(prog.c_str(), &s) != 0) GTEST_SKIP() << "no " << prog;
  int st = system(("'" + prog + "' missing.cfg > prog.out").c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), (-1002) & 0xff);
  EXPECT_NE(slurp("prog.out").find("3D Disabled"), std::string::npos);
  write_file("TPiv.cfg", "%SP00001\n0,\n");
  st = system(("'" + prog + "' > prog.out").c_str());
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
