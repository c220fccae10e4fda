/* Gaussian particle spots for synthetic PIV images, shared by the
 * demonstration data set and the batch tests.  Header only; not part of the
 * library. */
#ifndef KOVRA_APPS_PARTICLE_IMAGES_H
#define KOVRA_APPS_PARTICLE_IMAGES_H

#include <cmath>
#include <cstddef>
#include <vector>

namespace kyparticles {

/* Adds to the row-major H x W accumulator `acc` one Gaussian spot per
 * particle: peak intensity peak[k], standard deviation `sigma` pixels,
 * centred at (x[k] + ox, y[k] + oy) with x along the columns and pixel
 * (r, c) centred at (c + 0.5, r + 0.5).  A spot covers the 9 x 9 pixels
 * around the one holding its centre; pixels outside the image are skipped. */
inline void addParticles(std::vector<double> &acc, int H, int W, const std::vector<double> &x,
                         const std::vector<double> &y, const std::vector<double> &peak,
                         double sigma, double ox = 0.0, double oy = 0.0) {
  for (size_t k = 0; k < x.size(); ++k) {
    const double cx = x[k] + ox, cy = y[k] + oy;
    const int r0 = (int)std::floor(cy) - 4, c0 = (int)std::floor(cx) - 4;
    for (int r = r0; r <= r0 + 8; ++r)
      for (int c = c0; c <= c0 + 8; ++c) {
        if (r < 0 || r >= H || c < 0 || c >= W) continue;
        const double ex = c + 0.5 - cx, ey = r + 0.5 - cy;
        acc[(size_t)r * W + c] += peak[k] * std::exp(-(ex * ex + ey * ey) / (2.0 * sigma * sigma));
      }
  }
}

}  // namespace kyparticles

#endif  // KOVRA_APPS_PARTICLE_IMAGES_H
