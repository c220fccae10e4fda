/* 3D peak detection with three-point Gaussian refinement (see
 * tracking/tracking.h). */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <omp.h>

#include "core/kovra_lock.h"
#include "core/kyomp.h"
#include "tracking/tracking.h"

namespace {

// Bound on a fitted sub-voxel offset along each axis.
constexpr float kMaxOffset = 0.55f;
// Initial particle capacity of each thread's buffer.
constexpr size_t kFirstBuffer = 250000;

// Result of a three-point fit along one axis: offset from the centre voxel, interpolated peak
// value and a width term.
struct Fit {
  float off;
  float peak;
  float width;
};

/* Three-point fit along one axis with neighbours a (before) and c (after). */
Fit fit3(float a, float b, float c) {
  // With all three values positive the parabola is fitted to their logarithms, which fits a
  // Gaussian; otherwise to the raw values.
  const bool useLog = a > 0.0f && c > 0.0f && b > 0.0f;
  const float la = useLog ? logf(a) : a, lb = useLog ? logf(b) : b, lc = useLog ? logf(c) : c;
  const float den = 2.0f * lb - la - lc;
  Fit f;
  // A non-positive or NaN curvature means no maximum at the centre: the offset becomes half a
  // voxel toward c when the centre exceeds a, else toward a, with that neighbour's value as peak
  // and width 4.
  if (!(den > 0.0f)) {
    if (lb > la) {
      f.off = 0.5f;
      f.peak = c;
    } else {
      f.off = -0.5f;
      f.peak = a;
    }
    f.width = 4.0f;
    return f;
  }
  // Vertex of the parabola through the three points. Example a 1, b 2, c 1: logs 0, 0.693, 0, den
  // 1.386, offset 0, peak 2, width about 11.5.
  float off = (lc - la) * 0.5f / den;
  if (off > kMaxOffset) off = kMaxOffset;
  if (off < -kMaxOffset) off = -kMaxOffset;
  // Parabola value at the clamped offset.
  const float pk = lb + 0.25f * (lc - la) * off;
  f.off = off;
  f.peak = useLog ? expf(pk) : pk;
  f.width = useLog ? 16.0f / den : 4.0f;
  return f;
}

// Fits the three axes through voxel [iy][ix][iz], so all six face neighbours must exist; the
// volume is indexed y, x, z.
template <typename T>
float gaussInt3D(T ***vol, float *dx, float *dy, float *dz, int iy, int ix, int iz, float *size, bool centreOk) {
  const float b = (float)vol[iy][ix][iz];
  // A centre that fails the caller's test gives zeros, which also keeps b*b in the divisor below
  // non-zero.
  if (!centreOk) {
    *dx = *dy = *dz = 0.0f;
    *size = 0.0f;
    return 0.0f;
  }
  const Fit fx = fit3((float)vol[iy][ix - 1][iz], b, (float)vol[iy][ix + 1][iz]);
  const Fit fy = fit3((float)vol[iy - 1][ix][iz], b, (float)vol[iy + 1][ix][iz]);
  const Fit fz = fit3((float)vol[iy][ix][iz - 1], b, (float)vol[iy][ix][iz + 1]);
  *dx = fx.off;
  *dy = fy.off;
  *dz = fz.off;
  *size = sqrtf((fx.width + fy.width + fz.width) / 3.0f);
  // The centre value scaled by each axis's peak-to-centre ratio, b*(px/b)*(py/b)*(pz/b): peaks 3,
  // 3, 3 on centre 2 give 6.75; size is the root of the mean width.
  return fx.peak * fy.peak * fz.peak / (b * b);
}

/* Per-thread particle buffer, doubled when full. */
struct Buffer {
  // push doubles the capacity set by init, so init must succeed before the first push; a failed
  // realloc keeps the records and returns false.
  Particle3D *rec = nullptr;
  size_t n = 0, cap = 0;
  bool init() {
    rec = static_cast<Particle3D *>(malloc(sizeof(Particle3D) * kFirstBuffer));
    cap = rec ? kFirstBuffer : 0;
    return rec != nullptr;
  }
  bool push(const Particle3D &p) {
    if (n == cap) {
      Particle3D *r = static_cast<Particle3D *>(realloc(rec, sizeof(Particle3D) * cap * 2));
      if (!r) return false;
      rec = r;
      cap *= 2;
    }
    rec[n++] = p;
    return true;
  }
  ~Buffer() { free(rec); }
};

/* Inner voxel: the neighbour rule of the header (ties go to the voxel
 * further along each axis). */
bool innerMax(float ***vol, int iy, int ix, int iz, float v) {
  // The lower y plane may equal v and the upper must be strictly below; in the middle plane x-1
  // and z-1 may equal v, while x+1, z+1 and the four diagonals must be below. Of two equal
  // face-adjacent voxels only the later passes, while equal diagonal neighbours in the middle
  // plane reject each other.
  const float *const *lo = vol[iy - 1];
  const float *const *hi = vol[iy + 1];
  for (int a = -1; a <= 1; a++)
    for (int c = -1; c <= 1; c++) {
      if (lo[ix + a][iz + c] > v) return false;
      if (hi[ix + a][iz + c] >= v) return false;
    }
  const float *const *s = vol[iy];
  if (s[ix - 1][iz] > v || s[ix][iz - 1] > v) return false;
  if (s[ix + 1][iz] >= v || s[ix][iz + 1] >= v) return false;
  if (s[ix - 1][iz - 1] >= v || s[ix - 1][iz + 1] >= v || s[ix + 1][iz - 1] >= v || s[ix + 1][iz + 1] >= v)
    return false;
  return true;
}

/* Voxel on a face: every existing neighbour strictly below v. */
bool faceMax(float ***vol, int nx, int ny, int nz, int iy, int ix, int iz, float v) {
  // Neighbours outside the volume are skipped; any tie rejects the voxel.
  for (int a = -1; a <= 1; a++) {
    const int y = iy + a;
    if (y < 0 || y >= ny) continue;
    for (int b = -1; b <= 1; b++) {
      const int x = ix + b;
      if (x < 0 || x >= nx) continue;
      for (int c = -1; c <= 1; c++) {
        const int z = iz + c;
        if (z < 0 || z >= nz || (a == 0 && b == 0 && c == 0)) continue;
        if (vol[y][x][z] >= v) return false;
      }
    }
  }
  return true;
}

/* Particle of a maximum on a face: fitted only along the axes on which it
 * is not on a face. */
Particle3D faceParticle(float ***vol, int nx, int ny, int nz, int iy, int ix, int iz, float v) {
  // Starts at the voxel centre with intensity v and size 2; each axis with both neighbours inside
  // is fitted, shifting that coordinate and scaling the intensity by peak/v, so a voxel at ix 0
  // keeps an integer x.
  Particle3D p = {(float)ix, (float)iy, (float)iz, v, 2.0f};
  float widths = 0.0f;
  int fitted = 0;
  float inten = v;
  if (ix > 0 && ix < nx - 1) {
    const Fit f = fit3(vol[iy][ix - 1][iz], v, vol[iy][ix + 1][iz]);
    p.x += f.off;
    inten *= f.peak / v;
    widths += f.width;
    fitted++;
  }
  if (iy > 0 && iy < ny - 1) {
    const Fit f = fit3(vol[iy - 1][ix][iz], v, vol[iy + 1][ix][iz]);
    p.y += f.off;
    inten *= f.peak / v;
    widths += f.width;
    fitted++;
  }
  if (iz > 0 && iz < nz - 1) {
    const Fit f = fit3(vol[iy][ix][iz - 1], v, vol[iy][ix][iz + 1]);
    p.z += f.off;
    inten *= f.peak / v;
    widths += f.width;
    fitted++;
  }
  p.intensity = inten;
  // Size is the root of the mean width over the fitted axes; with none fitted, as in a 1×1×1
  // volume, it stays 2.
  if (fitted > 0) p.size = sqrtf(widths / (float)fitted);
  return p;
}

}  // namespace

extern "C" {

// Same fit as fit3, returning the offset; when the curvature is not positive it returns 0 and
// leaves *peak unchanged.
float gausintValNoSigma(float *peak, float a, float b, float c) {
  const bool useLog = a > 0.0f && b > 0.0f && c > 0.0f;
  const float la = useLog ? logf(a) : a, lb = useLog ? logf(b) : b, lc = useLog ? logf(c) : c;
  const float den = 2.0f * lb - la - lc;
  if (!(den > 0.0f)) return 0.0f;
  float off = (lc - la) * 0.5f / den;
  if (off > kMaxOffset) off = kMaxOffset;
  if (off < -kMaxOffset) off = -kMaxOffset;
  const float pk = lb + 0.25f * (lc - la) * off;
  if (peak) *peak = useLog ? expf(pk) : pk;
  return off;
}

float GaussInt3DFloat(float ***vol, float *dx, float *dy, float *dz, int iy, int ix, int iz, float *size) {
  // The centre must be positive for the logarithmic fit and the divisor; the three overloads
  // differ only in this test.
  return gaussInt3D(vol, dx, dy, dz, iy, ix, iz, size, vol[iy][ix][iz] > 0.0f);
}

float GaussInt3DInt(int ***vol, float *dx, float *dy, float *dz, int iy, int ix, int iz, float *size) {
  return gaussInt3D(vol, dx, dy, dz, iy, ix, iz, size, vol[iy][ix][iz] >= 1);
}

float GaussInt3DUShort(unsigned short ***vol, float *dx, float *dy, float *dz, int iy, int ix, int iz, float *size) {
  return gaussInt3D(vol, dx, dy, dz, iy, ix, iz, size, vol[iy][ix][iz] != 0);
}

// Appends to out one particle per voxel above threshold that beats its neighbours; each thread
// scans whole y planes into its own buffer, one thread then grows out once for all, and each
// thread copies its block under the lock, so the order between threads is not fixed.
int TrovaPart3D(Particles3D *out, float ***vol, int nx, int ny, int nz, float threshold) {
  if (!out || !vol) return TR_ERR_ARG;
  // An empty dimension finds nothing and leaves out untouched.
  if (nx < 1 || ny < 1 || nz < 1) return 0;
  int err = 0;      /* set to TR_ERR_MEMORY by a thread whose buffer cannot grow */
  int outErr = 0;   /* set when out cannot grow */
  uint64_t total = 0;
#pragma omp parallel num_threads(KyOmpTeamAll())
  {
    Buffer buf;
    if (!buf.init()) {
#pragma omp atomic write
      err = TR_ERR_MEMORY;
    }
#pragma omp for schedule(static)
    for (int iy = 0; iy < ny; iy++) {
      int e;
#pragma omp atomic read
      e = err;
      // An OpenMP for loop cannot be left with break, so after a failure the remaining planes are
      // skipped one by one.
      if (e) continue;
      const bool yFace = iy == 0 || iy == ny - 1;
      for (int ix = 0; ix < nx && !e; ix++) {
        const bool xFace = ix == 0 || ix == nx - 1;
        const float *row = vol[iy][ix];
        for (int iz = 0; iz < nz; iz++) {
          const float v = row[iz];
          // The negated test also skips NaN values.
          if (!(v > threshold)) continue;
          Particle3D p;
          // innerMax reads all 26 neighbours unchecked, so voxels on a face use the bounds-checked
          // test.
          if (yFace || xFace || iz == 0 || iz == nz - 1) {
            if (!faceMax(vol, nx, ny, nz, iy, ix, iz, v)) continue;
            p = faceParticle(vol, nx, ny, nz, iy, ix, iz, v);
          } else {
            if (!innerMax(vol, iy, ix, iz, v)) continue;
            float dx, dy, dz, s;
            // With a negative threshold v may be non-positive, and then intensity and offsets come
            // back as zero.
            p.intensity = GaussInt3DFloat(vol, &dx, &dy, &dz, iy, ix, iz, &s);
            p.x = (float)ix + dx;
            p.y = (float)iy + dy;
            p.z = (float)iz + dz;
            p.size = s;
          }
          if (!buf.push(p)) {
#pragma omp atomic write
            err = TR_ERR_MEMORY;
            e = TR_ERR_MEMORY;
            // Leaves the z loop; e then ends the x loop.
            break;
          }
        }
      }
    }
    /* implicit barrier: every thread has finished scanning */
    int e;
#pragma omp atomic read
    e = err;
    if (!e) {
#pragma omp atomic update
      // Buffers count only while no error is set.
      total += buf.n;
    }
#pragma omp barrier
#pragma omp single
    {
      // Runs in one thread after the barrier, so total holds every thread's count; the +1 keeps
      // the capacity non-zero, since a zero count makes ReAllocParticles3D free the array.
      if (!err) {
        const uint64_t cap = (uint64_t)out->n + total + 1;
        // A total that does not fit 32 bits frees out.
        if (cap > UINT32_MAX) {
          DeAllocParticles3D(out);
          outErr = TR_ERR_MEMORY;
        } else if (cap > out->nMax || !out->part) {
          out->nMax = (uint32_t)cap;
          if (ReAllocParticles3D(out) != 0) outErr = TR_ERR_MEMORY;
        }
      }
    }
    /* implicit barrier after single */
    if (!err && !outErr && buf.n > 0) {
      // Serialises the appends; each thread's particles stay contiguous in out.
      KyLockGuard lock;
      memcpy(out->part + out->n, buf.rec, sizeof(Particle3D) * buf.n);
      out->n += (uint32_t)buf.n;
    }
  }
  // Both failures report TR_ERR_MEMORY; particles are copied only when neither is set.
  return (err || outErr) ? TR_ERR_MEMORY : 0;
}

}  // extern "C"
