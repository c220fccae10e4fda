/* Fuzz target: the batch B-spline evaluator (the deformation's groups of
 * 4, 8 and 16 points, their border and mirrored-row paths) against the
 * single-point evaluator, bit for bit, on positions the input chooses:
 * raw floats (NaN, infinities, huge values), or rows of neighbouring
 * points with small offsets, as a smooth displacement field gives them.
 * The coefficient block is exactly width x height floats, so a read past
 * either end is the sanitizer's to report. */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernels/bspline.h"

namespace {

struct Bytes {
  const uint8_t *p;
  size_t n;
  uint8_t u8() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  float f32() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= (uint32_t)u8() << (8 * k);
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
  }
};

bool sameBits(float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bytes in{data, size};
  static const long kDegrees[8] = {6, 7, 7, 6, 3, 4, 5, 9};
  const long degree = kDegrees[in.u8() & 7];
  const long width = 1 + in.u8() % 48, height = 1 + in.u8() % 48;
  const int mode = in.u8() & 3;
  std::vector<float> coef((size_t)(width * height));
  for (size_t k = 0; k < coef.size(); ++k) coef[k] = (float)((k * 2654435761u) % 1000) * 0.001f - 0.5f;
  std::vector<float> x, y;
  if (mode == 0) {
    /* raw positions */
    while (in.n >= 8 && x.size() < 256) {
      x.push_back(in.f32());
      y.push_back(in.f32());
    }
  } else {
    /* rows of neighbours: a start, then steps of one pixel plus a small
     * offset per point (a smooth field), sometimes a jump to another row */
    float px = (float)((int8_t)in.u8()) * 0.5f, py = (float)((int8_t)in.u8()) * 0.5f;
    const size_t count = 16 + in.u8();
    for (size_t k = 0; k < count; ++k) {
      const uint8_t b = in.u8();
      if (mode == 3 && (b & 0xf0) == 0xf0) py += (float)((int8_t)in.u8()) * 0.25f;
      x.push_back(px + (float)((int8_t)b) / 256.0f);
      y.push_back(py + (float)((int8_t)in.u8()) / 512.0f);
      px += 1.0f;
    }
  }
  if (x.empty()) return 0;
  std::vector<float> out(x.size(), -12345.0f);
  kyBSplineEvalPoints(coef.data(), width, height, degree, x.data(), y.data(), out.data(), (long)x.size());
  for (size_t k = 0; k < x.size(); ++k) {
    const float want = InterpolatedValue_2D(coef.data(), width, height, degree, x[k], y[k]);
    if (!sameBits(out[k], want)) std::abort();
  }
  return 0;
}
