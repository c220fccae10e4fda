/* Marsaglia's multiply-with-carry generator of order four. */
#include "core/numerics.h"

// With all words zero, BRandom's sum is 0, so it returns 0 forever until RandomInit seeds the
// state.
KyMwcState xXdUmDum = {0u, 0u, 0u, 0u, 0u};

uint32_t BRandom(void) {
  KyMwcState &s = xXdUmDum;
  const uint64_t sum = uint64_t(2111111111u) * s.x3 + uint64_t(1492u) * s.x2 + uint64_t(1776u) * s.x1 +
                       uint64_t(5115u) * s.x0 + uint64_t(s.x4);
  s.x3 = s.x2;
  s.x2 = s.x1;
  s.x1 = s.x0;
  // The high 32 bits become the carry and the low 32 bits the new value. The sum cannot overflow
  // 64 bits.
  s.x4 = (uint32_t)(sum >> 32);
  s.x0 = (uint32_t)sum;
  return s.x0;
}

// Dividing by 2^32 maps 4294967295 to just below 1.
double Random(void) { return (double)BRandom() * (1.0 / 4294967296.0); }

void RandomInit(int seed) {
  uint32_t s = (uint32_t)seed;
  uint32_t *words[5] = {&xXdUmDum.x0, &xXdUmDum.x1, &xXdUmDum.x2, &xXdUmDum.x3, &xXdUmDum.x4};
  for (uint32_t *w : words) {
    // Each word takes a wrapping linear congruential step from the previous one.
    s = s * 29943829u - 1u;
    *w = s;
  }
  for (int i = 0; i < 19; ++i) BRandom();
}
