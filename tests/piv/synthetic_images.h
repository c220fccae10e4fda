// Synthetic PIV image pairs with a known displacement, for the engine tests
// and benchmarks.
//
// Particles are Gaussian spots (e^-2 diameter d, so sigma = d/4) integrated
// over the pixel area with erf differences.  Pixel (i, j) covers
// [j, j+1) x [i, i+1); a window whose first column is c0 and width W is
// centred at c0 + W/2, the coordinate the engine reports.  Each particle
// has a mid-point position m drawn uniformly over the image (plus a margin);
// it is drawn at m - d(m)/2 in the first image and at m + d(m)/2 in the
// second, so that the symmetric (central) deformation scheme measures d at
// the mid-point exactly.
#ifndef KOVRA_TESTS_SYNTHETIC_IMAGES_H
#define KOVRA_TESTS_SYNTHETIC_IMAGES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace synth {

struct Params {
  int H = 256, W = 256;
  double density = 0.05;    // particles per pixel
  double dMin = 2.0, dMax = 3.0;  // particle diameters, pixels
  double iMin = 3000.0, iMax = 12000.0;  // peak intensities
  double background = 200.0;
  double noise = 0.0;       // standard deviation of additive Gaussian noise
  double margin = 16.0;     // extra border where particles are seeded
  unsigned seed = 12345;
};

// Displacement (dx along columns, dy along rows) at a position (x, y).
using Field = std::function<void(double x, double y, double *dx, double *dy)>;

inline Field uniform(double dx, double dy) {
  return [dx, dy](double, double, double *ox, double *oy) {
    *ox = dx;
    *oy = dy;
  };
}

// Image pair as double pixels, row-major H x W.
struct Pair {
  int H = 0, W = 0;
  std::vector<double> a, b;
};

namespace detail {

// Integral of a unit-peak Gaussian of sigma s centred at c over [lo, hi).
inline double gaussInt(double lo, double hi, double c, double s) {
  const double k = 1.0 / (std::sqrt(2.0) * s);
  return s * std::sqrt(M_PI / 2.0) * (std::erf((hi - c) * k) - std::erf((lo - c) * k));
}

inline void splat(std::vector<double> &img, int H, int W, double x, double y, double d, double peak) {
  const double s = d / 4.0;
  const int r = (int)std::ceil(3.0 * s) + 1;
  const int i0 = std::max(0, (int)std::floor(y) - r), i1 = std::min(H - 1, (int)std::floor(y) + r);
  const int j0 = std::max(0, (int)std::floor(x) - r), j1 = std::min(W - 1, (int)std::floor(x) + r);
  if (i0 > i1 || j0 > j1) return;
  std::vector<double> ex(j1 - j0 + 1);
  for (int j = j0; j <= j1; ++j) ex[j - j0] = gaussInt(j, j + 1, x, s);
  for (int i = i0; i <= i1; ++i) {
    const double ey = gaussInt(i, i + 1, y, s) * peak;
    for (int j = j0; j <= j1; ++j) img[(size_t)i * W + j] += ey * ex[j - j0];
  }
}

}  // namespace detail

inline Pair makePair(const Params &p, const Field &f) {
  Pair out;
  out.H = p.H;
  out.W = p.W;
  out.a.assign((size_t)p.H * p.W, p.background);
  out.b.assign((size_t)p.H * p.W, p.background);
  std::mt19937 rng(p.seed);
  std::uniform_real_distribution<double> ux(-p.margin, p.W + p.margin), uy(-p.margin, p.H + p.margin);
  std::uniform_real_distribution<double> ud(p.dMin, p.dMax), ui(p.iMin, p.iMax);
  const double area = (p.W + 2 * p.margin) * (p.H + 2 * p.margin);
  const long n = std::lround(p.density * area);
  for (long k = 0; k < n; ++k) {
    const double mx = ux(rng), my = uy(rng), d = ud(rng), peak = ui(rng);
    double dx = 0.0, dy = 0.0;
    f(mx, my, &dx, &dy);
    detail::splat(out.a, p.H, p.W, mx - 0.5 * dx, my - 0.5 * dy, d, peak);
    detail::splat(out.b, p.H, p.W, mx + 0.5 * dx, my + 0.5 * dy, d, peak);
  }
  if (p.noise > 0.0) {
    std::normal_distribution<double> nd(0.0, p.noise);
    for (auto &v : out.a) v += nd(rng);
    for (auto &v : out.b) v += nd(rng);
  }
  return out;
}

// Quantises to 16 bits (rounded, clipped to 0..65535).
inline std::vector<uint16_t> to16(const std::vector<double> &img) {
  std::vector<uint16_t> o(img.size());
  for (size_t k = 0; k < img.size(); ++k) o[k] = (uint16_t)std::clamp(std::lround(img[k]), 0L, 65535L);
  return o;
}

// Quantises to 8 bits after scaling by 'scale'.
inline std::vector<uint8_t> to8(const std::vector<double> &img, double scale) {
  std::vector<uint8_t> o(img.size());
  for (size_t k = 0; k < img.size(); ++k) o[k] = (uint8_t)std::clamp(std::lround(img[k] * scale), 0L, 255L);
  return o;
}

}  // namespace synth

#endif  // KOVRA_TESTS_SYNTHETIC_IMAGES_H
