/*
 * Tests the configuration reader. Each LeggiCfg* line reader skips lines starting with '%', reads
 * the next line into the shared buffer dum and parses the text before its comma. It returns the
 * count of lines it read, or minus the number of the line where it failed, with scalar
 * destinations left unchanged. Vector readers take a bracketed list into a malloc'd array, and the
 * *Buffer readers reparse what a failed vector read left in dum. LeggiCfgTesto* readers parse one
 * number from a text and report where it ended, and LeggiCfgTag reads a raw 8-byte tag. Number
 * formatting, the vector helpers and checkDir come last.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "core/cfgreader.h"

namespace fs = std::filesystem;

namespace {

/* An open, rewound temporary file holding text. */
struct TextFile {
  FILE *f;
  // tmpfile gives an anonymous file that closing removes; rewinding lets the reader start at its
  // first byte.
  explicit TextFile(const std::string &text) : f(tmpfile()) {
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
  }
  ~TextFile() { fclose(f); }
  operator FILE *() const { return f; }
};

// 1500 characters with the comma at index 1200: the reader's first 1023-character piece holds no
// comma, the second does.
std::string longLine() {
  std::string s(1500, '7');
  s[1200] = ',';
  return s + "\n";
}

// Takes the first 8 bytes as the tag reader stores them, so callers pass at least 8 readable
// bytes, as the padded "%Ky02\n\0\0" does.
uint64_t tagWord(const char *t) {
  uint64_t w;
  memcpy(&w, t, 8);
  return w;
}

}  // namespace

TEST(CfgReader, IntLineTable) {
  struct Case {
    std::string text;
    int result;
    int value;
  } cases[] = {
      {"16, window height\n", 1, 16},
      {"% a comment\n% another\n16, window height\n", 3, 16},
      {"  -7 trailing words, x\n", 1, -7},
      {"  , text\n", 1, 99},  // blank value: accepted, unchanged
      {"abc, text\n", -1, 99},
      {"\n", -1, 99},
      {"16 no comma\n", -1, 99},
      {"% comment\n\n16, x\n", -2, 99},
      {"", -1, 99},  // end of file at once
      {"% only a comment\n", -2, 99},
      {longLine(), -1, 99},  // first 1023-character piece has no comma
  };
  for (const Case &c : cases) {
    TextFile f(c.text);
    int v = 99;
    EXPECT_EQ(LeggiCfgInt(f, &v), c.result) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(CfgReader, LongLineIsReadInPieces) {
  // The 1500-character line is two pieces: the second piece holds the comma.
  TextFile f(longLine());
  int v = 0;
  EXPECT_EQ(LeggiCfgInt(f, &v), -1);
  // LeggiCfgSaltaLinea reads the rest of the line; dum then runs from character 1023 up to the
  // comma at 1200, which is not kept, so its length is 177.
  EXPECT_EQ(LeggiCfgSaltaLinea(f), 1);
  EXPECT_EQ(strlen(dum), 1200u - 1023u);
}

TEST(CfgReader, OtherScalarTypes) {
  // The "% c" line makes the long read return 2; "xyz" fails with -1 and a blank value returns 1,
  // and both leave vr at 0.1.
  TextFile f("2.5e-3, d\n% c\n-123456789012, l\n0.75, f\n0.1, vr\nxyz, vr\n  , vr\n");
  double d = 0;
  long l = 0;
  float fl = 0;
  Vok_Real vr = 5.0f;
  EXPECT_EQ(LeggiCfgDouble(f, &d), 1);
  EXPECT_DOUBLE_EQ(d, 2.5e-3);
  EXPECT_EQ(LeggiCfgLong(f, &l), 2);
  EXPECT_EQ(l, -123456789012L);
  EXPECT_EQ(LeggiCfgFloat(f, &fl), 1);
  EXPECT_FLOAT_EQ(fl, 0.75f);
  EXPECT_EQ(LeggiCfg_Vok_Real(f, &vr), 1);
  EXPECT_FLOAT_EQ(vr, 0.1f);
  EXPECT_EQ(LeggiCfg_Vok_Real(f, &vr), -1);
  EXPECT_FLOAT_EQ(vr, 0.1f);
  EXPECT_EQ(LeggiCfg_Vok_Real(f, &vr), 1);
  EXPECT_FLOAT_EQ(vr, 0.1f);
  EXPECT_EQ(LeggiCfgHelper1(f), -1);  // end of file
}

namespace {

// Selects the reader that a table row is run through.
enum class Num { Int, Long, Double, Float, VokReal };

// ok says whether the text must be accepted; i holds the expected value for Int and Long rows, and
// d holds it for the real kinds.
struct NumCase {
  const char *text;
  Num kind;
  bool ok;
  long long i;  // expected integer
  double d;     // expected real
};

/* Numbers as scalar values and as vector elements: whole numbers of the
 * destination type and range only; free text only after a blank. */
const NumCase kNumCases[] = {
    {"16", Num::Int, true, 16, 0},
    {"  -7", Num::Int, true, -7, 0},
    {"\t+5", Num::Int, true, 5, 0},
    {"10 px", Num::Int, true, 10, 0},
    {"10\tpx", Num::Int, true, 10, 0},
    {"2147483647", Num::Int, true, 2147483647LL, 0},
    {"-2147483648", Num::Int, true, -2147483648LL, 0},
    {"-0", Num::Int, true, 0, 0},
    {"2147483648", Num::Int, false, 0, 0},
    {"-2147483649", Num::Int, false, 0, 0},
    {"4294967306", Num::Int, false, 0, 0},
    {"99999999999999999999999", Num::Int, false, 0, 0},
    {"3.5", Num::Int, false, 0, 0},
    {"3.0", Num::Int, false, 0, 0},
    {"1e400", Num::Int, false, 0, 0},
    {"1e3", Num::Int, false, 0, 0},
    {"0x7fffffff", Num::Int, false, 0, 0},
    {"1O000", Num::Int, false, 0, 0},
    {"12abc", Num::Int, false, 0, 0},
    {"-", Num::Int, false, 0, 0},
    {"- 5", Num::Int, false, 0, 0},
    {"abc", Num::Int, false, 0, 0},
    {"-123456789012", Num::Long, true, -123456789012LL, 0},
    {"9223372036854775807", Num::Long, true, 9223372036854775807LL, 0},
    {"-9223372036854775808", Num::Long, true, (-9223372036854775807LL - 1), 0},
    {"9223372036854775808", Num::Long, false, 0, 0},
    {"18446744073709551626", Num::Long, false, 0, 0},
    {"1.0", Num::Long, false, 0, 0},
    {"10000", Num::Double, true, 0, 10000},
    {"1O000", Num::Double, false, 0, 0},
    {"2.5e-3", Num::Double, true, 0, 2.5e-3},
    {".5", Num::Double, true, 0, 0.5},
    {"5.", Num::Double, true, 0, 5.0},
    {"-1.5E+2", Num::Double, true, 0, -150.0},
    {"3.5 m/s", Num::Double, true, 0, 3.5},
    {"1e-400", Num::Double, true, 0, 0.0},  // underflow: taken as converted
    {"1e400", Num::Double, false, 0, 0},
    {"-1e400", Num::Double, false, 0, 0},
    {"nan", Num::Double, false, 0, 0},
    {"NAN", Num::Double, false, 0, 0},
    {"inf", Num::Double, false, 0, 0},
    {"-Infinity", Num::Double, false, 0, 0},
    {"0x1p3", Num::Double, false, 0, 0},
    {"1e", Num::Double, false, 0, 0},
    {"1e5x", Num::Double, false, 0, 0},
    {"1.5.2", Num::Double, false, 0, 0},
    {"e5", Num::Double, false, 0, 0},
    {".", Num::Double, false, 0, 0},
    {"0.75", Num::Float, true, 0, 0.75},
    {"3.4e38", Num::Float, true, 0, 3.4e38},
    {"1e39", Num::Float, false, 0, 0},  // finite as a double, not as a float
    {"1e-50", Num::Float, true, 0, 0.0},
    {"inf", Num::Float, false, 0, 0},
    {"0.1", Num::VokReal, true, 0, 0.1},
    {"1e39", Num::VokReal, false, 0, 0},
    {"1O000", Num::VokReal, false, 0, 0},
};

/* Reads one scalar line of the kind; returns the reader's result and checks
 * the destination: the value on success, unchanged (77) on failure. */
void checkScalar(const NumCase &c) {
  TextFile f(std::string(c.text) + ", comment\n");
  // Each case is one value line, so success returns 1 and failure -1, the first line being the
  // failing one.
  const int want = c.ok ? 1 : -1;
  switch (c.kind) {
    case Num::Int: {
      int v = 77;
      EXPECT_EQ(LeggiCfgInt(f, &v), want) << c.text;
      EXPECT_EQ(v, c.ok ? c.i : 77) << c.text;
      // The same text re-parsed as the scalar fallback of a vector line.
      strcpy(dum, (std::string(c.text) + ", x").c_str());
      v = 77;
      EXPECT_EQ(LeggiCfgIntBuffer(&v), want) << c.text;
      EXPECT_EQ(v, c.ok ? c.i : 77) << c.text;
      break;
    }
    case Num::Long: {
      long v = 77;
      EXPECT_EQ(LeggiCfgLong(f, &v), want) << c.text;
      EXPECT_EQ(v, c.ok ? c.i : 77) << c.text;
      break;
    }
    case Num::Double: {
      double v = 77;
      EXPECT_EQ(LeggiCfgDouble(f, &v), want) << c.text;
      EXPECT_DOUBLE_EQ(v, c.ok ? c.d : 77) << c.text;
      strcpy(dum, (std::string(c.text) + ", x").c_str());
      v = 77;
      EXPECT_EQ(LeggiCfgDoubleBuffer(&v), want) << c.text;
      EXPECT_DOUBLE_EQ(v, c.ok ? c.d : 77) << c.text;
      break;
    }
    case Num::Float: {
      float v = 77;
      EXPECT_EQ(LeggiCfgFloat(f, &v), want) << c.text;
      EXPECT_FLOAT_EQ(v, c.ok ? (float)c.d : 77.f) << c.text;
      break;
    }
    case Num::VokReal: {
      Vok_Real v = 77;
      EXPECT_EQ(LeggiCfg_Vok_Real(f, &v), want) << c.text;
      EXPECT_FLOAT_EQ(v, c.ok ? (float)c.d : 77.f) << c.text;
      break;
    }
  }
}

// Runs a text as the second element of "[4 text]". An accepted element gives the values 4 and the
// parsed one. A rejected one leaves vec null and n at 1, the count stored before it; n starts at
// -5 to show it was written. Reals are compared after conversion to T, so a float row expects the
// float rounding.
template <typename T>
void checkElement(int (*reader)(FILE *, T **, int *), const NumCase &c, const char *text, double want) {
  TextFile f(std::string("[4 ") + text + "], comment\n");
  T *vec = nullptr;
  int n = -5;
  EXPECT_EQ(reader(f, &vec, &n), c.ok ? 1 : -1) << text;
  if (!c.ok) {
    EXPECT_EQ(vec, nullptr) << text;
    EXPECT_EQ(n, 1) << text;  // the element before it was stored
    return;
  }
  ASSERT_EQ(n, 2) << text;
  ASSERT_NE(vec, nullptr) << text;
  EXPECT_EQ(vec[0], T(4)) << text;
  if (std::is_integral<T>::value)
    EXPECT_EQ((long long)vec[1], c.i) << text;
  else
    EXPECT_DOUBLE_EQ((double)vec[1], (double)(T)want) << text;
  free(vec);
}

/* The same text as the second element of a vector line (texts with a
 * blank or a '+' are not single elements there; a plain decimal fraction
 * keeps its whole part in an integer vector, see the vector table). */
void checkVectorElement(const NumCase &c) {
  // Inside brackets a blank splits elements and '+' ends the list as a continuation mark, so such
  // texts are not one element.
  if (strpbrk(c.text, " \t+")) return;
  // "3.5" and "3.0" are refused as scalar ints but read as 3 in an integer vector.
  if (c.kind == Num::Int && (!strcmp(c.text, "3.5") || !strcmp(c.text, "3.0"))) return;
  const char *text = c.text;
  switch (c.kind) {
    case Num::Int:
      checkElement<int>(LeggiCfgVectInt, c, text, 0);
      checkElement<int32_t>(LeggiCfgVectInt32, c, text, 0);
      break;
    // Long rows have no vector reader here.
    case Num::Long: break;
    case Num::Double: checkElement<double>(LeggiCfgVectDouble, c, text, c.d); break;
    case Num::Float: checkElement<float>(LeggiCfgVectFloat, c, text, c.d); break;
    case Num::VokReal: checkElement<Vok_Real>(LeggiCfgVectVok_Real, c, text, c.d); break;
  }
}

}  // namespace

TEST(CfgReader, NumbersMustBeWholeNumbersOfTheirType) {
  for (const NumCase &c : kNumCases) {
    checkScalar(c);
    checkVectorElement(c);
  }
}

TEST(CfgReader, NumberRuleOnATextGivesTheEndOfEachNumber) {
  // Several numbers on one text, as the module readers that split lines
  // themselves take them.
  const char *text = " 1.5\t-2e3  7 ";
  const char *p = text;
  double d = 0;
  // In " 1.5\t-2e3  7 " the first number ends at index 4 (the tab) and the third at 12; only a
  // blank is left after it, so the next call returns 0 and leaves d at 7 and p at 12.
  ASSERT_EQ(LeggiCfgTestoDouble(p, &d, &p), 1);
  EXPECT_DOUBLE_EQ(d, 1.5);
  EXPECT_EQ(p, text + 4);
  ASSERT_EQ(LeggiCfgTestoDouble(p, &d, &p), 1);
  EXPECT_DOUBLE_EQ(d, -2e3);
  ASSERT_EQ(LeggiCfgTestoDouble(p, &d, &p), 1);
  EXPECT_DOUBLE_EQ(d, 7);
  EXPECT_EQ(LeggiCfgTestoDouble(p, &d, &p), 0);  // only blanks left
  EXPECT_EQ(p, text + 12);
  EXPECT_DOUBLE_EQ(d, 7);

  int i = 5;
  const char *end = nullptr;
  // Leading zeros are plain digits. A letter with no blank before it fails and leaves i unchanged.
  // A null text fails, an empty one returns 0, and a null end pointer is allowed.
  EXPECT_EQ(LeggiCfgTestoInt("00042", &i, &end), 1);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(LeggiCfgTestoInt("0004x", &i, &end), -1);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(LeggiCfgTestoInt(nullptr, &i, &end), -1);
  long l = 0;
  EXPECT_EQ(LeggiCfgTestoLong("-9 z", &l, nullptr), 1);
  EXPECT_EQ(l, -9);
  float fl = 0;
  EXPECT_EQ(LeggiCfgTestoFloat("1e39", &fl, nullptr), -1);
  EXPECT_EQ(LeggiCfgTestoFloat("", &fl, nullptr), 0);
}

TEST(CfgReader, StringKeepsBlanksAndCursorSitsOnTheCut) {
  // Two lines are read; the blanks on both sides of the value stay, and pdum points at the
  // terminator that took the comma's place, 11 characters in.
  TextFile f("% c\n  C:/img/a , name\n");
  char dst[MAX_CHAR];
  EXPECT_EQ(LeggiCfgStringa(f, dst), 2);
  EXPECT_STREQ(dst, "  C:/img/a ");
  EXPECT_EQ(pdum, dum + strlen("  C:/img/a "));
  EXPECT_EQ(*pdum, '\0');
}

// The tag reader returns 0 rather than a line count and takes one line as it is, leading '%'
// included. A short line leaves zero bytes after its newline, and end of file gives -1 with tag
// unchanged.
TEST(CfgReader, TagReadsOneLineWithoutCommentSkipping) {
  uint64_t tag = 0;
  {
    TextFile f("%Ky00002 description\n16, x\n");
    EXPECT_EQ(LeggiCfgTag(f, &tag), 0);
    EXPECT_EQ(tag, tagWord("%Ky00002"));
  }
  {
    TextFile f("%Ky02\n");  // shorter than 8 characters: matches no tag
    EXPECT_EQ(LeggiCfgTag(f, &tag), 0);
    EXPECT_EQ(tag, tagWord("%Ky02\n\0\0"));
  }
  {
    TextFile f("");
    tag = 42;
    EXPECT_EQ(LeggiCfgTag(f, &tag), -1);
    EXPECT_EQ(tag, 42u);
  }
}

TEST(CfgReader, ModuleProtocolGivesTheFailingLineNumber) {
  // A module reader sums the counts from 1 (the tag line); a failure -k gives
  // minus the number of the failing line.
  TextFile f("%Ky00002\n16, a\n% comment\n[1 2 3], b\n% c1\n% c2\nabc, bad\n");
  uint64_t tag = 0;
  ASSERT_EQ(LeggiCfgTag(f, &tag), 0);
  int S = 1, v = 0, n = 0, *vec = nullptr;
  int r = LeggiCfgInt(f, &v);
  ASSERT_GT(r, 0);
  S += r;
  r = LeggiCfgVectInt(f, &vec, &n);
  ASSERT_EQ(r, 2);
  S += r;
  free(vec);
  r = LeggiCfgInt(f, &v);
  ASSERT_LT(r, 0);
  EXPECT_EQ(-(S - r), -7);  // line 7 is "abc, bad"
}

// An n of -5 and vec still at dummy mark results the reader never wrote; nullVec rows expect vec
// set to null, and plus is the LeggiCfgIsFinalPlus value after the read.
TEST(CfgReader, VectorIntTable) {
  int dummy[1] = {0};
  struct Case {
    std::string text;
    int result;
    int n;  // -5: untouched
    std::vector<int> elems;
    bool nullVec;
    bool untouched;
    int plus;
  } cases[] = {
      {"[64 32 16], windows\n", 1, 3, {64, 32, 16}, false, false, 0},
      {"[64\t32 16 ]  , windows\n", 1, 3, {64, 32, 16}, false, false, 0},
      {"% c\n[64 32 16], windows\n", 2, 3, {64, 32, 16}, false, false, 0},
      {"[], x\n", 1, 0, {}, true, false, 0},
      {"[64 32 +], x\n", 1, 2, {64, 32}, false, false, 1},
      {"[64 + 32], x\n", 1, 1, {64}, false, false, 1},
      {"[64 x 32], t\n", -1, 1, {}, true, false, 0},
      {"[64, 32]\n", -1, -5, {}, false, true, 0},
      {"64 32], x\n", -1, -5, {}, false, true, 0},
      {"[64 32, x]\n", -1, -5, {}, false, true, 0},
      {"[64 32\n", -1, -5, {}, false, true, 0},
      {"% c\n", -2, -5, {}, false, true, 0},
      {"[1.5 2.5], x\n", 1, 2, {1, 2}, false, false, 0},  // whole parts of decimal fractions
      {"[-7.9 3.], x\n", 1, 2, {-7, 3}, false, false, 0},
      {"[1 3e1], x\n", -1, 1, {}, true, false, 0},       // an exponent is no integer
      {"[1 2.5x], x\n", -1, 1, {}, true, false, 0},
      {"text [3 4] more, x\n", 1, 2, {3, 4}, false, false, 0},
      {"[1 2 3 4 5 6 7 8 9 10 11 12], many\n", 1, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false, false, 0},
  };
  for (const Case &c : cases) {
    TextFile f(c.text);
    int *vec = dummy, n = -5;
    // "[]" succeeds with n 0 and no array. A bad element stores null after counting the good ones.
    // A comma inside the brackets, a missing bracket or a lone comment leaves vec and n untouched.
    EXPECT_EQ(LeggiCfgVectInt(f, &vec, &n), c.result) << c.text;
    EXPECT_EQ(n, c.n) << c.text;
    if (c.untouched) {
      EXPECT_EQ(vec, dummy) << c.text;
      continue;
    }
    if (c.nullVec) {
      EXPECT_EQ(vec, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(vec, nullptr) << c.text;
    EXPECT_EQ(std::vector<int>(vec, vec + n), c.elems) << c.text;
    // A '+' in the list ends it and sets this mark; plain lists report 0.
    EXPECT_EQ(LeggiCfgIsFinalPlus(), c.plus) << c.text;
    free(vec);
  }
}

TEST(CfgReader, VectorsOfOtherTypes) {
  TextFile f("[1e-3 -2.5 3], d\n[0.5 4], f\n[0.1 7], vr\n[-3 9], i32\n[1 2 3], x\n");
  double *d = nullptr;
  float *fl = nullptr;
  Vok_Real *vr = nullptr;
  int32_t *i32 = nullptr;
  int n = 0;
  ASSERT_EQ(LeggiCfgVectDouble(f, &d, &n), 1);
  ASSERT_EQ(n, 3);
  EXPECT_DOUBLE_EQ(d[0], 1e-3);
  EXPECT_DOUBLE_EQ(d[1], -2.5);
  EXPECT_DOUBLE_EQ(d[2], 3.0);
  ASSERT_EQ(LeggiCfgVectFloat(f, &fl, &n), 1);
  ASSERT_EQ(n, 2);
  EXPECT_FLOAT_EQ(fl[0], 0.5f);
  EXPECT_FLOAT_EQ(fl[1], 4.0f);
  ASSERT_EQ(LeggiCfgVectVok_Real(f, &vr, &n), 1);
  ASSERT_EQ(n, 2);
  EXPECT_FLOAT_EQ(vr[0], 0.1f);
  EXPECT_FLOAT_EQ(vr[1], 7.0f);
  ASSERT_EQ(LeggiCfgVectInt32(f, &i32, &n), 1);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(i32[0], -3);
  EXPECT_EQ(i32[1], 9);
  free(d);
  free(fl);
  free(vr);
  free(i32);

  // The bracket step alone, then the trailing check on unread elements.
  ASSERT_EQ(LeggiCfgVectHelper1(f), 1);
  void *block = malloc(8);
  // After the bracket step, Helper2 fails with -1 and sets the caller's pointer to null.
  EXPECT_EQ(LeggiCfgVectHelper2(&block), -1);
  EXPECT_EQ(block, nullptr);
}

// Each line fails as a vector; LeggiCfgIntBuffer then reparses the line left in dum as a scalar
// value, and a blank value again gives 1 with v unchanged.
TEST(CfgReader, ScalarFallbackForAFailedVectorLine) {
  struct Case {
    const char *text;
    int result;
    int value;
  } cases[] = {
      {"16, text\n", 1, 16},
      {"[16 x], text\n", -1, 99},  // cut at its ']': the comma is gone
      {"  , text\n", 1, 99},
      {"abc, text\n", -1, 99},
  };
  for (const Case &c : cases) {
    TextFile f(c.text);
    int *vec = nullptr, n = 0;
    ASSERT_LT(LeggiCfgVectInt(f, &vec, &n), 0) << c.text;
    EXPECT_EQ(vec, nullptr);
    int v = 99;
    EXPECT_EQ(LeggiCfgIntBuffer(&v), c.result) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  TextFile f("2.25, text\n");
  double *vec = nullptr;
  int n = 0;
  ASSERT_LT(LeggiCfgVectDouble(f, &vec, &n), 0);
  double d = 0;
  EXPECT_EQ(LeggiCfgDoubleBuffer(&d), 1);
  EXPECT_DOUBLE_EQ(d, 2.25);
}

// CreaNumero writes n zero-padded to exactly digits characters and returns 0. A value too wide, or
// a width of 0 or more than 10, gives -1; a negative value gives -2. Every refusal leaves an empty
// string.
TEST(CfgReader, CreaNumero) {
  struct Case {
    int n, digits, result;
    const char *text;
  } cases[] = {
      {7, 4, 0, "0007"},   {12345, 4, -1, ""}, {0, 3, 0, "000"},       {-1, 3, -2, ""},
      {9999, 4, 0, "9999"}, {10, 1, -1, ""},   {2147483647, 10, 0, "2147483647"}, {0, 0, -1, ""},
      // more than the 10 digits an int can need: refused, nothing written
      {7, 11, -1, ""},     {7, 2000, -1, ""},  {2147483647, 100000000, -1, ""},
  };
  for (const Case &c : cases) {
    char out[16];
    memset(out, 'z', sizeof out);
    EXPECT_EQ(CreaNumero(c.n, c.digits, out), c.result) << c.n << " " << c.digits;
    EXPECT_STREQ(out, c.text) << c.n << " " << c.digits;
  }
}

TEST(CfgReader, VectorUtilities) {
  int *v = static_cast<int *>(malloc(2 * sizeof(int)));
  v[0] = 4;
  v[1] = 9;
  void *p = v;
  // extendVect grows the array from 2 to 5 elements, copying the last one (9) into the new slots,
  // and returns the new length. A smaller target leaves the length at 5, and an old length of 0
  // has no last element and gives -2.
  EXPECT_EQ(extendVect(&p, 2, 5, sizeof(int)), 5);
  v = static_cast<int *>(p);
  EXPECT_EQ(std::vector<int>(v, v + 5), (std::vector<int>{4, 9, 9, 9, 9}));
  EXPECT_EQ(extendVect(&p, 5, 3, sizeof(int)), 5);
  EXPECT_EQ(extendVect(&p, 0, 3, sizeof(int)), -2);

  int *w = nullptr;
  // With a null source copiaInVectInt sets 3 elements from the value (only w[0] is checked), and
  // with a source it copies them; counts of -1 and 0 return -1.
  EXPECT_EQ(copiaInVectInt(&w, 7, 3, nullptr), 3);
  EXPECT_EQ(w[0], 7);
  const int src[3] = {1, 2, 3};
  EXPECT_EQ(copiaInVectInt(&w, 0, 3, src), 3);
  EXPECT_EQ(std::vector<int>(w, w + 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(copiaInVectInt(&w, 0, -1, nullptr), -1);
  EXPECT_EQ(copiaInVectInt(&w, 0, 0, nullptr), -1);  // no element 0 to set
  EXPECT_EQ(w[2], 3);                                 // left as it was

  void *q = nullptr;
  const double two[2] = {1.5, 2.5};
  // copiaInVect copies 2 doubles into a block of 4 and returns 4; allAndCopiaInVect sets all 3
  // elements to the fill, and a count of 0 returns 0.
  EXPECT_EQ(copiaInVect(&q, 2, 4, sizeof(double), two), 4);
  EXPECT_DOUBLE_EQ(static_cast<double *>(q)[1], 2.5);
  const double fill = -1.0;
  EXPECT_EQ(allAndCopiaInVect(&q, 3, sizeof(double), &fill), 3);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(static_cast<double *>(q)[i], -1.0);
  EXPECT_EQ(allAndCopiaInVect(&q, 0, sizeof(double), &fill), 0);

  // From the first -1 marker on, every element becomes the last value before it, so {16, 8, -1,
  // -1, 4} turns into {16, 8, 8, 8, 8}. A marker at index 0 has nothing before it and is left as
  // it is, and a null array gives -1.
  int marks[5] = {16, 8, -1, -1, 4};
  void *m = marks;
  const int marker = -1;
  EXPECT_EQ(copyLastElemInVect(&m, 5, &marker, sizeof(int)), 0);
  EXPECT_EQ(std::vector<int>(marks, marks + 5), (std::vector<int>{16, 8, 8, 8, 8}));
  int first[3] = {-1, 5, 6};
  m = first;
  EXPECT_EQ(copyLastElemInVect(&m, 3, &marker, sizeof(int)), 0);
  EXPECT_EQ(std::vector<int>(first, first + 3), (std::vector<int>{-1, 5, 6}));
  void *none = nullptr;
  EXPECT_EQ(copyLastElemInVect(&none, 3, &marker, sizeof(int)), -1);
  EXPECT_EQ(copyLastElemInVect(&m, 1, &marker, sizeof(int)), 0);

  free(p);
  free(w);
  free(q);
}

// Each test gets a fresh directory from mkdtemp, removed with its contents afterwards.
class CfgReaderDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kycfgXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
};

TEST_F(CfgReaderDir, CheckDirProbesAndCleansUp) {
  // checkDir takes a path prefix: 0 means a probe file could be made there, and the probe is
  // removed again, so the directory stays empty. A missing directory or a null prefix gives 1.
  EXPECT_EQ(checkDir((dir + "/").c_str()), 0);
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_EQ(checkDir((dir + "/missing/").c_str()), 1);
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_EQ(checkDir(nullptr), 1);
}

TEST_F(CfgReaderDir, CheckDirRefusesAProbeNameThatDoesNotFit) {
  // Nested directories bring the prefix to 1020 characters; a probe name cut
  // at 1023 characters would be prefix + "del", an existing file here.
  std::string deep = dir;
  // Components of 200 characters are nested until the path passes 800 characters, then 'b's bring
  // the prefix to exactly 1020.
  while (deep.size() < 800) {
    deep += "/" + std::string(200, 'd');
  }
  fs::create_directories(deep);
  std::string prefix = deep + "/";
  prefix += std::string(1020 - prefix.size(), 'b');
  ASSERT_EQ(prefix.size(), 1020u);
  const std::string victim = prefix + "del";
  { std::ofstream(victim) << "keep me"; }

  // The probe name does not fit, so 1 is returned and the existing file keeps its text.
  EXPECT_EQ(checkDir(prefix.c_str()), 1);
  ASSERT_TRUE(fs::exists(victim));
  std::ifstream in(victim);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
}
