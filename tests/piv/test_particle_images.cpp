// The synthetic particle images the engine tests measure: spots sit where
// the engine's coordinates say (pixel (r, c) centred at (c + 0.5, r + 0.5)),
// and a displaced pair moves them by the field.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "apps/particle_images.h"
#include "core/amalloc.h"

namespace {

struct Moments {
  double sum = 0, x = 0, y = 0;
};

// Volume and centroid of a row-major H x W image in pixel-centre coordinates.
Moments moments(const std::vector<double> &img, int H, int W, double background = 0.0) {
  Moments m;
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) {
      const double v = img[(size_t)r * W + c] - background;
      m.sum += v;
      m.x += v * (c + 0.5);
      m.y += v * (r + 0.5);
    }
  m.x /= m.sum;
  m.y /= m.sum;
  return m;
}

TEST(ParticleImages, SpotsSitAtTheirPositionInPixelCentreCoordinates) {
  const int H = 24, W = 28;
  struct Case {
    double x, y, sigma;
    bool integrate;
  } cases[] = {{11.5, 9.5, 0.8, false}, {12.37, 8.81, 0.8, false}, {13.5, 10.5, 0.7, true}, {12.93, 9.14, 0.9, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.x << "," << k.y << (k.integrate ? " integrated" : " sampled"));
    kyparticles::SpotShape shape;
    shape.sigma = k.sigma;
    shape.integrate = k.integrate;
    shape.reach = 7;
    std::vector<double> img((size_t)H * W, 0.0);
    kyparticles::addSpot(kyparticles::rows(img, W), H, W, k.x, k.y, 1000.0, shape);
    const Moments m = moments(img, H, W);
    // Both forms hold the Gaussian's volume and centroid (the sampled one
    // to the accuracy that whole-pixel sampling of sigma >= 0.8 leaves).
    const double volume = 1000.0 * 2.0 * M_PI * k.sigma * k.sigma;
    EXPECT_NEAR(m.sum, volume, (k.integrate ? 1e-9 : 1e-4) * volume);
    EXPECT_NEAR(m.x, k.x, 1e-3);
    EXPECT_NEAR(m.y, k.y, 1e-3);
    // The brightest pixel is the one holding the centre.
    size_t best = 0;
    for (size_t q = 1; q < img.size(); ++q)
      if (img[q] > img[best]) best = q;
    EXPECT_EQ((int)(best / W), (int)std::floor(k.y));
    EXPECT_EQ((int)(best % W), (int)std::floor(k.x));
  }
}

TEST(ParticleImages, SpotReachesItsPixelsOnlyAndClipsAtTheBorder) {
  const int H = 10, W = 12;
  kyparticles::SpotShape shape;
  shape.sigma = 1.0;
  shape.integrate = false;
  shape.reach = 2;
  // Row-pointer matrices take spots in their own element type.
  float **img = KyAlloc2D<float>(H, W, true);
  ASSERT_NE(img, nullptr);
  kyparticles::addSpot(img, H, W, 0.7, 5.2, 100.0, shape);
  kyparticles::addSpot(img, H, W, -50.0, 5.0, 100.0, shape);   // far outside: nothing
  kyparticles::addSpot(img, H, W, NAN, 5.0, 100.0, shape);     // not a number: nothing
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) {
      const bool reached = r >= 3 && r <= 7 && c <= 2;
      EXPECT_EQ(img[r][c] > 0.0f, reached) << r << "," << c;
    }
  EXPECT_FLOAT_EQ(img[5][0], (float)(100.0 * std::exp(-(0.2 * 0.2 + 0.3 * 0.3) / 2.0)));
  KyFree(img);
}

TEST(ParticleImages, DisplacedPairMovesTheParticlesByTheField) {
  // A few particles well inside the image: the centroid moves by the
  // uniform shift, and a field is evaluated at each particle's mid-point
  // (centroids of whole-pixel spots cut at 3.5 sigma agree to 0.01 px).
  kyparticles::Params p;
  p.H = p.W = 96;
  p.count = 12;
  p.margin = -20.0;  // seeded 20 px inside the borders
  p.dMin = p.dMax = 3.0;
  p.background = 50.0;
  const kyparticles::Pair shift = kyparticles::makePair(p, kyparticles::uniform(2.3, -1.4));
  const Moments a = moments(shift.a, p.H, p.W, 50.0), b = moments(shift.b, p.H, p.W, 50.0);
  EXPECT_NEAR(b.x - a.x, 2.3, 0.01);
  EXPECT_NEAR(b.y - a.y, -1.4, 0.01);
  EXPECT_NEAR(a.sum, b.sum, 1e-6 * a.sum);

  p.count = 1;
  double mx = 0, my = 0;
  const kyparticles::Pair one = kyparticles::makePair(p, [&](double x, double y, double *dx, double *dy) {
    mx = x, my = y;
    *dx = 0.1 * y;
    *dy = -0.05 * x;
  });
  const Moments oa = moments(one.a, p.H, p.W, 50.0), ob = moments(one.b, p.H, p.W, 50.0);
  EXPECT_NEAR(0.5 * (oa.x + ob.x), mx, 0.01);
  EXPECT_NEAR(0.5 * (oa.y + ob.y), my, 0.01);
  EXPECT_NEAR(ob.x - oa.x, 0.1 * my, 0.01);
  EXPECT_NEAR(ob.y - oa.y, -0.05 * mx, 0.01);
}

}  // namespace
