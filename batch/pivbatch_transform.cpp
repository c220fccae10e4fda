/* Kovra - 2D batch run: rotation, mirroring, sign and shift of a result.
 *
 * The forward transform is a permutation of the grid elements (the border
 * row and column 0 and NRig + 1 / NCol + 1 included) with a change of the
 * velocity components, so its inverse is computed by running the same
 * element map and scattering instead of gathering: exact for every
 * orientation, mirroring and sign. */
#include <string.h>

#include "core/amalloc.h"
#include "batch/pivbatch.h"

namespace {

struct Map {
  int R, M, S;         /* forward rotation, mirroring, sign */
  int nRig, nCol;      /* sizes of the transformed (new) grid */
  bool odd() const { return (R & 1) != 0; }
  /* Element (r, c) of the untransformed grid that lands on new (i, j). */
  void source(int i, int j, int *r, int *c) const {
    if (odd()) {
      bool r3 = R == 3;
      *r = (r3 != ((M & 2) != 0)) ? nCol + 1 - j : j;
      *c = (r3 != ((M & 1) != 0)) ? i : nRig + 1 - i;
    } else {
      bool r2 = R == 2;
      *r = (r2 != ((M & 1) != 0)) ? nRig + 1 - i : i;
      *c = (r2 != ((M & 2) != 0)) ? nCol + 1 - j : j;
    }
  }
  /* new u = ku * (odd ? old v : old u), new v = kv * (odd ? old u : old v) */
  void factors(float *ku, float *kv) const {
    float su = (S & 1) ? -1.0f : 1.0f, sv = (S & 2) ? -1.0f : 1.0f;
    if (odd()) {
      *ku = R == 3 ? -sv : sv;
      *kv = R == 3 ? su : -su;
    } else {
      *ku = R == 2 ? -su : su;
      *kv = R == 2 ? -sv : sv;
    }
  }
};

void shift(Vok_Real **m, int nRig, int nCol, float d) {
  if (m == nullptr) return;
  for (int i = 0; i <= nRig + 1; ++i)
    for (int j = 0; j <= nCol + 1; ++j) m[i][j] += d;
}

struct NewSet {
  Vok_Real **u = nullptr, **v = nullptr, **sn = nullptr, **Info = nullptr, **x = nullptr,
           **y = nullptr, **FCl = nullptr;
  Vok_Real ***all[7] = {&u, &v, &sn, &Info, &x, &y, &FCl};
  void release() {
    for (auto p : all) KyFree(*p);
  }
};

}  // namespace

int RotateMirrorSignVel(OutputVar *o, const PivCfgTransform *t) {
  if (o == nullptr || t == nullptr) return PIVBATCH_ERR_NULL;
  const bool inverse = t->Segno < 0;
  const float m = inverse ? -1.0f : 1.0f;
  const float dy = t->FlagTraslaY ? m * (float)t->RigaPart : 0.0f;
  const float dx = t->FlagTraslaX ? m * (float)t->ColPart : 0.0f;

  /* Forward: the shift comes first, in the untransformed grid. */
  if (!inverse) {
    if (dy != 0.0f) shift(o->y, o->NRig, o->NCol, dy);
    if (dx != 0.0f) shift(o->x, o->NRig, o->NCol, dx);
  }
  const int R = t->RotVel & 3, M = t->Mirror & 3, S = t->SegnoVel & 3;
  if (R != 0 || M != 0 || S != 0) {
    Map map;
    /* The inverse record names the inverse rotation: back to the forward. */
    map.R = (inverse && (R & 1)) ? 4 - R : R;
    map.M = M;
    map.S = S;
    const bool odd = map.odd();
    /* Sizes of the grid before and after the forward transform. */
    int oldRig = o->NRig, oldCol = o->NCol;
    int newRig = odd ? oldCol : oldRig, newCol = odd ? oldRig : oldCol;
    if (inverse) {
      newRig = o->NRig;
      newCol = o->NCol;
      oldRig = odd ? newCol : newRig;
      oldCol = odd ? newRig : newCol;
    }
    map.nRig = newRig;
    map.nCol = newCol;
    const int outRig = inverse ? oldRig : newRig, outCol = inverse ? oldCol : newCol;

    /* One coordinate alone cannot be transposed into the other. */
    if (odd && (o->x == nullptr) != (o->y == nullptr)) return PIVBATCH_ERR_FIELD;
    NewSet n;
    Vok_Real **src[7] = {o->u, o->v, o->sn, o->Info, o->x, o->y, o->FCl};
    for (int k = 0; k < 7; ++k) {
      if (src[k] == nullptr) continue;
      *n.all[k] = KyAlloc2D<Vok_Real>(outRig + 2, outCol + 2);
      if (*n.all[k] == nullptr) {
        n.release();
        return PIVBATCH_ERR_MEMORY;
      }
    }
    float ku, kv;
    map.factors(&ku, &kv);
    const bool haveUV = o->u != nullptr && o->v != nullptr;
    for (int i = 0; i <= newRig + 1; ++i)
      for (int j = 0; j <= newCol + 1; ++j) {
        int r, c;
        map.source(i, j, &r, &c);
        if (!inverse) {
          if (haveUV) {
            n.u[i][j] = ku * (odd ? o->v[r][c] : o->u[r][c]);
            n.v[i][j] = kv * (odd ? o->u[r][c] : o->v[r][c]);
          }
          if (o->sn) n.sn[i][j] = o->sn[r][c];
          if (o->Info) n.Info[i][j] = o->Info[r][c];
          if (o->FCl) n.FCl[i][j] = o->FCl[r][c];
        } else {
          /* ku, kv are +-1: they are their own inverses. */
          if (haveUV) {
            if (odd) {
              n.v[r][c] = ku * o->u[i][j];
              n.u[r][c] = kv * o->v[i][j];
            } else {
              n.u[r][c] = ku * o->u[i][j];
              n.v[r][c] = kv * o->v[i][j];
            }
          }
          if (o->sn) n.sn[r][c] = o->sn[i][j];
          if (o->Info) n.Info[r][c] = o->Info[i][j];
          if (o->FCl) n.FCl[r][c] = o->FCl[i][j];
        }
      }
    /* Coordinates: transposed by the quarter turns, else unchanged. */
    for (int i = 0; i <= outRig + 1; ++i)
      for (int j = 0; j <= outCol + 1; ++j) {
        if (o->x) n.x[i][j] = odd ? o->y[j][i] : o->x[i][j];
        if (o->y) n.y[i][j] = odd ? o->x[j][i] : o->y[i][j];
      }
    FreeOutVarVect(o);
    o->u = n.u;
    o->v = n.v;
    o->sn = n.sn;
    o->Info = n.Info;
    o->x = n.x;
    o->y = n.y;
    o->FCl = n.FCl;
    o->NRig = outRig;
    o->NCol = outCol;
  }
  /* Inverse: the shift is undone last, in the untransformed grid. */
  if (inverse) {
    if (dy != 0.0f) shift(o->y, o->NRig, o->NCol, dy);
    if (dx != 0.0f) shift(o->x, o->NRig, o->NCol, dx);
  }
  return 0;
}
