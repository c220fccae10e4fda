/* B-spline prefilter: samples to interpolation coefficients, line by line
 * (recursive filtering with mirror boundaries) and over whole images.
 *
 * The image prefilter runs the same recursions as the single-precision line
 * routine, but on double-precision line buffers with the poles in double
 * precision: at high degrees the cascade of pole filters amplifies the
 * rounding of every intermediate step (a degree-20 prefilter in float
 * arithmetic leaves a constant image off by 2e-4); in double the only
 * error left is the final rounding of each coefficient to float. */
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>
#include <cstdio>

#include "core/amalloc.h"
#include "core/kyomp.h"
#include "kernels/bspline.h"

/* The image routine must compute what the line routine computes, lane by
 * lane: no multiply-add contraction anywhere in this file (the default of
 * GCC in ISO mode; clang contracts within an expression unless told). */
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace {

/* Stop criterion of the causal start series: the double-precision machine
 * epsilon 2^-52, given as a float. */
constexpr float kTolerance = 2.220446049250313e-16f;

/* Causal start value for pole z over the mirrored line c[0..N-1]. */
template <typename T>
T causalStart(const T *c, long N, T z, double tolerance) {
  long horizon = N;
  if (tolerance > 0.0)
    horizon = (long)std::ceil(std::log(tolerance) / std::log(std::fabs((double)z)));
  if (horizon < N) {
    T zn = z, sum = c[0];
    for (long k = 1; k < horizon; ++k) {
      sum += zn * c[k];
      zn *= z;
    }
    return sum;
  }
  T zn = z;
  const T iz = T(1) / z;
  T z2n = std::pow(z, (T)(N - 1));
  T sum = c[0] + z2n * c[N - 1];
  z2n *= z2n * iz;
  for (long k = 1; k <= N - 2; ++k) {
    sum += (zn + z2n) * c[k];
    zn *= z;
    z2n *= iz;
  }
  return sum / (T(1) - zn * zn);
}

/* One line to coefficients: gain, then per pole the causal start and
 * recursion, the anticausal start and recursion. */
template <typename T>
void convertLine(T *c, long N, const T *poles, long nPoles, double tolerance) {
  if (N <= 1) return;
  T lambda = 1;
  for (long p = 0; p < nPoles; ++p) lambda *= (T(1) - poles[p]) * (T(1) - T(1) / poles[p]);
  for (long k = 0; k < N; ++k) c[k] *= lambda;
  for (long p = 0; p < nPoles; ++p) {
    const T z = poles[p];
    c[0] = causalStart(c, N, z, tolerance);
    for (long k = 1; k < N; ++k) c[k] += z * c[k - 1];
    c[N - 1] = (z / (z * z - T(1))) * (z * c[N - 2] + c[N - 1]);
    for (long k = N - 2; k >= 0; --k) c[k] = z * (c[k + 1] - c[k]);
  }
}

/* Lines converted together: kLanes lines interleaved in one buffer,
 * b[k * kLanes + l] = sample k of line l, so that every step of the
 * recursions runs over the lanes in vector registers instead of waiting on
 * the previous sample of one line.  Each lane sees exactly the operations of
 * convertLine<double>, in the same order: the same coefficients bit for
 * bit.  32 lanes are eight four-wide vectors, eight independent chains in
 * flight: a sweep then runs at the speed at which the second-level cache
 * delivers and takes back the buffer (256 KB for 1024-sample lines), not at
 * the latency of one multiply and add per sample; 16 or 48 lanes measured
 * slower. */
constexpr long kLanes = 32;
constexpr long kWide = 4;                 // doubles per vector
constexpr long kVecs = kLanes / kWide;    // vectors per buffer row
/* Rows of the buffer loaded from, or stored to, the image at a time: the
 * first causal sweep and the last anticausal sweep work on the tile that
 * was just loaded, or is about to be stored, while it is in the first-level
 * cache (64 rows: 16 KB), instead of taking passes of their own over the
 * buffer.  In the row pass a tile is a run of 256 bytes of each image row,
 * long enough for the hardware prefetchers to follow the 32 rows. */
constexpr long kTile = 64;

/* Every helper of the lane code is inlined into the vector-unit clones of
 * its callers, so that it is compiled for the clone's instruction set. */
#define KY_INLINE inline __attribute__((always_inline))

typedef double Vd __attribute__((vector_size(32)));
typedef float Vf __attribute__((vector_size(16)));
/* Views of memory as vectors: any alignment of the element, aliasing it. */
typedef double VdMem __attribute__((vector_size(32), aligned(8), may_alias));
typedef float VfMem __attribute__((vector_size(16), aligned(4), may_alias));

KY_INLINE VdMem &atD(double *p) { return *reinterpret_cast<VdMem *>(p); }
KY_INLINE const VdMem &atD(const double *p) { return *reinterpret_cast<const VdMem *>(p); }
KY_INLINE VfMem &atF(float *p) { return *reinterpret_cast<VfMem *>(p); }
KY_INLINE const VfMem &atF(const float *p) { return *reinterpret_cast<const VfMem *>(p); }

/* Four floats at p (any alignment) to four doubles, element by element:
 * compilers turn this into one widening load more reliably than the vector
 * conversion. */
KY_INLINE void widenLoad(const float *p, Vd &d) {
  const Vf f = atF(p);
  d = Vd{f[0], f[1], f[2], f[3]};
}

/* Elements i, j, k, l of the concatenation of a and b (0..3: a, 4..7: b);
 * GCC before 12 lacks clang's __builtin_shufflevector. */
#if defined(__clang__)
#define KY_SHUFFLE(a, b, i, j, k, l) __builtin_shufflevector(a, b, i, j, k, l)
#else
typedef long long Vmask __attribute__((vector_size(32)));
#define KY_SHUFFLE(a, b, i, j, k, l) __builtin_shuffle(a, b, Vmask{i, j, k, l})
#endif

/* 4 x 4 transpose in place: a[i][j] becomes a[j][i]. */
KY_INLINE void transpose4(Vd a[4]) {
  const Vd t0 = KY_SHUFFLE(a[0], a[1], 0, 4, 2, 6);
  const Vd t1 = KY_SHUFFLE(a[0], a[1], 1, 5, 3, 7);
  const Vd t2 = KY_SHUFFLE(a[2], a[3], 0, 4, 2, 6);
  const Vd t3 = KY_SHUFFLE(a[2], a[3], 1, 5, 3, 7);
  a[0] = KY_SHUFFLE(t0, t2, 0, 1, 4, 5);
  a[1] = KY_SHUFFLE(t1, t3, 0, 1, 4, 5);
  a[2] = KY_SHUFFLE(t0, t2, 2, 3, 6, 7);
  a[3] = KY_SHUFFLE(t1, t3, 2, 3, 6, 7);
}

/* The lane loops are plain IEEE arithmetic without contractions, so a
 * clone for wider vector units computes the same values. */
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define KY_LANE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KY_LANE_CLONES
#endif

/* Samples that the causal start of pole z sums (convertLine's horizon). */
long startHorizon(long N, double z, double tolerance) {
  long horizon = N;
  if (tolerance > 0.0)
    horizon = (long)std::ceil(std::log(tolerance) / std::log(std::fabs(z)));
  return horizon;
}

/* Causal start value of every lane into row 0 (convertLine's causalStart,
 * lane-wise); rows 0 .. min(horizon, N) - 1 must hold the samples. */
KY_INLINE void causalStartLanes(double *b, long N, double z, long horizon) {
  Vd sum[kVecs];
  if (horizon < N) {
    double zn = z;
    for (long j = 0; j < kVecs; ++j) sum[j] = atD(b + j * kWide);
    for (long k = 1; k < horizon; ++k) {
      const double *row = b + k * kLanes;
      for (long j = 0; j < kVecs; ++j) sum[j] += zn * atD(row + j * kWide);
      zn *= z;
    }
    for (long j = 0; j < kVecs; ++j) atD(b + j * kWide) = sum[j];
    return;
  }
  double zn = z;
  const double iz = 1.0 / z;
  double z2n = std::pow(z, (double)(N - 1));
  const double *last = b + (N - 1) * kLanes;
  for (long j = 0; j < kVecs; ++j) sum[j] = atD(b + j * kWide) + z2n * atD(last + j * kWide);
  z2n *= z2n * iz;
  for (long k = 1; k <= N - 2; ++k) {
    const double *row = b + k * kLanes;
    const double f = zn + z2n;
    for (long j = 0; j < kVecs; ++j) sum[j] += f * atD(row + j * kWide);
    zn *= z;
    z2n *= iz;
  }
  const double d = 1.0 - zn * zn;
  for (long j = 0; j < kVecs; ++j) atD(b + j * kWide) = sum[j] / d;
}

/* Causal recursion over rows k0 .. k1-1; c holds row k0-1 and is left
 * holding row k1-1. */
KY_INLINE void causalRun(double *b, long k0, long k1, double z, Vd *c) {
  for (long k = k0; k < k1; ++k) {
    double *row = b + k * kLanes;
    for (long j = 0; j < kVecs; ++j) {
      c[j] = atD(row + j * kWide) + z * c[j];
      atD(row + j * kWide) = c[j];
    }
  }
}

/* Anticausal recursion over rows k1-1 down to k0; a holds row k1 and is
 * left holding row k0. */
KY_INLINE void anticausalRun(double *b, long k0, long k1, double z, Vd *a) {
  for (long k = k1 - 1; k >= k0; --k) {
    double *row = b + k * kLanes;
    for (long j = 0; j < kVecs; ++j) {
      a[j] = z * (a[j] - atD(row + j * kWide));
      atD(row + j * kWide) = a[j];
    }
  }
}

/* Anticausal start: row N-1 from rows N-2 and N-1; a receives it. */
KY_INLINE void anticausalStart(double *b, long N, double z, Vd *a) {
  const double g = z / (z * z - 1.0);
  double *last = b + (N - 1) * kLanes;
  const double *before = last - kLanes;
  for (long j = 0; j < kVecs; ++j) {
    a[j] = g * (z * atD(before + j * kWide) + atD(last + j * kWide));
    atD(last + j * kWide) = a[j];
  }
}

/* The lines of one block to coefficients (N >= 2 samples each).  load(k0,
 * k1) writes rows k0 .. k1-1 of the buffer with the samples times the gain;
 * store(k0, k1) takes the finished rows k0 .. k1-1 out of it.  With direct
 * set, the first causal sweep past the start value's samples reads row k
 * from loadRow(k, r) instead (r: the samples times the gain, in registers),
 * and the last anticausal sweep hands row k to storeRow(k, a) without
 * writing the buffer. */
template <class Load, class Store, class LoadRow, class StoreRow>
KY_INLINE void convertBlock(double *b, long N, const double *poles, long nPoles,
                            double tolerance, const Load &load, const Store &store, bool direct,
                            const LoadRow &loadRow, const StoreRow &storeRow) {
  long loaded = 0;  // rows of b that hold samples
  for (long p = 0; p < nPoles; ++p) {
    const double z = poles[p];
    const long horizon = startHorizon(N, z, tolerance);
    if (p == 0) {  // whole tiles, covering the start value's samples
      loaded = std::min(N, (horizon + kTile - 1) / kTile * kTile);
      load(0, loaded);
    }
    causalStartLanes(b, N, z, horizon);
    Vd c[kVecs];
    for (long j = 0; j < kVecs; ++j) c[j] = atD(b + j * kWide);
    long k = 1;
    if (direct && loaded < N) {
      causalRun(b, k, loaded, z, c);
      for (k = loaded; k < N; ++k) {
        Vd r[kVecs];
        loadRow(k, r);
        double *row = b + k * kLanes;
        for (long j = 0; j < kVecs; ++j) {
          c[j] = r[j] + z * c[j];
          atD(row + j * kWide) = c[j];
        }
      }
      loaded = N;
    }
    while (loaded < N) {  // first pole: load a tile, then run over it
      causalRun(b, k, loaded, z, c);
      k = loaded;
      const long next = std::min(N, loaded + kTile);
      load(loaded, next);
      loaded = next;
    }
    causalRun(b, k, N, z, c);
    Vd a[kVecs];
    anticausalStart(b, N, z, a);
    if (p + 1 < nPoles) {
      anticausalRun(b, 0, N - 1, z, a);
      continue;
    }
    if (direct) {
      storeRow(N - 1, a);
      for (k = N - 2; k >= 0; --k) {
        const double *row = b + k * kLanes;
        for (long j = 0; j < kVecs; ++j) a[j] = z * (a[j] - atD(row + j * kWide));
        storeRow(k, a);
      }
      continue;
    }
    /* Last pole: store each tile once its rows are final. */
    long k1 = N - 1;
    for (long k0 = (N - 1) / kTile * kTile; k0 >= 0; k0 -= kTile) {
      anticausalRun(b, k0, k1, z, a);
      store(k0, std::min(N, k0 + kTile));
      k1 = k0;
    }
  }
}

double gainOf(const double *poles, long nPoles) {
  double lambda = 1;
  for (long p = 0; p < nPoles; ++p) lambda *= (1.0 - poles[p]) * (1.0 - 1.0 / poles[p]);
  return lambda;
}

/* Rows y0 .. y0+n-1 (n <= kLanes) of src to coefficients in image; lanes
 * past n repeat row y0+n-1 and are not stored. */
KY_LANE_CLONES void convertRows(const float *src, float *image, long width, long y0, long n,
                                double *b, const double *poles, long nPoles) {
  const float *in[kLanes];
  for (long l = 0; l < kLanes; ++l) in[l] = src + (y0 + std::min(l, n - 1)) * width;
  float *out[kLanes];
  for (long l = 0; l < n; ++l) out[l] = image + (y0 + l) * width;
  if (width <= 1) {
    if (src != image)
      for (long l = 0; l < n; ++l) out[l][0] = in[l][0];
    return;
  }
  const double lambda = gainOf(poles, nPoles);
  /* Four samples of four lines at a time, transposed in registers.  The
   * image rows lie a multiple of 4 KB apart when the width is a power of
   * two, so the 32 rows compete for a few sets of the first-level cache:
   * each row's run of a tile is read, or written, in one go before the
   * next row is touched. */
  auto load = [&](long k0, long k1) __attribute__((always_inline)) {
    long k = k0;
    for (; k + 4 <= k1;) {
      const long runs = std::min(kTile, k1 - k) / 4;
      for (long j = 0; j < kVecs; ++j) {
        for (long s = 0; s < runs; ++s) {
          Vd d[4];
          for (long r = 0; r < 4; ++r) {
            widenLoad(in[j * kWide + r] + k + 4 * s, d[r]);
            d[r] *= lambda;
          }
          transpose4(d);
          double *dst = b + (k + 4 * s) * kLanes + j * kWide;
          for (long q = 0; q < 4; ++q) atD(dst + q * kLanes) = d[q];
        }
      }
      k += 4 * runs;
    }
    for (; k < k1; ++k)
      for (long l = 0; l < kLanes; ++l) b[k * kLanes + l] = (double)in[l][k] * lambda;
  };
  auto store = [&](long k0, long k1) __attribute__((always_inline)) {
    long k = k0;
    if (n == kLanes) {
      for (; k + 4 <= k1;) {
        const long runs = std::min(kTile, k1 - k) / 4;
        for (long j = 0; j < kVecs; ++j) {
          for (long s = 0; s < runs; ++s) {
            const double *src = b + (k + 4 * s) * kLanes + j * kWide;
            Vd d[4];
            for (long q = 0; q < 4; ++q) d[q] = atD(src + q * kLanes);
            transpose4(d);
            for (long r = 0; r < 4; ++r)
              atF(out[j * kWide + r] + k + 4 * s) = __builtin_convertvector(d[r], Vf);
          }
        }
        k += 4 * runs;
      }
    }
    for (; k < k1; ++k)
      for (long l = 0; l < n; ++l) out[l][k] = (float)b[k * kLanes + l];
  };
  auto none = [](long, Vd *) {};
  convertBlock(b, width, poles, nPoles, kTolerance, load, store, false, none, none);
}

/* Columns x0 .. x0+n-1 (n <= kLanes): each image row gives one contiguous
 * run of n samples, one per lane; lanes past n hold zeros and are not
 * stored. */
KY_LANE_CLONES void convertColumns(float *image, long width, long height, long x0, long n,
                                   double *b, const double *poles, long nPoles) {
  if (height <= 1) return;
  const double lambda = gainOf(poles, nPoles);
  auto load = [&](long k0, long k1) __attribute__((always_inline)) {
    for (long k = k0; k < k1; ++k) {
      const float *in = image + k * width + x0;
      double *row = b + k * kLanes;
      if (n == kLanes) {
        for (long j = 0; j < kVecs; ++j) {
          Vd d;
          widenLoad(in + j * kWide, d);
          atD(row + j * kWide) = d * lambda;
        }
      } else {
        for (long l = 0; l < kLanes; ++l) row[l] = l < n ? (double)in[l] * lambda : 0.0;
      }
    }
  };
  auto store = [&](long k0, long k1) __attribute__((always_inline)) {
    for (long k = k0; k < k1; ++k) {
      float *out = image + k * width + x0;
      const double *row = b + k * kLanes;
      if (n == kLanes) {
        for (long j = 0; j < kVecs; ++j)
          atF(out + j * kWide) = __builtin_convertvector((Vd)atD(row + j * kWide), Vf);
      } else {
        for (long l = 0; l < n; ++l) out[l] = (float)row[l];
      }
    }
  };
  auto loadRow = [&](long k, Vd *r) __attribute__((always_inline)) {
    const float *in = image + k * width + x0;
    for (long j = 0; j < kVecs; ++j) {
      widenLoad(in + j * kWide, r[j]);
      r[j] *= lambda;
    }
  };
  auto storeRow = [&](long k, const Vd *a) __attribute__((always_inline)) {
    float *out = image + k * width + x0;
    for (long j = 0; j < kVecs; ++j) atF(out + j * kWide) = __builtin_convertvector(a[j], Vf);
  };
  convertBlock(b, height, poles, nPoles, kTolerance, load, store, n == kLanes, loadRow,
               storeRow);
}

}  // namespace

extern "C" void ConvertToInterpolationCoefficients(float *c, long length, const float *poles,
                                                   long nPoles, float tolerance) {
  if (!c || !poles || nPoles < 1) return;
  convertLine(c, length, poles, nPoles, (double)tolerance);
}

namespace {

/* The lines of a prefilter run as work shared by the threads of the
 * enclosing region: blocks of kLanes rows of every image to whichever
 * thread is free, a barrier, then blocks of columns, with no barrier at the
 * end.  Each thread works in lane buffer (thread number mod nBuf) of the
 * block, so nBuf must be at least the team size. */
void prefilterInTeam(const float *const *src, float *const *image, long width, long height,
                     long rowBlocks, long colBlocks, long nRows, long nCols, double *block,
                     size_t perBuf, int nBuf, const double *poles, long nPoles) {
  double *lanes = block + perBuf * (size_t)(omp_get_thread_num() % nBuf);
#pragma omp for schedule(dynamic, 1)
  for (long t = 0; t < nRows; ++t) {
    const long k = t / rowBlocks, y0 = (t % rowBlocks) * kLanes;
    convertRows(src[k], image[k], width, y0, std::min(kLanes, height - y0), lanes, poles, nPoles);
  }
#pragma omp for schedule(dynamic, 1) nowait
  for (long t = 0; t < nCols; ++t) {
    const long k = t / colBlocks, x0 = (t % colBlocks) * kLanes;
    convertColumns(image[k], width, height, x0, std::min(kLanes, width - x0), lanes, poles,
                   nPoles);
  }
}

/* The samples of src[k] to coefficients in image[k] (src[k] == image[k]:
 * in place) for the count images of one size, in one parallel region: the
 * rows of every image, then (after the loop's barrier) the columns of every
 * image.  Whatever the result, each image holds at least the samples of its
 * source. */
int prefilterImages(const float *const *src, float *const *image, int count, long width,
                    long height, long degree) {
  auto copyAll = [&]() {
    if (width > 0 && height > 0)
      for (int k = 0; k < count; ++k)
        if (src[k] && image[k] && src[k] != image[k])
          std::memcpy(image[k], src[k], (size_t)width * (size_t)height * sizeof(float));
  };
  float fpoles[10];
  long nPoles = 0;
  if (Init_Poles(fpoles, &nPoles, degree) != 0) {
    copyAll();
    return BSPLINE_ERR_DEGREE;
  }
  double poles[10];
  nPoles = kyBSplinePolesDouble(degree, poles);
  if (nPoles < 1) {
    copyAll();
    return BSPLINE_ERR_DEGREE;
  }
  if (width < 0 || height < 0) return BSPLINE_ERR_ARGS;
  if (width == 0 || height == 0) return 0;
  for (int k = 0; k < count; ++k)
    if (!image[k] || !src[k]) return BSPLINE_ERR_ARGS;

  /* An image thinner than a block of lanes goes line by line through one
   * buffer of its longest side: the lane buffers (kLanes samples for every
   * sample of the longest side, per thread) would be many times the image
   * for a long, thin one.  The same operations per line, so the same
   * coefficients. */
  if (width < kLanes || height < kLanes) {
    const long longestSide = width > height ? width : height;
    std::vector<double> line;
    try {
      line.resize((size_t)longestSide);
    } catch (const std::bad_alloc &) {
      copyAll();
      return BSPLINE_ERR_MEMORY;
    }
    double *b = line.data();
    for (int k = 0; k < count; ++k) {
      float *img = image[k];
      for (long y = 0; y < height; ++y) {
        const float *in = src[k] + y * width;
        float *out = img + y * width;
        for (long x = 0; x < width; ++x) b[x] = (double)in[x];
        convertLine(b, width, poles, nPoles, (double)kTolerance);
        for (long x = 0; x < width; ++x) out[x] = (float)b[x];
      }
      for (long x = 0; x < width; ++x) {
        for (long y = 0; y < height; ++y) b[y] = (double)img[y * width + x];
        convertLine(b, height, poles, nPoles, (double)kTolerance);
        for (long y = 0; y < height; ++y) img[y * width + x] = (float)b[y];
      }
    }
    return 0;
  }

  /* Small images (the predictor's grids) are not worth a team, and a run on
   * one thread (or inside a region that can open no team) takes the images
   * one after the other; the result is the same for any number of
   * threads. */
  constexpr long kParallelSamples = 1L << 16;
  const int threads = width * height * count >= kParallelSamples ? KyOmpTeamAll() : 1;
  const bool team = threads > 1;
  const long longest = width > height ? width : height;
  const long rowBlocks = (height + kLanes - 1) / kLanes;
  const long colBlocks = (width + kLanes - 1) / kLanes;
  /* One lane buffer per thread, all cut from one block obtained before any
   * line is touched (on failure the images stay as they were, copies of
   * their sources).  One block of all the buffers is large enough to be
   * kept by the allocator for the next call: separate buffers went back to
   * the system and had their pages mapped and cleared again on every call,
   * by every thread. */
  const int nBuf = threads;
  const size_t perBuf = (size_t)longest * kLanes; /* doubles, a multiple of 8 */
  double *block =
      static_cast<double *>(handmade_aligned_malloc(perBuf * (size_t)nBuf * sizeof(double), 64));
  if (!block) {
    copyAll();
    return BSPLINE_ERR_MEMORY;
  }
  const long nRows = rowBlocks * count, nCols = colBlocks * count;
  if (team) {
#pragma omp parallel num_threads(nBuf)
    prefilterInTeam(src, image, width, height, rowBlocks, colBlocks, nRows, nCols, block, perBuf,
                    nBuf, poles, nPoles);
  } else {
    /* One image after the other: its columns follow its rows while the
     * image is still in the cache (processes that run side by side share
     * the last-level cache). */
    double *lanes = block;
    for (int k = 0; k < count; ++k) {
      for (long y0 = 0; y0 < height; y0 += kLanes)
        convertRows(src[k], image[k], width, y0, std::min(kLanes, height - y0), lanes, poles,
                    nPoles);
      for (long x0 = 0; x0 < width; x0 += kLanes)
        convertColumns(image[k], width, height, x0, std::min(kLanes, width - x0), lanes, poles,
                       nPoles);
    }
  }
  handmade_aligned_free(block);
  return 0;
}

int prefilterImage(const float *src, float *image, long width, long height, long degree) {
  return prefilterImages(&src, &image, 1, width, height, degree);
}

}  // namespace

extern "C" int SamplesToCoefficients(float *image, long width, long height, long degree) {
  return prefilterImage(image, image, width, height, degree);
}

int kySamplesToCoefficientsFrom(const float *src, float *coef, long width, long height,
                                long degree) {
  return prefilterImage(src, coef, width, height, degree);
}

int kySamplesToCoefficientsPair(const float *srcA, float *coefA, const float *srcB, float *coefB,
                                long width, long height, long degree) {
  const float *src[2] = {srcA, srcB};
  float *coef[2] = {coefA, coefB};
  return prefilterImages(src, coef, 2, width, height, degree);
}

KyPrefilterPair::~KyPrefilterPair() { handmade_aligned_free(block); }

bool kyPrefilterPairPrepare(KyPrefilterPair &p, const float *srcA, float *coefA,
                              const float *srcB, float *coefB, long width, long height,
                              long degree, int teamSize) {
  float fpoles[10];
  long nf = 0;
  if (Init_Poles(fpoles, &nf, degree) != 0) return false;
  p.nPoles = kyBSplinePolesDouble(degree, p.poles);
  if (p.nPoles < 1) return false;
  /* Thin images go line by line in prefilterImages. */
  if (width < kLanes || height < kLanes || teamSize < 1) return false;
  if (!srcA || !coefA || !srcB || !coefB) return false;
  p.src[0] = srcA, p.src[1] = srcB;
  p.image[0] = coefA, p.image[1] = coefB;
  p.width = width, p.height = height;
  p.rowBlocks = (height + kLanes - 1) / kLanes;
  p.colBlocks = (width + kLanes - 1) / kLanes;
  p.nBuf = teamSize;
  p.perBuf = (size_t)(width > height ? width : height) * kLanes;
  p.block = static_cast<double *>(
      handmade_aligned_malloc(p.perBuf * (size_t)p.nBuf * sizeof(double), 64));
  return p.block != nullptr;
}

void kyPrefilterPairInTeam(KyPrefilterPair &p) {
  prefilterInTeam(p.src, p.image, p.width, p.height, p.rowBlocks, p.colBlocks, 2 * p.rowBlocks,
                  2 * p.colBlocks, p.block, p.perBuf, p.nBuf, p.poles, p.nPoles);
}
