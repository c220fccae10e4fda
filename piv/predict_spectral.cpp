/* Band-limited (FFT zero-padding) and B-spline predictors. */
#include <fftw3.h>

#include <cstring>
#include <vector>

#include "kernels/bspline.h"
#include "kernels/fftfilter.h"
#include "piv/predict.h"
#include "piv/predict_priv.h"

using namespace kypredict;

namespace {

using Resampler = int (*)(float **, float **, int, int, int, int, int, int, fftwf_plan *,
                          fftwf_plan *);

/* One prepared resampler with its own buffers and plans (nothing shared
 * with other callers); released on destruction. */
class Line {
 public:
  Line(Resampler fn, int n, int factor, int half, int lead, int trail)
      : fn_(fn), n_(n), factor_(factor), half_(half), lead_(lead), trail_(trail) {
    L_ = fn_(&in_, &out_, n_, factor_, half_, lead_, trail_, 0, &fwd_, &inv_);
  }
  ~Line() { fn_(&in_, &out_, n_, factor_, half_, lead_, trail_, -1, &fwd_, &inv_); }
  Line(const Line &) = delete;
  Line &operator=(const Line &) = delete;
  int length() const { return L_; }
  float *in() { return in_; }
  const float *out() const { return out_; }
  void Run() { fn_(&in_, &out_, n_, factor_, half_, lead_, trail_, 1, &fwd_, &inv_); }

 private:
  Resampler fn_;
  int n_, factor_, half_, lead_, trail_;
  float *in_ = nullptr, *out_ = nullptr;
  fftwf_plan fwd_ = nullptr, inv_ = nullptr;
  int L_ = -1;
};

}  // namespace

extern "C" {

int Extrapolate_Vel_ZeroPadADUnaVar(PIV_State *s, Vok_Real **G, Vok_Real **D) {
  Geometry g;
  if (!ReadGeometry(s, g) || !G || !D) return PREDICT_ERR_STATE;
  if (g.nr < 1 || g.nc < 1) return 0;
  const Resampler fn = s->IntVel == 3 ? Interp1D_Lin : Interp1D_Prol;
  {
    /* Rows: nc nodes onto W columns, the first node at column (w-1)/2. */
    const int p = g.w % 2 == 0 ? 1 : 0;
    Line line(fn, g.nc, g.t, p, p + (g.w - 1) / 2, g.W - 1 - (g.nc - 1) * g.t - (g.w - 1) / 2);
    if (line.length() != g.W) return PREDICT_ERR_PREDICTOR;
    for (int r = 1; r <= g.nr; ++r) {
      std::memcpy(line.in(), G[r] + 1, (size_t)g.nc * sizeof(float));
      line.Run();
      std::memcpy(D[r - 1], line.out(), (size_t)g.W * sizeof(float));
    }
  }
  {
    /* Columns: nr rows onto H rows, the first node at row (h-1)/2. */
    const int p = g.h % 2 == 0 ? 1 : 0;
    Line line(fn, g.nr, g.s, p, g.h / 2, g.H - 1 - (g.nr - 1) * g.s - (g.h - 1) / 2);
    if (line.length() != g.H) return PREDICT_ERR_PREDICTOR;
    for (int c = 0; c < g.W; ++c) {
      float *in = line.in();
      for (int r = 0; r < g.nr; ++r) in[r] = D[r][c];
      line.Run();
      const float *out = line.out();
      for (int r = 0; r < g.H; ++r) D[r][c] = out[r];
    }
  }
  return 0;
}

int Extrapolate_Vel_ZeroPadAD(PIV_State *s) {
  if (!s) return PREDICT_ERR_STATE;
  const int ru = Extrapolate_Vel_ZeroPadADUnaVar(s, s->u, s->uPix);
  const int rv = Extrapolate_Vel_ZeroPadADUnaVar(s, s->v, s->vPix);
  return (ru != 0 || rv != 0) ? PREDICT_ERR_PREDICTOR : 0;
}

int Extrapolate_Vel_BSpline2D(PIV_State *s, int degree) {
  Geometry g;
  if (!ReadGeometry(s, g)) return PREDICT_ERR_STATE;
  if (degree < 2 || degree > 20) return PREDICT_ERR_DEGREE;
  const float *cu = PackGrid(s->u, g.nr, g.nc);
  const float *cv = PackGrid(s->v, g.nr, g.nc);
  if (SamplesToCoefficients(s->u[0], g.nc, g.nr, degree) != 0) return PREDICT_ERR_PREDICTOR;
  if (SamplesToCoefficients(s->v[0], g.nc, g.nr, degree) != 0) return PREDICT_ERR_PREDICTOR;
  if (g.nr < 2 || g.nc < 2) return 0;
  /* Pixel positions in grid steps from node 1: one per column and one per
   * row, so the fields are evaluated on a tensor grid. */
  const float x0 = (float)(g.w - 1) * 0.5f, y0 = (float)(g.h - 1) * 0.5f;
  std::vector<float> X((size_t)g.W), Y((size_t)g.H);
  for (int j = 0; j < g.W; ++j) X[j] = ((float)j - x0) / (float)g.t;
  for (int i = 0; i < g.H; ++i) Y[i] = ((float)i - y0) / (float)g.s;
  kyBSplineEvalGridPair(cu, cv, g.nc, g.nr, degree, X.data(), g.W, Y.data(), g.H, s->uPix,
                        s->vPix);
  return 0;
}

}  // extern "C"
