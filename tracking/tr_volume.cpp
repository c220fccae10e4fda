/* Rendering of particles into volumes as Gaussian blobs, volumes from
 * particle files, frame conversion (see tracking/tracking.h). */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/amalloc.h"
#include "core/kyomp.h"
#include "tracking/tracking.h"

namespace {

constexpr float kMinTerm = 1e-5f;
constexpr float kMinusLnMinTerm = 11.512925f; /* -ln(1e-5) */
// Smaller sizes, which would give a very large exponent coefficient, are not rendered.
constexpr float kMinSize = 0.01f;

/* Voxel window [lo, hi] of half extent r around c, inside [0, n-1];
 * false when it is empty. */
bool window(float c, int r, int n, int &lo, int &hi) {
  // Rounding to the nearest voxel centre and clamping in double keeps huge or negative coordinates
  // from overflowing int; c 2.4, r 3, n 5 gives ctr 2, l -1, h 5, so lo 0 and hi 4.
  const double ctr = floor((double)c + 0.5);
  const double l = ctr - r, h = ctr + r;
  if (h < 0.0 || l > (double)(n - 1)) return false;
  lo = l < 0.0 ? 0 : (int)l;
  hi = h > (double)(n - 1) ? n - 1 : (int)h;
  return lo <= hi;
}

/* Adds one blob, the product of three 1-D Gaussians pruned as soon as a
 * factor falls below 1e-5; the additions are atomic because the blobs of
 * particles handled by different threads overlap. */
void splat(float ***vol, int nx, int ny, int nz, float x, float y, float z, float inten, float size) {
  // The negated comparison also rejects a NaN size.
  if (!(size >= kMinSize) || !isfinite(x) || !isfinite(y) || !isfinite(z) || !isfinite(inten) || !isfinite(size))
    return;
  const float a = 8.0f / (size * size);
  // size 2 gives a = 2 and r = floor(sqrt(5.756) + 0.5) = 2; at distance 2 the factor exp(-8) is
  // still above 1e-5.
  const int r = (int)floorf(sqrtf(kMinusLnMinTerm / a) + 0.5f);
  int y0, y1, x0, x1, z0, z1;
  if (!window(y, r, ny, y0, y1) || !window(x, r, nx, x0, x1) || !window(z, r, nz, z0, z1)) return;
  for (int iy = y0; iy <= y1; iy++) {
    const float dy = (float)iy - y;
    // Intensity is folded into the first factor and every later factor is at most 1, so once a
    // partial product is below 1e-5 nothing further along that row can reach it and the row is
    // skipped.
    const float gy = inten * expf(-a * dy * dy);
    if (gy < kMinTerm) continue;
    for (int ix = x0; ix <= x1; ix++) {
      const float dx = (float)ix - x;
      const float gx = gy * expf(-a * dx * dx);
      if (gx < kMinTerm) continue;
      float *row = vol[iy][ix];
      for (int iz = z0; iz <= z1; iz++) {
        const float dz = (float)iz - z;
        const float g = gx * expf(-a * dz * dz);
        if (g >= kMinTerm) {
#pragma omp atomic update
          row[iz] += g;
        }
      }
    }
  }
}

}  // namespace

extern "C" {

// Blobs are added to what vol already holds; the caller must zero it. Zero or negative extents
// return 0 without touching vol. Atomic adds make overlapping blobs sum correctly, but their order
// varies between runs, so the last bits of a voxel can differ.
int VolGauss(Particles3D *p, float ***vol, int nx, int ny, int nz) {
  if (!p || !vol || (p->n > 0 && !p->part)) return TR_ERR_ARG;
  if (nx < 1 || ny < 1 || nz < 1) return 0;
  const long n = (long)p->n;
  const Particle3D *part = p->part;
#pragma omp parallel for schedule(static) num_threads(KyOmpTeamAll())
  for (long i = 0; i < n; i++)
    splat(vol, nx, ny, nz, part[i].x, part[i].y, part[i].z, part[i].intensity, part[i].size);
  return 0;
}

int VolGaussFlagWeight(Particles3D *p, float ***vol, int nx, int ny, int nz, float w, float sMin, float sMax) {
  if (!p || !vol || (p->n > 0 && (!p->part || !p->dati))) return TR_ERR_ARG;
  if (nx < 1 || ny < 1 || nz < 1) return 0;
  const long n = (long)p->n;
  const Particle3D *part = p->part;
  const Dati_TR *dati = p->dati;
#pragma omp parallel for schedule(static) num_threads(KyOmpTeamAll())
  for (long i = 0; i < n; i++) {
    float inten = part[i].intensity;
    // Particles with state -1 are scaled by w; w 0 skips them outright.
    if (dati[i].state == -1) {
      if (w == 0.0f) continue;
      inten *= w;
    }
    // size is capped at sMax, then, if below |sMin|, raised to sMin, or set to 0 when sMin is
    // negative, which splat then rejects: sMin -1, size 0.5 is skipped; sMin 1.5, size 0.5 renders
    // at 1.5.
    float s = part[i].size < sMax ? part[i].size : sMax;
    if (s < fabsf(sMin)) s = sMin < 0.0f ? 0.0f : sMin;
    splat(vol, nx, ny, nz, dati[i].xp, dati[i].yp, dati[i].zp, inten, s);
  }
  return 0;
}

int CreaVolDaFilePart3D(const char *path, float ****vol, int *d0, int *d1, int *d2) {
  if (!vol || !d0 || !d1 || !d2) return TR_ERR_ARG;
  Particles3D p;
  InitParticles3D(&p);
  unsigned fd0 = 0;
  int fd1 = 0, fd2 = 0;
  float r[4];
  const int rc = ReadFilePart3D(path, &p, &fd0, &fd1, &fd2, &r[0], &r[1], &r[2], &r[3]);
  if (rc != 0) {
    DeAllocParticles3D(&p);
    // Memory failure while reading maps to -602; every other read failure maps to -1.
    return rc == TR_ERR_READ_MEMORY ? TR_ERR_VOL_MEMORY : TR_ERR_VOL_FILE;
  }
  if (fd0 == 0 || fd0 > (unsigned)INT32_MAX || fd1 <= 0 || fd2 <= 0) {
    DeAllocParticles3D(&p);
    return TR_ERR_VOL_FILE;
  }
  if (!*vol) {
    float ***v = static_cast<float ***>(AmallocCore(1, sizeof(float), nullptr, 3, (int)fd0, fd1, fd2));
    if (!v) {
      DeAllocParticles3D(&p);
      return TR_ERR_VOL_MEMORY;
    }
    *vol = v;
    *d0 = (int)fd0;
    *d1 = fd1;
    *d2 = fd2;
  } else {
    if ((int)fd0 != *d0 || fd1 != *d1 || fd2 != *d2) {
      DeAllocParticles3D(&p);
      return TR_ERR_VOL_SIZE;
    }
    // Zeroing in one memset relies on the volume's data being one contiguous block starting at
    // vol[0][0][0].
    memset(&(*vol)[0][0][0], 0, sizeof(float) * (size_t)fd0 * (size_t)fd1 * (size_t)fd2);
  }
  // d0 is the first index of vol[iy][ix][iz], so it is passed as ny and d1 as nx.
  VolGauss(&p, *vol, fd1, (int)fd0, fd2);
  DeAllocParticles3D(&p);
  return 0;
}

int BERTCompTr(long d0, long d1, long d2, Particles3D *p, float ****vol, int bin) {
  if (!p || !vol || (p->n > 0 && !p->part)) return TR_ERR_ARG;
  if (bin < 1) return TR_ERR_BIN_SIZE;
  // Integer division truncates: d0 101 with bin 2 gives 50 slabs.
  const long ny = d0 / bin, nx = d1 / bin, nz = d2 / bin;
  if (ny < 1 || nx < 1 || nz < 1 || ny > INT32_MAX || nx > INT32_MAX || nz > INT32_MAX) return TR_ERR_BIN_SIZE;
  Particles3D c;
  InitParticles3D(&c);
  c.nMax = p->n;
  if (c.nMax > 0 && ReAllocParticles3D(&c) != 0) return TR_ERR_BIN_MEMORY;
  const float fb = (float)bin;
  // Only positions are divided; intensity and size keep their values.
  for (uint32_t i = 0; i < p->n; i++) {
    c.part[i] = p->part[i];
    c.part[i].x /= fb;
    c.part[i].y /= fb;
    c.part[i].z /= fb;
  }
  c.n = p->n;
  float ***v = static_cast<float ***>(AmallocCore(1, sizeof(float), nullptr, 3, (int)ny, (int)nx, (int)nz));
  if (!v) {
    DeAllocParticles3D(&c);
    return TR_ERR_BIN_MEMORY;
  }
  VolGauss(&c, v, (int)nx, (int)ny, (int)nz);
  DeAllocParticles3D(&c);
  *vol = v;
  return 0;
}

int ConvertiPart(ParticlesTR *t, float x0, float y0, float z0, float scale) {
  if (!t) return TR_ERR_ARG;
  Particles3D &p = t->p;
  // The exact-equality test comes before the scale check, so an unchanged frame returns 0 even
  // with scale 0.
  if (p.x0 == x0 && p.y0 == y0 && p.z0 == z0 && p.scale == scale) return 0;
  if (p.scale == 0.0f || scale == 0.0f) return TR_ERR_SCALE;
  const float o[3] = {p.x0, p.y0, p.z0}, nw[3] = {x0, y0, z0};
  // Old origin 0, scale 2 to new origin 1, scale 4: v 3 gives world 0 + 3.5/2 = 1.75, then (1.75 -
  // 1)·4 - 0.5 = 2.5.
  auto conv = [&](float v, int k) { return (o[k] + (v + 0.5f) / p.scale - nw[k]) * scale - 0.5f; };
  for (uint32_t i = 0; i < p.n; i++) {
    if (p.part) {
      p.part[i].x = conv(p.part[i].x, 0);
      p.part[i].y = conv(p.part[i].y, 1);
      p.part[i].z = conv(p.part[i].z, 2);
    }
    if (p.dati) {
      p.dati[i].xp = conv(p.dati[i].xp, 0);
      p.dati[i].yp = conv(p.dati[i].yp, 1);
      p.dati[i].zp = conv(p.dati[i].zp, 2);
    }
  }
  p.x0 = x0;
  p.y0 = y0;
  p.z0 = z0;
  p.scale = scale;
  return 0;
}

int isPartInsideBox(const float *pos, const float *box) {
  if (!pos || !box) return 0;
  // box holds the minimum x, y, z then the maximum; bounds are inclusive, and a NaN coordinate
  // fails every comparison and gives 0.
  return box[0] <= pos[0] && pos[0] <= box[3] && box[1] <= pos[1] && pos[1] <= box[4] && box[2] <= pos[2] &&
         pos[2] <= box[5];
}

}  // extern "C"
