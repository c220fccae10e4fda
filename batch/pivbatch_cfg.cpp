/* Kovra - 2D batch run: main configuration file, its checks and the run's
 * message formatter. */
#include <limits.h>
#include <stdarg.h>
#include <string.h>

#include "core/cfgreader.h"
#include "core/kovra_lock.h"
#include "core/kylog.h"
#include "batch/pivbatch.h"

namespace {

// Packs the eight characters so that s[0] lands in the lowest byte and s[7] in the highest, the
// same word LeggiCfgTag yields, so tags compare as single integers.
constexpr uint64_t tag_word(const char (&s)[9]) {
  /* The 8 characters in file order, as LeggiCfgTag stores them. */
  uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | (unsigned char)s[i];
  return w;
}

/* Reads the value lines in order, keeping the running line count. */
class MainReader {
 public:
  explicit MainReader(FILE *f) : f_(f) {}
  bool ok() const { return err_ == 0; }
  int error() const { return err_; }

  void Int(int *v) { take(ok() ? LeggiCfgInt(f_, v) : 0); }
  void Text(char *v) { take(ok() ? LeggiCfgStringa(f_, v) : 0); }
  /* An empty value stores 0; a value beyond the Vok_Real range fails its
   * line. */
  void Real(Vok_Real *v) {
    if (!ok()) return;
    Vok_Real x = 0.0f;
    const int k = LeggiCfg_Vok_Real(f_, &x);
    if (k > 0) *v = x;
    take(k);
  }

 private:
  void take(int k) {
    if (!ok()) return;
    if (k < 0)
      err_ = -(lines_ + (-k));
    else
      lines_ += k;
  }
  FILE *f_;
  int lines_ = 1; /* the tag line */
  int err_ = 0;
};

/* A negative origin means its magnitude and a shift of the result. */
void origin(int v, int *pos, int *shift) {
  *shift = v < 0 ? 1 : 0;
  *pos = v < 0 ? (v == INT_MIN ? INT_MAX : -v) : v;
}

// Each text takes the configuration path as its only %s; an unlisted sub-code gives nullptr, which
// makes Err_PIV report an unknown code.
const char *check_text(int sub) {
  switch (sub) {
    case -1: return "Error cfg %s:First image number>Last image number, or first image number <0";
    case -2: return "Error cfg %s par#3:Number of final digits is not compatible with the last image number, or <1";
    case -3: return "Error cfg %s par#6:unexpected image extension";
    case -4: return "Error cfg %s par#7-8-9:unexpected output file name or extension";
    case -5: return "Error cfg %s par#26:unexpected value of the flag for the statistics";
    case -6: return "Error cfg %s par#1-2:initial and final dimensions of the interrogation spots are not compatible";
    case -7: return "Error cfg %s :it's not possible to create at least 2*2 vectors - check the dimension of the region of interest and of the interrogation windows";
    case -8: return "Error cfg %s par#6-7:unidentified interpolation scheme";
    case -9: return "Error cfg %s par#10:unidentified interpolation scheme for the velocity field";
    case -10: return "Error cfg %s par#18:unidentified rotation of the images";
    case -11: return "Error cfg %s par#20:unidentified rotation of the velocity field";
    case -12: return "Error cfg %s par#21:unidentified type of mirroring";
    case -13: return "Error cfg %s par#22:unidentified shift sign of the velocity";
    case -14: return "Error cfg %s par#11:image-reading mode 0 reads one frame only, a couple needs two frames";
    default: return nullptr;
  }
}

// Shared by every caller of Err_PIV, so it is written only while the program-wide lock is held.
char g_errPiv[MAX_CHAR]; /* the formatter's static buffer */

}  // namespace

// The reads must follow the file's line order exactly. On success the caller closes f; every
// failure path closes it here.
int LeggiCfgPIV(FILE *f, PivCfgMain *m, PIV_Input *p, PivCfgTransform *t) {
  if (f == nullptr) return PIVBATCH_ERR_CFG_ARGS;
  if (m == nullptr || p == nullptr || t == nullptr) {
    fclose(f);
    return PIVBATCH_ERR_CFG_ARGS;
  }
  static constexpr uint64_t kSerial = tag_word("%Ky00002");
  static constexpr uint64_t kParallel = tag_word("%Ky10002");
  uint64_t tag = 0;
  int rt = LeggiCfgTag(f, &tag);
  // The raw tag is copied before it is checked so that a failure message can show what was read;
  // Tag has exactly eight bytes and no terminator.
  memcpy(m->Tag, &tag, 8);
  if (rt != 0 || (tag != kSerial && tag != kParallel)) {
    fclose(f);
    return KY_ERR_CFG_TAG;
  }

  MainReader r(f);
  r.Int(&m->NumIniz);
  r.Int(&m->NumFin);
  r.Int(&m->NumCifre);
  r.Text(m->RadiceImg);
  r.Text(m->DirImg);
  r.Text(m->EstImg);
  r.Text(m->RadiceOut);
  r.Text(m->DirOut);
  r.Text(m->EstOut);
  // Cleared first so that a serial tag, which has no switch line, leaves the switch at 0.
  t->FlagParallel = 0;
  if (tag == kParallel) r.Int(&t->FlagParallel);
  r.Int(&t->ModoLettura);
  r.Real(&p->RisX);
  r.Real(&p->RisY);
  r.Real(&p->dt);
  r.Int(&p->ImgH);
  r.Int(&p->ImgW);
  // The origins are read into locals and decoded only after every line has succeeded, so a failed
  // read leaves the transform's origin fields untouched.
  int row0 = 0, col0 = 0;
  r.Int(&row0);
  r.Int(&col0);
  r.Text(m->CfgProc);
  r.Int(&t->FlagRotImg);
  r.Int(&t->RotVel);
  r.Int(&t->Mirror);
  r.Int(&t->SegnoVel);
  // Read through an int and stored back into p only once the whole file has been read.
  int flagLog = (int)p->FlagLog;
  r.Int(&flagLog);
  r.Int(&m->FlagStat);
  r.Int(&m->FormatoTec);
  r.Int(&m->FlagSalvaCampi);
  if (!r.ok()) {
    fclose(f);
    return r.error();
  }
  // For example, a row of -40 gives RigaPart 40 and FlagTraslaY 1; INT_MIN maps to INT_MAX because
  // its negation would overflow.
  origin(row0, &t->RigaPart, &t->FlagTraslaY);
  origin(col0, &t->ColPart, &t->FlagTraslaX);
  p->FlagLog = flagLog;
  // The forward transform; the inverse is requested by setting -1.
  t->Segno = 1;
  return 0;
}

int VerificaInput(const PivCfgMain *m, const PivCfgTransform *t) {
  if (m->NumIniz < 0 || m->NumIniz > m->NumFin) return PIVBATCH_CHK_NUMBERS;
  if (m->NumCifre < 1 || m->NumCifre > PIVBATCH_MAX_CIFRE) return PIVBATCH_CHK_DIGITS;
  {
    // Multiplication stops once the power passes INT_MAX, so 18 digits cannot overflow. With 3
    // digits, p10 is 1000, so a last number of 1000 fails and 999 passes.
    long long p10 = 1;
    for (int i = 0; i < m->NumCifre && p10 <= (long long)INT_MAX; ++i) p10 *= 10;
    if (p10 <= (long long)m->NumFin) return PIVBATCH_CHK_DIGITS;
  }
  // The unsigned cast turns negative values into huge ones, so a single comparison rejects both
  // ends of the range.
  if ((unsigned)m->FormatoTec > 1u) return PIVBATCH_CHK_TEC_FORMAT;
  if ((unsigned)m->FlagSalvaCampi > 1u) return PIVBATCH_CHK_FIELD_FILES;
  if ((unsigned)t->FlagRotImg > 7u) return PIVBATCH_CHK_ROT_IMG;
  if ((unsigned)t->RotVel > 3u) return PIVBATCH_CHK_ROT_VEL;
  if ((unsigned)t->Mirror > 3u) return PIVBATCH_CHK_MIRROR;
  if ((unsigned)t->SegnoVel > 3u) return PIVBATCH_CHK_SIGN;
  if (t->ModoLettura == 0) return PIVBATCH_CHK_ONE_FRAME;
  return 0;
}

int Err_PIV(char *dst, int code, ...) {
  // The lock covers both the formatting and the copy, so one thread's text cannot overwrite
  // another's before it reaches dst.
  KyLockGuard lock; /* the static buffer is shared by all threads */
  va_list ap;
  va_start(ap, code);
  int ok = 0;
  if (IsErrComuni(code)) {
    memset(g_errPiv, 0, sizeof g_errPiv);
    Err_Comuni(g_errPiv, code, ap);
  } else if (code == -2010) {
    // A -2010 call passes the sub-code first and the path second.
    int sub = va_arg(ap, int);
    const char *path = va_arg(ap, const char *);
    const char *fmt = check_text(sub);
    if (fmt == nullptr)
      ok = PIVBATCH_ERR_UNKNOWN;
    else
      snprintf(g_errPiv, sizeof g_errPiv, fmt, path ? path : "");
  } else if (code == -2012 || code == -4013) {
    const char *path = va_arg(ap, const char *);
    snprintf(g_errPiv, sizeof g_errPiv,
             code == -2012 ? "It is not possible to open the input Tecplot file %s"
                           : "Error opening output file %s",
             path ? path : "");
  } else {
    ok = PIVBATCH_ERR_UNKNOWN;
  }
  va_end(ap);
  // The whole buffer is copied only on success; for an unknown code dst keeps its earlier
  // contents.
  if (ok == 0 && dst != nullptr) memcpy(dst, g_errPiv, MAX_CHAR);
  return ok;
}
