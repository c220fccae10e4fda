/* Kovra - peak and centroid spot finders and their three-point fits. */
#include <algorithm>
#include <cmath>

#include "calibration/spots.h"
#include "calibration/spots_priv.h"

using kyspots::inMargin;
using kyspots::planeImage;

double MaxPar(double a, double b, double c) {
  if (a > 0 && b > 0 && c > 0) {  // Gaussian: parabola through the logarithms
    a = std::log(a);
    b = std::log(b);
    c = std::log(c);
  }
  const double den = 2.0 * b - a - c;
  return den > 0 ? (c - a) / (2.0 * den) : 0.0;
}

double MinPar(double a, double b, double c) {
  a = 4096.0 - a;
  b = 4096.0 - b;
  c = 4096.0 - c;
  const double den = 2.0 * b - a - c;
  return den > 0 ? (c - a) / (2.0 * den) : 0.0;
}

int TrovaMaxImg(unsigned short **img, int H, int W) {
  if (!img || H < 1 || W < 1) return 0;
  unsigned short m = img[0][0];
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j)
      if (img[i][j] > m) m = img[i][j];
  return m;
}

namespace {

/* The inclusive search window around (row, col); false when it is empty. */
struct Window {
  int r0, r1, c0, c1;
};

bool searchWindow(const Calib *c, int row, int col, Window *w) {
  const long H = c->ImgH, Wd = c->ImgW;
  const long r0 = std::max(0L, (long)row - c->WinH), r1 = std::min(H - 1, (long)row + c->WinH);
  const long c0 = std::max(0L, (long)col - c->WinW), c1 = std::min(Wd - 1, (long)col + c->WinW);
  if (r0 > r1 || c0 > c1) return false;
  *w = {(int)r0, (int)r1, (int)c0, (int)c1};
  return true;
}

/* Brightest (dark = false) or darkest pixel of the window, first in scan
 * order; returns the window mean. */
double extremePixel(unsigned short **img, const Window &w, bool dark, int *pr, int *pc) {
  double sum = 0;
  long n = 0;
  unsigned short best = img[w.r0][w.c0];
  *pr = w.r0;
  *pc = w.c0;
  for (int i = w.r0; i <= w.r1; ++i)
    for (int j = w.c0; j <= w.c1; ++j) {
      const unsigned short v = img[i][j];
      sum += v;
      ++n;
      if (dark ? v < best : v > best) {
        best = v;
        *pr = i;
        *pc = j;
      }
    }
  return sum / (double)n;
}

int peakFinder(Calib *c, int row, int col, double *X, double *Y, bool dark) {
  unsigned short **img = planeImage(c);
  Window w;
  if (!img || !searchWindow(c, row, col, &w)) return KY_SPOT_ERR_NO_DOT;
  int pr, pc;
  const double mean = extremePixel(img, w, dark, &pr, &pc);
  // A window of zero mean is all black: no dot can be told from it (and the
  // ratio below would be 0/0).
  if (mean <= 0) return KY_SPOT_ERR_NO_DOT;
  if (inMargin(pc, pr, c->ImgW, c->ImgH)) return KY_SPOT_ERR_NO_DOT;
  const double peak = img[pr][pc];
  if (dark ? peak / mean >= c->Threshold : peak / mean <= c->Threshold) return KY_SPOT_ERR_NO_DOT;
  double (*fit)(double, double, double) = dark ? MinPar : MaxPar;
  *Y = pr + fit(img[pr - 1][pc], peak, img[pr + 1][pc]);
  *X = pc + fit(img[pr][pc - 1], peak, img[pr][pc + 1]);
  return 0;
}

int centroidFinder(Calib *c, int row, int col, double *X, double *Y, bool dark) {
  unsigned short **img = planeImage(c);
  Window w;
  if (!img || !searchWindow(c, row, col, &w)) return KY_SPOT_ERR_NO_DOT;
  double sum = 0;
  for (int i = w.r0; i <= w.r1; ++i)
    for (int j = w.c0; j <= w.c1; ++j) sum += img[i][j];
  const double mean = sum / ((double)(w.r1 - w.r0 + 1) * (double)(w.c1 - w.c0 + 1));
  const double thr = mean * c->Threshold;
  double sw = 0, swr = 0, swc = 0;
  long used = 0;
  for (int i = w.r0; i <= w.r1; ++i)
    for (int j = w.c0; j <= w.c1; ++j) {
      const double v = img[i][j];
      if (dark ? v < thr : v > thr) {
        const double wt = dark ? mean - v : v - mean;
        sw += wt;
        swr += wt * i;
        swc += wt * j;
        ++used;
      }
    }
  // With a threshold factor on the wrong side of 1 the weights can cancel:
  // no positive total weight means no centre.
  if (used == 0 || !(sw > 0)) return KY_SPOT_ERR_NO_DOT;
  *Y = swr / sw;
  *X = swc / sw;
  return inMargin(*X, *Y, c->ImgW, c->ImgH) ? KY_SPOT_ERR_NO_DOT : 0;
}

}  // namespace

int TrovaPuntoWhite(Calib *c, int row, int col, double *X, double *Y) {
  return peakFinder(c, row, col, X, Y, false);
}

int TrovaPuntoBlack(Calib *c, int row, int col, double *X, double *Y) {
  return peakFinder(c, row, col, X, Y, true);
}

int TrovaPuntoWhiteGeom(Calib *c, int row, int col, double *X, double *Y) {
  return centroidFinder(c, row, col, X, Y, false);
}

int TrovaPuntoBlackGeom(Calib *c, int row, int col, double *X, double *Y) {
  return centroidFinder(c, row, col, X, Y, true);
}
