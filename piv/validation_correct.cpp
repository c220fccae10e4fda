/* Kovra - replacement of the invalid vectors of the PIV grid. */
#include "piv/validation.h"

#include <cmath>

namespace {

// A vector counts as valid when |Info| exceeds this; replacement never writes Info, so a replaced
// vector stays invalid and is never used as a source for another.
constexpr float kTolerance = 0.001f;

inline bool IsValid(float info) { return std::fabs(info) > kTolerance; }

bool StateUsable(const PIV_State *s) { return s && s->u && s->v && s->Info; }

/* Square search shared by CorreggiVettori0 and CorreggiVettori1: for each
 * invalid vector, the smallest clipped square window holding a valid vector
 * gives the replacement, plain or distance-weighted. */
int CorrectBySquare(PIV_State *s, bool pesato) {
  if (!StateUsable(s)) return VALID_ERR_NULL;
  const int nRig = s->NRig, nCol = s->NCol;
  if (nRig < 1 || nCol < 1) return 0;
  // Once k reaches the larger grid side, the clipped window covers the whole grid, so an empty
  // window then means the grid has no valid vector and -5 is returned, with vectors already
  // replaced keeping their new values.
  const int kMax = nRig > nCol ? nRig : nCol;
  for (int r = 1; r <= nRig; ++r) {
    for (int c = 1; c <= nCol; ++c) {
      if (IsValid(s->Info[r][c])) continue;
      for (int k = 1;; ++k) {
        const int i0 = r - k < 1 ? 1 : r - k, i1 = r + k > nRig ? nRig : r + k;
        const int j0 = c - k < 1 ? 1 : c - k, j1 = c + k > nCol ? nCol : c + k;
        float su = 0.0f, sv = 0.0f, sw = 0.0f;
        int n = 0;
        for (int i = i0; i <= i1; ++i) {
          for (int j = j0; j <= j1; ++j) {
            if (!IsValid(s->Info[i][j])) continue;
            // The centre is invalid, so every source lies at distance 1 or more and sw stays
            // positive; for example, sources at distances 1 and 1.414 weigh 1 and 1.414.
            const float w =
                pesato ? std::sqrt((float)((i - r) * (i - r) + (j - c) * (j - c))) : 1.0f;
            su += w * s->u[i][j];
            sv += w * s->v[i][j];
            sw += w;
            ++n;
          }
        }
        if (n > 0) {
          s->u[r][c] = su / sw;
          s->v[r][c] = sv / sw;
          break;
        }
        if (k >= kMax) return VALID_ERR_NO_VALID;
      }
    }
  }
  return 0;
}

} /* namespace */

int CorreggiVettori0(PIV_State *s) { return CorrectBySquare(s, false); }

int CorreggiVettori1(PIV_State *s) { return CorrectBySquare(s, true); }

int CorreggiVettori2(PIV_State *s) {
  if (!StateUsable(s)) return VALID_ERR_NULL;
  const int nRig = s->NRig, nCol = s->NCol;
  if (nRig < 1 || nCol < 1) return 0;
  const float tol = 0.001f * (float)nRig * (float)nCol;
  for (int sweep = 0; sweep < 15; ++sweep) {
    float cambio = 0.0f;
    for (int r = 1; r <= nRig; ++r) {
      for (int c = 1; c <= nCol; ++c) {
        if (IsValid(s->Info[r][c])) continue;
        const int i0 = r - 1 < 1 ? 1 : r - 1, i1 = r + 1 > nRig ? nRig : r + 1;
        const int j0 = c - 1 < 1 ? 1 : c - 1, j1 = c + 1 > nCol ? nCol : c + 1;
        float su = 0.0f, sv = 0.0f;
        int n = 0;
        // The window takes every vector as it currently stands, including the centre and invalid
        // ones already updated in this sweep; a corner cell averages 4 values.
        for (int i = i0; i <= i1; ++i)
          for (int j = j0; j <= j1; ++j) {
            su += s->u[i][j];
            sv += s->v[i][j];
            ++n;
          }
        const float nu = su / (float)n, nv = sv / (float)n;
        const float du = nu - s->u[r][c], dv = nv - s->v[r][c];
        s->u[r][c] = nu;
        s->v[r][c] = nv;
        cambio += std::sqrt(du * du + dv * dv);
      }
    }
    // For a 10 x 20 grid, tol is 0.2; without convergence the loop ends after 15 sweeps and still
    // returns 0.
    if (cambio <= tol) break;
  }
  return 0;
}
