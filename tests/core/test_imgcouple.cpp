#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/amalloc.h"
#include "core/imgcouple.h"
#include "core/imgio.h"

namespace {

TEST(ImgCoupleName, LayoutTable) {
  struct Case {
    const char *number;
    int index;
    const char *name;
  } cases[] = {
      {"0099", 1, "d/img0099a.tif"},    {"0099", 2, "d/img0099b.tif"},   {"0099", 3, "d/img0099_1.tif"},
      {"0099", 4, "d/img0099_2.tif"},   {"0099", 5, "d/imga0099.tif"},   {"0099", 6, "d/imgb0099.tif"},
      {"0099", 7, "d/img0099.LA.tif"},  {"0099", 8, "d/img0099.LB.tif"}, {"0099", 9, "d/img0099.RA.tif"},
      {"0099", 10, "d/img0099.RB.tif"}, {"0099", 11, "d/img0099.tif"},   {"0099", 12, "d/img0100.tif"},
      {"0099", 0, "d/img0099.tif"},     {"0099", 13, "d/img0099.tif"},   {"0099", -4, "d/img0099.tif"},
      {"", 11, "d/img0_.tif"},          {"", 12, "d/img1_.tif"},         {"", 1, "d/imga.tif"},
      {"", 6, "d/imgb.tif"},            {"", 0, "d/img.tif"},            {"0999", 12, "d/img1000.tif"},
      {"7", 12, "d/img8.tif"},          {"009", 12, "d/img010.tif"},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(std::string(cs.number) + " index " + std::to_string(cs.index));
    char number[32];
    snprintf(number, sizeof number, "%s", cs.number);
    char name[MAX_CHAR];
    ASSERT_EQ(CreaNome("d/", "img", number, ".tif", cs.index, name), 0);
    EXPECT_STREQ(name, cs.name);
    EXPECT_STREQ(number, cs.number); /* never rewritten */
  }
}

TEST(ImgCoupleName, NamesThatDoNotFitAreErrors) {
  std::string dir(MAX_CHAR - 12, 'x');
  dir += "/";
  char number[] = "0099";
  char name[MAX_CHAR];
  EXPECT_EQ(CreaNome(dir.c_str(), "ab", number, ".tif", 0, name), 0); /* 1023 characters fit */
  EXPECT_EQ(strlen(name), (size_t)MAX_CHAR - 1);
  EXPECT_EQ(CreaNome(dir.c_str(), "ab", number, ".tif", 12, name), 0);
  for (int index : {1, 5, 7}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(CreaNome(dir.c_str(), "ab", number, ".tif", index, name), -1);
    EXPECT_STREQ(name, "");
  }
  char nines[] = "9999"; /* the next number is one digit longer */
  EXPECT_EQ(CreaNome(dir.c_str(), "ab", nines, ".tif", 12, name), -1);
  EXPECT_STREQ(nines, "9999");
  unsigned char **i8 = nullptr;
  unsigned short **i16 = nullptr;
  long w, h;
  EXPECT_EQ(LeggiImgNumero(dir.c_str(), "ab", number, ".tif", &i8, &i16, &w, &h, 1, name), -16);
  std::string longroot(MAX_CHAR, 'r');
  EXPECT_EQ(LeggiImgNumero("", longroot.c_str(), number, ".seq", &i8, &i16, &w, &h, 0, name), -16);
  EXPECT_EQ(i8, nullptr);
  EXPECT_EQ(i16, nullptr);
}

TEST(ImgCoupleRdIm, AllocateAndRelease) {
  RdIm rd;
  memset(&rd, 0xA5, sizeof rd);
  RdImInit(&rd);
  EXPECT_EQ(rd.img8, nullptr);
  EXPECT_EQ(rd.wb16, nullptr);
  ASSERT_EQ(AllocaRdIm(&rd, 3, 4, 1, 3), 0);
  EXPECT_NE(rd.wa8, nullptr);
  EXPECT_NE(rd.wb8, nullptr);
  EXPECT_EQ(rd.wa16, nullptr);
  ASSERT_EQ(AllocaRdIm(&rd, 3, 4, 2, 2), 0);
  EXPECT_EQ(rd.wa16, nullptr);
  EXPECT_NE(rd.wb16, nullptr);
  ASSERT_EQ(AllocaRdIm(&rd, 3, 4, 3, 3), 0); /* other depths make nothing */
  rd.img8 = KyAlloc2D<unsigned char>(2, 2);
  rd.rif16 = KyAlloc2D<unsigned short>(2, 2);
  DeallocaRdIm(&rd);
  EXPECT_EQ(rd.img8, nullptr);
  EXPECT_EQ(rd.rif16, nullptr);
  EXPECT_NE(rd.wa8, nullptr);
  DeallocaTuttoRdIm(&rd);
  EXPECT_EQ(rd.wa8, nullptr);
  EXPECT_EQ(rd.wb8, nullptr);
  EXPECT_EQ(rd.wb16, nullptr);
}

}  // namespace
