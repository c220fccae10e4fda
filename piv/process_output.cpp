/* Kovra - engine driver: results, initial field, pass records and lines,
 * correlation statistics. */
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/amalloc.h"
#include "core/cpu_dispatch.h"
#include "core/kylog.h"
#include "core/kyomp.h"
#include "piv/corrloop_priv.h"
#include "piv/process.h"

namespace {

// Frees through handmade_aligned_free and then sets the caller's pointer to nullptr, so the owner
// (an OutputVar field or a state matrix) no longer holds a freed address.
template <typename T>
void freeNull(T *&p) {
  handmade_aligned_free((void *)p);
  p = nullptr;
}

/* Last element of a per-pass vector. */
int lastOf(const int *v, int n) { return v[n - 1]; }

/* A coordinate of the initial field usable as a pixel position. */
bool usableCoord(Vok_Real c) { return std::isfinite(c) && std::fabs(c) < 1.0e8f; }

/* Releases the caller's field matrices and clears them. */
void releaseField(OutputVar *out) {
  freeNull(out->x);
  freeNull(out->y);
  freeNull(out->u);
  freeNull(out->v);
  freeNull(out->sn);
  freeNull(out->FCl);
  freeNull(out->Info);
}

/* Partial sums of FattCorr's rows: eight per quantity, column j in sum
 * j mod 8, for the columns from 0 while eight fit; returns the first column
 * left.  The plain loops below do the same additions one column at a time,
 * the vector versions eight lanes at a time (no fused multiply-add): the
 * same values either way. */
int rowSums(const float *pa, const float *pb, int cols, float *sa, float *sb) {
  // Adds only whole groups of eight columns and returns the first column not added; the caller
  // adds the cols mod 8 remaining columns. Example: cols = 21 returns 16, leaving columns 16..20
  // for partial sums 0..4.
  int j = 0;
  for (; j + 8 <= cols; j += 8)
    for (int k = 0; k < 8; ++k) {
      sa[k] += pa[j + k];
      sb[k] += pb[j + k];
    }
  return j;
}

int rowProducts(const float *pa, const float *pb, int cols, float ma, float mb, float *sab,
                float *saa, float *sbb) {
  int j = 0;
  for (; j + 8 <= cols; j += 8)
    for (int k = 0; k < 8; ++k) {
      // Centred on the means passed in, which come from KyFcMeans, so every row is centred on the
      // same ma and mb.
      const float da = pa[j + k] - ma, db = pb[j + k] - mb;
      sab[k] += da * db;
      saa[k] += da * da;
      sbb[k] += db * db;
    }
  return j;
}

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) int rowSumsAvx2(const float *pa, const float *pb, int cols,
                                                float *sa, float *sb) {
  // Loads the current partial sums instead of starting from zero, so lane k continues sum k
  // exactly as the plain loop would.
  __m256 va = _mm256_loadu_ps(sa), vb = _mm256_loadu_ps(sb);
  int j = 0;
  for (; j + 8 <= cols; j += 8) {
    va = _mm256_add_ps(va, _mm256_loadu_ps(pa + j));
    vb = _mm256_add_ps(vb, _mm256_loadu_ps(pb + j));
  }
  // Writes the eight lanes back to the caller's partial sums, which the scalar tail then extends.
  _mm256_storeu_ps(sa, va);
  _mm256_storeu_ps(sb, vb);
  return j;
}

__attribute__((target("avx2"))) int rowProductsAvx2(const float *pa, const float *pb, int cols,
                                                    float ma, float mb, float *sab, float *saa,
                                                    float *sbb) {
  // Broadcasts each mean to all eight lanes, so every lane subtracts the same mean as the scalar
  // version.
  const __m256 vma = _mm256_set1_ps(ma), vmb = _mm256_set1_ps(mb);
  __m256 vab = _mm256_loadu_ps(sab), vaa = _mm256_loadu_ps(saa), vbb = _mm256_loadu_ps(sbb);
  int j = 0;
  for (; j + 8 <= cols; j += 8) {
    const __m256 da = _mm256_sub_ps(_mm256_loadu_ps(pa + j), vma);
    const __m256 db = _mm256_sub_ps(_mm256_loadu_ps(pb + j), vmb);
    vab = _mm256_add_ps(vab, _mm256_mul_ps(da, db));
    vaa = _mm256_add_ps(vaa, _mm256_mul_ps(da, da));
    vbb = _mm256_add_ps(vbb, _mm256_mul_ps(db, db));
  }
  _mm256_storeu_ps(sab, vab);
  _mm256_storeu_ps(saa, vaa);
  _mm256_storeu_ps(sbb, vbb);
  return j;
}
#endif

}  // namespace

// Returns false only when the per-row buffers cannot be allocated. Null or empty input is not an
// error: the result is true with active false and fc 0, and every later step then returns at once.
bool KyFcPrepare(KyFcScratch &sc, Vok_Real **a, Vok_Real **b, int rows, int cols) {
  sc.active = false;
  sc.fc = 0.0f;
  if (a == nullptr || b == nullptr || rows < 1 || cols < 1) return true;
  try {
    // One zeroed entry per row in each of the five buffers, so each row's results have their own
    // slot.
    for (std::vector<float> *v : {&sc.ra, &sc.rb, &sc.rab, &sc.raa, &sc.rbb}) v->assign((size_t)rows, 0.0f);
  } catch (const std::bad_alloc &) {
    return false;
  }
  sc.active = true;
  return true;
}

/* Single-precision sums.  Each row is summed in kPart interleaved partial
 * sums (column j goes to sum j mod kPart) added in order at the end of the
 * row, which lets the loop use vector registers; the row sums are made in
 * parallel and added in row order by one thread (the others wait at the
 * barrier of the 'single'): the result is the same for every thread count
 * and processor. */
constexpr int kPartFc = 8;

// Writes only entry i of ra and rb, so threads that handle different rows never write the same
// slot.
void KyFcRowSums(Vok_Real **a, Vok_Real **b, int i, int cols, KyFcScratch &sc) {
  constexpr int kPart = kPartFc;
  const float *pa = a[i], *pb = b[i];
  float sa[kPart] = {}, sb[kPart] = {};
#if defined(__GNUC__) && defined(__x86_64__)
  int j = kyCpuAvx2() ? rowSumsAvx2(pa, pb, cols, sa, sb) : rowSums(pa, pb, cols, sa, sb);
#else
  int j = rowSums(pa, pb, cols, sa, sb);
#endif
  // The tail columns go to sums 0, 1, … in turn; j is a multiple of 8 here, so column j still
  // lands in sum j mod 8, as in the grouped part.
  for (int k = 0; j < cols; ++j, ++k) {
    sa[k] += pa[j];
    sb[k] += pb[j];
  }
  // The eight partial sums are added in the fixed order 0..7, so the row total is the same for the
  // AVX2 and plain paths.
  float ta = 0.0f, tb = 0.0f;
  for (int k = 0; k < kPart; ++k) {
    ta += sa[k];
    tb += sb[k];
  }
  sc.ra[(size_t)i] = ta;
  sc.rb[(size_t)i] = tb;
}

// Must be reached by every thread of an enclosing team. The omp for splits the rows, and its
// implied barrier makes all row sums ready before KyCorrFactorFromRowSums reads them.
void KyFattCorrInTeam(Vok_Real **a, Vok_Real **b, int rows, int cols, KyFcScratch &sc) {
  if (!sc.active) return;
#pragma omp for schedule(static)
  for (int i = 0; i < rows; ++i) KyFcRowSums(a, b, i, cols, sc);
  KyCorrFactorFromRowSums(a, b, rows, cols, sc);
}

/* The two means from the row sums, added in row order. */
void KyFcMeans(const KyFcScratch &sc, int rows, int cols, float *ma, float *mb) {
  float sa = 0.0f, sb = 0.0f;
  for (int i = 0; i < rows; ++i) {
    sa += sc.ra[(size_t)i];
    sb += sc.rb[(size_t)i];
  }
  // The element count is formed in float. Example: 64 x 64 gives n = 4096.
  const float n = (float)rows * (float)cols;
  *ma = sa / n;
  *mb = sb / n;
}

/* The centred products of row i (the same partial sums as the row sums). */
void KyFcRowProducts(Vok_Real **a, Vok_Real **b, int i, int cols, float ma, float mb,
                     KyFcScratch &sc) {
  constexpr int kPart = kPartFc;
  const float *pa = a[i], *pb = b[i];
  float sab[kPart] = {}, saa[kPart] = {}, sbb[kPart] = {};
  auto add = [&](int k, float va, float vb) {
    const float da = va - ma, db = vb - mb;
    sab[k] += da * db;
    saa[k] += da * da;
    sbb[k] += db * db;
  };
#if defined(__GNUC__) && defined(__x86_64__)
  int j = kyCpuAvx2() ? rowProductsAvx2(pa, pb, cols, ma, mb, sab, saa, sbb)
                      : rowProducts(pa, pb, cols, ma, mb, sab, saa, sbb);
#else
  int j = rowProducts(pa, pb, cols, ma, mb, sab, saa, sbb);
#endif
  for (int k = 0; j < cols; ++j, ++k) add(k, pa[j], pb[j]);
  float tab = 0.0f, taa = 0.0f, tbb = 0.0f;
  for (int k = 0; k < kPart; ++k) {
    tab += sab[k];
    taa += saa[k];
    tbb += sbb[k];
  }
  sc.rab[(size_t)i] = tab;
  sc.raa[(size_t)i] = taa;
  sc.rbb[(size_t)i] = tbb;
}

/* The coefficient from the rows' products, added in row order. */
float KyFcFromProducts(const KyFcScratch &sc, int rows) {
  float sab = 0.0f, saa = 0.0f, sbb = 0.0f;
  for (int i = 0; i < rows; ++i) {
    sab += sc.rab[(size_t)i];
    saa += sc.raa[(size_t)i];
    sbb += sc.rbb[(size_t)i];
  }
  // den is zero when either matrix is constant, and may be NaN or infinite on overflow. Any of
  // these gives 0 instead of a division. Example: sab = 2, saa = 4, sbb = 1 gives den = 2 and a
  // coefficient of 1.
  const float den = std::sqrt(saa * sbb);
  return (!(den > 0.0f) || !std::isfinite(den)) ? 0.0f : sab / den;
}

// Also for the whole team. The first single writes the means to sc.ma and sc.mb, and its closing
// barrier makes them visible before every thread copies them. The barrier of the products loop
// comes before the second single reads the row products.
void KyCorrFactorFromRowSums(Vok_Real **a, Vok_Real **b, int rows, int cols, KyFcScratch &sc) {
  if (!sc.active) return;
#pragma omp single
  KyFcMeans(sc, rows, cols, &sc.ma, &sc.mb);
  const float ma = sc.ma, mb = sc.mb;
#pragma omp for schedule(static)
  for (int i = 0; i < rows; ++i) KyFcRowProducts(a, b, i, cols, ma, mb, sc);
#pragma omp single
  sc.fc = KyFcFromProducts(sc, rows);
}

// Leaves the coefficient unfinished: with nowait there is no barrier here. The team must be
// synchronised before one thread calls KyFcFinish.
void KyFcProductsInTeam(Vok_Real **a, Vok_Real **b, int rows, int cols, KyFcScratch &sc) {
  if (!sc.active) return;
  /* Every thread adds the row sums itself, in the same order: the same
   * means in every thread without a 'single' and its barrier. */
  float ma, mb;
  KyFcMeans(sc, rows, cols, &ma, &mb);
#pragma omp for schedule(static) nowait
  for (int i = 0; i < rows; ++i) KyFcRowProducts(a, b, i, cols, ma, mb, sc);
}

// Also fills sc.ma and sc.mb, which KyFcProductsInTeam kept only in each thread's locals.
void KyFcFinish(KyFcScratch &sc, int rows, int cols) {
  if (!sc.active) return;
  KyFcMeans(sc, rows, cols, &sc.ma, &sc.mb);
  sc.fc = KyFcFromProducts(sc, rows);
}

KY_EXTERN_C_BEGIN

Vok_Real FattCorr(Vok_Real **a, Vok_Real **b, int rows, int cols) {
  // Correlation coefficient of the two matrices over rows 0..rows-1 and columns 0..cols-1. It is 0
  // on null or empty input, failed allocation or zero variance.
  KyFcScratch sc;
  if (!KyFcPrepare(sc, a, b, rows, cols)) return 0.0f;
  if (!sc.active) return 0.0f;
#pragma omp parallel default(none) shared(a, b, rows, cols, sc) num_threads(KyOmpTeamAll())
  KyFattCorrInTeam(a, b, rows, cols, sc);
  return sc.fc;
}

// Uses one-based indices 1..rows and 1..cols, unlike FattCorr, and sums in float on one thread.
// Example: the values 1, 2, 3 and 4 give 2.5.
Vok_Real Evaluate_Avg1(Vok_Real **m, int rows, int cols) {
  if (m == nullptr || rows < 1 || cols < 1) return 0.0f;
  float s = 0.0f;
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) s += m[i][j];
  return s / ((float)rows * (float)cols);
}

int InitProcessingData(ProcData *pd) {
  if (pd == nullptr) return PIV_ERR_NULL;
  // Zeroes every count and sets every pointer to null, so the record starts with no pass entries.
  std::memset(pd, 0, sizeof(*pd));
  return 0;
}

// Moves the result matrices from the state into out. The state keeps nullptr for each moved
// matrix, so out becomes their only holder.
int CopiaDati(PIV_State *s, OutputVar *out) {
  out->sn = s->sn;
  out->FCl = s->FCl;
  out->Info = s->Info;
  out->x = s->x;
  out->y = s->y;
  s->sn = s->FCl = s->Info = s->x = s->y = nullptr;

  const int nr = s->NRig, nc = s->NCol;
  // With adaptive windows, sn is overwritten with the per-point half size of the adaptive window.
  if (s->flagAdaptive >= 1)
    for (int i = 1; i <= nr; ++i)
      for (int j = 1; j <= nc; ++j) out->sn[i][j] = s->SemiDimAdapt[i][j];

  out->NVect = s->NVect;
  out->HCella = s->HCella;
  out->WCella = s->WCella;
  out->Fc = s->Fc;

  // Info is rescaled by InfoSi and offset by InfoNo only when these differ from 1 and 0 by more
  // than 0.001.
  if (std::fabs(s->InfoSi - 1.0f) > 0.001f || std::fabs(s->InfoNo) > 0.001f)
    for (int i = 1; i <= nr; ++i)
      for (int j = 1; j <= nc; ++j) out->Info[i][j] = out->Info[i][j] * s->InfoSi + s->InfoNo;

  // Turns a pixel displacement per image pair into a velocity. Example: dt = 10 and RisX = 2 give
  // ku = 1e6 / 2000 = 500.
  const float ku = 1.0e6f / (s->dt * s->RisX * 100.0f);
  const float kv = 1.0e6f / (s->dt * s->RisY * 100.0f);

  if (s->FlagPixel != 1) {
    out->u = s->u;
    out->v = s->v;
    s->u = s->v = nullptr;
    out->NCol = nc;
    out->NRig = nr;
    // Positions use the last pass's step, with the window centre at half the effective size.
    // Example: stepW = 16, WCellaEff = 32 and j = 3 give x = 48 / RisX.
    const int stepW = lastOf(s->WOverlapVec, s->numWOverlapVec);
    const int stepH = lastOf(s->HOverlapVec, s->numHOverlapVec);
    for (int i = 1; i <= nr; ++i)
      for (int j = 1; j <= nc; ++j) {
        out->x[i][j] = ((float)((j - 1) * stepW) + 0.5f * (float)s->WCellaEff) / s->RisX;
        out->y[i][j] = ((float)((i - 1) * stepH) + 0.5f * (float)s->HCellaEff) / s->RisY;
        out->u[i][j] *= ku;
        out->v[i][j] *= kv;
      }
  } else {
    // The dense fields are handed over as well: H x W values at pixel centres, stored from index 0
    // and moved to one-based indices below.
    out->u = s->uPix;
    out->v = s->vPix;
    s->uPix = s->vPix = nullptr;
    const int H = s->ImgH, W = s->ImgW;
    out->NCol = W;
    out->NRig = H;
    for (int i = 1; i <= H; ++i)
      for (int j = 1; j <= W; ++j) {
        out->x[i][j] = ((float)(j - 1) + 0.5f) / s->RisX;
        out->y[i][j] = ((float)(i - 1) + 0.5f) / s->RisY;
      }
    /* Shift by one row and one column, from the end backwards so that every
     * value is read before it is overwritten. */
    for (int i = H; i >= 1; --i)
      for (int j = W; j >= 1; --j) {
        // Example: the value at [0][0] moves to [1][1], the first data element of a one-based
        // matrix.
        out->u[i][j] = ku * out->u[i - 1][j - 1];
        out->v[i][j] = kv * out->v[i - 1][j - 1];
      }
    /* Row 0 and column 0 carry no data; the spare row and column neither. */
    for (Vok_Real **m : {out->u, out->v}) {
      for (int j = 0; j <= W + 1; ++j) m[0][j] = m[H + 1][j] = 0.0f;
      for (int i = 0; i <= H + 1; ++i) m[i][0] = m[i][W + 1] = 0.0f;
    }
  }
  return 0;
}

int InserisciDati(PIV_State *s, OutputVar *out) {
  // Loads a caller's starting field into the state. The grid step and effective window come from
  // the first two diagonal points, and a field larger than the final grid is rejected. The
  // velocities are turned back into pixel displacements, and out's matrices are released in every
  // case.
  int code = 0;
  const int nr = out->NRig, nc = out->NCol;
  // Records the pass the run starts from, so the remaining-time estimate in WriteInfo counts
  // passes from here.
  s->ItIniz = s->ItAtt;
  if (nr < 2 || nc < 2 || out->x == nullptr || out->y == nullptr || out->u == nullptr || out->v == nullptr ||
      !usableCoord(out->x[1][1]) || !usableCoord(out->x[2][2]) || !usableCoord(out->y[1][1]) ||
      !usableCoord(out->y[2][2])) {
    code = PIV_ERR_INITIAL_FIELD;
  } else {
    // The casts truncate. Example: x[1][1] = 16 and x[2][2] = 32 give wo = 16 and wce = 32.
    const int wo = (int)(out->x[2][2] - out->x[1][1]);
    const int ho = (int)(out->y[2][2] - out->y[1][1]);
    const int wce = (int)(2.0f * out->x[1][1]);
    const int hce = (int)(2.0f * out->y[1][1]);
    int gr = 0, gc = 0;
    // A field with more columns than gc + 1 or more rows than gr + 1 is rejected.
    if (wo < 1 || ho < 1 || wce < 1 || hce < 1 || CalcGrigliaFinale(s, &gr, &gc) != 0 || nc > gc + 1 ||
        nr > gr + 1) {
      code = PIV_ERR_INITIAL_FIELD;
    } else {
      s->NRig = nr;
      s->NCol = nc;
      s->WOverlap = wo;
      s->HOverlap = ho;
      s->WCellaEff = wce;
      s->HCellaEff = hce;
      // The inverse of CopiaDati's ku. Example: dt = 10 and RisX = 2 give 0.002, which is 1/500.
      const float fu = s->dt * s->RisX * 100.0f * 1.0e-6f;
      const float fv = s->dt * s->RisY * 100.0f * 1.0e-6f;
      for (int i = 1; i <= nr; ++i)
        for (int j = 1; j <= nc; ++j) {
          s->u[i][j] = out->u[i][j] * fu;
          s->v[i][j] = out->v[i][j] * fv;
        }
    }
  }
  // Runs on success and on failure alike: the caller's field is always consumed.
  releaseField(out);
  return code;
}

// flagLog bit 1 writes the table line to the console, bit 2 writes it to the log, and bit 4 writes
// a comma-separated line to the log. A line that would be truncated is not written and yields
// PIV_ERR_LINE_LONG.
int WriteInfoInternal(const char *name, const ProcData *pd, int i, int first, int flagLog) {
  if (flagLog == 0 || pd == nullptr || i < 0 || i >= pd->NumIt) return PIV_ERR_NO_ENTRY;
  char buf[MAX_CHAR];
  int res = 0;
  if (first && (flagLog & 3)) {
    std::snprintf(buf, sizeof buf,
                  "It    Wi      #Wi        #Vet/#Tot      %%     FC     FCMedia   cc%%   NR%% Cap%%  We DC 2C");
    if (flagLog & 1) VideoOut(buf);
    if (flagLog & 2) LogProveOut(buf);
  }
  const int W = pd->W[i], H = pd->H[i];
  const int tot = W * H;
  // p turns counts into percentages of the grid, and an empty grid gives 0 instead of dividing.
  // Example: 40 x 30 = 1200 points with 1140 vectors gives 95.0.
  const double p = tot != 0 ? 100.0 / (double)tot : 0.0;
  const int we = pd->FlagWindowing[i], dc = pd->FlagDirectCorr[i];
  // Same rule as passValues' FlagDoCo: windowing forces the two-correlation flag on.
  const int c2 = we != 0 ? 1 : (dc != 0);
  if (flagLog & 3) {
    const int n = std::snprintf(buf, sizeof buf,
                                "%3d %3dx%-3d %4dx%-4d %7d/%-7d %5.1f %7.6f %7.6f %4.1f %4.1f %4.1f  %2d %2d %2d",
                                pd->It[i], pd->WCella[i], pd->HCella[i], W, H, pd->NVect[i], tot,
                                p * pd->NVect[i], (double)pd->Fc[i], (double)pd->FcMedia[i],
                                p * pd->ContErorreDc[i], p * pd->ContRemNoise[i], p * pd->ContCap[i], we, dc, c2);
    if (n < 0 || n >= (int)sizeof buf) {
      res = PIV_ERR_LINE_LONG;
    } else {
      if (flagLog & 1) VideoOut(buf);
      if (flagLog & 2) LogProveOut(buf);
    }
  }
  if (flagLog & 4) {
    int n;
    if (name != nullptr)
      n = std::snprintf(buf, sizeof buf, "%s,%d,%d,%d,%d,%d,%d,%d,%g,%g,%g,%g,%g,%g,%2d,%2d,%2d", name, pd->It[i],
                        pd->WCella[i], pd->HCella[i], W, H, pd->NVect[i], tot, p * pd->NVect[i], (double)pd->Fc[i],
                        (double)pd->FcMedia[i], p * pd->ContErorreDc[i], p * pd->ContRemNoise[i],
                        p * pd->ContCap[i], we, dc, c2);
    else
      n = std::snprintf(buf, sizeof buf, "%d,%d,%d,%d,%d,%d,%d,%g,%g,%g,%g,%g,%g,%2d,%2d,%2d", pd->It[i],
                        pd->WCella[i], pd->HCella[i], W, H, pd->NVect[i], tot, p * pd->NVect[i], (double)pd->Fc[i],
                        (double)pd->FcMedia[i], p * pd->ContErorreDc[i], p * pd->ContRemNoise[i],
                        p * pd->ContCap[i], we, dc, c2);
    if (n < 0 || n >= (int)sizeof buf)
      res = PIV_ERR_LINE_LONG;
    else
      LogProveOut(buf);
  }
  return res;
}

int WriteInfo(PIV_State *s, OutputVar *out, int first) {
  // ItAtt starts at 1 - numInitIt, so the first pass has i = 0. Example: numInitIt = 2 gives ItAtt
  // -1, 0, 1 for entries 0, 1, 2.
  const int i = s->ItAtt + s->numInitIt - 1;
  ProcData *pd = &out->Proc;
  if (i >= 0 && i < pd->NumIt && pd->It != nullptr) {
    pd->It[i] = s->ItAtt;
    pd->WCella[i] = s->WCella;
    pd->HCella[i] = s->HCella;
    pd->W[i] = s->NCol;
    pd->H[i] = s->NRig;
    pd->NVect[i] = s->NVect;
    pd->ContErorreDc[i] = s->ContErorreDc;
    pd->ContRemNoise[i] = s->ContRemNoise;
    pd->ContCap[i] = s->ContCap;
    pd->FlagDirectCorr[i] = s->FlagDirectCorr;
    pd->FlagWindowing[i] = s->FlagWindowing;
    pd->Fc[i] = s->Fc;
    pd->FcMedia[i] = s->FcMedia;
  }
  // Any thread may fill the record, but only thread 0 of the team prints.
  if (omp_get_thread_num() != 0) return 0;
  if (s->OutVideo != nullptr && s->OutLog != nullptr)
    WriteInfoInternal(s->NomeFile, pd, i, first, (int)(s->FlagLog & 0x7fffffff));
  if (s->FlagTempi) {
    // Each time is printed as a percentage of the total T.
    const double T = out->tInit + out->tDistorte + out->tValid + out->tProc + out->tExtrVel;
    const double k = T > 0.0 ? 100.0 / T : 0.0;
    char tt[32], tm[32], buf[MAX_CHAR];
    DoubleSecToTime(tt, T);
    // The remaining time scales the time spent by the passes still to run. Example: T = 30 s with
    // d = 3 and NIterazioni = 10 gives 70 s.
    const int d = s->ItAtt - s->ItIniz;
    DoubleSecToTime(tm, d != 0 ? T * (double)(s->NIterazioni - d) / (double)d : 0.0);
    std::printf("    tInit tDistorte    tValid     tProc  tExtrVel    tot    Manca\n");
    std::snprintf(buf, sizeof buf, "%9g %9g %9g %9g %9g %s", k * out->tInit, k * out->tDistorte, k * out->tValid,
                  k * out->tProc, k * out->tExtrVel, tt);
    std::printf("%s", buf);
    std::printf(" %s\n\n", tm);
    std::fflush(stdout);
  }
  return 0;
}

KY_EXTERN_C_END
