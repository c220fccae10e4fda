/* Band-limited resampling of one line: Interp1D_Prol and Interp1D_Lin.
 *
 * Every size is derived from the arguments of each call; nothing is kept in
 * process-wide variables, so callers with their own buffers and plans can
 * resample lines of different lengths at the same time.  The input buffer
 * carries a small tag in front of it (the arguments of the mode-0 call) so
 * that a run whose arguments do not match the prepared buffers is refused
 * instead of overrunning them.
 */
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/amalloc.h"
#include "core/kovra_lock.h"
#include "kernels/fftfilter.h"

namespace {

enum class Variant : int { Prol = 1, Lin = 2 };

constexpr uint64_t kTagMagic = 0x4b79496e74315264ULL;
constexpr size_t kTagBytes = 64; /* keeps the samples 64-byte aligned */
constexpr long long kMaxLen = 1LL << 30;

struct LineTag {
  uint64_t magic;
  int variant, n, factor, s, lead, trail;
};

/* The sizes of one resampling, all derived from the call's arguments. */
struct Sizes {
  long long Nf;     /* forward transform length */
  long long M;      /* inverse transform length */
  long long L;      /* output samples */
  long long inLen;  /* floats of the input buffer */
  long long outLen; /* floats of the output buffer */
  int s;            /* half-step shift, 0 or 1 */
};

/* Smallest power of two not below 1.6 n. */
long long prolongedLength(long long n) {
  long long N = 1;
  while (5 * N < 8 * n) N *= 2;
  return N;
}

bool computeSizes(Variant v, int n, int factor, int half, int lead, int trail, Sizes *z) {
  if (n < 1 || factor < 1 || lead < 0 || trail < 0) return false;
  if (n > kMaxLen || factor > kMaxLen) return false;
  z->s = half > 0 ? 1 : 0;
  z->Nf = v == Variant::Prol ? prolongedLength(n) : n;
  z->M = (long long)factor * z->Nf;
  z->L = (long long)lead + (long long)factor * (n - 1) + 1 - z->s + trail;
  z->inLen = v == Variant::Prol ? z->Nf + 2 : 2 * (n / 2) + 2;
  long long tail = trail > 2 ? trail : 2;
  z->outLen = (long long)lead + z->M + tail;
  return z->M <= kMaxLen && z->outLen <= kMaxLen && z->L <= kMaxLen;
}

LineTag *tagOf(float *in) {
  return reinterpret_cast<LineTag *>(reinterpret_cast<unsigned char *>(in) - kTagBytes);
}

void freeInput(float *in) {
  if (in) handmade_aligned_free(tagOf(in));
}

void releaseAll(float **in, float **out, fftwf_plan *fwd, fftwf_plan *inv) {
  {
    KyLockGuard lock;
    if (fwd && *fwd) fftwf_destroy_plan(*fwd);
    if (inv && *inv) fftwf_destroy_plan(*inv);
  }
  if (fwd) *fwd = nullptr;
  if (inv) *inv = nullptr;
  if (in) {
    freeInput(*in);
    *in = nullptr;
  }
  if (out) {
    handmade_aligned_free(*out);
    *out = nullptr;
  }
}

int prepare(Variant v, float **in, float **out, int n, int factor, int half, int lead, int trail,
            fftwf_plan *fwd, fftwf_plan *inv) {
  if (!in || !out || !fwd || !inv) return FFTFILTER_ERR_SETUP;
  *in = nullptr;
  *out = nullptr;
  *fwd = nullptr;
  *inv = nullptr;
  Sizes z;
  if (!computeSizes(v, n, factor, half, lead, trail, &z)) return FFTFILTER_ERR_SETUP;

  void *rawIn = handmade_aligned_malloc(kTagBytes + (size_t)z.inLen * sizeof(float), 64);
  float *o = static_cast<float *>(handmade_aligned_malloc((size_t)z.outLen * sizeof(float), 64));
  if (!rawIn || !o) {
    handmade_aligned_free(rawIn);
    handmade_aligned_free(o);
    return FFTFILTER_ERR_SETUP;
  }
  LineTag tag{kTagMagic, (int)v, n, factor, z.s, lead, trail};
  std::memcpy(rawIn, &tag, sizeof tag);
  *in = reinterpret_cast<float *>(static_cast<unsigned char *>(rawIn) + kTagBytes);
  *out = o;
  std::memset(*in, 0, (size_t)z.inLen * sizeof(float));
  std::memset(o, 0, (size_t)z.outLen * sizeof(float));
  {
    KyLockGuard lock;
    float *t = o + lead;
    *inv = fftwf_plan_dft_c2r_1d((int)z.M, reinterpret_cast<fftwf_complex *>(t), t, FFTW_ESTIMATE);
    *fwd = fftwf_plan_dft_r2c_1d((int)z.Nf, *in, reinterpret_cast<fftwf_complex *>(*in),
                                 FFTW_ESTIMATE);
  }
  if (!*inv || !*fwd) {
    releaseAll(in, out, fwd, inv);
    return FFTFILTER_ERR_SETUP;
  }
  return (int)z.L;
}

/* Copies the spectrum X of a line of Nf samples into the inverse transform
 * of length M at Y (cleared beforehand), dropping the Nyquist term; with the
 * half-step shift each term is turned by e^{i pi k / M}. */
void spreadSpectrum(const float *X, float *Y, long long Nf, long long M, int s) {
  const float r = 1.0f / (float)Nf;
  Y[0] = X[0] * r;
  const long long K = (Nf + 1) / 2;
  for (long long k = 1; k < K; ++k) {
    float re = X[2 * k] * r, im = X[2 * k + 1] * r;
    if (s) {
      float a = (float)(-M_PI * (double)k / (double)M);
      float C = (float)std::cos((double)a), S = (float)-std::sin((double)a);
      float tr = re * C - im * S;
      im = re * S + im * C;
      re = tr;
    }
    Y[2 * k] = re;
    Y[2 * k + 1] = im;
  }
}

void fillEnds(float *out, const Sizes &z, int n, int factor, int lead, float x0, float xl) {
  for (int i = 0; i < lead; ++i) out[i] = x0;
  for (long long i = lead + (long long)factor * (n - 1) + 1 - z.s; i < z.L; ++i) out[i] = xl;
}

/* Writes in[n .. N-1]: the cubic through (-1, in[n-2]), (0, in[n-1]),
 * (p, in[0]), (p+1, in[1]) with p = N - n + 1, so that the line seen with
 * period N runs smoothly from its end into its start. */
void prolong(float *in, int n, long long N) {
  const float a = in[n - 2], b = in[n - 1], c = in[0], d = in[1];
  const float p = (float)(N - n + 1);
  const float c3 = (p * (d - a) + (p + 2.0f) * (b - c)) / (p * (p + 1.0f) * (p + 2.0f));
  const float c2 = (c - b + p * (a - b) - c3 * (p * p * p - p)) / (p * (p + 1.0f));
  const float c1 = c2 - c3 - (a - b);
  for (long long t = 1; t <= N - n; ++t) {
    float ft = (float)t;
    in[n - 1 + t] = b + ft * (c1 + ft * (c2 + ft * c3));
  }
}

int run(Variant v, float **in, float **out, int n, int factor, int half, int lead, int trail,
        fftwf_plan *fwd, fftwf_plan *inv) {
  if (!in || !out || !fwd || !inv || !*in || !*out || !*fwd || !*inv) return FFTFILTER_ERR_RUN;
  Sizes z;
  if (!computeSizes(v, n, factor, half, lead, trail, &z)) return FFTFILTER_ERR_RUN;
  LineTag tag;
  std::memcpy(&tag, tagOf(*in), sizeof tag);
  if (tag.magic != kTagMagic || tag.variant != (int)v || tag.n != n || tag.factor != factor ||
      tag.s != z.s || tag.lead != lead || tag.trail != trail)
    return FFTFILTER_ERR_RUN;

  float *x = *in, *o = *out;
  const float x0 = x[0], xl = x[n - 1];
  if (n == 1) { /* a single sample: nothing to interpolate */
    for (long long i = 0; i < z.L; ++i) o[i] = x0;
    return 0;
  }
  float e = 0.0f;
  if (v == Variant::Prol) {
    prolong(x, n, z.Nf);
  } else {
    e = 2.0f * x[n - 1] - x[n - 2];
    const float r = 1.0f / (float)n;
    for (int i = 0; i < n; ++i) x[i] = x[i] - x0 + ((float)i * r) * (x0 - e);
  }
  fftwf_execute(*fwd);
  std::memset(o, 0, (size_t)z.outLen * sizeof(float));
  spreadSpectrum(x, o + lead, z.Nf, z.M, z.s);
  fftwf_execute(*inv);
  if (v == Variant::Lin) {
    const float half_s = 0.5f * (float)z.s, invM = 1.0f / (float)z.M;
    float *t = o + lead;
    for (long long j = 0; j < z.M; ++j) t[j] += x0 + (((float)j + half_s) * invM) * (e - x0);
  }
  fillEnds(o, z, n, factor, lead, x0, xl);
  return 0;
}

int resample(Variant v, float **in, float **out, int n, int factor, int half, int lead, int trail,
             int mode, fftwf_plan *fwd, fftwf_plan *inv) {
  switch (mode) {
    case 0:
      return prepare(v, in, out, n, factor, half, lead, trail, fwd, inv);
    case 1:
      return run(v, in, out, n, factor, half, lead, trail, fwd, inv);
    case -1:
      releaseAll(in, out, fwd, inv);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

extern "C" int Interp1D_Prol(float **in, float **out, int n, int factor, int half, int lead,
                             int trail, int mode, fftwf_plan *fwd, fftwf_plan *inv) {
  return resample(Variant::Prol, in, out, n, factor, half, lead, trail, mode, fwd, inv);
}

extern "C" int Interp1D_Lin(float **in, float **out, int n, int factor, int half, int lead,
                            int trail, int mode, fftwf_plan *fwd, fftwf_plan *inv) {
  return resample(Variant::Lin, in, out, n, factor, half, lead, trail, mode, fwd, inv);
}
