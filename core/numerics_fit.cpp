/* Three-point sub-pixel peak fits, all in single precision. */
#include <cmath>

#include "core/numerics.h"

namespace {

constexpr float kMaxOffset = 0.55f;

inline float clampOffset(float x) {
  if (x > kMaxOffset) return kMaxOffset;
  if (x < -kMaxOffset) return -kMaxOffset;
  return x;
}

/* Vertex offset of the parabola through (-1, a), (0, b), (+1, c). */
inline float vertexOffset(float a, float b, float c) {
  const float d = 2.0f * b - a - c;
  if (d <= 0.0f) return 0.0f; /* a value that is not a number passes on */
  return clampOffset((c - a) / (2.0f * d));
}

}  // namespace

float parabInt(float a, float b, float c) { return vertexOffset(a, b, c); }

float gausint(float a, float b, float c) {
  if (b <= 0.0f) return 0.0f;
  if (a > 0.0f && c > 0.0f) return vertexOffset(std::log(a), std::log(b), std::log(c));
  return vertexOffset(a, b, c);
}

float gausintVal(float *peak, float *width, float a, float b, float c) {
  if (b <= 0.0f) {
    *peak = 0.0f;
    *width = 0.0f;
    return 0.0f;
  }
  const bool useLog = (a < c ? a : c) > 0.0f;
  const float la = useLog ? std::log(a) : a;
  const float lb = useLog ? std::log(b) : b;
  const float lc = useLog ? std::log(c) : c;
  const float d = 2.0f * lb - la - lc;
  if (d <= 0.0f) {
    /* No maximum at the centre: report the side the samples rise to. */
    *width = 4.0f;
    if (lb > la) {
      *peak = c;
      return 0.5f;
    }
    *peak = a;
    return -0.5f;
  }
  const float halfInvD = 0.5f / d;
  const float offset = clampOffset((lc - la) * halfInvD);
  const float h = lb + 0.25f * (lc - la) * offset;
  if (useLog) {
    *width = 32.0f * halfInvD;
    *peak = std::exp(h);
  } else {
    *width = 4.0f;
    *peak = h;
  }
  return offset;
}
