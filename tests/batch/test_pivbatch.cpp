/*
 * Tests the PIV batch library on its own data. The rotate/mirror/sign transform is checked on
 * field records whose values encode where each element came from. The input checks and their error
 * texts, the error-text builder, and the main-file reader in both tag layouts are checked next.
 * Last come whole piv runs on couples of synthetic particle images. Each run test gets a fresh
 * temporary directory holding the processing file kProc and an out/ directory, calls piv, and
 * reads the Tecplot output back through read_field.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "apps/particle_images.h"
#include "core/amalloc.h"
#include "core/imgio.h"
#include "core/tecplot.h"
#include "batch/pivbatch.h"
#include "memory_cap.h"

namespace {

std::string make_temp_dir() {
  // mkdtemp fills in the XXXXXX of tmpl in place; on failure the empty string is returned, and
  // every caller asserts against it.
  char tmpl[] = "/tmp/kovra_pivbatch_XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? std::string(d) : std::string();
}

void remove_tree(const std::string &dir) {
  // The empty-string guard keeps a failed make_temp_dir from ever building an "rm -rf ''" command.
  if (dir.empty()) return;
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
}

void write_file(const std::string &path, const std::string &text) {
  std::ofstream f(path);
  f << text;
}

bool exists(const std::string &path) {
  // Any successful stat counts, directories included, so the tests can also detect a directory
  // left in place of an output file.
  struct stat s;
  return stat(path.c_str(), &s) == 0;
}

/* ---------------- records ---------------- */

OutputVar make_field(int nRig, int nCol, bool withFCl) {
  // Every matrix is allocated with nRig + 2 rows and nCol + 2 columns, so indices run from 0 to
  // nRig + 1 including the border. Each element holds 1000 k + 37 i + j. For the sizes used here j
  // stays below 37, so the matrix, row and column can be read back. For example, sn (k = 2) at row
  // 3, column 4 holds 2000 + 111 + 4 = 2115.
  OutputVar o;
  InitOutVar(&o);
  o.NRig = nRig;
  o.NCol = nCol;
  // The order in this array fixes k: u 0, v 1, sn 2, Info 3, x 4, y 5, FCl 6; when withFCl is
  // false only the first six are filled.
  Vok_Real ***m[7] = {&o.u, &o.v, &o.sn, &o.Info, &o.x, &o.y, &o.FCl};
  for (int k = 0; k < (withFCl ? 7 : 6); ++k) {
    *m[k] = KyAlloc2D<Vok_Real>(nRig + 2, nCol + 2);
    for (int i = 0; i <= nRig + 1; ++i)
      for (int j = 0; j <= nCol + 1; ++j) (*m[k])[i][j] = (Vok_Real)(1000 * k + 37 * i + j);
  }
  // x and y are then overwritten with grid coordinates, x = 8 + 16 j and y = 4 + 12 i (column 2
  // gives x = 40, row 1 gives y = 16), so the decoding tests rely on sn rather than on these.
  for (int i = 0; i <= nRig + 1; ++i)
    for (int j = 0; j <= nCol + 1; ++j) {
      o.x[i][j] = (Vok_Real)(8 + 16 * j);
      o.y[i][j] = (Vok_Real)(4 + 12 * i);
    }
  return o;
}

void expect_same(const OutputVar &a, const OutputVar &b) {
  // Shapes must match before any element is read, because the loops below take their bounds from
  // a.
  ASSERT_EQ(a.NRig, b.NRig);
  ASSERT_EQ(a.NCol, b.NCol);
  Vok_Real **ma[7] = {a.u, a.v, a.sn, a.Info, a.x, a.y, a.FCl};
  Vok_Real **mb[7] = {b.u, b.v, b.sn, b.Info, b.x, b.y, b.FCl};
  for (int k = 0; k < 7; ++k) {
    // Each matrix must be present in both records or absent in both; an absent one is skipped, and
    // the fatal assertions stop at the first mismatch.
    ASSERT_EQ(ma[k] == nullptr, mb[k] == nullptr) << "matrix " << k;
    if (ma[k] == nullptr) continue;
    for (int i = 0; i <= a.NRig + 1; ++i)
      for (int j = 0; j <= a.NCol + 1; ++j)
        ASSERT_EQ(ma[k][i][j], mb[k][i][j]) << "matrix " << k << " at " << i << "," << j;
  }
}

OutputVar copy_field(const OutputVar &o) {
  // The copy is built by make_field with the same shape and the same FCl presence, then
  // overwritten element by element, borders included. This gives the tests an untouched reference
  // after RotateMirrorSignVel changes o in place.
  OutputVar c = make_field(o.NRig, o.NCol, o.FCl != nullptr);
  Vok_Real **src[7] = {o.u, o.v, o.sn, o.Info, o.x, o.y, o.FCl};
  Vok_Real **dst[7] = {c.u, c.v, c.sn, c.Info, c.x, c.y, c.FCl};
  for (int k = 0; k < 7; ++k)
    if (src[k])
      for (int i = 0; i <= o.NRig + 1; ++i)
        for (int j = 0; j <= o.NCol + 1; ++j) dst[k][i][j] = src[k][i][j];
  return c;
}

TEST(PivBatchTransform, QuarterTurnExample) {
  /* Rotation 1 on 4 rows x 6 columns: 6 rows x 4 columns with
   * u'[i][j] = v[j][7 - i] and v'[i][j] = -u[j][7 - i]. */
  OutputVar o = make_field(4, 6, true);
  OutputVar old = copy_field(o);
  PivCfgTransform t;
  memset(&t, 0, sizeof t);
  t.RotVel = 1;
  t.Segno = 1;
  ASSERT_EQ(RotateMirrorSignVel(&o, &t), 0);
  ASSERT_EQ(o.NRig, 6);
  ASSERT_EQ(o.NCol, 4);
  // The new field has 6 rows and 4 columns, so its border-inclusive indices are rows 0..7 and
  // columns 0..5. The source index 7 - i runs the old columns backwards; for example, new u[0][0]
  // is old v[0][7].
  for (int i = 0; i <= 7; ++i)
    for (int j = 0; j <= 5; ++j) {
      EXPECT_EQ(o.u[i][j], old.v[j][7 - i]);
      EXPECT_EQ(o.v[i][j], -old.u[j][7 - i]);
      EXPECT_EQ(o.sn[i][j], old.sn[j][7 - i]);
      // The coordinates are only swapped between x and y, with no reversal of order.
      EXPECT_EQ(o.x[i][j], old.y[j][i]);
      EXPECT_EQ(o.y[i][j], old.x[j][i]);
    }
  FreeOutVar(&o);
  FreeOutVar(&old);
}

TEST(PivBatchTransform, ShiftAndHalfTurnWithSigns) {
  OutputVar o = make_field(3, 5, false);
  OutputVar old = copy_field(o);
  PivCfgTransform t;
  memset(&t, 0, sizeof t);
  // RigaPart is added to y only because FlagTraslaY is set.
  t.RigaPart = 16;
  t.FlagTraslaY = 1;
  t.ColPart = 3; /* no shift switch for x: unchanged */
  t.RotVel = 2;
  t.SegnoVel = 1;
  t.Segno = 1;
  ASSERT_EQ(RotateMirrorSignVel(&o, &t), 0);
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 6; ++j) {
      EXPECT_EQ(o.y[i][j], old.y[i][j] + 16.0f);
      EXPECT_EQ(o.x[i][j], old.x[i][j]);
      /* half turn: both reversed; sign bit 1 and the half turn cancel on u */
      EXPECT_EQ(o.u[i][j], old.u[4 - i][6 - j]);
      // For v the half turn's sign survives, so v is reversed in both directions and negated.
      EXPECT_EQ(o.v[i][j], -old.v[4 - i][6 - j]);
    }
  // A record without FCl stays without it after the transform.
  EXPECT_EQ(o.FCl, nullptr);
  FreeOutVar(&o);
  FreeOutVar(&old);
}

TEST(PivBatchTransform, InverseUndoesEveryCombination) {
  /* The inverse record is the forward one with rotations 1 and 3
   * exchanged and the sign multiplier -1, as the batch run builds it. */
  for (int R = 0; R < 4; ++R)
    for (int M = 0; M < 4; ++M)
      for (int S = 0; S < 4; ++S)
        for (int shift = 0; shift < 2; ++shift) {
          SCOPED_TRACE(testing::Message() << "R " << R << " M " << M << " S " << S << " shift " << shift);
          OutputVar o = make_field(4, 7, true);
          OutputVar orig = copy_field(o);
          PivCfgTransform t;
          memset(&t, 0, sizeof t);
          t.RotVel = R;
          t.Mirror = M;
          t.SegnoVel = S;
          t.RigaPart = 5;
          t.ColPart = 9;
          t.FlagTraslaY = shift;
          t.FlagTraslaX = shift;
          t.Segno = 1;
          ASSERT_EQ(RotateMirrorSignVel(&o, &t), 0);
          PivCfgTransform inv = t;
          // Quarter turns 1 and 3 undo each other, while 0 and 2 are each their own inverse, so
          // only odd codes are swapped.
          if (inv.RotVel & 1) inv.RotVel = 4 - inv.RotVel;
          inv.Segno = -1;
          ASSERT_EQ(RotateMirrorSignVel(&o, &inv), 0);
          // The comparison covers every element, border and FCl included, so the shifts of 5 rows
          // and 9 columns must come off exactly.
          expect_same(o, orig);
          FreeOutVar(&o);
          FreeOutVar(&orig);
        }
}

TEST(PivBatchTransform, EveryForwardTransformIsAPermutationWithSigns) {
  /* Each output element comes from a distinct input element and the
   * velocity magnitudes are preserved. */
  for (int R = 0; R < 4; ++R)
    for (int M = 0; M < 4; ++M) {
      OutputVar o = make_field(3, 5, true);
      PivCfgTransform t;
      memset(&t, 0, sizeof t);
      t.RotVel = R;
      t.Mirror = M;
      t.Segno = 1;
      ASSERT_EQ(RotateMirrorSignVel(&o, &t), 0);
      // The 3 x 5 field has 5 x 7 = 35 border-inclusive positions, each counted once as the source
      // of some output element.
      std::vector<int> seen(5 * 7, 0);
      for (int i = 0; i <= o.NRig + 1; ++i)
        for (int j = 0; j <= o.NCol + 1; ++j) {
          // sn is matrix 2, so subtracting 2000 leaves 37 r + c of the source. For example, 2154
          // decodes to row 4, column 6.
          int v = (int)o.sn[i][j] - 2000; /* 37 r + c of the source */
          int r = v / 37, c = v % 37;
          ASSERT_TRUE(r >= 0 && r <= 4 && c >= 0 && c <= 6);
          seen[r * 7 + c]++;
          // For odd rotations u is taken from v, whose values carry 1000 more, so |u| = 1000 + v;
          // otherwise |u| = v. fabsf lets the sign flip from the transform through.
          EXPECT_EQ(fabsf(o.u[i][j]), (Vok_Real)(((R & 1) ? 1000 : 0) + v));
        }
      // A count of exactly one at every position means the transform is a bijection of positions.
      for (int s : seen) EXPECT_EQ(s, 1);
      FreeOutVar(&o);
    }
}

/* ---------------- checks and messages ---------------- */

TEST(PivBatchVerifica, SubCodesAndTexts) {
  PivCfgMain m;
  PivCfgTransform t;
  // The baseline is a valid record: images 5 to 12 with 2 digits, reading mode 1, and every other
  // member zero.
  auto reset = [&]() {
    memset(&m, 0, sizeof m);
    memset(&t, 0, sizeof t);
    m.NumIniz = 5;
    m.NumFin = 12;
    m.NumCifre = 2;
    t.ModoLettura = 1;
  };
  reset();
  EXPECT_EQ(VerificaInput(&m, &t), 0);
  // set changes one or two members of the baseline, and code is the result VerificaInput must
  // return. A null text means the message for that code is already checked by an earlier case.
  struct Case {
    void (*set)(PivCfgMain &, PivCfgTransform &);
    int code;
    const char *text;
  } cases[] = {
      {[](PivCfgMain &m, PivCfgTransform &) { m.NumIniz = -1; }, -1,
       "Error cfg c.cfg:First image number>Last image number, or first image number <0"},
      {[](PivCfgMain &m, PivCfgTransform &) { m.NumIniz = 13; }, -1, nullptr},
      {[](PivCfgMain &m, PivCfgTransform &) { m.NumCifre = 1; }, -2,
       "Error cfg c.cfg par#3:Number of final digits is not compatible with the last image number, or <1"},
      {[](PivCfgMain &m, PivCfgTransform &) { m.NumCifre = 0; }, -2, nullptr},
      {[](PivCfgMain &m, PivCfgTransform &) { m.FormatoTec = 2; }, -4,
       "Error cfg c.cfg par#7-8-9:unexpected output file name or extension"},
      {[](PivCfgMain &m, PivCfgTransform &) { m.FlagSalvaCampi = -1; }, -5,
       "Error cfg c.cfg par#26:unexpected value of the flag for the statistics"},
      {[](PivCfgMain &, PivCfgTransform &t) { t.FlagRotImg = 8; }, -10,
       "Error cfg c.cfg par#18:unidentified rotation of the images"},
      {[](PivCfgMain &, PivCfgTransform &t) { t.FlagRotImg = -1; }, -10, nullptr},
      {[](PivCfgMain &, PivCfgTransform &t) { t.RotVel = 4; }, -11,
       "Error cfg c.cfg par#20:unidentified rotation of the velocity field"},
      {[](PivCfgMain &, PivCfgTransform &t) { t.Mirror = -2; }, -12,
       "Error cfg c.cfg par#21:unidentified type of mirroring"},
      {[](PivCfgMain &, PivCfgTransform &t) { t.SegnoVel = 4; }, -13,
       "Error cfg c.cfg par#22:unidentified shift sign of the velocity"},
      {[](PivCfgMain &, PivCfgTransform &t) { t.ModoLettura = 0; }, -14,
       "Error cfg c.cfg par#11:image-reading mode 0 reads one frame only, a couple needs two frames"},
      /* the first failing test wins */
      {[](PivCfgMain &m, PivCfgTransform &t) { m.FormatoTec = 3; t.RotVel = 9; }, -4, nullptr},
  };
  for (const Case &c : cases) {
    reset();
    c.set(m, t);
    EXPECT_EQ(VerificaInput(&m, &t), c.code);
    if (c.text) {
      char buf[MAX_CHAR];
      // Err_PIV with code -2010 turns a check's sub-code and the file name into the text; 0 means
      // the sub-code is known.
      ASSERT_EQ(Err_PIV(buf, -2010, c.code, "c.cfg"), 0);
      EXPECT_STREQ(buf, c.text);
    }
  }
  reset();
  // With 2 digits the last image number can reach 99 but not 100, which would need three digits.
  m.NumCifre = 2;
  m.NumFin = 99;
  EXPECT_EQ(VerificaInput(&m, &t), 0);
  m.NumFin = 100;
  EXPECT_EQ(VerificaInput(&m, &t), -2);
}

TEST(PivBatchErr, CodesAndUnknownCodes) {
  char buf[MAX_CHAR];
  // The argument list depends on the code. -2012 and -4013 take a name, -6 takes a line number and
  // a file, and -13 takes a file and a tag.
  ASSERT_EQ(Err_PIV(buf, -2012, "f.plt"), 0);
  EXPECT_STREQ(buf, "It is not possible to open the input Tecplot file f.plt");
  ASSERT_EQ(Err_PIV(buf, -4013, "out/"), 0);
  EXPECT_STREQ(buf, "Error opening output file out/");
  ASSERT_EQ(Err_PIV(buf, -6, 7, "a.cfg"), 0);
  EXPECT_STREQ(buf, "Error reading line 7 of cfg file a.cfg");
  ASSERT_EQ(Err_PIV(buf, -13, "a.cfg", "%Ky99999"), 0);
  EXPECT_STREQ(buf, "Error reading TAG of the .cfg file a.cfg or TAG \"%Ky99999\" unknown");
  // Unknown codes, whether -3 or sub-code -42 under -2010, return -1 and leave the buffer as it
  // was.
  strcpy(buf, "keep");
  EXPECT_EQ(Err_PIV(buf, -3, "x"), -1);
  EXPECT_EQ(Err_PIV(buf, -2010, -42, "x"), -1);
  EXPECT_STREQ(buf, "keep");
  // A null buffer with a known code still returns 0.
  EXPECT_EQ(Err_PIV(nullptr, -5, "x"), 0);
}

/* ---------------- main file ---------------- */

std::string main_cfg(const std::string &tag, const std::string &dir, const std::string &proc, int first,
                     int last, int parallel, int mode, int row0, int stat, int fields) {
  // The reader is positional, so the line order here is the file layout. Each value comes first
  // and is followed by a comma and a label.
  std::ostringstream s;
  s << tag << " main file\n"
    << first << ", first image\n"
    << last << ", last image\n"
    << "4, digits\n"
    << "img, root\n"
    << dir << "/, image directory\n"
    << ".png, extension\n"
    << "out, output root\n"
    << dir << "/out/, output directory\n"
    << ".plt, output extension\n";
  // Only the %Ky10002 layout has the parallel line, which moves every later line down by one.
  if (tag == "%Ky10002") s << parallel << ", parallel\n";
  // The "% acquisition" line is a comment line, but it still counts in the line numbers the reader
  // reports.
  s << "% acquisition\n"
    << mode << ", image mode\n"
    << "1.0, RisX\n1.0, RisY\n10000, dt\n"
    << "128, ImgH\n128, ImgW\n"
    << row0 << ", row origin\n0, column origin\n"
    << proc << ", processing file\n"
    << "0, orientation\n0, velocity rotation\n0, mirroring\n0, sign\n"
    << "0, FlagLog\n"
    << stat << ", statistics\n"
    << "1, Tecplot format\n"
    << fields << ", field files\n";
  return s.str();
}

TEST(PivBatchCfg, ReadsBothLayouts) {
  std::string dir = make_temp_dir();
  ASSERT_FALSE(dir.empty());
  for (const char *tag : {"%Ky00002", "%Ky10002"}) {
    SCOPED_TRACE(tag);
    std::string path = dir + "/main.cfg";
    // A row origin of -16 is read back as RigaPart 16 with FlagTraslaY set. The zero column origin
    // leaves FlagTraslaX clear, and image mode -1 is stored unchanged in ModoLettura.
    write_file(path, main_cfg(tag, dir, "proc.cfg", 3, 9, 1, -1, -16, 0, 1));
    PivCfgMain m;
    PivCfgTransform t;
    PIV_Input p;
    memset(&m, 0, sizeof m);
    memset(&t, 0, sizeof t);
    memset(&p, 0, sizeof p);
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(LeggiCfgPIV(f, &m, &p, &t), 0);
    fclose(f);
    EXPECT_EQ(m.NumIniz, 3);
    EXPECT_EQ(m.NumFin, 9);
    EXPECT_STREQ(m.RadiceImg, "img");
    EXPECT_EQ(std::string(m.DirOut), dir + "/out/");
    EXPECT_STREQ(m.CfgProc, "proc.cfg");
    // tag[3] is the first character after "%Ky": '1' only in the parallel layout.
    EXPECT_EQ(t.FlagParallel, tag[3] == '1' ? 1 : 0);
    EXPECT_EQ(t.ModoLettura, -1);
    EXPECT_FLOAT_EQ(p.RisX, 1.0f);
    EXPECT_FLOAT_EQ(p.dt, 10000.0f);
    EXPECT_EQ(p.ImgH, 128);
    EXPECT_EQ(t.RigaPart, 16);
    EXPECT_EQ(t.FlagTraslaY, 1);
    EXPECT_EQ(t.FlagTraslaX, 0);
    EXPECT_EQ(m.FlagStat, 0);
    EXPECT_EQ(m.FlagSalvaCampi, 1);
    EXPECT_EQ(t.Segno, 1);
  }
  /* A bad line reports its number (comment lines counted). */
  std::string text = main_cfg("%Ky00002", dir, "proc.cfg", 1, 2, 0, 1, 0, 0, 1);
  size_t at = text.find("1.0, RisX");
  // The 9 characters of "1.0, RisX" become a line with no comma, so that line cannot be parsed.
  text.replace(at, 9, "no comma here");
  write_file(dir + "/bad.cfg", text);
  PivCfgMain m;
  PivCfgTransform t;
  PIV_Input p;
  memset(&m, 0, sizeof m);
  memset(&t, 0, sizeof t);
  memset(&p, 0, sizeof p);
  FILE *f = fopen((dir + "/bad.cfg").c_str(), "r");
  EXPECT_EQ(LeggiCfgPIV(f, &m, &p, &t), -13); /* tag, 9 values, comment, mode, RisX */
  write_file(dir + "/tag.cfg", "%Ky00005\n1, x\n");
  f = fopen((dir + "/tag.cfg").c_str(), "r");
  // An unknown tag gives -2000, and the first eight characters of the tag are still stored in
  // m.Tag.
  EXPECT_EQ(LeggiCfgPIV(f, &m, &p, &t), -2000);
  EXPECT_EQ(memcmp(m.Tag, "%Ky00005", 8), 0);
  remove_tree(dir);
}

/* ---------------- the run ---------------- */

const char *kProc =
    "%Ky000N5 processing parameters\n"
    "[64 32], HCellaVec\n"
    "[64 32], WCellaVec\n"
    "[32 16], HOverlapVec\n"
    "[32 16], WOverlapVec\n"
    "0, FlagBordo\n"
    "2, NIterazioni\n"
    "[1 0 1], IntIniz FlagInt IntFin\n"
    "1, IntCorr\n"
    "1, IntVel\n"
    "[2 1 2.0 0.5], median validation\n"
    "[2 1.5 0.3], S/N validation\n"
    "0, region growing\n"
    "[2.0 3.0], SogliaNoise SogliaStd\n"
    "0, FlagCorrHart\n"
    "1, FlagSecMax\n"
    "1, FlagCorrezioneVel\n"
    "[1 0], InfoSi InfoNo\n"
    "[0], FlagCalcVelVec\n"
    "[0], FlagWindowingVec\n"
    "[0], SemiDimCalcVelVec\n"
    "[0], FlagDirectCorrVec\n"
    "[-2 -4], MaxDispInCCVec\n"
    "1, FlagSommaProd\n"
    "0, adaptive\n"
    "0, ItAtt\n"
    "0, FlagFilt\n"
    "0, FlagRemNoise\n"
    "0, PercCap\n";

/* Two frames of Gaussian particles, frame b shifted by (dx, dy) pixels. */
void write_couple(const std::string &dir, int n, double dx, double dy, unsigned seed) {
  // The 700 particles, with intensities 600 to 1200 on a background of 40, are drawn once before
  // the frame loop, so both frames hold the same particles. Positions reach 8 pixels beyond each
  // edge, so particles can enter or leave the image between frames. Frame b is drawn with the (dx,
  // dy) offset, frame a with none.
  const int H = 128, W = 128;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(-8.0, W + 8.0), uy(-8.0, H + 8.0), ui(600.0, 1200.0);
  std::vector<double> px(700), py(700), pi(700);
  for (size_t k = 0; k < px.size(); ++k) {
    px[k] = ux(rng);
    py[k] = uy(rng);
    pi[k] = ui(rng);
  }
  for (int frame = 0; frame < 2; ++frame) {
    unsigned short **img = KyAlloc2D<unsigned short>(H, W);
    std::vector<double> acc((size_t)H * W, 40.0);
    kyparticles::addParticles(acc, H, W, px, py, pi, 0.9, frame * dx, frame * dy);
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) img[r][c] = (unsigned short)std::min(65535.0, acc[(size_t)r * W + c]);
    char name[MAX_CHAR];
    // Names such as img0001a.png and img0001b.png match the root, the 4 digits and the extension
    // that main_cfg writes.
    snprintf(name, sizeof name, "%s/img%04d%c.png", dir.c_str(), n, frame ? 'b' : 'a');
    ASSERT_EQ(KyWriteFreeImguShort(name, W, H, img), 0);
    KyFree(img);
  }
}

struct Field {
  int I = 0, J = 0;
  std::vector<std::string> names;
  std::vector<std::vector<float>> vars; /* per variable, row-major J x I */
};

bool read_field(const std::string &path, Field *fd) {
  char **names = nullptr;
  float ***vars = nullptr;
  int nvar = 0;
  if (Tecinput(path.c_str(), &names, &fd->I, &fd->J, &vars, &nvar) != 0) return false;
  // Tecinput's arrays are 1-based in names, rows and columns. The copy flattens them row by row,
  // so node (j, i) ends up at index (j - 1) I + (i - 1).
  for (int k = 1; k <= nvar; ++k) fd->names.push_back(names[k]);
  fd->vars.assign(nvar, {});
  for (int k = 0; k < nvar; ++k)
    for (int j = 1; j <= fd->J; ++j)
      for (int i = 1; i <= fd->I; ++i) fd->vars[k].push_back(vars[k][j][i]);
  DeallocTecinput(names, vars, nvar);
  return true;
}

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class PivBatchRun : public testing::Test {
 protected:
  // Each test starts from its own directory with the processing file and an out/ directory; piv
  // does not create an output directory that is missing.
  void SetUp() override {
    dir_ = make_temp_dir();
    ASSERT_FALSE(dir_.empty());
    write_file(dir_ + "/proc.cfg", kProc);
    mkdir((dir_ + "/out").c_str(), 0755);
  }
  void TearDown() override { remove_tree(dir_); }
  std::string cfg(const std::string &name, const std::string &text) {
    write_file(dir_ + "/" + name, text);
    return dir_ + "/" + name;
  }
  std::string dir_;
};

TEST_F(PivBatchRun, EarlyFailuresReturnTheirCodesAndTexts) {
  char err[MAX_CHAR];
  // A missing main file gives -5, with the text naming that file.
  EXPECT_EQ(piv((dir_ + "/none.cfg").c_str(), err), -5);
  EXPECT_EQ(std::string(err), "Error opening test cfg file " + dir_ + "/none.cfg");

  std::string bad = cfg("tag.cfg", "%Ky00012\n");
  EXPECT_EQ(piv(bad.c_str(), err), -6);
  EXPECT_EQ(std::string(err), "Error reading TAG of the .cfg file " + bad + " or TAG \"%Ky00012\" unknown");

  std::string noProc = cfg("np.cfg", main_cfg("%Ky00002", dir_, dir_ + "/missing.cfg", 1, 2, 0, 1, 0, 0, 1));
  // A missing processing file gives -6, the same code as a bad tag, but the text names the
  // processing file.
  EXPECT_EQ(piv(noProc.c_str(), err), -6);
  EXPECT_EQ(std::string(err), "Error opening test cfg file " + dir_ + "/missing.cfg");

  std::string mode0 = cfg("m0.cfg", main_cfg("%Ky00002", dir_, dir_ + "/proc.cfg", 1, 2, 0, 0, 0, 0, 1));
  // Reading mode 0 is refused with -10 and carries the text of check sub-code -14.
  EXPECT_EQ(piv(mode0.c_str(), err), -10);
  EXPECT_EQ(std::string(err), "Error cfg " + mode0 +
                                  " par#11:image-reading mode 0 reads one frame only, a couple needs two frames");

  std::string text = main_cfg("%Ky00002", dir_, dir_ + "/proc.cfg", 1, 2, 0, 1, 0, 0, 1);
  size_t at = text.find(dir_ + "/out/");
  // dir_.size() + 5 covers dir_ followed by "/out/".
  text.replace(at, dir_.size() + 5, dir_ + "/nodir/");
  std::string noOut = cfg("no.cfg", text);
  EXPECT_EQ(piv(noOut.c_str(), err), -4013);
  EXPECT_EQ(std::string(err), "Error opening output file " + dir_ + "/nodir/");
}

/* Sizes far beyond any image: refused by the checks with their own texts,
 * or (when within the ranges but larger than the images) found out when
 * the images are read, never by sizing the statistics from the file. */
TEST_F(PivBatchRun, HugeSizesAreRefusedBeforeAnythingIsSized) {
  write_couple(dir_, 1, 1.0, 0.5, 7u);
  const std::string base = main_cfg("%Ky00002", dir_, dir_ + "/proc.cfg", 1, 1, 0, 1, 0, 0, 1);
  auto with = [&](const std::string &from, const std::string &to) {
    std::string t = base;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  std::string procText = kProc;
  // The 18 characters of the window-width line are replaced, which gives a final window width of
  // -2^31.
  procText.replace(procText.find("[64 32], WCellaVec"), 18, "[64 -2147483648], WCellaVec");
  write_file(dir_ + "/hugeproc.cfg", procText);
  struct Case {
    const char *what;
    std::string text;
    int code;
    const char *message;
  } cases[] = {
      {"image width 2^31 - 1", with("128, ImgW", "2147483647, ImgW"), -14, "must lie in 1 to 1048576 pixels"},
      {"final window -2^31", with(dir_ + "/proc.cfg", dir_ + "/hugeproc.cfg"), -14,
       "Interrogation windows must be 2 to 65536 pixels"},
      {"window of 2^20 x 2^20 with statistics on", with("128, ImgH\n128, ImgW", "1048576, ImgH\n1048576, ImgW"), 0,
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = cfg("huge.cfg", c.text);
    char err[MAX_CHAR] = "";
    int rc = 1;
    auto run = [&] { rc = piv(path.c_str(), err); };
    if (kovra_test::memoryCapAvailable())
      kovra_test::withMemoryCap(512, run);
    else
      run();
    EXPECT_EQ(rc, c.code) << err;
    EXPECT_NE(std::string(err).find(c.message), std::string::npos) << err;
  }
  // Across the three cases, no statistics file may appear in out/.
  EXPECT_FALSE(exists(dir_ + "/out/out.plt"));  // no couple fitted: no statistics
}

TEST_F(PivBatchRun, NoCoupleReadableWritesNoStatistics) {
  char err[MAX_CHAR];
  // No image couple is written in this test, so none can be read. The parallel run still returns
  // 0, but it writes neither statistics nor a field file.
  std::string c = cfg("main.cfg", main_cfg("%Ky10002", dir_, dir_ + "/proc.cfg", 1, 3, 1, 1, 0, 0, 1));
  EXPECT_EQ(piv(c.c_str(), err), 0);
  EXPECT_FALSE(exists(dir_ + "/out/out.plt"));
  EXPECT_FALSE(exists(dir_ + "/out/out0001.plt"));
}

TEST_F(PivBatchRun, SerialAndParallelRunsWriteTheSameFields) {
  const double dx = 2.3, dy = -1.4;
  for (int n = 1; n <= 4; ++n)
    if (n != 3) write_couple(dir_, n, dx, dy, 100u + n); /* couple 3 is missing */
  /* A serial and a parallel job on the same images, in two output dirs. */
  std::string serial = main_cfg("%Ky00002", dir_, dir_ + "/proc.cfg", 1, 4, 0, 1, 0, 0, 1);
  std::string par = main_cfg("%Ky10002", dir_, dir_ + "/proc.cfg", 1, 4, 1, 1, 0, 0, 1);
  size_t at = par.find(dir_ + "/out/");
  // The parallel job writes to par/ so that its files can be compared with the serial ones.
  par.replace(at, dir_.size() + 5, dir_ + "/par/");
  mkdir((dir_ + "/par").c_str(), 0755);
  char err[MAX_CHAR];
  ASSERT_EQ(piv(cfg("s.cfg", serial).c_str(), err), 0) << err;
  ASSERT_EQ(piv(cfg("p.cfg", par).c_str(), err), 0) << err;

  for (int n : {1, 2, 4}) {
    char name[64];
    snprintf(name, sizeof name, "out%04d.plt", n);
    std::string s = slurp(dir_ + "/out/" + name), p = slurp(dir_ + "/par/" + name);
    ASSERT_FALSE(s.empty()) << name;
    /* Titles hold the path: compare the data after the zone line. */
    EXPECT_EQ(s.substr(s.find('\n', s.find("ZONE"))), p.substr(p.find('\n', p.find("ZONE")))) << name;
    Field f;
    ASSERT_TRUE(read_field(dir_ + "/out/" + name, &f));
    ASSERT_EQ(f.names, (std::vector<std::string>{"x", "y", "u", "v", "SN", "Info"}));
    // With 128 pixels, a final window of 32 and a step of 16, there are (128 - 32) / 16 + 1 = 7
    // vectors in each direction.
    EXPECT_EQ(f.I, 7);
    EXPECT_EQ(f.J, 7);
    int good = 0;
    for (size_t k = 0; k < f.vars[2].size(); ++k)
      if (fabs(f.vars[2][k] - dx) < 0.1 && fabs(f.vars[3][k] - dy) < 0.1) ++good;
    // At least 49 * 9 / 10 = 44 of the 49 vectors must match the imposed shift within 0.1 pixel.
    EXPECT_GE(good, (int)f.vars[2].size() * 9 / 10) << name;
  }
  EXPECT_FALSE(exists(dir_ + "/out/out0003.plt"));

  Field ss, sp;
  ASSERT_TRUE(read_field(dir_ + "/out/out.plt", &ss));
  ASSERT_TRUE(read_field(dir_ + "/par/out.plt", &sp));
  ASSERT_EQ(ss.names, (std::vector<std::string>{"x", "y", "u", "v", "uup", "vvp", "uvp", "NumVet"}));
  ASSERT_EQ(ss.vars.size(), sp.vars.size());
  for (size_t k = 0; k < ss.vars.size(); ++k)
    for (size_t i = 0; i < ss.vars[k].size(); ++i)
      EXPECT_NEAR(ss.vars[k][i], sp.vars[k][i], 1e-4 * (1.0 + fabs(ss.vars[k][i]))) << ss.names[k];
  /* Three fields were summed: the mean u is the displacement. */
  EXPECT_NEAR(ss.vars[2][ss.vars[2].size() / 2], dx, 0.1);
  // Variable 7 is NumVet; only three couples exist, so no node can count more than three vectors.
  EXPECT_LE(ss.vars[7][0], 3.0f);
}

TEST_F(PivBatchRun, AFieldFileThatCannotBeWrittenStopsTheJob) {
  write_couple(dir_, 1, 1.0, 1.0, 11u);
  write_couple(dir_, 2, 1.0, 1.0, 12u);
  // A directory named like the first field file makes that file impossible to open.
  mkdir((dir_ + "/out/out0001.plt").c_str(), 0755); /* a directory in the way */
  char err[MAX_CHAR];
  std::string c = cfg("m.cfg", main_cfg("%Ky00002", dir_, dir_ + "/proc.cfg", 1, 2, 0, 1, 0, 0, 1));
  EXPECT_EQ(piv(c.c_str(), err), -1);
  EXPECT_EQ(std::string(err), "Unable to open the output file: " + dir_ + "/out/out0001.plt");
  EXPECT_FALSE(exists(dir_ + "/out/out0002.plt")); /* the remaining couples are skipped */
  EXPECT_FALSE(exists(dir_ + "/out/out.plt"));
}

TEST_F(PivBatchRun, OrientationAndRotationShapeFieldsAndStatistics) {
  /* A window of 128 rows x 96 columns on a 16 pixel grid: 7 x 5 vectors.
   * Orientation 1 gives the engine 5 rows x 7 columns; the velocity
   * rotation 1 turns them back, and the statistics follow. */
  write_couple(dir_, 1, 1.0, 0.5, 21u);
  // With 96 columns there are (96 - 32) / 16 + 1 = 5 columns of vectors and 7 rows. Orientation 1
  // gives 5 rows by 7 columns, and rotation 1 turns them back to 7 rows by 5 columns.
  for (int rot = 0; rot < 2; ++rot) {
    SCOPED_TRACE(rot);
    std::string text = main_cfg("%Ky00002", dir_, dir_ + "/proc.cfg", 1, 1, 0, 1, 0, 0, 1);
    text.replace(text.find("128, ImgW"), 9, "96, ImgW");
    text.replace(text.find("0, orientation"), 14, "1, orientation");
    text.replace(text.find("0, velocity rotation"), 20, std::to_string(rot) + ", velocity rotation");
    char err[MAX_CHAR];
    ASSERT_EQ(piv(cfg("o.cfg", text).c_str(), err), 0) << err;
    Field f, st;
    ASSERT_TRUE(read_field(dir_ + "/out/out0001.plt", &f));
    ASSERT_TRUE(read_field(dir_ + "/out/out.plt", &st));
    EXPECT_EQ(f.J, rot ? 7 : 5);
    EXPECT_EQ(f.I, rot ? 5 : 7);
    EXPECT_EQ(st.J, f.J);
    EXPECT_EQ(st.I, f.I);
    // The single field counts each node once, so NumVet is 1.
    EXPECT_EQ(st.vars[7][0], 1.0f); /* every node of the one field counted */
  }
}

TEST_F(PivBatchRun, InitialFieldRoadReadsTheEarlierField) {
  write_couple(dir_, 1, 1.5, 0.75, 7u);
  char err[MAX_CHAR];
  // The statistics argument of -1 is used here. The run must still write the field file that the
  // second run starts from.
  std::string c = cfg("m.cfg", main_cfg("%Ky00002", dir_, dir_ + "/proc.cfg", 1, 1, 0, 1, 0, -1, 1));
  ASSERT_EQ(piv(c.c_str(), err), 0) << err;
  Field first;
  ASSERT_TRUE(read_field(dir_ + "/out/out0001.plt", &first));
  /* Start again from that field (ItAtt 1). */
  std::string proc = kProc;
  // "0, ItAtt" is 8 characters long.
  proc.replace(proc.find("0, ItAtt"), 8, "1, ItAtt");
  write_file(dir_ + "/proc.cfg", proc);
  ASSERT_EQ(piv(c.c_str(), err), 0) << err;
  Field second;
  ASSERT_TRUE(read_field(dir_ + "/out/out0001.plt", &second));
  ASSERT_EQ(second.I, first.I);
  ASSERT_EQ(second.J, first.J);
  for (size_t k = 0; k < first.vars[2].size(); ++k) {
    // The grid must be the same in both runs, while u may differ by up to 0.2 pixel.
    EXPECT_EQ(second.vars[0][k], first.vars[0][k]);
    EXPECT_NEAR(second.vars[2][k], first.vars[2][k], 0.2);
  }
}

}  // namespace
