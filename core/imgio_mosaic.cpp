/* Kovra - correlation-map mosaics: one 8-bit TIFF picture and a binary
 * Tecplot file of the float values. */
#include <string.h>

#include "core/imgio.h"
#include "core/imgio_priv.h"
#include "core/tecplot.h"

int ComponiMappeScriviImg(char *name, float ****maps, int mapH, int mapW, int nMapRows, int nMapCols) {
  if (!name || !maps || mapH < 1 || mapW < 1 || nMapRows < 1 || nMapCols < 1) return IMGIO_ERR_MOSAIC_SIZE;
  // Each map takes its rows plus one separator row, with none after the last: mapH = 32 and
  // nMapRows = 3 give 33 * 3 - 1 = 98 rows; the width follows the same rule.
  const long long H64 = (long long)(mapH + 1LL) * nMapRows - 1;
  const long long W64 = (long long)(mapW + 1LL) * nMapCols - 1;
  if (H64 > 0x7fffffffLL || W64 > 0x7fffffffLL) return IMGIO_ERR_MOSAIC_SIZE;
  const int H = (int)H64, W = (int)W64;
  kyimg::TableGuard<float **> mosaic(KyAlloc2D<float>(H, W, false));
  if (!mosaic.get()) return IMGIO_ERR_MEMORY;
  float **m = mosaic.get();

  // The range starts at the first pixel of the first map and covers every map value. The
  // separators are written later at mx, so they never widen it.
  float mn = maps[0][0][0][0], mx = mn;
  for (int r = 0; r < nMapRows; ++r)
    for (int c = 0; c < nMapCols; ++c)
      for (int y = 0; y < mapH; ++y) {
        const float *src = maps[r][c][y];
        // Pixel (y, x) of map (r, c) lands at row r * (mapH + 1) + y and column c * (mapW + 1) +
        // x.
        float *dst = m[r * (mapH + 1) + y] + c * (mapW + 1);
        for (int x = 0; x < mapW; ++x) {
          const float v = src[x];
          dst[x] = v;
          if (v < mn) mn = v;
          if (v > mx) mx = v;
        }
      }
  /* One-pixel separators at the maximum. */
  for (int r = 1; r < nMapRows; ++r)
    for (int x = 0; x < W; ++x) m[r * (mapH + 1) - 1][x] = mx;
  for (int c = 1; c < nMapCols; ++c)
    for (int y = 0; y < H; ++y) m[y][c * (mapW + 1) - 1] = mx;

  const int tiff = WriteTiffVok_Real(name, W, H, m, mn, mx);

  /* The Tecplot companion: name + ".plt", in the caller's buffer. */
  int tec = IMGIO_ERR_MOSAIC_PLT;
  const size_t len = strnlen(name, MAX_CHAR);
  // The suffix is written into the caller's buffer, up to len + 5 bytes, and stays there after
  // return.
  if (len + 4 < (size_t)MAX_CHAR) {
    memcpy(name + len, ".plt", 5);
    char title[] = "aa", var[] = "CC", zone[] = "bb";
    char *names[3] = {title, var, zone};
    float **fvars[1] = {m};
    tec = Tecoutput2DFloatDouble(name, names, W, H, fvars, nullptr, 1, 0) < 0 ? IMGIO_ERR_MOSAIC_PLT : 0;
  }
  // A Tecplot failure takes precedence over the TIFF status.
  return tec ? tec : tiff;
}
