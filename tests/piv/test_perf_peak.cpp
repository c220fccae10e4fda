/* The peak search and second-peak scan take shortcuts (vector maxima over
 * runs of a row, row-wise search of the first position): their results
 * must be those of the plain visit in the specified order, on maps with
 * ties, zeros of both signs, values that are not numbers, every limit. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "piv/peak.h"

namespace {

/* The searches written as plain visits. */
void refPeak(const DatiPicco &d, float &val, int &row, int &col) {
  const int W = d.W, H = d.H;
  const int lx = std::min(std::max(d.Lx, 0), W / 2), ly = std::min(std::max(d.Ly, 0), H / 2);
  val = d.CC[0][0];
  row = col = 0;
  auto column = [&](int c) {
    for (int r = 0; r <= ly; ++r)
      if (d.CC[r][c] > val) val = d.CC[r][c], row = r, col = c;
    for (int r = H - ly; r < H; ++r)
      if (d.CC[r][c] > val) val = d.CC[r][c], row = r, col = c;
  };
  for (int c = 0; c <= lx; ++c) column(c);
  for (int c = W - lx; c < W; ++c) column(c);
}

bool far4(int i, int p, int n) {
  const int d = std::abs(i - p);
  return d >= 4 && n - d >= 4;
}

void refSecond(const DatiPicco &d, float &val, int &row, int &col) {
  const int pr = ((d.RigMax % d.H) + d.H) % d.H, pc = ((d.ColMax % d.W) + d.W) % d.W;
  val = 0.0f;
  row = col = 0;
  for (int r = 0; r < d.H; ++r)
    for (int c = 0; c < d.W; ++c)
      if (far4(r, pr, d.H) && far4(c, pc, d.W) && d.CC[r][c] > val)
        val = d.CC[r][c], row = r, col = c;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(PerfPeak, SearchesEqualThePlainVisits) {
  unsigned seed = 12345u;
  auto rnd = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  long cases = 0;
  for (int H : {1, 2, 5, 8, 16, 17, 32, 64})
    for (int W : {1, 3, 8, 13, 16, 32, 64}) {
      std::vector<float> data((size_t)H * W);
      std::vector<float *> rows(H);
      for (int r = 0; r < H; ++r) rows[r] = data.data() + (size_t)r * W;
      for (int trial = 0; trial < 12; ++trial) {
        /* Coarse values make ties frequent; some maps hold NaN, -0.0 or a
         * negative start value. */
        for (float &v : data) v = (float)((int)(rnd() % 9) - 4) * 0.25f;
        if (trial % 3 == 1) data[rnd() % data.size()] = NAN;
        if (trial % 4 == 2) data[0] = NAN;
        if (trial % 4 == 3)
          for (float &v : data) v = v == 0.0f ? -0.0f : -std::fabs(v);
        if (trial % 5 == 4) data[rnd() % data.size()] = 3.0f;
        DatiPicco d{};
        d.W = W, d.H = H, d.CC = rows.data();
        for (int L : {0, 1, 2, 3, 5, 100}) {
          d.Lx = L, d.Ly = (L * 7) % 9;
          float v;
          int r, c;
          refPeak(d, v, r, c);
          ASSERT_EQ(trovamax_TMLim(&d), 0);
          EXPECT_TRUE(sameBits(d.ValMax, v) && d.RigMax == r && d.ColMax == c)
              << H << "x" << W << " trial " << trial << " L " << L << ": (" << d.RigMax << ","
              << d.ColMax << ") " << d.ValMax << " vs (" << r << "," << c << ") " << v;
          for (int shift : {0, -1, 1}) {
            /* Peak positions as a sub-pixel fit may leave them: -1, H, W. */
            d.RigMax = (shift < 0 && trial % 2) ? -1 : (r + shift * H);
            d.ColMax = (shift > 0 && trial % 2) ? W : (c + shift * W);
            float sv;
            int sr, sc;
            refSecond(d, sv, sr, sc);
            ASSERT_EQ(trovamax_TMLim1(&d), 0);
            EXPECT_TRUE(sameBits(d.ValSec, sv) && d.RigSec == sr && d.ColSec == sc)
                << H << "x" << W << " trial " << trial << " peak (" << d.RigMax << ","
                << d.ColMax << "): (" << d.RigSec << "," << d.ColSec << ") " << d.ValSec
                << " vs (" << sr << "," << sc << ") " << sv;
            ++cases;
          }
        }
      }
    }
  EXPECT_GT(cases, 1000);
}
