/*
 * Tests the volume side of tracking: rendering particle lists as Gaussian blobs into a float
 * volume, finding them again as local maxima refined by three-point logarithmic fits, weighted
 * rendering at predicted positions, rendering from a saved particle file, binned rendering, frame
 * conversion and the box test. Volumes are allocated in [y][x][z] order by KyAlloc3D, while the
 * rendering and detection calls take the sizes as nx, ny, nz. The Vol and List helpers each own
 * one volume or particle list for a test and free it on scope exit.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/amalloc.h"
#include "tracking/tracking.h"

namespace {

// Owns a float array from KyAlloc3D and releases it with KyFree in the destructor; the
// constructor's argument order (y, x, z) is the index order of v.
struct Vol {
  float ***v;
  int ny, nx, nz;
  Vol(int y, int x, int z) : v(KyAlloc3D<float>(y, x, z)), ny(y), nx(x), nz(z) {}
  ~Vol() { KyFree(v); }
};

struct List {
  Particles3D p;
  // With cap 0 the list starts empty and add allocates on first use; a nonzero cap presizes part
  // through ReAllocParticles3D.
  explicit List(uint32_t cap = 0) {
    InitParticles3D(&p);
    if (cap) {
      p.nMax = cap;
      ReAllocParticles3D(&p);
    }
  }
  ~List() {
    // dati is freed here because the weighted-rendering test attaches a calloc'd dati array
    // directly to the list.
    free(p.dati);
    DeAllocParticles3D(&p);
  }
  void add(Particle3D q) {
    // Grows by doubling and starts at 16 when there is no room yet, so a list built with cap 4
    // reaches 8 on its fifth add.
    if (p.n == p.nMax) {
      p.nMax = p.nMax ? 2 * p.nMax : 16;
      ReAllocParticles3D(&p);
    }
    p.part[p.n++] = q;
  }
};

/* Sorted copy of found particles, by position, for comparison. */
std::vector<Particle3D> sortedByPos(const Particles3D &p) {
  // Each axis is keyed by its rounded coordinate and ties within the same rounded cell fall to the
  // next axis, so a true list and a detected list whose positions differ by sub-voxel noise sort
  // into the same order.
  std::vector<Particle3D> v(p.part, p.part + p.n);
  std::sort(v.begin(), v.end(), [](const Particle3D &a, const Particle3D &b) {
    if (std::round(a.y) != std::round(b.y)) return a.y < b.y;
    if (std::round(a.x) != std::round(b.x)) return a.x < b.x;
    return a.z < b.z;
  });
  return v;
}

TEST(TrackVolume, SingleBlobValuesAndExtent) {
  Vol v(21, 21, 21);
  List l;
  // Expected values follow exp(-a·d²) with a = 8 / size², which gives 0.5 here and 8/9 for size 3
  // below; d² is 9 at v[10][13][10] and 4 + 1 + 1 = 6 at v[12][9][11].
  l.add({10.f, 10.f, 10.f, 100.f, 4.f}); /* a = 0.5, r = 5 */
  l.add({3.f, 3.f, 3.f, 100.f, 0.005f}); /* too small: nothing */
  ASSERT_EQ(VolGauss(&l.p, v.v, 21, 21, 21), 0);
  EXPECT_EQ(v.v[10][10][10], 100.f);
  EXPECT_NEAR(v.v[10][13][10], 100.f * std::exp(-0.5f * 9.f), 1e-4);
  EXPECT_NEAR(v.v[12][9][11], 100.f * std::exp(-0.5f * 6.f), 1e-4);
  // At d = 5 the blob is still written as exp(-12.5), while one voxel further out nothing is
  // written.
  EXPECT_NEAR(v.v[10][15][10], 100.f * std::exp(-12.5f), 1e-7);
  EXPECT_EQ(v.v[10][16][10], 0.f); /* beyond r */
  EXPECT_EQ(v.v[3][3][3], 0.f);
  /* Blobs crossing the border are cut, not wrapped or overflowed. */
  List e;
  // For this particle, voxel (y 20, x 0, z 0) lies 0.6, 0.2 and 1 away, giving d² = 0.36 + 0.04 +
  // 1 = 1.4 in the check below; the particle at x = 1e9 must leave the volume untouched.
  e.add({0.2f, 20.6f, -1.0f, 50.f, 3.f});
  e.add({1e9f, 5.f, 5.f, 50.f, 3.f});
  ASSERT_EQ(VolGauss(&e.p, v.v, 21, 21, 21), 0);
  EXPECT_NEAR(v.v[20][0][0], 50.f * std::exp(-8.f / 9.f * (0.04f + 0.36f + 1.f)), 1e-3);
}

TEST(TrackVolume, DetectionFindsSplattedParticlesAtSubVoxelPositions) {
  // Particles sit on a 12-voxel grid starting at 6, with offsets under half a voxel, so each
  // blob's brightest voxel is its rounded position; the grid holds 4 × 5 × 3 = 60 particles.
  const int ny = 50, nx = 62, nz = 38;
  Vol v(ny, nx, nz);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> off(-0.49f, 0.49f), inten(50.f, 200.f), size(2.5f, 3.5f);
  List truth;
  for (int y = 6; y < ny - 6; y += 12)
    for (int x = 6; x < nx - 6; x += 12)
      for (int z = 6; z < nz - 6; z += 12)
        truth.add({x + off(rng), y + off(rng), z + off(rng), inten(rng), size(rng)});
  ASSERT_GT(truth.p.n, 40u);
  ASSERT_EQ(VolGauss(&truth.p, v.v, nx, ny, nz), 0);

  // Capacity 4 plus one sentinel entry checks that detection appends after existing entries and
  // grows the list past its initial capacity.
  List found(4);
  found.add({-1, -1, -1, -1, -1}); /* appended after what is there */
  ASSERT_EQ(TrovaPart3D(&found.p, v.v, nx, ny, nz, 1.0f), 0);
  ASSERT_EQ(found.p.n, truth.p.n + 1);
  // rest is a shallow view of found without the sentinel; it shares part with found and is not
  // freed on its own.
  Particles3D rest = found.p;
  rest.part++;
  rest.n--;
  std::vector<Particle3D> a = sortedByPos(truth.p), b = sortedByPos(rest);
  for (size_t i = 0; i < a.size(); i++) {
    EXPECT_NEAR(b[i].x, a[i].x, 2e-3);
    EXPECT_NEAR(b[i].y, a[i].y, 2e-3);
    EXPECT_NEAR(b[i].z, a[i].z, 2e-3);
    EXPECT_NEAR(b[i].intensity, a[i].intensity, 1e-3 * a[i].intensity);
    EXPECT_NEAR(b[i].size, a[i].size, 2e-3);
  }
}

TEST(TrackVolume, PlateausFacesAndCorners) {
  // Plateau at x 3 and 4 (y 3, z 3) with every neighbour 4; a y = 0 face peak of 8 at x 2, z 3
  // with x neighbours 2 and 4 and inner y neighbour 5; a corner peak of 3 at (6, 6, 6). Sorting by
  // y puts face, plateau and corner in s[0], s[1], s[2].
  Vol v(7, 7, 7);
  /* Two equal voxels along x: only the one further along is a maximum;
   * its fit gives the midpoint. */
  v.v[3][3][3] = 10.f;
  v.v[3][4][3] = 10.f;
  for (int d : {-1, 1}) {
    v.v[3 + d][3][3] = v.v[3 + d][4][3] = 4.f;
    v.v[3][3][3 + d] = v.v[3][4][3 + d] = 4.f;
  }
  v.v[3][2][3] = v.v[3][5][3] = 4.f;
  /* A corner maximum and a maximum on the y = 0 face. */
  v.v[6][6][6] = 3.f;
  v.v[0][2][3] = 8.f;
  v.v[0][1][3] = 2.f;
  v.v[0][3][3] = 4.f;
  v.v[1][2][3] = 5.f;
  List f;
  ASSERT_EQ(TrovaPart3D(&f.p, v.v, 7, 7, 7, 0.5f), 0);
  ASSERT_EQ(f.p.n, 3u);
  std::vector<Particle3D> s = sortedByPos(f.p);
  /* y = 0 face: fitted along x and z (z flat: plateau rule), not along y. */
  EXPECT_EQ(s[0].y, 0.f);
  const float la = std::log(2.f), lb = std::log(8.f), lc = std::log(4.f);
  // With values 2, 8, 4 this gives ox = 0.5·ln2 / (6 ln2 − ln2 − 2 ln2) = 1/6, so x ≈ 2.167.
  const float ox = (lc - la) * 0.5f / (2 * lb - la - lc);
  EXPECT_NEAR(s[0].x, 2.f + ox, 1e-5);
  EXPECT_EQ(s[0].z, 3.f); /* neighbours 0 and 0: no logarithms, offset 0 */
  EXPECT_NEAR(s[0].intensity, std::exp(lb + 0.25f * (lc - la) * ox), 1e-4);
  /* inner plateau particle */
  EXPECT_NEAR(s[1].x, 3.5f, 1e-5);
  EXPECT_NEAR(s[1].y, 3.f, 1e-5);
  /* corner: no axis fitted */
  EXPECT_EQ(s[2].x, 6.f);
  EXPECT_EQ(s[2].z, 6.f);
  // With no axis fitted, size falls back to 2 and intensity is the raw voxel value.
  EXPECT_EQ(s[2].size, 2.0f);
  EXPECT_EQ(s[2].intensity, 3.f);
}

TEST(TrackVolume, ThreePointFits) {
  float peak = -7.f;
  // All-equal neighbours give offset 0 and leave peak as it was.
  EXPECT_EQ(gausintValNoSigma(&peak, 1.f, 1.f, 1.f), 0.f);
  EXPECT_EQ(peak, -7.f);
  /* Exact on a sampled Gaussian. */
  const float a = 0.7f, x0 = 0.23f;
  auto g = [&](float x) { return 9.f * std::exp(-a * (x - x0) * (x - x0)); };
  // The log of a Gaussian is a parabola, so the three-point log fit recovers both the centre 0.23
  // and the height 9.
  EXPECT_NEAR(gausintValNoSigma(&peak, g(-1), g(0), g(1)), x0, 1e-5);
  EXPECT_NEAR(peak, 9.f, 1e-4);
  /* Offsets are clamped to 0.55. */
  EXPECT_EQ(gausintValNoSigma(&peak, 1.f, 2.f, 3.f), 0.55f);
  EXPECT_EQ(gausintValNoSigma(&peak, 3.f, 2.f, 1.f), -0.55f);

  /* Integer and 16-bit volumes: same fit; a dark centre gives 0. */
  int ***vi = KyAlloc3D<int>(3, 3, 3);
  unsigned short ***vu = KyAlloc3D<unsigned short>(3, 3, 3);
  float ***vf = KyAlloc3D<float>(3, 3, 3);
  const int vals[3] = {20, 50, 30};
  // Each axis through the centre voxel (1, 1, 1) holds 20, 50, 30, so all three element types are
  // fitted on identical data.
  for (int k = 0; k < 3; k++) {
    vi[1][k][1] = vi[k][1][1] = vi[1][1][k] = vals[k];
    vu[1][k][1] = vu[k][1][1] = vu[1][1][k] = (unsigned short)vals[k];
    vf[1][k][1] = vf[k][1][1] = vf[1][1][k] = (float)vals[k];
  }
  float dx, dy, dz, s1, s2, s3;
  const float r1 = GaussInt3DFloat(vf, &dx, &dy, &dz, 1, 1, 1, &s1);
  float ex, ey, ez;
  const float r2 = GaussInt3DInt(vi, &ex, &ey, &ez, 1, 1, 1, &s2);
  const float r3 = GaussInt3DUShort(vu, &ex, &ey, &ez, 1, 1, 1, &s3);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(r1, r3);
  EXPECT_EQ(s1, s3);
  EXPECT_EQ(dx, ex);
  EXPECT_NEAR(dx, gausintValNoSigma(&peak, 20, 50, 30), 1e-6);
  // A zero centre makes the fit return 0 with size and offset 0.
  vi[1][1][1] = 0;
  EXPECT_EQ(GaussInt3DInt(vi, &ex, &ey, &ez, 1, 1, 1, &s2), 0.f);
  EXPECT_EQ(s2, 0.f);
  EXPECT_EQ(ex, 0.f);
  /* Plateau along x (den <= 0): offset -0.5 and the neighbour's raw value. */
  vf[1][0][1] = vf[1][2][1] = 50.f;
  GaussInt3DFloat(vf, &dx, &dy, &dz, 1, 1, 1, &s1);
  EXPECT_EQ(dx, -0.5f);
  KyFree(vi);
  KyFree(vu);
  KyFree(vf);
}

TEST(TrackVolume, WeightedPredictionsBinningAndFiles) {
  /* Weighted rendering at the predicted positions. */
  List l;
  l.add({0, 0, 0, 10.f, 3.f});
  l.add({0, 0, 0, 10.f, 3.f});
  l.add({0, 0, 0, 10.f, 0.001f});
  // The last three dati fields are the predicted position, the sixth being xp as the
  // frame-conversion test shows; particles 1 and 2 carry -10 in the third field and render at full
  // intensity whatever the weight, while particle 0 is scaled by it.
  l.p.dati = static_cast<Dati_TR *>(calloc(3, sizeof(Dati_TR)));
  l.p.dati[0] = {-1, -1, -1, -1, 0, 5, 5, 5};
  l.p.dati[1] = {-1, -1, -10, -1, 0, 12, 5, 5};
  l.p.dati[2] = {-1, -1, -10, -1, 0, 18, 5, 5};
  Vol v(11, 22, 11);
  // With weight 0.5, particle 0 renders 10 × 0.5 = 5 at its predicted position (5, 5, 5); Vol(11,
  // 22, 11) is passed as nx 22, ny 11, nz 11.
  ASSERT_EQ(VolGaussFlagWeight(&l.p, v.v, 22, 11, 11, 0.5f, 2.f, 100.f), 0);
  EXPECT_EQ(v.v[5][5][5], 5.f);
  EXPECT_EQ(v.v[5][12][5], 10.f);
  EXPECT_EQ(v.v[5][18][5], 10.f); /* size raised to sMin */
  Vol w(11, 22, 11);
  ASSERT_EQ(VolGaussFlagWeight(&l.p, w.v, 22, 11, 11, 0.0f, -2.f, 100.f), 0);
  EXPECT_EQ(w.v[5][5][5], 0.f);   /* w = 0 skips ordinary particles */
  EXPECT_EQ(w.v[5][18][5], 0.f);  /* negative sMin skips small ones */
  EXPECT_EQ(w.v[5][12][5], 10.f);

  /* Volume from a particle file equals direct rendering. */
  char tmpl[] = "/tmp/kovra_vol_XXXXXX";
  // mkstemp makes a unique file; the descriptor is closed and only the name is used afterwards.
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  List q;
  q.add({4.3f, 7.6f, 2.2f, 30.f, 3.f});
  q.add({12.1f, 3.4f, 6.9f, 40.f, 2.f});
  ASSERT_EQ(SaveFilePart3D(tmpl, &q.p, 12u, 16, 9, 0, 0, 0, 0), 0);
  float ***vol = nullptr;
  int d0 = 0, d1 = 0, d2 = 0;
  // The sizes come back in allocation order (12, 16, 9), which VolGauss takes below as nx 16, ny
  // 12, nz 9.
  ASSERT_EQ(CreaVolDaFilePart3D(tmpl, &vol, &d0, &d1, &d2), 0);
  EXPECT_EQ(d0, 12);
  EXPECT_EQ(d1, 16);
  EXPECT_EQ(d2, 9);
  Vol ref(12, 16, 9);
  VolGauss(&q.p, ref.v, 16, 12, 9);
  EXPECT_EQ(std::memcmp(&vol[0][0][0], &ref.v[0][0][0], sizeof(float) * 12 * 16 * 9), 0);
  vol[0][0][0] = 99.f; /* zeroed before rendering again */
  ASSERT_EQ(CreaVolDaFilePart3D(tmpl, &vol, &d0, &d1, &d2), 0);
  EXPECT_EQ(std::memcmp(&vol[0][0][0], &ref.v[0][0][0], sizeof(float) * 12 * 16 * 9), 0);
  // With vol already allocated, a d2 that no longer matches the file is refused with -2.
  d2 = 10;
  EXPECT_EQ(CreaVolDaFilePart3D(tmpl, &vol, &d0, &d1, &d2), -2);
  KyFree(vol);
  EXPECT_EQ(CreaVolDaFilePart3D("/nonexistent/x", &vol, &d0, &d1, &d2), -1);
  unlink(tmpl);

  /* Binning by 2: blobs at halved positions in a halved volume. */
  float ***bv = nullptr;
  // Full sizes 24, 32, 18 divided by bin 2 give a 12 × 16 × 9 volume; positions are halved and
  // sizes kept, as the reference list shows.
  ASSERT_EQ(BERTCompTr(24, 32, 18, &q.p, &bv, 2), 0);
  List half;
  half.add({4.3f / 2, 7.6f / 2, 2.2f / 2, 30.f, 3.f});
  half.add({12.1f / 2, 3.4f / 2, 6.9f / 2, 40.f, 2.f});
  Vol hr(12, 16, 9);
  VolGauss(&half.p, hr.v, 16, 12, 9);
  EXPECT_EQ(std::memcmp(&bv[0][0][0], &hr.v[0][0][0], sizeof(float) * 12 * 16 * 9), 0);
  KyFree(bv);
  EXPECT_EQ(BERTCompTr(24, 32, 18, &q.p, &bv, 0), -1);
}

/* The binned rendering tells a missing list or volume pointer from an
 * unusable bin or size (both -1) and makes nothing for either. */
TEST(TrackVolume, BinnedRenderingRefusals) {
  List q;
  q.add({4.3f, 7.6f, 2.2f, 30.f, 3.f});
  float ***bv = nullptr;
  // The fourth case has a first size of 1, smaller than the bin of 2.
  const struct {
    Particles3D *p;
    float ****vol;
    long d0;
    int bin;
    int rc;
  } cases[] = {
      {nullptr, &bv, 24, 2, TR_ERR_ARG},
      {&q.p, nullptr, 24, 2, TR_ERR_ARG},
      {&q.p, &bv, 24, 0, TR_ERR_BIN_SIZE},
      {&q.p, &bv, 1, 2, TR_ERR_BIN_SIZE},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(BERTCompTr(c.d0, 32, 18, c.p, c.vol, c.bin), c.rc);
    EXPECT_EQ(c.rc, -1);
    EXPECT_EQ(bv, nullptr);
  }
}

TEST(TrackVolume, FrameConversionAndBox) {
  ParticlesTR t;
  Init_ParticlesTR(&t);
  ASSERT_EQ(ReAlloc_ParticlesTRNum(&t, 2), 0);
  // Capacity is 2 but only one particle is in use.
  t.p.n = 1;
  t.p.part[0] = {3.f, 4.f, 5.f, 1.f, 1.f};
  t.p.dati[0] = {-1, -1, -1, -1, 0.f, 6.f, 7.f, 8.f};
  t.p.x0 = 10.f;
  t.p.y0 = 20.f;
  t.p.z0 = 30.f;
  t.p.scale = 2.f;
  // Conversion goes through world coordinates: old origin (10, 20, 30) and scale 2, new origin
  // (11, 19, 30) and scale 4, with voxel centres offset by 0.5 both ways; the predicted xp is
  // converted the same way.
  ASSERT_EQ(ConvertiPart(&t, 11.f, 19.f, 30.f, 4.f), 0);
  /* world x = 10 + 3.5/2 = 11.75 -> (11.75 - 11) * 4 - 0.5 = 2.5 */
  EXPECT_FLOAT_EQ(t.p.part[0].x, 2.5f);
  EXPECT_FLOAT_EQ(t.p.part[0].y, (20.f + 4.5f / 2 - 19.f) * 4 - 0.5f);
  EXPECT_FLOAT_EQ(t.p.dati[0].xp, (10.f + 6.5f / 2 - 11.f) * 4 - 0.5f);
  ASSERT_EQ(ConvertiPart(&t, 11.f, 19.f, 30.f, 4.f), 0); /* same frame: unchanged */
  EXPECT_FLOAT_EQ(t.p.part[0].x, 2.5f);
  // A scale of 0 is refused with -1.
  EXPECT_EQ(ConvertiPart(&t, 0, 0, 0, 0.f), -1);
  DeAlloc_ParticlesTR(&t);

  // The box holds the minima then the maxima; "on" touches the x and y maxima and the z minimum
  // and still counts as inside, so bounds are inclusive, while "out" exceeds the y maximum of 2.
  const float box[6] = {0, 0, 0, 1, 2, 3};
  const float on[3] = {1, 2, 0}, in[3] = {0.5f, 1, 1}, out[3] = {0.5f, 2.1f, 1};
  EXPECT_EQ(isPartInsideBox(on, box), 1);
  EXPECT_EQ(isPartInsideBox(in, box), 1);
  EXPECT_EQ(isPartInsideBox(out, box), 0);
}

}  // namespace
