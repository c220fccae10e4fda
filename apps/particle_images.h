/* Synthetic particle images for the demonstration data set, the benchmarks
 * and the tests.  Header only; not part of the library.
 *
 * Pixel convention: pixel (r, c) covers [c, c+1) x [r, r+1), its centre is
 * (c + 0.5, r + 0.5); x runs along the columns, y along the rows (down).
 * This is the coordinate the engine reports: a window whose first column is
 * c0 and whose width is W sits at x = c0 + W/2.  A camera model's image
 * point (X, Y) names the pixel centre (X, Y) = (c, r), so it is drawn at
 * (X + 0.5, Y + 0.5).
 *
 * A particle image is a Gaussian spot peak * exp(-r^2 / (2 sigma^2)); its
 * e^-2 diameter is d = 4 sigma.  A spot is either sampled at the pixel
 * centres or integrated over each pixel's area (exact for any sub-pixel
 * position).  It covers the pixel holding its centre and `reach` pixels on
 * each side of it, clipped to the image.
 *
 * Contents: addSpot (one spot into any image), addParticles (a list of spots
 * into a row-major buffer), makePair (a random particle field and its image
 * pair for a given displacement function), to16/to8 (quantisation). */
#ifndef KOVRA_APPS_PARTICLE_IMAGES_H
#define KOVRA_APPS_PARTICLE_IMAGES_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <type_traits>
#include <vector>

namespace kyparticles {

/* The shape of a spot: standard deviation, whether it is integrated over
 * the pixel, and how many pixels it reaches on each side of the pixel that
 * holds its centre (negative: ceil(3 sigma) + 1, at least 3.5 sigma). */
struct SpotShape {
  double sigma = 0.75;
  bool integrate = true;
  int reach = -1;
};

/* Row access to a row-major H x W buffer, so that buffers and row-pointer
 * matrices (T **) take spots alike. */
template <class T>
struct RowMajor {
  T *data;
  int W;
  T *operator[](int r) const { return data + (size_t)r * W; }
};

template <class T>
RowMajor<T> rows(std::vector<T> &img, int W) {
  return RowMajor<T>{img.data(), W};
}

namespace detail {

/* Integral of a unit-peak Gaussian of standard deviation s centred at c
 * over [lo, hi). */
inline double gaussIntegral(double lo, double hi, double c, double s) {
  const double k = 1.0 / (std::sqrt(2.0) * s);
  return s * std::sqrt(M_PI / 2.0) * (std::erf((hi - c) * k) - std::erf((lo - c) * k));
}

}  // namespace detail

/* Adds one spot centred at (x, y) with peak `peak` to the H x W image
 * `img` (img[r][c]; a T ** matrix or a RowMajor view).  Each pixel gets the
 * spot's value converted to the image's element type and added to it. */
template <class Rows>
void addSpot(Rows img, int H, int W, double x, double y, double peak, const SpotShape &shape) {
  using Pixel = std::remove_reference_t<decltype(img[0][0])>;
  const double s = shape.sigma;
  const int reach = shape.reach >= 0 ? shape.reach : (int)std::ceil(3.0 * s) + 1;
  /* Far outside the image (or not a number): nothing to draw. */
  if (!(x > -reach - 1.0 && x < W + reach + 1.0 && y > -reach - 1.0 && y < H + reach + 1.0)) return;
  const int r0 = std::max(0, (int)std::floor(y) - reach), r1 = std::min(H - 1, (int)std::floor(y) + reach);
  const int c0 = std::max(0, (int)std::floor(x) - reach), c1 = std::min(W - 1, (int)std::floor(x) + reach);
  if (r0 > r1 || c0 > c1) return;
  if (shape.integrate) {
    std::vector<double> ex(c1 - c0 + 1);
    for (int c = c0; c <= c1; ++c) ex[c - c0] = detail::gaussIntegral(c, c + 1, x, s);
    for (int r = r0; r <= r1; ++r) {
      const double ey = detail::gaussIntegral(r, r + 1, y, s) * peak;
      for (int c = c0; c <= c1; ++c) img[r][c] += (Pixel)(ey * ex[c - c0]);
    }
  } else {
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) {
        const double ex = c + 0.5 - x, ey = r + 0.5 - y;
        img[r][c] += (Pixel)(peak * std::exp(-(ex * ex + ey * ey) / (2.0 * s * s)));
      }
  }
}

/* Adds to the row-major H x W buffer `acc` one spot sampled at the pixel
 * centres per particle: peak peak[k], standard deviation `sigma`, centred
 * at (x[k] + ox, y[k] + oy), reaching 4 pixels (sigma up to 1). */
inline void addParticles(std::vector<double> &acc, int H, int W, const std::vector<double> &x,
                         const std::vector<double> &y, const std::vector<double> &peak, double sigma,
                         double ox = 0.0, double oy = 0.0) {
  SpotShape shape;
  shape.sigma = sigma;
  shape.integrate = false;
  shape.reach = 4;
  for (size_t k = 0; k < x.size(); ++k) addSpot(rows(acc, W), H, W, x[k] + ox, y[k] + oy, peak[k], shape);
}

/* A random particle field and the image pair it gives. */
struct Params {
  int H = 256, W = 256;
  double density = 0.05;                 // particles per pixel of the seeded area
  long count = -1;                       // number of particles; negative: from the density
  double dMin = 2.0, dMax = 3.0;         // e^-2 diameters, pixels (sigma = d / 4)
  double iMin = 3000.0, iMax = 12000.0;  // peak intensities
  bool integrate = true;                 // spots integrated over the pixel area
  double background = 200.0;
  double noise = 0.0;    // standard deviation of additive Gaussian noise
  double margin = 16.0;  // particles are seeded this far beyond each border
  unsigned seed = 12345;
};

/* Displacement (dx along x, dy along y) at a position (x, y). */
using Field = std::function<void(double x, double y, double *dx, double *dy)>;

inline Field uniform(double dx, double dy) {
  return [dx, dy](double, double, double *ox, double *oy) {
    *ox = dx;
    *oy = dy;
  };
}

/* Image pair as double pixels, row-major H x W. */
struct Pair {
  int H = 0, W = 0;
  std::vector<double> a, b;
};

/* Each particle has a mid-point m, drawn uniformly over the image and the
 * margin (x, then y, then its diameter and peak, from one generator seeded
 * with p.seed); with d = f(m) it is drawn at m - d/2 in image a and at
 * m + d/2 in image b, so that a symmetric measurement finds d at the
 * mid-point.  Noise, when asked for, is drawn after all particles, first
 * over image a and then over image b. */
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
  const long n = p.count >= 0 ? p.count : std::lround(p.density * area);
  SpotShape shape;
  shape.integrate = p.integrate;
  for (long k = 0; k < n; ++k) {
    const double mx = ux(rng), my = uy(rng), d = ud(rng), peak = ui(rng);
    double dx = 0.0, dy = 0.0;
    f(mx, my, &dx, &dy);
    shape.sigma = d / 4.0;
    addSpot(rows(out.a, p.W), p.H, p.W, mx - 0.5 * dx, my - 0.5 * dy, peak, shape);
    addSpot(rows(out.b, p.W), p.H, p.W, mx + 0.5 * dx, my + 0.5 * dy, peak, shape);
  }
  if (p.noise > 0.0) {
    std::normal_distribution<double> nd(0.0, p.noise);
    for (auto &v : out.a) v += nd(rng);
    for (auto &v : out.b) v += nd(rng);
  }
  return out;
}

/* Quantises to 16 bits (rounded, clipped to 0..65535). */
inline std::vector<uint16_t> to16(const std::vector<double> &img) {
  std::vector<uint16_t> o(img.size());
  for (size_t k = 0; k < img.size(); ++k) o[k] = (uint16_t)std::clamp(std::lround(img[k]), 0L, 65535L);
  return o;
}

/* Quantises to 8 bits after scaling by `scale`. */
inline std::vector<uint8_t> to8(const std::vector<double> &img, double scale) {
  std::vector<uint8_t> o(img.size());
  for (size_t k = 0; k < img.size(); ++k) o[k] = (uint8_t)std::clamp(std::lround(img[k] * scale), 0L, 255L);
  return o;
}

}  // namespace kyparticles

#endif  // KOVRA_APPS_PARTICLE_IMAGES_H
