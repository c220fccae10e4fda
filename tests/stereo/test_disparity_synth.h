/* Synthetic two-camera data for the disparity tests: two pinhole cameras
 * looking at the origin from +-25 degrees about the y axis, particles in a
 * thin sheet on a tilted, offset plane z = a + b x + c y, their images
 * rendered through the library's own camera model, and the ".cal" files of
 * the cameras. */
#ifndef KOVRA_TEST_DISPARITY_SYNTH_H
#define KOVRA_TEST_DISPARITY_SYNTH_H

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/amalloc.h"
#include "core/imgio.h"
#include "mapping/mapping.h"

namespace disptest {

constexpr int kImgW = 160, kImgH = 128;  // camera images (b16 width multiple of 8)
constexpr double kZone[4] = {-6.5, -5.0, 6.5, 5.0};  // common zone x0, y0, x1, y1 (mm)

/* Constants row (28 entries) of a distortion-free pinhole camera 500 mm
 * from the origin, turned by beta about the y axis, 10 px/mm at the
 * origin. */
inline std::vector<double> pinholeRow(double beta) {
  std::vector<double> r(28, 0.0);
  r[1] = 1;       // sign
  r[3] = beta;    // rotation about y
  r[7] = 500.0;   // translation along the optical axis
  r[8] = 50.0;    // focal length
  r[9] = kImgW / 2.0;
  r[10] = kImgH / 2.0;
  r[17] = 1.0;    // pixel ratio
  r[18] = 0.01;   // pixel size
  InitTsaiHeiMatRot(r.data());
  return r;
}

inline double beta(int cam) { return (cam == 0 ? 25.0 : -25.0) * M_PI / 180.0; }

/* Writes camera cam's ".cal" file (model type given, 19 constants). */
inline void writeCal(const std::string &path, int cam, int type = 10) {
  std::vector<double> r = pinholeRow(beta(cam));
  std::ofstream f(path);
  f << "%SP00015\n" << type << ", model\n19, constants\n";
  char line[64];
  for (int k = 0; k < 19; ++k) {
    std::snprintf(line, sizeof line, "%.17g,\n", r[k]);
    f << line;
  }
}

struct Plane {
  double a, b, c;
  double at(double x, double y) const { return a + b * x + c * y; }
};

/* Renders one exposure pair of both cameras for image number n and writes
 * dir + "img" + cam + "_" + %04d + "a"/"b" + ".b16".  Particles of the two
 * exposures are independent; within an exposure both cameras see the same
 * particles. */
inline void writeImages(const std::string &dir, int n, const Plane &pl, unsigned seed,
                        double thickness = 0.08, int particles = 900) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(-9.0, 9.0), uy(-7.5, 7.5), uz(-0.5, 0.5), ui(500.0, 1500.0);
  std::vector<double> cost[2] = {pinholeRow(beta(0)), pinholeRow(beta(1))};
  for (int e = 0; e < 2; ++e) {
    std::vector<double> px(particles), py(particles), pz(particles), pi(particles);
    for (int k = 0; k < particles; ++k) {
      px[k] = ux(rng);
      py[k] = uy(rng);
      pz[k] = pl.at(px[k], py[k]) + thickness * uz(rng);
      pi[k] = ui(rng);
    }
    for (int cam = 0; cam < 2; ++cam) {
      float **img = KyAlloc2D<float>(kImgH, kImgW, true);
      for (int r = 0; r < kImgH; ++r)
        for (int c = 0; c < kImgW; ++c) img[r][c] = 20.0f;
      for (int k = 0; k < particles; ++k) {
        double X, Y;
        TsaiHeiMatRot(px[k], py[k], pz[k], &X, &Y, cost[cam].data());
        const int c0 = (int)std::floor(X), r0 = (int)std::floor(Y);
        for (int r = r0 - 3; r <= r0 + 4; ++r)
          for (int c = c0 - 3; c <= c0 + 4; ++c) {
            if (r < 0 || r >= kImgH || c < 0 || c >= kImgW) continue;
            const double d2 = (c - X) * (c - X) + (r - Y) * (r - Y);
            img[r][c] += (float)(pi[k] * std::exp(-d2 / (2.0 * 0.8 * 0.8)));
          }
      }
      char name[512];
      std::snprintf(name, sizeof name, "%simg%d_%04d%s.b16", dir.c_str(), cam, n, e == 0 ? "a" : "b");
      scrivib16(name, kImgW, kImgH, img, 0.0f);
      KyFree(img);
    }
  }
}

/* Largest error over the common zone's corners of the plane `got` from
 * the true one, in dewarped pixels of disparity: |dz| |t0 - t1| / res. */
inline double planeErrorPx(const Plane &truth, const float got[3], double res) {
  std::vector<double> cost[2] = {pinholeRow(beta(0)), pinholeRow(beta(1))};
  double worst = 0.0;
  for (double x : {kZone[0], kZone[2]})
    for (double y : {kZone[1], kZone[3]}) {
      const double zt = truth.at(x, y);
      const double dz = got[0] + got[1] * x + got[2] * y - zt;
      const double t = CalcoloTanAlfa1(cost[0].data(), TsaiHeiMatRot, x, y, zt) -
                       CalcoloTanAlfa1(cost[1].data(), TsaiHeiMatRot, x, y, zt);
      worst = std::max(worst, std::fabs(dz * t) / res);
    }
  return worst;
}

}  // namespace disptest

#endif
