/*
 * Checks the tracking library's file readers and writers, and the capacity rules of its lists,
 * with round trips through a scratch directory. Each file test first writes a good file, with the
 * library or with the local byte helpers, and reads it back field by field. It then writes damaged
 * copies, truncated, with a count patched or with the tag changed, and expects an error code with
 * the target list left as it was. writeBlock builds the block-file byte layout by hand so that
 * ReadFilePart can be checked across two consecutive block files.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tracking/tracking.h"

namespace {

// Owns a unique directory made from the mkdtemp template and removes it recursively through the
// shell when the test ends; file() only joins names and creates nothing.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/kovra_track_XXXXXX";
    path = mkdtemp(tmpl);
  }
  // The path is single-quoted so the shell sees it as one word, and the (void)! form discards
  // system's result without an unused-result warning.
  ~TempDir() { (void)!system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string &n) const { return path + "/" + n; }
};

// Returns the file's bytes one fgetc at a time; a file that cannot be opened yields an empty
// vector, not an error.
std::vector<unsigned char> readAll(const std::string &p) {
  std::vector<unsigned char> d;
  FILE *f = fopen(p.c_str(), "rb");
  if (!f) return d;
  int c;
  while ((c = fgetc(f)) != EOF) d.push_back((unsigned char)c);
  fclose(f);
  return d;
}

// Replaces the file with exactly the given bytes; an empty vector leaves a zero-length file, which
// the cut at 0 below relies on.
void writeAll(const std::string &p, const std::vector<unsigned char> &d) {
  FILE *f = fopen(p.c_str(), "wb");
  if (!d.empty()) fwrite(d.data(), 1, d.size(), f);
  fclose(f);
}

// Fills a tracked step with n records and sets the three counters so a round trip can compare
// them; with n = 50 the counters are 16, 25 and 77.
void fillStep(ParticlesTR &t, uint32_t n, std::mt19937 &rng) {
  Init_ParticlesTR(&t);
  // ASSERT in a void helper returns only from the helper, so the calling test keeps running after
  // a failed allocation.
  ASSERT_EQ(ReAlloc_ParticlesTRNum(&t, n), 0);
  std::uniform_real_distribution<float> u(-50, 50);
  for (uint32_t i = 0; i < n; i++) {
    t.p.part[i] = {u(rng), u(rng), u(rng), u(rng), u(rng)};
    // The integer fields are derived from the index, e.g. i = 4 with n = 50 gives 3, 46, -9 and 8,
    // and the four float fields are random.
    t.p.dati[i] = {(int32_t)i - 1, (int32_t)(n - i), -10 + (int32_t)(i % 3), (int32_t)i * 2, u(rng), u(rng), u(rng),
                   u(rng)};
  }
  t.p.n = n;
  t.nTrueBwd = n / 3;
  t.nTrueTot = n / 2;
  t.nExtra = 77;
}

// The size check pins the layout at a 40-byte header plus 20 bytes per particle, so 123 particles
// make 40 + 2460 = 2500 bytes.
TEST(TrackFiles, ParticleFileRoundTripAndTruncation) {
  TempDir dir;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-5, 5);
  Particles3D p;
  InitParticles3D(&p);
  p.nMax = 123;
  ASSERT_EQ(ReAllocParticles3D(&p), 0);
  for (int i = 0; i < 123; i++) p.part[i] = {u(rng), u(rng), u(rng), u(rng), u(rng)};
  p.n = 123;
  const std::string f = dir.file("a.p3d");
  // Header values of each kind (unsigned 64, ints 48 and -3, four floats) are chosen distinct so
  // that a swapped field on reading shows up.
  ASSERT_EQ(SaveFilePart3D(f.c_str(), &p, 64u, 48, -3, 1.5f, 2.5f, -3.5f, 4.5f), 0);
  EXPECT_EQ(readAll(f).size(), 40u + 20u * 123u);
  EXPECT_EQ(std::memcmp(readAll(f).data(), "%P3D0001", 8), 0);

  Particles3D q;
  InitParticles3D(&q);
  unsigned d0 = 0;
  int d1 = 0, d2 = 0;
  float r[4] = {};
  ASSERT_EQ(ReadFilePart3D(f.c_str(), &q, &d0, &d1, &d2, &r[0], &r[1], &r[2], &r[3]), 0);
  EXPECT_EQ(d0, 64u);
  EXPECT_EQ(d1, 48);
  EXPECT_EQ(d2, -3);
  EXPECT_EQ(r[0], 1.5f);
  EXPECT_EQ(r[3], 4.5f);
  ASSERT_EQ(q.n, 123u);
  EXPECT_EQ(q.nMax, 123u); /* grown to exactly n */
  EXPECT_EQ(std::memcmp(q.part, p.part, sizeof(Particle3D) * 123), 0);

  /* Truncated files, a lying count, another tag, a missing file: refused,
   * the list left as it was. */
  std::vector<unsigned char> bytes = readAll(f);
  const std::string g = dir.file("bad.p3d");
  // Cuts cover the empty file, a cut inside the 8-byte tag, one byte short of the 40-byte header
  // and one byte short of the last record (40 + 20 * 122 + 19 = 2499).
  for (size_t cut : {size_t(0), size_t(7), size_t(39), size_t(40 + 20 * 122 + 19)}) {
    writeAll(g, std::vector<unsigned char>(bytes.begin(), bytes.begin() + cut));
    EXPECT_EQ(ReadFilePart3D(g.c_str(), &q, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1)
        << cut;
    // q still holds the 123 particles of the good read, so a refused read must not touch n.
    EXPECT_EQ(q.n, 123u);
  }
  std::vector<unsigned char> huge = bytes;
  const uint32_t big = 0xFFFFFFFFu;
  // Offset 8 holds the particle count; 0xFFFFFFFF is far more than the 2500-byte file can hold,
  // and the read must be refused.
  std::memcpy(&huge[8], &big, 4);
  writeAll(g, huge);
  EXPECT_EQ(ReadFilePart3D(g.c_str(), &q, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  std::vector<unsigned char> other = bytes;
  // Changing the last tag byte turns the tag into one the particle reader does not accept.
  other[7] = '9';
  writeAll(g, other);
  EXPECT_EQ(ReadFilePart3D(g.c_str(), &q, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(q.n, 123u);
  // A file that cannot be opened gives -16, which is distinct from the -1 returned for bad
  // content, and a save into a directory that does not exist gives the same -16.
  EXPECT_EQ(ReadFilePart3D(dir.file("none").c_str(), &q, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr),
            -16);
  EXPECT_EQ(SaveFilePart3D(dir.file("no/such/dir").c_str(), &p, 1, 1, 1, 0, 0, 0, 0), -16);
  DeAllocParticles3D(&p);
  DeAllocParticles3D(&q);
}

// A tracked step takes 52 bytes per particle (20 for the particle plus 32 for its record) and 12
// bytes of counters: 40 + 2600 + 12 = 2652 bytes for 50 particles.
TEST(TrackFiles, TrackedStepRoundTripAndCounters) {
  TempDir dir;
  std::mt19937 rng(2);
  ParticlesTR t;
  fillStep(t, 50, rng);
  const std::string f = dir.file("s.p3d");
  ASSERT_EQ(SaveFilePartTr(f.c_str(), &t, 10u, 20, 30, 1, 2, 3, 4), 0);
  std::vector<unsigned char> bytes = readAll(f);
  ASSERT_EQ(bytes.size(), 40u + 52u * 50u + 12u);

  ParticlesTR r;
  Init_ParticlesTR(&r);
  unsigned d0;
  int d1, d2;
  float x[4];
  ASSERT_EQ(ReadFilePartTR(f.c_str(), &r, &d0, &d1, &d2, &x[0], &x[1], &x[2], &x[3]), 0);
  EXPECT_EQ(d0, 10u);
  EXPECT_EQ(d2, 30);
  EXPECT_EQ(x[2], 3.f);
  ASSERT_EQ(r.p.n, 50u);
  // The records are read into the step's own datiList storage, and p.dati must point at it.
  EXPECT_EQ(r.p.dati, r.datiList.rec);
  EXPECT_GE(r.datiList.nMax, 50u);
  EXPECT_EQ(std::memcmp(r.p.part, t.p.part, sizeof(Particle3D) * 50), 0);
  EXPECT_EQ(std::memcmp(r.p.dati, t.p.dati, sizeof(Dati_TR) * 50), 0);
  // The counters come back as 50 / 3 = 16 and 50 / 2 = 25, with 77 unchanged.
  EXPECT_EQ(r.nTrueBwd, 16u);
  EXPECT_EQ(r.nTrueTot, 25u);
  EXPECT_EQ(r.nExtra, 77u);

  /* The particle reader takes the particle part of a tracked step. */
  Particles3D p;
  InitParticles3D(&p);
  ASSERT_EQ(ReadFilePart3D(f.c_str(), &p, &d0, &d1, &d2, &x[0], &x[1], &x[2], &x[3]), 0);
  EXPECT_EQ(p.n, 50u);
  EXPECT_EQ(std::memcmp(p.part, t.p.part, sizeof(Particle3D) * 50), 0);
  DeAllocParticles3D(&p);

  /* Without nExtra: read with nExtra = 1. */
  const std::string g = dir.file("cut.p3d");
  writeAll(g, std::vector<unsigned char>(bytes.begin(), bytes.end() - 4));
  ASSERT_EQ(ReadFilePartTR(g.c_str(), &r, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(r.nExtra, 1u);
  // nTrueTot still comes from the shortened file, so only the missing last counter falls back to
  // its default.
  EXPECT_EQ(r.nTrueTot, 25u);
  /* Ending before nTrueTot, inside the records, or with counters beyond
   * nTot: refused and nothing changed. */
  r.nTrueTot = 999;
  // Dropping 5 bytes cuts into the nTrueTot counter, and dropping 100 reaches into the records.
  for (size_t drop : {size_t(5), size_t(100)}) {
    writeAll(g, std::vector<unsigned char>(bytes.begin(), bytes.end() - drop));
    EXPECT_EQ(ReadFilePartTR(g.c_str(), &r, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(r.nTrueTot, 999u);
  }
  std::vector<unsigned char> bad = bytes;
  const uint32_t tooMany = 51;
  // nTrueTot sits 8 bytes from the end, and 51 is more than the 50 particles the file holds.
  std::memcpy(&bad[bytes.size() - 8], &tooMany, 4);
  writeAll(g, bad);
  EXPECT_EQ(ReadFilePartTR(g.c_str(), &r, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  /* A particle file is not a tracked step. */
  Particles3D pp = t.p;
  // The copy shares t's particle array but has no record pointer, so the file saved from it is a
  // plain particle file.
  pp.dati = nullptr;
  const std::string h = dir.file("plain.p3d");
  ASSERT_EQ(SaveFilePart3D(h.c_str(), &pp, 1, 1, 1, 0, 0, 0, 0), 0);
  EXPECT_EQ(ReadFilePartTR(h.c_str(), &r, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(ReadFilePartTR(dir.file("none").c_str(), &r, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr),
            -16);
  DeAlloc_ParticlesTR(&t);
  DeAlloc_ParticlesTR(&r);
}

// Push_Percorso returns the index of the new record and grows capacity in chunks of 50000: the
// first push sets 50000, and the push at index 50000 raises it to 100000.
TEST(TrackFiles, PathFileRoundTripAndPush) {
  TempDir dir;
  Percorso l;
  Init_Percorso(&l);
  EXPECT_EQ(Push_Percorso(&l, 3, 4, -1, -1), 0);
  EXPECT_EQ(l.nMax, 50000u);
  for (int i = 1; i < 50000; i++) ASSERT_EQ(Push_Percorso(&l, i, i + 1, i + 2, i + 3), i);
  EXPECT_EQ(l.nMax, 50000u);
  EXPECT_EQ(Push_Percorso(&l, 7, 7, 7, 7), 50000);
  EXPECT_EQ(l.nMax, 100000u);
  EXPECT_EQ(l.rec[0].firstFrame, 3);
  EXPECT_EQ(l.rec[0].firstIdx, 4);
  EXPECT_EQ(l.rec[0].lastFrame, -1);
  // Record i holds i, i+1, i+2 and i+3, so the last record pushed in the loop ends with 49999 + 3.
  EXPECT_EQ(l.rec[49999].lastIdx, 49999 + 3);

  const std::string f = dir.file("p.p3d");
  ASSERT_EQ(SaveFilePercorso(f.c_str(), &l), 0);
  Percorso r;
  Init_Percorso(&r);
  ASSERT_EQ(ReadFilePercorso(f.c_str(), &r), 0);
  ASSERT_EQ(r.n, l.n);
  // The reader sizes the list to the record count plus one chunk, here 50001 + 50000.
  EXPECT_EQ(r.nMax, l.n + 50000);
  EXPECT_EQ(std::memcmp(r.rec, l.rec, sizeof(PathRec) * l.n), 0);

  std::vector<unsigned char> bytes = readAll(f);
  const std::string g = dir.file("bad.p3d");
  // A file one byte short, one with a changed tag byte and a missing file all give -615, while r
  // keeps its 50001 records.
  writeAll(g, std::vector<unsigned char>(bytes.begin(), bytes.end() - 1));
  EXPECT_EQ(ReadFilePercorso(g.c_str(), &r), -615);
  EXPECT_EQ(r.n, l.n);
  bytes[3] = 'X';
  writeAll(g, bytes);
  EXPECT_EQ(ReadFilePercorso(g.c_str(), &r), -615);
  EXPECT_EQ(ReadFilePercorso(dir.file("none").c_str(), &r), -615);
  DeAlloc_Percorso(&l);
  DeAlloc_Percorso(&r);
  // DeAlloc_Percorso also nulls the pointer, so a second release or a later check sees an empty
  // list.
  EXPECT_EQ(l.rec, nullptr);
}

/* Refused arguments of the path file reader keep its one code, whichever
 * argument is missing, and leave the list as it was. */
TEST(TrackFiles, PathFileRefusesMissingArguments) {
  TempDir dir;
  Percorso l;
  Init_Percorso(&l);
  EXPECT_EQ(ReadFilePercorso(dir.file("p.p3d").c_str(), nullptr), TR_ERR_PATH_ARG);
  // A null file name reports TR_ERR_PATH_FILE; only TR_ERR_PATH_ARG is pinned to -615 here.
  EXPECT_EQ(ReadFilePercorso(nullptr, &l), TR_ERR_PATH_FILE);
  EXPECT_EQ(TR_ERR_PATH_ARG, -615);
  // l was never allocated and must still be empty after both refusals.
  EXPECT_EQ(l.rec, nullptr);
  EXPECT_EQ(l.nMax, 0u);
}

// ReAlloc_ParticlesTR sizes both arrays to the larger of the two capacities, and
// ReAlloc_ParticlesTRNum keeps the buffers when both capacities already cover the request.
TEST(TrackLists, CapacityRules) {
  ParticlesTR t;
  Init_ParticlesTR(&t);
  t.p.nMax = 16;
  t.datiList.nMax = 16;
  ASSERT_EQ(ReAlloc_ParticlesTR(&t), 0);
  Particle3D *before = t.p.part;
  EXPECT_EQ(ReAlloc_ParticlesTRNum(&t, 10), 0);
  EXPECT_EQ(t.p.part, before);
  EXPECT_EQ(t.p.nMax, 16u);
  DeAlloc_ParticlesTR(&t);

  t.p.nMax = 8;
  t.datiList.nMax = 16;
  ASSERT_EQ(ReAlloc_ParticlesTR(&t), 0); /* both become 16 */
  EXPECT_EQ(t.p.nMax, 16u);
  t.p.nMax = 8; /* capacities 8 and 16 */
  // With capacities 8 and 16 and a request for 10, both end at 32, twice the larger, and dati
  // still aliases the record list.
  EXPECT_EQ(ReAlloc_ParticlesTRNum(&t, 10), 0);
  EXPECT_EQ(t.p.nMax, 32u);
  EXPECT_EQ(t.datiList.nMax, 32u);
  EXPECT_EQ(t.p.dati, t.datiList.rec);

  t.p.nMax = 64;
  // Only the record list follows p.nMax up to 64.
  ASSERT_EQ(ReAlloc_Dati_ParticlesTR(&t), 0);
  EXPECT_EQ(t.datiList.nMax, 64u);
  t.p.n = 5;
  t.nTrueBwd = 2;
  // Reset zeroes the counts but is not checked for releasing memory; the DeAlloc below is.
  Reset_ParticlesTR(&t);
  EXPECT_EQ(t.p.n, 0u);
  EXPECT_EQ(t.nTrueBwd, 0u);
  DeAlloc_ParticlesTR(&t);
  EXPECT_EQ(t.p.part, nullptr);
  EXPECT_EQ(t.p.dati, nullptr);
  EXPECT_EQ(t.datiList.nMax, 0u);

  PosPart3D l;
  InitPosPart3D(&l);
  l.nMax = 3;
  ASSERT_EQ(ReAllocPosPart3D(&l), 0);
  l.n = 3;
  // Reallocating with nMax = 0 releases the storage, resets n to 0 and still returns success.
  l.nMax = 0;
  EXPECT_EQ(ReAllocPosPart3D(&l), 0);
  EXPECT_EQ(l.n, 0u);
  EXPECT_EQ(l.pos, nullptr);
}

/* Writes a block file of F frames starting at B; frame f holds f % 7 points
 * of list 1 and 1 point of list 2, coded with the frame number. */
void writeBlock(const std::string &name, uint32_t F, uint32_t B, const char *magic = "%KyCO001") {
  // A 128-byte header holds the tag, the frame count at offset 8 and the first frame at 12; then
  // comes a 64-byte slot per frame, whose first 4 bytes give the absolute offset of that frame's
  // data. With F = 100, frame data starts at 128 + 6400 = 6528.
  std::vector<unsigned char> d(128 + 64 * F, 0);
  std::memcpy(d.data(), magic, 8);
  std::memcpy(&d[8], &F, 4);
  std::memcpy(&d[12], &B, 4);
  for (uint32_t j = 0; j < F; j++) {
    const uint32_t f = B + j;
    // The size is taken before anything is appended, so it is the offset where this frame's data
    // begins.
    const uint32_t off = (uint32_t)d.size();
    std::memcpy(&d[128 + 64 * j], &off, 4);
    auto put = [&](const void *p, size_t n) {
      const unsigned char *c = static_cast<const unsigned char *>(p);
      d.insert(d.end(), c, c + n);
    };
    // List 1 holds f % 7 points per frame, so frames 98 to 102 hold 0, 1, 2, 3 and 4 points, each
    // tagged with its frame and point number.
    const uint32_t c1 = f % 7, c2 = 1;
    put(&c1, 4);
    for (uint32_t k = 0; k < c1; k++) {
      const float pt[3] = {(float)f, (float)k, 1.f};
      put(pt, 12);
    }
    put(&c2, 4);
    const float pt[3] = {(float)f, -1.f, 2.f};
    put(pt, 12);
  }
  writeAll(name, d);
}

// Block files are named after the root with the first frame zero-padded to the digit width that is
// passed to ReadFilePart.
TEST(TrackFiles, BlockFilesAcrossBlocks) {
  TempDir dir;
  const std::string root = dir.file("run");
  writeBlock(root + "_000_99.bin", 100, 0);
  writeBlock(root + "_100_99.bin", 100, 100);
  PosPart3D a, b;
  InitPosPart3D(&a);
  InitPosPart3D(&b);
  FrameIndex idx;
  // With width 3, frames 98 and 99 come from the _000 block and frames 100 to 102 from the _100
  // block.
  ASSERT_EQ(ReadFilePart(root.c_str(), 98, 102, 3, &a, &b, &idx), 0);
  EXPECT_EQ(a.nMax, 100000u);
  ASSERT_EQ(idx.nFrames, 5u);
  uint32_t expect = 0;
  EXPECT_EQ(idx.end1[0], 0u);
  for (uint32_t k = 0; k < 5; k++) {
    const uint32_t f = 98 + k;
    for (uint32_t j = 0; j < f % 7; j++) {
      EXPECT_EQ(a.pos[3 * (expect + j)], (float)f);
      EXPECT_EQ(a.pos[3 * (expect + j) + 1], (float)j);
    }
    expect += f % 7;
    // end1 holds running totals of list 1 points, 0, 0, 1, 3, 6, 10 for frames 98 to 102; end2
    // grows by one per frame, because list 2 has one point per frame.
    EXPECT_EQ(idx.end1[k + 1], expect);
    EXPECT_EQ(idx.end2[k + 1], k + 1);
    EXPECT_EQ(b.pos[3 * k], (float)f);
  }
  EXPECT_EQ(a.n, expect);
  // The index arrays belong to the caller after a successful read.
  free(idx.end1);
  free(idx.end2);

  /* Block 100 does not fit in 2 digits; missing files; other magic;
   * truncated frame data. */
  writeBlock(root + "_00_99.bin", 100, 0);
  // A refused read leaves idx.end1 null, so there is nothing for the caller to free.
  EXPECT_EQ(ReadFilePart(root.c_str(), 98, 102, 2, &a, &b, &idx), -2);
  EXPECT_EQ(idx.end1, nullptr);
  // No block file covers frames 200 and 201, which gives -3.
  EXPECT_EQ(ReadFilePart(root.c_str(), 200, 201, 3, &a, &b, nullptr), -3);
  writeBlock(root + "_300_99.bin", 100, 300, "%KyCO002");
  EXPECT_EQ(ReadFilePart(root.c_str(), 300, 300, 3, &a, &b, nullptr), -2000);
  std::vector<unsigned char> blk = readAll(root + "_000_99.bin");
  // With width 4 the read opens the copy cut by 5 bytes; frame 99 is its last frame, so its list 2
  // point runs past the end and the read gives -2000.
  writeAll(root + "_0000_99.bin", std::vector<unsigned char>(blk.begin(), blk.end() - 5));
  EXPECT_EQ(ReadFilePart(root.c_str(), 99, 99, 4, &a, &b, nullptr), -2000);
  DeAllocPosPart3D(&a);
  DeAllocPosPart3D(&b);
}

}  // namespace
