/* Processing-parameter files: tag dispatch, the five layout readers and the
 * values that the older layouts derive. */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "core/cfgreader.h"
#include "batch/cfgproc.h"

namespace {

/* Longest derived vector accepted (a pass schedule far beyond any run). */
constexpr int64_t kMaxDerived = 1 << 20;

/* A finite double that a Vok_Real holds without overflowing to infinity. */
bool fitsReal(double d) {
  return std::isfinite(d) && std::fabs(d) <= (double)std::numeric_limits<Vok_Real>::max();
}

/* Value lines of one file, with the running line count: `lines` is the
 * number of the last line consumed (the tag line is line 1).  Every method
 * returns 0 or minus the number of the line that failed. */
class CfgLines {
 public:
  explicit CfgLines(FILE *f) : f_(f) {}

  int took(int k) {
    if (k < 0) return -(lines + (-k));
    lines += k;
    return 0;
  }
  /* The line just read was valid syntax but not an acceptable value. */
  int failHere() const { return -lines; }

  int integer(int *dst) { return took(LeggiCfgInt(f_, dst)); }
  int real(Vok_Real *dst) { return took(LeggiCfg_Vok_Real(f_, dst)); }
  /* A real kept in double precision for its tests but stored as Vok_Real
   * afterwards: a value beyond the Vok_Real range fails its line. */
  int dbl(double *dst) {
    double d = *dst;
    if (int rc = took(LeggiCfgDouble(f_, &d))) return rc;
    if (!fitsReal(d)) return failHere();
    *dst = d;
    return 0;
  }
  int skip() { return took(LeggiCfgSaltaLinea(f_)); }

  int vector(int **vec, int *n) { return took(LeggiCfgVectInt(f_, vec, n)); }

  /* A vector line that may instead hold a plain integer: *plain tells which
   * form was found, *value holds the integer. */
  int vectorOrPlain(int **vec, int *n, bool *plain, int *value) {
    *plain = false;
    const int k = LeggiCfgVectInt(f_, vec, n);
    if (k > 0) return took(k);
    /* At the end of the file there is no line to re-take. */
    if (std::feof(f_) || LeggiCfgIntBuffer(value) != 1) return took(k);
    *plain = true;
    return took(-k);
  }

  /* A bracketed list of numbers read as doubles, with a count in
   * [minN, maxN]; with allowPlain a plain integer is accepted instead
   * (*plain set, *value the integer). */
  int list(double *out, int minN, int maxN, bool allowPlain = false, bool *plain = nullptr,
           int *value = nullptr) {
    if (plain) *plain = false;
    double *vals = nullptr;
    int n = 0;
    const int k = LeggiCfgVectDouble(f_, &vals, &n);
    if (k < 0) {
      std::free(vals);
      int x = 0;
      if (allowPlain && !std::feof(f_) && LeggiCfgIntBuffer(&x) == 1) {
        *plain = true;
        if (value) *value = x;
        return took(-k);
      }
      return took(k);
    }
    took(k);
    const bool ok = n >= minN && n <= maxN;
    if (ok) std::copy(vals, vals + n, out);
    std::free(vals);
    /* Every element ends up in a Vok_Real or an int field. */
    for (int m = 0; ok && m < n; ++m)
      if (!fitsReal(out[m])) return failHere();
    return ok ? n : failHere();
  }

  int lines = 1;

 private:
  FILE *f_;
};

/* An integer field of a list: rounded half up; values outside the int
 * range make the line unreadable. */
bool roundHalfUp(double x, int *dst) {
  const double r = std::floor(x + 0.5);
  if (!(r >= (double)INT_MIN && r <= (double)INT_MAX)) return false;
  *dst = (int)r;
  return true;
}

/* One scalar line of a fixed sequence. */
struct Field {
  enum Kind { Int, Real, ItAtt } kind;
  void *dst;
};
Field intF(int *p) { return {Field::Int, p}; }
Field realF(Vok_Real *p) { return {Field::Real, p}; }
/* ItAtt: 0 in the file means "no initial field", stored as -1000. */
Field itAttF(int *p) { return {Field::ItAtt, p}; }

int readFields(CfgLines &L, std::initializer_list<Field> fields) {
  for (const Field &fd : fields) {
    int rc;
    if (fd.kind == Field::Real) {
      rc = L.real(static_cast<Vok_Real *>(fd.dst));
    } else {
      int *p = static_cast<int *>(fd.dst);
      rc = L.integer(p);
      if (rc == 0 && fd.kind == Field::ItAtt && *p == 0) *p = -1000;
    }
    if (rc) return rc;
  }
  return 0;
}

int skipLines(CfgLines &L, int n) {
  for (int m = 0; m < n; ++m)
    if (int rc = L.skip()) return rc;
  return 0;
}

int readFourVectors(CfgLines &L, PIV_Input *p) {
  if (int rc = L.vector(&p->HCellaVec, &p->numHCellaVec)) return rc;
  if (int rc = L.vector(&p->WCellaVec, &p->numWCellaVec)) return rc;
  if (int rc = L.vector(&p->HOverlapVec, &p->numHOverlapVec)) return rc;
  return L.vector(&p->WOverlapVec, &p->numWOverlapVec);
}

/* A copy of src (n elements) replaces *dst; false when memory runs out. */
bool copyVector(int **dst, int *ndst, const int *src, int n) {
  std::free(*dst);
  *dst = nullptr;
  *ndst = 0;
  if (n < 1 || !src) return true;
  if (copiaInVectInt(dst, 0, n, src) != n) {
    std::free(*dst);
    *dst = nullptr;
    return false;
  }
  *ndst = n;
  return true;
}

/* ---- "%Ky000N5" ------------------------------------------------------- */

int LeggiCfgPIVProcKy000N5(FILE *f, PIV_Input *p) {
  CfgLines L(f);
  int rc, x = 0;
  bool plain;
  double a[5];

  if ((rc = L.vector(&p->HCellaVec, &p->numHCellaVec))) return rc;
  if ((rc = L.vectorOrPlain(&p->WCellaVec, &p->numWCellaVec, &plain, &x))) return rc;
  if (plain && !copyVector(&p->WCellaVec, &p->numWCellaVec, p->HCellaVec, p->numHCellaVec))
    return L.failHere();
  if ((rc = L.vector(&p->HOverlapVec, &p->numHOverlapVec))) return rc;
  if ((rc = L.vectorOrPlain(&p->WOverlapVec, &p->numWOverlapVec, &plain, &x))) return rc;
  if (plain &&
      !copyVector(&p->WOverlapVec, &p->numWOverlapVec, p->HOverlapVec, p->numHOverlapVec))
    return L.failHere();
  if ((rc = readFields(L, {intF(&p->FlagBordo), intF(&p->NIterazioni)}))) return rc;

  /* 7: [IntIniz FlagInt IntFin], or one code for both */
  int *v3 = nullptr, n3 = 0;
  x = p->IntIniz; /* a blank value keeps the current code */
  rc = L.vectorOrPlain(&v3, &n3, &plain, &x);
  if (rc) {
    std::free(v3);
    return rc;
  }
  if (plain) {
    p->IntIniz = p->IntFin = x;
    p->FlagInt = 0;
  } else {
    const bool ok = n3 == 3;
    if (ok) {
      p->IntIniz = v3[0];
      p->FlagInt = v3[1];
      p->IntFin = v3[2];
    }
    std::free(v3);
    if (!ok) return L.failHere();
  }
  if ((rc = readFields(L, {intF(&p->IntCorr), intF(&p->IntVel)}))) return rc;

  /* 10: median validation */
  int n = L.list(a, 4, 5, true, &plain);
  if (n < 0) return n;
  if (plain) {
    p->FlagValid = p->SemiDimValid = 0;
    p->SogliaMed = p->ErroreMed = 0;
  } else {
    if (!roundHalfUp(a[0], &p->FlagValid) || !roundHalfUp(a[1], &p->SemiDimValid))
      return L.failHere();
    p->SogliaMed = (Vok_Real)a[2];
    p->ErroreMed = (Vok_Real)a[3];
    int step = 1;
    if (n == 5 && !roundHalfUp(a[4], &step)) return L.failHere();
    p->PassoValid = std::max(1, step);
  }
  /* 11: signal-to-noise and peak tests */
  if ((n = L.list(a, 3, 3, true, &plain)) < 0) return n;
  if (plain) {
    p->FlagAttivaValSN = 0;
    p->SogliaSN = p->SogliaFcl = 0;
  } else {
    if (!roundHalfUp(a[0], &p->FlagAttivaValSN)) return L.failHere();
    p->SogliaSN = (Vok_Real)a[1];
    p->SogliaFcl = (Vok_Real)a[2];
  }
  /* 12: region-growing validation */
  if ((n = L.list(a, 3, 3, true, &plain)) < 0) return n;
  if (plain) {
    p->FlagValidNog = 0;
    p->SogliaMedia = p->SogliaNumVet = 0;
  } else {
    if (!roundHalfUp(a[0], &p->FlagValidNog)) return L.failHere();
    p->SogliaMedia = (Vok_Real)a[1];
    p->SogliaNumVet = (Vok_Real)a[2];
  }
  /* 13: window intensity thresholds */
  if ((n = L.list(a, 2, 2)) < 0) return n;
  p->SogliaNoise = (Vok_Real)a[0];
  p->SogliaStd = (Vok_Real)a[1];
  if ((rc = readFields(L, {intF(&p->FlagCorrHart), intF(&p->FlagSecMax), intF(&p->FlagCorrezioneVel)})))
    return rc;
  /* 17: Info transform */
  if ((n = L.list(a, 2, 2)) < 0) return n;
  p->InfoSi = (Vok_Real)a[0];
  p->InfoNo = (Vok_Real)a[1];
  /* 18-22: per-pass vectors */
  if ((rc = L.vector(&p->FlagCalcVelVec, &p->numFlagCalcVelVec))) return rc;
  if ((rc = L.vector(&p->FlagWindowingVec, &p->numFlagWindowingVec))) return rc;
  if ((rc = L.vector(&p->SemiDimCalcVelVec, &p->numSemiDimCalcVelVec))) return rc;
  if ((rc = L.vector(&p->FlagDirectCorrVec, &p->numFlagDirectCorrVec))) return rc;
  if ((rc = L.vector(&p->MaxDispInCCVec, &p->numMaxDispInCCVec))) return rc;
  p->numInitIt = std::max({0, p->numHCellaVec, p->numWCellaVec, p->numHOverlapVec,
                           p->numWOverlapVec, p->numMaxDispInCCVec, p->numFlagCalcVelVec,
                           p->numFlagWindowingVec, p->numSemiDimCalcVelVec,
                           p->numFlagDirectCorrVec});
  if ((rc = readFields(L, {intF(&p->FlagSommaProd)}))) return rc;
  /* 24: adaptive velocity window */
  if ((n = L.list(a, 5, 5, true, &plain)) < 0) return n;
  if (plain) {
    p->flagAdaptive = 0;
    p->MaxC = p->MinC = 0;
    p->LarMin = p->LarMax = 16;
  } else {
    if (!roundHalfUp(a[0], &p->flagAdaptive) || !roundHalfUp(a[3], &p->LarMin) ||
        !roundHalfUp(a[4], &p->LarMax))
      return L.failHere();
    p->MaxC = (Vok_Real)a[1];
    p->MinC = (Vok_Real)a[2];
  }
  if ((rc = readFields(L, {itAttF(&p->ItAtt)}))) return rc;
  /* 26: spectral filter */
  if ((n = L.list(a, 5, 5, true, &plain)) < 0) return n;
  if (plain) {
    p->FlagFilt = 0;
    p->CutOffH = p->VelCutH = p->CutOffW = p->VelCutW = 0;
  } else {
    if (!roundHalfUp(a[0], &p->FlagFilt)) return L.failHere();
    p->CutOffH = (Vok_Real)a[1];
    p->VelCutH = (Vok_Real)a[2];
    p->CutOffW = (Vok_Real)a[3];
    p->VelCutW = (Vok_Real)a[4];
  }
  /* 27: noise removal */
  if ((n = L.list(a, 2, 2, true, &plain)) < 0) return n;
  if (plain) {
    p->FlagRemNoise = 0;
    p->PercFc = 0;
  } else {
    if (!roundHalfUp(a[0], &p->FlagRemNoise)) return L.failHere();
    p->PercFc = (Vok_Real)a[1];
  }
  /* 28: capping: the switch s selects the sign of the level */
  if ((n = L.list(a, 2, 2, true, &plain)) < 0) return n;
  if (plain) {
    p->PercCap = (Vok_Real)-1.05;
  } else {
    int s;
    if (!roundHalfUp(a[0], &s)) return L.failHere();
    p->PercCap = (Vok_Real)(s != 0 ? a[1] : -std::fabs(a[1]));
  }
  return 0;
}

/* ---- "%Ky000D3" ------------------------------------------------------- */

int LeggiCfgPIVProcDum(FILE *f, PIV_Input *p) {
  CfgLines L(f);
  int preset = INT_MIN;
  if (int rc = readFourVectors(L, p)) return rc;
  if (int rc = readFields(L, {intF(&p->FlagBordo), intF(&preset)})) return rc;
  struct Preset {
    int intIniz, intFin, intVel, nIt, calcVel, windowing, semiDim;
  };
  /* -1: field unchanged */
  static constexpr Preset kPresets[] = {
      {3, 3, 1, 0, -1, -1, -1},     {1, 1, 1, 1, -1, -1, -1},   {53, 53, 52, 2, -1, -1, -1},
      {57, 57, 53, 2, 2, 2, -1},    {57, 57, 53, 20, 2, 2, 3},  {57, 57, 53, 20, 2, 2, -5},
  };
  if (preset < 0 || preset > 5) return 0;
  const Preset &q = kPresets[preset];
  p->IntIniz = q.intIniz;
  p->IntFin = q.intFin;
  p->IntVel = q.intVel;
  p->NIterazioni = q.nIt;
  if (preset >= 3) {
    p->FlagCalcVel = q.calcVel;
    p->FlagWindowing = q.windowing;
  }
  if (preset >= 4) p->SemiDimCalcVel = q.semiDim;
  return 0;
}

/* ---- "%Ky000I3" and "%Ky000N3" --------------------------------------- */

/* The twelve values that both layouts begin with. */
int readCommonTwelve(CfgLines &L, PIV_Input *p) {
  if (int rc = readFourVectors(L, p)) return rc;
  return readFields(L, {intF(&p->FlagBordo), intF(&p->IntIniz), intF(&p->IntFin), intF(&p->FlagInt),
                        intF(&p->IntCorr), intF(&p->IntVel), intF(&p->FlagDirectCorr),
                        intF(&p->NIterazioni)});
}

/* The eleven validation lines of the A block. */
int readValidationEleven(CfgLines &L, PIV_Input *p) {
  return readFields(L, {intF(&p->FlagValid), intF(&p->SemiDimValid), realF(&p->SogliaMed),
                        realF(&p->ErroreMed), intF(&p->FlagAttivaValSN), realF(&p->SogliaSN),
                        realF(&p->SogliaFcl), intF(&p->FlagSecMax), intF(&p->FlagCorrezioneVel),
                        realF(&p->SogliaNoise), realF(&p->SogliaStd)});
}

int LeggiCfgPIVProcSemp(FILE *f, PIV_Input *p) {
  CfgLines L(f);
  int a = 0, b = 0, rc;
  if ((rc = readCommonTwelve(L, p))) return rc;
  if ((rc = readFields(L, {intF(&a), intF(&b)}))) return rc;
  rc = a != 0 ? readValidationEleven(L, p) : skipLines(L, 11);
  if (rc) return rc;
  if (b == 0) return 0;
  return readFields(L, {intF(&p->FlagCalcVel), intF(&p->FlagWindowing), intF(&p->SemiDimCalcVel)});
}

int LeggiCfgPIVProcComp(FILE *f, PIV_Input *p) {
  CfgLines L(f);
  int a = 0, b = 0, s = 0, rc;
  if ((rc = readCommonTwelve(L, p))) return rc;
  if ((rc = readFields(L, {intF(&a), intF(&b), intF(&s)}))) return rc;
  if (a != 0) {
    if ((rc = readValidationEleven(L, p))) return rc;
    rc = readFields(L, {intF(&p->FlagValidNog), realF(&p->SogliaMedia), realF(&p->SogliaNumVet),
                        intF(&p->FlagCorrHart), realF(&p->InfoSi), realF(&p->InfoNo)});
  } else {
    rc = skipLines(L, 17);
  }
  if (rc) return rc;
  if (b != 0)
    rc = readFields(L, {intF(&p->FlagCalcVel), intF(&p->FlagWindowing), intF(&p->SemiDimCalcVel),
                        realF(&p->MaxC), realF(&p->MinC), intF(&p->LarMin), intF(&p->LarMax),
                        intF(&p->FlagSommaProd), itAttF(&p->ItAtt)});
  else
    rc = skipLines(L, 8); /* eight: the layout has always skipped one line fewer */
  if (rc) return rc;
  if (s == 0) return 0;
  return readFields(L, {intF(&p->FlagFilt), realF(&p->CutOffH), realF(&p->VelCutH), realF(&p->CutOffW),
                        realF(&p->VelCutW), intF(&p->FlagRemNoise), realF(&p->PercFc), realF(&p->PercCap)});
}

/* ---- "%Ky00003" ------------------------------------------------------- */

int LeggiCfgPIVProcOld(FILE *f, PIV_Input *p, int *extra1, int *extra2) {
  CfgLines L(f);
  int Hi = 0, Wi = 0, Hf = 0, Wf = 0, Sh = 0, Sw = 0, Fh = 0, Fw = 0, P = 0, Q = 0, R = 0;
  int code = 0;
  double s = 0.0;
  int rc = readFields(L, {intF(&Hi), intF(&Wi), intF(&Hf), intF(&Wf), intF(&Sh), intF(&Sw), intF(&Fh), intF(&Fw), intF(&P),
                          intF(&p->FlagBordo), intF(&Q), intF(&R), intF(&code)});
  if (rc) return rc;
  /* 13: validation code: r = code mod 6 (sign of code), half-size code/6+1 */
  const int r = code % 6;
  p->SemiDimValid = code / 6 + 1;
  if (r == 3) {
    p->FlagValidNog = 1;
    p->FlagValid = 0;
  } else {
    p->FlagValidNog = 0;
    if (r != 0) {
      p->FlagSecMax = (r == 2 || r == 5) ? 1 : 0;
      p->FlagValid = r <= 3 ? 1 : 2;
    } else {
      p->FlagValid = 0;
    }
  }
  /* 14: signal-to-noise switch and thresholds, read as a double */
  if ((rc = L.dbl(&s))) return rc;
  if (s == -1.0) {
    p->FlagAttivaValSN = 0;
    p->SogliaSN = -1.0f;
  } else if (s > 1.0) {
    p->FlagAttivaValSN = 1;
    p->SogliaSN = (Vok_Real)s;
  } else {
    p->FlagAttivaValSN = 2;
    p->SogliaFcl = (Vok_Real)s;
    p->SogliaSN = 1.001f;
  }
  rc = readFields(L, {realF(&p->SogliaMed), realF(&p->ErroreMed), realF(&p->SogliaMedia),
                      realF(&p->SogliaNumVet), intF(&p->FlagCorrHart), intF(&p->FlagCorrezioneVel),
                      realF(&p->SogliaNoise), realF(&p->SogliaStd), realF(&p->InfoSi), realF(&p->InfoNo),
                      intF(&p->IntIniz), intF(&p->IntFin), intF(&p->FlagInt), intF(&p->IntCorr),
                      intF(&p->IntVel), intF(&p->SemiDimCalcVel), realF(&p->MaxC), realF(&p->MinC),
                      intF(&p->LarMin), intF(&p->LarMax), intF(&p->FlagCalcVel), intF(&p->FlagWindowing),
                      intF(&p->FlagSommaProd), intF(&p->FlagDirectCorr), intF(&p->NIterazioni),
                      itAttF(&p->ItAtt), intF(&p->FlagFilt), realF(&p->CutOffH), realF(&p->VelCutH),
                      realF(&p->CutOffW), realF(&p->VelCutW), intF(&p->FlagRemNoise), realF(&p->PercFc),
                      realF(&p->PercCap)});
  if (rc) return rc;
  if (extra1 && (rc = L.integer(extra1))) return rc;
  if (extra2 && (rc = L.integer(extra2))) return rc;
  rc = ProgrammaDivisioni(p, Sh, Sw, Fh, Fw, Hf, Wf, Hi, Wi, R, Q, P);
  if (rc == CFGPROC_ERR_VECTORS) return CFGPROC_ERR_MEMORY;
  return rc;
}

/* ---- values derived for the older layouts ----------------------------- */

/* A new vector of n elements, all fill except the last, which is last. */
bool makeVector(int **vec, int *num, int64_t n, int fill, int last) {
  std::free(*vec);
  *vec = nullptr;
  *num = 0;
  if (n < 1 || n > kMaxDerived) return false;
  int *v = static_cast<int *>(std::malloc((size_t)n * sizeof(int)));
  if (!v) return false;
  std::fill(v, v + n, fill);
  v[n - 1] = last;
  *vec = v;
  *num = (int)n;
  return true;
}

int magnitude(int x) { return x == INT_MIN ? INT_MAX : std::abs(x); }

int deriveOlderLayout(PIV_Input *p) {
  p->numInitIt =
      std::max({0, p->numHCellaVec, p->numWCellaVec, p->numHOverlapVec, p->numWOverlapVec});
  const int64_t nInit = p->numInitIt;
  bool ok = makeVector(&p->MaxDispInCCVec, &p->numMaxDispInCCVec, 2, -2, -4);
  ok = ok && makeVector(&p->FlagCalcVelVec, &p->numFlagCalcVelVec, 1, 0, p->FlagCalcVel);
  if (p->SemiDimCalcVel < 0) {
    p->SemiDimCalcVel = magnitude(p->SemiDimCalcVel);
    p->flagAdaptive = p->SemiDimCalcVel;
  } else {
    p->flagAdaptive = 0;
  }
  ok = ok && makeVector(&p->SemiDimCalcVelVec, &p->numSemiDimCalcVelVec, 1, 0, p->SemiDimCalcVel);
  if (p->FlagDirectCorr == 0) {
    ok = ok && makeVector(&p->FlagDirectCorrVec, &p->numFlagDirectCorrVec, 1, 0, 0);
  } else {
    /* direct correlation from pass numInitIt + FlagDirectCorr - 2 on; a
     * count below 1 means from the first pass */
    const int64_t n = std::max<int64_t>(1, nInit + p->FlagDirectCorr - 1);
    ok = ok && makeVector(&p->FlagDirectCorrVec, &p->numFlagDirectCorrVec, n, 0, 1);
  }
  if (p->FlagWindowing >= 0)
    ok = ok && makeVector(&p->FlagWindowingVec, &p->numFlagWindowingVec, 1, 0, p->FlagWindowing);
  else
    ok = ok && makeVector(&p->FlagWindowingVec, &p->numFlagWindowingVec, nInit + 1, 0,
                          magnitude(p->FlagWindowing));
  return ok ? 0 : CFGPROC_ERR_MEMORY;
}

}  // namespace

int LeggiCfgPIVProc(const char *path, PIV_Input *p, int *extra1, int *extra2) {
  if (!p) return KY_ERR_CFG_OPEN;
  /* The record may hold the vectors of an earlier read: release them before
   * the defaults clear their pointers. */
  DeallocaVecsIvar(p);
  DefaultValues(p);
  FILE *f = path ? std::fopen(path, "r") : nullptr;
  if (!f) return KY_ERR_CFG_OPEN;

  enum Layout { N5, D3, I3, N3, Old, None };
  static const char *const kTags[] = {"%Ky000N5", "%Ky000D3", "%Ky000I3", "%Ky000N3",
                                      "%Ky00003"};
  int rc;
  uint64_t word = 0;
  if (LeggiCfgTag(f, &word) != 0) {
    rc = CFGPROC_ERR_NO_LINE;
  } else {
    std::memcpy(p->TagProc, &word, sizeof p->TagProc);
    int layout = None;
    for (int t = 0; t < 5 && layout == None; ++t)
      if (std::memcmp(p->TagProc, kTags[t], 8) == 0) layout = t;
    switch (layout) {
      case N5: rc = LeggiCfgPIVProcKy000N5(f, p); break;
      case D3: rc = LeggiCfgPIVProcDum(f, p); break;
      case I3: rc = LeggiCfgPIVProcSemp(f, p); break;
      case N3: rc = LeggiCfgPIVProcComp(f, p); break;
      case Old: rc = LeggiCfgPIVProcOld(f, p, extra1, extra2); break;
      default: rc = KY_ERR_CFG_TAG;
    }
    if (rc == 0 && layout != N5) rc = deriveOlderLayout(p);
  }
  std::fclose(f);
  if (rc != 0) DeallocaVecsIvar(p);
  return rc;
}
