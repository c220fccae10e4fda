/*
 * Checks the image reading and writing library against files made during each test. LeggiImg picks
 * a reader from the extension (FreeImage formats, .b16, .fim, .seq) and returns depth 1 or 2 with
 * only that depth's table filled. LeggiImguShort returns 16 bits for 8-bit files too, and the
 * preallocated readers fill a caller's table only when its size matches. Writers are checked byte
 * by byte for the TIFF and b16 layouts, and by reading back for FreeImage formats. Hand-built
 * headers, cut files and a capped address space show that bad input gives -3 with outputs left
 * null, and a threaded test shows that concurrent calls keep their files apart.
 */
#include <gtest/gtest.h>

#include <FreeImage.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/amalloc.h"
#include "core/imgio.h"
#include "memory_cap.h"

namespace {

using Bytes = std::vector<unsigned char>;

/* A scratch directory removed with its files at the end of each test. */
class ImgIoTest : public ::testing::Test {
 protected:
  // The directory has no trailing slash; path() adds one.
  void SetUp() override {
    char tmpl[] = "/tmp/kovra_imgio_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  /* A 1024-byte name buffer, as the readers expect. */
  std::vector<char> buf(const std::string &name) const {
    // Names live in a full MAX_CHAR buffer because readers may rewrite them in place, as LeggiImg
    // lowercases a .B16 extension in DispatchByExtension.
    std::vector<char> b(MAX_CHAR, '\0');
    snprintf(b.data(), b.size(), "%s", path(name).c_str());
    return b;
  }
  std::string dir_;
};

// An empty vector still creates an empty file, which several corrupted-file cases rely on.
void write_file(const std::string &p, const Bytes &b) {
  FILE *f = fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!b.empty()) {
    ASSERT_EQ(fwrite(b.data(), 1, b.size(), f), b.size());
  }
  fclose(f);
}

// A file that cannot be opened reads as an empty vector rather than failing the test.
Bytes read_file(const std::string &p) {
  Bytes b;
  FILE *f = fopen(p.c_str(), "rb");
  if (!f) return b;
  int c;
  while ((c = fgetc(f)) != EOF) b.push_back((unsigned char)c);
  fclose(f);
  return b;
}

bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

uint32_t le32(const Bytes &b, size_t off) {
  // The top byte is widened to uint32_t before the shift: a byte of 0x80 or more, shifted 24
  // places as an int, would overflow.
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | ((uint32_t)b[off + 3] << 24);
}
uint16_t le16(const Bytes &b, size_t off) { return (uint16_t)(b[off] | (b[off + 1] << 8)); }
void put32(Bytes &b, size_t off, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[off + k] = (unsigned char)(v >> (8 * k));
}

/* Pixel values of the test pictures: distinct in every row and column, so
 * that a flip or transposition shows. */
unsigned px8(int r, int c) { return 10 * r + c + 1; }
unsigned px16(int r, int c) { return 1000 * r + 7 * c + 300; }

/* Saves a picture with FreeImage directly, the top row given first. */
void save_fi(const std::string &p, FREE_IMAGE_FORMAT fif, int W, int H, bool sixteen) {
  FIBITMAP *dib = sixteen ? FreeImage_AllocateT(FIT_UINT16, W, H, 16) : FreeImage_Allocate(W, H, 8);
  ASSERT_NE(dib, nullptr);
  // The grey palette maps index k to grey k, so a reader sees each stored byte as its pixel value.
  if (!sixteen) {
    RGBQUAD *pal = FreeImage_GetPalette(dib);
    for (int k = 0; k < 256; ++k) pal[k].rgbRed = pal[k].rgbGreen = pal[k].rgbBlue = (BYTE)k;
  }
  for (int r = 0; r < H; ++r) {
    // FreeImage keeps scanline 0 at the bottom, so picture row r goes to scanline H - 1 - r.
    BYTE *line = FreeImage_GetScanLine(dib, H - 1 - r);
    for (int c = 0; c < W; ++c) {
      if (sixteen)
        reinterpret_cast<uint16_t *>(line)[c] = (uint16_t)px16(r, c);
      else
        line[c] = (BYTE)px8(r, c);
    }
  }
  ASSERT_TRUE(FreeImage_Save(fif, dib, p.c_str(), 0));
  FreeImage_Unload(dib);
}

/* ---------------------------------------------------------------------- */

TEST_F(ImgIoTest, FreeImageFilesReadWithDepthAndTopRowFirst) {
  struct Case {
    const char *name;
    FREE_IMAGE_FORMAT fif;
    bool sixteen;
  } cases[] = {{"a8.png", FIF_PNG, false},
               {"a16.png", FIF_PNG, true},
               {"a8.tif", FIF_TIFF, false},
               {"a16.tif", FIF_TIFF, true}};
  const int W = 5, H = 3;
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    save_fi(path(cs.name), cs.fif, W, H, cs.sixteen);
    auto name = buf(cs.name);
    unsigned char **i8 = nullptr;
    unsigned short **i16 = nullptr;
    long w = 0, h = 0;
    int d = LeggiImg(name.data(), &i8, &i16, &w, &h);
    // 8-bit files give 1 and 16-bit files give 2, and only the matching table is filled.
    ASSERT_EQ(d, cs.sixteen ? 2 : 1);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) {
        if (cs.sixteen)
          ASSERT_EQ(i16[r][c], px16(r, c));
        else
          ASSERT_EQ(i8[r][c], px8(r, c));
      }
    EXPECT_EQ(cs.sixteen ? (void *)i8 : (void *)i16, nullptr);
    KyFree(i8);
    KyFree(i16);

    /* The 16-bit reader widens 8-bit pixels without scaling. */
    unsigned short **u = nullptr;
    ASSERT_EQ(LeggiImguShort(name.data(), &u, &w, &h), 2);
    EXPECT_EQ(u[H - 1][W - 1], cs.sixteen ? px16(H - 1, W - 1) : px8(H - 1, W - 1));
    KyFree(u);
  }
}

TEST_F(ImgIoTest, SixteenBitFileWithoutSixteenBitDestinationIsAnError) {
  save_fi(path("b.png"), FIF_PNG, 4, 2, true);
  auto name = buf("b.png");
  unsigned char **i8 = nullptr;
  long w, h;
  // A 16-bit file needs a 16-bit destination; without one the call returns -20 and i8 stays null.
  EXPECT_EQ(LeggiImg(name.data(), &i8, nullptr, &w, &h), -20);
  EXPECT_EQ(i8, nullptr);
}

TEST_F(ImgIoTest, DispatchByExtension) {
  unsigned char **i8 = nullptr;
  unsigned short **i16 = nullptr;
  long w = 0, h = 0;
  char noext[MAX_CHAR] = "/tmp/no_point_here";
  // A name with no dot gives -22. So does a name whose only dot is in a directory, and that name
  // is not rewritten.
  EXPECT_EQ(LeggiImg(noext, &i8, &i16, &w, &h), -22);
  char dirpoint[MAX_CHAR] = "/tmp/dir.d/image";
  EXPECT_EQ(LeggiImg(dirpoint, &i8, &i16, &w, &h), -22);
  EXPECT_STREQ(dirpoint, "/tmp/dir.d/image");

  auto missing_png = buf("missing.png");
  // An absent file gives -3 on the FreeImage path but -16 on the b16 path.
  EXPECT_EQ(LeggiImg(missing_png.data(), &i8, &i16, &w, &h), -3);
  auto missing_b16 = buf("missing.b16");
  EXPECT_EQ(LeggiImg(missing_b16.data(), &i8, &i16, &w, &h), -16);
  auto fim = buf("x.fim");
  // -20 comes back although x.fim does not exist, so a null destination is reported before any
  // file is opened; the same holds for b16 on the next line.
  EXPECT_EQ(LeggiImg(fim.data(), nullptr, &i16, &w, &h), -20);
  EXPECT_EQ(LeggiImg(missing_b16.data(), &i8, nullptr, &w, &h), -20);

  /* .B16 is read as b16 and the caller's name ends in lowercase. */
  float **img = KyAlloc2D<float>(2, 8);
  img[1][3] = 77.0f;
  // Writes 8 columns by 2 rows with fill 0; the name is then given with an uppercase extension.
  ASSERT_EQ(scrivib16(path("up.b16").c_str(), 8, 2, img, 0.0f), 0);
  KyFree(img);
  auto up = buf("up.B16");
  ASSERT_EQ(LeggiImg(up.data(), &i8, &i16, &w, &h), 2);
  EXPECT_EQ(std::string(up.data()), path("up.b16"));
  EXPECT_EQ(i16[1][3], 77);
  EXPECT_EQ(i8, nullptr);
  KyFree(i16);
}

// KyCopyToUInt16FreeImg turns a non-16-bit bitmap into a 16-bit table. It subtracts the minimum
// when values do not already fit, and scales when the range is too wide for 16 bits, rounding to
// nearest. In the second case, 50000 * 0.65535 = 32767.5 becomes 32768. In the INT32 case the
// range is 140000: value 0 becomes 70000 * 65535 / 140000 = 32767.5, and 1 becomes 32767.97, both
// 32768.
TEST(ImgIoFloat, ScalingRules) {
  struct Case {
    FREE_IMAGE_TYPE type;
    std::vector<double> values;   /* row 0 of a one-row bitmap */
    std::vector<unsigned> expect; /* after mapping */
  } cases[] = {
      /* range below 65536 and min not above 0: offset = min, scale 1 */
      {FIT_FLOAT, {0.0, 0.4, 0.6, 1.0}, {0, 0, 1, 1}},
      /* range 100000: scale 65535/100000, offset = min */
      {FIT_FLOAT, {0.0, 50000.0, 100000.0, 1.0}, {0, 32768, 65535, 1}},
      /* values that fit (min > 0, max <= 65535): unchanged */
      {FIT_DOUBLE, {10.0, 200.0, 65535.0, 17.4}, {10, 200, 65535, 17}},
      /* negative values: offset = min */
      {FIT_INT16, {-100, 0, 100, -1}, {0, 100, 200, 99}},
      {FIT_INT32, {-70000, 70000, 0, 1}, {0, 65535, 32768, 32768}},
      {FIT_UINT32, {5, 6, 7, 8}, {5, 6, 7, 8}},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.type);
    const int W = (int)cs.values.size();
    // One-row bitmaps keep FreeImage's bottom-up row order out of the picture.
    FIBITMAP *dib = FreeImage_AllocateT(cs.type, W, 1);
    ASSERT_NE(dib, nullptr);
    BYTE *line = FreeImage_GetScanLine(dib, 0);
    for (int c = 0; c < W; ++c) {
      double v = cs.values[c];
      switch (cs.type) {
        case FIT_FLOAT: reinterpret_cast<float *>(line)[c] = (float)v; break;
        case FIT_DOUBLE: reinterpret_cast<double *>(line)[c] = v; break;
        case FIT_INT16: reinterpret_cast<int16_t *>(line)[c] = (int16_t)v; break;
        case FIT_INT32: reinterpret_cast<int32_t *>(line)[c] = (int32_t)v; break;
        default: reinterpret_cast<uint32_t *>(line)[c] = (uint32_t)v; break;
      }
    }
    unsigned short **t = KyAlloc2D<unsigned short>(1, W);
    ASSERT_EQ(KyCopyToUInt16FreeImg(dib, t), 0);
    for (int c = 0; c < W; ++c) EXPECT_EQ(t[0][c], cs.expect[c]) << "column " << c;
    KyFree(t);
    FreeImage_Unload(dib);
  }
}

TEST(ImgIoFloat, NonFinitePixelsAndOtherTypes) {
  FIBITMAP *dib = FreeImage_AllocateT(FIT_FLOAT, 3, 1);
  float *p = reinterpret_cast<float *>(FreeImage_GetScanLine(dib, 0));
  p[0] = NAN;
  p[1] = 3.0f;
  p[2] = 9.0f;
  double mx, mn;
  // The NaN pixel is left out of the max/min scan, and the copy writes it as 0.
  ASSERT_EQ(KyGetMaxMinFreeImg(dib, &mx, &mn), 0);
  EXPECT_EQ(mx, 9.0);
  EXPECT_EQ(mn, 3.0);
  unsigned short **t = KyAlloc2D<unsigned short>(1, 3);
  ASSERT_EQ(KyCopyToUInt16FreeImg(dib, t), 0);
  EXPECT_EQ(t[0][0], 0);
  EXPECT_EQ(t[0][1], 3);
  EXPECT_EQ(t[0][2], 9);
  FreeImage_Unload(dib);
  FIBITMAP *u16 = FreeImage_AllocateT(FIT_UINT16, 3, 1);
  // A bitmap already of type FIT_UINT16 is refused with -1 by both functions.
  EXPECT_EQ(KyCopyToUInt16FreeImg(u16, t), -1);
  EXPECT_EQ(KyGetMaxMinFreeImg(u16, &mx, &mn), -1);
  FreeImage_Unload(u16);
  KyFree(t);
}

TEST_F(ImgIoTest, FloatTiffReadsScaledToSixteenBits) {
  const int W = 3, H = 2;
  FIBITMAP *dib = FreeImage_AllocateT(FIT_FLOAT, W, H);
  for (int r = 0; r < H; ++r) {
    // Filled bottom up, so file row r is table row r; the range of 100000 forces scaling by
    // 0.65535.
    float *line = reinterpret_cast<float *>(FreeImage_GetScanLine(dib, H - 1 - r));
    for (int c = 0; c < W; ++c) line[c] = 20000.0f * (float)(r * W + c); /* 0 .. 100000 */
  }
  ASSERT_TRUE(FreeImage_Save(FIF_TIFF, dib, path("f.tif").c_str(), 0));
  FreeImage_Unload(dib);
  auto name = buf("f.tif");
  unsigned char **i8 = nullptr;
  unsigned short **i16 = nullptr;
  long w, h;
  ASSERT_EQ(LeggiImg(name.data(), &i8, &i16, &w, &h), 2);
  EXPECT_EQ(i16[0][0], 0);
  EXPECT_EQ(i16[0][1], 13107);  /* floor(20000 * 0.65535 + 0.5) */
  EXPECT_EQ(i16[1][2], 65535);
  KyFree(i16);
}

// The file is 5 x 4 but the table and sizes say 4 x 3. KyReadFreeImguShortPreallocated returns -20
// and changes neither w, h nor the table.
TEST_F(ImgIoTest, PreallocatedTablesMustMatch) {
  save_fi(path("p.png"), FIF_PNG, 5, 4, true);
  auto name = buf("p.png");
  unsigned short **t = KyAlloc2D<unsigned short>(3, 4);
  t[0][0] = 4242;
  long w = 4, h = 3;
  EXPECT_EQ(KyReadFreeImguShortPreallocated(name.data(), &w, &h, &t), -20);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(t[0][0], 4242);
  KyFree(t);

  t = KyAlloc2D<unsigned short>(4, 5);
  unsigned short **keep = t;
  w = 5;
  h = 4;
  // A table of matching size is filled in place, and the pointer stays the same.
  EXPECT_EQ(LeggiImguShortPreallocated(name.data(), &t, &w, &h), 2);
  EXPECT_EQ(t, keep);
  EXPECT_EQ(t[3][4], px16(3, 4));
  KyFree(t);

  unsigned short **fresh = nullptr;
  // A null table is allocated by the call, while a null pointer to the table is refused with -20.
  EXPECT_EQ(LeggiImguShortPreallocated(name.data(), &fresh, &w, &h), 2);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh[1][2], px16(1, 2));
  KyFree(fresh);
  EXPECT_EQ(LeggiImguShortPreallocated(name.data(), nullptr, &w, &h), -20);

  /* The same rule for b16 files. */
  float **img = KyAlloc2D<float>(2, 8);
  ASSERT_EQ(scrivib16(path("p.b16").c_str(), 8, 2, img, 0.0f), 0);
  KyFree(img);
  auto bname = buf("p.b16");
  t = KyAlloc2D<unsigned short>(2, 9);
  w = 9;
  h = 2;
  // The b16 path keeps the same size rule, but on success it returns 0 rather than the depth.
  EXPECT_EQ(LeggiImguShortPreallocated(bname.data(), &t, &w, &h), -20);
  EXPECT_EQ(w, 9);
  KyFree(t);
  t = KyAlloc2D<unsigned short>(2, 8);
  w = 8;
  EXPECT_EQ(LeggiImguShortPreallocated(bname.data(), &t, &w, &h), 0);
  KyFree(t);
}

/* ---------------------------------------------------------------------- */

TEST_F(ImgIoTest, B16WriterLayoutAndRoundTrip) {
  // W = 10 is stored as 16 columns. The header is the four-byte tag, then little-endian file size,
  // header size 24, stored width, height and a zero word. Reading back shows 234.5 rounding to
  // 235, -3 clamping to 0 and 70000 clamping to 65535.
  const int W = 10, H = 3;
  float **img = KyAlloc2D<float>(H, W);
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) img[r][c] = (float)(r * 1000 + c * 3);
  img[0][0] = 234.5f;
  img[0][1] = -3.0f;
  img[2][9] = 70000.0f;
  const std::string p = path("w.b16");
  ASSERT_EQ(scrivib16(p.c_str(), W, H, img, -7.0f), 0);
  Bytes b = read_file(p);
  ASSERT_EQ(b.size(), 24u + 2 * 16 * H);
  EXPECT_EQ(memcmp(b.data(), "PCO-", 4), 0);
  EXPECT_EQ(le32(b, 4), 24u + 2 * 16 * H);
  EXPECT_EQ(le32(b, 8), 24u);
  EXPECT_EQ(le32(b, 12), 16u);
  EXPECT_EQ(le32(b, 16), (uint32_t)H);
  EXPECT_EQ(le32(b, 20), 0u);

  unsigned short **t = nullptr;
  long w = 0, h = 0;
  ASSERT_EQ(leggiallb16(p.c_str(), &w, &h, &t), 0);
  ASSERT_EQ(w, 16);
  ASSERT_EQ(h, H);
  EXPECT_EQ(t[0][0], 235);
  EXPECT_EQ(t[0][1], 0);
  EXPECT_EQ(t[2][9], 65535);
  for (int r = 0; r < H; ++r) {
    for (int c = 2; c < W; ++c)
      if (!(r == 2 && c == 9)) {
        ASSERT_EQ(t[r][c], r * 1000 + c * 3);
      }
    for (int c = W; c < 16; ++c) ASSERT_EQ(t[r][c], 0); /* fill -7 pads with 0 */
  }
  KyFree(t);

  /* Limited writer: pixels within [trunc(lo), trunc(hi)], pad max(lo, 0). */
  ASSERT_EQ(scrivib16Lim(p.c_str(), W, H, img, 5.9f, 2500.7f), 0);
  ASSERT_EQ(leggiallb16(p.c_str(), &w, &h, &t), 0);
  EXPECT_EQ(t[0][0], 235);
  EXPECT_EQ(t[0][1], 5);
  EXPECT_EQ(t[2][9], 2500);
  // Column 15 is padding and takes the truncated lower bound 5.
  EXPECT_EQ(t[1][15], 5);
  KyFree(t);
  KyFree(img);
}

TEST_F(ImgIoTest, B16HeaderChecks) {
  float **img = KyAlloc2D<float>(2, 8);
  const std::string p = path("h.b16");
  ASSERT_EQ(scrivib16(p.c_str(), 8, 2, img, 0.0f), 0);
  KyFree(img);
  const Bytes good = read_file(p);
  unsigned short **t = nullptr;
  long w = 0, h = 0;

  Bytes b = good;
  // A header width of 6001 is refused with -3; w already holds it, and t stays null.
  put32(b, 12, 6001);
  write_file(p, b);
  EXPECT_EQ(leggiallb16(p.c_str(), &w, &h, &t), -3);
  EXPECT_EQ(w, 6001); /* stored before the check */
  EXPECT_EQ(t, nullptr);

  b = good;
  // A wrong first tag byte is -3 as well, and a file that does not exist is -16.
  b[0] = 'X';
  write_file(p, b);
  EXPECT_EQ(leggiallb16(p.c_str(), &w, &h, &t), -3);
  EXPECT_EQ(leggiallb16(path("none.b16").c_str(), &w, &h, &t), -16);
}

/* ---------------------------------------------------------------------- */

Bytes fim_file(char type, unsigned W, unsigned H, size_t keep_rows) {
  // The 20-byte head is xyz, the type letter and four 4-digit hex fields, the last two being width
  // and height. It is padded with spaces to 128 bytes, and each pixel row then takes W + 1 bytes.
  // keep_rows lets a test write fewer rows than H.
  char head[21];
  snprintf(head, sizeof head, "xyz%c%04x%04x%04x%04x", type, 1u, 2u, W, H);
  Bytes b(128, ' ');
  memcpy(b.data(), head, 20);
  for (size_t r = 0; r < keep_rows; ++r)
    for (unsigned c = 0; c <= W; ++c) b.push_back((unsigned char)px8((int)r, (int)c));
  return b;
}

TEST_F(ImgIoTest, FimReader) {
  const std::string p = path("i.fim");
  write_file(p, fim_file('C', 3, 2, 2));
  auto name = buf("i.fim");
  unsigned char **i8 = nullptr;
  long w = 0, h = 0;
  ASSERT_EQ(LeggiImg(name.data(), &i8, nullptr, &w, &h), 1);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  /* rows keep W + 1 columns */
  EXPECT_EQ(i8[1][3], px8(1, 3));
  EXPECT_EQ(i8[0][0], px8(0, 0));
  KyFree(i8);

  // Type D is refused with -3 after width and height are stored, and no table is left behind.
  write_file(p, fim_file('D', 12, 7, 7));
  w = h = 0;
  EXPECT_EQ(ReadFIM(p.c_str(), &w, &h, &i8), -3);
  EXPECT_EQ(w, 12);
  EXPECT_EQ(h, 7);
  EXPECT_EQ(i8, nullptr);
}

/* ---------------------------------------------------------------------- */

/* A hand-made ".seq" file: head, a directory with an unused entry and the
 * image entry, and an image block in either byte order. */
struct SeqSpec {
  // big sets the byte order of the image block only; head and directory stay big-endian.
  bool big = false;
  unsigned A = 4, B = 2; /* frames of B + 1 rows of A pixels */
  unsigned frames = 3;
  unsigned slack = 6;    /* extra bytes per frame beyond its pixels */
  // Correction fields. As SeqPixelCorrection expects, each raw value is corrected as trunc(0.5 *
  // (g * x / (1 - k * x) + o) + 0.75) with x = raw - c.
  int32_t o = 0;
  float g = 2.0f, k = 0.0f;
  int16_t c = 0;
  // Block marker: 2 is accepted and 0x0303 refused.
  uint16_t mark = 2;
};

// Frames count from 1, so seq_px(2, 1, 3) is 2013.
uint16_t seq_px(unsigned frame, unsigned r, unsigned c) { return (uint16_t)(1000 * frame + 10 * r + c); }

// Writes the low n bytes of v, most significant first; put_le writes least significant first.
void put_be(Bytes &b, size_t off, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[off + i] = (unsigned char)(v >> (8 * (n - 1 - i)));
}
void put_le(Bytes &b, size_t off, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[off + i] = (unsigned char)(v >> (8 * i));
}

Bytes seq_file(const SeqSpec &s) {
  // Two directory entries put the block at 96 + 128 = 224. slack makes the frame stride longer
  // than its pixels, so a reader must step by the directory's frame size.
  const size_t n_entries = 2, dir = 96, block = dir + 64 * n_entries;
  const size_t frame_bytes = 2 * s.A * (s.B + 1) + s.slack;
  Bytes b(block + 568 + s.frames * frame_bytes, 0);
  put_be(b, 3 * 8, 100, 8);
  put_be(b, 4 * 8, dir, 8);
  put_be(b, 5 * 8, n_entries, 8);
  put_be(b, 0, 0x1122334455667788ull, 8); /* words the reader does not use */
  put_be(b, 9 * 8, 0xdeadbeefull, 8);
  /* entry 0: another kind; entry 1: the image entry */
  put_be(b, dir, 7, 2);
  put_be(b, dir + 24, 12345, 8);
  const size_t e = dir + 64;
  put_be(b, e, 1, 2);
  put_be(b, e + 24, block, 8);
  put_be(b, e + 32, frame_bytes, 8);
  put_be(b, e + 48, s.frames, 8);
  // Block fields follow s.big; the correction record starts 268 bytes into the block.
  auto put = [&](size_t off, uint64_t v, int n) { s.big ? put_be(b, off, v, n) : put_le(b, off, v, n); };
  put(block, s.mark, 2);
  put(block + 2, s.A, 2);
  put(block + 4, 99, 2);
  put(block + 12, 99, 2);
  put(block + 16, s.B, 2);
  const size_t corr = block + 268;
  uint32_t gbits, kbits;
  memcpy(&gbits, &s.g, 4);
  memcpy(&kbits, &s.k, 4);
  // In big-endian order o takes the first 4 bytes of its 8-byte field and the rest stay 0; in
  // little-endian order it is sign-extended to 8 bytes.
  if (s.big) {
    put_be(b, corr, (uint32_t)s.o, 4); /* upper half stays 0 */
  } else {
    put_le(b, corr, (uint64_t)(int64_t)s.o, 8);
  }
  put(corr + 8, gbits, 4);
  put(corr + 28, kbits, 4);
  put(corr + 38, (uint16_t)s.c, 2);
  for (unsigned f = 0; f < s.frames; ++f)
    for (unsigned r = 0; r <= s.B; ++r)
      for (unsigned c = 0; c < s.A; ++c) put(block + 568 + f * frame_bytes + 2 * (r * s.A + c), seq_px(f + 1, r, c), 2);
  /* check word: XOR of the stored words */
  uint64_t x = 0, w;
  // Check word: XOR of head words 0 to 10 and the directory words, copied byte for byte into
  // offset 88.
  for (size_t off = 0; off < 88; off += 8) memcpy(&w, &b[off], 8), x ^= w;
  for (size_t off = dir; off < block; off += 8) memcpy(&w, &b[off], 8), x ^= w;
  memcpy(&b[88], &x, 8);
  return b;
}

// Reading frame n returns frames n and n + 1 stacked, 2 * (B + 1) rows, with frame n on top. Both
// byte orders must give the same values.
TEST_F(ImgIoTest, SeqFramesInBothByteOrders) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian block" : "little-endian block");
    SeqSpec s;
    s.big = big;
    const std::string p = path("s.seq");
    write_file(p, seq_file(s));
    for (int n = 1; n <= 2; ++n) {
      unsigned short **t = nullptr;
      long w = 0, h = 0;
      ASSERT_EQ(ReadImg3000(p.c_str(), &w, &h, &t, n), 0);
      ASSERT_EQ(w, (long)s.A);
      ASSERT_EQ(h, (long)(2 * (s.B + 1)));
      for (unsigned r = 0; r <= s.B; ++r)
        for (unsigned c = 0; c < s.A; ++c) {
          ASSERT_EQ(t[r][c], seq_px(n, r, c));
          ASSERT_EQ(t[s.B + 1 + r][c], seq_px(n + 1, r, c));
        }
      KyFree(t);
    }
  }
}

TEST_F(ImgIoTest, SeqPixelCorrection) {
  for (bool big : {false, true}) {
    SeqSpec s;
    s.big = big;
    s.o = 40;
    s.g = 1.5f;
    s.k = 0.0001f;
    s.c = 7;
    const std::string p = path("c.seq");
    write_file(p, seq_file(s));
    unsigned short **t = nullptr;
    long w = 0, h = 0;
    ASSERT_EQ(ReadImg3000(p.c_str(), &w, &h, &t, 1), 0);
    for (unsigned r = 0; r < 2 * (s.B + 1); ++r)
      for (unsigned c = 0; c < s.A; ++c) {
        const unsigned raw = seq_px(1 + r / (s.B + 1), r % (s.B + 1), c);
        const float x = (float)raw - 7.0f;
        // For raw 1000 (frame 1, row 0, column 0): x = 993, 1.5 * 993 / 0.9007 = 1653.71, plus 40
        // and halved gives 846.86, and adding 0.75 truncates to 847.
        const float want = truncf(0.5f * (1.5f * x / (1.0f - 0.0001f * x) + 40.0f) + 0.75f);
        ASSERT_EQ(t[r][c], (unsigned short)want) << "raw " << raw;
      }
    KyFree(t);
  }
}

TEST_F(ImgIoTest, SeqErrors) {
  const std::string p = path("e.seq");
  unsigned short **t = nullptr;
  long w, h;
  SeqSpec s;
  Bytes good = seq_file(s);

  Bytes b = good;
  b[95] ^= 1; /* check word */
  write_file(p, b);
  EXPECT_EQ(ReadImg3000(p.c_str(), &w, &h, &t, 1), -3);

  write_file(p, good);
  EXPECT_EQ(ReadImg3000(p.c_str(), &w, &h, &t, 3), -3); /* frame n + 1 missing */
  // Frames count from 1, so frame 0 is refused.
  EXPECT_EQ(ReadImg3000(p.c_str(), &w, &h, &t, 0), -3);

  s.mark = 0x0303;
  write_file(p, seq_file(s));
  EXPECT_EQ(ReadImg3000(p.c_str(), &w, &h, &t, 1), -3);

  s = SeqSpec();
  b = seq_file(s);
  b[96 + 128 + 8] = 1; /* block field +8, which must be 0 */
  write_file(p, b);
  EXPECT_EQ(ReadImg3000(p.c_str(), &w, &h, &t, 1), -3);

  b = good;
  // Byte 31 is the low byte of big-endian head word 3, and byte 95 the matching byte of the check
  // word at 88. XORing in 100 ^ 99 keeps the check valid, so only the word-3 test can reject the
  // file.
  b[31] = 99; /* w3 not 100; check word kept consistent */
  b[95] ^= (unsigned char)(100 ^ 99);
  write_file(p, b);
  EXPECT_EQ(ReadImg3000(p.c_str(), &w, &h, &t, 1), -3);
  EXPECT_EQ(ReadImg3000(path("none.seq").c_str(), &w, &h, &t, 1), -16);
  EXPECT_EQ(t, nullptr);
}

/* Truncated and corrupted files give their codes and leak nothing (the
 * sanitizer build checks the latter). */
TEST_F(ImgIoTest, TruncatedAndCorruptedFiles) {
  // Valid b16, fim and seq files are built, then cut or altered; every case must give -3 and leave
  // both tables null.
  float **img = KyAlloc2D<float>(4, 8);
  ASSERT_EQ(scrivib16(path("ok.b16").c_str(), 8, 4, img, 0.0f), 0);
  KyFree(img);
  const Bytes b16 = read_file(path("ok.b16"));
  const Bytes fim = fim_file('C', 5, 4, 4);
  const Bytes seq = seq_file(SeqSpec());

  /* Rewrites a word of the seq head or directory and keeps the check word
   * right, so that only the bound checks can reject the file. */
  auto seq_with = [&](size_t off, uint64_t v) {
    // Only the 8-byte-aligned word that holds off changes, so XORing its old and new values into
    // the check word keeps it valid.
    Bytes b = seq;
    uint64_t before, after;
    memcpy(&before, &b[off & ~size_t(7)], 8);
    put_be(b, off, v, 8);
    memcpy(&after, &b[off & ~size_t(7)], 8);
    uint64_t x;
    memcpy(&x, &b[88], 8);
    x ^= before ^ after;
    memcpy(&b[88], &x, 8);
    return b;
  };
  Bytes b16_big_header = b16;
  // A header size far past the end of the file.
  put32(b16_big_header, 8, 0x7fffffff);
  Bytes b16_small_header = b16;
  // A header size smaller than the 24-byte header itself.
  put32(b16_small_header, 8, 4);

  struct Case {
    const char *what;
    const char *ext;
    Bytes data;
    int code;
  } cases[] = {
      {"b16 without pixels", ".b16", Bytes(b16.begin(), b16.begin() + 24), -3},
      {"b16 one byte short", ".b16", Bytes(b16.begin(), b16.end() - 1), -3},
      {"b16 cut in its header", ".b16", Bytes(b16.begin(), b16.begin() + 10), -3},
      {"b16 header size beyond the file", ".b16", b16_big_header, -3},
      {"b16 header size inside the header", ".b16", b16_small_header, -3},
      {"empty b16", ".b16", Bytes(), -3},
      {"fim one row short", ".fim", Bytes(fim.begin(), fim.end() - 6), -3},
      {"fim cut in its header", ".fim", Bytes(fim.begin(), fim.begin() + 12), -3},
      {"fim without pixels", ".fim", Bytes(fim.begin(), fim.begin() + 128), -3},
      {"seq cut in its head", ".seq", Bytes(seq.begin(), seq.begin() + 50), -3},
      {"seq cut in its directory", ".seq", Bytes(seq.begin(), seq.begin() + 150), -3},
      {"seq cut in its frames", ".seq", Bytes(seq.begin(), seq.end() - 40), -3},
      {"seq directory beyond the file", ".seq", seq_with(4 * 8, 1ull << 40), -3},
      {"seq huge entry count", ".seq", seq_with(5 * 8, 1ull << 60), -3},
      {"seq huge frame size", ".seq", seq_with(96 + 64 + 32, 1ull << 62), -3},
      {"seq block beyond the file", ".seq", seq_with(96 + 64 + 24, 1ull << 50), -3},
      {"png of garbage", ".png", Bytes(100, 0xAB), -3},
      {"empty png", ".png", Bytes(), -3},
  };
  int k = 0;
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.what);
    const std::string name = "t" + std::to_string(k++) + cs.ext;
    write_file(path(name), cs.data);
    auto nb = buf(name);
    unsigned char **i8 = nullptr;
    unsigned short **i16 = nullptr;
    long w = 0, h = 0;
    int r;
    if (std::string(cs.ext) == ".seq")
      r = ReadImg3000(nb.data(), &w, &h, &i16, 1);
    else
      r = LeggiImg(nb.data(), &i8, &i16, &w, &h);
    EXPECT_EQ(r, cs.code);
    EXPECT_EQ(i8, nullptr);
    EXPECT_EQ(i16, nullptr);
  }
}

/* Header-only files that claim a picture far larger than the file: a
 * classic little-endian TIFF with one strip of W*H bytes, and an 8-bit BMP. */
Bytes tiff_claiming(uint32_t W, uint32_t H) {
  // Classic TIFF: II byte order, the number 42, and the first directory at offset 8.
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // Tags are width, height, 8 bits per sample, no compression, photometric 1, strip offset, one
  // sample per pixel, rows per strip and strip byte count (capped at 32 bits). Offset 122 lies
  // just past the directory: 8 + 2 + 9 * 12 + 4.
  const uint32_t entries[][3] = {{256, 4, W}, {257, 4, H}, {258, 3, 8},   {259, 3, 1},  {262, 3, 1},
                                 {273, 4, 122}, {277, 3, 1}, {278, 4, H}, {279, 4, (uint32_t)std::min<uint64_t>(
                                                                               (uint64_t)W * H, 0xffffffffu)}};
  b.push_back(9);
  b.push_back(0);
  for (const auto &e : entries) {
    const uint32_t count = 1;
    for (int k = 0; k < 2; ++k) b.push_back((unsigned char)(e[0] >> (8 * k)));
    for (int k = 0; k < 2; ++k) b.push_back((unsigned char)(e[1] >> (8 * k)));
    for (int k = 0; k < 4; ++k) b.push_back((unsigned char)(count >> (8 * k)));
    for (int k = 0; k < 4; ++k) b.push_back((unsigned char)(e[2] >> (8 * k)));
  }
  for (int k = 0; k < 4; ++k) b.push_back(0); /* no further directory */
  b.resize(138, 0x55);                         /* a few pixels */
  return b;
}

Bytes bmp_claiming(int32_t W, int32_t H) {
  // A 54-byte file and info header, a 1024-byte palette of 256 entries, and only 16 pixel bytes.
  Bytes b(54 + 1024 + 16, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, (uint32_t)b.size());
  // Pixel data offset, info header size 40, width, height, one plane and 8 bits per pixel.
  put32(b, 10, 54 + 1024);
  put32(b, 14, 40);
  put32(b, 18, (uint32_t)W);
  put32(b, 22, (uint32_t)H);
  b[26] = 1;
  b[28] = 8;
  for (int k = 0; k < 256; ++k) b[54 + 4 * k] = b[55 + 4 * k] = b[56 + 4 * k] = (unsigned char)k;
  return b;
}

/* A GIF whose screen and image descriptor claim W x H, with no data. */
Bytes gif_claiming(uint16_t W, uint16_t H) {
  // GIF89a with no global colour table. The image descriptor at 0, 0 repeats W x H, and a tiny
  // data block and the trailer follow.
  Bytes b = {'G', 'I', 'F', '8', '9', 'a', (unsigned char)W, (unsigned char)(W >> 8), (unsigned char)H,
             (unsigned char)(H >> 8), 0, 0, 0, 0x2C, 0, 0, 0, 0, (unsigned char)W, (unsigned char)(W >> 8),
             (unsigned char)H, (unsigned char)(H >> 8), 0, 8, 2, 0x4C, 0x01, 0, 0x3B};
  return b;
}

// The bitwise CRC-32 that PNG applies to each chunk, over the chunk type and data.
uint32_t crc32_of(const unsigned char *p, size_t n) {
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

Bytes png_claiming(uint32_t W, uint32_t H) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {W, H})
    for (int k = 3; k >= 0; --k) b.push_back((unsigned char)(v >> (8 * k)));
  // 8-bit greyscale, default compression and filter, no interlace.
  for (unsigned char c : {8, 0, 0, 0, 0}) b.push_back(c);
  // The CRC covers IHDR and its 13 data bytes, 17 in all. 40 zero bytes follow in place of image
  // data.
  const uint32_t crc = crc32_of(&b[12], 17);
  for (int k = 3; k >= 0; --k) b.push_back((unsigned char)(crc >> (8 * k)));
  b.resize(b.size() + 40, 0);
  return b;
}

/* FreeImage formats: a header is read and checked before any pixel is
 * decoded, and a cut file is a failed read, never an image with missing
 * rows.  Each cut file is checked to read when whole. */
TEST_F(ImgIoTest, FreeImageFilesCheckedBeforeAndWhileDecoding) {
  // Each format is saved at 96 x 80 and read whole first, so a failure of its cut copy (60 % of
  // the bytes) comes from the cut alone.
  struct Cut {
    const char *name;
    FREE_IMAGE_FORMAT fif;
    bool sixteen;
  } cuts[] = {{"c8.tif", FIF_TIFF, false}, {"c16.tif", FIF_TIFF, true}, {"c8.bmp", FIF_BMP, false},
              {"c8.jpg", FIF_JPEG, false}, {"c16.png", FIF_PNG, true},  {"c8.pgm", FIF_PGMRAW, false}};
  struct Case {
    std::string name;
    Bytes data;
  };
  std::vector<Case> bad;
  for (const Cut &c : cuts) {
    save_fi(path(c.name), c.fif, 96, 80, c.sixteen);
    auto whole = buf(c.name);
    unsigned short **u = nullptr;
    long w = 0, h = 0;
    ASSERT_EQ(LeggiImguShort(whole.data(), &u, &w, &h), 2) << c.name;
    KyFree(u);
    const Bytes b = read_file(path(c.name));
    bad.push_back({std::string("cut_") + c.name, Bytes(b.begin(), b.begin() + (long)b.size() * 6 / 10)});
  }
  // Header-only files whose claimed sizes the file cannot hold, at a huge and at a more modest
  // 12000 x 12000 size.
  bad.push_back({"huge.tif", tiff_claiming(100000, 100000)});
  bad.push_back({"large.tif", tiff_claiming(12000, 12000)});
  bad.push_back({"huge.bmp", bmp_claiming(60000, 60000)});
  bad.push_back({"large.bmp", bmp_claiming(12000, 12000)});
  bad.push_back({"huge.png", png_claiming(100000, 100000)});
  bad.push_back({"huge.gif", gif_claiming(65535, 65535)});  // no header-only load in FreeImage
  {
    save_fi(path("ok.gif"), FIF_GIF, 96, 80, false);  // a GIF that fits its file still reads
    auto nb = buf("ok.gif");
    unsigned short **u = nullptr;
    long w = 0, h = 0;
    ASSERT_EQ(LeggiImguShort(nb.data(), &u, &w, &h), 2);
    EXPECT_EQ(w * h, 96 * 80);
    KyFree(u);
  }
  // For each file, both LeggiImg and LeggiImguShort must give -3 and leave their tables null.
  auto readAll = [&] {
    for (const Case &c : bad) {
      SCOPED_TRACE(c.name);
      write_file(path(c.name), c.data);
      auto nb = buf(c.name);
      unsigned char **i8 = nullptr;
      unsigned short **i16 = nullptr;
      long w = 0, h = 0;
      EXPECT_EQ(LeggiImg(nb.data(), &i8, &i16, &w, &h), -3);
      EXPECT_EQ(i8, nullptr);
      EXPECT_EQ(i16, nullptr);
      unsigned short **u = nullptr;
      EXPECT_EQ(LeggiImguShort(nb.data(), &u, &w, &h), -3);
      EXPECT_EQ(u, nullptr);
    }
  };
  /* In the plain build the address space is capped, so that a reader which
   * trusted a header would fail to allocate rather than swap. */
  if (kovra_test::memoryCapAvailable())
    kovra_test::withMemoryCap(1024, readAll);
  else
    readAll();
}

/* ---------------------------------------------------------------------- */

TEST(ImgIoSwap, ConvertersAndCheckSum) {
  // cvul reverses all eight bytes, while cvl reverses the bytes inside each 32-bit half.
  EXPECT_EQ(cvul(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(cvl(0x1122334455667788ull), 0x1122334488776655ull);
  EXPECT_EQ(cvs((int16_t)0x80FF), -128); /* 0xFF80 sign-extended */
  EXPECT_EQ(cvs(0x0100), 1);
  // cvus swaps the two bytes inside each 16-bit half.
  EXPECT_EQ(cvus(0x11223344u), 0x22114433u);
  EXPECT_EQ(cvf(cvf(3.25f)), 3.25f);
  // A swap changes a value whose bytes are not symmetric, and a second swap restores it.
  EXPECT_NE(cvf(3.25f), 3.25f);
  EXPECT_EQ(cvd(cvd(-1.5e300)), -1.5e300);
  const uint64_t w[3] = {0xF0F0ull, 0x0FF0ull, 0xFFFFull};
  // CalcCheckSum XORs whole 8-byte words only: 15 bytes hold one word, 7 bytes none.
  EXPECT_EQ(CalcCheckSum(w, 24), 0xF0F0ull ^ 0x0FF0ull ^ 0xFFFFull);
  EXPECT_EQ(CalcCheckSum(w, 15), 0xF0F0ull);
  EXPECT_EQ(CalcCheckSum(w, 7), 0u);

  unsigned char head[96];
  for (int i = 0; i < 96; ++i) head[i] = (unsigned char)i;
  // CvAgp reverses word 3 (byte 24 gets 31) and word 11 (byte 95 gets 88), and leaves words 0 to 2
  // and 7 to 8 as they were.
  CvAgp(head);
  EXPECT_EQ(head[0], 0);  /* words 0..2 untouched */
  EXPECT_EQ(head[24], 31);
  EXPECT_EQ(head[56], 56); /* words 7..8 untouched */
  EXPECT_EQ(head[95], 88);
  unsigned char rec[104];
  for (int i = 0; i < 104; ++i) rec[i] = (unsigned char)i;
  // CvAap swaps the first 4 bytes at 0, 4 bytes at 28 and 2 bytes at 38, the o, k and c places of
  // seq_file's correction record, plus 2 bytes at 100. Bytes 4 to 7 stay as they were.
  CvAap(rec);
  EXPECT_EQ(rec[0], 3);
  EXPECT_EQ(rec[4], 4); /* upper half of o kept */
  EXPECT_EQ(rec[28], 31);
  EXPECT_EQ(rec[38], 39);
  EXPECT_EQ(rec[100], 101);
  char s[] = "ImG.TiF";
  // strlwrKy lowercases in place and returns its argument.
  EXPECT_STREQ(strlwrKy(s), "img.tif");
}

/* ---------------------------------------------------------------------- */

TEST_F(ImgIoTest, OwnTiffWritersLayout) {
  // A 3 x 2 picture takes 140 bytes: ten 12-byte entries from byte 10, a zero next-directory word
  // at 130, and the pixels from 134.
  unsigned char **t8 = KyAlloc2D<unsigned char>(2, 3);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) t8[r][c] = (unsigned char)px8(r, c);
  ASSERT_EQ(WriteTiff(path("a.tif").c_str(), 3, 2, t8), 0);
  Bytes b = read_file(path("a.tif"));
  ASSERT_EQ(b.size(), 140u);
  EXPECT_EQ(le16(b, 0), 0x4949);
  EXPECT_EQ(le16(b, 2), 42);
  EXPECT_EQ(le32(b, 4), 8u);
  EXPECT_EQ(le16(b, 8), 10);
  const struct {
    uint16_t tag, type;
    uint32_t value;
  } want[10] = {{255, 3, 1}, {256, 4, 3}, {257, 4, 2}, {258, 3, 8},   {259, 3, 1},
                {262, 3, 1}, {273, 4, 134}, {278, 3, 2}, {279, 4, 6}, {284, 3, 1}};
  for (int e = 0; e < 10; ++e) {
    const size_t off = 10 + 12 * e;
    EXPECT_EQ(le16(b, off), want[e].tag);
    EXPECT_EQ(le16(b, off + 2), want[e].type);
    EXPECT_EQ(le32(b, off + 4), 1u);
    EXPECT_EQ(want[e].type == 3 ? le16(b, off + 8) : le32(b, off + 8), want[e].value);
  }
  EXPECT_EQ(le32(b, 130), 0u);
  // Byte 134 + 4 is row 1, column 1 of 3-wide rows, so rows are stored top first.
  EXPECT_EQ(b[134 + 4], px8(1, 1));
  KyFree(t8);

  /* FreeImage reads it back with the top row first. */
  auto name = buf("a.tif");
  unsigned char **i8 = nullptr;
  unsigned short **i16 = nullptr;
  long w, h;
  ASSERT_EQ(LeggiImg(name.data(), &i8, &i16, &w, &h), 1);
  ASSERT_EQ(w, 3);
  ASSERT_EQ(h, 2);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(i8[r][c], px8(r, c));
  KyFree(i8);

  /* 16 bits: 134 + 12 bytes; with flip the second row comes first. */
  std::vector<unsigned short> flat(6);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) flat[r * 3 + c] = (unsigned short)px16(r, c);
  ASSERT_EQ(WriteTiff16bits(path("b.tif").c_str(), 3, 2, flat.data(), 1), 0);
  b = read_file(path("b.tif"));
  ASSERT_EQ(b.size(), 146u);
  // Entry 3 now gives 16 bits and entry 8 a strip of 12 bytes.
  EXPECT_EQ(le16(b, 10 + 12 * 3 + 8), 16);
  EXPECT_EQ(le32(b, 10 + 12 * 8 + 8), 12u);
  auto name16 = buf("b.tif");
  ASSERT_EQ(LeggiImg(name16.data(), &i8, &i16, &w, &h), 2);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(i16[0][c], px16(1, c));
    EXPECT_EQ(i16[1][c], px16(0, c));
  }
  KyFree(i16);

  /* Crop of columns 1..2 and rows 1..2 of a 4 x 3 buffer. */
  std::vector<unsigned short> big(12);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) big[r * 4 + c] = (unsigned short)px16(r, c);
  // Crops a 2 x 2 region at offset 1, 1. The next calls run one column or one row past the buffer
  // (1 + 4 > 4, 1 + 3 > 3) and return -16, as does a path inside a directory that does not exist.
  ASSERT_EQ(WriteTiff16bitsCrop(path("c.tif").c_str(), 4, 3, big.data(), 1, 1, 2, 2), 0);
  auto namec = buf("c.tif");
  ASSERT_EQ(LeggiImg(namec.data(), &i8, &i16, &w, &h), 2);
  ASSERT_EQ(w, 2);
  ASSERT_EQ(h, 2);
  EXPECT_EQ(i16[0][0], px16(1, 1));
  EXPECT_EQ(i16[1][1], px16(2, 2));
  KyFree(i16);
  EXPECT_EQ(WriteTiff16bitsCrop(path("d.tif").c_str(), 4, 3, big.data(), 1, 1, 4, 2), -16);
  EXPECT_EQ(WriteTiff16bitsCrop(path("d.tif").c_str(), 4, 3, big.data(), 1, 1, 2, 3), -16);
  EXPECT_EQ(WriteTiff(path("nodir/x.tif").c_str(), 3, 2, t8), -16);
}

TEST_F(ImgIoTest, ScaledTiffWriters) {
  float **f = KyAlloc2D<float>(1, 5);
  const float fv[5] = {-5.0f, 0.0f, 500.0f, 1000.0f, 1200.0f};
  for (int c = 0; c < 5; ++c) f[0][c] = fv[c];
  // Maps [0, 1000] to 0..255 by truncation, clamping outside: 500 gives 127.5, stored as 127.
  ASSERT_EQ(WriteTiffVok_Real(path("v.tif").c_str(), 5, 1, f, 0.0f, 1000.0f), 0);
  Bytes b = read_file(path("v.tif"));
  ASSERT_EQ(b.size(), 139u);
  const unsigned char wv[5] = {0, 0, 127, 255, 255};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(b[134 + c], wv[c]);
  /* Uniform range: 0, never NaN. */
  ASSERT_EQ(WriteTiffVok_Real(path("v.tif").c_str(), 5, 1, f, 7.0f, 7.0f), 0);
  b = read_file(path("v.tif"));
  for (int c = 0; c < 5; ++c) EXPECT_EQ(b[134 + c], 0);
  KyFree(f);

  unsigned short **u = KyAlloc2D<unsigned short>(1, 4);
  const unsigned short uv[4] = {5, 10, 60, 110};
  for (int c = 0; c < 4; ++c) u[0][c] = uv[c];
  ASSERT_EQ(WriteTiffUS(path("u.tif").c_str(), 4, 1, u, 10, 110), 0);
  b = read_file(path("u.tif"));
  /* The scale is single precision: 2.55f * 50 + 0.5 falls just below 128. */
  const unsigned char wu[4] = {0, 0, 127, 255};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(b[134 + c], wu[c]);
  // On failure the writer also prints a fixed message to stdout, which is captured and compared.
  testing::internal::CaptureStdout();
  EXPECT_EQ(WriteTiffUS(path("nodir/u.tif").c_str(), 4, 1, u, 10, 110), -16);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Errore Write tif\n");
  KyFree(u);
}

TEST_F(ImgIoTest, FreeImageWriters) {
  float **f = KyAlloc2D<float>(2, 3);
  const float fv[2][3] = {{-5.0f, 500.0f, 1200.0f}, {0.0f, 1000.0f, 250.0f}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) f[r][c] = fv[r][c];
  unsigned char **i8 = nullptr;
  unsigned short **i16 = nullptr;
  long w, h;

  auto n8 = buf("c.png");
  // Maps [0, 1000] to 0..255 with truncation and clamping: 250 gives 63.75, stored as 63.
  ASSERT_EQ(KyWriteFreeImgFloatTouChar(n8.data(), 3, 2, f, 0.0f, 1000.0f), 0);
  ASSERT_EQ(LeggiImg(n8.data(), &i8, &i16, &w, &h), 1);
  const unsigned char w8[2][3] = {{0, 127, 255}, {0, 255, 63}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(i8[r][c], w8[r][c]);
  KyFree(i8);

  auto n16 = buf("s.png");
  // The 16-bit writer maps the same range onto 0..4095 only: 500 gives 2047 and 250 gives 1023.
  ASSERT_EQ(KyWriteFreeImgFloatTouShort(n16.data(), 3, 2, f, 0.0f, 1000.0f), 0);
  ASSERT_EQ(LeggiImg(n16.data(), &i8, &i16, &w, &h), 2);
  const unsigned short w16[2][3] = {{0, 2047, 4095}, {0, 4095, 1023}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(i16[r][c], w16[r][c]);

  /* 16-bit table round trip, and a name of no known format.  The TIFF
   * round trip is silent: FreeImage's metadata probe makes libtiff report
   * every EXIF tag the file lacks, which the library keeps off the error
   * stream. */
  auto nu = buf("u.tif");
  testing::internal::CaptureStderr();
  ASSERT_EQ(KyWriteFreeImguShort(nu.data(), 3, 2, i16), 0);
  unsigned short **back = nullptr;
  const int depth = LeggiImguShort(nu.data(), &back, &w, &h);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(depth, 2);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(back[r][c], w16[r][c]);
  KyFree(back);
  auto unknown = buf("u.qqq");
  // An unknown extension returns 0 yet creates no file, while a directory that does not exist
  // gives -2.
  EXPECT_EQ(KyWriteFreeImguShort(unknown.data(), 3, 2, i16), 0);
  EXPECT_FALSE(exists(path("u.qqq")));
  auto bad = buf("nodir/u.png");
  EXPECT_EQ(KyWriteFreeImguShort(bad.data(), 3, 2, i16), -2);
  KyFree(i16);
  KyFree(f);
}


/* Writers and readers called from many threads at once (a parallel batch
 * writing its results): every file holds its own image.  FreeImage finds a
 * format from the name with process-wide parser state, which the library
 * hands one name at a time (the address sanitizer reported the race). */
TEST_F(ImgIoTest, WritersAndReadersFromManyThreadsAtOnce) {
  // Eight threads write 24 files each, cycling through four extensions. Each value t * 1000 + k *
  // 20 + p is unique across all files, so a file holding another thread's picture fails the
  // comparison. Each thread counts in its own slot, so no counter is shared.
  constexpr int kThreads = 8, kFiles = 24;
  const char *ext[] = {".png", ".tif", ".bmp", ".qqq"};
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> team;
  for (int t = 0; t < kThreads; ++t)
    team.emplace_back([&, t]() {
      unsigned short **img = KyAlloc2D<unsigned short>(4, 5);
      for (int k = 0; k < kFiles; ++k) {
        for (int p = 0; p < 20; ++p) img[p / 5][p % 5] = (unsigned short)(t * 1000 + k * 20 + p);
        const std::string e = ext[k % 4];
        auto name = buf("t" + std::to_string(t) + "_" + std::to_string(k) + e);
        if (KyWriteFreeImguShort(name.data(), 5, 4, img) != 0) ++failures[t];
        if (e == ".qqq" || e == ".bmp") continue; /* not written / 8-bit only */
        unsigned short **back = nullptr;
        long w = 0, h = 0;
        if (LeggiImguShort(name.data(), &back, &w, &h) != 2 || w != 5 || h != 4) {
          ++failures[t];
        } else {
          for (int p = 0; p < 20; ++p)
            if (back[p / 5][p % 5] != img[p / 5][p % 5]) ++failures[t];
        }
        KyFree(back);
      }
      KyFree(img);
    });
  for (auto &th : team) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// Six 4 x 5 maps in a 2 x 3 grid become one 8-bit TIFF of 9 x 17 pixels: 2 * 4 + 1 rows and 3 * 5
// + 2 columns, with separator lines at 255. Values scale by 255 / (max - min), with maximum 146
// and minimum -10 here.
TEST_F(ImgIoTest, CorrelationMapMosaic) {
  const int mapH = 4, mapW = 5, nR = 2, nC = 3;
  // A 4-dimensional float array indexed [grid row][grid column][y][x], released with
  // handmade_aligned_free.
  float ****maps = static_cast<float ****>(AmallocCore(1, sizeof(float), nullptr, 4, nR, nC, mapH, mapW));
  ASSERT_NE(maps, nullptr);
  for (int r = 0; r < nR; ++r)
    for (int c = 0; c < nC; ++c)
      for (int y = 0; y < mapH; ++y)
        for (int x = 0; x < mapW; ++x) maps[r][c][y][x] = (float)(100 * r + 20 * c + 4 * y + x) - 10.0f;
  const float mn = -10.0f, mx = 100.0f + 40.0f + 12.0f + 4.0f - 10.0f;
  std::vector<char> name = buf("m.tif");
  // Writes the TIFF under the given name plus a companion file with .plt appended, leaving that
  // longer name in the buffer.
  ASSERT_EQ(ComponiMappeScriviImg(name.data(), maps, mapH, mapW, nR, nC), 0);
  EXPECT_EQ(std::string(name.data()), path("m.tif.plt"));
  EXPECT_TRUE(exists(path("m.tif")));
  Bytes plt = read_file(path("m.tif.plt"));
  ASSERT_GT(plt.size(), 8u);
  EXPECT_EQ(memcmp(plt.data(), "#!TDV71 ", 8), 0);

  /* 9 rows x 17 columns; row 4 and columns 5 and 11 hold the maximum. */
  Bytes b = read_file(path("m.tif"));
  ASSERT_EQ(b.size(), 134u + 9 * 17);
  EXPECT_EQ(le32(b, 10 + 12 + 8), 17u);
  EXPECT_EQ(le32(b, 10 + 24 + 8), 9u);
  auto at = [&](int r, int c) { return b[134 + r * 17 + c]; };
  for (int c = 0; c < 17; ++c) EXPECT_EQ(at(4, c), 255);
  for (int r = 0; r < 9; ++r) {
    EXPECT_EQ(at(r, 5), 255);
    EXPECT_EQ(at(r, 11), 255);
  }
  const float scale = 255.0f / (mx - mn);
  for (int r = 0; r < nR; ++r)
    for (int c = 0; c < nC; ++c)
      for (int y = 0; y < mapH; ++y)
        for (int x = 0; x < mapW; ++x) {
          const float v = maps[r][c][y][x];
          float s = scale * (v - mn);
          const int want = s >= 255.0f ? 255 : (int)s;
          // Map (r, c) starts at mosaic row r * 5 and column c * 6. For example, map (1, 2) at y
          // 3, x 4 holds the maximum 146 and appears at row 8, column 16 as 255.
          ASSERT_EQ(at(r * (mapH + 1) + y, c * (mapW + 1) + x), want);
        }

  /* Uniform maps give 0 everywhere, never NaN. */
  for (int r = 0; r < nR; ++r)
    for (int c = 0; c < nC; ++c)
      for (int y = 0; y < mapH; ++y)
        for (int x = 0; x < mapW; ++x) maps[r][c][y][x] = 3.5f;
  name = buf("u.tif");
  ASSERT_EQ(ComponiMappeScriviImg(name.data(), maps, mapH, mapW, nR, nC), 0);
  b = read_file(path("u.tif"));
  ASSERT_EQ(b.size(), 134u + 9 * 17);
  for (size_t k = 134; k < b.size(); ++k) ASSERT_EQ(b[k], 0);

  /* A name with no room for ".plt" is left as it was: -11. */
  std::vector<char> longname(MAX_CHAR, '\0');
  // The stem has MAX_CHAR - 3 characters, so appending .plt would overflow the buffer. The call
  // returns -11 and leaves the name as it was.
  std::string stem = path("");
  stem += std::string(MAX_CHAR - 3 - stem.size(), 'q');
  ASSERT_LT(stem.size(), (size_t)MAX_CHAR);
  memcpy(longname.data(), stem.data(), stem.size());
  EXPECT_EQ(ComponiMappeScriviImg(longname.data(), maps, mapH, mapW, nR, nC), -11);
  EXPECT_EQ(std::string(longname.data()), stem);
  // A map height of 0 is refused with -1.
  EXPECT_EQ(ComponiMappeScriviImg(name.data(), maps, 0, mapW, nR, nC), -1);
  handmade_aligned_free(maps);
}

}  // namespace
