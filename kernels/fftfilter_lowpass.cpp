/* Spectral low-pass filters: Filter1D on one line, FilterAD and
 * FilterADStart1 separably over the rows and columns of a matrix. */
#include <cmath>
#include <cstring>

#include "core/amalloc.h"
#include "core/kovra_lock.h"
#include "kernels/fftfilter.h"

namespace {

// Returns a zeroed, 64-byte aligned line of 2*(n/2)+2 floats, enough for n real samples or the
// n/2+1 complex terms an in-place real transform writes; for n = 5 that is 6 floats, or 3 complex
// terms.
float *allocLine(int n) {
  size_t len = 2 * (size_t)(n / 2) + 2;
  float *p = static_cast<float *>(handmade_aligned_malloc(len * sizeof(float), 64));
  if (p) std::memset(p, 0, len * sizeof(float));
  return p;
}

// Plans are destroyed under the program-wide lock because FFTW's planner is not thread-safe; the
// handles are nulled so a second call does nothing.
void destroyPlans(fftwf_plan *fwd, fftwf_plan *inv) {
  KyLockGuard lock;
  if (fwd && *fwd) fftwf_destroy_plan(*fwd);
  if (inv && *inv) fftwf_destroy_plan(*inv);
  if (fwd) *fwd = nullptr;
  if (inv) *inv = nullptr;
}

/* Forward and inverse plans of length n in place on buf; false (nothing
 * left behind) when FFTW cannot make them. */
bool makePlans(float *buf, int n, fftwf_plan *fwd, fftwf_plan *inv) {
  KyLockGuard lock;
  // Both plans work in place on buf: the forward one writes its spectrum over the samples, and the
  // inverse one writes the samples back over it.
  fftwf_complex *spectrum = reinterpret_cast<fftwf_complex *>(buf);
  *fwd = fftwf_plan_dft_r2c_1d(n, buf, spectrum, FFTW_ESTIMATE);
  *inv = fftwf_plan_dft_c2r_1d(n, spectrum, buf, FFTW_ESTIMATE);
  if (*fwd && *inv) return true;
  destroyPlans(fwd, inv);
  return false;
}

/* Index of the cut-off frequency of a line of n samples for a cut-off
 * wavelength `cut`: (int)(n / cut), kept within 0 .. n. */
int cutIndex(int n, float cut) {
  // For example, n = 100 and cut = 8 give q = 12.5 and index 12; cut = 0 gives infinity, which is
  // clamped to n.
  float q = (float)n / cut;
  if (!(q >= 0.0f)) return 0; /* negative or NaN */
  if (q >= (float)n) return n;
  return (int)q;
}

/* Line filter run on caller-owned buffers and plans. */
int filterLine(const float *in, float *out, int n, fftwf_plan fwd, fftwf_plan inv, float cut,
               float roll) {
  // A single sample passes through unchanged, so this case needs no plans.
  if (n == 1) {
    out[0] = in[0];
    return 0;
  }
  const float r = 1.0f / (float)n;
  const float x0 = in[0];
  // e extends the line linearly one sample past its end. Removing the ramp from x0 to e makes the
  // periodic copy run on smoothly from the end into the start; the ramp is added back after the
  // inverse transform.
  const float e = 2.0f * in[n - 1] - in[n - 2];
  for (int i = 0; i < n; ++i) out[i] = (in[i] - x0) + r * (x0 - e) * (float)i;
  const int ic = cutIndex(n, cut);
  // The plans were made on the out buffer, so the transform runs in place on out.
  fftwf_execute(fwd);
  // FFTW transforms are unnormalised, so each kept term is scaled by 1/n.
  out[0] *= r;
  out[1] *= r;
  // den avoids a division by zero when the cut-off index is 0.
  const float den = (float)(ic > 0 ? ic : 1);
  for (int k = 1; k <= n / 2; ++k) {
    float h = 1.0f;
    // Above ic the gain is exp(-a^2/3); for example ic = 10, roll = 1 and k = 20 give a = 1 and h
    // ≈ 0.717. A negative roll removes these terms entirely.
    if (k > ic) {
      if (roll < 0.0f) {
        h = 0.0f;
      } else {
        float a = (float)(k - ic) * roll / den;
        h = (float)std::exp((double)(-(a * a) / 3.0f));
      }
    }
    const float g = r * h;
    out[2 * k] *= g;
    out[2 * k + 1] *= g;
  }
  fftwf_execute(inv);
  for (int i = 0; i < n; ++i) out[i] += x0 + r * (e - x0) * (float)i;
  return 0;
}

/* Filters every row (offset `base`) of f in place, then every column. */
int filterMatrix(float **f, int H, int W, int base, float cutH, float cutW, float rollH,
                 float rollW) {
  if (H < 0 || W < 0) return FFTFILTER_ERR_ARGS;
  if (H == 0 || W == 0) return 0;
  if (!f) return FFTFILTER_ERR_ARGS;
  for (int pass = 0; pass < 2; ++pass) {
    const int len = pass == 0 ? W : H;   /* line length */
    const int count = pass == 0 ? H : W; /* number of lines */
    const float cut = pass == 0 ? cutW : cutH;
    const float roll = pass == 0 ? rollW : rollH;
    // New buffers and plans are made for each pass because rows have length W and columns have
    // length H.
    float *a = allocLine(len), *b = allocLine(len);
    fftwf_plan fwd = nullptr, inv = nullptr;
    bool ok = a && b && makePlans(b, len, &fwd, &inv);
    if (ok) {
      for (int l = 0; l < count; ++l) {
        if (pass == 0) {
          // With base 1 (FilterADStart1), both rows and columns are taken from index 1.
          float *row = f[base + l] + base;
          std::memcpy(a, row, (size_t)len * sizeof(float));
          filterLine(a, b, len, fwd, inv, cut, roll);
          std::memcpy(row, b, (size_t)len * sizeof(float));
        } else {
          const int col = base + l;
          for (int i = 0; i < len; ++i) a[i] = f[base + i][col];
          filterLine(a, b, len, fwd, inv, cut, roll);
          for (int i = 0; i < len; ++i) f[base + i][col] = b[i];
        }
      }
      destroyPlans(&fwd, &inv);
    }
    handmade_aligned_free(a);
    handmade_aligned_free(b);
    // If the column pass fails, the rows filtered in the first pass stay filtered.
    if (!ok) return FFTFILTER_ERR_MEMORY;
  }
  return 0;
}

}  // namespace

// Mode 0 allocates the buffers and makes the plans, mode 1 filters *in into *out, and mode -1
// releases everything; any other mode does nothing and returns 0.
extern "C" int Filter1D(float **in, float **out, int n, int mode, fftwf_plan *fwd,
                        fftwf_plan *inv, float cut, float roll) {
  switch (mode) {
    case 0: {
      if (!in || !out || !fwd || !inv) return FFTFILTER_ERR_SETUP;
      *in = *out = nullptr;
      *fwd = *inv = nullptr;
      if (n < 1) return FFTFILTER_ERR_SETUP;
      *in = allocLine(n);
      *out = allocLine(n);
      // The plans are made on *out, the buffer that filterLine transforms in place.
      if (*in && *out && makePlans(*out, n, fwd, inv)) return 0;
      handmade_aligned_free(*in);
      handmade_aligned_free(*out);
      *in = *out = nullptr;
      return FFTFILTER_ERR_SETUP;
    }
    case 1:
      if (n < 1 || !in || !out || !*in || !*out) return FFTFILTER_ERR_RUN;
      // A line of one sample needs no plans.
      if (n > 1 && (!fwd || !inv || !*fwd || !*inv)) return FFTFILTER_ERR_RUN;
      return filterLine(*in, *out, n, n > 1 ? *fwd : nullptr, n > 1 ? *inv : nullptr, cut, roll);
    case -1:
      destroyPlans(fwd, inv);
      if (in) {
        handmade_aligned_free(*in);
        *in = nullptr;
      }
      if (out) {
        handmade_aligned_free(*out);
        *out = nullptr;
      }
      return 0;
    default:
      return 0;
  }
}

extern "C" int FilterAD(float **f, int H, int W, float cutH, float cutW, float rollH,
                        float rollW) {
  return filterMatrix(f, H, W, 0, cutH, cutW, rollH, rollW);
}

extern "C" int FilterADStart1(float **f, int H, int W, float cutH, float cutW, float rollH,
                              float rollW) {
  return filterMatrix(f, H, W, 1, cutH, cutW, rollH, rollW);
}
