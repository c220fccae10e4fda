/*
 * Checks how image couples are named and loaded: CreaNome builds one member's file name from a
 * directory, root, number, extension and layout index, and LeggiEstraiImg reads frames a and b
 * (from two files, one file, or a .seq run) and cuts a window out of each. RdIm holds the tables
 * such readers fill. The fixture gives each TEST_F its own temporary directory. The writers put
 * pixel values that are known functions of row and column, so each expected window value is
 * computed, not stored. Every LeggiEstraiImg call goes through read(), and its outputs start at
 * the Out marker, so a failing call can be shown to have written nothing.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/amalloc.h"
#include "core/imgcouple.h"
#include "core/imgio.h"

namespace {

// Indexes 1 to 10 give the five two-file layouts as a/b pairs. Index 11 gives the plain number,
// and 12 the next number with its width and zero padding kept (0999 becomes 1000, 009 becomes
// 010). Indexes 0, 13 and -4 fall back to the plain name. With an empty number, indexes 1 and 6
// give imga.tif and imgb.tif, the reference names that mode -1 reads later.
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
    // CreaNome takes a writable number, so the literal is copied into a buffer; the last check
    // shows the call leaves it as it was, even for index 12.
    snprintf(number, sizeof number, "%s", cs.number);
    char name[MAX_CHAR];
    ASSERT_EQ(CreaNome("d/", "img", number, ".tif", cs.index, name), 0);
    EXPECT_STREQ(name, cs.name);
    EXPECT_STREQ(number, cs.number); /* never rewritten */
  }
}

// The directory is MAX_CHAR - 11 characters with its slash. Root ab, number 0099 and .tif add 10
// more, giving MAX_CHAR - 1: the longest name that fits with its terminator. Index 12 keeps that
// length (0100). Indexes 1, 5 and 7 add one to three characters, so they must fail and leave an
// empty name.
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
  // LeggiImgNumero reports a name that does not fit as -16, here with layout index 1. The second
  // call does the same on the .seq path through a root of MAX_CHAR characters alone, and both
  // leave the output tables null.
  EXPECT_EQ(LeggiImgNumero(dir.c_str(), "ab", number, ".tif", &i8, &i16, &w, &h, 1, name), -16);
  std::string longroot(MAX_CHAR, 'r');
  EXPECT_EQ(LeggiImgNumero("", longroot.c_str(), number, ".seq", &i8, &i16, &w, &h, 0, name), -16);
  EXPECT_EQ(i8, nullptr);
  EXPECT_EQ(i16, nullptr);
}

// The 0xA5 fill shows that RdImInit sets the pointers to null itself. AllocaRdIm's fourth argument
// is the depth: 1 makes the 8-bit work tables, 2 the 16-bit ones. A last argument of 3 makes both
// the a and b tables, and 2 makes only b.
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
  // These tables become rd's to free: DeallocaRdIm must release them and null the fields, while
  // keeping the work tables that only DeallocaTuttoRdIm releases.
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


/* ---------------------------------------------------------------------- */
/* Couples read from files written by the test. */

class ImgCoupleTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place. The trailing slash matters because the directory is
  // joined to the file name with nothing in between, as CreaNome("d/", ...) shows.
  void SetUp() override {
    char tmpl[] = "/tmp/kovra_couple_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override {
    // Single quotes make the shell take the directory as one word; a non-zero exit status fails
    // the test.
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string dir_;
};

/* Pixel of picture `id` at (r, c); distinct along rows and columns. */
unsigned pix(int id, int r, int c) { return 40 * id + 7 * r + c; }

// Writes picture id as an 8-bit TIFF of W columns by H rows, with table rows first. Values are pix
// mod 256, so pix(5, 11, 3) = 280 is stored as 24, and the tests compare against pix % 256.
void write8(const std::string &p, int W, int H, int id) {
  unsigned char **t = KyAlloc2D<unsigned char>(H, W);
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) t[r][c] = (unsigned char)(pix(id, r, c) % 256);
  ASSERT_EQ(WriteTiff(p.c_str(), W, H, t), 0);
  KyFree(t);
}

// Adding 1000 keeps 16-bit values apart from any 8-bit read. The buffer is flat and row-major, and
// the final 0 asks for no row flip.
void write16(const std::string &p, int W, int H, int id) {
  std::vector<unsigned short> d((size_t)W * H);
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) d[(size_t)r * W + c] = (unsigned short)(1000 + pix(id, r, c));
  ASSERT_EQ(WriteTiff16bits(p.c_str(), W, H, d.data(), 0), 0);
}

/* The four outputs of one call, preset to a marker that shows whether the
 * call wrote them. */
struct Out {
  // Window tables of frames a and b at 8 and 16 bits, each pointing at the marker until the call
  // writes it.
  unsigned char **a8, **b8;
  unsigned short **a16, **b16;
  // The static marker's address, cast to a table pointer, is neither null nor any allocation. That
  // lets untouched() tell an output the call never wrote from one it set to null.
  static unsigned char **mark8() { return reinterpret_cast<unsigned char **>(&marker); }
  static unsigned short **mark16() { return reinterpret_cast<unsigned short **>(&marker); }
  static int marker;
  Out() : a8(mark8()), b8(mark8()), a16(mark16()), b16(mark16()) {}
  bool untouched() const { return a8 == mark8() && b8 == mark8() && a16 == mark16() && b16 == mark16(); }
  // Frees only the outputs the call wrote, then restores the markers so one Out can serve the next
  // call.
  void free_all() {
    for (unsigned char **p : {a8, b8})
      if (p != mark8()) handmade_aligned_free(p);
    for (unsigned short **p : {a16, b16})
      if (p != mark16()) handmade_aligned_free(p);
    a8 = b8 = mark8();
    a16 = b16 = mark16();
  }
};
int Out::marker;

// The number is copied first because LeggiEstraiImg takes a writable one. The parameters keep its
// order: window width, height, first row, first column, mode, orientation.
int read(const std::string &dir, const char *root, const char *num, const char *ext, Out &o, int width, int height,
         int row0, int col0, int mode, int orient, char *name) {
  char number[32];
  snprintf(number, sizeof number, "%s", num);
  return LeggiEstraiImg(dir.c_str(), root, number, ext, &o.a8, &o.b8, &o.a16, &o.b16, width, height, row0, col0,
                        mode, orient, name);
}

// Modes 1 to 6 read the pairs named by CreaNome indexes 1 and 2, 3 and 4, and so on up to 11 and
// 12. Each pair is read at both depths; the call returns the depth and puts the b file's path in
// name.
TEST_F(ImgCoupleTest, TwoFileLayouts) {
  struct Case {
    int mode;
    const char *a, *b;
  } cases[] = {{1, "img0099a.tif", "img0099b.tif"},     {2, "img0099_1.tif", "img0099_2.tif"},
               {3, "imga0099.tif", "imgb0099.tif"},     {4, "img0099.LA.tif", "img0099.LB.tif"},
               {5, "img0099.RA.tif", "img0099.RB.tif"}, {6, "img0099.tif", "img0100.tif"}};
  const int W = 6, H = 5;
  for (const Case &cs : cases) {
    for (int depth = 1; depth <= 2; ++depth) {
      SCOPED_TRACE("mode " + std::to_string(cs.mode) + " depth " + std::to_string(depth));
      (depth == 1 ? write8 : write16)(dir_ + cs.a, W, H, 1);
      (depth == 1 ? write8 : write16)(dir_ + cs.b, W, H, 2);
      Out o;
      char name[MAX_CHAR];
      // A 3-wide, 2-high window from row 1, column 2 of a 6 x 5 picture: for example, o.a8[1][2]
      // must be pix(1, 2, 4) = 58.
      ASSERT_EQ(read(dir_, "img", "0099", ".tif", o, 3, 2, 1, 2, cs.mode, 0, name), depth);
      EXPECT_EQ(std::string(name), dir_ + cs.b);
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) {
          if (depth == 1) {
            ASSERT_EQ(o.a8[i][j], pix(1, 1 + i, 2 + j));
            ASSERT_EQ(o.b8[i][j], pix(2, 1 + i, 2 + j));
          } else {
            ASSERT_EQ(o.a16[i][j], 1000 + pix(1, 1 + i, 2 + j));
            ASSERT_EQ(o.b16[i][j], 1000 + pix(2, 1 + i, 2 + j));
          }
        }
      // Only the tables of the file's depth are made, and the other two are set to null rather
      // than left at the marker.
      EXPECT_EQ(depth == 1 ? (void *)o.a16 : (void *)o.a8, nullptr);
      EXPECT_EQ(depth == 1 ? (void *)o.b16 : (void *)o.b8, nullptr);
      o.free_all();
    }
  }
}

// Mode -1 reads the couple and subtracts the reference pictures imga.tif and imgb.tif pixel by
// pixel, clamping at zero.
TEST_F(ImgCoupleTest, ReferenceImagesAreSubtracted) {
  const int W = 5, H = 4;
  write8(dir_ + "img0099a.tif", W, H, 3);
  write8(dir_ + "img0099b.tif", W, H, 4);
  /* references: below the frame on the left, above it on the right */
  for (const char *ref : {"imga.tif", "imgb.tif"}) {
    unsigned char **t = KyAlloc2D<unsigned char>(H, W);
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) t[r][c] = (unsigned char)(c < 2 ? 100 : 250);
    ASSERT_EQ(WriteTiff((dir_ + ref).c_str(), W, H, t), 0);
    KyFree(t);
  }
  Out o;
  char name[MAX_CHAR];
  // The window is 4 x 3 from row 1, column 1. At row 1, column 1 frame a holds pix(3, 1, 1) = 128
  // and the reference 100, giving 28. From column 2 on, the reference 250 is above every frame
  // pixel in the window, giving 0.
  ASSERT_EQ(read(dir_, "img", "0099", ".tif", o, 4, 3, 1, 1, -1, 0, name), 1);
  EXPECT_EQ(std::string(name), dir_ + "img0099b.tif");
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) {
      const int c = 1 + j;
      const int ref = c < 2 ? 100 : 250;
      const int fa = (int)pix(3, 1 + i, c), fb = (int)pix(4, 1 + i, c);
      ASSERT_EQ(o.a8[i][j], fa > ref ? fa - ref : 0);
      ASSERT_EQ(o.b8[i][j], fb > ref ? fb - ref : 0);
    }
  o.free_all();
}

// One 4 x 1024 file with an empty number, so the name is one.tif. A mode above 6 acts as the row
// distance from frame a to frame b inside the same file: 512 here, 100 further down.
TEST_F(ImgCoupleTest, OneFileModesAndOrientations) {
  const int W = 4, H = 1024;
  write8(dir_ + "one.tif", W, H, 5);
  Out o;
  char name[MAX_CHAR];
  /* mode 0: window a only */
  ASSERT_EQ(read(dir_, "one", "", ".tif", o, 3, 2, 4, 1, 0, 0, name), 1);
  EXPECT_EQ(o.b8, nullptr);
  EXPECT_EQ(o.b16, nullptr);
  // The window starts at row 4, column 1, so o.a8[1][2] is source row 5, column 3.
  EXPECT_EQ(o.a8[1][2], pix(5, 5, 3) % 256);
  o.free_all();

  /* frame b 512 rows below frame a */
  ASSERT_EQ(read(dir_, "one", "", ".tif", o, 4, 512, 0, 0, 512, 0, name), 1);
  for (int i : {0, 17, 511})
    for (int j = 0; j < 4; ++j) {
      ASSERT_EQ(o.a8[i][j], pix(5, i, j) % 256);
      ASSERT_EQ(o.b8[i][j], pix(5, 512 + i, j) % 256);
    }
  o.free_all();
  // Frame b would need rows 512 to 1024 of a 1024-row file, one row too many, so -101 comes back
  // with every output still at the marker.
  EXPECT_EQ(read(dir_, "one", "", ".tif", o, 4, 513, 0, 0, 512, 0, name), -101);
  EXPECT_TRUE(o.untouched());

  /* orient 1 (quarter turn clockwise): width 4, height 2 gives 4 rows x 2
   * columns, dst[i][j] = src[row0 + 2 - 1 - j][col0 + i]; orient 2 keeps
   * 2 x 4 and turns by half. */
  ASSERT_EQ(read(dir_, "one", "", ".tif", o, 4, 2, 10, 0, 100, 1, name), 1);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 2; ++j) {
      // For i = 0, j = 0 this is source row 11, column 0; frame b is the same window 100 rows
      // lower.
      ASSERT_EQ(o.a8[i][j], pix(5, 10 + 1 - j, i) % 256);
      ASSERT_EQ(o.b8[i][j], pix(5, 110 + 1 - j, i) % 256);
    }
  o.free_all();
  ASSERT_EQ(read(dir_, "one", "", ".tif", o, 4, 2, 10, 0, 0, 2, name), 1);
  // For example, o.a8[0][0] is source row 11, column 3: pix 280, stored as 24.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 4; ++j) ASSERT_EQ(o.a8[i][j], pix(5, 10 + 1 - i, 3 - j) % 256);
  o.free_all();
}

/* A little-endian ".seq" file of `frames` frames of B + 1 rows x A pixels,
 * with the identity pixel correction; pixel value 100 * frame + row. */
void write_seq(const std::string &p, unsigned A, unsigned B, unsigned frames) {
  // The layout matches seq_file in test_imgio: a 96-byte head, one 64-byte directory entry at 96,
  // then the image block, whose frames start 568 bytes in. Each frame holds B + 1 rows of A 16-bit
  // pixels.
  const size_t dir = 96, block = dir + 64, frame_bytes = 2 * A * (B + 1);
  std::vector<unsigned char> b(block + 568 + frames * frame_bytes, 0);
  // Head and directory words are big-endian, while this image block is little-endian.
  auto be = [&](size_t off, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[off + i] = (unsigned char)(v >> (8 * (7 - i)));
  };
  auto le16 = [&](size_t off, unsigned v) {
    b[off] = (unsigned char)v;
    b[off + 1] = (unsigned char)(v >> 8);
  };
  // Head word 3 must be 100, as SeqErrors shows; words 4 and 5 hold the directory offset and its
  // entry count.
  be(24, 100);
  be(32, dir);
  be(40, 1);
  b[dir + 1] = 1; /* image entry */
  // The entry gives the block offset, the bytes per frame and the frame count.
  be(dir + 24, block);
  be(dir + 32, frame_bytes);
  be(dir + 48, frames);
  // Block marker 2, then the row width A at +2 and the row count field B at +16.
  le16(block, 2);
  le16(block + 2, A);
  le16(block + 16, B);
  // With offset, k and c left at zero, a gain of 2 makes the correction trunc(0.5 * 2x + 0.75) =
  // x, so raw values pass unchanged.
  const float g = 2.0f;
  memcpy(&b[block + 268 + 8], &g, 4);
  for (unsigned f = 0; f < frames; ++f)
    for (unsigned r = 0; r <= B; ++r)
      for (unsigned c = 0; c < A; ++c) le16(block + 568 + f * frame_bytes + 2 * (r * A + c), 100 * (f + 1) + r);
  uint64_t x = 0, w;
  // The check word at byte 88 is the XOR of head words 0 to 10 and the directory words. memcpy
  // keeps host order both ways and XOR works byte by byte, so the stored bytes are right on any
  // host.
  for (size_t off = 0; off < 88; off += 8) memcpy(&w, &b[off], 8), x ^= w;
  for (size_t off = dir; off < block; off += 8) memcpy(&w, &b[off], 8), x ^= w;
  memcpy(&b[88], &x, 8);
  FILE *fp = fopen(p.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(fwrite(b.data(), 1, b.size(), fp), b.size());
  fclose(fp);
}

// A = 8 and B = 511 give 512-row frames, so mode 512 puts frame n in a and frame n + 1 in b. The
// number 0002 picks frame 2 even though the file name, run.seq, carries no number.
TEST_F(ImgCoupleTest, SeqFramesNAndNextWithMode512) {
  write_seq(dir_ + "run.seq", 8, 511, 4);
  Out o;
  char name[MAX_CHAR];
  ASSERT_EQ(read(dir_, "run", "0002", ".seq", o, 8, 512, 0, 0, 512, 0, name), 2);
  EXPECT_EQ(std::string(name), dir_ + "run.seq");
  for (int i : {0, 300, 511}) {
    EXPECT_EQ(o.a16[i][5], 200 + i); /* frame 2 */
    EXPECT_EQ(o.b16[i][5], 300 + i); /* frame 3 */
  }
  o.free_all();
  /* the last frame has no successor */
  EXPECT_EQ(read(dir_, "run", "4", ".seq", o, 8, 512, 0, 0, 512, 0, name), -3);
  EXPECT_TRUE(o.untouched());
}

// Each case must fail with its code and leave all four outputs at the marker. -101 is for windows
// outside the picture, a reference smaller than the window's region, orientation 8, and an odd
// orientation over rows that already fail. -103 is for frames or a reference of different depths,
// and -2000 for an absent reference (imga.tif here). -3 is for an absent frame.
TEST_F(ImgCoupleTest, ErrorCodes) {
  write8(dir_ + "img0099a.tif", 6, 5, 1);
  write8(dir_ + "img0099b.tif", 6, 5, 2);
  write16(dir_ + "deep0099a.tif", 6, 5, 1);  /* frame a 16-bit ... */
  write8(dir_ + "deep0099b.tif", 6, 5, 2);   /* ... frame b 8-bit */
  write8(dir_ + "small0099a.tif", 6, 5, 1);
  write8(dir_ + "small0099b.tif", 6, 5, 1);
  write8(dir_ + "smalla.tif", 3, 3, 0);      /* reference smaller than the window region */
  write8(dir_ + "mixed0099a.tif", 6, 5, 1);
  write8(dir_ + "mixed0099b.tif", 6, 5, 1);
  write16(dir_ + "mixeda.tif", 6, 5, 0);     /* reference of another depth */
  struct Case {
    const char *what, *root;
    int width, height, row0, col0, mode, orient, code;
  } cases[] = {
      {"negative row", "img", 2, 2, -1, 0, 1, 0, -101},
      {"negative column", "img", 2, 2, 0, -1, 1, 0, -101},
      {"width 0", "img", 0, 2, 0, 0, 1, 0, -101},
      {"height -3", "img", 2, -3, 0, 0, 1, 0, -101},
      {"beyond the right edge", "img", 3, 2, 0, 4, 1, 0, -101},
      {"beyond the bottom", "img", 2, 5, 1, 0, 1, 0, -101},
      {"odd orient, same region", "img", 2, 5, 1, 0, 1, 3, -101},
      {"orientation 8", "img", 2, 2, 0, 0, 1, 8, -101},
      {"frames of different depths", "deep", 2, 2, 0, 0, 1, 0, -103},
      {"reference smaller than the window", "small", 4, 2, 0, 0, -1, 0, -101},
      {"reference of another depth", "mixed", 2, 2, 0, 0, -1, 0, -103},
      {"reference missing", "img", 2, 2, 0, 0, -1, 0, -2000},
      {"frame missing", "nothing", 2, 2, 0, 0, 1, 0, -3},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.what);
    Out o;
    char name[MAX_CHAR];
    EXPECT_EQ(read(dir_, cs.root, "0099", ".tif", o, cs.width, cs.height, cs.row0, cs.col0, cs.mode, cs.orient,
                   name),
              cs.code);
    EXPECT_TRUE(o.untouched());
  }
  Out o;
  char name[MAX_CHAR];
  // An img0099 couple with the .b16 extension, which no file here has, gives -16.
  EXPECT_EQ(read(dir_, "img", "0099", ".b16", o, 2, 2, 0, 0, 1, 0, name), -16);
  EXPECT_EQ(read(dir_, "img", "0099", ".tif", o, 2, 2, 0, 0, 1, 0, nullptr), 1); /* name may be NULL */
  o.free_all();
  unsigned char **a8 = nullptr;
  unsigned short **a16 = nullptr;
  char number[] = "0099";
  // With null b outputs the couple cannot be returned, so mode 1 fails with -20 and a8 stays null.
  EXPECT_EQ(LeggiEstraiImg(dir_.c_str(), "img", number, ".tif", &a8, nullptr, &a16, nullptr, 2, 2, 0, 0, 1, 0,
                           name),
            -20);
  EXPECT_EQ(a8, nullptr);
}

}  // namespace
