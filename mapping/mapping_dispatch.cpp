/* Type-code dispatch of the camera models, completion of constant rows and
 * the process-wide inversion failure counter. */
#include <climits>

#include "mapping/mapping_priv.h"

// Read and cleared below with relaxed atomics; it is a tally only and orders no other memory.
int64_t FlagInvMapping = 0;

namespace {

enum class Family { None, PGen, RGen, TriPGen, Pinhole, Scheimpflug, Cylinder, BSpline };

// Codes outside the listed ranges, such as 15, 25, 39 or 46, give None, and callers turn that into
// MAPP_ERR_TYPE.
constexpr Family familyOf(int flagCal) {
  if (flagCal == 1) return Family::PGen;
  if (flagCal == 2) return Family::RGen;
  if (flagCal == 3) return Family::TriPGen;
  if (flagCal >= 10 && flagCal <= 14) return Family::Pinhole;
  if (flagCal >= 20 && flagCal <= 24) return Family::Scheimpflug;
  if ((flagCal >= 30 && flagCal <= 38) || (flagCal >= 40 && flagCal <= 45))
    return Family::Cylinder;
  if (flagCal >= 100 && flagCal <= 108) return Family::BSpline;
  return Family::None;
}

/* The evaluators of one precision, by family. */
struct DoubleModels {
  using Fn = fptrMapp;
  // One evaluator per family; the Fast variants are set only by initCost, after the precomputed
  // rows exist.
  static constexpr Fn pgen = PGen, pgenFast = PGenFast, rgen = RGen, rgenFast = RGenFast,
                      tripgen = TriPGen, pinhole = TsaiHeiMatRot,
                      scheimpflug = TsaiModScheimfplug, cylinder = TsaiHeiCylMatRot,
                      bspline = calbSplinePh;
};
struct FloatModels {
  using Fn = fptrFMapp;
  static constexpr Fn pgen = FPGen, pgenFast = FPGenFast, rgen = FRGen, rgenFast = FRGenFast,
                      tripgen = FTriPGen, pinhole = FTsaiHeiMatRot,
                      scheimpflug = FTsaiModScheimfplug, cylinder = FTsaiHeiCylMatRot,
                      bspline = fCalbSplinePh;
};

template <typename M>
int initMapp(int flagCal, typename M::Fn *fn, int *numCost, int *numCostAll) {
  if (!fn || !numCost || !numCostAll) return MAPP_ERR_ARG;
  typename M::Fn f = nullptr;
  int n = *numCost, all = 0;
  // A stored count read from outside must leave room for the two derived
  // entries of the families that take it.
  const bool countTaken = familyOf(flagCal) == Family::PGen || familyOf(flagCal) == Family::RGen ||
                          familyOf(flagCal) == Family::TriPGen || familyOf(flagCal) == Family::BSpline;
  // Checked before the switch, so n + 2 cannot overflow int.
  if (countTaken && n > INT_MAX - 2) return MAPP_ERR_COUNT;
  switch (familyOf(flagCal)) {
    case Family::PGen: f = M::pgen; all = n + 2; break;
    case Family::RGen: f = M::rgen; all = n + 2; break;
    case Family::TriPGen: f = M::tripgen; all = n + 2; break;
    case Family::BSpline: f = M::bspline; all = n + 2; break;
    case Family::Pinhole: f = M::pinhole; n = 19; all = 28; break;
    case Family::Scheimpflug: f = M::scheimpflug; n = 19; all = 19; break;
    case Family::Cylinder: f = M::cylinder; n = 28; all = 89; break;
    case Family::None: return MAPP_ERR_TYPE;
  }
  *fn = f;
  *numCost = n;
  *numCostAll = all;
  return 0;
}

template <typename M, typename T>
int initCost(int flagCal, T *cost, typename M::Fn *fn, int (*initPGen)(T *),
             int (*initRGen)(T *), int (*initCyl)(T *)) {
  if (!cost || !fn) return MAPP_ERR_ARG;
  switch (familyOf(flagCal)) {
    case Family::BSpline: *fn = M::bspline; return 0;
    case Family::Cylinder: initCyl(cost); return 0;
    // The pinhole rotation goes to [19..27], from the angles at [2..4].
    case Family::Pinhole: kymap::matRot(cost + 19, cost + 2); return 0;
    case Family::TriPGen: *fn = M::tripgen; return 0;
    // The Fast evaluator is valid only after InitPGen has filled its rows; the same order holds
    // for RGen.
    case Family::PGen: initPGen(cost); *fn = M::pgenFast; return 0;
    case Family::RGen: initRGen(cost); *fn = M::rgenFast; return 0;
    case Family::Scheimpflug:
    case Family::None: return MAPP_ERR_TYPE;
  }
  // Reached only if familyOf returned a value outside the enumerators the switch covers.
  return MAPP_ERR_TYPE;
}

}  // namespace

KY_EXTERN_C_BEGIN

int InitMappFunction(int flagCal, fptrMapp *fn, int *NumCostCalib, int *NumCostCalib_All) {
  return initMapp<DoubleModels>(flagCal, fn, NumCostCalib, NumCostCalib_All);
}

int FInitMappFunction(int flagCal, fptrFMapp *fn, int *NumCostCalib, int *NumCostCalib_All) {
  return initMapp<FloatModels>(flagCal, fn, NumCostCalib, NumCostCalib_All);
}

int InitCostMappFunction(int flagCal, double *cost, fptrMapp *fn) {
  return initCost<DoubleModels>(flagCal, cost, fn, InitPGen, InitRGen, InitTsaiHeiCylMatRot);
}

int FInitCostMappFunction(int flagCal, Vok_Real *cost, fptrFMapp *fn) {
  return initCost<FloatModels>(flagCal, cost, fn, FInitPGen, FInitRGen, FInitTsaiHeiCylMatRot);
}

int FunInitCostMappFunction(int flagCal, fptrInitCostMapp *out) {
  // Only the pinhole and cylinder families have an initializer to return.
  if (!out) return MAPP_ERR_ARG;
  switch (familyOf(flagCal)) {
    case Family::Pinhole: *out = InitTsaiHeiMatRot; return 0;
    case Family::Cylinder: *out = InitTsaiHeiCylMatRot; return 0;
    default: return MAPP_ERR_TYPE;
  }
}

void ZeroFlagInvMapping(void) { __atomic_store_n(&FlagInvMapping, 0, __ATOMIC_RELAXED); }

int64_t GetFlagInvMapping(void) { return __atomic_load_n(&FlagInvMapping, __ATOMIC_RELAXED); }

KY_EXTERN_C_END
