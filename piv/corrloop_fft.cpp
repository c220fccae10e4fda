/* Kovra - window extraction, normalisation and the FFT window functions of
 * the correlation loop. */
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kernels/fftcorr.h"
#include "core/cpu_dispatch.h"
#include "piv/corrloop.h"
#include "piv/corrloop_priv.h"

namespace {

/* Thresholds of the state-free normalisers, per calling thread. */
thread_local float tlNoiseThreshold = 0.0f;
thread_local float tlStdThreshold = 0.0f;

/* Sums of the values and squares of two windows, in double. */
inline __attribute__((always_inline)) void windowSumsBody(const float *const *A,
                                                             const float *const *B, int H, int W,
                                                             double *sa, double *saa, double *sb,
                                                             double *sbb) {
  double SA = 0.0, SAA = 0.0, SB = 0.0, SBB = 0.0;
  for (int y = 0; y < H; ++y) {
    const float *a = A[y], *b = B[y];
#pragma omp simd reduction(+ : SA, SAA, SB, SBB)
    for (int x = 0; x < W; ++x) {
      const double va = a[x], vb = b[x];
      SA += va;
      SAA += va * va;
      SB += vb;
      SBB += vb * vb;
    }
  }
  *sa = SA, *saa = SAA, *sb = SB, *sbb = SBB;
}

void windowSums(const float *const *A, const float *const *B, int H, int W, double *sa,
                double *saa, double *sb, double *sbb) {
  windowSumsBody(A, B, H, W, sa, saa, sb, sbb);
}

#if defined(__GNUC__) && defined(__x86_64__)
/* The same with four doubles per vector (no fused multiply-add). */
__attribute__((target("avx2"))) void windowSumsAvx2(const float *const *A,
                                                    const float *const *B, int H, int W,
                                                    double *sa, double *saa, double *sb,
                                                    double *sbb) {
  windowSumsBody(A, B, H, W, sa, saa, sb, sbb);
}

/* The same sums for widths that are a multiple of eight, in eight partial
 * sums per quantity (lane k takes the columns x = k mod 8 of every row, top
 * to bottom) kept in registers over the whole window and added lane 0 to 7
 * at the end: no per-row reduction, whose chain of dependent additions
 * cost more than the row itself for the small windows.  The square of a
 * float is exact in double, so a fused multiply-add gives the same sums as
 * a product and an addition. */
__attribute__((target("avx2,fma"))) void windowSumsAvx2Rows8(const float *const *A,
                                                            const float *const *B, int H, int W,
                                                            double *sa, double *saa, double *sb,
                                                            double *sbb) {
  __m256d a0 = _mm256_setzero_pd(), a1 = a0, aa0 = a0, aa1 = a0;
  __m256d b0 = a0, b1 = a0, bb0 = a0, bb1 = a0;
  for (int y = 0; y < H; ++y) {
    const float *a = A[y], *b = B[y];
    for (int x = 0; x < W; x += 8) {
      const __m256d va0 = _mm256_cvtps_pd(_mm_loadu_ps(a + x));
      const __m256d va1 = _mm256_cvtps_pd(_mm_loadu_ps(a + x + 4));
      const __m256d vb0 = _mm256_cvtps_pd(_mm_loadu_ps(b + x));
      const __m256d vb1 = _mm256_cvtps_pd(_mm_loadu_ps(b + x + 4));
      a0 = _mm256_add_pd(a0, va0);
      a1 = _mm256_add_pd(a1, va1);
      aa0 = _mm256_fmadd_pd(va0, va0, aa0);
      aa1 = _mm256_fmadd_pd(va1, va1, aa1);
      b0 = _mm256_add_pd(b0, vb0);
      b1 = _mm256_add_pd(b1, vb1);
      bb0 = _mm256_fmadd_pd(vb0, vb0, bb0);
      bb1 = _mm256_fmadd_pd(vb1, vb1, bb1);
    }
  }
  alignas(32) double la[8], laa[8], lb[8], lbb[8];
  _mm256_store_pd(la, a0);
  _mm256_store_pd(la + 4, a1);
  _mm256_store_pd(laa, aa0);
  _mm256_store_pd(laa + 4, aa1);
  _mm256_store_pd(lb, b0);
  _mm256_store_pd(lb + 4, b1);
  _mm256_store_pd(lbb, bb0);
  _mm256_store_pd(lbb + 4, bb1);
  double SA = 0.0, SAA = 0.0, SB = 0.0, SBB = 0.0;
  for (int k = 0; k < 8; ++k) {
    SA += la[k];
    SAA += laa[k];
    SB += lb[k];
    SBB += lbb[k];
  }
  *sa = SA, *saa = SAA, *sb = SB, *sbb = SBB;
}

#endif

/* Copies an H x W window of an image starting at (r0, c0) into the first W
 * floats of the rows of dst; outside pixels take the fill value. */
void copyWindow(float **img, int imgH, int imgW, float fill, int r0, int c0, float **dst, int H,
                int W) {
  const bool insideCount = r0 >= 0 && c0 >= 0 && r0 + H <= imgH && c0 + W <= imgW;
  if (insideCount) {
    for (int y = 0; y < H; ++y) std::memcpy(dst[y], img[r0 + y] + c0, sizeof(float) * (size_t)W);
    return;
  }
  /* Columns of the window that fall inside the image. */
  const int xa = c0 < 0 ? -c0 : 0;
  int xb = imgW - c0;
  if (xb > W) xb = W;
  for (int y = 0; y < H; ++y) {
    float *d = dst[y];
    const int r = r0 + y;
    if (r < 0 || r >= imgH || xb <= xa) {
      for (int x = 0; x < W; ++x) d[x] = fill;
      continue;
    }
    for (int x = 0; x < xa; ++x) d[x] = fill;
    std::memcpy(d + xa, img[r] + c0 + xa, sizeof(float) * (size_t)(xb - xa));
    for (int x = xb; x < W; ++x) d[x] = fill;
  }
}

/* Displacement slot on the workspace's map and storage of the point. */
int storePeak(PIV_State *s, DatiCorr *dc, int i, int j) {
  float u = 0.0f, v = 0.0f, uS = 0.0f, vS = 0.0f, sn = 0.0f;
  fptrDisplacement f = s->Spostamenti ? s->Spostamenti : spostamenti;
  f(dc->Picco, &u, &v, &uS, &vS, &sn);
  if (!std::isfinite(u) || !std::isfinite(v)) {
    SetWrongVector(s, i, j);
    return 0;
  }
  const int r = i + 1, c = j + 1;
  s->u[r][c] = u;
  s->v[r][c] = v;
  s->uSec[r][c] = uS;
  s->vSec[r][c] = vS;
  s->sn[r][c] = sn;
  s->FCl[r][c] = dc->Picco->ValMax;
  return 0;
}

inline void extract(PIV_State *s, DatiCorr *dc, int i, int j) {
  if (s->EstraiMat)
    s->EstraiMat(s, dc, i, j, dc->A, dc->B);
  else
    ExtractMat2D(s, dc, i, j, dc->A, dc->B);
}

}  // namespace

namespace {

/* The plain correlation works on the two windows of a point as one complex
 * array (the "two for one" of real transforms): the normalised windows go
 * into z as z = a + i b, whose spectrum Z gives both real spectra,
 * Fa(k) = (Z(k) + conj Z(-k)) / 2 and Fb(k) = (Z(k) - conj Z(-k)) / 2i; the
 * map's spectrum is P = Fb conj(Fa) / (H W), the product of
 * Cross_CorrConPlan(B, A).  The same values as the kernel, to the rounding
 * of the transforms.
 *
 * Normalised windows into z and z to its spectrum, in place: 0, or -10 when
 * a window has too little signal (z then untouched). */
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
/* Plain IEEE arithmetic without contractions: the wider clone computes the
 * same values. */
__attribute__((target_clones("avx2", "default")))
#endif
int pairSpectrum(PIV_State *s, DatiCorr *dc, const float *const *rowsA,
                 const float *const *rowsB, float *z) {
  const int H = dc->H, W = dc->W;
  float sc, mA, mB;
  if (kycorr::normalisationScale(rowsA, rowsB, H, W, s->SOGLIANOISE, s->SOGLIASTD, &sc, &mA, &mB) !=
      0)
    return CORR_ERR_NO_SIGNAL;
  for (int y = 0; y < H; ++y) {
    const float *a = rowsA[y], *b = rowsB[y];
    float *zr = z + 2 * (size_t)y * (size_t)W;
#pragma omp simd
    for (int x = 0; x < W; ++x) {
      zr[2 * x] = (a[x] - mA) * sc;
      zr[2 * x + 1] = (b[x] - mB) * sc;
    }
  }
  fftwf_execute_dft(dc->PianoCoppia, reinterpret_cast<fftwf_complex *>(z),
                    reinterpret_cast<fftwf_complex *>(z));
  return 0;
}

/* P times k of one frequency from its value z and its mirror's value m
 * (re, im pairs). */
inline __attribute__((always_inline)) void productOne(const float *z, const float *m, float k,
                                                      float &pr, float &pi) {
  const float ar = z[0] + m[0], ai = z[1] - m[1]; /* 2 Fa */
  const float br = z[1] + m[1], bi = m[0] - z[0]; /* 2 Fb */
  pr = (br * ar + bi * ai) * k;
  pi = (bi * ar - br * ai) * k;
}

#if defined(__SSE2__)
/* The same for two frequencies at zk (the mirrors at zm, stored in reverse
 * order), the same operations: with S = Z + M and D = Z - M (M the mirrored
 * values), ar = S.re, br = S.im, ai = D.im, bi = -D.re, so the real part is
 * S.re S.im - D.re D.im and the imaginary part -(D.re S.re + S.im D.im).
 * Each part comes duplicated into both places of its frequency. */
inline __attribute__((always_inline)) void productTwo(const float *zk, const float *zm,
                                                      __m128 kk, __m128 &re, __m128 &im) {
  const __m128 vz = _mm_loadu_ps(zk);
  const __m128 vm0 = _mm_loadu_ps(zm);
  const __m128 vm = _mm_shuffle_ps(vm0, vm0, _MM_SHUFFLE(1, 0, 3, 2));
  const __m128 S = _mm_add_ps(vz, vm), D = _mm_sub_ps(vz, vm);
  const __m128 Sre = _mm_shuffle_ps(S, S, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128 Sim = _mm_shuffle_ps(S, S, _MM_SHUFFLE(3, 3, 1, 1));
  const __m128 Dre = _mm_shuffle_ps(D, D, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128 Dim = _mm_shuffle_ps(D, D, _MM_SHUFFLE(3, 3, 1, 1));
  re = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(Sre, Sim), _mm_mul_ps(Dre, Dim)), kk);
  im = _mm_mul_ps(
      _mm_sub_ps(_mm_setzero_ps(), _mm_add_ps(_mm_mul_ps(Dre, Sre), _mm_mul_ps(Sim, Dim))), kk);
}

/* Real parts in the even places, imaginary parts in the odd ones. */
inline __m128 interleave(__m128 re, __m128 im) {
  const __m128 even = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, -1, 0));
  return _mm_or_ps(_mm_and_ps(even, re), _mm_andnot_ps(even, im));
}
#endif

/* Scale of P: 1 / (H W), and 1/4 for the factors 1/2 of both spectra
 * (exact in the scale). */
inline float spectrumScale(const DatiCorr *dc) {
  return (1.0f / (float)((long long)dc->H * dc->W)) * 0.25f;
}

/* P of one point from its spectrum z on the half spectrum of A, and the
 * inverse real transform leaves the map in A. */
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2", "default")))
#endif
void mapFromSpectrum(DatiCorr *dc, const float *z) {
  const int H = dc->H, W = dc->W;
  const float k = spectrumScale(dc);
  const int half = W / 2 + 1;
  for (int y = 0; y < H; ++y) {
    const float *zk = z + 2 * (size_t)y * (size_t)W;
    const float *zm = z + 2 * (size_t)((H - y) % H) * (size_t)W;
    float *r = dc->A[y];
    auto one = [&](int x) {
      const int xm = x == 0 ? 0 : W - x;
      productOne(zk + 2 * x, zm + 2 * xm, k, r[2 * x], r[2 * x + 1]);
    };
    one(0);
    int x = 1;
#if defined(__SSE2__)
    /* Two frequencies at a time, the same operations. */
    const __m128 kk = _mm_set1_ps(k);
    for (; x + 2 <= half; x += 2) {
      __m128 re, im;
      productTwo(zk + 2 * x, zm + 2 * (W - x - 1), kk, re, im); /* W-x-1, W-x */
      _mm_storeu_ps(r + 2 * x, interleave(re, im));
    }
#endif
    for (; x < half; ++x) one(x);
  }
  fftwf_execute_dft_c2r(dc->PianoMappa, reinterpret_cast<fftwf_complex *>(dc->A[0]), dc->A[0]);
}

#if defined(__GNUC__) && defined(__x86_64__)
/* The four complex values of v in reverse order. */
__attribute__((target("avx2"))) inline __m256 reverse4(__m256 v) {
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(0, 1, 2, 3)));
}

/* P of four frequencies from their values zk and their mirrors' values zm
 * (in reverse order), as mapFromSpectrum forms it: real and imaginary parts
 * each duplicated into both places of a frequency. */
__attribute__((target("avx2"))) inline void product4(const float *zk, const float *zm, __m256 kk,
                                                     __m256 &re, __m256 &im) {
  const __m256 vz = _mm256_loadu_ps(zk), vm = reverse4(_mm256_loadu_ps(zm));
  const __m256 S = _mm256_add_ps(vz, vm), D = _mm256_sub_ps(vz, vm);
  const __m256 Sre = _mm256_moveldup_ps(S), Sim = _mm256_movehdup_ps(S);
  const __m256 Dre = _mm256_moveldup_ps(D), Dim = _mm256_movehdup_ps(D);
  re = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(Sre, Sim), _mm256_mul_ps(Dre, Dim)), kk);
  const __m256 sum = _mm256_add_ps(_mm256_mul_ps(Dre, Sre), _mm256_mul_ps(Sim, Dim));
  im = _mm256_mul_ps(_mm256_sub_ps(_mm256_setzero_ps(), sum), kk);
}

/* doubleSpectrum's inner run with four frequencies of row rk and their
 * mirrors in row rm at a time, from column x on while four fit below end;
 * the same operations as one frequency at a time (no fused multiply-add),
 * so the same values.  Returns the first column left. */
__attribute__((target("avx2"))) int doubleSpectrumAvx2(float *z1, const float *z2, size_t rk,
                                                       size_t rm, int W, int x, int end, float k) {
  const __m256 kk = _mm256_set1_ps(k);
  for (; x + 4 <= end; x += 4) {
    const size_t ik = rk + (size_t)x, im = rm + (size_t)(W - x - 3); /* W-x-3 .. W-x */
    __m256 re1, im1, re2, im2;
    product4(z1 + 2 * ik, z1 + 2 * im, kk, re1, im1);
    product4(z2 + 2 * ik, z2 + 2 * im, kk, re2, im2);
    /* real parts in the even places */
    const __m256 qk = _mm256_blend_ps(_mm256_add_ps(im1, re2), _mm256_sub_ps(re1, im2), 0x55);
    const __m256 qm = _mm256_blend_ps(_mm256_sub_ps(re2, im1), _mm256_add_ps(re1, im2), 0x55);
    _mm256_storeu_ps(z1 + 2 * ik, qk);
    _mm256_storeu_ps(z1 + 2 * im, reverse4(qm));
  }
  return x;
}
#endif

/* Two points at once: from their spectra z1 and z2, z1 takes
 * Q = P1 + i P2 over every frequency.  Both maps are real, so the inverse
 * complex transform of Q holds the first map in its real parts and the
 * second in its imaginary parts: one inverse transform for two points
 * instead of two inverse real transforms, and FFTW's complex transform of a
 * size is the faster of the two.  Frequencies k and -k are formed together
 * from the four values they read (P(-k) = conj P(k)), so z1 can take the
 * result in place. */
void doubleSpectrum(const DatiCorr *dc, float *z1, const float *z2) {
  const int H = dc->H, W = dc->W;
  const float k = spectrumScale(dc);
  /* Frequencies at offsets ik and im (complex index) of both spectra. */
  auto coppia = [&](size_t ik, size_t im) {
    float p1r, p1i, p2r, p2i;
    productOne(z1 + 2 * ik, z1 + 2 * im, k, p1r, p1i);
    productOne(z2 + 2 * ik, z2 + 2 * im, k, p2r, p2i);
    z1[2 * im] = p1r + p2i;
    z1[2 * im + 1] = p2r - p1i;
    z1[2 * ik] = p1r - p2i;
    z1[2 * ik + 1] = p1i + p2r;
  };
#if defined(__SSE2__)
  const __m128 kk = _mm_set1_ps(k);
#endif
  /* Columns x = 1 .. end - 1 of row rk with their mirrors W - x in row rm;
   * the mirrors of a run never fall inside the run (end <= W, or, within
   * one row, every x of the run below its mirror). */
  auto riga = [&](size_t rk, size_t rm, int end) {
    int x = 1;
#if defined(__GNUC__) && defined(__x86_64__)
    if (kyCpuAvx2()) x = doubleSpectrumAvx2(z1, z2, rk, rm, W, x, end, k);
#endif
#if defined(__SSE2__)
    for (; x + 2 <= end; x += 2) {
      const size_t ik = rk + (size_t)x, im = rm + (size_t)(W - x - 1); /* W-x-1, W-x */
      __m128 re1, im1, re2, im2;
      productTwo(z1 + 2 * ik, z1 + 2 * im, kk, re1, im1);
      productTwo(z2 + 2 * ik, z2 + 2 * im, kk, re2, im2);
      const __m128 qk = interleave(_mm_sub_ps(re1, im2), _mm_add_ps(im1, re2));
      const __m128 qm = interleave(_mm_add_ps(re1, im2), _mm_sub_ps(re2, im1));
      _mm_storeu_ps(z1 + 2 * ik, qk);
      _mm_storeu_ps(z1 + 2 * im, _mm_shuffle_ps(qm, qm, _MM_SHUFFLE(1, 0, 3, 2)));
    }
#endif
    for (; x < end; ++x) coppia(rk + (size_t)x, rm + (size_t)(W - x));
  };
  for (int y = 0; y <= H / 2; ++y) {
    const int ym = (H - y) % H;
    const size_t rk = (size_t)y * (size_t)W, rm = (size_t)ym * (size_t)W;
    coppia(rk, rm);
    if (y != ym) {
      riga(rk, rm, W);
      continue;
    }
    /* A row that is its own mirror: its columns pair among themselves,
     * x with W - x for x below W / 2, and the middle column (even W)
     * with itself. */
    riga(rk, rk, (W - 1) / 2 + 1);
    if (W % 2 == 0) coppia(rk + (size_t)(W / 2), rk + (size_t)(W / 2));
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
/* mapPart's run of a row eight values at a time; returns the first
 * column left. */
__attribute__((target("avx2"))) int mapPartRowAvx2(const float *src, float *r, int W, int part) {
  int x = 0;
  for (; x + 8 <= W; x += 8) {
    const __m256 lo = _mm256_loadu_ps(src + 2 * x), hi = _mm256_loadu_ps(src + 2 * x + 8);
    /* lanes: lo0 lo2 hi0 hi2 | lo4 lo6 hi4 hi6 (part 0), then in order */
    const __m256 v = part == 0 ? _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))
                               : _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    _mm256_storeu_ps(r + x, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v),
                                                                   _MM_SHUFFLE(3, 1, 2, 0))));
  }
  return x;
}
#endif

/* One map of the pair's inverse transform into A: the real parts (part 0)
 * or the imaginary parts (part 1). */
void mapPart(DatiCorr *dc, const float *q, int part) {
  const int H = dc->H, W = dc->W;
  for (int y = 0; y < H; ++y) {
    const float *src = q + 2 * (size_t)y * (size_t)W;
    float *r = dc->A[y];
    int x = 0;
#if defined(__GNUC__) && defined(__x86_64__)
    if (kyCpuAvx2()) x = mapPartRowAvx2(src, r, W, part);
#endif
#if defined(__SSE2__)
    /* Four values from two vectors of two complex numbers each. */
    if (part == 0)
      for (; x + 4 <= W; x += 4)
        _mm_storeu_ps(r + x, _mm_shuffle_ps(_mm_loadu_ps(src + 2 * x),
                                            _mm_loadu_ps(src + 2 * x + 4), _MM_SHUFFLE(2, 0, 2, 0)));
    else
      for (; x + 4 <= W; x += 4)
        _mm_storeu_ps(r + x, _mm_shuffle_ps(_mm_loadu_ps(src + 2 * x),
                                            _mm_loadu_ps(src + 2 * x + 4), _MM_SHUFFLE(3, 1, 3, 1)));
#endif
    for (; x < W; ++x) r[x] = src[2 * x + part];
  }
}

/* The windows of point (i, j) into z and its spectrum: windows wholly
 * inside their images are read where they lie, others extracted with the
 * fill values.  0 or -10. */
int pointSpectrum(PIV_State *s, DatiCorr *dc, int i, int j, float *z) {
  const int H = dc->H, W = dc->W;
  constexpr int kMaxRighe = 256;
  if ((s->EstraiMat == nullptr || s->EstraiMat == ExtractMat2D) && H <= kMaxRighe) {
    const kycorr::Origins o = kycorr::origins(s, dc, i, j);
    auto insideCount = [&](int r0, int c0) {
      return r0 >= 0 && c0 >= 0 && r0 + H <= s->ImgH && c0 + W <= s->ImgW;
    };
    if (insideCount(o.rowA, o.colA) && insideCount(o.rowB, o.colB)) {
      const float *ra[kMaxRighe], *rb[kMaxRighe];
      for (int y = 0; y < H; ++y) {
        ra[y] = s->ImgLavA[o.rowA + y] + o.colA;
        rb[y] = s->ImgLavB[o.rowB + y] + o.colB;
      }
      return pairSpectrum(s, dc, ra, rb, z);
    }
  }
  extract(s, dc, i, j);
  return pairSpectrum(s, dc, dc->A, dc->B, z);
}

}  // namespace

float KyCorrNoiseThreshold() { return tlNoiseThreshold; }

int KyCorrMap(PIV_State *s, DatiCorr *dc, int i, int j, int doppia) {
  const int H = dc->H, W = dc->W;
  fftwf_plan *P = dc->Piani;
  if (!doppia) {
    if (dc->PianoCoppia && dc->PianoMappa && dc->Coppia) {
      if (pointSpectrum(s, dc, i, j, dc->Coppia) != 0) return CORR_ERR_NO_SIGNAL;
      mapFromSpectrum(dc, dc->Coppia);
      return 0;
    }
    extract(s, dc, i, j);
    if (NormalizzaSoglie(dc->A, dc->B, H, W, s->SOGLIANOISE, s->SOGLIASTD) != 0) return CORR_ERR_NO_SIGNAL;
    return Cross_CorrConPlan(dc->B, dc->A, H, W, &P[0], &P[1], &P[4], 1) == 0 ? 0 : CORR_ERR_NO_SIGNAL;
  }
  extract(s, dc, i, j);
  if (NormalizzaDoppiaCorrSoglie(dc->A, dc->B, dc->A2, dc->B2, dc->AW, dc->BW, H, W, dc->Pesi,
                                 dc->MediaPesi, s->SOGLIANOISE, s->SOGLIASTD) != 0)
    return CORR_ERR_NO_SIGNAL;
  /* AW: normalised correlation with the first window weighted (peak at the
   * displacement); BW: with the second weighted (peak at minus it). */
  if (Cross_DoppiaCorrConPlan(dc->B, dc->AW, dc->B2, dc->PesiFFT, H, W, &P[0], &P[1], &P[2], &P[3],
                              &P[4], &P[5], 1) != 0 ||
      Cross_DoppiaCorrConPlan(dc->A, dc->BW, dc->A2, dc->PesiFFT, H, W, &P[6], &P[7], &P[8], &P[9],
                              &P[10], &P[11], 1) != 0)
    return CORR_ERR_NO_SIGNAL;
  FlipCros(dc->BW, dc->B, H, W);
  if (s->CombinaCorr)
    s->CombinaCorr(dc->AW, dc->B, dc->A, H, W);
  else if (s->FlagSommaProd == 1)
    SommaDoubleCorr(dc->AW, dc->B, dc->A, H, W);
  else
    ProdDoubleCorr(dc->AW, dc->B, dc->A, H, W);
  return 0;
}
float KyCorrStdThreshold() { return tlStdThreshold; }

int KyCorrPointPair(PIV_State *s, DatiCorr *dc, int i, int j) {
  if (!dc->PianoCoppia || !dc->PianoMappa || !dc->PianoInverso || !dc->Coppia || !dc->Coppia2)
    return CORR_ERR_NO_PLANS;
  const bool ok1 = pointSpectrum(s, dc, i, j, dc->Coppia) == 0;
  const bool ok2 = pointSpectrum(s, dc, i, j + 1, dc->Coppia2) == 0;
  if (ok1 && ok2) {
    doubleSpectrum(dc, dc->Coppia, dc->Coppia2);
    fftwf_execute_dft(dc->PianoInverso, reinterpret_cast<fftwf_complex *>(dc->Coppia),
                      reinterpret_cast<fftwf_complex *>(dc->Coppia));
    mapPart(dc, dc->Coppia, 0);
    storePeak(s, dc, i, j);
    mapPart(dc, dc->Coppia, 1);
    storePeak(s, dc, i, j + 1);
    return 0;
  }
  /* A point without signal is zeroed; the other one keeps its own map. */
  const bool ok[2] = {ok1, ok2};
  float *z[2] = {dc->Coppia, dc->Coppia2};
  for (int k = 0; k < 2; ++k) {
    if (!ok[k]) {
      SetWrongVector(s, i, j + k);
      continue;
    }
    mapFromSpectrum(dc, z[k]);
    storePeak(s, dc, i, j + k);
  }
  return 0;
}

KY_EXTERN_C_BEGIN

void ExtractMat2D(PIV_State *s, DatiCorr *dc, int i, int j, float **A, float **B) {
  const kycorr::Origins o = kycorr::origins(s, dc, i, j);
  copyWindow(s->ImgLavA, s->ImgH, s->ImgW, s->ValFuoriA, o.rowA, o.colA, A, dc->H, dc->W);
  copyWindow(s->ImgLavB, s->ImgH, s->ImgW, s->ValFuoriB, o.rowB, o.colB, B, dc->H, dc->W);
}

void SetSoglieNormalizza(float sogliaNoise, float sogliaStd) {
  tlNoiseThreshold = sogliaNoise;
  tlStdThreshold = sogliaStd;
}

int NormalizzaSoglie(float **A, float **B, int H, int W, float sogliaNoise, float sogliaStd) {
  float sc, mA, mB;
  if (kycorr::normalisationScale(A, B, H, W, sogliaNoise, sogliaStd, &sc, &mA, &mB) != 0)
    return CORR_ERR_NO_SIGNAL;
  for (int y = 0; y < H; ++y) {
    float *a = A[y], *b = B[y];
#pragma omp simd
    for (int x = 0; x < W; ++x) {
      a[x] = (a[x] - mA) * sc;
      b[x] = (b[x] - mB) * sc;
    }
  }
  return 0;
}

KY_EXTERN_C_END

int kycorr::normalisationScale(const float *const *A, const float *const *B, int H, int W,
                               float sogliaNoise,
                               float sogliaStd, float *scala, float *mediaA, float *mediaB) {
  if (!A || !B || H < 1 || W < 1) return CORR_ERR_NO_WINDOW;
  /* Sums in double: in single precision the variance of a constant window
   * comes out as rounding noise instead of 0. */
  const double N = (double)H * (double)W;
  double SA, SAA, SB, SBB;
#if defined(__GNUC__) && defined(__x86_64__)
  if (kyCpuAvx2Fma() && W % 8 == 0)
    windowSumsAvx2Rows8(A, B, H, W, &SA, &SAA, &SB, &SBB);
  else if (kyCpuAvx2())
    windowSumsAvx2(A, B, H, W, &SA, &SAA, &SB, &SBB);
  else
#endif
    windowSums(A, B, H, W, &SA, &SAA, &SB, &SBB);
  if (std::fabs(SAA / N) < sogliaStd || std::fabs(SBB / N) < sogliaStd) return CORR_ERR_NO_SIGNAL;
  if (SA / N < sogliaNoise || SB / N < sogliaNoise) return CORR_ERR_NO_SIGNAL;
  const double varA = SAA - SA * SA / N, varB = SBB - SB * SB / N;
  /* No usable energy: a variance at the level of the rounding of the
   * window's own values. */
  if (!(varA > kycorr::kMinEnergy * SAA) || !(varB > kycorr::kMinEnergy * SBB)) return CORR_ERR_NO_SIGNAL;
  const double scale = std::pow(1.0 / (varA * varB), 0.25);
  if (!std::isfinite(scale)) return CORR_ERR_NO_SIGNAL;
  *scala = (float)scale;
  *mediaA = (float)(SA / N);
  *mediaB = (float)(SB / N);
  return 0;
}

KY_EXTERN_C_BEGIN

int Normalizza(float **A, float **B, int H, int W) {
  return NormalizzaSoglie(A, B, H, W, tlNoiseThreshold, tlStdThreshold);
}

int NormalizzaDoppiaCorrSoglie(float **A, float **B, float **A2, float **B2, float **AW, float **BW,
                               int H, int W, float **w, float meanWeight, float sogliaNoise,
                               float sogliaStd) {
  if (!A || !B || !A2 || !B2 || !AW || !BW || !w || H < 1 || W < 1) return CORR_ERR_NO_WINDOW;
  const float N = (float)H * (float)W;
  float SA = 0.0f, SB = 0.0f;
  for (int y = 0; y < H; ++y) {
    const float *a = A[y], *b = B[y];
#pragma omp simd reduction(+ : SA, SB)
    for (int x = 0; x < W; ++x) {
      SA += a[x];
      SB += b[x];
    }
  }
  const float mA = SA / N, mB = SB / N;
  if (mA < sogliaNoise || mB < sogliaNoise) return CORR_ERR_NO_SIGNAL;
  float ea = 0.0f, eb = 0.0f, ra = 0.0f, rb = 0.0f;
  for (int y = 0; y < H; ++y) {
    float *a = A[y], *b = B[y], *a2 = A2[y], *b2 = B2[y], *aw = AW[y], *bw = BW[y];
    const float *wy = w[y];
#pragma omp simd reduction(+ : ea, eb, ra, rb)
    for (int x = 0; x < W; ++x) {
      ra += a[x] * a[x] * wy[x];
      rb += b[x] * b[x] * wy[x];
      const float ca = a[x] - mA, cb = b[x] - mB;
      a[x] = ca;
      b[x] = cb;
      aw[x] = ca * wy[x];
      bw[x] = cb * wy[x];
      a2[x] = ca * ca;
      b2[x] = cb * cb;
      ea += ca * ca * wy[x];
      eb += cb * cb * wy[x];
    }
  }
  const float den = N * meanWeight;
  if (std::fabs(ea / den) < sogliaStd || std::fabs(eb / den) < sogliaStd) return CORR_ERR_NO_SIGNAL;
  const float ka = 1.0f / std::sqrt(ea), kb = 1.0f / std::sqrt(eb);
  if (!(ea > kycorr::kMinEnergyF * ra) || !(eb > kycorr::kMinEnergyF * rb) ||
      !std::isfinite(ka) || !std::isfinite(kb))
    return CORR_ERR_NO_SIGNAL;
  for (int y = 0; y < H; ++y) {
    float *aw = AW[y], *bw = BW[y];
#pragma omp simd
    for (int x = 0; x < W; ++x) {
      aw[x] *= ka;
      bw[x] *= kb;
    }
  }
  return 0;
}

int NormalizzaDoppiaCorr(float **A, float **B, float **A2, float **B2, float **AW, float **BW,
                         int H, int W, float **w, float meanWeight) {
  return NormalizzaDoppiaCorrSoglie(A, B, A2, B2, AW, BW, H, W, w, meanWeight, tlNoiseThreshold,
                                    tlStdThreshold);
}

int Process_ClaFo(PIV_State *s, DatiCorr *dc, int i, int j) {
  if (KyCorrMap(s, dc, i, j, 0) != 0) {
    SetWrongVector(s, i, j);
    return CORR_ERR_NO_SIGNAL;
  }
  return storePeak(s, dc, i, j);
}

int Process_DoCoFo(PIV_State *s, DatiCorr *dc, int i, int j) {
  if (KyCorrMap(s, dc, i, j, 1) != 0) {
    SetWrongVector(s, i, j);
    return CORR_ERR_NO_SIGNAL;
  }
  return storePeak(s, dc, i, j);
}

void SommaDoubleCorr(float **X, float **Y, float **out, int H, int W) {
  for (int y = 0; y < H; ++y) {
    const float *a = X[y], *b = Y[y];
    float *o = out[y];
#pragma omp simd
    for (int x = 0; x < W; ++x) o[x] = 0.5f * (a[x] + b[x]);
  }
}

void ProdDoubleCorr(float **X, float **Y, float **out, int H, int W) {
  for (int y = 0; y < H; ++y) {
    const float *a = X[y], *b = Y[y];
    float *o = out[y];
#pragma omp simd
    for (int x = 0; x < W; ++x) {
      const float m = std::sqrt(std::fabs(a[x] * b[x]));
      o[x] = (a[x] < 0.0f || b[x] < 0.0f) ? -m : m;
    }
  }
}

void SetWrongVector(PIV_State *s, int i, int j) {
  const int r = i + 1, c = j + 1;
  s->u[r][c] = s->v[r][c] = s->uSec[r][c] = s->vSec[r][c] = 0.0f;
  s->FCl[r][c] = s->sn[r][c] = s->Info[r][c] = 0.0f;
}

void FlipCros(float **src, float **dst, int H, int W) {
  for (int r = 0; r < H; ++r) {
    const float *sr = src[(H - r) % H];
    float *d = dst[r];
    d[0] = sr[0];
    for (int c = 1; c < W; ++c) d[c] = sr[W - c];
  }
}

void InitValid(PIV_State *s, float value) {
  if (!s || !s->Info) return;
  for (int r = 1; r <= s->NRig + 1; ++r)
    for (int c = 1; c <= s->NCol + 1; ++c) s->Info[r][c] = value;
}

KY_EXTERN_C_END
