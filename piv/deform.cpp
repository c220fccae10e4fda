/* Image deformation and straightening between passes. */
#include "piv/deform.h"

#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/kyomp.h"
#include "kernels/resample.h"
#include "piv/datiproc.h"

namespace {

/* Image point given to pixels whose camera model wrote nothing: far outside
 * every image, so the kernels give their outside value. */
constexpr double kUnmapped = -1.0e7;

/* Row sums of both input images (row k of ImgInA for k < H, else row
 * k - H of ImgInB), in double, as work shared by the threads of the
 * enclosing region; then one thread adds them in row order, so that the
 * means (and the fill values made from them) do not depend on the number
 * of threads; mA, mB (when given) take the means in single precision.
 * Ends on the barrier of the 'single'. */
void ImageMeansInTeam(PIV_State *s, double *rows, Vok_Real *mA = nullptr, Vok_Real *mB = nullptr) {
  const int H = s->ImgH, W = s->ImgW;
  Vok_Real **imgs[2] = {s->ImgInA, s->ImgInB};
#pragma omp for schedule(static)
  for (int k = 0; k < 2 * H; ++k) {
    const Vok_Real *r = imgs[k / H][k % H];
    double row = 0.0;
#pragma omp simd reduction(+ : row)
    for (int j = 0; j < W; ++j) row += r[j];
    rows[(size_t)k] = row;
  }
#pragma omp single
  {
    double sum[2] = {0.0, 0.0};
    for (int k = 0; k < 2 * H; ++k) sum[k / H] += rows[(size_t)k];
    s->MediaInA = sum[0] / ((double)H * (double)W);
    s->MediaInB = sum[1] / ((double)H * (double)W);
    if (mA) *mA = (Vok_Real)s->MediaInA;
    if (mB) *mB = (Vok_Real)s->MediaInB;
  }
}

/* Means of both input images, in double (ImageMeansInTeam in a region of its
 * own).  The input images do not change during a run: made once, by the
 * first pass that needs them. */
void ImageMeans(PIV_State *s) {
  if (s->MedieIn) return;
  const int H = s->ImgH, W = s->ImgW;
  s->MediaInA = s->MediaInB = 0.0;
  s->MedieIn = 1;
  if (H < 1 || W < 1) return;
  std::vector<double> rows(2 * (size_t)H);
#pragma omp parallel num_threads(KyOmpTeamAll())
  ImageMeansInTeam(s, rows.data());
}

/* After a B-spline deformation of both exposures: a working pixel whose
 * source position lies outside the sampled part of its source image (rows
 * 0 .. H-1, columns 0 .. W-1) in either exposure holds no measurement. The
 * B-spline kernels extend the source there by mirroring it, which puts
 * mirrored particle images into one exposure with no partner in the other:
 * false pairs a pixel or two from the true peak in every window on the
 * image border (and a particle cut by the border in one exposure only).
 * Both working images take the mean of their source image at such pixels, so
 * the window normalisation removes them from the correlation alike; pixels
 * whose two source positions lie inside are left as the kernel made them. */
struct BorderMask {
  PIV_State *s;
  Vok_Real mA, mB; /* means of the two source images */
};

/* Whether the border mask applies to the state's arrays. */
bool maskApplies(const PIV_State *s) {
  return s->ImgH >= 1 && s->ImgW >= 1 && s->ImgHMem == s->ImgH && s->ImgWMem == s->ImgW &&
         s->uPix && s->vPix;
}

BorderMask prepareMask(PIV_State *s) {
  ImageMeans(s);
  return BorderMask{s, (Vok_Real)s->MediaInA, (Vok_Real)s->MediaInB};
}

/* The mask on row i of both working images (ctx: a BorderMask). */
void maskRow(int i, void *ctx) {
  const BorderMask &m = *static_cast<const BorderMask *>(ctx);
  PIV_State *s = m.s;
  const int W = s->ImgW;
  const Vok_Real mA = m.mA, mB = m.mB;
  const Vok_Real xMax = (Vok_Real)(W - 1), yMax = (Vok_Real)(s->ImgH - 1);
  const Vok_Real *u = s->uPix[i], *v = s->vPix[i];
  Vok_Real *a = s->ImgLavA[i], *b = s->ImgLavB[i];
  const Vok_Real fi = (Vok_Real)i;
  int j = 0;
#if defined(__SSE2__)
  /* Four pixels at a time: the same positions and tests, as masks. */
  const __m128 zero = _mm_setzero_ps(), xM = _mm_set1_ps(xMax), yM = _mm_set1_ps(yMax);
  const __m128 mh = _mm_set1_ps(-0.5f), ph = _mm_set1_ps(0.5f), vi = _mm_set1_ps(fi);
  const __m128 fa = _mm_set1_ps(mA), fb = _mm_set1_ps(mB);
  __m128 fj = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
  const __m128 four = _mm_set1_ps(4.0f);
  for (; j + 4 <= W; j += 4, fj = _mm_add_ps(fj, four)) {
    const __m128 uj = _mm_loadu_ps(u + j), vj = _mm_loadu_ps(v + j);
    const __m128 xa = _mm_add_ps(fj, _mm_mul_ps(mh, uj)), ya = _mm_add_ps(vi, _mm_mul_ps(mh, vj));
    const __m128 xb = _mm_add_ps(fj, _mm_mul_ps(ph, uj)), yb = _mm_add_ps(vi, _mm_mul_ps(ph, vj));
    __m128 out = _mm_or_ps(_mm_cmplt_ps(xa, zero), _mm_cmpgt_ps(xa, xM));
    out = _mm_or_ps(out, _mm_or_ps(_mm_cmplt_ps(ya, zero), _mm_cmpgt_ps(ya, yM)));
    out = _mm_or_ps(out, _mm_or_ps(_mm_cmplt_ps(xb, zero), _mm_cmpgt_ps(xb, xM)));
    out = _mm_or_ps(out, _mm_or_ps(_mm_cmplt_ps(yb, zero), _mm_cmpgt_ps(yb, yM)));
    if (_mm_movemask_ps(out) == 0) continue;
    const __m128 va = _mm_loadu_ps(a + j), vb = _mm_loadu_ps(b + j);
    _mm_storeu_ps(a + j, _mm_or_ps(_mm_and_ps(out, fa), _mm_andnot_ps(out, va)));
    _mm_storeu_ps(b + j, _mm_or_ps(_mm_and_ps(out, fb), _mm_andnot_ps(out, vb)));
  }
#endif
  for (; j < W; ++j) {
    /* The source positions as the kernel forms them (scale -0.5, +0.5). */
    const Vok_Real fj1 = (Vok_Real)j;
    const Vok_Real xa = fj1 + -0.5f * u[j], ya = fi + -0.5f * v[j];
    const Vok_Real xb = fj1 + 0.5f * u[j], yb = fi + 0.5f * v[j];
    const bool fuori = xa < 0.0f || xa > xMax || ya < 0.0f || ya > yMax || xb < 0.0f ||
                       xb > xMax || yb < 0.0f || yb > yMax;
    if (fuori) {
      a[j] = mA;
      b[j] = mB;
    }
  }
}

bool StraighteningReady(const PIV_State *s) {
  const datiproc *d = s->DatiProc;
  return d && d->IntPar && d->cost && d->Cam >= 0 && d->Cam <= 1 && d->cost[d->Cam] && s->DxRad &&
         s->DyRad;
}

/* The row hook of the merged sweep: the mask, then the caller's hook. */
void rowDone(int i, void *ctx) {
  const KyDeformation &d = *static_cast<const KyDeformation *>(ctx);
  if (d.maschera) {
    BorderMask m{d.s, d.mA, d.mB};
    maskRow(i, &m);
  }
  if (d.extra) d.extra(i, d.extraCtx);
}

}  // namespace

bool KyDeformationPrepare(PIV_State *s, int code, KyDeformation &d) {
  if (!s || s->FlagRad || code < 52 || code > 70 || s->ImgH < 1 || s->ImgW < 1) return false;
  if (kyDistBSplinePairCheck(s->ImgH, s->ImgW, s->ImgLavA, s->CoefA, s->ImgLavB, s->CoefB,
                               code - 50) != 0)
    return false;
  d.s = s;
  d.degree = code - 50;
  d.maschera = maskApplies(s);
  d.medie = d.maschera && !s->MedieIn;
  if (d.medie) {
    try {
      d.righe.assign(2 * (size_t)s->ImgH, 0.0);
    } catch (const std::bad_alloc &) {
      return false;
    }
    s->MediaInA = s->MediaInB = 0.0;
    s->MedieIn = 1;
  } else if (d.maschera) {
    d.mA = (Vok_Real)s->MediaInA;
    d.mB = (Vok_Real)s->MediaInB;
  }
  /* The two progress calls of kyDistBSplinePair, on this thread. */
  if (s->Out) {
    s->Out(0.0f, 1, nullptr);
    s->Out(0.0f, 1, nullptr);
  }
  return true;
}

void KyDeformationInTeam(KyDeformation &d) {
  PIV_State *s = d.s;
  if (d.medie) {
    ImageMeansInTeam(s, d.righe.data(), &d.mA, &d.mB); /* ends on a barrier */
  }
  kyDistBSplinePairInTeam(s->ImgH, s->ImgW, s->ImgLavA, s->CoefA, -0.5f, s->ImgLavB, s->CoefB,
                            0.5f, s->ImgHMem, s->ImgWMem, s->uPix, s->vPix, d.degree, rowDone,
                            &d);
}

extern "C" {

int Distorte_ImageUnica(PIV_State *s, Vok_Real **src, Vok_Real **dst, Vok_Real **coef,
                        Vok_Real **dx, Vok_Real **dy, int code, Vok_Real fill, Vok_Real scale) {
  if (!s) return DEFORM_ERR_NULL;
  const int H = s->ImgH, W = s->ImgW, sH = s->ImgHMem, sW = s->ImgWMem;
  const fptrOutPIV cb = s->Out;
  switch (code) {
    case 1:
      Dist_Quad4Simplessi(H, W, dst, src, sH, sW, dx, dy, nullptr, nullptr, cb, fill, scale);
      return 0;
    case 2:
      Dist_BiQuad(H, W, dst, src, sH, sW, dx, dy, nullptr, nullptr, cb, fill, scale);
      return 0;
    case 5:
      Dist_BiLin(H, W, dst, src, sH, sW, dx, dy, nullptr, nullptr, cb, fill, scale);
      return 0;
    case 6:
      Dist_BiCubicMatLab(H, W, dst, src, sH, sW, dx, dy, nullptr, nullptr, cb, fill, scale);
      return 0;
    case 7:
      Dist_BiCubic(H, W, dst, src, sH, sW, dx, dy, nullptr, nullptr, cb, fill, scale);
      return 0;
    case 10:
      Dist_Linear(H, W, dst, coef, sH, sW, dx, dy, nullptr, nullptr, cb, scale);
      return 0;
    default:
      break;
  }
  if (code >= 22 && code <= 40)
    Dist_SincFo2(H, W, dst, src, sH, sW, dx, dy, nullptr, nullptr, cb, code - 20, fill, scale);
  else if (code >= 41 && code <= 50)
    Dist_Sinc2(H, W, dst, src, sH, sW, dx, dy, nullptr, nullptr, cb, code - 40, fill, scale);
  else if (code >= 52 && code <= 70)
    Dist_BSpline(H, W, dst, coef, sH, sW, dx, dy, nullptr, nullptr, cb, code - 50, scale);
  return 0;
}

int CalcoloDxDyPIVALL(PIV_State *s, Vok_Real f) {
  if (!s || !StraighteningReady(s)) return DEFORM_ERR_STRAIGHTENING;
  const datiproc *d = s->DatiProc;
  double *row = d->cost[d->Cam];
  const Vok_Real a = d->PianoLaser[0], b = d->PianoLaser[1], c = d->PianoLaser[2];
  for (int i = 0; i < s->ImgH; ++i) {
    const Vok_Real *u = s->uPix ? s->uPix[i] : nullptr;
    const Vok_Real *v = s->vPix ? s->vPix[i] : nullptr;
    for (int j = 0; j < s->ImgW; ++j) {
      const Vok_Real du = u ? f * u[j] : 0.0f, dv = v ? f * v[j] : 0.0f;
      const Vok_Real x = d->xinf + d->RisxRadd * (du + (Vok_Real)j + 0.5f);
      const Vok_Real y = d->yinf + d->RisyRadd * (dv + (Vok_Real)i + 0.5f);
      const Vok_Real z = a + b * x + c * y;
      double X = kUnmapped, Y = kUnmapped;
      d->IntPar(x, y, z, &X, &Y, row);
      s->DxRad[i][j] = (Vok_Real)X - (Vok_Real)d->ColPart - (Vok_Real)j;
      s->DyRad[i][j] = (Vok_Real)Y - (Vok_Real)d->RigaPart - (Vok_Real)i;
    }
  }
  return 0;
}

int Distorte_Image(PIV_State *s, int code) {
  if (!s) return DEFORM_ERR_NULL;
  if (!s->FlagRad) {
    if (code >= 52 && code <= 70) {
      /* Both exposures in one sweep over the rows, the dense fields read
       * once, and each row masked as soon as both images hold it: the same
       * values as two Dist_BSpline calls followed by the mask over the
       * whole images, with a third of the memory traffic. */
      const bool mask = maskApplies(s);
      BorderMask m{};
      if (mask) m = prepareMask(s);
      kyDistBSplinePair(s->ImgH, s->ImgW, s->ImgLavA, s->CoefA, -0.5f, s->ImgLavB, s->CoefB,
                          0.5f, s->ImgHMem, s->ImgWMem, s->uPix, s->vPix, s->Out, code - 50,
                          mask ? maskRow : nullptr, &m);
      return 0;
    }
    Distorte_ImageUnica(s, s->ImgInA, s->ImgLavA, s->CoefA, s->uPix, s->vPix, code, s->ValFuoriA,
                        -0.5f);
    Distorte_ImageUnica(s, s->ImgInB, s->ImgLavB, s->CoefB, s->uPix, s->vPix, code, s->ValFuoriB,
                        0.5f);
    return 0;
  }
  if (!StraighteningReady(s)) return DEFORM_ERR_STRAIGHTENING;
  CalcoloDxDyPIVALL(s, -0.5f);
  Distorte_ImageUnica(s, s->ImgInA, s->ImgLavA, s->CoefA, s->DxRad, s->DyRad, code, s->ValFuoriA,
                      1.0f);
  CalcoloDxDyPIVALL(s, 0.5f);
  Distorte_ImageUnica(s, s->ImgInB, s->ImgLavB, s->CoefB, s->DxRad, s->DyRad, code, s->ValFuoriB,
                      1.0f);
  return 0;
}

}  // extern "C"
