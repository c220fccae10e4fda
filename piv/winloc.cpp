/* Kovra - one-dimensional weighting windows and small averages. */
#include "piv/winloc.h"

#include <cmath>

#include "core/amalloc.h"

namespace {

/* Single-precision multiples of pi: the angles are formed in single
 * precision and widened before the cosine. */
constexpr float k2Pi = 6.2831855f;
constexpr float k4Pi = 12.566371f;
constexpr float k6Pi = 18.849556f;
constexpr float k8Pi = 25.132742f;
constexpr float k10Pi = 31.415928f;

/* Cosine-sum coefficients a0..a3 of types 5 to 10. */
constexpr float kCosSum[6][4] = {
    {0.42f, 0.5f, 0.08f, 0.0f},                     /* Blackman */
    {0.42659071f, 0.49656062f, 0.07684867f, 0.0f},  /* exact Blackman */
    {0.42323f, 0.49755f, 0.07922f, 0.0f},           /* 3-term Blackman-Harris -67 dB */
    {0.44959f, 0.49364f, 0.05677f, 0.0f},           /* 3-term Blackman-Harris -61 dB */
    {0.35875f, 0.48829f, 0.14128f, 0.01168f},       /* 4-term Blackman-Harris -92 dB */
    {0.40217f, 0.49703f, 0.09392f, 0.00183f},       /* 4-term Blackman-Harris -74 dB */
};

bool knownType(int type) {
  return (type >= 0 && type <= 10) || (type >= 21 && type <= 23) || (type >= 100 && type <= 200);
}

double dcos(float angle) { return std::cos((double)angle); }

/* Normalised distance from the centre: |c - i| in double, rounded to single
 * precision, divided by n in single precision. */
float distT(int i, int n) {
  const double c = (n - 1) / 2.0;
  return (float)std::fabs(c - i) / (float)n;
}

float quadT(float t) {
  const float f = 4.0f * t;
  return f * t - f + 1.0f;
}

}  // namespace

KY_EXTERN_C_BEGIN

int WinLoc(int n, int type, Vok_Real **out) {
  const size_t count = n > 0 ? (size_t)n : 0;
  Vok_Real *w = (Vok_Real *)handmade_aligned_malloc(count * sizeof(Vok_Real), 64);
  if (out != nullptr) *out = w;
  if (w == nullptr) return WINLOC_ERR_MEMORY;
  if (out == nullptr) {
    handmade_aligned_free(w);
    return WINLOC_ERR_NULL;
  }
  if (!knownType(type)) return WINLOC_ERR_TYPE;

  for (int i = 0; i < n; ++i) {
    double val = 1.0;
    switch (type) {
      case 0: val = 1.0; break;
      case 1: val = quadT(distT(i, n)); break;
      case 2: {
        const float a2 = k2Pi * (float)(i + 1) / (float)(n + 1);
        const float a4 = k4Pi * (float)(i + 1) / (float)(n + 1);
        val = 0.42 - 0.5 * dcos(a2) + 0.08 * dcos(a4);
        break;
      }
      case 3: val = distT(i, n) <= 0.25f ? 1.0 : 0.0; break;
      case 4: val = (i == 0 || i == n - 1) ? 0.0 : 1.0; break;
      case 21: {
        const float t = distT(i, n);
        val = (3.0 * quadT(t) + 0.15 * dcos(k4Pi * t) + 0.2 * dcos(k6Pi * t) + 0.1 * dcos(k8Pi * t) +
               0.05 * dcos(k10Pi * t)) /
              3.5;
        break;
      }
      case 22: {
        const int k = i <= (n - 1) / 2 ? i : n - 1 - i;
        val = 2.0 * (k + 1) / (n + 1);
        break;
      }
      case 23: val = 0.5 - 0.5 * dcos(k2Pi * (float)(i + 1) / (float)(n + 1)); break;
      default:
        if (type >= 5 && type <= 10) {
          /* A one-point window has no extent to taper: weight 1. */
          if (n == 1) {
            val = 1.0;
            break;
          }
          const float *a = kCosSum[type - 5];
          const float x = (float)i / (float)(n - 1);
          val = (double)a[0] - (double)a[1] * dcos(k2Pi * x) + (double)a[2] * dcos(k4Pi * x) -
                (double)a[3] * dcos(k6Pi * x);
        } else { /* Gaussian, 100..200 */
          const float sg = (float)((type - 100) / 10.0);
          const double c = (n - 1) / 2.0;
          const float y = (float)(2.0 * (double)sg * (c - i) / n);
          val = std::exp(-0.5 * (double)y * (double)y);
        }
        break;
    }
    w[i] = (Vok_Real)val;
  }
  return 0;
}

int GuessLarWinCorVel(int LarMin, int LarMax, float x, float MaxC, float MinC) {
  const float r = (x - MaxC) / (MinC - MaxC);
  const float k = std::fma(r, (float)(LarMax - LarMin - 1), 1.0f);
  /* NaN and negative values give the smallest size; large ones the largest
   * (compared before the conversion, which would overflow). */
  if (!(k >= 0.0f)) return LarMin;
  if (k >= (float)LarMax - (float)LarMin) return LarMax;
  const int res = LarMin + (int)k;
  return res < LarMax ? res : LarMax;
}

Vok_Real Evaluate_Avg_Max_Min(Vok_Real **m, int rows, int cols, float *max, float *min) {
  if (m == nullptr || rows < 1 || cols < 1) {
    if (max) *max = 0.0f;
    if (min) *min = 0.0f;
    return 0.0f;
  }
  const Vok_Real *p = &m[0][0];
  const size_t n = (size_t)rows * (size_t)cols;
  float mx = p[0], mn = p[0];
  double sum = 0.0;
  for (size_t k = 0; k < n; ++k) {
    const float val = p[k];
    if (val > mx) mx = val;
    if (val < mn) mn = val;
    sum += val;
  }
  if (max) *max = mx;
  if (min) *min = mn;
  return (Vok_Real)((float)sum / (float)n);
}

Vok_Real Evaluate_Avg(Vok_Real **m, int rows, int cols) {
  float mx, mn;
  return Evaluate_Avg_Max_Min(m, rows, cols, &mx, &mn);
}

KY_EXTERN_C_END
