/* Stereo constants files: the two cameras' ".cal" files and the laser-plane
 * ".clz" file. */
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/amalloc.h"
#include "core/cfgreader.h"
#include "mapping/fits.h"
#include "mapping/mapping.h"
#include "stereo/stereo.h"

namespace {

constexpr char kTagCal[8] = {'%', 'S', 'P', '0', '0', '0', '1', '5'};
constexpr char kTagPlane[8] = {'%', 'S', 'P', '0', '0', '0', '0', '7'};
constexpr int kMaxStoredConstants = 10000000;

/* One configuration file being read: closes itself, keeps the number of the
 * last line consumed (the tag line is line 1) so that a failing read gives
 * minus the number of the failing line. */
class CfgFile {
 public:
  explicit CfgFile(const char *path) : f_(std::fopen(path, "r")) {}
  ~CfgFile() {
    if (f_) std::fclose(f_);
  }
  CfgFile(const CfgFile &) = delete;
  CfgFile &operator=(const CfgFile &) = delete;

  bool open() const { return f_ != nullptr; }
  int line() const { return lines_; }

  /* Reads the tag into tag[8] and compares it with want: 0 or -2000. */
  int tag(char *tag, const char want[8]) {
    uint64_t word = 0;
    if (LeggiCfgTag(f_, &word) != 0) return KY_ERR_CFG_TAG;
    lines_ = 1;
    std::memcpy(tag, &word, 8);
    return std::memcmp(tag, want, 8) == 0 ? 0 : KY_ERR_CFG_TAG;
  }

  /* An int value line; an empty value counts as unreadable. 0 or -L. */
  int readInt(int *v) {
    int tmp = INT_MIN;
    const int r = LeggiCfgInt(f_, &tmp);
    if (r < 0) return r - lines_;
    lines_ += r;
    if (tmp == INT_MIN) return -lines_;
    *v = tmp;
    return 0;
  }

  /* A double value line; an empty or non-finite value is unreadable. */
  int readDouble(double *v) {
    double tmp = NAN;
    const int r = LeggiCfgDouble(f_, &tmp);
    if (r < 0) return r - lines_;
    lines_ += r;
    if (!std::isfinite(tmp)) return -lines_;
    *v = tmp;
    return 0;
  }

 private:
  FILE *f_;
  int lines_ = 0;
};

/* Constants a polynomial row needs beyond what its degree limits (entries
 * 1..3) allow; false when the limits themselves are not acceptable. */
bool polynomialRowFits(int flagCal, const double *row, int stored) {
  if (flagCal < 1 || flagCal > 3) return true;
  int lim[3];
  for (int k = 0; k < 3; ++k) {
    const double d = row[k + 1];
    if (!(d >= -1.0 && d <= 40.0) || d != std::trunc(d)) return false;
    lim[k] = (int)d;
  }
  long need = 4;
  if (lim[0] >= 0 && lim[1] >= 0 && lim[2] >= 0) {
    if (flagCal == 3) {
      const long n = (long)(lim[0] + 1) * (lim[1] + 1) * (lim[2] + 1);
      need = 2 * n + 4;
    } else {
      const long n = NumCoefPGenabc(lim[0], lim[1], lim[2]);
      need = flagCal == 1 ? 2 * n + 4 : 3 * n + 3;
    }
  }
  return need <= stored;
}

/* The derived constants of a row: rotation matrix of the pinhole model,
 * window geometry of the cylinder model; the other models have none. */
void completeRow(fptrMapp fn, double *row) {
  if (fn == TsaiHeiMatRot) InitTsaiHeiMatRot(row);
  else if (fn == TsaiHeiCylMatRot) InitTsaiHeiCylMatRot(row);
}

/* Camera c's file name into nameBuf; false when it does not fit. */
bool calName(char *nameBuf, const SPIVinput *job, int c) {
  const int n = std::snprintf(nameBuf, MAX_CHAR, "%s%s%d.cal", job->percorsocal, job->nomecal, c);
  return n >= 0 && n < MAX_CHAR;
}

/* Reads dp->NumCostCalib constants into row. 0 or -L. */
int readRow(CfgFile &file, double *row, int n) {
  for (int i = 0; i < n; ++i) {
    const int r = file.readDouble(&row[i]);
    if (r < 0) return r;
  }
  return 0;
}

}  // namespace

KY_EXTERN_C_BEGIN

int LeggiCostCalib(char *nameBuf, SPIVinput *job, datiproc *dp) {
  if (!nameBuf || !job || !dp) return STEREO_ERR_NULL;

  /* Camera 0: type, count, mapping function, matrix, row 0. */
  if (!calName(nameBuf, job, 0)) return KY_ERR_CFG_OPEN;
  int countLine = 0;
  {
    CfgFile file(nameBuf);
    if (!file.open()) return KY_ERR_CFG_OPEN;
    if (file.tag(job->Tag, kTagCal) != 0) return KY_ERR_CFG_TAG;
    int r = file.readInt(&dp->FlagCal);
    if (r < 0) return r;
    r = file.readInt(&dp->NumCostCalib);
    if (r < 0) return r;
    countLine = file.line();
    int stored = dp->NumCostCalib, all = dp->NumCostCalib;
    fptrMapp fn = nullptr;
    if (InitMappFunction(dp->FlagCal, &fn, &stored, &all) != 0) return STEREO_ERR_MAPPING_TYPE;
    dp->IntPar = fn;
    dp->NumCostCalib = stored;
    if (stored < 1 || stored > kMaxStoredConstants || all < stored) return -countLine;
    dp->cost = KyAlloc2D<double>(2, all, true);
    if (!dp->cost) return STEREO_ERR_CAL_MEMORY;
    r = readRow(file, dp->cost[0], stored);
    if (r < 0) return r;
    if (!polynomialRowFits(dp->FlagCal, dp->cost[0], stored)) return -countLine;
    if (VerificaCostCalib(dp->FlagCal, dp->cost[0], stored) != 0) return -countLine;
    completeRow(dp->IntPar, dp->cost[0]);
  }

  /* Camera 1: same type, its count line skipped, camera 0's count read. */
  if (!calName(nameBuf, job, 1)) return KY_ERR_CFG_OPEN;
  CfgFile file(nameBuf);
  if (!file.open()) return KY_ERR_CFG_OPEN;
  if (file.tag(job->Tag, kTagCal) != 0) return KY_ERR_CFG_TAG;
  int type1 = 0, count1 = 0;
  int r = file.readInt(&type1);
  if (r < 0) return r;
  if (type1 != dp->FlagCal) return STEREO_CAL_TYPES_DIFFER;
  r = file.readInt(&count1);
  if (r < 0) return r;
  countLine = file.line();
  r = readRow(file, dp->cost[1], dp->NumCostCalib);
  if (r < 0) return r;
  if (!polynomialRowFits(dp->FlagCal, dp->cost[1], dp->NumCostCalib)) return -countLine;
  if (VerificaCostCalib(dp->FlagCal, dp->cost[1], dp->NumCostCalib) != 0) return -countLine;
  completeRow(dp->IntPar, dp->cost[1]);
  return 0;
}

int LeggiCostPiano(char *nameBuf, datiproc *dp, SPIVinput *job) {
  if (!nameBuf || !dp || !job) return STEREO_ERR_NULL;
  const int n = std::snprintf(nameBuf, MAX_CHAR, "%s%s.clz", job->percorsocal, job->NomeCostPiano);
  if (n < 0 || n >= MAX_CHAR) return KY_ERR_CFG_OPEN;
  CfgFile file(nameBuf);
  if (!file.open()) return KY_ERR_CFG_OPEN;
  if (file.tag(job->Tag, kTagPlane) != 0) return KY_ERR_CFG_TAG;
  for (int k = 0; k < 3; ++k) {
    double v = 0.0;
    const int r = file.readDouble(&v);
    if (r < 0) return r;
    /* stored in single precision: a value beyond its range is refused */
    if (!(std::fabs(v) <= (double)std::numeric_limits<Vok_Real>::max())) return -file.line();
    dp->PianoLaser[k] = (Vok_Real)v;
  }
  return 0;
}

int ScriviCostPiano(const char *path, Vok_Real a, Vok_Real b, Vok_Real c, Vok_Real res) {
  if (!path) return STEREO_ERR_WRITE;
  FILE *f = std::fopen(path, "w");
  if (!f) return STEREO_ERR_WRITE;
  bool ok = std::fprintf(f, "%cSP00007\n", '%') > 0;
  ok = ok && std::fprintf(f, "%c Used resolution=%gpix/mm", '%', 1.0 / (double)res) > 0;
  ok = ok && std::fprintf(f, "\n%c Laser plane constants\n", '%') > 0;
  ok = ok && std::fprintf(f, "%.14e,\n", (double)a) > 0;
  ok = ok && std::fprintf(f, "%.14e,\n", (double)b) > 0;
  ok = ok && std::fprintf(f, "%.14e,\n", (double)c) > 0;
  if (std::fclose(f) != 0) ok = false;
  return ok ? 0 : STEREO_ERR_WRITE;
}

KY_EXTERN_C_END
