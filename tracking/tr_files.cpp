/* Particle ("%P3D0001"), tracked-step ("%P3D0002") and path ("%P3D0003")
 * files (see tracking/tracking.h).  Readers check every size against the
 * file length before they allocate or change anything. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "tracking/tracking.h"

namespace {

constexpr char kTagPart[] = "%P3D0001";
constexpr char kTagTr[] = "%P3D0002";
constexpr char kTagPath[] = "%P3D0003";
// Header bytes: 8 tag, n, three dimension fields, four floats, written and read raw in host byte
// order.
constexpr long kHeader = 40; /* tag, n, three dimensions, four reals */

// Lets the readers return early anywhere while the file still gets closed.
struct FileCloser {
  void operator()(FILE *f) const {
    if (f) fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

/* Length of an open file in bytes (position restored to 0); -1 on error. */
long fileLength(FILE *f) {
  if (fseek(f, 0, SEEK_END) != 0) return -1;
  const long len = ftell(f);
  if (fseek(f, 0, SEEK_SET) != 0) return -1;
  return len;
}

// A zero size succeeds without touching the file, so empty lists with null arrays can be written
// and read.
bool readExact(FILE *f, void *dst, size_t bytes) { return bytes == 0 || fread(dst, 1, bytes, f) == bytes; }
bool writeExact(FILE *f, const void *src, size_t bytes) { return bytes == 0 || fwrite(src, 1, bytes, f) == bytes; }

struct Header {
  char tag[8];
  uint32_t n;
  uint32_t d0;
  int32_t d1, d2;
  float r[4];
};
// The header is written as one block, so any padding would change the file layout.
static_assert(sizeof(Header) == kHeader, "particle file header is 40 bytes");

bool readHeader(FILE *f, Header &h) { return readExact(f, &h, sizeof h); }

bool writeHeader(FILE *f, const char *tag, uint32_t n, unsigned d0, int d1, int d2, float r0, float r1, float r2,
                 float r3) {
  Header h;
  memcpy(h.tag, tag, 8);
  h.n = n;
  h.d0 = d0;
  h.d1 = d1;
  h.d2 = d2;
  h.r[0] = r0;
  h.r[1] = r1;
  h.r[2] = r2;
  h.r[3] = r3;
  return writeExact(f, &h, sizeof h);
}

/* Closes a file being written; false when anything failed. */
bool finishWrite(FILE *f, bool ok) {
  // Flush and close run even after a failed write, so the file is closed on every path.
  if (fflush(f) != 0) ok = false;
  if (fclose(f) != 0) ok = false;
  return ok;
}

// Null pointers skip their field.
void giveHeader(const Header &h, unsigned *d0, int *d1, int *d2, float *r0, float *r1, float *r2, float *r3) {
  if (d0) *d0 = h.d0;
  if (d1) *d1 = h.d1;
  if (d2) *d2 = h.d2;
  if (r0) *r0 = h.r[0];
  if (r1) *r1 = h.r[1];
  if (r2) *r2 = h.r[2];
  if (r3) *r3 = h.r[3];
}

/* Opens a particle or tracked-step file and reads its header: 0,
 * TR_ERR_OPEN when it cannot be opened, TR_ERR_FORMAT when it is shorter
 * than a header. */
int openParticleFile(const char *path, FilePtr &f, long &len, Header &h) {
  // On error the caller's FilePtr still closes whatever was opened.
  if (!path) return TR_ERR_OPEN;
  f.reset(fopen(path, "rb"));
  if (!f) return TR_ERR_OPEN;
  len = fileLength(f.get());
  // A failed length of -1 also fails this check.
  if (len < kHeader || !readHeader(f.get(), h)) return TR_ERR_FORMAT;
  return 0;
}

/* A file opened for writing; null when path is null or it cannot be made. */
FILE *createFile(const char *path) { return path ? fopen(path, "wb") : nullptr; }

}  // namespace

extern "C" {

// Layout: header, then n Particle3D records of 20 bytes; n 3 gives a 100-byte file.
int SaveFilePart3D(const char *path, Particles3D *p, unsigned d0, int d1, int d2, float r0, float r1, float r2,
                   float r3) {
  if (!p || (p->n > 0 && !p->part)) return TR_ERR_ARG;
  FILE *f = createFile(path);
  if (!f) return TR_ERR_CREATE;
  bool ok = writeHeader(f, kTagPart, p->n, d0, d1, d2, r0, r1, r2, r3);
  ok = ok && writeExact(f, p->part, sizeof(Particle3D) * (size_t)p->n);
  return finishWrite(f, ok) ? 0 : TR_ERR_CREATE;
}

int ReadFilePart3D(const char *path, Particles3D *p, unsigned *d0, int *d1, int *d2, float *r0, float *r1, float *r2,
                   float *r3) {
  if (!p) return TR_ERR_ARG;
  FilePtr f;
  long len = 0;
  Header h;
  const int rc = openParticleFile(path, f, len, h);
  if (rc != 0) return rc;
  // A tracked-step file begins with the same header and particle records, so its particles can be
  // read as a plain particle file.
  if (memcmp(h.tag, kTagPart, 8) != 0 && memcmp(h.tag, kTagTr, 8) != 0) return TR_ERR_FORMAT;
  // Sizes are checked before any allocation; len is at least 40 here.
  if ((uint64_t)h.n * sizeof(Particle3D) > (uint64_t)(len - kHeader)) return TR_ERR_FORMAT;
  if (h.n >= p->nMax || !p->part) {
    // Capacity becomes exactly h.n; an array already larger is kept.
    p->nMax = h.n;
    if (ReAllocParticles3D(p) != 0) return TR_ERR_READ_MEMORY;
  }
  if (!readExact(f.get(), p->part, sizeof(Particle3D) * (size_t)h.n)) return TR_ERR_FORMAT;
  p->n = h.n;
  // Outputs and p->n change only once the whole read succeeded.
  giveHeader(h, d0, d1, d2, r0, r1, r2, r3);
  return 0;
}

// Layout: header, n particles of 20 bytes, n Dati_TR of 32 bytes, then nTrueBwd, nTrueTot and
// nExtra as uint32; n 2 gives 156 bytes.
int SaveFilePartTr(const char *path, ParticlesTR *t, unsigned d0, int d1, int d2, float r0, float r1, float r2,
                   float r3) {
  if (!t || (t->p.n > 0 && (!t->p.part || !t->p.dati))) return TR_ERR_ARG;
  FILE *f = createFile(path);
  if (!f) return TR_ERR_CREATE;
  const uint32_t n = t->p.n;
  bool ok = writeHeader(f, kTagTr, n, d0, d1, d2, r0, r1, r2, r3);
  ok = ok && writeExact(f, t->p.part, sizeof(Particle3D) * (size_t)n);
  ok = ok && writeExact(f, t->p.dati, sizeof(Dati_TR) * (size_t)n);
  const uint32_t tail[3] = {t->nTrueBwd, t->nTrueTot, t->nExtra};
  ok = ok && writeExact(f, tail, sizeof tail);
  return finishWrite(f, ok) ? 0 : TR_ERR_CREATE;
}

int ReadFilePartTR(const char *path, ParticlesTR *t, unsigned *d0, int *d1, int *d2, float *r0, float *r1, float *r2,
                   float *r3) {
  if (!t) return TR_ERR_ARG;
  FilePtr f;
  long len = 0;
  Header h;
  const int rc = openParticleFile(path, f, len, h);
  if (rc != 0) return rc;
  if (memcmp(h.tag, kTagTr, 8) != 0) return TR_ERR_FORMAT;
  const uint64_t body = (uint64_t)h.n * (sizeof(Particle3D) + sizeof(Dati_TR));
  const uint64_t avail = (uint64_t)(len - kHeader);
  // A file ending right after nTrueTot is accepted, and nExtra then keeps its default 1 from tail.
  if (body + 8 > avail) return TR_ERR_FORMAT; /* the file must reach nTrueTot */
  /* The counters at the end first, so that a corrupt file changes nothing. */
  uint32_t tail[3] = {0, 0, 1};
  if (fseek(f.get(), (long)(kHeader + body), SEEK_SET) != 0) return TR_ERR_FORMAT;
  const size_t nTail = body + 12 <= avail ? 3 : 2;
  if (!readExact(f.get(), tail, sizeof(uint32_t) * nTail)) return TR_ERR_FORMAT;
  // The counters must satisfy nTrueBwd <= nTrueTot <= n.
  if (tail[0] > tail[1] || tail[1] > h.n) return TR_ERR_FORMAT;
  if (fseek(f.get(), kHeader, SEEK_SET) != 0) return TR_ERR_FORMAT;

  // Both arrays share one capacity, the larger of datiList.nMax and h.n.
  if (h.n >= t->p.nMax || h.n > t->datiList.nMax || !t->p.part || !t->datiList.rec) {
    const uint32_t cap = h.n > t->datiList.nMax ? h.n : t->datiList.nMax;
    t->p.nMax = t->datiList.nMax = cap;
    if (ReAlloc_ParticlesTR(t) != 0) return TR_ERR_READ_MEMORY;
  }
  // p.dati aliases datiList.rec, which the resize may have moved.
  t->p.dati = t->datiList.rec;
  if (!readExact(f.get(), t->p.part, sizeof(Particle3D) * (size_t)h.n) ||
      !readExact(f.get(), t->p.dati, sizeof(Dati_TR) * (size_t)h.n))
    return TR_ERR_FORMAT;
  t->p.n = h.n;
  t->nTrueBwd = tail[0];
  t->nTrueTot = tail[1];
  t->nExtra = tail[2];
  giveHeader(h, d0, d1, d2, r0, r1, r2, r3);
  return 0;
}

// Layout: 8-byte tag, uint32 n, n PathRec of 16 bytes, without the 40-byte header of the particle
// files.
int SaveFilePercorso(const char *path, Percorso *l) {
  if (!l || (l->n > 0 && !l->rec)) return TR_ERR_ARG;
  FILE *f = createFile(path);
  if (!f) return TR_ERR_CREATE;
  bool ok = writeExact(f, kTagPath, 8) && writeExact(f, &l->n, sizeof(uint32_t));
  ok = ok && writeExact(f, l->rec, sizeof(PathRec) * (size_t)l->n);
  return finishWrite(f, ok) ? 0 : TR_ERR_CREATE;
}

int ReadFilePercorso(const char *path, Percorso *l) {
  // Path files use their own error family.
  if (!l) return TR_ERR_PATH_ARG;
  if (!path) return TR_ERR_PATH_FILE;
  FilePtr f(fopen(path, "rb"));
  if (!f) return TR_ERR_PATH_FILE;
  const long len = fileLength(f.get());
  char tag[8];
  uint32_t n = 0;
  if (len < 12 || !readExact(f.get(), tag, 8) || !readExact(f.get(), &n, sizeof n)) return TR_ERR_PATH_FILE;
  if (memcmp(tag, kTagPath, 8) != 0) return TR_ERR_PATH_FILE;
  if ((uint64_t)n * sizeof(PathRec) > (uint64_t)(len - 12)) return TR_ERR_PATH_FILE;
  // 50000 spare records beyond n, so Push_Percorso can add to the list before growing; the
  // INT32_MAX limit matches its own.
  const uint64_t cap = (uint64_t)n + 50000;
  if (cap > INT32_MAX) return TR_ERR_PATH_FILE;
  l->nMax = (uint32_t)cap;
  if (ReAlloc_Percorso(l) != 0) return TR_ERR_PATH_MEMORY;
  if (!readExact(f.get(), l->rec, sizeof(PathRec) * (size_t)n)) return TR_ERR_PATH_FILE;
  // The read replaces any records the list held.
  l->n = n;
  return 0;
}

}  // extern "C"
