/*
 * Tests the Tecplot writers by writing small fields whose values encode their own row and column,
 * reading them back with Tecinput and checking names, sizes and values, as well as the error codes
 * for targets that cannot be written. Mats builds 1-based matrices and frees them all when it goes
 * out of scope. Read parses a file in its constructor and frees Tecinput's arrays in its
 * destructor, so each Read must be made after the write it checks. Tec and TecVarint are checked
 * against their exact text output.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/amalloc.h"
#include "core/tecplot.h"
#include "batch/tecout.h"

namespace {

std::string tmpPath(const std::string &name) {
  // The process id keeps concurrent runs of the test binary from sharing files in the temporary
  // directory.
  return ::testing::TempDir() + "kovra_tecout_" + std::to_string(getpid()) + "_" + name;
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string &path) { return std::ifstream(path).good(); }

/* 1-based matrices of (rows + 1) x (cols + 1) with m[r][c] = base + 10 r + c. */
struct Mats {
  std::vector<Vok_Real **> all;
  // Allocates one extra row and column so indices run from 1, and fills only those; base 300 at
  // row 2, column 3 gives 323.
  Vok_Real **make(int rows, int cols, float base) {
    Vok_Real **m = KyAlloc2D<Vok_Real>(rows + 1, cols + 1);
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) m[r][c] = base + 10.0f * r + c;
    all.push_back(m);
    return m;
  }
  ~Mats() {
    for (auto &m : all) KyFree(m);
  }
};

struct Read {
  char **names = nullptr;
  float ***vars = nullptr;
  int I = 0, J = 0, nvar = 0, rc;
  // rc keeps Tecinput's return code; the tests check it before trusting names, sizes or values.
  explicit Read(const std::string &path) : rc(Tecinput(path.c_str(), &names, &I, &J, &vars, &nvar)) {}
  ~Read() { DeallocTecinput(names, vars, nvar); }
  std::vector<std::string> varNames() const {
    std::vector<std::string> v;
    // Index 0 holds the title, so the variable names are read from 1 to nvar.
    for (int k = 1; k <= nvar; ++k) v.push_back(names[k]);
    return v;
  }
};

using S = std::vector<std::string>;

}  // namespace

TEST(TecOutVar, FieldReadsBackWithItsVariables) {
  const int cols = 4, rows = 3;
  Mats m;
  OutputVar o{};
  o.NCol = cols;
  o.NRig = rows;
  o.x = m.make(rows, cols, 100);
  o.y = m.make(rows, cols, 200);
  o.u = m.make(rows, cols, 300);
  o.v = m.make(rows, cols, 400);
  o.sn = m.make(rows, cols, 500);
  o.Info = m.make(rows, cols, 600);
  const std::string path = tmpPath("field.plt");
  for (int format : {0, 1}) {
    SCOPED_TRACE(format ? "text" : "binary");
    ASSERT_EQ(WTecoutVar(&o, path.c_str(), 0, format), 0);
    Read r(path);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.varNames(), S({"x", "y", "u", "v", "SN", "Info"}));
    // With six variables, both index 0 and index 7 hold the title, which is the file's path.
    EXPECT_EQ(r.names[0], path);
    EXPECT_EQ(r.names[7], path);
    ASSERT_EQ(r.I, cols);
    ASSERT_EQ(r.J, rows);
    const float base[] = {100, 200, 300, 400, 500, 600};
    // Each vars[k] is indexed [row][column] from 1, matching the source matrices, so both formats
    // must round-trip every value exactly.
    for (int k = 0; k < 6; ++k)
      for (int j = 1; j <= rows; ++j)
        for (int i = 1; i <= cols; ++i) EXPECT_EQ(r.vars[k][j][i], base[k] + 10.0f * j + i);
  }

  /* stereo fields: eight variables */
  o.z = m.make(rows, cols, 700);
  o.w = m.make(rows, cols, 800);
  // Flags 4 adds z and w, placing z after y and w after v.
  ASSERT_EQ(WTecoutVar(&o, path.c_str(), 4, 0), 0);
  Read r(path);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.varNames(), S({"x", "y", "z", "u", "v", "w", "SN", "Info"}));
  // vars[2] is z, and row 3, column 4 gives 700 + 34.
  EXPECT_EQ(r.vars[2][3][4], 700.0f + 34);
  EXPECT_EQ(r.vars[5][1][1], 800.0f + 11);
  std::remove(path.c_str());
}

TEST(TecOutVar, Failures) {
  Mats m;
  OutputVar o{};
  o.NCol = 2;
  o.NRig = 2;
  o.x = m.make(2, 2, 0);
  o.y = m.make(2, 2, 0);
  o.u = m.make(2, 2, 0);
  o.v = m.make(2, 2, 0);
  o.sn = m.make(2, 2, 0);
  o.Info = m.make(2, 2, 0);
  // Opening /dev/full succeeds but writing to it fails, so each format must notice the failed
  // write.
  EXPECT_EQ(WTecoutVar(&o, "/dev/full", 0, 0), TECOUT_ERR_FILE);
  EXPECT_EQ(WTecoutVar(&o, "/dev/full", 0, 1), TECOUT_ERR_FILE);
  EXPECT_EQ(WTecoutVar(&o, tmpPath("no/dir/f.plt").c_str(), 0, 0), TECOUT_ERR_FILE);
  const std::string longPath = tmpPath(std::string(1100, 'p'));
  // This over-long path is reported as a string error, not as a file error.
  EXPECT_EQ(WTecoutVar(&o, longPath.c_str(), 0, 0), TECOUT_ERR_STRING);
  /* flags 4 without the stereo matrices */
  const std::string path = tmpPath("nostereo.plt");
  // z and w are still unset, so stereo output fails and must not leave a partial file.
  EXPECT_EQ(WTecoutVar(&o, path.c_str(), 4, 0), TECOUT_ERR_FILE);
  EXPECT_FALSE(exists(path));
}

TEST(TecOutStat, VariableSetsByMode) {
  const int cols = 3, rows = 2;
  Mats m;
  StatVar st{};
  st.NCol = cols;
  st.NRig = rows;
  Vok_Real ***fields[] = {&st.x,   &st.y,      &st.u,   &st.v,   &st.uup, &st.vvp, &st.uvp,
                          &st.NumVet, &st.w, &st.wwp, &st.vwp, &st.uwp, &st.z};
  float base = 0;
  // The bases are assigned 100, 200, … in list order, so u gets 300, which the check on u relies
  // on.
  for (Vok_Real ***f : fields) *f = m.make(rows, cols, base += 100);
  const std::string path = tmpPath("stat.plt");
  struct Case {
    int flags;
    S names;
  } cases[] = {
      {4 | 2 | 1,
       {"x", "y", "z", "u", "v", "w", "uup", "vvp", "wwp", "uvp", "uwp", "vwp", "NumVet"}},
      {1, {"x", "y", "u", "v", "uup", "vvp", "uvp", "NumVet"}},
      {3, {"x", "y", "u", "v", "uup", "vvp", "uvp", "NumVet"}},
      {2, {"x", "y", "z", "u", "v", "NumVet"}},
  };
  // As the cases show, flags 3 writes the same names as 1, while 2 alone writes z but no second
  // moments.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    ASSERT_EQ(WTecoutStat(&st, path.c_str(), c.flags, 0), 0);
    Read r(path);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.varNames(), c.names);
    EXPECT_EQ(r.I, cols);
    EXPECT_EQ(r.J, rows);
    /* the "u" column holds the u matrix */
    int ui = 0;
    while (c.names[ui] != "u") ++ui;
    EXPECT_EQ(r.vars[ui][2][3], 300.0f + 23);
  }
  std::remove(path.c_str());
  // Flags 8 is refused without creating a file.
  EXPECT_EQ(WTecoutStat(&st, path.c_str(), 8, 0), TECOUT_ERR_FILE);
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(WTecoutStat(&st, "/dev/full", 1, 1), TECOUT_ERR_FILE);
}

TEST(TecOutDump, TextLayouts) {
  Mats m;
  Vok_Real **g = m.make(2, 3, 0);  // 1-based
  const std::string path = tmpPath("dump.dat");
  // X and Y are the 0-based column and row, with the column varying fastest; g[1][1] = 11 comes
  // first.
  ASSERT_EQ(Tec(path.c_str(), 3, 2, g, 1), 0);
  const std::string head = "TITLE=\"" + path + "\"\nVARIABLES=\"X\",\"Y\",\"G\" \n" +
                           "ZONE T=\"Velocity field\", I=3, J=2\n";
  EXPECT_EQ(slurp(path), head +
                             "  0   0 11  \n  1   0 12  \n  2   0 13  \n"
                             "  0   1 21  \n  1   1 22  \n  2   1 23  \n");
  /* 0-based: element [0][0] first */
  ASSERT_EQ(Tec(path.c_str(), 2, 1, g + 1, 0), 0);
  // Starting at g + 1 with flag 0 begins at row 1, column 0, so g[1][1] = 11 is the second value;
  // the substring keeps the last four header characters, since only J changes.
  EXPECT_EQ(slurp(path).substr(head.size() - 4), "J=1\n  0   0 0  \n  1   0 11  \n");

  PIV_State s{};
  s.NCol = 2;
  s.NRig = 1;
  s.u = m.make(1, 2, 100);
  s.v = m.make(1, 2, 200);
  s.sn = m.make(1, 2, 300);
  s.Info = m.make(1, 2, 400);
  ASSERT_EQ(TecVarint(path.c_str(), &s), 0);
  EXPECT_EQ(slurp(path), "TITLE=\"" + path +
                             "\"\nVARIABLES=\"X\",\"Y\",\"u\",\"v\",\"SN\",\"Info\" \n"
                             "ZONE T=\"Velocity field\", I=2, J=1\n"
                             "  0   0 111 211 311 411  \n  1   0 112 212 312 412  \n");
  EXPECT_EQ(Tec("/dev/full", 3, 2, g, 1), TECOUT_ERR_FILE);
  // A missing directory yields -1, not TECOUT_ERR_FILE.
  EXPECT_EQ(Tec(tmpPath("no/dir/x").c_str(), 3, 2, g, 1), -1);
  s.sn = nullptr;
  // With SN unset, TecVarint also returns -1.
  EXPECT_EQ(TecVarint(path.c_str(), &s), -1);
  std::remove(path.c_str());
}
