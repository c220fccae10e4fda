/* Kovra - correlation-peak search, second peak and signal-to-noise ratio. */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "piv/peak.h"

namespace {

bool MapIsEmpty(const DatiPicco *rec) { return rec->CC == nullptr || rec->W < 1 || rec->H < 1; }

/* Search limit bounded to the map: limit n/2 already reaches every row
 * (or column), so nothing beyond it is ever read. */
int BoundLimit(int lim, int n) { return std::clamp(lim, 0, n / 2); }

int Wrap(int i, int n) {
  int r = i % n;
  return r < 0 ? r + n : r;
}

/* The position is far enough from the peak along one axis: at least 4
 * away both ways round the circle. */
bool FarFromPeak(int i, int peak, int n) {
  const int d = std::abs(i - peak);
  return d >= 4 && n - d >= 4;
}

}  // namespace

int SetLimitiPicco(DatiPicco *rec) {
  if (rec == nullptr) return -1;
  const long long k = rec->MaxDispInCC;
  long long lx = 2, ly = 2;
  if (k >= 1) {
    lx = ly = std::max(k, 2LL);
  } else if (k <= -1) {
    lx = std::max(2LL, (long long)rec->W / -k);
    ly = std::max(2LL, (long long)rec->H / -k);
  }
  rec->Lx = (int)std::clamp(lx, 0LL, (long long)std::max(rec->W, 0) / 2);
  rec->Ly = (int)std::clamp(ly, 0LL, (long long)std::max(rec->H, 0) / 2);
  return 0;
}

int trovamax_TMLim(DatiPicco *rec) {
  if (rec == nullptr) return 0;
  if (MapIsEmpty(rec)) {
    rec->ValMax = 0.0f;
    rec->RigMax = rec->ColMax = 0;
    return 0;
  }
  const int W = rec->W, H = rec->H;
  const int lx = BoundLimit(rec->Lx, W), ly = BoundLimit(rec->Ly, H);
  float **m = rec->CC;
  float best = m[0][0];
  int br = 0, bc = 0;
  auto visitColumn = [&](int c) {
    for (int r = 0; r <= ly; ++r)
      if (m[r][c] > best) best = m[r][c], br = r, bc = c;
    for (int r = H - ly; r < H; ++r)
      if (m[r][c] > best) best = m[r][c], br = r, bc = c;
  };
  for (int c = 0; c <= lx; ++c) visitColumn(c);
  for (int c = W - lx; c < W; ++c) visitColumn(c);
  rec->ValMax = best;
  rec->RigMax = br;
  rec->ColMax = bc;
  return 0;
}

int trovamax_TMLim1(DatiPicco *rec) {
  if (rec == nullptr) return 0;
  rec->ValSec = 0.0f;
  rec->RigSec = rec->ColSec = 0;
  if (MapIsEmpty(rec)) return 0;
  const int W = rec->W, H = rec->H;
  /* A position left at -1, H or W by a sub-pixel fit is the same place
   * circularly; the circular distances do not change by wrapping it. */
  const int pr = Wrap(rec->RigMax, H), pc = Wrap(rec->ColMax, W);
  float best = 0.0f;
  int br = 0, bc = 0;
  for (int r = 0; r < H; ++r) {
    if (!FarFromPeak(r, pr, H)) continue;
    const float *row = rec->CC[r];
    for (int c = 0; c < W; ++c)
      if (row[c] > best && FarFromPeak(c, pc, W)) best = row[c], br = r, bc = c;
  }
  rec->ValSec = best;
  rec->RigSec = br;
  rec->ColSec = bc;
  return 0;
}

int trovamax1(DatiPicco *rec) {
  if (rec == nullptr) return 0;
  trovamax_TMLim(rec);
  trovamax_TMLim1(rec);
  rec->sn = std::fabs(rec->ValSec) > 1e-21f ? rec->ValMax / rec->ValSec : 1e7f;
  return 0;
}
