/*
 * Checks the window extractors on a 3 x 2 window at row 2, column 3 of a larger frame. submat1
 * (8-bit) and submats1 (16-bit) copy the window into dst under one of 8 orientations, subtracting
 * a background read at the same source pixel when one is given. submats does the same without a
 * background. ExtractMatUChar and ExtractMatSChar convert a window to float, and Img supplies the
 * row pointer tables all of them take.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/extract.h"

namespace {

/* An image with a row table; rows x cols pixels filled by value. */
template <typename P>
struct Img {
  int rows, cols;
  std::vector<P> data;
  std::vector<P *> table;
  // table holds a pointer to the start of each row of data, the layout the kernels index as
  // p[row][col].
  Img(int r, int c, P fill = 0) : rows(r), cols(c), data((size_t)r * c, fill), table(r) {
    for (int i = 0; i < r; ++i) table[i] = data.data() + (size_t)i * c;
  }
  P **p() { return table.data(); }
  std::vector<std::vector<int>> asRows() const {
    std::vector<std::vector<int>> out(rows, std::vector<int>(cols));
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) out[i][j] = (int)data[(size_t)i * cols + j];
    return out;
  }
};

using Rows = std::vector<std::vector<int>>;

/* The orientation table on the 3 x 2 source [[1, 2], [3, 4], [5, 6]]. */
struct OrientCase {
  int orient, nRows, nCols;
  Rows expected;
};

// Odd orientations swap the counts, giving 2 x 3. Orientations 1 and 3 are the clockwise and
// counterclockwise quarter turns and 2 is the half turn. 4 reverses the rows and 6 the columns,
// while 7 is the transpose and 5 the flip across the other diagonal.
const OrientCase kOrientCases[] = {
    {0, 3, 2, {{1, 2}, {3, 4}, {5, 6}}},
    {1, 2, 3, {{5, 3, 1}, {6, 4, 2}}},
    {2, 3, 2, {{6, 5}, {4, 3}, {2, 1}}},
    {3, 2, 3, {{2, 4, 6}, {1, 3, 5}}},
    {4, 3, 2, {{5, 6}, {3, 4}, {1, 2}}},
    {5, 2, 3, {{6, 4, 2}, {5, 3, 1}}},
    {6, 3, 2, {{2, 1}, {4, 3}, {6, 5}}},
    {7, 2, 3, {{1, 3, 5}, {2, 4, 6}}},
};

/* The 3 x 2 source placed at (row0, col0) = (2, 3) of a 6 x 7 frame whose
 * other pixels are 200 (so a read outside the window shows). */
template <typename P>
Img<P> frame(P base) {
  // Window values are base + 1 + 2i + j, running from base + 1 to base + 6 row by row.
  Img<P> img(6, 7, (P)200);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) img.p()[2 + i][3 + j] = (P)(base + 1 + 2 * i + j);
  return img;
}

/* Runs one kernel (8-bit with/without bg, 16-bit with/without bg, submats). */
template <typename P, typename Kernel>
void checkOrientations(Kernel kernel, P base, P **bg, int subtract) {
  Img<P> src = frame<P>(base);
  for (const OrientCase &c : kOrientCases) {
    SCOPED_TRACE(::testing::Message() << "orient " << c.orient);
    // dst starts at 99 so a pixel left unwritten shows; the counts passed are those of dst,
    // already swapped for odd orientations.
    Img<P> dst(c.nRows, c.nCols, (P)99);
    ASSERT_EQ(kernel(src.p(), bg, dst.p(), c.nRows, c.nCols, 2, 3, c.orient), 0);
    // Expected pixels are the table values plus base minus the background; with base 60000 the
    // 16-bit kernels must keep values far above 255.
    Rows expected = c.expected;
    for (auto &row : expected)
      for (int &v : row) v += (int)base - subtract;
    EXPECT_EQ(dst.asRows(), expected);
  }
}

}  // namespace

TEST(ExtractOrient, TableForEveryKernel) {
  // The lambdas give the three kernels one signature; k16plain drops the background.
  auto k8 = [](unsigned char **s, unsigned char **b, unsigned char **d, int r, int c, int r0, int c0, int o) {
    return submat1(s, b, d, r, c, r0, c0, o);
  };
  auto k16 = [](unsigned short **s, unsigned short **b, unsigned short **d, int r, int c, int r0, int c0, int o) {
    return submats1(s, b, d, r, c, r0, c0, o);
  };
  auto k16plain = [](unsigned short **s, unsigned short **, unsigned short **d, int r, int c, int r0, int c0,
                     int o) { return submats(s, d, r, c, r0, c0, o); };
  {
    SCOPED_TRACE("submat1");
    checkOrientations<unsigned char>(k8, 0, nullptr, 0);
  }
  {
    SCOPED_TRACE("submats1");
    checkOrientations<unsigned short>(k16, 60000, nullptr, 0);
  }
  {
    SCOPED_TRACE("submats");
    checkOrientations<unsigned short>(k16plain, 1000, nullptr, 0);
  }
  // A uniform background of 10 subtracts 10 from every pixel, at every
  // orientation.
  Img<unsigned char> bg8(6, 7, 10);
  Img<unsigned short> bg16(6, 7, 10);
  {
    SCOPED_TRACE("submat1 with background");
    // Base 100 and a background of 10 give pixels 91 to 96.
    checkOrientations<unsigned char>(k8, 100, bg8.p(), 10);
  }
  {
    SCOPED_TRACE("submats1 with background");
    checkOrientations<unsigned short>(k16, 60000, bg16.p(), 10);
  }
}

TEST(ExtractOrient, BackgroundIsReadAtTheSourcePosition) {
  // bg equals src: all zero; bg larger than src: 0, never a wrapped value.
  for (int orient = 0; orient < 8; ++orient) {
    SCOPED_TRACE(orient);
    const bool odd = orient % 2 == 1;
    const int nRows = odd ? 2 : 3, nCols = odd ? 3 : 2;
    Img<unsigned char> src8 = frame<unsigned char>(0);
    Img<unsigned char> dst8(nRows, nCols, 99);
    ASSERT_EQ(submat1(src8.p(), src8.p(), dst8.p(), nRows, nCols, 2, 3, orient), 0);
    for (unsigned char v : dst8.data) EXPECT_EQ(v, 0);
    Img<unsigned short> src16 = frame<unsigned short>(0);
    Img<unsigned short> big(6, 7, 65535);
    Img<unsigned short> dst16(nRows, nCols, 99);
    // A background of 65535 against source values of 1 to 6 checks that the difference stops at 0.
    ASSERT_EQ(submats1(src16.p(), big.p(), dst16.p(), nRows, nCols, 2, 3, orient), 0);
    for (unsigned short v : dst16.data) EXPECT_EQ(v, 0);
  }
  // A background with one distinct pixel under source (3, 4) (value 4 of
  // the window): it follows that pixel through the half turn.
  Img<unsigned char> src = frame<unsigned char>(0);
  Img<unsigned char> bg(6, 7, 0);
  bg.p()[3][4] = 3;
  Img<unsigned char> dst(3, 2);
  // Under the half turn, window pixel (1, 1) with value 4 lands at dst (1, 0); the background 3
  // under frame (3, 4) is subtracted there, giving 1.
  ASSERT_EQ(submat1(src.p(), bg.p(), dst.p(), 3, 2, 2, 3, 2), 0);
  EXPECT_EQ(dst.asRows(), (Rows{{6, 5}, {1, 3}, {2, 1}}));
}

TEST(ExtractOrient, UnknownOrientWritesNothing) {
  Img<unsigned char> src8 = frame<unsigned char>(0), bg8(6, 7, 0);
  Img<unsigned short> src16 = frame<unsigned short>(0), bg16(6, 7, 0);
  // Orientations outside 0 to 7 return -1 from every kernel, with or without a background, and
  // leave dst at 77.
  for (int orient : {-1, 8, 100}) {
    Img<unsigned char> d8(3, 2, 77);
    Img<unsigned short> d16(3, 2, 77);
    EXPECT_EQ(submat1(src8.p(), nullptr, d8.p(), 3, 2, 2, 3, orient), -1);
    EXPECT_EQ(submat1(src8.p(), bg8.p(), d8.p(), 3, 2, 2, 3, orient), -1);
    EXPECT_EQ(submats1(src16.p(), nullptr, d16.p(), 3, 2, 2, 3, orient), -1);
    EXPECT_EQ(submats1(src16.p(), bg16.p(), d16.p(), 3, 2, 2, 3, orient), -1);
    EXPECT_EQ(submats(src16.p(), d16.p(), 3, 2, 2, 3, orient), -1);
    for (unsigned char v : d8.data) EXPECT_EQ(v, 77);
    for (unsigned short v : d16.data) EXPECT_EQ(v, 77);
  }
  // An empty window does nothing.
  Img<unsigned char> d8(1, 1, 77);
  // Zero rows or zero columns return 0 and write nothing.
  EXPECT_EQ(submat1(src8.p(), nullptr, d8.p(), 0, 2, 0, 0, 0), 0);
  EXPECT_EQ(submat1(src8.p(), bg8.p(), d8.p(), 2, 0, 0, 0, 1), 0);
  EXPECT_EQ(d8.data[0], 77);
}

TEST(ExtractToReal, ConvertsUnsignedPixelsAtOffset) {
  Img<unsigned short> src16(3, 4, 0);
  src16.p()[1][2] = 65535;
  src16.p()[1][3] = 32768;
  src16.p()[2][2] = 1;
  Img<float> dst(2, 2, -1.0f);
  // The 2 x 2 window at row 1, column 2 maps dst[i][j] to src[1 + i][2 + j]; 16-bit pixels convert
  // as unsigned, so 65535 and 32768 stay positive.
  ExtractMatSChar(src16.p(), dst.p(), 2, 2, 1, 2);
  EXPECT_EQ(dst.p()[0][0], 65535.0f);
  EXPECT_EQ(dst.p()[0][1], 32768.0f);
  EXPECT_EQ(dst.p()[1][0], 1.0f);
  EXPECT_EQ(dst.p()[1][1], 0.0f);

  Img<unsigned char> src8(2, 3, 0);
  src8.p()[0][1] = 255;
  src8.p()[1][2] = 128;
  Img<float> d8(2, 2, -1.0f);
  ExtractMatUChar(src8.p(), d8.p(), 2, 2, 0, 1);
  EXPECT_EQ(d8.p()[0][0], 255.0f);
  EXPECT_EQ(d8.p()[1][1], 128.0f);
  EXPECT_EQ(d8.p()[0][1], 0.0f);

  Img<float> untouched(1, 1, -1.0f);
  // A zero row or column count leaves dst untouched.
  ExtractMatUChar(src8.p(), untouched.p(), 0, 1, 0, 0);
  ExtractMatSChar(src16.p(), untouched.p(), 1, 0, 0, 0);
  EXPECT_EQ(untouched.data[0], -1.0f);
}
