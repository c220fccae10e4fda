/* Tables of the Tecplot readers: header strings and field arrays, their
 * allocation and release. */
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/amalloc.h"
#include "core/tecplot.h"

namespace {

/* Largest element count of one field array (with its border rows and
 * columns); beyond it the sizes are rejected rather than overflowing. */
constexpr int64_t kMaxArrayElems = INT32_MAX;

/* K = 0 checks a 2-D grid. */
bool gridFits(int I, int J, int K) {
  // K = 0 stands for a 2-D grid, so only a negative K is rejected here.
  if (I < 1 || J < 1 || K < 0) return false;
  // This keeps each I + 2, J + 2 and K + 2 below int overflow.
  if (I > INT_MAX - 2 || J > INT_MAX - 2 || K > INT_MAX - 2) return false;
  // I = J = 46339 gives 46341 * 46341 = 2,147,488,281 elements, above INT32_MAX, so the grid is
  // rejected.
  const int64_t ij = (int64_t)(I + 2) * (int64_t)(J + 2);
  if (ij > kMaxArrayElems) return false;
  return K == 0 || ij * (int64_t)(K + 2) <= kMaxArrayElems;
}

void freeNames(char **names, int nvar) {
  if (!names) return;
  // The table came from calloc, so the entries a failed allocation left unfilled are null and
  // std::free skips them.
  for (int k = 0; k < nvar + 2; ++k) std::free(names[k]);
  std::free(names);
}

template <typename T>
void freeVars(T *vars, int nvar) {
  if (!vars) return;
  for (int v = 0; v < nvar; ++v) handmade_aligned_free(vars[v]);
  std::free(vars);
}

}  // namespace

int AllocTecinputStringhe(char ***names, int nvar) {
  if (!names) return TEC_ERR_ALLOC_ARGS;
  *names = nullptr;
  if (nvar < 0 || nvar > INT_MAX - 2) return TEC_ERR_ALLOC_ARGS;
  char **tab = static_cast<char **>(std::calloc((size_t)nvar + 2, sizeof(char *)));
  if (!tab) return TEC_ERR_MEMORY;
  for (int k = 0; k < nvar + 2; ++k) {
    // Each string is zeroed, so a header string that is never filled reads as empty.
    tab[k] = static_cast<char *>(std::calloc(MAX_CHAR, 1));
    if (!tab[k]) {
      freeNames(tab, nvar);
      return TEC_ERR_MEMORY;
    }
  }
  *names = tab;
  return 0;
}

int AllocTecinputVaria(float ****vars, int nvar, int I, int J) {
  if (!vars) return TEC_ERR_ALLOC_ARGS;
  *vars = nullptr;
  if (nvar < 0 || !gridFits(I, J, 0)) return TEC_ERR_ALLOC_ARGS;
  // At least one entry is requested so that nvar = 0 still yields a table pointer, rather than a
  // null result from calloc(0) that would look like no memory.
  float ***tab = static_cast<float ***>(std::calloc(nvar > 0 ? (size_t)nvar : 1, sizeof(float **)));
  if (!tab) return TEC_ERR_MEMORY;
  for (int v = 0; v < nvar; ++v) {
    // J + 2 rows of I + 2 values hold the 1-based grid with a border row and column on each side.
    tab[v] = KyAlloc2D<float>(J + 2, I + 2);
    if (!tab[v]) {
      freeVars(tab, nvar);
      return TEC_ERR_MEMORY;
    }
  }
  *vars = tab;
  return 0;
}

int AllocTecinputVaria3D(float *****vars, int nvar, int I, int J, int K) {
  if (!vars) return TEC_ERR_ALLOC_ARGS;
  *vars = nullptr;
  // K < 1 is rejected here because gridFits takes K = 0 as a 2-D grid.
  if (nvar < 0 || K < 1 || !gridFits(I, J, K)) return TEC_ERR_ALLOC_ARGS;
  float ****tab =
      static_cast<float ****>(std::calloc(nvar > 0 ? (size_t)nvar : 1, sizeof(float ***)));
  if (!tab) return TEC_ERR_MEMORY;
  for (int v = 0; v < nvar; ++v) {
    tab[v] = KyAlloc3D<float>(J + 2, I + 2, K + 2);
    if (!tab[v]) {
      freeVars(tab, nvar);
      return TEC_ERR_MEMORY;
    }
  }
  *vars = tab;
  return 0;
}

int DeallocTecinputStrighe(char **names, int nvar) {
  freeNames(names, nvar);
  return 0;
}

int DeallocTecinput(char **names, float ***vars, int nvar) {
  freeNames(names, nvar);
  freeVars(vars, nvar);
  return 0;
}

int DeallocTecinput3D(char **names, float ****vars, int nvar) {
  freeNames(names, nvar);
  freeVars(vars, nvar);
  return 0;
}

int ErrTecinput(char **names, float ***vars, int nvar, FILE *f, int code) {
  if (f) std::fclose(f);
  // The code is passed back so that a reader can release everything and return in one statement.
  DeallocTecinput(names, vars, nvar);
  return code;
}

int ErrTecinput3D(char **names, float ****vars, int nvar, FILE *f, int code) {
  if (f) std::fclose(f);
  DeallocTecinput3D(names, vars, nvar);
  return code;
}
