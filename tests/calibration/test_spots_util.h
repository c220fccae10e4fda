/* Synthetic calibration-target images and a calibration record around them
 * for the spot-finder and grid-walk tests. */
#ifndef KOVRA_TEST_SPOTS_UTIL_H
#define KOVRA_TEST_SPOTS_UTIL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calibration/calib.h"
#include "calibration/spots.h"
#include "core/amalloc.h"

namespace spots_test {

/* Where the camera sees target dot (i, j) (grid steps from the origin dot):
 * a rotated, mildly perspective grid with a sub-pixel origin. */
struct Camera {
  double ox = 256.37, oy = 240.71;  // image position of the origin dot
  double spacing = 30.0;            // pixels between neighbouring dots
  double angle = 0.07;              // grid rotation (radians)
  double px = 0.004, py = -0.003;   // perspective terms per grid step
  void project(double i, double j, double *X, double *Y) const {
    const double w = 1.0 + px * i + py * j;
    const double ca = std::cos(angle), sa = std::sin(angle);
    *X = ox + spacing * (ca * i - sa * j) / w;
    *Y = oy + spacing * (sa * i + ca * j) / w;
  }
};

enum class DotShape { Gaussian, Disc };

struct Dot {
  double X, Y;
};

/* A 16-bit image of dots: Gaussian (sigma) or anti-aliased discs (radius),
 * bright on dark (polarity +1) or dark on bright (-1), with optional uniform
 * noise of the given amplitude. */
struct TargetImage {
  int H, W;
  std::vector<uint16_t> pix;
  std::vector<Dot> dots;

  TargetImage(int h, int w) : H(h), W(w), pix((size_t)h * w, 0) {}

  void render(DotShape shape, double size, int polarity, double bg = 300, double amp = 3000,
              double noise = 0, unsigned seed = 12345) {
    std::vector<double> img((size_t)H * W, 0.0);
    for (const Dot &d : dots) {
      const int r0 = std::max(0, (int)(d.Y - 4 * size - 2)), r1 = std::min(H - 1, (int)(d.Y + 4 * size + 2));
      const int c0 = std::max(0, (int)(d.X - 4 * size - 2)), c1 = std::min(W - 1, (int)(d.X + 4 * size + 2));
      for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
          double v = 0;
          if (shape == DotShape::Gaussian) {
            const double dx = c - d.X, dy = r - d.Y;
            v = std::exp(-(dx * dx + dy * dy) / (2 * size * size));
          } else {  // coverage of the disc by 8 x 8 sub-samples of the pixel
            int in = 0;
            for (int a = 0; a < 8; ++a)
              for (int b = 0; b < 8; ++b) {
                const double dx = c - 0.5 + (b + 0.5) / 8 - d.X, dy = r - 0.5 + (a + 0.5) / 8 - d.Y;
                in += dx * dx + dy * dy < size * size;
              }
            v = in / 64.0;
          }
          img[(size_t)r * W + c] += v;
        }
    }
    unsigned s = seed;
    for (size_t n = 0; n < img.size(); ++n) {
      double v = polarity > 0 ? bg + amp * img[n] : bg + amp - amp * img[n];
      if (noise > 0) {
        s = s * 1664525u + 1013904223u;
        v += noise * ((s >> 8) / 16777216.0 * 2 - 1);
      }
      pix[n] = (uint16_t)std::min(65535.0, std::max(0.0, std::round(v)));
    }
  }

  /* Dots of the grid (i, j) within |i|, |j| <= n whose centres lie inside
   * the image. */
  void addGrid(const Camera &cam, int n) {
    for (int j = -n; j <= n; ++j)
      for (int i = -n; i <= n; ++i) {
        double X, Y;
        cam.project(i, j, &X, &Y);
        if (X >= 0 && X < W && Y >= 0 && Y < H) dots.push_back({X, Y});
      }
  }
};

/* A one-camera calibration record with `planes` planes over one image. */
struct Record {
  Calib c{};
  explicit Record(const TargetImage &img, int flagPos, double threshold, int win, int gridW = 21,
                  int gridH = 21, int planes = 1) {
    c.NCam = 1;
    c.Numpiani_PerCam = planes;
    c.Numpiani = planes;
    c.NumCostCalib = c.NumCostCalib_All = 1;
    c.WinH = c.WinW = c.raggioInizialeRicerca = win;
    c.FlagPos = flagPos;
    c.Threshold = threshold;
    c.PercErrMax = 0.1;
    c.pasX = 5.0;
    c.pasY = 4.0;
    c.ImgW = img.W;
    c.ImgH = img.H;
    if (AllocaCalibOr(&c) != 0) return;
    for (int k = 0; k <= planes; ++k) {
      c.W[k] = gridW;
      c.H[k] = gridH;
      c.flagPlane[k] = 7;
      c.XOr[k] = c.YOr[k] = c.angCol[k] = c.angRow[k] = c.z[k] = 0;
      c.dColPix[k] = c.dRigPix[k] = 0;
      c.remPointsUp[k] = c.remPointsDo[k] = c.remPointsLe[k] = c.remPointsRi[k] = 0;
      std::memset(c.PuTrovaCC[k], 0, 4 * sizeof(int));
    }
    if (AllocaCalibPos(&c) != 0) return;
    const size_t dims[2] = {(size_t)img.H, (size_t)img.W};
    for (int k = 0; k < planes; ++k)
      c.imgPlane[k] = static_cast<unsigned short **>(
          allocPointersFromBufferCore((void *)img.pix.data(), (int)sizeof(uint16_t), 2, dims));
  }
  ~Record() { DeallocaTuttoCalib(&c); }
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;

  /* Origin and grid directions from the camera, as a user would pick them
   * (whole pixels), then the plane cleared for a new search. */
  int pickOrigin(const Camera &cam, int k = 0) {
    _Punto p[3];
    cam.project(0, 0, &p[0].x, &p[0].y);
    cam.project(1, 0, &p[1].x, &p[1].y);
    cam.project(0, 1, &p[2].x, &p[2].y);
    for (auto &q : p) {
      q.x = std::round(q.x);
      q.y = std::round(q.y);
    }
    const int r = calcolaAng(&c, p, k);
    if (r != 0) return r;
    c.piano = k;
    return AzzeraPiano(&c);
  }
};

}  // namespace spots_test

#endif
