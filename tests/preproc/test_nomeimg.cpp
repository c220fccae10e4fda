/*
 * Checks `nomeImg`, which expands a file-name template into `dst` and returns 0 or a negative
 * code. `{#iN}` writes the image number padded to N digits and `{#cN}` the camera number. `{a|b}`
 * picks text by exposure, and `{|}` and `{||}` accept only odd or only even image numbers unless
 * the flag is set. The table checks which code wins when several faults occur and what text is
 * left in `dst` then, and further tests check length limits. The template analysers, the bounded
 * character searches and the error texts are also covered.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "preproc/preproc.h"

namespace {

// One template, the numbers and flag passed to `nomeImg`, and the expected text and code.
struct NameCase {
  const char *root;
  int img, exposure, camIndex, camNumber, flag;
  const char *name;
  int code;
};

/* Expansion of templates: text, numbers, exposures, markers and the codes. */
constexpr NameCase kCases[] = {
    {"img{#i4}", 42, 0, 0, 0, 0, "img0042", 0},
    {"img{#i4}", -1, 0, 0, 0, 0, "img", 0},
    {"a{#i}b", 42, 0, 0, 0, 0, "a42b", 0},
    {"a{#i0}", 42, 0, 0, 0, 0, "a42", 0},
    {"{#i6}", 1234567, 0, 0, 0, 0, "1234567", 0},
    {"cam{#c1}_{a|b}{#i5}", 7, 1, 1, 3, 0, "cam3_b00007", 0},
    {"cam{#c1}_{a|b}{#i5}", 7, 0, 1, 3, 0, "cam3_a00007", 0},
    {"c{#c2}", 0, 0, 0, -3, 0, "c-3", 0},
    {"x{a|b|c}y", 1, 2, 0, 0, 0, "xb|cy", 0},
    {"x{|b}", 1, 0, 0, 0, 0, "x", -40},
    {"x{a|}", 1, 1, 0, 0, 0, "x", -41},
    {"x{a||}", 1, 1, 0, 0, 0, "x", -41},
    {"run{|}{#i5}", 3, 0, 0, 0, 0, "run00003", 0},
    {"run{|}{#i5}", 4, 0, 0, 0, 0, "run", -10},
    {"run{|}{#i5}", 4, 0, 0, 0, 1, "run00004", 0},
    {"run{||}{#i5}", 4, 0, 0, 0, 0, "run00004", 0},
    {"run{||}{#i5}", 3, 0, 0, 0, 0, "run", -10},
    {"run{||}{#i5}", 3, 0, 0, 0, 1, "run00003", 0},
    {"run{|}", -1, 1, 0, 0, 0, "run", 0},
    {"plain.tif", 5, 0, 0, 0, 0, "plain.tif", -1},
    {"plain", 5, 0, 1, 0, 0, "plain", -20},
    {"plain", 5, 1, 0, 0, 0, "plain", -11},
    {"img{#i4}", 42, 0, 1, 0, 0, "img0042", -20},
    {"img{#i4}", 42, 1, 0, 0, 0, "img0042", -11},
    {"a{x}b{}c", 1, 0, 0, 0, 0, "abc", 0},
    {"a{#x3}b", 1, 0, 0, 0, 0, "ab", -3},
    {"a{#x3}b", 1, 1, 1, 0, 0, "ab", -20}, /* -20 before -11 before -3 */
    {"a{#x3}b", 1, 1, 0, 0, 0, "ab", -11},
    {"a{b", 1, 0, 0, 0, 0, "a", -2},
    {"a{#i2}{b", 1, 0, 0, 0, 0, "a01", -2},
    {"a}b{#i2}", 5, 0, 0, 0, 0, "a}b05", 0}, /* a "}" before a group is text */
    {"", 5, 0, 0, 0, 0, "", 0},
    {"", 5, 1, 0, 0, 0, "", -11},
    {"{#i9}", 5, 0, 0, 0, 0, "000000005", 0},
    {"x{#i2000}", 5, 0, 0, 0, 0, "x", -50}, /* padding beyond the buffer */
    /* A width must be a whole int: a conversion of its leading part would
     * wrap 99999999999 or keep the 4 of "4x"; such a group gives no text. */
    {"x{#i99999999999}y", 5, 0, 0, 0, 0, "xy", -3},
    {"x{#i4294967300}y", 5, 0, 0, 0, 0, "xy", -3},
    {"x{#i4x}y", 5, 0, 0, 0, 0, "xy", -3},
    {"x{#i2.5}y", 5, 0, 0, 0, 0, "xy", -3},
    {"x{#i0x3}y", 5, 0, 0, 0, 0, "xy", -3},
    {"x{#c99999999999}y", 5, 0, 1, 2, 0, "xy", -3}, /* the camera group is there: -3, not -20 */
    {"x{#i-3}y", 5, 0, 0, 0, 0, "x5y", 0},          /* below 1: no padding */
    {"x{#i 3}y", 5, 0, 0, 0, 0, "x005y", 0},
};

TEST(NameTemplate, ExpandsTheTable) {
  for (const NameCase &c : kCases) {
    char dst[MAX_CHAR];
    // Filling with 'Z' makes a missing terminator or leftover bytes show up in the string
    // comparison.
    memset(dst, 'Z', sizeof dst);
    const int code = nomeImg(dst, c.root, c.img, c.exposure, c.camIndex, c.camNumber, c.flag);
    EXPECT_EQ(code, c.code) << c.root << " img " << c.img << " exp " << c.exposure;
    // The text left after a -50 refusal is not part of the expectations.
    if (c.code != -50) {
      EXPECT_STREQ(dst, c.name) << c.root << " img " << c.img << " exp " << c.exposure;
    }
  }
}

TEST(NameTemplate, NamesThatDoNotFitAreRefused) {
  char dst[MAX_CHAR];
  /* text alone: 1023 characters fit, 1024 do not */
  std::string root(1023, 'a');
  root += "{#i1}";
  // An image number of -1 drops the group, so the text is exactly 1023 characters long.
  EXPECT_EQ(nomeImg(dst, root.c_str(), -1, 0, 0, 0, 0), 0);
  EXPECT_EQ(strlen(dst), 1023u);
  EXPECT_EQ(nomeImg(dst, root.c_str(), 7, 0, 0, 0, 0), NOMEIMG_TOO_LONG);
  // The refused name leaves the 1023 characters that fit, still terminated.
  EXPECT_EQ(strlen(dst), 1023u);
  /* long texts of an exposure group and a camera number */
  std::string grp = "{" + std::string(600, 'x') + "|" + std::string(600, 'y') + "}";
  std::string two = grp + grp;
  EXPECT_EQ(nomeImg(dst, two.c_str(), 1, 0, 0, 0, 0), NOMEIMG_TOO_LONG);
  EXPECT_EQ(nomeImg(dst, two.c_str(), 1, 1, 0, 0, 0), NOMEIMG_TOO_LONG);
  EXPECT_EQ(nomeImg(dst, grp.c_str(), 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(std::string(dst), std::string(600, 'y'));
  std::string cam = std::string(1020, 'c') + "{#c6}";
  // 1020 characters plus the camera number padded to six digits make 1026.
  EXPECT_EQ(nomeImg(dst, cam.c_str(), 1, 0, 0, 12, 0), NOMEIMG_TOO_LONG);
  EXPECT_LT(strlen(dst), (size_t)MAX_CHAR);
}

TEST(NameTemplate, AnalysesTemplates) {
  struct {
    const char *root;
    int kind, mask, balance;
  } constexpr cases[] = {
      {"{a|b}", 0, 3, 0},   {"x{a|}", 0, 1, 0},  {"x{|b}", 0, 2, 0},    {"x{|}", 1, 0, 0},
      {"x{||}", 2, 0, 0},   {"abc", 3, 0, 0},    {"", 3, 0, 0},         {"a|b}", 0, -3, -1},
      {"{a|", 0, -3, 1},    {"|x}", 0, -3, -1},  {"a{b}{c", 3, 0, 1},   {"{|b|}", 0, 0, 0},
      {"r{#i4}{a|b}", 0, 3, 0},
  };
  for (const auto &c : cases) {
    // Kind 0 marks a group with texts, 1 `{|}`, 2 `{||}` and 3 no such group. The mask has 1 for a
    // non-empty first text and 2 for a non-empty second, or -3 when the brackets do not match. The
    // balance counts opening brackets minus closing ones.
    EXPECT_EQ(isTimeResolvedNomeImg(c.root), c.kind) << c.root;
    EXPECT_EQ(frameNomeImg(c.root), c.mask) << c.root;
    EXPECT_EQ(checkBrackets(c.root), c.balance) << c.root;
  }
}

TEST(NameTemplate, BoundedSearchesAndTexts) {
  const char s[] = "ab\0cd";
  // At most n characters are searched, and the search stops at a NUL.
  EXPECT_EQ(strnchr(s, 'b', 2), s + 1);
  EXPECT_EQ(strnchr(s, 'b', 1), nullptr);
  EXPECT_EQ(strnchr(s, 'b', 0), nullptr);
  EXPECT_EQ(strnchr(s, 'c', 5), nullptr); /* the NUL comes first */
  const char t[] = "{a{b";
  // The search runs backwards from the third argument down to the first, both included, and finds
  // nothing when the third lies before the first.
  EXPECT_EQ(revstrnchr(t, '{', t + 3), t + 2);
  EXPECT_EQ(revstrnchr(t, '{', t + 1), t);
  EXPECT_EQ(revstrnchr(t, '{', t), t);
  EXPECT_EQ(revstrnchr(t + 1, '{', t), nullptr);
  EXPECT_EQ(revstrnchr(t + 1, 'x', t + 3), nullptr);

  char dst[MAX_CHAR] = "unchanged";
  // An unknown code leaves `dst` as it is and returns it.
  EXPECT_EQ(errorNomeImg(12345, dst), dst);
  EXPECT_STREQ(dst, "unchanged");
  EXPECT_STREQ(errorNomeImg(-10, dst),
               "this is a time resolved sequence  but the number is not correct(odd for {|} or even for {|})");
  EXPECT_STREQ(errorNomeImg(-41, dst), "the exposure number is not correct i.e. esp=1 for {a|})");
  EXPECT_STREQ(errorNomeImg(-2, dst), "A curly bracket has been opened but not closed");
}

}  // namespace
