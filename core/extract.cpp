/* Window extraction with orientation and background subtraction. */
#include "core/extract.h"

#include <cstring>

namespace {

/* Pixel of the window, with or without the reference image. */
template <typename Pixel, bool WithBg>
inline Pixel windowPixel(Pixel **src, Pixel **bg, int r, int c) {
  // WithBg is a template constant, so this test is settled when the template is compiled and costs
  // nothing per pixel; without a reference image the source pixel is returned unchanged.
  if (!WithBg) return src[r][c];
  const Pixel s = src[r][c];
  const Pixel b = bg[r][c];
  // The subtraction is clamped at zero because unsigned arithmetic would wrap. For example, 10 -
  // 30 on 8-bit pixels would give 236; here it gives 0.
  return s > b ? (Pixel)(s - b) : (Pixel)0;
}

// No bounds are checked here. The caller must make sure the source region, and bg when it is used,
// lies inside the image.
template <typename Pixel, bool WithBg>
void cutWindow(Pixel **src, Pixel **bg, Pixel **dst, int nRows, int nCols, int row0, int col0, int orient) {
  // This is used only by the two memcpy paths, codes 0 and 4 without a reference. Only there is a
  // destination row one unbroken run of a single source row.
  const size_t rowBytes = sizeof(Pixel) * (size_t)nCols;
  for (int i = 0; i < nRows; ++i) {
    Pixel *out = dst[i];
    switch (orient) {
      case 0:
        if (!WithBg) {
          std::memcpy(out, src[row0 + i] + col0, rowBytes);
        } else {
          for (int j = 0; j < nCols; ++j) out[j] = windowPixel<Pixel, WithBg>(src, bg, row0 + i, col0 + j);
        }
        break;
      case 1:
        // Example with nRows = 2 and nCols = 3: dst[0][0] reads src[row0 + 2][col0], so a region
        // of 3 rows by 2 columns is read.
        for (int j = 0; j < nCols; ++j)
          out[j] = windowPixel<Pixel, WithBg>(src, bg, row0 + nCols - 1 - j, col0 + i);
        break;
      case 2:
        for (int j = 0; j < nCols; ++j)
          out[j] = windowPixel<Pixel, WithBg>(src, bg, row0 + nRows - 1 - i, col0 + nCols - 1 - j);
        break;
      case 3:
        for (int j = 0; j < nCols; ++j)
          out[j] = windowPixel<Pixel, WithBg>(src, bg, row0 + j, col0 + nRows - 1 - i);
        break;
      case 4:
        if (!WithBg) {
          std::memcpy(out, src[row0 + nRows - 1 - i] + col0, rowBytes);
        } else {
          for (int j = 0; j < nCols; ++j)
            out[j] = windowPixel<Pixel, WithBg>(src, bg, row0 + nRows - 1 - i, col0 + j);
        }
        break;
      case 5:
        for (int j = 0; j < nCols; ++j)
          out[j] = windowPixel<Pixel, WithBg>(src, bg, row0 + nCols - 1 - j, col0 + nRows - 1 - i);
        break;
      case 6:
        for (int j = 0; j < nCols; ++j)
          out[j] = windowPixel<Pixel, WithBg>(src, bg, row0 + i, col0 + nCols - 1 - j);
        break;
      // Every code above 6 lands here, but extractWindow rejects anything outside 0..7 first, so
      // only 7 arrives.
      default:  // 7
        for (int j = 0; j < nCols; ++j) out[j] = windowPixel<Pixel, WithBg>(src, bg, row0 + j, col0 + i);
        break;
    }
  }
}

template <typename Pixel>
int extractWindow(Pixel **src, Pixel **bg, Pixel **dst, int nRows, int nCols, int row0, int col0, int orient) {
  // The empty-window test comes before the orientation test. A zero size with a bad code therefore
  // still returns 0.
  if (nRows < 1 || nCols < 1) return 0;
  /* An unknown code is an error whether or not a reference image is given. */
  if (orient < 0 || orient > 7) return EXTRACT_ERR_ORIENT;
  // The instantiation is chosen once per call, so the per-pixel loops never test for bg.
  if (bg)
    cutWindow<Pixel, true>(src, bg, dst, nRows, nCols, row0, col0, orient);
  else
    cutWindow<Pixel, false>(src, bg, dst, nRows, nCols, row0, col0, orient);
  return 0;
}

template <typename Pixel>
void toReal(Pixel **src, Vok_Real **dst, int nRows, int nCols, int row0, int col0) {
  for (int i = 0; i < nRows; ++i) {
    const Pixel *in = src[row0 + i] + col0;
    Vok_Real *out = dst[i];
    for (int j = 0; j < nCols; ++j) out[j] = (Vok_Real)in[j];
  }
}

}  // namespace

int submat1(unsigned char **src, unsigned char **bg, unsigned char **dst, int nRows, int nCols, int row0, int col0,
            int orient) {
  return extractWindow(src, bg, dst, nRows, nCols, row0, col0, orient);
}

int submats1(unsigned short **src, unsigned short **bg, unsigned short **dst, int nRows, int nCols, int row0,
             int col0, int orient) {
  return extractWindow(src, bg, dst, nRows, nCols, row0, col0, orient);
}

int submats(unsigned short **src, unsigned short **dst, int nRows, int nCols, int row0, int col0, int orient) {
  // The template argument must be written out. nullptr cannot be deduced as Pixel **, so deduction
  // from bg would fail.
  return extractWindow<unsigned short>(src, nullptr, dst, nRows, nCols, row0, col0, orient);
}

void ExtractMatUChar(unsigned char **src, Vok_Real **dst, int nRows, int nCols, int row0, int col0) {
  toReal(src, dst, nRows, nCols, row0, col0);
}

// The pixels read are 16-bit unsigned values, so values from 0 to 65535 carry over unchanged.
void ExtractMatSChar(unsigned short **src, Vok_Real **dst, int nRows, int nCols, int row0, int col0) {
  toReal(src, dst, nRows, nCols, row0, col0);
}
