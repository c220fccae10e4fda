/* Local noise removal and capping of the two working images of a pass. */
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/kyomp.h"
#include "piv/condition.h"

namespace {

/* Column sums of one image column over the current band of rows. */
struct Sums {
  // Sums of A, B, A², B² and AB over one column of the row band. The += and -= operators let the
  // box total slide by adding the entering column and removing the leaving one.
  double a = 0, b = 0, a2 = 0, b2 = 0, ab = 0;
  Sums &operator+=(const Sums &o) {
    a += o.a, b += o.b, a2 += o.a2, b2 += o.b2, ab += o.ab;
    return *this;
  }
  Sums &operator-=(const Sums &o) {
    a -= o.a, b -= o.b, a2 -= o.a2, b2 -= o.b2, ab -= o.ab;
    return *this;
  }
};

enum class Test { LocalSign, LocalCorrelation };

// For example, FlagRemNoise = -2 with NIterazioni = 5 enables passes ItAtt 4 and 5.
bool NoiseActive(const PIV_State *s) {
  if (s->FlagRemNoise == 1) return s->ItAtt > 0;
  if (s->FlagRemNoise < 0) return s->ItAtt > s->NIterazioni + s->FlagRemNoise;
  return false;
}

int Sweep(PIV_State *s, Test test) {
  if (!s) return COND_ERR_NULL;
  const int H = s->ImgH, W = s->ImgW;
  // An empty image leaves the images untouched and only resets the counters.
  if (H < 1 || W < 1) {
    s->ContRemNoise = s->ContCap = 0;
    return 0;
  }
  Vok_Real **A = s->ImgLavA, **B = s->ImgLavB, **CA = s->ImgCopiaA, **CB = s->ImgCopiaB;
  if (!A || !B || !CA || !CB) return COND_ERR_IMAGES;
  // Negative window sizes count as 0, giving a one-pixel box. For example, HCella = 8 gives hh = 4
  // and a 9-row band.
  const int hh = std::max(s->HCella, 0) / 2, wh = std::max(s->WCella, 0) / 2;
  // The ring holds exactly one box width of columns. Slot x % R is therefore free again when
  // column x + R enters, because column x has already left.
  const int R = 2 * wh + 1; /* ring length: the window width made odd */
  const bool noise = NoiseActive(s);
  const bool cap = s->PercCap > 0.0f;
  const double percFc = s->PercFc, percCap = s->PercCap;

  // One ring per thread. The min guards thread numbers at or above the team size requested here.
  const int threads = std::max(omp_get_max_threads(), 1);
  std::vector<Sums> rings;
  try {
    rings.resize((size_t)R * (size_t)threads);
  } catch (const std::bad_alloc &) {
    return COND_ERR_MEMORY;
  }
  // Tests read A and B while writes go to the copies. This is what keeps every statistic on the
  // pre-call images; the copies are written back at the end.
  for (int i = 0; i < H; ++i) {
    std::memcpy(CA[i], A[i], (size_t)W * sizeof(Vok_Real));
    std::memcpy(CB[i], B[i], (size_t)W * sizeof(Vok_Real));
  }

  int zeroed = 0, capped = 0;
#pragma omp parallel for schedule(static) reduction(+ : zeroed, capped) num_threads(KyOmpTeam(threads))
  for (int y = 0; y < H; ++y) {
    Sums *ring = rings.data() + (size_t)R * (size_t)std::min(omp_get_thread_num(), threads - 1);
    const int r0 = std::max(0, y - hh), r1 = std::min(H - 1, y + hh);
    const int nrows = r1 - r0 + 1;
    auto column = [&](int x) {
      Sums c;
      for (int r = r0; r <= r1; ++r) {
        const double a = A[r][x], b = B[r][x];
        c.a += a, c.b += b, c.a2 += a * a, c.b2 += b * b, c.ab += a * b;
      }
      return c;
    };
    Sums tot;
    for (int k = 0; k < R; ++k) ring[k] = Sums();
    // Prefills columns 0 .. wh-1. For example, with wh = 4, columns 0..3 are filled here, and x =
    // 0 adds column 4, giving box columns 0..4.
    for (int x = 0; x < wh && x < W; ++x) {
      ring[x % R] = column(x);
      tot += ring[x % R];
    }
    for (int x = 0; x < W; ++x) {
      // xl is the column that just left the box; xe is the column that enters it.
      const int xl = x - wh - 1, xe = x + wh;
      if (xl >= 0) tot -= ring[xl % R];
      if (xe < W) {
        ring[xe % R] = column(xe);
        tot += ring[xe % R];
      }
      // The column count is clipped at both edges, so n is the true pixel count near borders.
      const int ncols = std::min(W - 1, xe) - std::max(0, x - wh) + 1;
      const double n = (double)nrows * (double)ncols;
      const double mA = tot.a / n, mB = tot.b / n;
      // Clamping at 0 keeps rounding from producing a negative variance under the square root.
      const double sA = std::sqrt(std::max((tot.a2 - tot.a * mA) / n, 0.0));
      const double sB = std::sqrt(std::max((tot.b2 - tot.b * mB) / n, 0.0));
      const double dA = A[y][x] - mA, dB = B[y][x] - mB;
      bool isNoise = false;
      if (noise) {
        if (test == Test::LocalSign) {
          isNoise = dA * dB < 0.0 && std::fabs(dA) + std::fabs(dB) > percFc * (std::fabs(mA) + std::fabs(mB));
        } else {
          const double sum = std::fabs(dA) + std::fabs(dB), s2 = sum * sum;
          if (s2 > 1e-19) {
            const double den = sA * sB * n;
            // tot.ab - mA * tot.b is the centred cross sum. A flat box (sA or sB zero) gives rho
            // 0.
            const double rho = den > 0.0 ? (tot.ab - mA * tot.b) / den : 0.0;
            const double mm = mA * mB;
            // 4 is the value (mA + mB)² / (mA mB) takes when mA = mB.
            const double g = std::fabs(mm) <= 1e-19 ? 4.0 : (mA + mB) * (mA + mB) / mm;
            isNoise = dA * dB * g / s2 < rho * percFc;
          }
        }
      }
      // A zeroed pixel is never capped in the same sweep.
      if (isNoise) {
        CA[y][x] = 0.0f;
        CB[y][x] = 0.0f;
        ++zeroed;
      } else if (cap) {
        const bool overA = dA > percCap * sA, overB = dB > percCap * sB;
        if (overB) CB[y][x] = (Vok_Real)(mB + percCap * sB);
        if (overA) CA[y][x] = (Vok_Real)(mA + percCap * sA);
        if (overA || overB) ++capped;
      }
    }
  }
  // The counters come from the OpenMP reduction, so they are exact totals across threads.
  s->ContRemNoise = zeroed;
  s->ContCap = capped;
  for (int i = 0; i < H; ++i) {
    std::memcpy(A[i], CA[i], (size_t)W * sizeof(Vok_Real));
    std::memcpy(B[i], CB[i], (size_t)W * sizeof(Vok_Real));
  }
  return 0;
}

}  // namespace

// Sign test: opposite deviations that are large compared with the local brightness.
extern "C" int RemoveNoiseB(PIV_State *s) { return Sweep(s, Test::LocalSign); }

// Local-correlation test.
extern "C" int RemoveNoiseA(PIV_State *s) { return Sweep(s, Test::LocalCorrelation); }
