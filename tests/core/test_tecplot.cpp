/*
 * Checks the Tecplot-style writers and readers and the grid, profile and particle dumps. Writers
 * are pinned byte for byte against strings or against buffers built with Bytes, which encodes
 * integers and floats little-endian; readers are checked by round trips and by crafted files that
 * must each give a particular error code. Fields builds 1-based fields with a border of one cell,
 * Names turns strings into the char** name table, title first and zone last, and Read2D calls
 * Tecinput in its constructor and frees the result in its destructor. Write failures are forced
 * with /dev/full and a nonexistent directory.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/amalloc.h"
#include "core/tecplot.h"
#include "memory_cap.h"

namespace {

std::string tmpPath(const std::string &name) {
  // The process id in the name keeps parallel test runs from sharing files.
  return ::testing::TempDir() + "kovra_tecplot_" + std::to_string(getpid()) + "_" + name;
}

// Reads the whole file in binary; a file that cannot be opened yields an empty string.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

/* Little-endian builder for expected and crafted binary files. */
struct Bytes {
  std::string s;
  Bytes &raw(const char *t, size_t n) {
    s.append(t, n);
    return *this;
  }
  // Low byte first whatever the host order; f32 and f64 copy the bit pattern with memcpy and
  // encode it the same way.
  Bytes &i32(int32_t v) {
    for (int k = 0; k < 4; ++k) s.push_back((char)(((uint32_t)v >> (8 * k)) & 0xff));
    return *this;
  }
  Bytes &f32(float v) {
    int32_t u;
    std::memcpy(&u, &v, 4);
    return i32(u);
  }
  Bytes &f64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int k = 0; k < 8; ++k) s.push_back((char)((u >> (8 * k)) & 0xff));
    return *this;
  }
  // Each character becomes a 32-bit integer followed by a 0 terminator, so "t" takes 8 bytes.
  Bytes &str(const std::string &t) {
    for (unsigned char c : t) i32(c);
    return i32(0);
  }
};

/* A names table over string literals, as callers pass it. */
struct Names {
  std::vector<std::string> s;
  std::vector<char *> p;
  // p points into the strings of s, which must not be resized afterwards.
  explicit Names(std::vector<std::string> v) : s(std::move(v)) {
    for (auto &x : s) p.push_back(&x[0]);
  }
  char **get() { return p.data(); }
};

/* nvar 1-based (J + 2) x (I + 2) float fields, value(v, j, i). */
struct Fields {
  std::vector<float **> f;
  template <typename Fn>
  Fields(int nvar, int I, int J, Fn value) {
    for (int v = 0; v < nvar; ++v) {
      float **a = KyAlloc2D<float>(J + 2, I + 2);
      for (int j = 1; j <= J; ++j)
        for (int i = 1; i <= I; ++i) a[j][i] = value(v, j, i);
      f.push_back(a);
    }
  }
  ~Fields() {
    for (auto &a : f) KyFree(a);
  }
  float ***get() { return f.data(); }
};

/* The Part's example: I = 2, J = 3, title t, variables x, y, u, zone z. */
Bytes exampleBinary(bool doubles, const std::vector<float> &vals) {
  Bytes b;
  // Magic, a byte-order word of 1, title, variable count, three names, the zone marker 299 and
  // zone name "z".
  b.raw("#!TDV71 ", 8).i32(1).str("t").i32(3).str("x").str("y").str("u").f32(299.0f).str("z");
  // Zone words with I = 2, J = 3 and K = 1, then the end-of-header marker 357; the crafted cases
  // below show that other markers or K = 2 are refused.
  b.i32(1).i32(-1).i32(2).i32(3).i32(1).f32(357.0f).f32(299.0f).i32(0);
  // One format word per variable, 1 for float and 2 for double, then the values in point order:
  // for each j and i, every variable.
  for (int v = 0; v < 3; ++v) b.i32(doubles ? 2 : 1);
  for (float x : vals) doubles ? b.f64(x) : b.f32(x);
  return b;
}

// A distinct value for each (v, j, i), for instance v = 2, j = 3, i = 1 gives 231.25; quarters are
// exact in float, so comparisons can use equality.
float exampleValue(int v, int j, int i) { return (float)(100 * v + 10 * j + i) + 0.25f; }

struct Read2D {
  char **names = nullptr;
  float ***vars = nullptr;
  // -9 marks fields the reader has not written.
  int I = -9, J = -9, nvar = -9;
  int rc = 0;
  explicit Read2D(const std::string &path) {
    rc = Tecinput(path.c_str(), &names, &I, &J, &vars, &nvar);
  }
  ~Read2D() { DeallocTecinput(names, vars, nvar); }
};

}  // namespace

TEST(TecplotWrite, TextHeaderAndPointsByteExact) {
  Names nm({"t", "x", "y", "u", "z"});
  // Values (v + 1) * 10 + j + i / 2, which %g prints exactly.
  Fields fl(3, 2, 3, [](int v, int j, int i) { return (float)(v + 1) * 10 + j + 0.5f * i; });
  const std::string path = tmpPath("text.dat");
  ASSERT_EQ(Tecoutput(path.c_str(), nm.get(), 2, 3, fl.get(), 3, 1), 0);
  std::string expect =
      "TITLE=\"t\"c\n"
      "VARIABLES=\"x\",\"y\",,\"u\",\n"
      "ZONE T=\"z\", I=2, J=3\n";
  char line[128];
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 2; ++i) {
      std::snprintf(line, sizeof line, "%g %g %g  \n", 10 + j + 0.5 * i, 20 + j + 0.5 * i,
                    30 + j + 0.5 * i);
      expect += line;
    }
  EXPECT_EQ(slurp(path), expect);

  /* The 0-based writer separates the names by one comma. */
  std::vector<std::vector<float *>> rows(3);  // 0-based views of the same fields
  std::vector<float **> zero;
  for (int v = 0; v < 3; ++v) {
    for (int j = 1; j <= 3; ++j) rows[v].push_back(fl.f[v][j] + 1);
    zero.push_back(rows[v].data());
  }
  ASSERT_EQ(Tecoutput2D(path.c_str(), nm.get(), 2, 3, zero.data(), 3, 1), 0);
  const std::string plain = slurp(path);
  EXPECT_EQ(plain.substr(0, plain.find("ZONE")),
            "TITLE=\"t\"c\nVARIABLES=\"x\",\"y\",\"u\"\n");
  // Only the names line differs between the two writers; the zone line and points must match.
  EXPECT_EQ(plain.substr(plain.find("ZONE")), expect.substr(expect.find("ZONE")));
  std::remove(path.c_str());
}

TEST(TecplotWrite, BinaryExampleHasItsSizeAndBytes) {
  Names nm({"t", "x", "y", "u", "z"});
  Fields fl(3, 2, 3, exampleValue);
  const std::string path = tmpPath("bin.plt");
  ASSERT_EQ(Tecoutput(path.c_str(), nm.get(), 2, 3, fl.get(), 3, 0), 0);
  std::vector<float> vals;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 2; ++i)
      for (int v = 0; v < 3; ++v) vals.push_back(exampleValue(v, j, i));
  const std::string got = slurp(path);
  // 60 header bytes, 32 zone bytes, 12 format bytes and 18 floats of 4 bytes make 176.
  EXPECT_EQ(got.size(), 176u);
  EXPECT_EQ(got, exampleBinary(false, vals).s);
  std::remove(path.c_str());
}

TEST(TecplotWrite, NoVariables) {
  Names nm({"t", "z"});
  const std::string path = tmpPath("novar.dat");
  ASSERT_EQ(Tecoutput(path.c_str(), nm.get(), 2, 1, nullptr, 0, 1), 0);
  // With no variables each of the 2 points is written as a line holding one space, and reading it
  // back gives nvar 0 with the zone name at index 1.
  EXPECT_EQ(slurp(path), "TITLE=\"t\"c\nVARIABLES=\nZONE T=\"z\", I=2, J=1\n \n \n");
  Read2D r(path);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.nvar, 0);
  EXPECT_STREQ(r.names[1], "z");
  ASSERT_EQ(Tecoutput(path.c_str(), nm.get(), 2, 1, nullptr, 0, 0), 0);
  Bytes b;
  // The binary form without variables has a count of 0 and no names or format words.
  b.raw("#!TDV71 ", 8).i32(1).str("t").i32(0).f32(299.0f).str("z");
  b.i32(1).i32(-1).i32(2).i32(1).i32(1).f32(357.0f).f32(299.0f).i32(0);
  EXPECT_EQ(slurp(path), b.s);
  std::remove(path.c_str());
}

TEST(TecplotRead, BinaryExampleReadsBack) {
  std::vector<float> vals;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 2; ++i)
      for (int v = 0; v < 3; ++v) vals.push_back(exampleValue(v, j, i));
  // Float and double value formats must read back to the same floats.
  for (bool doubles : {false, true}) {
    const std::string path = tmpPath("example.plt");
    spit(path, exampleBinary(doubles, vals).s);
    Read2D r(path);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.nvar, 3);
    EXPECT_EQ(r.I, 2);
    EXPECT_EQ(r.J, 3);
    const char *expect[] = {"t", "x", "y", "u", "z"};
    for (int k = 0; k < 5; ++k) EXPECT_STREQ(r.names[k], expect[k]);
    for (int v = 0; v < 3; ++v)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 2; ++i) EXPECT_EQ(r.vars[v][j][i], exampleValue(v, j, i));
    std::remove(path.c_str());
  }
}

// With a null float table Tecoutput2DFloatDouble writes the doubles; either way the expected value
// is the double cast to float, so reading doubles must round to that same float.
TEST(TecplotRead, RoundTripsFloatAndDouble) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1e4, 1e4);
  const int I = 17, J = 11, n = 4;
  std::vector<double **> d(n);
  std::vector<float **> f(n);
  for (int v = 0; v < n; ++v) {
    d[v] = KyAlloc2D<double>(J, I);
    f[v] = KyAlloc2D<float>(J, I);
    for (int j = 0; j < J; ++j)
      for (int i = 0; i < I; ++i) f[v][j][i] = (float)(d[v][j][i] = u(rng));
  }
  Names nm({"title", "a", "bb", "ccc", "dddd", "zone"});
  const std::string path = tmpPath("rt.plt");
  struct Case {
    bool useDouble;
    int ascii;
  } cases[] = {{false, 0}, {true, 0}, {false, 1}, {true, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.useDouble ? "double" : "float") + (c.ascii ? " text" : " binary"));
    ASSERT_EQ(Tecoutput2DFloatDouble(path.c_str(), nm.get(), I, J, c.useDouble ? nullptr : f.data(),
                                     d.data(), n, c.ascii),
              0);
    Read2D r(path);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.nvar, n);
    ASSERT_EQ(r.I, I);
    ASSERT_EQ(r.J, J);
    // The names table read back has n + 2 entries: title, the n variables and the zone.
    for (int k = 0; k < n + 2; ++k) EXPECT_EQ(r.names[k], nm.s[k]);
    for (int v = 0; v < n; ++v)
      for (int j = 0; j < J; ++j)
        for (int i = 0; i < I; ++i) {
          const float want = f[v][j][i];
          if (c.ascii)  // "%g" keeps six significant digits
            EXPECT_NEAR(r.vars[v][j + 1][i + 1], want, std::fabs(want) * 1e-5);
          else
            EXPECT_EQ(r.vars[v][j + 1][i + 1], want);
        }
    /* the border rows and columns carry no data */
    EXPECT_EQ(r.vars[0][0][0], 0.0f);
    // The reader's 1-based output must have zeros in its border cells.
    EXPECT_EQ(r.vars[0][J + 1][I + 1], 0.0f);
  }
  for (int v = 0; v < n; ++v) {
    KyFree(d[v]);
    KyFree(f[v]);
  }
  std::remove(path.c_str());
}

TEST(TecplotRead, TextWithDoubleCommasFindsThreeVariables) {
  const std::string path = tmpPath("commas.dat");
  spit(path,
       "TITLE=\"t\"c\nVARIABLES=\"x\",\"y\",,\"u\",\nZONE T=\"z\", I=2, J=1\n"
       "1 2 3  \n4 5 6  \n");
  // Empty entries between commas and the trailing comma are skipped, so there are 3 variables and
  // u at the second point is 6.
  Read2D r(path);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.nvar, 3);
  EXPECT_EQ(r.vars[2][1][2], 6.0f);
  EXPECT_STREQ(r.names[3], "u");
  std::remove(path.c_str());
}

TEST(TecplotRead, CraftedFilesGiveTheirCodes) {
  // Magic, byte-order word, title and count, with optional one-letter names; zone appends the
  // marker, zone name, I, J, K, the end marker m1 and nvar format words.
  auto head = [](int32_t order, int32_t nvar, bool names) {
    Bytes b;
    b.raw("#!TDV71 ", 8).i32(order).str("t").i32(nvar);
    if (names)
      for (int v = 0; v < nvar; ++v) b.str("v");
    return b;
  };
  auto zone = [](Bytes b, int32_t I, int32_t J, int32_t K, float m1 = 357.0f, int fmt = 1,
                 int nvar = 1) {
    b.f32(299.0f).str("z").i32(1).i32(-1).i32(I).i32(J).i32(K).f32(m1).f32(299.0f).i32(0);
    for (int v = 0; v < nvar; ++v) b.i32(fmt);
    return b;
  };
  // A 1024-character name is refused in both formats and a 1023-character one is accepted below,
  // so names may hold at most 1023 characters.
  const std::string longName(1024, 'n');
  const std::string okName(1023, 'n');
  struct Case {
    const char *what;
    std::string bytes;
    int code;
  } cases[] = {
      {"byte order", head(0x01000000, 1, true).s, TEC_ERR_BYTEORDER},
      {"no zone marker", head(1, 1, true).f32(298.0f).s, TEC_ERR_MARKER},
      {"no end of header", zone(head(1, 1, true), 2, 2, 1, 358.0f).s, TEC_ERR_MARKER},
      {"K is 2", zone(head(1, 1, true), 2, 2, 2).s, TEC_ERR_K},
      {"negative variable count", head(1, -3, false).s, TEC_ERR_HEADER},
      {"I is 0", zone(head(1, 1, true), 0, 2, 1).s + std::string(64, '\0'), TEC_ERR_HEADER},
      {"J negative", zone(head(1, 1, true), 2, -5, 1).s + std::string(64, '\0'), TEC_ERR_HEADER},
      {"size product overflows", zone(head(1, 1, true), 1 << 20, 1 << 20, 1).s, TEC_ERR_HEADER},
      {"largest ints", zone(head(1, 1, true), INT32_MAX, INT32_MAX, 1).s, TEC_ERR_HEADER},
      {"format 3", zone(head(1, 1, true), 1, 1, 1, 357.0f, 3).s + std::string(8, '\0'),
       TEC_ERR_HEADER},
      {"data missing", zone(head(1, 1, true), 40, 40, 1).s + std::string(100, '\0'),
       TEC_ERR_DATA},
      {"huge variable count", head(1, 1 << 30, false).s, TEC_ERR_DATA},
      {"ends inside the title", Bytes().raw("#!TDV71 ", 8).i32(1).i32('t').s, TEC_ERR_DATA},
      {"name too long", Bytes().raw("#!TDV71 ", 8).i32(1).str("t").i32(1).str(longName).s,
       TEC_ERR_HEADER},
      {"text: name too long",
       "TITLE=\"t\"c\nVARIABLES=\"" + longName + "\"\nZONE T=\"z\", I=1, J=1\n1  \n",
       TEC_ERR_HEADER},
      {"text: short data line",
       "TITLE=\"t\"c\nVARIABLES=\"x\",\"y\"\nZONE T=\"z\", I=2, J=1\n1 2  \n3  \n", TEC_ERR_DATA},
      {"text: lines missing", "TITLE=\"t\"c\nVARIABLES=\"x\"\nZONE T=\"z\", I=2, J=2\n1\n2\n3\n",
       TEC_ERR_DATA},
      {"text: sizes beyond the file",
       "TITLE=\"t\"c\nVARIABLES=\"x\"\nZONE T=\"z\", I=30000, J=30000\n1\n", TEC_ERR_DATA},
      {"text: size below 1", "TITLE=\"t\"c\nVARIABLES=\"x\"\nZONE T=\"z\", I=0, J=1\n1\n",
       TEC_ERR_HEADER},
      {"text: no zone sizes", "TITLE=\"t\"c\nVARIABLES=\"x\"\nZONE T=\"z\"\n1\n", TEC_ERR_HEADER},
      {"text: no quotes", "TITLE=t\nVARIABLES=\"x\"\nZONE T=\"z\", I=1, J=1\n1\n", TEC_ERR_HEADER},
      {"text: header cut", "TITLE=\"t\"c\n", TEC_ERR_DATA},
      {"empty file", "", TEC_ERR_DATA},
  };
  const std::string path = tmpPath("bad.plt");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    spit(path, c.bytes);
    // Non-null sentinels and nvar 5 show that on every failure the reader sets names and vars to
    // null and nvar to 0.
    char **names = reinterpret_cast<char **>(1);
    float ***vars = reinterpret_cast<float ***>(1);
    int I = 0, J = 0, nvar = 5;
    EXPECT_EQ(Tecinput(path.c_str(), &names, &I, &J, &vars, &nvar), c.code);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(vars, nullptr);
    EXPECT_EQ(nvar, 0);
  }
  /* 1023 characters still fit */
  spit(path, "TITLE=\"t\"c\nVARIABLES=\"" + okName + "\"\nZONE T=\"z\", I=1, J=1\n7  \n");
  Read2D r(path);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(std::string(r.names[1]), okName);
  std::remove(path.c_str());

  char **names = nullptr;
  float ***vars = nullptr;
  int I, J, nvar;
  // A file that cannot be opened gives TEC_ERR_OPEN.
  EXPECT_EQ(Tecinput(tmpPath("missing.plt").c_str(), &names, &I, &J, &vars, &nvar), TEC_ERR_OPEN);
}

/* A text file of many variables and as many short lines as points: the
 * values it can hold are far fewer than points x variables, so it is
 * refused as too short without first allocating the 300 MB its header
 * asks for. */
TEST(TecplotRead, TextAllocationBoundedByTheFile) {
  if (!kovra_test::memoryCapAvailable()) GTEST_SKIP() << "no address-space cap in this build";
  std::string text = "TITLE=\"t\"c\nVARIABLES=";
  for (int v = 0; v < 2000; ++v) text += "\"v\",";
  text += "\nZONE T=\"z\", I=200, J=200\n";
  // One empty line per point; the 2000 names at 200 x 200 points ask for 80 million floats, 320
  // million bytes.
  text += std::string(200 * 200, '\n');
  const std::string path = tmpPath("wide.plt");
  spit(path, text);
  char **names = nullptr;
  float ***vars = nullptr;
  int I = 0, J = 0, nvar = 0, rc = 0;
  // The read runs under the address-space cap from memory_cap.h, so allocating the full request
  // before checking the data would fail.
  kovra_test::withMemoryCap(150, [&] { rc = Tecinput(path.c_str(), &names, &I, &J, &vars, &nvar); });
  EXPECT_EQ(rc, TEC_ERR_DATA);
  EXPECT_EQ(vars, nullptr);
  std::remove(path.c_str());
}

TEST(TecplotWrite, FailedWritesAreReported) {
  Names nm({"t", "x", "z"});
  Fields fl(1, 40, 40, [](int, int j, int i) { return (float)(i * j); });
  std::vector<double **> dv(1, nullptr);
  float ***v3[1] = {nullptr};
  float ***a3 = KyAlloc3D<float>(4, 4, 4);
  v3[0] = a3;
  float **grid = KyAlloc2D<float>(4, 4);
  const int16_t part[14] = {0};
  for (int ascii : {0, 1}) {
    // /dev/full opens but every write fails, so each writer must report TEC_ERR_WRITE in text and
    // binary form.
    EXPECT_EQ(Tecoutput("/dev/full", nm.get(), 40, 40, fl.get(), 1, ascii), TEC_ERR_WRITE);
    EXPECT_EQ(Tecoutput2D("/dev/full", nm.get(), 40, 40, fl.get(), 1, ascii), TEC_ERR_WRITE);
    EXPECT_EQ(Tecoutput3DNew("/dev/full", nm.get(), 4, 4, 4, v3, 1, ascii), TEC_ERR_WRITE);
    EXPECT_EQ(Tecoutput3DNew71("/dev/full", nm.get(), 4, 4, 4, v3, 1, ascii), TEC_ERR_WRITE);
    EXPECT_EQ(Tecoutput3DNew71Point("/dev/full", nm.get(), 4, 4, 4, v3, 1, ascii), TEC_ERR_WRITE);
  }
  EXPECT_EQ(GraOutAvg("/dev/full", nm.get(), 40, 40, fl.get(), 1, 1), TEC_ERR_WRITE);
  EXPECT_EQ(SurferBin("/dev/full", 4, 4, 0, grid), TEC_ERR_WRITE);
  EXPECT_EQ(WritePart("/dev/full", 2, part), TEC_ERR_WRITE);

  const std::string nodir = tmpPath("no/such/dir.plt");
  // A path inside a missing directory cannot be created; WritePart has its own creation code.
  EXPECT_EQ(Tecoutput(nodir.c_str(), nm.get(), 40, 40, fl.get(), 1, 0), TEC_ERR_CREATE);
  EXPECT_EQ(GraOutAvg(nodir.c_str(), nm.get(), 40, 40, fl.get(), 1, 1), TEC_ERR_CREATE);
  EXPECT_EQ(SurferBin(nodir.c_str(), 4, 4, 0, grid), TEC_ERR_CREATE);
  EXPECT_EQ(WritePart(nodir.c_str(), 2, part), TEC_ERR_PART_CREATE);
  KyFree(a3);
  KyFree(grid);
}

TEST(Tecplot3D, WritersRoundTripThroughTheReader) {
  const int I = 3, J = 4, K = 5, n = 2;
  std::vector<float ***> f(n);
  for (int v = 0; v < n; ++v) {
    // Arrays indexed [j][i][k], with each value encoding its variable and indices.
    f[v] = KyAlloc3D<float>(J, I, K);
    for (int j = 0; j < J; ++j)
      for (int i = 0; i < I; ++i)
        for (int k = 0; k < K; ++k) f[v][j][i][k] = (float)(1000 * v + 100 * j + 10 * i + k) + 0.5f;
  }
  Names nm({"t", "p", "q", "z"});
  const std::string path = tmpPath("3d.plt");
  using Writer = int (*)(const char *, char **, int, int, int, float ***[], int, int);
  struct Case {
    const char *what;
    Writer w;
    int ascii;
  } cases[] = {{"point binary", Tecoutput3DNew71Point, 0},
               {"block binary", Tecoutput3DNew71, 0},
               {"text", Tecoutput3DNew, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each writer's output is read back by Tecinput3D into 1-based arrays whose far corner of the
    // border must be 0.
    ASSERT_EQ(c.w(path.c_str(), nm.get(), I, J, K, f.data(), n, c.ascii), 0);
    char **names = nullptr;
    float ****vars = nullptr;
    int rI = 0, rJ = 0, rK = 0, rn = 0;
    ASSERT_EQ(Tecinput3D(path.c_str(), &names, &rI, &rJ, &rK, &vars, &rn), 0);
    EXPECT_EQ(rn, n);
    EXPECT_EQ(rI, I);
    EXPECT_EQ(rJ, J);
    EXPECT_EQ(rK, K);
    EXPECT_STREQ(names[2], "q");
    for (int v = 0; v < n; ++v)
      for (int j = 0; j < J; ++j)
        for (int i = 0; i < I; ++i)
          for (int k = 0; k < K; ++k) EXPECT_EQ(vars[v][j + 1][i + 1][k + 1], f[v][j][i][k]);
    EXPECT_EQ(vars[1][J + 1][I + 1][K + 1], 0.0f);
    DeallocTecinput3D(names, vars, rn);
  }
  /* the text zone line of the 3-D writers */
  ASSERT_EQ(Tecoutput3DNew71(path.c_str(), nm.get(), I, J, K, f.data(), n, 1), 0);
  // The 3-D text zone line has no comma before K; the text test below shows the reader also
  // accepts ", K=".
  EXPECT_NE(slurp(path).find("\nZONE T=\"z\", I=3, J=4 K=5\n"), std::string::npos);
  EXPECT_NE(slurp(path).find("VARIABLES=\"p\",\"q\",\n"), std::string::npos);

  /* "#!TDV112": header words, per-variable range, then the block data */
  ASSERT_EQ(Tecoutput3DNew(path.c_str(), nm.get(), I, J, K, f.data(), n, 0), 0);
  Bytes b;
  b.raw("#!TDV112", 8).i32(1).i32(0).str("t").i32(2).str("p").str("q").f32(299.0f).str("z");
  // The zone sizes appear in the order K, I, J.
  b.i32(-1).i32(-1).f64(0.0).i32(-1).i32(0).i32(0).i32(0).i32(0).i32(K).i32(I).i32(J).i32(0);
  b.f32(357.0f).f32(299.0f).i32(1).i32(1).i32(0).i32(0).i32(-1);
  // The per-variable range is written as doubles: the first and last elements are the smallest and
  // largest, since values grow with every index.
  for (int v = 0; v < n; ++v) b.f64(f[v][0][0][0]).f64(f[v][J - 1][I - 1][K - 1]);
  // Block data: each variable in turn, looping j, i, k.
  for (int v = 0; v < n; ++v)
    for (int j = 0; j < J; ++j)
      for (int i = 0; i < I; ++i)
        for (int k = 0; k < K; ++k) b.f32(f[v][j][i][k]);
  EXPECT_EQ(slurp(path), b.s);
  std::remove(path.c_str());
  for (auto &a : f) KyFree(a);
}

TEST(TecplotMisc, SurferGridLayout) {
  float **m = KyAlloc2D<float>(2, 3);
  const float vals[2][3] = {{1.5f, -2.0f, 3.0f}, {4.0f, 7.25f, 0.0f}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = vals[r][c];
  const std::string path = tmpPath("grid.grd");
  ASSERT_EQ(SurferBin(path.c_str(), 3, 2, 0, m), 0);
  Bytes b;
  b.raw("DSBB", 4);
  b.s += std::string("\x03\x00\x02\x00", 4);
  // After "DSBB" and the 16-bit sizes 3 and 2 come the x range 1..3, the y range 1..2 and the
  // value range -2..7.25, then the rows as floats.
  b.f64(1.0).f64(3.0).f64(1.0).f64(2.0).f64(-2.0).f64(7.25);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) b.f32(vals[r][c]);
  EXPECT_EQ(slurp(path), b.s);

  double **dm = KyAlloc2D<double>(2, 3);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) dm[r][c] = vals[r][c];
  ASSERT_EQ(SurferBin(path.c_str(), 3, 2, 1, dm), 0);
  // Double input must produce the same bytes as float input.
  EXPECT_EQ(slurp(path), b.s);
  // Column counts of 40000 and 0 are refused with TEC_ERR_SIZE.
  EXPECT_EQ(SurferBin(path.c_str(), 40000, 2, 1, dm), TEC_ERR_SIZE);
  EXPECT_EQ(SurferBin(path.c_str(), 0, 2, 1, dm), TEC_ERR_SIZE);
  KyFree(m);
  KyFree(dm);
  std::remove(path.c_str());
}

TEST(TecplotMisc, MeanProfiles) {
  /* f[j][i] = i + 10 j on a 1-based 4 x 5 grid (I = 4, J = 5) */
  Fields fl(2, 4, 5, [](int v, int j, int i) { return (float)(v ? -1 : 1) * (i + 10 * j); });
  Names nm({"t", "a", "b", "z"});
  const std::string path = tmpPath("avg.txt");
  // Mode 1 averages each inner column over the inner rows and writes a names line first.
  ASSERT_EQ(GraOutAvg(path.c_str(), nm.get(), 4, 5, fl.get(), 2, 1), 0);
  // columns 2, 3; mean over rows 2..4 is i + 30
  EXPECT_EQ(slurp(path), "a,b, \n32 -32  \n33 -33  \n");
  ASSERT_EQ(GraOutAvg(path.c_str(), nullptr, 4, 5, fl.get(), 2, 0), 0);
  // rows 2..4; mean over columns 2, 3 is 2.5 + 10 j
  EXPECT_EQ(slurp(path), "22.5 -22.5  \n32.5 -32.5  \n42.5 -42.5  \n");
  // With J = 2 there are no inner rows, so each mean divides 0 by 0 and prints nan.
  ASSERT_EQ(GraOutAvg(path.c_str(), nullptr, 4, 2, fl.get(), 2, 1), 0);
  EXPECT_EQ(slurp(path), "nan nan  \nnan nan  \n");
  std::remove(path.c_str());
}

TEST(TecplotMisc, ParticleDump) {
  const uint16_t buf[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 65535};
  const std::string path = tmpPath("part.bin");
  ASSERT_EQ(WritePart(path.c_str(), 2, buf), 0);
  const std::string got = slurp(path);
  // An 8-byte header holding the count 2, then 14 unsigned 16-bit values, 28 bytes, copied as they
  // are.
  ASSERT_EQ(got.size(), 8u + 28u);
  EXPECT_EQ(got.substr(0, 8), std::string("\x02\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(std::memcmp(got.data() + 8, buf, 28), 0);
  // A negative count gives TEC_ERR_PART_CREATE.
  EXPECT_EQ(WritePart(path.c_str(), -1, buf), TEC_ERR_PART_CREATE);
  std::remove(path.c_str());
}

TEST(Tecplot3D, TextZoneFormsAndBadFiles) {
  const std::string path = tmpPath("3dbad.dat");
  struct Case {
    const char *what;
    const char *text;
    int code;
  } cases[] = {
      {"comma before K", "TITLE=\"t\"c\nVARIABLES=\"a\"\nZONE T=\"z\", I=1, J=1, K=2\n1\n2\n", 0},
      {"no K", "TITLE=\"t\"c\nVARIABLES=\"a\"\nZONE T=\"z\", I=1, J=1\n1\n2\n", TEC_ERR_HEADER},
      {"K is 0", "TITLE=\"t\"c\nVARIABLES=\"a\"\nZONE T=\"z\", I=1, J=1, K=0\n1\n", TEC_ERR_HEADER},
      {"short", "TITLE=\"t\"c\nVARIABLES=\"a\",\"b\"\nZONE T=\"z\", I=1, J=1 K=2\n1 2\n3\n",
       TEC_ERR_DATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    spit(path, c.text);
    char **names = nullptr;
    float ****vars = nullptr;
    int I = 0, J = 0, K = 0, n = 0;
    EXPECT_EQ(Tecinput3D(path.c_str(), &names, &I, &J, &K, &vars, &n), c.code);
    if (c.code == 0) {
      EXPECT_EQ(K, 2);
      // With ", K=2" the second value lies at 1-based k = 2.
      EXPECT_EQ(vars[0][1][1][2], 2.0f);
    } else {
      EXPECT_EQ(names, nullptr);
      EXPECT_EQ(vars, nullptr);
    }
    // DeallocTecinput3D is called after failures too, when names and vars are null.
    DeallocTecinput3D(names, vars, n);
  }
  std::remove(path.c_str());
}
