/*
 * Tests the logging and error-text layer declared in core/kylog.h: common error texts,
 * elapsed-time formatting, the general and run log files with their console mirrors, keyboard
 * polling and processor-feature flags. Error texts are built through a variadic wrapper so
 * Err_Comuni receives a real va_list. The KyLogDir fixture gives each file test a fresh temporary
 * directory and closes any log left open, because the log handles are process-wide state. Console
 * output is captured around each call sequence and compared byte for byte, and log files are read
 * back line by line.
 */
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <string>
#include <vector>

#include "core/kylog.h"

namespace fs = std::filesystem;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

// Fills the buffer with 'x' first, so an empty expected text proves Err_Comuni wrote a terminator
// rather than leaving the buffer untouched; the C string then becomes the returned std::string.
std::string commonText(int *result, int code, ...) {
  char buf[MAX_CHAR];
  memset(buf, 'x', sizeof buf);
  va_list ap;
  va_start(ap, code);
  *result = Err_Comuni(buf, code, ap);
  va_end(ap);
  return buf;
}

std::vector<std::string> fileLines(const std::string &path) {
  // Binary mode keeps any carriage return inside the line, so a stray one fails the comparisons;
  // getline drops each line feed, and a missing file yields an empty vector.
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

/* True when s has the shape given: '#' a digit, '?' a digit or a blank,
 * 'U' an upper-case and 'l' a lower-case letter, any other byte itself. */
bool hasShape(const std::string &s, const std::string &shape) {
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    bool ok;
    switch (shape[i]) {
      case '#': ok = isdigit(c); break;
      case '?': ok = isdigit(c) || c == ' '; break;
      case 'U': ok = isupper(c); break;
      case 'l': ok = islower(c); break;
      default: ok = c == static_cast<unsigned char>(shape[i]);
    }
    if (!ok) return false;
  }
  return true;
}

/* The standard library's local-time text, without its line feed. */
const std::string kCtime = "Ull Ull ?# ##:##:## ####";

// The general log's stamp has two blanks after the dashes and the run log's has one, so each
// checker tells the two files apart.
bool isGenStamp(const std::string &s) { return hasShape(s, "---------  " + kCtime); }
bool isRunStamp(const std::string &s) { return hasShape(s, "--------- " + kCtime); }

std::string stampOf(time_t t) {
  char buf[64];
  // ctime_r pads a one-digit day with a blank, which is why kCtime uses '?' there; the trailing
  // line feed is popped to match fileLines.
  ctime_r(&t, buf);
  std::string s(buf);
  s.pop_back();
  return s;
}

class KyLogDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logs are process-wide, so closing first keeps one test's open files from leaking into
    // the next.
    EndGestErr();  // no log left open by an earlier test
    char tmpl[] = "/tmp/kylogXXXXXX";
    // mkdtemp replaces the six X's with a unique suffix in place, so tmpl then holds the created
    // path.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    gen = dir + "/Piv.log";
    run = dir + "/TPivProve.log";
  }
  void TearDown() override {
    EndGestErr();
    fs::remove_all(dir);
  }
  std::string dir, gen, run;
};

}  // namespace

TEST(KyLog, ErrComuniTexts) {
  const std::string longPath(1100, 'p');
  struct Case {
    std::string got;
    const char *want;
  } cases[] = {
      {[] { int r; return commonText(&r, -1, "AllocaWin"); }(), "Error allocating memory in AllocaWin "},
      {[] { int r; return commonText(&r, -5, "a.cfg"); }(), "Error opening test cfg file a.cfg"},
      {[] { int r; return commonText(&r, -6, 12, "a.cfg"); }(), "Error reading line 12 of cfg file a.cfg"},
      {[] { int r; return commonText(&r, -7, 3, "img"); }(),
       "img - Number of imgages incompatibles with the number of digits: 3 "},
      {[] { int r; return commonText(&r, -8, -201, "a.xyz"); }(), "a.xyz - Extension input file not supported "},
      {[] { int r; return commonText(&r, -8, -101, "a.tif"); }(),
       "a.tif - Image dimensions incompatibles with data in cfg file "},
      {[] { int r; return commonText(&r, -8, -102, "a.tif"); }(),
       "a.tif - Image dimensions incompatibles with data in cfg file "},
      {[] { int r; return commonText(&r, -8, -1000, "a.tif"); }(), "a.tif - Memory"},
      {[] { int r; return commonText(&r, -8, -2000, "a.tif"); }(), "a.tif - Error reading reference img "},
      {[] { int r; return commonText(&r, -8, -2500, "a.tif"); }(), "a.tif - Error reading reference img "},
      {[] { int r; return commonText(&r, -8, -1999, "a.tif"); }(), "a.tif - File not found or reading error "},
      {[] { int r; return commonText(&r, -8, -3, "a.tif"); }(), "a.tif - File not found or reading error "},
      {[] { int r; return commonText(&r, -8, -103, "a.tif"); }(),
       "a.tif - The two images of the couple differ in pixel depth "},
      {[] { int r; return commonText(&r, -8, -1, "a.tif"); }(), "a.tif - Memory"},
      {[] { int r; return commonText(&r, -11, "out.plt"); }(), "Unable to open the output file: out.plt"},
      {[] { int r; return commonText(&r, -13, "a.cfg", "%Ky00002trailing"); }(),
       "Error reading TAG of the .cfg file a.cfg or TAG \"%Ky00002\" unknown"},
      {[] { int r; return commonText(&r, -14, "boom", "b.cfg", 5); }(), "Error piv process number 5 cfg b.cfg: boom"},
      {[] { int r; return commonText(&r, -2); }(), ""},
      {[] { int r; return commonText(&r, 0); }(), ""},
      {[] { int r; return commonText(&r, -5, nullptr); }(), "Error opening test cfg file "},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want);

  int r = 1;
  // The result flag is reset to 0 on success even when it held 1 before.
  EXPECT_EQ(commonText(&r, -6, 1, "x"), "Error reading line 1 of cfg file x");
  EXPECT_EQ(r, 0);
  // A text that does not fit is cut to the buffer and reported.
  std::string cut = commonText(&r, -5, longPath.c_str());
  EXPECT_EQ(r, -1);
  EXPECT_EQ(cut.size(), static_cast<size_t>(MAX_CHAR - 1));
  EXPECT_EQ(cut.rfind("Error opening test cfg file ppp", 0), 0u);
}

TEST(KyLog, CommonCodeSet) {
  // Every code from -20 to 5 is checked, so exactly these eight are common and any other code
  // gives 0.
  for (int code = -20; code <= 5; ++code) {
    bool common = code == -14 || code == -13 || code == -11 || code == -8 || code == -7 || code == -6 ||
                  code == -5 || code == -1;
    EXPECT_EQ(IsErrComuni(code), common ? 1 : 0) << code;
  }
}

TEST(KyLog, DoubleSecToTimeTable) {
  struct Case {
    double s;
    const char *text;
  } cases[] = {
      {0.0, "00:00.000"},
      {-1.0, "00:00.000"},
      {NAN, "00:00.000"},
      {59.9996, "00:59.999"},
      {61.25, "01:01.250"},
      {3725.5, "01h02:05"},
      {86399.0, "23h59:59"},
      {25 * 3600.0 + 61.0, "1g01h01m"},
      {1e300, "11574074074g01h46m"},
      {INFINITY, "11574074074g01h46m"},
  };
  for (const Case &c : cases) {
    char buf[32];
    EXPECT_EQ(DoubleSecToTime(buf, c.s), 0);
    EXPECT_STREQ(buf, c.text) << c.s;
  }
}

TEST(KyLog, TempoMancanteAppendsTimes) {
  char text[MAX_CHAR] = "img 5";
  // Start time ten seconds ago with (0, 10, 5): elapsed and remaining both fall between 10 and 20
  // seconds, appended after the existing text.
  EXPECT_EQ(TempoMancante(0, 10, 5, text, omp_get_wtime() - 10.0), 0);
  EXPECT_TRUE(hasShape(text, "img 5 ttot=00:1#.### -**- Time to end=00:1#.###")) << text;

  char first[MAX_CHAR] = "";
  // When the third argument equals the first, the remaining time prints as zero.
  EXPECT_EQ(TempoMancante(3, 10, 3, first, omp_get_wtime()), 0);
  EXPECT_NE(strstr(first, " -**- Time to end=00:00.000"), nullptr) << first;

  std::string full(MAX_CHAR - 10, 'a');
  char big[MAX_CHAR];
  memcpy(big, full.c_str(), full.size() + 1);
  // A text MAX_CHAR - 10 long leaves no room for the suffix, so the call returns -1 and the buffer
  // is left unchanged.
  EXPECT_EQ(TempoMancante(0, 10, 5, big, omp_get_wtime()), -1);
  EXPECT_EQ(std::string(big), full);
}

TEST_F(KyLogDir, LogStampsAndSinks) {
  CaptureStdout();
  ASSERT_EQ(InitGestErr(gen.c_str(), run.c_str(), "Job title"), 0);
  // OraLoc holds the local time taken at open and again at close, so the stamps can be predicted
  // exactly.
  const time_t opened = OraLoc;
  char g1[] = "gen only", both[] = "gen and console", p1[] = "run only", nolf[] = "no-lf ";
  char f0[] = "flag0", f1[] = "flag1", f2[] = "flag2", f3[] = "flag3", lf0[] = "lflag0", lf1[] = "lflag1";
  char v1[] = "video", v2[] = "video-nolf ", vf0[] = "vflag0", vf1[] = "vflag1", vp[] = "video and run";
  LogGenOut(g1);
  Video_e_LogGenOut(both);
  LogProveOut(p1);
  Video_e_LogProveOutNOLF(nolf);
  // Flags for the console-and-run sink: 0 writes to both, 1 only to the run log, 2 only to the
  // console, 3 to neither.
  Video_e_LogProveOutFlag(f0, 0);
  Video_e_LogProveOutFlag(f1, 1);
  Video_e_LogProveOutFlag(f2, 2);
  Video_e_LogProveOutFlag(f3, 3);
  // For the single-sink flag variants, 0 writes and 1 suppresses.
  LogProveOutFlag(lf0, 0);
  LogProveOutFlag(lf1, 1);
  VideoOut(v1);
  VideoOutNOLF(v2);
  VideoOutFlag(vf0, 0);
  VideoOutFlag(vf1, 1);
  Video_e_LogProveOut(vp);
  EXPECT_EQ(FlushErr(), 0);
  EXPECT_EQ(EndGestErr(), 0);
  const time_t closed = OraLoc;
  // Closing sets both global file handles back to null.
  EXPECT_EQ(LogFileGen, nullptr);
  EXPECT_EQ(LogFileProve, nullptr);
  const std::string console = GetCapturedStdout();

  // The NOLF calls add no line feed, so the next text continues the same line: "no-lf " joins
  // "flag0".
  EXPECT_EQ(console,
            "** Job title\n"
            "gen and console\n"
            "no-lf flag0\n"
            "flag2\n"
            "video\n"
            "video-nolf vflag0\n"
            "video and run\n");

  const std::vector<std::string> g = fileLines(gen);
  // Header, opening stamp, two messages and closing stamp; the run log has no header line.
  ASSERT_EQ(g.size(), 5u);
  EXPECT_EQ(g[0], "** Job title");
  EXPECT_TRUE(isGenStamp(g[1])) << g[1];
  EXPECT_EQ(g[1], "---------  " + stampOf(opened));
  EXPECT_EQ(g[2], "gen only");
  EXPECT_EQ(g[3], "gen and console");
  EXPECT_EQ(g[4], "---------  " + stampOf(closed));

  const std::vector<std::string> r = fileLines(run);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_TRUE(isRunStamp(r[0])) << r[0];
  EXPECT_EQ(r[0], "--------- " + stampOf(opened));
  EXPECT_EQ(r[1], "run only");
  EXPECT_EQ(r[2], "no-lf flag0");
  EXPECT_EQ(r[3], "flag1");
  EXPECT_EQ(r[4], "lflag0");
  EXPECT_EQ(r[5], "video and run");
  EXPECT_TRUE(isRunStamp(r[6])) << r[6];

  // A second job appends; without a header there is no "** " line.
  CaptureStdout();
  // An empty title prints nothing and writes no "** " line, and both files are appended to: two
  // more stamps each.
  ASSERT_EQ(InitGestErr(gen.c_str(), run.c_str(), ""), 0);
  EndGestErr();
  EXPECT_EQ(GetCapturedStdout(), "");
  const std::vector<std::string> g2 = fileLines(gen);
  ASSERT_EQ(g2.size(), 7u);
  EXPECT_TRUE(isGenStamp(g2[5]));
  EXPECT_TRUE(isGenStamp(g2[6]));
  EXPECT_EQ(fileLines(run).size(), 9u);
}

TEST_F(KyLogDir, SinksWriteNothingToClosedLogs) {
  ASSERT_EQ(LogFileGen, nullptr);
  char a[] = "a", b[] = "b", c[] = "c", d[] = "d";
  CaptureStdout();
  LogGenOut(a);
  LogProveOut(a);
  LogProveOutFlag(a, 0);
  Video_e_LogGenOut(b);
  Video_e_LogProveOut(c);
  Video_e_LogProveOutNOLF(d);
  Video_e_LogProveOutFlag(a, 3);
  EXPECT_EQ(FlushErr(), 0);
  EXPECT_EQ(EndGestErr(), 0);
  // With no log open, the console parts still print and the file parts do nothing; the NOLF call
  // leaves "d" without a line feed, and flag 3 prints nothing.
  EXPECT_EQ(GetCapturedStdout(), "b\nc\nd");
  // Nothing was created in the directory, so closed sinks never open a file.
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(KyLogDir, InitGestErrNoExitReportsInsteadOfEnding) {
  const std::string badGen = dir + "/missing/Piv.log";
  const std::string badRun = dir + "/missing/TPivProve.log";
  char msg[MAX_CHAR] = "stale";
  CaptureStdout();
  // Instead of ending the process the call returns -1, prints nothing and puts the failure text
  // into msg.
  EXPECT_EQ(InitGestErrNoExit(badGen.c_str(), run.c_str(), "T", msg), -1);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(std::string(msg), "\nErrore critico\n\nNon è possibile aprire il file di log" + badGen + "\n");
  EXPECT_EQ(LogFileGen, nullptr);
  EXPECT_EQ(LogFileProve, nullptr);

  // The run log fails after the general log was opened: nothing stays open.
  CaptureStdout();
  // Here the general log opens and then the run log fails, and the general log is closed again.
  EXPECT_EQ(InitGestErrNoExit(gen.c_str(), badRun.c_str(), "", msg), -1);
  GetCapturedStdout();
  EXPECT_EQ(std::string(msg), "\nErrore critico\n\nNon è possibile aprire il file di log" + badRun + "\n");
  EXPECT_EQ(LogFileGen, nullptr);
  EXPECT_EQ(LogFileProve, nullptr);

  EXPECT_EQ(InitGestErrNoExit(gen.c_str(), run.c_str(), "", msg), 0);
  // Success clears msg.
  EXPECT_STREQ(msg, "");
  EXPECT_NE(LogFileGen, nullptr);
  EXPECT_NE(LogFileProve, nullptr);
}

TEST_F(KyLogDir, ErrSpivTexts) {
  ASSERT_EQ(InitGestErr(gen.c_str(), run.c_str(), ""), 0);
  char dst[MAX_CHAR];
  CaptureStdout();
  // Unknown codes return -1.
  EXPECT_EQ(Err_Spiv(-9), -1);
  EXPECT_EQ(Err_Spiv(0), -1);
  EXPECT_EQ(Err_Spiv(-1004, 3, "top.cfg"), 0);
  EXPECT_EQ(Err_Spiv(-6, 4, "job.cfg"), 0);
  // The NoExit form also copies the printed text, line feed included, into dst.
  EXPECT_EQ(Err_SpivNoExit(dst, -13, "job.cfg", "%XX00001"), 0);
  const std::string console = GetCapturedStdout();
  const std::string e1004 = "Error in reading 3\xF8 name of the file in the main configuration file top.cfg\n";
  const std::string e6 = "Error reading line 4 of cfg file job.cfg\n";
  const std::string e13 = "Error reading TAG of the .cfg file job.cfg or TAG \"%XX00001\" unknown\n";
  EXPECT_EQ(console, e1004 + e6 + e13);
  EXPECT_EQ(std::string(dst), e13);

  // -1002 and -1003 without ending the process: printed, logged, logs closed.
  CaptureStdout();
  // -1002 returns its own code, prints and logs its text, then closes both logs.
  EXPECT_EQ(Err_SpivNoExit(dst, -1002, "TPiv.cfg"), -1002);
  const std::string e1002 = "Critical error\nError in opening the main configuration file:\nTPiv.cfg\n";
  EXPECT_EQ(GetCapturedStdout(), e1002);
  EXPECT_EQ(std::string(dst), e1002);
  EXPECT_EQ(LogFileGen, nullptr);
  EXPECT_EQ(LogFileProve, nullptr);

  const std::vector<std::string> g = fileLines(gen);
  // Stamp, the three texts above, the three lines of the -1002 text and the closing stamp.
  ASSERT_EQ(g.size(), 8u);
  EXPECT_EQ(g[1] + "\n", e1004);
  EXPECT_EQ(g[5], "Error in opening the main configuration file:");
  EXPECT_TRUE(isGenStamp(g[7]));

  CaptureStdout();
  // With the logs already closed the text still reaches the console; a null dst is accepted, and a
  // null tag selects the other -1003 text.
  EXPECT_EQ(Err_SpivNoExit(dst, -1003, "SPiv.cfg", "%ZZ99999"), -1003);
  EXPECT_EQ(Err_SpivNoExit(nullptr, -1003, "SPiv.cfg", nullptr), -1003);
  EXPECT_EQ(GetCapturedStdout(), "Critical error\nReading TAG main cfg file SPiv.cfg or unidentified Tag %ZZ99999 \n\n"
                                 "Critical error\nReading first element in the main cfg fileSPiv.cfg \n\n");
  EXPECT_EQ(std::string(dst), "Critical error\nReading TAG main cfg file SPiv.cfg or unidentified Tag %ZZ99999 \n\n");
}

TEST(KyLogDeathTest, FatalTextsEndTheProcess) {
  // The threadsafe style runs each death statement in a freshly started copy of the test binary
  // instead of a plain fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit status keeps the low byte: -1002 & 0xff is 22 and -1003 & 0xff is 21.
  EXPECT_EXIT(Err_Spiv(-1002, "TPiv.cfg"), ::testing::ExitedWithCode(-1002 & 0xff), "");
  EXPECT_EXIT(Err_Spiv(-1003, "TPiv.cfg", nullptr), ::testing::ExitedWithCode(-1003 & 0xff), "");
  // An unopenable log makes InitGestErr end the process with status 255.
  EXPECT_EXIT(InitGestErr("/nonexistent-kovra-dir/Piv.log", "/nonexistent-kovra-dir/r.log", ""),
              ::testing::ExitedWithCode(255), "");
}

TEST(KyLog, KeyboardWithoutTerminal) {
  // Standard input becomes a pipe holding one byte: no terminal, so no key is
  // reported and the byte stays unread.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  // Standard input now reads from the pipe; the original descriptor is kept in saved for
  // restoring.
  ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);

  EXPECT_EQ(kbhit(), 0);
  EXPECT_EQ(_getchGnu(), EOF);

  int counter = 2;
  char name[] = "img.tif";
  CaptureStdout();
  // A counter above 1 is only decremented, without printing.
  EXPECT_EQ(WaitForErr(5, &counter, name), 0);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(GetCapturedStdout(), "");
  CaptureStdout();
  EXPECT_EQ(WaitForErr(5, &counter, name), 0);
  // The first argument 5 is reported as 6 tries, and the prompt is printed before waiting for a
  // key.
  EXPECT_EQ(GetCapturedStdout(), "Tried to save/read: img.tif \n6 times\n     Press s to stop any other to retry\n");
  EXPECT_EQ(counter, 0);  // no key to ask for a retry: stop

  ASSERT_EQ(dup2(saved, STDIN_FILENO), STDIN_FILENO);
  close(saved);
  char c = 0;
  // The byte is still in the pipe, proving neither kbhit nor _getchGnu consumed it.
  EXPECT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  close(fds[0]);
  close(fds[1]);
}

TEST(KyLog, ProcessorFeatures) {
  const int avx2 = getCPUInfo_AVX2();
  const int word = flagAVXSSE;
  ASSERT_NE(word, 0);
  // Bit 2 is SSE2, 4 SSE4, 1 AVX2, 8 AVX512F and 16 FMA; the AVX2-and-FMA3 query returns the word
  // masked with 17.
  EXPECT_EQ(getCPUInfo_SSE2(), word & 2);
  EXPECT_EQ(getCPUInfo_SSE4(), word & 4);
  EXPECT_EQ(avx2, word & 1);
  EXPECT_EQ(getCPUInfo_AVX2ANDFMA3(), word & 17);
  EXPECT_EQ(getCPUInfo_AVX512F(), word & 8);
  // Recomputing the flags must give the same word.
  setFlagAVXSSE();
  EXPECT_EQ(flagAVXSSE, word);
  // The word is 128 exactly when none of the five feature bits is set, which is why it is never
  // zero.
  EXPECT_EQ(word == 128, (word & 31) == 0);
#if defined(__x86_64__)
  __builtin_cpu_init();
  EXPECT_EQ(getCPUInfo_SSE2() != 0, __builtin_cpu_supports("sse2") != 0);
  EXPECT_EQ(getCPUInfo_SSE4() != 0, __builtin_cpu_supports("sse4.1") != 0);
  EXPECT_EQ((word & 16) != 0, __builtin_cpu_supports("fma") != 0);
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_NE(avx2, 0);
  }
  if (__builtin_cpu_supports("avx512f")) {
    EXPECT_NE(getCPUInfo_AVX512F(), 0);
  }
#else
  // Off x86-64 no feature is reported, so the word is 128 and every query returns zero.
  EXPECT_EQ(word, 128);
  EXPECT_EQ(getCPUInfo_SSE2() | getCPUInfo_SSE4() | getCPUInfo_AVX2() | getCPUInfo_AVX512F(), 0);
#endif
}
