/*
 * Tests for the processing-configuration readers: LeggiCfgPIVProc on the tagged list layout and
 * three older layouts, the window schedule built by ProgrammaDivisioni, and LeggiCfgPIV on the
 * main file. Each test reads a fixture from the proc data folder, or a variant of it with one line
 * replaced or the file cut short, written to a temporary file. The Proc wrapper holds the record
 * and releases its vectors when the test ends. Failing reads are expected to return minus the
 * number of the line that failed and to leave every vector pointer null.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "batch/cfgproc.h"
#include "batch/pivbatch.h"

namespace {

// Fixtures live under the proc subfolder of the test data folder set at build time.
std::string fixture(const std::string &name) {
  return std::string(KOVRA_TEST_DATA_DIR) + "/proc/" + name;
}

// The process id in the name keeps test processes running at the same time from writing the same
// file; within one process each variant of a fixture overwrites the previous one.
std::string tmpPath(const std::string &name) {
  return ::testing::TempDir() + "kovra_cfgproc_" + std::to_string(getpid()) + "_" + name;
}

// A missing fixture gives an empty vector, so variant then fails on lines.at or writes an empty
// file.
std::vector<std::string> fixtureLines(const std::string &name) {
  std::ifstream in(fixture(name));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

/* A copy of a fixture with line `number` (1-based) replaced, or the file
 * cut after line `keep` when text is null. */
std::string variant(const std::string &name, int number, const char *text, int keep = 0) {
  // number is only used when text is given, so cuts pass 0 for it; at() throws std::out_of_range
  // for a line beyond the file.
  std::vector<std::string> lines = fixtureLines(name);
  if (text) lines.at(number - 1) = text;
  if (keep) lines.resize(keep);
  const std::string path = tmpPath(name);
  std::ofstream out(path);
  for (auto &l : lines) out << l << "\n";
  return path;
}

// A null pointer gives an empty vector whatever n says, so a released vector compares equal to
// V().
std::vector<int> vec(const int *v, int n) { return v ? std::vector<int>(v, v + n) : std::vector<int>(); }
using V = std::vector<int>;

/* A record read from a file, released at the end of the test. */
struct Proc {
  // Value-initialized so every vector pointer starts null; DeallocaVecsIvar in the destructor then
  // frees only what the read allocated.
  PIV_Input p{};
  // -77 stays when the read never writes the extra destinations; the declaration order guarantees
  // they are set before rc's initializer runs the read.
  int e1 = -77, e2 = -77;  // before rc: filled by the read
  int rc;
  explicit Proc(const std::string &path, bool extras = false)
      : rc(LeggiCfgPIVProc(path.c_str(), &p, extras ? &e1 : nullptr, extras ? &e2 : nullptr)) {}
  ~Proc() { DeallocaVecsIvar(&p); }
  // Checks all nine schedule and flag vectors; failing tests use it to show the reader freed what
  // it had allocated before returning.
  bool vectorsReleased() const {
    return !p.HCellaVec && !p.WCellaVec && !p.HOverlapVec && !p.WOverlapVec &&
           !p.MaxDispInCCVec && !p.FlagCalcVelVec && !p.FlagWindowingVec &&
           !p.SemiDimCalcVelVec && !p.FlagDirectCorrVec;
  }
};

}  // namespace

// The tagged list layout with every value given as a bracketed list, checked field by field.
TEST(CfgProcN5, FullFormsGiveTheirValues) {
  Proc r(fixture("n5_lists.cfg"));
  ASSERT_EQ(r.rc, 0);
  const PIV_Input &p = r.p;
  // Only the first eight characters of TagProc are compared.
  EXPECT_EQ(std::string(p.TagProc, 8), "%Ky000N5");
  EXPECT_EQ(vec(p.HCellaVec, p.numHCellaVec), V({64, 32, 16}));
  EXPECT_EQ(vec(p.WCellaVec, p.numWCellaVec), V({64, 32, 16}));  // plain 32: a copy
  EXPECT_EQ(vec(p.HOverlapVec, p.numHOverlapVec), V({32, 16, 8}));
  EXPECT_EQ(vec(p.WOverlapVec, p.numWOverlapVec), V({32, 16, 8}));
  EXPECT_EQ(p.FlagBordo, 0);
  EXPECT_EQ(p.NIterazioni, 2);
  EXPECT_EQ(p.IntIniz, 3);
  EXPECT_EQ(p.FlagInt, 2);
  EXPECT_EQ(p.IntFin, 53);
  EXPECT_EQ(p.IntCorr, 1);
  EXPECT_EQ(p.IntVel, 53);
  EXPECT_EQ(p.FlagValid, 2);
  EXPECT_EQ(p.SemiDimValid, 1);
  EXPECT_FLOAT_EQ(p.SogliaMed, 2.0f);
  EXPECT_FLOAT_EQ(p.ErroreMed, 0.5f);
  EXPECT_EQ(p.PassoValid, 3);  // 2.5 rounds half up
  EXPECT_EQ(p.FlagAttivaValSN, 2);
  EXPECT_FLOAT_EQ(p.SogliaSN, 1.5f);
  EXPECT_FLOAT_EQ(p.SogliaFcl, 0.3f);
  EXPECT_EQ(p.FlagValidNog, 1);
  EXPECT_FLOAT_EQ(p.SogliaMedia, 0.1f);
  EXPECT_FLOAT_EQ(p.SogliaNumVet, 0.2f);
  EXPECT_FLOAT_EQ(p.SogliaNoise, 2.5f);
  EXPECT_FLOAT_EQ(p.SogliaStd, 3.5f);
  EXPECT_EQ(p.FlagCorrHart, 1);
  EXPECT_EQ(p.FlagSecMax, 0);
  EXPECT_EQ(p.FlagCorrezioneVel, 2);
  EXPECT_FLOAT_EQ(p.InfoSi, 1.5f);
  EXPECT_FLOAT_EQ(p.InfoNo, -1.0f);
  EXPECT_EQ(vec(p.FlagCalcVelVec, p.numFlagCalcVelVec), V({0, 2}));
  EXPECT_EQ(vec(p.FlagWindowingVec, p.numFlagWindowingVec), V({0, 0, 0, 2}));
  EXPECT_EQ(vec(p.SemiDimCalcVelVec, p.numSemiDimCalcVelVec), V({3}));
  EXPECT_EQ(vec(p.FlagDirectCorrVec, p.numFlagDirectCorrVec), V({0, 0, 1}));
  EXPECT_EQ(vec(p.MaxDispInCCVec, p.numMaxDispInCCVec), V({-2, -4}));
  EXPECT_EQ(p.numInitIt, 4);
  EXPECT_EQ(p.FlagSommaProd, 0);
  EXPECT_EQ(p.flagAdaptive, 1);
  EXPECT_FLOAT_EQ(p.MaxC, 0.8f);
  EXPECT_FLOAT_EQ(p.MinC, 0.2f);
  EXPECT_EQ(p.LarMin, 2);
  EXPECT_EQ(p.LarMax, 12);
  EXPECT_EQ(p.ItAtt, -1000);
  EXPECT_EQ(p.FlagFilt, 2);
  EXPECT_FLOAT_EQ(p.CutOffH, 20.0f);
  EXPECT_FLOAT_EQ(p.VelCutH, -1.5f);
  EXPECT_FLOAT_EQ(p.CutOffW, 22.0f);
  EXPECT_FLOAT_EQ(p.VelCutW, -2.5f);
  EXPECT_EQ(p.FlagRemNoise, 1);
  EXPECT_FLOAT_EQ(p.PercFc, 0.02f);
  EXPECT_FLOAT_EQ(p.PercCap, -1.05f);
  /* the scalars of the older layouts keep their defaults */
  EXPECT_EQ(p.FlagCalcVel, 0);
  EXPECT_EQ(p.FlagWindowing, 0);
  EXPECT_EQ(p.SemiDimCalcVel, 0);
  EXPECT_EQ(p.FlagDirectCorr, 1);
}

// The same layout with plain integers in the lines that accept them; fields fed by a plain value
// take the values listed here.
TEST(CfgProcN5, PlainIntegersWhereAllowed) {
  Proc r(fixture("n5_plain.cfg"));
  ASSERT_EQ(r.rc, 0);
  const PIV_Input &p = r.p;
  EXPECT_EQ(vec(p.WCellaVec, p.numWCellaVec), V({48, 24}));
  EXPECT_EQ(vec(p.WOverlapVec, p.numWOverlapVec), V({24, 12}));  // copy, not 7
  EXPECT_EQ(p.IntIniz, 53);
  EXPECT_EQ(p.FlagInt, 0);
  EXPECT_EQ(p.IntFin, 53);
  EXPECT_EQ(p.FlagValid, 0);
  EXPECT_EQ(p.SemiDimValid, 0);
  EXPECT_EQ(p.SogliaMed, 0.0f);
  EXPECT_EQ(p.ErroreMed, 0.0f);
  EXPECT_EQ(p.PassoValid, 1);
  EXPECT_EQ(p.FlagAttivaValSN, 0);
  EXPECT_EQ(p.SogliaSN, 0.0f);
  EXPECT_EQ(p.SogliaFcl, 0.0f);
  EXPECT_EQ(p.FlagValidNog, 0);
  EXPECT_EQ(p.SogliaMedia, 0.0f);
  EXPECT_EQ(p.SogliaNumVet, 0.0f);
  EXPECT_EQ(p.numInitIt, 3);  // MaxDispInCCVec is the longest vector
  EXPECT_EQ(p.flagAdaptive, 0);
  EXPECT_EQ(p.MaxC, 0.0f);
  EXPECT_EQ(p.MinC, 0.0f);
  EXPECT_EQ(p.LarMin, 16);
  EXPECT_EQ(p.LarMax, 16);
  EXPECT_EQ(p.ItAtt, 3);
  EXPECT_EQ(p.FlagFilt, 0);
  EXPECT_EQ(p.CutOffH, 0.0f);
  EXPECT_EQ(p.VelCutW, 0.0f);
  EXPECT_EQ(p.FlagRemNoise, 0);
  EXPECT_EQ(p.PercFc, 0.0f);
  EXPECT_FLOAT_EQ(p.PercCap, -1.05f);
}

// Each case replaces one line of n5_lists.cfg; a successful read is checked through the case's
// value function, a failing one by its code and by all vectors being released.
TEST(CfgProcN5, SingleLineVariants) {
  struct Case {
    int line;
    const char *text;
    int rc;
    int (*value)(const PIV_Input &);
    double want;
  } cases[] = {
      {9, "53, one interpolation code", 0, [](const PIV_Input &p) { return p.IntIniz * 1000 + p.FlagInt * 100 + p.IntFin - 53053; }, 0},
      {12, "[2 1 2.0 0.5 0.4], x", 0, [](const PIV_Input &p) { return p.PassoValid; }, 1},
      {12, "[2 1 2.0 0.5], x", 0, [](const PIV_Input &p) { return p.PassoValid; }, 1},
      {28, "3, ItAtt", 0, [](const PIV_Input &p) { return p.ItAtt; }, 3},
      {31, "[1 1.05], x", 0, [](const PIV_Input &p) { return (int)(p.PercCap * 1000); }, 1050},
      {31, "[0 -0.5], x", 0, [](const PIV_Input &p) { return (int)(p.PercCap * 1000); }, -500},
      {31, "[0.4 2], s rounds to 0", 0, [](const PIV_Input &p) { return (int)(p.PercCap * 1000); }, -2000},
      /* failures: minus the line number */
      {9, "[3 53], two codes", -9, nullptr, 0},
      {12, "[2 1 2.0], three numbers", -12, nullptr, 0},
      {12, "[2 1 2.0 0.5 1 1], six numbers", -12, nullptr, 0},
      {15, "7, plain integer not allowed here", -15, nullptr, 0},
      {21, "5, plain integer not allowed here", -21, nullptr, 0},
      {3, "32, plain integer not allowed here", -3, nullptr, 0},
      {5, "[32 x 8], not a number", -5, nullptr, 0},
      {8, "abc, not a number", -8, nullptr, 0},
      {16, "1 no comma", -16, nullptr, 0},
      {27, "[1 0.8 0.2 1e300 12], too large for an int", -27, nullptr, 0},
  };
  // One record per case, so the destructor releases each read before the next case.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Proc r(variant("n5_lists.cfg", c.line, c.text));
    EXPECT_EQ(r.rc, c.rc);
    if (c.rc == 0) {
      // The expected values are whole numbers, so the double want is compared as an int; PercCap
      // is scaled by 1000 above for the same reason, e.g. 1.05 gives 1050.
      EXPECT_EQ(c.value(r.p), (int)c.want);
    } else {
      EXPECT_TRUE(r.vectorsReleased());
    }
  }
}

// A file that ends early is a failure of the first missing line, not of the last line read.
TEST(CfgProcN5, FileEndingEarly) {
  /* cut after the comment on line 20: the next value line would be 21 */
  Proc r(variant("n5_lists.cfg", 0, nullptr, 20));
  EXPECT_EQ(r.rc, -21);
  EXPECT_TRUE(r.vectorsReleased());
  Proc r2(variant("n5_lists.cfg", 0, nullptr, 30));
  EXPECT_EQ(r2.rc, -31);
}

TEST(CfgProcOlder, PresetLayout) {
  Proc r(fixture("d3_preset5.cfg"));
  ASSERT_EQ(r.rc, 0);
  const PIV_Input &p = r.p;
  EXPECT_EQ(vec(p.HCellaVec, p.numHCellaVec), V({64, 32, 32}));
  EXPECT_EQ(vec(p.WOverlapVec, p.numWOverlapVec), V({32, 16, 16}));
  EXPECT_EQ(p.FlagBordo, 1);
  EXPECT_EQ(p.IntIniz, 57);
  EXPECT_EQ(p.IntFin, 57);
  EXPECT_EQ(p.IntVel, 53);
  EXPECT_EQ(p.NIterazioni, 20);
  EXPECT_EQ(p.FlagCalcVel, 2);
  EXPECT_EQ(p.FlagWindowing, 2);
  EXPECT_EQ(p.SemiDimCalcVel, 5);  // -5 made adaptive
  EXPECT_EQ(p.flagAdaptive, 5);
  EXPECT_EQ(p.numInitIt, 3);
  EXPECT_EQ(vec(p.MaxDispInCCVec, p.numMaxDispInCCVec), V({-2, -4}));
  EXPECT_EQ(vec(p.FlagCalcVelVec, p.numFlagCalcVelVec), V({2}));
  EXPECT_EQ(vec(p.SemiDimCalcVelVec, p.numSemiDimCalcVelVec), V({5}));
  EXPECT_EQ(vec(p.FlagDirectCorrVec, p.numFlagDirectCorrVec), V({0, 0, 1}));
  EXPECT_EQ(vec(p.FlagWindowingVec, p.numFlagWindowingVec), V({2}));

  struct Preset {
    const char *line;
    int intIniz, intFin, intVel, nIt, calcVel, semiDim;
  } presets[] = {
      {"0, preset", 3, 3, 1, 0, 0, 0},   {"1, preset", 1, 1, 1, 1, 0, 0},
      {"2, preset", 53, 53, 52, 2, 0, 0}, {"3, preset", 57, 57, 53, 2, 2, 0},
      {"4, preset", 57, 57, 53, 20, 2, 3}, {"9, preset", 1, 1, 1, 0, 0, 0},
  };
  for (const Preset &q : presets) {
    SCOPED_TRACE(q.line);
    Proc v(variant("d3_preset5.cfg", 7, q.line));
    ASSERT_EQ(v.rc, 0);
    EXPECT_EQ(v.p.IntIniz, q.intIniz);
    EXPECT_EQ(v.p.IntFin, q.intFin);
    EXPECT_EQ(v.p.IntVel, q.intVel);
    EXPECT_EQ(v.p.NIterazioni, q.nIt);
    EXPECT_EQ(v.p.FlagCalcVel, q.calcVel);
    EXPECT_EQ(v.p.SemiDimCalcVel, q.semiDim);
    EXPECT_EQ(v.p.flagAdaptive, 0);
  }
}

// The simple layout with its optional blocks present.
TEST(CfgProcOlder, SimpleLayoutWithBlocks) {
  Proc r(fixture("i3_blocks.cfg"));
  ASSERT_EQ(r.rc, 0);
  const PIV_Input &p = r.p;
  EXPECT_EQ(p.IntIniz, 3);
  EXPECT_EQ(p.IntFin, 53);
  EXPECT_EQ(p.FlagInt, 1);
  EXPECT_EQ(p.IntCorr, 2);
  EXPECT_EQ(p.IntVel, 52);
  EXPECT_EQ(p.NIterazioni, 4);
  EXPECT_EQ(p.FlagValid, 1);
  EXPECT_EQ(p.SemiDimValid, 2);
  EXPECT_FLOAT_EQ(p.SogliaMed, 1.75f);
  EXPECT_FLOAT_EQ(p.ErroreMed, 0.25f);
  EXPECT_EQ(p.FlagAttivaValSN, 1);
  EXPECT_FLOAT_EQ(p.SogliaSN, 1.25f);
  EXPECT_FLOAT_EQ(p.SogliaFcl, 0.5f);
  EXPECT_EQ(p.FlagSecMax, 0);
  EXPECT_EQ(p.FlagCorrezioneVel, 2);
  EXPECT_FLOAT_EQ(p.SogliaNoise, 4.5f);
  EXPECT_FLOAT_EQ(p.SogliaStd, 5.5f);
  EXPECT_EQ(p.FlagCalcVel, 1);
  EXPECT_EQ(p.FlagWindowing, -2);
  EXPECT_EQ(p.SemiDimCalcVel, 4);
  EXPECT_EQ(p.flagAdaptive, 4);
  /* three refinement passes, FlagDirectCorr 2, FlagWindowing -2 */
  EXPECT_EQ(p.numInitIt, 3);
  EXPECT_EQ(vec(p.FlagDirectCorrVec, p.numFlagDirectCorrVec), V({0, 0, 0, 1}));
  EXPECT_EQ(vec(p.FlagWindowingVec, p.numFlagWindowingVec), V({0, 0, 0, 2}));
  EXPECT_EQ(vec(p.FlagCalcVelVec, p.numFlagCalcVelVec), V({1}));
  EXPECT_EQ(vec(p.SemiDimCalcVelVec, p.numSemiDimCalcVelVec), V({4}));

  /* the velocity block cut short: minus the number of the missing line */
  Proc cut(variant("i3_blocks.cfg", 0, nullptr, 30));
  EXPECT_EQ(cut.rc, -31);
  EXPECT_TRUE(cut.vectorsReleased());
}

// The simple layout with blocks marked as skipped: their fields keep the defaults and the vectors
// hold a single entry.
TEST(CfgProcOlder, SimpleLayoutSkipsUnreadLines) {
  Proc r(fixture("i3_skipped.cfg"));
  ASSERT_EQ(r.rc, 0);
  const PIV_Input &p = r.p;
  EXPECT_EQ(p.FlagValid, 2);  // defaults: the block was skipped
  EXPECT_FLOAT_EQ(p.SogliaSN, 1.5f);
  EXPECT_EQ(p.numInitIt, 1);
  EXPECT_EQ(vec(p.FlagDirectCorrVec, p.numFlagDirectCorrVec), V({0}));
  EXPECT_EQ(vec(p.FlagWindowingVec, p.numFlagWindowingVec), V({0}));
  EXPECT_EQ(p.flagAdaptive, 0);
  /* a skipped line still needs its comma */
  Proc bad(variant("i3_skipped.cfg", 20, "x skipped without a comma"));
  EXPECT_EQ(bad.rc, -20);
}

// The complete layout with the velocity block skipped and the filter block read after it.
TEST(CfgProcOlder, CompleteLayoutBlocks) {
  Proc r(fixture("n3_blocks.cfg"));
  ASSERT_EQ(r.rc, 0);
  const PIV_Input &p = r.p;
  EXPECT_EQ(p.FlagValid, 2);
  EXPECT_FLOAT_EQ(p.SogliaMed, 2.5f);
  EXPECT_FLOAT_EQ(p.SogliaFcl, 0.25f);
  EXPECT_EQ(p.FlagValidNog, 1);
  EXPECT_FLOAT_EQ(p.SogliaMedia, 0.5f);
  EXPECT_FLOAT_EQ(p.SogliaNumVet, 0.125f);
  EXPECT_EQ(p.FlagCorrHart, 1);
  EXPECT_FLOAT_EQ(p.InfoSi, 2.0f);
  EXPECT_FLOAT_EQ(p.InfoNo, 0.5f);
  /* velocity block skipped (eight lines): defaults */
  EXPECT_FLOAT_EQ(p.MaxC, 0.75f);
  EXPECT_EQ(p.LarMax, 16);
  EXPECT_EQ(p.ItAtt, -1000);
  /* filter block, read after the eight skipped lines */
  EXPECT_EQ(p.FlagFilt, 1);
  EXPECT_FLOAT_EQ(p.CutOffH, 10.0f);
  EXPECT_FLOAT_EQ(p.VelCutH, -0.5f);
  EXPECT_FLOAT_EQ(p.CutOffW, 12.0f);
  EXPECT_FLOAT_EQ(p.VelCutW, -0.75f);
  EXPECT_EQ(p.FlagRemNoise, -2);
  EXPECT_FLOAT_EQ(p.PercFc, 0.03f);
  EXPECT_FLOAT_EQ(p.PercCap, 0.5f);
  EXPECT_EQ(p.numInitIt, 2);
  EXPECT_EQ(vec(p.FlagDirectCorrVec, p.numFlagDirectCorrVec), V({0}));
}

// The oldest layout, read with both extra destinations so its last two lines fill e1 and e2.
TEST(CfgProcOlder, OldestLayoutSchedule) {
  Proc r(fixture("old.cfg"), true);
  ASSERT_EQ(r.rc, 0);
  const PIV_Input &p = r.p;
  EXPECT_EQ(vec(p.HCellaVec, p.numHCellaVec), V({64, 32, 16}));
  EXPECT_EQ(vec(p.WCellaVec, p.numWCellaVec), V({64, 32, 16}));
  EXPECT_EQ(vec(p.HOverlapVec, p.numHOverlapVec), V({32, 32, 16}));
  EXPECT_EQ(vec(p.WOverlapVec, p.numWOverlapVec), V({32, 32, 16}));
  EXPECT_EQ(p.numInitIt, 3);
  EXPECT_EQ(p.SemiDimValid, 2);  // code 8: 8 / 6 + 1
  EXPECT_EQ(p.FlagValid, 1);     // r = 2
  EXPECT_EQ(p.FlagSecMax, 1);
  EXPECT_EQ(p.FlagValidNog, 0);
  EXPECT_EQ(p.FlagAttivaValSN, 1);  // s = 1.3 > 1
  EXPECT_FLOAT_EQ(p.SogliaSN, 1.3f);
  EXPECT_FLOAT_EQ(p.SogliaMed, 2.25f);
  EXPECT_EQ(p.IntIniz, 3);
  EXPECT_EQ(p.IntFin, 53);
  EXPECT_EQ(p.FlagCalcVel, 2);
  EXPECT_EQ(p.SemiDimCalcVel, 3);
  EXPECT_EQ(p.flagAdaptive, 3);
  EXPECT_EQ(p.NIterazioni, 2);
  EXPECT_EQ(p.ItAtt, 7);
  EXPECT_FLOAT_EQ(p.PercCap, -0.001f);
  EXPECT_EQ(r.e1, 11);
  EXPECT_EQ(r.e2, 12);
  EXPECT_EQ(vec(p.FlagCalcVelVec, p.numFlagCalcVelVec), V({2}));
  EXPECT_EQ(vec(p.SemiDimCalcVelVec, p.numSemiDimCalcVelVec), V({3}));
  EXPECT_EQ(vec(p.MaxDispInCCVec, p.numMaxDispInCCVec), V({-2, -4}));
  EXPECT_EQ(vec(p.FlagDirectCorrVec, p.numFlagDirectCorrVec), V({0}));

  /* without extra destinations the last two lines are not read */
  Proc noExtra(variant("old.cfg", 0, nullptr, 49));
  EXPECT_EQ(noExtra.rc, 0);
  Proc wantsExtra(variant("old.cfg", 0, nullptr, 49), true);
  EXPECT_EQ(wantsExtra.rc, -50);
  EXPECT_TRUE(wantsExtra.vectorsReleased());

  /* validation code (line 14) and signal-to-noise switch (line 15) */
  struct Code {
    const char *line;
    int semiDim, valid, nog, secMax;
  } codes[] = {
      {"0, v", 1, 0, 0, 1},  {"3, v", 1, 0, 1, 1},  {"4, v", 1, 2, 0, 0},
      {"7, v", 2, 1, 0, 0},  {"11, v", 2, 2, 0, 1}, {"-2, v", 1, 1, 0, 0},
  };
  // The rows agree with SemiDimValid = code / 6 + 1 in integer division, e.g. 11 gives 2 and -2
  // gives 0 + 1 = 1.
  for (const Code &c : codes) {
    SCOPED_TRACE(c.line);
    Proc v(variant("old.cfg", 14, c.line));
    ASSERT_EQ(v.rc, 0);
    EXPECT_EQ(v.p.SemiDimValid, c.semiDim);
    EXPECT_EQ(v.p.FlagValid, c.valid);
    EXPECT_EQ(v.p.FlagValidNog, c.nog);
    EXPECT_EQ(v.p.FlagSecMax, c.secMax);
  }
  // A negative switch turns the signal-to-noise check off and keeps the value as SogliaSN.
  Proc off(variant("old.cfg", 15, "-1, s"));
  EXPECT_EQ(off.p.FlagAttivaValSN, 0);
  EXPECT_FLOAT_EQ(off.p.SogliaSN, -1.0f);
  // 0.6 selects mode 2, stores 0.6 as SogliaFcl and sets SogliaSN to 1.001.
  Proc fcl(variant("old.cfg", 15, "0.6, s"));
  EXPECT_EQ(fcl.p.FlagAttivaValSN, 2);
  EXPECT_FLOAT_EQ(fcl.p.SogliaFcl, 0.6f);
  EXPECT_FLOAT_EQ(fcl.p.SogliaSN, 1.001f);

  /* a final window of 0 cannot make a schedule */
  Proc zero(variant("old.cfg", 4, "0, Hf"));
  EXPECT_EQ(zero.rc, CFGPROC_ERR_SCHEDULE);
  EXPECT_TRUE(zero.vectorsReleased());
}

// Argument order is Sh, Sw, Fh, Fw, Hf, Wf, Hi, Wi, R, Q, P; each case lists the expected cell
// heights, widths and both overlap vectors.
TEST(CfgProcSchedule, WindowAndStepSchedules) {
  struct Case {
    int Sh, Sw, Fh, Fw, Hf, Wf, Hi, Wi, R, Q, P, nIt;
    V H, W, HO, WO;
  } cases[] = {
      /* the two-step refinement with the initial steps kept */
      {32, 32, 16, 16, 16, 16, 64, 64, 0, 0, 0, 2, {64, 32, 16}, {64, 32, 16}, {32, 32, 16},
       {32, 32, 16}},
      /* steps scheduled (P 2), one final pass with the initial window (R 1),
       * final steps finer than the final window: one more refinement pass */
      {48, 48, 8, 8, 16, 16, 64, 64, 1, 0, 2, 3, {64, 32, 16, 16, 16, 16, 64},
       {64, 32, 16, 16, 16, 16, 64}, {64, 32, 16, 48, 48, 8, 8}, {64, 32, 16, 48, 48, 8, 8}},
      /* Q 1 keeps the initial window; ratio 3 needs two steps */
      {24, 24, 16, 16, 16, 16, 48, 48, 0, 1, 0, 1, {48, 48, 48}, {48, 48, 48}, {24, 24, 16},
       {24, 24, 16}},
      /* equal initial and final width: one pass fewer */
      {16, 16, 16, 16, 32, 32, 32, 32, 0, 0, 0, 2, {32, 32}, {32, 32}, {16, 16}, {16, 16}},
  };
  for (const Case &c : cases) {
    PIV_Input p{};
    // The iteration count is an input of the schedule, so it is set before the call.
    p.NIterazioni = c.nIt;
    ASSERT_EQ(ProgrammaDivisioni(&p, c.Sh, c.Sw, c.Fh, c.Fw, c.Hf, c.Wf, c.Hi, c.Wi, c.R, c.Q, c.P),
              0);
    EXPECT_EQ(vec(p.HCellaVec, p.numHCellaVec), c.H);
    EXPECT_EQ(vec(p.WCellaVec, p.numWCellaVec), c.W);
    EXPECT_EQ(vec(p.HOverlapVec, p.numHOverlapVec), c.HO);
    EXPECT_EQ(vec(p.WOverlapVec, p.numWOverlapVec), c.WO);
    // Released per case because p is a plain record here, not a Proc.
    DeallocaVecsIvar(&p);
  }
  // A final height of 0 gives CFGPROC_ERR_SCHEDULE and leaves no vector allocated.
  PIV_Input p{};
  EXPECT_EQ(ProgrammaDivisioni(&p, 1, 1, 1, 1, 0, 16, 64, 64, 0, 0, 0), CFGPROC_ERR_SCHEDULE);
  EXPECT_EQ(p.HCellaVec, nullptr);
}

// A missing file gives -1000, an empty file -1, an unknown or short tag -2000, and a known tag
// with nothing after it -2 for its missing first value line.
TEST(CfgProcErrors, FileAndTag) {
  {
    Proc r(tmpPath("does_not_exist.cfg"));
    EXPECT_EQ(r.rc, -1000);
  }
  struct Case {
    const char *text;
    int rc;
  } cases[] = {
      {"", -1},
      {"%Ky99999 unknown\n16, x\n", -2000},
      {"%Ky00\n", -2000},
      {"%Ky000N4\n", -2000},
      {"%Ky000N5\n", -2},  // tag only: the first value line is missing
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // One path is reused for every case and removed after each read.
    const std::string path = tmpPath("tag.cfg");
    {
      std::ofstream out(path);
      out << c.text;
    }
    Proc r(path);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_TRUE(r.vectorsReleased());
    std::remove(path.c_str());
  }
}

/* A value that is not wholly a number of its type and range is a reading
 * error of its line, in every layout; free text after a blank is not. */
TEST(CfgProcErrors, ValuesThatAreNotWholeNumbersFailWithTheirLine) {
  struct Case {
    const char *fixture;
    int line;
    const char *text;
    int rc;
  } cases[] = {
      {"old.cfg", 3, "4294967306, Wi", -3},     // wraps to 10 as a plain conversion
      {"old.cfg", 2, "64.5, Hi", -2},           // a fraction for an integer
      {"old.cfg", 16, "2.25O, SogliaMed", -16},  // a letter glued to a real
      {"old.cfg", 16, "nan, SogliaMed", -16},
      {"old.cfg", 2, "64 px, Hi", 0},           // free text after a blank
      {"n5_lists.cfg", 3, "[64 32e1 16], HCellaVec", -3},
      {"n5_lists.cfg", 8, "2e0, NIterazioni", -8},
      /* reals kept in single precision: beyond its range is not a number of
       * the field (it would be stored as infinity) */
      {"old.cfg", 16, "1e39, SogliaMed", -16},
      {"old.cfg", 16, "3.4e38, SogliaMed", 0},
      {"old.cfg", 15, "-1e39, S/N switch", -15},
      {"n5_lists.cfg", 13, "[2 1e39 0.3], FlagAttivaValSN SogliaSN SogliaFcl", -13},
      {"n5_lists.cfg", 27, "[1 0.8 -4e38 2 12], flagAdaptive MaxC MinC LarMin LarMax", -27},
  };
  // Extras are requested so old.cfg is read to its end and a failing line cannot be hidden by a
  // shorter read.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Proc r(variant(c.fixture, c.line, c.text), true);
    EXPECT_EQ(r.rc, c.rc);
    // Only failing reads need their vectors released; successful ones are released by Proc.
    if (c.rc != 0) {
      EXPECT_TRUE(r.vectorsReleased());
    }
  }
}

/* The 2D job's main file: a dt of "1O000" (letter O) would run with dt = 1
 * and velocities 10^4 times too large; it is an error of its line. */
TEST(CfgProcErrors, MainFileRefusesATimeStepWithALetterInIt) {
  // The file is rewritten by each call of read with only the dt line changed.
  const std::string path = tmpPath("main.cfg");
  // p.dt starts at 5 so the returned value shows what the read stored.
  auto read = [&](const char *dt) {
    std::ofstream(path) << "%Ky00002 main\n1, first\n4, last\n4, digits\nimg, root\n./, dir\n.png, ext\n"
                        << "out, root\n./, dir\n.plt, ext\n1, mode\n1.0, RisX\n% resolution comment\n"
                        << "1.0, RisY\n" << dt << ", dt\n64, ImgH\n64, ImgW\n0, row\n0, col\n"
                        << "proc.cfg, processing\n0, rot\n0, rotvel\n0, mirror\n0, sign\n0, log\n"
                        << "0, stat\n1, tec\n1, fields\n";
    PivCfgMain m{};
    PivCfgTransform t{};
    // m and t receive the main and transform settings; only rc and p.dt are checked.
    PIV_Input p{};
    p.dt = 5.0f;
    FILE *f = fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr);
    const int rc = LeggiCfgPIV(f, &m, &p, &t);
    if (rc == 0) fclose(f);  // a failing read closes the file itself
    return std::make_pair(rc, p.dt);
  };
  EXPECT_EQ(read("10000"), std::make_pair(0, 10000.0f));
  EXPECT_EQ(read("1O000").first, -15);  // the dt line, comment line counted
  EXPECT_EQ(read("1e39").first, -15);   // would be stored as an infinite dt
  EXPECT_EQ(read("").second, 0.0f);     // an empty dt line stores 0, as it always has
  std::remove(path.c_str());
}

/* Reading into a record that already holds vectors releases them first (the
 * sanitizer build reports the blocks of the first read otherwise). */
TEST(CfgProcErrors, SecondReadReleasesTheFirstVectors) {
  // The first read fills the vectors; the second read into the same record must release them
  // before allocating again.
  Proc r(fixture("n5_lists.cfg"));
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(LeggiCfgPIVProc(fixture("n5_lists.cfg").c_str(), &r.p, nullptr, nullptr), 0);
  EXPECT_EQ(vec(r.p.HCellaVec, r.p.numHCellaVec), V({64, 32, 16}));
  const std::string bad = tmpPath("bad_after_good.cfg");
  {
    std::ofstream out(bad);
    out << "%Ky99999\n";
  }
  // A read that fails on its tag after a good read still leaves every vector released.
  EXPECT_EQ(LeggiCfgPIVProc(bad.c_str(), &r.p, nullptr, nullptr), -2000);
  EXPECT_TRUE(r.vectorsReleased());
  std::remove(bad.c_str());
}
