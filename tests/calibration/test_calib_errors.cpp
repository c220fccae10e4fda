/* Texts of the calibration error codes. */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "calibration/calib.h"

namespace {

// Pairs a sub-code with the exact text Err_Calib must write for it when the main code is -3017.
struct SubCase {
  int sub;
  const char *text;
};

// Name argument of the sub-code calls; the texts that end in plane_A show where Err_Calib appends
// it.
const char *kName = "plane_A";

TEST(CalibErrors, PlaneSearchSubCodesTable) {
  // Some sub-codes share one text: -2 and -7 give the same message, as do -3 and -4. The texts for
  // -10 and -2993 to -2996 do not include the name.
  const SubCase cases[] = {
      {-1, "Error >:-( Distance between column or rows smaller than the minimum in the imgplane_A\n"},
      {-2, "Error >:-( Image origin not found (Threshold to high or double target?) plane_A\n"},
      {-7, "Error >:-( Image origin not found (Threshold to high or double target?) plane_A\n"},
      {-3, "Error >:-( Error an unexpected large number of point has been found on a line in the img plane_A\n"},
      {-4, "Error >:-( Error an unexpected large number of point has been found on a line in the img plane_A\n"},
      {-5, "Error >:-( No points found in the central column of img  plane_A\n"},
      {-6, "Error >:-( Insufficient memory to allocate the tiff image plane_A\n"},
      {-10, "Error >:-( Insufficient memory in InitTrovaPunto \n"},
      {-2993, "Unknown flag for type of search "},
      {-2994, "Error verify the number of parameters for the Pinhole (3 or 6 for cylinder)"},
      {-2995, "Error at least a plane was not found"},
      {-2996, "Error plane calibration can be used only with PinHole camera model"},
      {-3018, "Error plane calibration can be used only with PinHole camera model:  cfg File plane_A"},
  };
  for (const SubCase &c : cases) {
    // The buffer starts as "old", so each match proves the listed sub-code overwrote it.
    char buf[MAX_CHAR] = "old";
    // The four-argument form returns 0 for every sub-code listed here; streaming c.sub names the
    // failing case.
    EXPECT_EQ(0, Err_Calib(buf, -3017, c.sub, kName)) << c.sub;
    EXPECT_STREQ(c.text, buf) << c.sub;
  }
}

TEST(CalibErrors, ConstantsFileTextsQuoteTheNameBuffer) {
  // These texts quote the global Buffer, not the name argument, so Buffer is filled first.
  snprintf(Buffer, MAX_CHAR, "%s", "./cal/cam7.cal");
  const SubCase cases[] = {
      {-2997, "Error calibration type non compatible with file ./cal/cam7.cal"},
      {-2998, "Error file Tag ./cal/cam7.cal"},
      {-2999, "Error opening file ./cal/cam7.cal"},
      {-3000, "Error reading file ./cal/cam7.cal"},
  };
  for (const SubCase &c : cases) {
    char buf[MAX_CHAR] = "";
    // "ignored" never shows up in the expected texts.
    EXPECT_EQ(0, Err_Calib(buf, -3017, c.sub, "ignored"));
    EXPECT_STREQ(c.text, buf);
  }
}

TEST(CalibErrors, OwnCodesAndCommonCodes) {
  char buf[MAX_CHAR];
  EXPECT_EQ(0, Err_Calib(buf, -3015, "m.cfg"));
  EXPECT_STREQ("Error unknown mapping function in file: m.cfg", buf);
  EXPECT_EQ(0, Err_Calib(buf, -3016, -8, "a.cfg"));
  EXPECT_STREQ("Error cfg a.cfg:??", buf);
  EXPECT_EQ(0, Err_Calib(buf, -3016, -7, "b.cfg"));
  EXPECT_STREQ("Error cfg b.cfg:??", buf);
  EXPECT_EQ(0, Err_Calib(buf, -3016, -3, "c.cfg"));
  EXPECT_STREQ("Error cfg c.cfg:Per ??", buf);
  // Sub-code -4 of -3016 writes nothing, which the prefilled "kept" makes visible.
  strcpy(buf, "kept");
  EXPECT_EQ(0, Err_Calib(buf, -3016, -4, "c.cfg"));
  EXPECT_STREQ("kept", buf);
  // The common codes -1 and -11 append the name; the -1 text keeps a trailing space.
  EXPECT_EQ(0, Err_Calib(buf, -1, "points"));
  EXPECT_STREQ("Error allocating memory in points ", buf);
  EXPECT_EQ(0, Err_Calib(buf, -11, "out/a.cal"));
  EXPECT_STREQ("Unable to open the output file: out/a.cal", buf);
}

TEST(CalibErrors, UnknownCodesLeaveTheBuffer) {
  char buf[MAX_CHAR] = "previous";
  // Unknown main codes, including 0 and positive ones, return -1 and leave the buffer as it was.
  for (int code : {-12, -2, 0, 3, -15, -3014, -3019, -100000}) {
    EXPECT_EQ(-1, Err_Calib(buf, code, "x")) << code;
    EXPECT_STREQ("previous", buf) << code;
  }
  // Unknown sub-codes of -3017 still return 0 but write nothing.
  for (int sub : {-3001, 0, 5, -8, -9, -11, -2992}) {
    EXPECT_EQ(0, Err_Calib(buf, -3017, sub, "x")) << sub;
    EXPECT_STREQ("previous", buf) << sub;
  }
  // A null buffer gives 0, even for -12, which returns -1 when a buffer is given.
  EXPECT_EQ(0, Err_Calib(nullptr, -3017, -1, "x"));
  EXPECT_EQ(0, Err_Calib(nullptr, -12));
}

TEST(CalibErrors, NullAndLongNamesStayInTheBuffer) {
  char buf[MAX_CHAR];
  // A null name acts as an empty one: the text stops after "cfg File ".
  EXPECT_EQ(0, Err_Calib(buf, -3017, -3018, (const char *)nullptr));
  EXPECT_STREQ("Error plane calibration can be used only with PinHole camera model:  cfg File ", buf);
  // A 5000-character name is cut so that the text fills exactly MAX_CHAR - 1 characters plus the
  // terminator.
  const std::string longName(5000, 'n');
  EXPECT_EQ(0, Err_Calib(buf, -3015, longName.c_str()));
  EXPECT_EQ(size_t(MAX_CHAR - 1), strlen(buf));
}

}  // namespace
