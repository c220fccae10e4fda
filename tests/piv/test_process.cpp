// Tests of the engine driver: statistics helpers, pass lines and records,
// hand-over of the results, the initial field, the console default, the
// set-up checks, the pass schedule and whole runs on synthetic images.
#include <fcntl.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "apps/particle_images.h"
#include "core/amalloc.h"
#include "core/kylog.h"
#include "kernels/resample.h"
#include "piv/corrhart.h"
#include "piv/corrloop_testutil.h"
#include "piv/process.h"

using kytest::setVec;

namespace {

// ---------------------------------------------------------------- helpers

std::string readFile(const std::string &path) {
  // Reads the whole file as one string; it is called after EndGestErr, once the log is complete.
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A ProcData record with one filled entry.
struct OneEntry {
  ProcData pd{};
  // Allocates n entries; the destructor releases them.
  explicit OneEntry(int n = 1) { EXPECT_EQ(AllocProcessingData(&pd, n), 0); }
  ~OneEntry() { DeAllocaProcessingData(&pd); }
  // Writes entry i of each per-pass array, with arguments in the order of the assignments below.
  void set(int i, int it, int wc, int hc, int w, int h, int nv, int dc, int rn, int cap, int fdc, int fw, float fc,
           float fcm) {
    pd.It[i] = it;
    pd.WCella[i] = wc;
    pd.HCella[i] = hc;
    pd.W[i] = w;
    pd.H[i] = h;
    pd.NVect[i] = nv;
    pd.ContErorreDc[i] = dc;
    pd.ContRemNoise[i] = rn;
    pd.ContCap[i] = cap;
    pd.FlagDirectCorr[i] = fdc;
    pd.FlagWindowing[i] = fw;
    pd.Fc[i] = fc;
    pd.FcMedia[i] = fcm;
  }
};

// A hand-made state with grid matrices of rows x cols (1-based, spare row
// and column) for the hand-over and initial-field tests.
struct HandState {
  PIV_State *s;
  int *wo, *ho, *wc, *hc;
  HandState(int gridRows, int gridCols) {
    // calloc leaves every field zero and every pointer null, so only what a test sets is in use.
    s = static_cast<PIV_State *>(std::calloc(1, sizeof(PIV_State)));
    wo = static_cast<int *>(std::malloc(sizeof(int) * 2));
    ho = static_cast<int *>(std::malloc(sizeof(int) * 2));
    wc = static_cast<int *>(std::malloc(sizeof(int) * 2));
    hc = static_cast<int *>(std::malloc(sizeof(int) * 2));
    // Two passes: windows 64x64, then 32 wide by 16 high; steps 32x32, then 16 along x and 8 along
    // y. The last pass fixes the final grid on the 160x128 image at 9 columns by 15 rows.
    wo[0] = 32, wo[1] = 16, ho[0] = 32, ho[1] = 8;
    wc[0] = 64, wc[1] = 32, hc[0] = 64, hc[1] = 16;
    s->WOverlapVec = wo, s->numWOverlapVec = 2;
    s->HOverlapVec = ho, s->numHOverlapVec = 2;
    s->WCellaVec = wc, s->numWCellaVec = 2;
    s->HCellaVec = hc, s->numHCellaVec = 2;
    s->ImgH = 128, s->ImgW = 160;
    // With dt 10000, ku = 1e6/(dt RisX 100) = 0.5 and kv = 0.25.
    s->RisX = 2.0f, s->RisY = 4.0f, s->dt = 10000.0f;
    s->InfoSi = 1.0f, s->InfoNo = 0.0f;
    // Each grid matrix gets gridRows+3 by gridCols+3 entries: 1-based indices plus spare rows and
    // columns.
    for (Vok_Real ***m : {&s->u, &s->v, &s->uSec, &s->vSec, &s->SemiDimAdapt, &s->FCl, &s->sn, &s->Info, &s->x, &s->y})
      *m = KyAlloc2D<Vok_Real>(gridRows + 3, gridCols + 3);
  }
  ~HandState() {
    DeAllocaTutto(s);
    std::free(wo), std::free(ho), std::free(wc), std::free(hc);
  }
};

// Standard input replaced by /dev/null for the lifetime of the object.
struct NoTerminal {
  int saved;
  NoTerminal() {
    // Keeps a copy of the real standard input so it can be restored.
    saved = dup(STDIN_FILENO);
    int fd = open("/dev/null", O_RDONLY);
    // Reads from standard input now meet end of file at once, as if no terminal were attached.
    dup2(fd, STDIN_FILENO);
    close(fd);
  }
  ~NoTerminal() {
    // Restores the saved input and closes the copy.
    dup2(saved, STDIN_FILENO);
    close(saved);
  }
};

}  // namespace

// ------------------------------------------------------------ statistics

TEST(ProcessStats, FattCorrMatchesDoubleSum) {
  const int H = 37, W = 53;
  Vok_Real **a = KyAlloc2D<Vok_Real>(H, W), **b = KyAlloc2D<Vok_Real>(H, W);
  srand(7);
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) {
      // Values run from 500 to 1499 and b is partly proportional to a, so the coefficient lies
      // well away from 0 and 1.
      a[i][j] = (float)(rand() % 1000) + 500.0f;
      b[i][j] = 0.6f * a[i][j] + (float)(rand() % 400);
    }
  double sa = 0, sb = 0;
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) sa += a[i][j], sb += b[i][j];
  // The reference is computed in double: the Pearson coefficient sab / sqrt(saa sbb) after both
  // means are removed.
  const double ma = sa / (H * W), mb = sb / (H * W);
  double sab = 0, saa = 0, sbb = 0;
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) {
      sab += (a[i][j] - ma) * (b[i][j] - mb);
      saa += (a[i][j] - ma) * (a[i][j] - ma);
      sbb += (b[i][j] - mb) * (b[i][j] - mb);
    }
  EXPECT_NEAR(FattCorr(a, b, H, W), sab / std::sqrt(saa * sbb), 1e-4);
  EXPECT_NEAR(FattCorr(a, a, H, W), 1.0f, 1e-5);
  // Same value on any thread count.
  const int nt = omp_get_max_threads();
  // The results on one thread and on eight threads must match exactly.
  omp_set_num_threads(1);
  const float one = FattCorr(a, b, H, W);
  omp_set_num_threads(8);
  const float eight = FattCorr(a, b, H, W);
  // Restores the caller's thread count for the tests that follow.
  omp_set_num_threads(nt);
  EXPECT_EQ(one, eight);
  // A constant image has no correlation coefficient: 0, not NaN.
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) b[i][j] = 3.0f;
  EXPECT_EQ(FattCorr(a, b, H, W), 0.0f);
  // Zero rows also give 0.
  EXPECT_EQ(FattCorr(a, b, 0, W), 0.0f);
  KyFree(a);
  KyFree(b);
}

TEST(ProcessStats, EvaluateAvg1UsesOneBasedRange) {
  // Row 0 and column 0 hold 1000, so any use of them would pull the mean far from 22.5.
  Vok_Real **m = KyAlloc2D<Vok_Real>(5, 6);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 6; ++j) m[i][j] = (i == 0 || j == 0) ? 1000.0f : (float)(i * 10 + j);
  // rows 1..3, columns 1..4: mean of i*10 + j = 20 + 2.5
  EXPECT_FLOAT_EQ(Evaluate_Avg1(m, 3, 4), 22.5f);
  // No rows give 0.
  EXPECT_EQ(Evaluate_Avg1(m, 0, 4), 0.0f);
  KyFree(m);
}

TEST(ProcessStats, InitProcessingDataZeroes) {
  ProcData pd;
  // Filling with 0xab makes any field left unset visible.
  std::memset(&pd, 0xab, sizeof pd);
  EXPECT_EQ(InitProcessingData(&pd), 0);
  EXPECT_EQ(pd.NumIt, 0);
  EXPECT_EQ(pd.It, nullptr);
  EXPECT_EQ(pd.FcMedia, nullptr);
  // A null record is refused with -1.
  EXPECT_EQ(InitProcessingData(nullptr), -1);
}

// ------------------------------------------------------------ pass lines

TEST(ProcessLines, ConsoleLineAndHeader) {
  OneEntry e;
  // Pass -1, window 64x48, a grid of 10x8 = 80 windows and 60 vectors, counts 4, 2 and 1, direct
  // correlation 1, windowing 0, Fc 0.5 and FcMedia 0.25.
  e.set(0, -1, 64, 48, 10, 8, 60, 4, 2, 1, 1, 0, 0.5f, 0.25f);
  testing::internal::CaptureStdout();
  // Entry 0, header on, bit 1: the console line goes to standard output.
  EXPECT_EQ(WriteInfoInternal("couple", &e.pd, 0, 1, 1), 0);
  const std::string got = testing::internal::GetCapturedStdout();
  char line[256];
  // Expected line: 60 of 80 gives 75%, and the counts 4, 2 and 1 become 5, 2.5 and 1.25 percent of
  // 80. Windowing 0 and direct correlation 1 come before a final 1.
  std::snprintf(line, sizeof line, "%3d %3dx%-3d %4dx%-4d %7d/%-7d %5.1f %7.6f %7.6f %4.1f %4.1f %4.1f  %2d %2d %2d", -1,
                64, 48, 10, 8, 60, 80, 75.0, 0.5, 0.25, 5.0, 2.5, 1.25, 0, 1, 1);
  const std::string want =
      std::string("It    Wi      #Wi        #Vet/#Tot      %     FC     FCMedia   cc%   NR% Cap%  We DC 2C\n") + line +
      "\n";
  EXPECT_EQ(got, want);
  // Without the header, and nothing for the log bits when no log is open.
  testing::internal::CaptureStdout();
  // Header off and only the log bits 2 and 4.
  EXPECT_EQ(WriteInfoInternal(nullptr, &e.pd, 0, 0, 2 | 4), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ProcessLines, RefusesMissingEntryOrFlag) {
  OneEntry e;
  e.set(0, 1, 32, 32, 4, 4, 16, 0, 0, 0, 0, 0, 1.0f, 1.0f);
  testing::internal::CaptureStdout();
  // An index past the single entry, a negative index, no output bit and a null record are each
  // refused with -1 and print nothing.
  EXPECT_EQ(WriteInfoInternal(nullptr, &e.pd, 1, 1, 1), -1);
  EXPECT_EQ(WriteInfoInternal(nullptr, &e.pd, -1, 1, 1), -1);
  EXPECT_EQ(WriteInfoInternal(nullptr, &e.pd, 0, 1, 0), -1);
  EXPECT_EQ(WriteInfoInternal(nullptr, nullptr, 0, 1, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ProcessLines, LogLinesAndCsv) {
  // A private temporary directory for the two log files, removed at the end.
  char dir[] = "/tmp/kovra_process_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string gen = std::string(dir) + "/Piv.log", run = std::string(dir) + "/TPivProve.log";
  char msg[MAX_CHAR];
  // Opens the general log and the run log; the pass lines and CSV lines go to the run log.
  ASSERT_EQ(InitGestErrNoExit(gen.c_str(), run.c_str(), "", msg), 0);
  OneEntry e;
  e.set(0, 2, 32, 16, 20, 10, 150, 0, 4, 2, 0, 3, 0.75f, 0.5f);
  // With bits 2 and 4 and a name, the log gets the pass line with its header and a CSV line that
  // starts with the name.
  EXPECT_EQ(WriteInfoInternal("img_0001", &e.pd, 0, 1, 2 | 4), 0);
  // Without a name the CSV line starts with the pass number, which is why it is searched for after
  // a newline.
  EXPECT_EQ(WriteInfoInternal(nullptr, &e.pd, 0, 0, 4), 0);
  // A name too long for the line: the CSV line is refused, never cut.
  const std::string longName(1100, 'n');
  EXPECT_EQ(WriteInfoInternal(longName.c_str(), &e.pd, 0, 0, 4), -1);
  // Closes the logs before the file is read.
  EndGestErr();
  const std::string log = readFile(run);
  EXPECT_NE(log.find("It    Wi      #Wi        #Vet/#Tot      %     FC"), std::string::npos);
  char line[256];
  // 20x10 = 200 windows with 150 valid gives 75%; the counts 0, 4 and 2 become 0, 2 and 1 percent;
  // windowing 3 and direct correlation 0.
  std::snprintf(line, sizeof line, "%3d %3dx%-3d %4dx%-4d %7d/%-7d %5.1f %7.6f %7.6f %4.1f %4.1f %4.1f  %2d %2d %2d\n", 2,
                32, 16, 20, 10, 150, 200, 75.0, 0.75, 0.5, 0.0, 2.0, 1.0, 3, 0, 1);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // CSV numbers have no padding or trailing zeros (75, 0.75), and the last three follow a comma
  // and a space.
  EXPECT_NE(log.find("img_0001,2,32,16,20,10,150,200,75,0.75,0.5,0,2,1, 3, 0, 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\n2,32,16,20,10,150,200,75,0.75,0.5,0,2,1, 3, 0, 1\n"), std::string::npos) << log;
  // No part of the 1100-character name reaches the log.
  EXPECT_EQ(log.find("nnnn"), std::string::npos);
  std::remove(gen.c_str());
  std::remove(run.c_str());
  rmdir(dir);
}

TEST(ProcessLines, WriteInfoFillsEntryOfThePass) {
  HandState h(4, 5);
  PIV_State *s = h.s;
  // The entry index is ItAtt + numInitIt - 1, so pass 0 fills entry 1 here and passes -1..3 fill
  // entries 0..4 in the whole-run test.
  s->numInitIt = 2;
  s->ItAtt = 0;  // second refinement pass: entry 1
  s->WCella = 32, s->HCella = 16, s->NCol = 5, s->NRig = 4, s->NVect = 19;
  s->ContErorreDc = 1, s->ContRemNoise = 2, s->ContCap = 3, s->FlagDirectCorr = 1, s->FlagWindowing = 5;
  s->Fc = 0.8f, s->FcMedia = 0.6f;
  s->OutVideo = nullptr;  // no line
  OutputVar out;
  InitOutVar(&out);
  // Three zeroed entries, for passes -1, 0 and 1.
  ASSERT_EQ(ReAllocProcessingData(&out.Proc, 3), 0);
  EXPECT_EQ(WriteInfo(s, &out, 0), 0);
  EXPECT_EQ(out.Proc.It[1], 0);
  // W and H record the grid's column and row counts.
  EXPECT_EQ(out.Proc.W[1], 5);
  EXPECT_EQ(out.Proc.H[1], 4);
  EXPECT_EQ(out.Proc.NVect[1], 19);
  EXPECT_EQ(out.Proc.ContCap[1], 3);
  EXPECT_EQ(out.Proc.FlagWindowing[1], 5);
  EXPECT_FLOAT_EQ(out.Proc.FcMedia[1], 0.6f);
  EXPECT_EQ(out.Proc.It[0], 0);  // untouched (zeroed by the growth)
  EXPECT_EQ(out.Proc.NVect[2], 0);
  // Timing lines (console key T) go to the standard output.
  s->FlagTempi = 1;
  // Processing takes 3 s and validation 1 s of a 4 s total, which shows as 75% and 25% in the
  // timing line.
  out.tProc = 3.0, out.tValid = 1.0;
  testing::internal::CaptureStdout();
  WriteInfo(s, &out, 0);
  const std::string timing = testing::internal::GetCapturedStdout();
  EXPECT_EQ(timing.rfind("    tInit tDistorte    tValid     tProc  tExtrVel    tot    Manca\n", 0), 0u) << timing;
  EXPECT_NE(timing.find("        0         0        25        75         0 00:04.000"), std::string::npos) << timing;
  s->FlagTempi = 0;
  // A pass outside the record writes nothing.
  s->ItAtt = 5;
  EXPECT_EQ(WriteInfo(s, &out, 0), 0);
  s->ItAtt = -4;
  EXPECT_EQ(WriteInfo(s, &out, 0), 0);
  FreeOutVar(&out);
}

// ------------------------------------------------------------ hand-over

TEST(ProcessCopiaDati, GridResultScalingAndCoordinates) {
  HandState h(6, 7);
  PIV_State *s = h.s;
  // A 5x7 grid with windows 32 wide and 16 high; HandState's last-pass steps are 16 along x and 8
  // along y.
  s->NRig = 5, s->NCol = 7, s->WCellaEff = 32, s->HCellaEff = 16, s->HCella = 16, s->WCella = 32;
  s->NVect = 30, s->Fc = 0.7f;
  s->InfoSi = 1.0005f;  // within 0.001: Info left as it is
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 7; ++j) {
      s->u[i][j] = 0.5f * i;
      s->v[i][j] = -0.25f * j;
      s->Info[i][j] = 1.0f;
    }
  Vok_Real **u = s->u;
  OutputVar out;
  InitOutVar(&out);
  // The state's grid matrices move into out, and the state's pointers are cleared.
  EXPECT_EQ(CopiaDati(s, &out), 0);
  EXPECT_EQ(out.u, u);  // handed over, not copied
  EXPECT_EQ(s->u, nullptr);
  EXPECT_EQ(s->sn, nullptr);
  EXPECT_EQ(out.NRig, 5);
  EXPECT_EQ(out.NCol, 7);
  EXPECT_EQ(out.NVect, 30);
  EXPECT_EQ(out.WCella, 32);
  EXPECT_FLOAT_EQ(out.Fc, 0.7f);
  // ku = 1e6 / (dt RisX 100) = 0.5, kv = 0.25; last steps 16 (x) and 8 (y).
  EXPECT_FLOAT_EQ(out.u[3][2], 1.5f * 0.5f);
  EXPECT_FLOAT_EQ(out.v[3][2], -0.5f * 0.25f);
  // Pixel x of column 2 is WCellaEff/2 + (2-1)*16 = 32, which over RisX 2 gives 16. Pixel y of row
  // 3 is HCellaEff/2 + (3-1)*8 = 24, which over RisY 4 gives 6.
  EXPECT_FLOAT_EQ(out.x[3][2], (16.0f + 16.0f) / 2.0f);
  EXPECT_FLOAT_EQ(out.y[3][2], (16.0f + 8.0f) / 4.0f);
  EXPECT_FLOAT_EQ(out.Info[2][2], 1.0f);
  FreeOutVar(&out);
}

TEST(ProcessCopiaDati, InfoMappingAndAdaptiveSize) {
  HandState h(3, 3);
  PIV_State *s = h.s;
  s->NRig = 3, s->NCol = 3;
  // With flagAdaptive 1, sn receives SemiDimAdapt rather than the stored 9.
  s->InfoSi = 2.0f, s->InfoNo = 0.5f, s->flagAdaptive = 1;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      s->Info[i][j] = (i + j) % 2 ? 1.0f : 0.0f;
      s->SemiDimAdapt[i][j] = 4.0f + i;
      s->sn[i][j] = 9.0f;
    }
  OutputVar out;
  InitOutVar(&out);
  CopiaDati(s, &out);
  // Info 1 becomes 2.5 and Info 0 becomes 0.5; both fit Info*InfoSi + InfoNo.
  EXPECT_FLOAT_EQ(out.Info[1][2], 2.5f);
  EXPECT_FLOAT_EQ(out.Info[1][1], 0.5f);
  // SemiDimAdapt at row 2 is 4 + 2 = 6.
  EXPECT_FLOAT_EQ(out.sn[2][3], 6.0f);
  FreeOutVar(&out);
}

TEST(ProcessCopiaDati, DenseResultShiftsByOneRowAndColumn) {
  const int H = 6, W = 5;
  HandState h(1, 1);
  PIV_State *s = h.s;
  // Dense layout: pixel matrices for FCl, sn, Info, x, y, padded uPix, vPix.
  for (Vok_Real ***m : {&s->FCl, &s->sn, &s->Info, &s->x, &s->y}) {
    KyFree(*m);
    *m = KyAlloc2D<Vok_Real>(H + 2, W + 2);
  }
  // FlagPixel 1 gives one vector per pixel, so the output grid is ImgH x ImgW.
  s->ImgH = H, s->ImgW = W, s->FlagPixel = 1, s->NRig = 1, s->NCol = 1;
  s->RisX = 1.0f, s->RisY = 2.0f, s->dt = 10000.0f;
  // The dense fields have two more columns than the other W+2-wide matrices.
  s->uPix = KyAlloc2D<Vok_Real>(H + 2, W + 4);
  s->vPix = KyAlloc2D<Vok_Real>(H + 2, W + 4);
  for (int i = 0; i < H + 2; ++i)
    for (int j = 0; j < W + 4; ++j) {
      // Each value encodes its own position as 100*row + column, so the shift can be read off
      // directly.
      s->uPix[i][j] = (float)(100 * i + j);
      s->vPix[i][j] = -(float)(100 * i + j);
    }
  OutputVar out;
  InitOutVar(&out);
  CopiaDati(s, &out);
  EXPECT_EQ(out.NRig, H);
  EXPECT_EQ(out.NCol, W);
  for (int i = 1; i <= H; ++i)
    for (int j = 1; j <= W; ++j) {
      // Output (i, j) takes pixel (i-1, j-1): the dense arrays are 0-based and the output is
      // 1-based.
      ASSERT_FLOAT_EQ(out.u[i][j], (float)(100 * (i - 1) + (j - 1))) << i << "," << j;
      // v is scaled by 1e6/(dt RisY 100) = 0.5 with RisY 2, and u by 1 with RisX 1.
      ASSERT_FLOAT_EQ(out.v[i][j], -0.5f * (float)(100 * (i - 1) + (j - 1)));
      // x is the pixel centre, column j-1 plus 0.5, over RisX; y is the same over RisY 2.
      ASSERT_FLOAT_EQ(out.x[i][j], (float)j - 0.5f);
      ASSERT_FLOAT_EQ(out.y[i][j], ((float)i - 0.5f) / 2.0f);
    }
  // Row 0, column 0 and row H+1 of the output stay 0.
  EXPECT_EQ(out.u[0][3], 0.0f);
  EXPECT_EQ(out.u[3][0], 0.0f);
  EXPECT_EQ(out.v[H + 1][2], 0.0f);
  EXPECT_EQ(s->uPix, nullptr);
  FreeOutVar(&out);
}

// ------------------------------------------------------------ initial field

namespace {

// A caller's field of nr x nc points at step (sx, sy), first centre (cx, cy).
void makeField(OutputVar *out, int nr, int nc, float cx, float cy, float sx, float sy) {
  // Starts from an empty output record; every matrix is 1-based with nr+1 by nc+1 entries.
  InitOutVar(out);
  out->NRig = nr, out->NCol = nc;
  for (Vok_Real ***m : {&out->x, &out->y, &out->u, &out->v, &out->sn, &out->FCl, &out->Info})
    *m = KyAlloc2D<Vok_Real>(nr + 1, nc + 1);
  for (int i = 1; i <= nr; ++i)
    for (int j = 1; j <= nc; ++j) {
      out->x[i][j] = cx + (j - 1) * sx;
      out->y[i][j] = cy + (i - 1) * sy;
      // u = 10 i + j makes each entry name its own position, for example 23 at (2, 3).
      out->u[i][j] = 10.0f * i + j;
      out->v[i][j] = -1.0f * j;
    }
}

}  // namespace

TEST(ProcessInserisciDati, TakesFieldInPixels) {
  // Final grid of the hand state: (160 - 32)/16 + 1 = 9 columns,
  // (128 - 16)/8 + 1 = 15 rows.
  HandState h(14, 8);
  PIV_State *s = h.s;
  // With ItAtt 0 the field is taken as the result that comes before the final passes.
  s->ItAtt = 0;
  OutputVar out;
  // A field that fits exactly: 15 rows by 9 columns, first centre (16, 8), steps 16 and 8.
  makeField(&out, 15, 9, 16.0f, 8.0f, 16.0f, 8.0f);
  EXPECT_EQ(InserisciDati(s, &out), 0);
  EXPECT_EQ(s->NRig, 15);
  EXPECT_EQ(s->NCol, 9);
  // The steps and effective windows come from the last entries of the vectors.
  EXPECT_EQ(s->WOverlap, 16);
  EXPECT_EQ(s->HOverlap, 8);
  EXPECT_EQ(s->WCellaEff, 32);
  EXPECT_EQ(s->HCellaEff, 16);
  // u in pixels = u * dt * RisX * 100e-6 = u * 2, v * 4.
  EXPECT_FLOAT_EQ(s->u[2][3], 23.0f * 2.0f);
  EXPECT_FLOAT_EQ(s->v[2][3], -3.0f * 4.0f);
  // The caller's matrices are consumed, so out's pointers are null afterwards.
  EXPECT_EQ(out.x, nullptr);
  EXPECT_EQ(out.u, nullptr);
  EXPECT_EQ(out.Info, nullptr);
  FreeOutVar(&out);
}

TEST(ProcessInserisciDati, RefusedFieldsAreReleased) {
  struct Case {
    int nr, nc;
    float sx, sy;
  } cases[] = {
      {15, 10, 16.0f, 8.0f},  // one column more than the final grid
      {16, 9, 16.0f, 8.0f},   // one row more
      {1, 9, 16.0f, 8.0f},    // a single row: no step can be read
      {15, 1, 16.0f, 8.0f},   // a single column
      {15, 9, 0.0f, 8.0f},    // no step along x
      {15, 9, 16.0f, -8.0f},  // reversed rows
  };
  for (const Case &c : cases) {
    HandState h(14, 8);
    OutputVar out;
    makeField(&out, c.nr, c.nc, 16.0f, 8.0f, c.sx, c.sy);
    // A refused field must leave the state's grid untouched.
    const float before = h.s->u[1][1];
    // Each case is refused with -7, and its matrices are still released.
    EXPECT_EQ(InserisciDati(h.s, &out), -7) << c.nr << "x" << c.nc;
    EXPECT_EQ(h.s->u[1][1], before);
    EXPECT_EQ(out.x, nullptr);
    EXPECT_EQ(out.y, nullptr);
    EXPECT_EQ(out.u, nullptr);
    EXPECT_EQ(out.sn, nullptr);
    FreeOutVar(&out);
  }
  // Missing matrices.
  HandState h(14, 8);
  OutputVar out;
  InitOutVar(&out);
  // Sizes without matrices are refused too.
  out.NRig = 4, out.NCol = 4;
  EXPECT_EQ(InserisciDati(h.s, &out), -7);
}

// ------------------------------------------------------------ console

TEST(ProcessConsole, ReturnsAtOnceWithoutStateOrTerminal) {
  PIV_State *s = static_cast<PIV_State *>(std::calloc(1, sizeof(PIV_State)));
  {
    NoTerminal nt;
    // Without a state, OutConsole returns 0 at once.
    EXPECT_EQ(OutConsole(0.5f, 1, nullptr), 0);
    // With a state but standard input at end of file, codes 0 and 3 return 0 and change neither
    // FlagStop nor FlagTempi.
    EXPECT_EQ(OutConsole(1.0f, 0, s), 0);
    EXPECT_EQ(OutConsole(1.0f, 3, s), 0);
  }
  EXPECT_EQ(s->FlagStop, 0);
  EXPECT_EQ(s->FlagTempi, 0);
  std::free(s);
}

// ------------------------------------------------------------ set-up


namespace {

// A run record with the facade defaults, a 16-bit synthetic pair and the
// per-pass vectors; results in out.
struct PivRun {
  PIV_Input p{};
  OutputVar out{};
  unsigned short **a = nullptr, **b = nullptr;
  PivRun(int H, int W, const kyparticles::Field &f, unsigned seed = 99) {
    // Facade defaults first, then the per-pass vectors; the destructor releases the vectors with
    // DeallocaVecsIvar.
    DefaultValuesFacade(&p, nullptr, nullptr);
    initVecsIvar(&p);
    p.ImgH = H, p.ImgW = W;
    // dt 10000 with unit resolution makes the output velocity equal the displacement in pixels:
    // 1e6/(10000*1*100) = 1.
    p.dt = 10000.0f;  // results in pixels
    // Type 2 reads the 16-bit images that setImages provides.
    p.TipoImg = 2;
    p.FlagLog = 0;
    // The progress callback always answers 0, so runs go to the end without console output.
    p.Out = quiet;
    p.FlagNumThreads = 0;
    kytest::setTwoPasses(p, -4);
    p.FlagDirectCorr = 0;
    p.numInitIt = 1;
    p.NIterazioni = 1;
    // Code 53 in every pass unless a test changes it.
    p.IntIniz = p.IntFin = 53;
    p.IntVel = 53;
    kyparticles::Params sp;
    sp.H = H, sp.W = W, sp.seed = seed;
    // The pair is drawn from field f with a fixed seed, so the same arguments give the same
    // images.
    setImages(kyparticles::makePair(sp, f));
    InitOutVar(&out);
  }
  ~PivRun() {
    FreeOutVar(&out);
    DeallocaVecsIvar(&p);
    KyFree(a);
    KyFree(b);
  }
  // Sets square windows and equal steps along both directions.
  void windows(std::initializer_list<int> cells, std::initializer_list<int> steps) {
    setVec(p.HCellaVec, p.numHCellaVec, cells);
    setVec(p.WCellaVec, p.numWCellaVec, cells);
    setVec(p.HOverlapVec, p.numHOverlapVec, steps);
    setVec(p.WOverlapVec, p.numWOverlapVec, steps);
  }
  void setImages(const kyparticles::Pair &pair) {
    // Releases any earlier pair before the new one is stored.
    KyFree(a);
    KyFree(b);
    a = KyAlloc2D<unsigned short>(pair.H, pair.W);
    b = KyAlloc2D<unsigned short>(pair.H, pair.W);
    const auto qa = kyparticles::to16(pair.a), qb = kyparticles::to16(pair.b);
    // A single copy into row 0 fills the whole image; the test relies on a KyAlloc2D matrix
    // keeping its rows back to back.
    std::memcpy(a[0], qa.data(), qa.size() * 2);
    std::memcpy(b[0], qb.data(), qb.size() * 2);
    p.ImgA16 = a, p.ImgB16 = b;
  }
  int run() { return Process(&p, &out); }
  static int quiet(Vok_Real, int, void *) { return 0; }
};

}  // namespace

TEST(ProcessAllocaAndInit, InterpolationCodeChecks) {
  // Its address goes into DatiProc and into s. Every refusing case must reset s to null without
  // using either.
  static int dummy;
  struct Case {
    const char *what;
    int intIniz, intFin, flagInt, intVel, flagRad, nIter, want;
  } cases[] = {
      {"IntIniz 8 passes the file check but has no kernel", 8, 53, 0, 53, 0, 1, -10},
      {"IntIniz 11", 11, 53, 0, 53, 0, 1, -10},
      {"IntVel 0 with a deforming code", 1, 53, 0, 0, 0, 1, -11},
      {"IntVel 0 with the symmetric window shift", 3, 53, 0, 0, 0, 1, 0},
      {"IntVel 6", 1, 53, 0, 6, 0, 1, -11},
      {"straightening with a window shift", 4, 53, 0, 53, 1, 1, -13},
      {"straightening flag 2 without deformation", 0, 0, 0, 53, 2, 1, -13},
      {"IntFin without kernel in the last passes", 53, 8, 1, 53, 0, 1, -10},
      {"IntFin 0 after deforming passes", 53, 0, 1, 53, 0, 1, -10},
      {"IntFin 4 after a window shift", 3, 4, 1, 53, 0, 1, 0},
      {"IntFin never used", 53, 8, 0, 53, 0, 1, 0},
      {"dense result without a deforming code", 0, 0, 0, 53, 0, -1, -10},
      {"dense result with IntFin 53", 0, 53, 1, 53, 0, -1, 0},
  };
  for (const Case &c : cases) {
    // The same 128x128 pair in every case; only the codes differ.
    PivRun r(128, 128, kyparticles::uniform(1, 1));
    r.p.IntIniz = c.intIniz, r.p.IntFin = c.intFin, r.p.FlagInt = c.flagInt, r.p.IntVel = c.intVel;
    r.p.FlagRad = c.flagRad, r.p.NIterazioni = c.nIter;
    // The stored image has the same size as the processed one.
    r.p.ImgHMem = 128, r.p.ImgWMem = 128;
    r.p.DatiProc = reinterpret_cast<datiproc *>(&dummy);  // refused before any use
    PIV_State *s = reinterpret_cast<PIV_State *>(&dummy);
    // -10 marks interpolation codes with no kernel, -11 a prediction code that does not fit, and
    // -13 a straightening setting that conflicts.
    EXPECT_EQ(AllocaAndInit(&s, &r.p), c.want) << c.what;
    if (c.want != 0) {
      EXPECT_EQ(s, nullptr) << c.what;
    }
    // An accepted case leaves a state that must be released.
    if (s != nullptr) DeAllocaTutto(s);
  }
}

TEST(ProcessAllocaAndInit, SettingsRefused) {
  struct Case {
    const char *what;
    std::function<void(PivRun &)> spoil;
    int want;
  } cases[] = {
      {"empty window vector", [](PivRun &r) { r.p.numHCellaVec = 0; }, PIV_ERR_WINDOWS},
      {"missing MaxDispInCC vector", [](PivRun &r) { std::free(r.p.MaxDispInCCVec), r.p.MaxDispInCCVec = nullptr; }, PIV_ERR_WINDOWS},
      {"missing direct-correlation vector",
       [](PivRun &r) { std::free(r.p.FlagDirectCorrVec), r.p.FlagDirectCorrVec = nullptr; }, PIV_ERR_WINDOWS},
      {"zero step in a refinement pass", [](PivRun &r) { setVec(r.p.WOverlapVec, r.p.numWOverlapVec, {0, 16}); }, PIV_ERR_WINDOWS},
      {"negative final step", [](PivRun &r) { setVec(r.p.HOverlapVec, r.p.numHOverlapVec, {32, -16}); }, PIV_ERR_WINDOWS},
      {"window of one pixel", [](PivRun &r) { setVec(r.p.WCellaVec, r.p.numWCellaVec, {64, 1}); }, PIV_ERR_WINDOWS},
      {"a middle window larger than the image",
       [](PivRun &r) { setVec(r.p.HCellaVec, r.p.numHCellaVec, {64, 300, 32}); }, PIV_ERR_GRID},
      {"a single row of windows", [](PivRun &r) { setVec(r.p.HCellaVec, r.p.numHCellaVec, {64, 120}); }, PIV_ERR_GRID},
      {"no second image", [](PivRun &r) { r.p.ImgB16 = nullptr; }, PIV_ERR_IMAGES},
      {"float slots empty", [](PivRun &r) { r.p.TipoImg = 3; }, PIV_ERR_IMAGES},
      {"negative window origin", [](PivRun &r) { r.p.TipoImg = PIV_TIPOIMG_16BIT_WINDOW, r.p.ImgOffH = -1; }, PIV_ERR_IMAGES},
      {"dt zero", [](PivRun &r) { r.p.dt = 0.0f; }, PIV_ERR_SCALES},
      {"RisY not finite", [](PivRun &r) { r.p.RisY = NAN; }, PIV_ERR_SCALES},
      {"no pass at all", [](PivRun &r) { r.p.numInitIt = 0, r.p.NIterazioni = 0; }, PIV_ERR_PASSES},
      {"negative refinement count", [](PivRun &r) { r.p.numInitIt = -1; }, PIV_ERR_PASSES},
      {"window beyond the range", [](PivRun &r) { setVec(r.p.WCellaVec, r.p.numWCellaVec, {INT_MAX, 32}); }, PIV_ERR_WINDOWS},
      {"image side beyond the range", [](PivRun &r) { r.p.ImgW = INT_MAX; }, PIV_ERR_IMAGES},
      {"unknown windowing type", [](PivRun &r) { setVec(r.p.FlagWindowingVec, r.p.numFlagWindowingVec, {0, 17}); }, PIV_ERR_WINDOW_TYPES},
      {"unknown weighting type", [](PivRun &r) { setVec(r.p.FlagCalcVelVec, r.p.numFlagCalcVelVec, {-1}); }, PIV_ERR_WINDOW_TYPES},
      {"update half-size that doubles past the int range",
       [](PivRun &r) { setVec(r.p.SemiDimCalcVelVec, r.p.numSemiDimCalcVelVec, {0, INT_MAX - 5}); }, PIV_ERR_WINDOW_TYPES},
      {"noise removal on passes that do not deform",
       [](PivRun &r) { r.p.IntIniz = r.p.IntFin = 3, r.p.FlagRemNoise = 1; }, PIV_ERR_NOISE},
      {"straightening without stereo record", [](PivRun &r) { r.p.FlagRad = 1, r.p.ImgHMem = r.p.ImgWMem = 128; }, -13},
  };
  for (const Case &c : cases) {
    PivRun r(128, 128, kyparticles::uniform(1, 1));
    c.spoil(r);
    PIV_State *s = nullptr;
    // Every refused setting returns its own code and leaves s null.
    EXPECT_EQ(AllocaAndInit(&s, &r.p), c.want) << c.what;
    EXPECT_EQ(s, nullptr) << c.what;
    char text[MAX_CHAR] = "";
    // Each code has a message longer than ten characters.
    Err_PivProcess(c.want, text);
    EXPECT_GT(std::strlen(text), 10u) << c.what;
  }
}

TEST(ProcessAllocaAndInit, StateOfTheRun) {
  PivRun r(128, 160, kyparticles::uniform(1, 1));
  // The last window is not the smallest: the grid matrices must hold the
  // finer grid of the first pass.
  r.windows({32, 64}, {8, 32});
  r.p.SogliaStd = 3.0f;
  r.p.IntCorr = 4;
  r.p.Out = nullptr;
  // Window type: a 120x150 window of the stored image, starting at row 3 and column 5.
  r.p.TipoImg = PIV_TIPOIMG_16BIT_WINDOW;
  r.p.ImgOffH = 3, r.p.ImgOffW = 5;
  r.p.ImgH = 120, r.p.ImgW = 150;
  PIV_State *s = nullptr;
  ASSERT_EQ(AllocaAndInit(&s, &r.p), 0);
  // SogliaStd is squared into the state (3 gives 9) and SOGLIASTD is squared again (81); the input
  // keeps 3.
  EXPECT_FLOAT_EQ(s->SogliaStd, 9.0f);
  EXPECT_FLOAT_EQ(s->SOGLIASTD, 81.0f);
  EXPECT_FLOAT_EQ(r.p.SogliaStd, 3.0f);
  EXPECT_EQ(s->IntCorr, 1);
  EXPECT_EQ(s->FlagBias, 0);
  // A null callback is replaced by OutConsole.
  EXPECT_EQ(s->Out, OutConsole);
  EXPECT_EQ(s->ImgHMem, 120);
  // The window's first pixel is stored pixel (3, 5), and its last pixel, (119, 149), is stored
  // pixel (122, 154).
  EXPECT_EQ(s->ImgInA[0][0], (float)r.a[3][5]);
  EXPECT_EQ(s->ImgInB[119][149], (float)r.b[122][154]);
  EXPECT_EQ(s->ImgLavA[7][9], s->ImgInA[7][9]);
  EXPECT_NE(s->CoefA, nullptr);
  EXPECT_NE(s->uPix, nullptr);
  EXPECT_EQ(s->ImgCopiaA, nullptr);
  EXPECT_EQ(s->Validazione != nullptr && s->Correggi != nullptr, true);
  // Grid of the first pass: (120 - 32)/8 + 1 = 12 rows, (150 - 32)/8 + 1 = 15
  // columns; every grid matrix is zero there.
  for (int i = 0; i <= 13; ++i)
    for (int j = 0; j <= 16; ++j) ASSERT_EQ(s->u[i][j] + s->Info[i][j] + s->FCl[i][j], 0.0f);
  DeAllocaTutto(s);
}

TEST(ProcessRefine2, PassScheduleAndFinalInterpolation) {
  // Windows of 64x48, then 32 high by 31 wide; steps 32x24, then 16x12.
  PivRun r(256, 256, kyparticles::uniform(1, 1));
  setVec(r.p.HCellaVec, r.p.numHCellaVec, {64, 32});
  setVec(r.p.WCellaVec, r.p.numWCellaVec, {48, 31});
  setVec(r.p.HOverlapVec, r.p.numHOverlapVec, {32, 16});
  setVec(r.p.WOverlapVec, r.p.numWOverlapVec, {24, 12});
  // Windowing takes 0, 0, 5 and MaxDispInCC takes -4, 6 over the passes.
  setVec(r.p.FlagWindowingVec, r.p.numFlagWindowingVec, {0, 0, 5});
  setVec(r.p.MaxDispInCCVec, r.p.numMaxDispInCCVec, {-4, 6});
  // Two refinement passes (-1, 0) and three final ones (1, 2, 3) give NitTot 5; FlagInt 1 brings
  // IntFin into the last pass.
  r.p.numInitIt = 2, r.p.NIterazioni = 3, r.p.FlagInt = 1;
  r.p.IntIniz = 1, r.p.IntFin = 53;
  PIV_State *s = nullptr;
  ASSERT_EQ(AllocaAndInit(&s, &r.p), 0);
  // Refine2(s, 0) sets up pass -1 from the first entries of the vectors.
  ASSERT_EQ(Refine2(s, 0), 0);
  EXPECT_EQ(s->ItAtt, -1);
  EXPECT_EQ(s->IndIt, 0);
  EXPECT_EQ(s->NitTot, 5);
  EXPECT_EQ(s->HCella, 64);
  EXPECT_EQ(s->WCella, 48);
  // (256-64)/32 + 1 = 7 rows and (256-48)/24 + 1 = 9 columns.
  EXPECT_EQ(s->NRig, (256 - 64) / 32 + 1);
  EXPECT_EQ(s->NCol, (256 - 48) / 24 + 1);
  EXPECT_EQ(s->NColPrec, s->NCol);
  EXPECT_EQ(s->MaxDispInCC, -4);
  EXPECT_EQ(s->FlagDoCo, 0);
  EXPECT_EQ(s->CorrHart, CorrHart_Cla);
  const int expectedCode[] = {1, 1, 1, 53};  // passes 0, 1, 2, 3
  for (int pass = 0; pass <= 3; ++pass) {
    const int prevCols = s->NCol;
    // Each call advances one pass: ItAtt and IndIt go up by one, and the previous column count is
    // kept in NColPrec.
    ASSERT_EQ(Refine2(s, 1), 0);
    EXPECT_EQ(s->ItAtt, pass);
    EXPECT_EQ(s->IndIt, pass + 1);
    EXPECT_EQ(s->NColPrec, prevCols);
    EXPECT_EQ(s->IntAtt, expectedCode[pass]) << "pass " << pass;
    EXPECT_EQ(s->WCella, 31);
    // From the second window on, the grid has (256-31)/12 + 1 = 19 columns.
    EXPECT_EQ(s->NCol, (256 - 31) / 12 + 1);
    EXPECT_EQ(s->MaxDispInCC, 6);
  }
  // Pass index 2 onwards takes windowing 5: the double-correlation slot.
  EXPECT_EQ(s->FlagWindowing, 5);
  EXPECT_EQ(s->FlagDoCo, 1);
  EXPECT_EQ(s->CorrHart, CorrHart_DoCo);
  // The coefficient images now hold the degree-3 B-spline coefficients.
  Vok_Real **c = KyAlloc2D<Vok_Real>(256, 256);
  // Reference coefficients computed from the same input image must equal CoefA bit for bit.
  ASSERT_EQ(InitDist_BSpline(256, 256, c, s->ImgInA, 3), 0);
  EXPECT_EQ(std::memcmp(c[0], s->CoefA[0], sizeof(float) * 256 * 256), 0);
  KyFree(c);
  DeAllocaTutto(s);
}

TEST(ProcessRefine2, BorderWindowsFollowTheStep) {
  PivRun r(256, 256, kyparticles::uniform(1, 1));
  setVec(r.p.HCellaVec, r.p.numHCellaVec, {64, 33});
  setVec(r.p.HOverlapVec, r.p.numHOverlapVec, {32, 16});
  // With FlagBordo 1 the effective window follows the step.
  r.p.FlagBordo = 1;
  PIV_State *s = nullptr;
  ASSERT_EQ(AllocaAndInit(&s, &r.p), 0);
  Refine2(s, 0);
  EXPECT_EQ(s->HCellaEff, 64);
  Refine2(s, 1);
  // The second pass gets 2*16 - 1 = 31 rows instead of the 33 asked for, while the first pass kept
  // 64.
  EXPECT_EQ(s->HCellaEff, 2 * 16 - 1);
  // (256-31)/16 + 1 = 15 rows.
  EXPECT_EQ(s->NRig, (256 - 31) / 16 + 1);
  DeAllocaTutto(s);
}

// ------------------------------------------------------------ whole runs

namespace {

// Records the progress calls of code 0 and what the state held then.
struct Seen {
  std::vector<int> pass, intAtt, hCella;
  int stopAfter = 1 << 30;     // non-zero answer from this pass number on
  int flagStopAt = 1 << 30;    // sets FlagStop at this pass number
  int code3 = 0;
};
// One global record, since the callback receives only a value, a code and the state.
Seen seen;

// Progress callback; for code 0 the value is the pass number.
int recorder(Vok_Real value, int code, void *st) {
  if (code == 3) {
    // Calls with code 3 are only counted.
    ++seen.code3;
    return 0;
  }
  if (code != 0) return 0;
  PIV_State *s = static_cast<PIV_State *>(st);
  const int pass = (int)value;
  seen.pass.push_back(pass);
  seen.intAtt.push_back(s->IntAtt);
  seen.hCella.push_back(s->HCella);
  // Sets FlagStop in the state from pass flagStopAt on, to exercise the stop request.
  if (pass >= seen.flagStopAt) s->FlagStop = 1;
  // A non-zero answer from pass stopAfter on asks the run to stop.
  return pass >= seen.stopAfter ? 1 : 0;
}

}  // namespace

TEST(ProcessRun, PassNumbersRecordsAndFinalInterpolation) {
  PivRun r(160, 160, kyparticles::uniform(1.3, 0.6));
  // Three windows and steps: passes -1 and 0 take 64 and 48, and later passes take the last entry,
  // 32.
  r.windows({64, 48, 32}, {32, 24, 16});
  r.p.numInitIt = 2, r.p.NIterazioni = 3, r.p.FlagInt = 1;
  r.p.IntIniz = 1, r.p.IntFin = 53;
  // Clears what a previous test recorded.
  seen = Seen();
  r.p.Out = recorder;
  ASSERT_EQ(r.run(), 0);
  EXPECT_EQ(seen.pass, (std::vector<int>{-1, 0, 1, 2, 3}));
  EXPECT_EQ(seen.intAtt, (std::vector<int>{1, 1, 1, 1, 53}));  // only pass 3 uses IntFin
  EXPECT_EQ(seen.hCella, (std::vector<int>{64, 48, 32, 32, 32}));
  EXPECT_EQ(seen.code3, 5);  // one end-of-loop call per pass
  // Five entries, one per pass, with It[k] = k - 1.
  ASSERT_EQ(r.out.Proc.NumIt, 5);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(r.out.Proc.It[k], k - 1);
    EXPECT_EQ(r.out.Proc.H[k], r.out.Proc.W[k]);
    EXPECT_GT(r.out.Proc.NVect[k], 0);
    EXPECT_GT(r.out.Proc.FcMedia[k], 0.3f);
  }
  // Grid widths: (160-64)/32 + 1 = 4, (160-48)/24 + 1 = 5 and (160-32)/16 + 1 = 9.
  EXPECT_EQ(r.out.Proc.W[0], (160 - 64) / 32 + 1);
  EXPECT_EQ(r.out.Proc.W[1], (160 - 48) / 24 + 1);
  EXPECT_EQ(r.out.Proc.W[4], (160 - 32) / 16 + 1);
  EXPECT_EQ(r.out.Proc.WCella[1], 48);
  EXPECT_GT(r.out.Proc.Fc[4], r.out.Proc.Fc[0]);  // deformed images match better
  EXPECT_EQ(r.out.NCol, (160 - 32) / 16 + 1);
  // With unit resolution and dt 10000, the velocity equals the displacement of 1.3 and 0.6 pixels.
  EXPECT_NEAR(r.out.u[4][4], 1.3f, 0.05f);
  EXPECT_NEAR(r.out.v[4][4], 0.6f, 0.05f);
  // The run leaves DxRad null.
  EXPECT_EQ(r.p.DxRad, nullptr);
  EXPECT_GT(r.out.tTot, 0.0);
  EXPECT_GE(r.out.tTot, r.out.tProc);
}

TEST(ProcessRun, ProgressCallbackStops) {
  PivRun r(128, 128, kyparticles::uniform(1.0, 1.0));
  r.p.numInitIt = 1, r.p.NIterazioni = 2;
  seen = Seen();
  seen.stopAfter = 0;  // stop right after the first pass
  r.p.Out = recorder;
  // An answer of 1 after pass 0 ends the run with -1000.
  EXPECT_EQ(r.run(), -1000);
  EXPECT_EQ(seen.pass, (std::vector<int>{0}));
  // A stopped run hands over no field.
  for (Vok_Real **m : {r.out.u, r.out.v, r.out.x, r.out.y, r.out.sn, r.out.FCl, r.out.Info}) EXPECT_EQ(m, nullptr);
  // There are entries for the three planned passes, but only the entry for pass 0 is filled.
  ASSERT_EQ(r.out.Proc.NumIt, 3);
  EXPECT_EQ(r.out.Proc.It[0], 0);
  EXPECT_GT(r.out.Proc.NVect[0], 0);
  EXPECT_EQ(r.out.Proc.NVect[1], 0);
}

TEST(ProcessRun, StopRequestHonouredBeforeFinalPasses) {
  struct Case {
    // stopAt is the pass at which the callback sets FlagStop, and passes lists the progress calls
    // expected.
    int numInit, nIter, stopAt;
    std::vector<int> passes;
  } cases[] = {
      {2, 3, -1, {-1, 0}},      // asked during the refinement: they complete
      {1, 3, 1, {0, 1}},        // asked after pass 1: pass 2 is not made
      {2, 0, -1, {-1, 0}},      // no final passes: no effect
  };
  for (const Case &c : cases) {
    PivRun r(128, 128, kyparticles::uniform(1.0, 1.0));
    r.windows({64, 32}, {32, 16});
    r.p.numInitIt = c.numInit, r.p.NIterazioni = c.nIter;
    seen = Seen();
    seen.flagStopAt = c.stopAt;
    r.p.Out = recorder;
    // A stop request is not an error: the run returns 0 with a field on the final grid of
    // (128-32)/16 + 1 = 6 columns.
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(seen.pass, c.passes);
    EXPECT_NE(r.out.u, nullptr);
    EXPECT_EQ(r.out.NCol, (128 - 32) / 16 + 1);
  }
}

TEST(ProcessRun, TooFewValidVectors) {
  // Blank images: no window has signal.  With the replacement that accepts
  // an empty grid the pass rule gives -6; with a replacement that needs a
  // valid vector the validation itself gives -5.
  {
    PivRun r(128, 128, kyparticles::uniform(1.0, 1.0));
    // All-zero images, so no window has signal.
    std::memset(r.a[0], 0, 128 * 128 * 2);
    std::memset(r.b[0], 0, 128 * 128 * 2);
    r.p.FlagCorrezioneVel = 2;
    EXPECT_EQ(r.run(), -6);
    EXPECT_EQ(r.out.u, nullptr);
    // Two entries (numInitIt 1, NIterazioni 1), and the first holds no vector.
    ASSERT_EQ(r.out.Proc.NumIt, 2);
    EXPECT_EQ(r.out.Proc.NVect[0], 0);
  }
  {
    PivRun r(128, 128, kyparticles::uniform(1.0, 1.0));
    std::memset(r.a[0], 0, 128 * 128 * 2);
    std::memset(r.b[0], 0, 128 * 128 * 2);
    r.p.FlagCorrezioneVel = 1;
    EXPECT_EQ(r.run(), -5);
  }
  {
    // Signal everywhere, but a peak threshold no correlation reaches: every
    // vector computed and rejected.
    PivRun r(128, 128, kyparticles::uniform(1.0, 1.0));
    // With SogliaFcl 1 and FlagAttivaValSN 2, no correlation peak reaches the threshold.
    r.p.SogliaFcl = 1.0f;
    r.p.FlagAttivaValSN = 2;
    r.p.FlagCorrezioneVel = 2;
    EXPECT_EQ(r.run(), -5);
    EXPECT_EQ(r.out.u, nullptr);
  }
}

TEST(ProcessRun, DenseResult) {
  const int H = 96, W = 112;
  PivRun r(H, W, kyparticles::uniform(1.25, -0.75));
  r.windows({48, 32}, {24, 16});
  r.p.numInitIt = 1, r.p.NIterazioni = -1;  // 2 passes, dense result
  // RisX 2 halves u from 1.25 to 0.625; RisY 1 leaves v at -0.75.
  r.p.RisX = 2.0f, r.p.RisY = 1.0f;
  ASSERT_EQ(r.run(), 0);
  EXPECT_EQ(r.out.NRig, H);
  EXPECT_EQ(r.out.NCol, W);
  EXPECT_EQ(r.out.Proc.NumIt, 2);
  // Coordinates of the pixel centre: column 7 gives 6.5 over RisX 2, and row 5 gives 4.5 over RisY
  // 1.
  EXPECT_FLOAT_EQ(r.out.x[5][7], (7 - 0.5f) / 2.0f);
  EXPECT_FLOAT_EQ(r.out.y[5][7], 4.5f);
  // Velocity = displacement * 1e6 / (dt Ris 100): u halves with RisX 2.
  double worst = 0;
  // Only pixels at least 32 from the border are checked.
  for (int i = 32; i <= H - 32; ++i)
    for (int j = 32; j <= W - 32; ++j)
      worst = std::max({worst, std::fabs(r.out.u[i][j] - 0.625), std::fabs(r.out.v[i][j] + 0.75)});
  EXPECT_LT(worst, 0.05);
  // Row 0 of the output, padding included, stays zero.
  for (int j = 0; j <= W + 1; ++j) EXPECT_EQ(r.out.u[0][j], 0.0f);
}

TEST(ProcessRun, InitialFieldRoad) {
  // A first run gives the field; a second run starts from it at pass 0 and
  // makes the final passes only.
  PivRun first(128, 128, kyparticles::uniform(2.2, 1.1));
  first.windows({64, 32}, {32, 16});
  // Refinement passes only, giving the field on the final grid of 6 columns.
  first.p.numInitIt = 2, first.p.NIterazioni = 0;
  ASSERT_EQ(first.run(), 0);
  ASSERT_EQ(first.out.NCol, (128 - 32) / 16 + 1);
  // Coordinates in pixels for the field (RisX = RisY = 1 here).
  PivRun second(128, 128, kyparticles::uniform(2.2, 1.1));
  second.windows({64, 32}, {32, 16});
  // With ItAtt 0 the run starts at pass 0 from the field in out, which is first's result after the
  // swap.
  second.p.numInitIt = 2, second.p.NIterazioni = 2, second.p.ItAtt = 0;
  // second takes first's field, and first now releases second's empty output.
  std::swap(second.out, first.out);
  seen = Seen();
  second.p.Out = recorder;
  ASSERT_EQ(second.run(), 0);
  EXPECT_EQ(seen.pass, (std::vector<int>{0, 1, 2}));
  // Four entries, for passes -1, 0, 1 and 2.
  ASSERT_EQ(second.out.Proc.NumIt, 4);
  EXPECT_EQ(second.out.Proc.W[1], 0);  // entries of the passes before: not written
  EXPECT_EQ(second.out.Proc.It[2], 1);
  EXPECT_EQ(second.out.Proc.It[3], 2);
  EXPECT_EQ(second.out.Proc.W[3], (128 - 32) / 16 + 1);
  EXPECT_EQ(second.out.NCol, (128 - 32) / 16 + 1);
  EXPECT_NEAR(second.out.u[3][3], 2.2f, 0.05f);
  EXPECT_NEAR(second.out.v[3][3], 1.1f, 0.05f);

  // A field with one more column than the final grid: -7, field released.
  PivRun third(128, 128, kyparticles::uniform(2.2, 1.1));
  third.windows({64, 32}, {32, 16});
  third.p.ItAtt = 0;
  InitOutVar(&third.out);
  // 7 rows fit the final grid, since (128-32)/16 + 1 = 7, but 8 columns is one too many.
  third.out.NRig = 7, third.out.NCol = 8;
  for (Vok_Real ***m : {&third.out.x, &third.out.y, &third.out.u, &third.out.v})
    *m = KyAlloc2D<Vok_Real>(9, 10);
  for (int i = 1; i <= 7; ++i)
    for (int j = 1; j <= 8; ++j) third.out.x[i][j] = 16.0f * j, third.out.y[i][j] = 16.0f * i;
  // The field is refused with -7 before any pass entry is made.
  EXPECT_EQ(third.run(), -7);
  EXPECT_EQ(third.out.x, nullptr);
  EXPECT_EQ(third.out.u, nullptr);
  EXPECT_EQ(third.out.Proc.NumIt, 0);
}

TEST(ProcessRun, ImageTypesAndUnorderedWindows) {
  // 8-bit images, and a last window that is not the smallest (grid storage
  // sized for the finest pass).
  const kyparticles::Pair pair = [] {
    kyparticles::Params sp;
    sp.H = 128, sp.W = 144;
    return kyparticles::makePair(sp, kyparticles::uniform(-1.5, 0.5));
  }();
  PivRun r(128, 144, kyparticles::uniform(0, 0));
  // Scaled to 8 bits, with 12000 mapping to 255.
  const auto qa = kyparticles::to8(pair.a, 255.0 / 12000.0), qb = kyparticles::to8(pair.b, 255.0 / 12000.0);
  unsigned char **a8 = KyAlloc2D<unsigned char>(128, 144), **b8 = KyAlloc2D<unsigned char>(128, 144);
  std::memcpy(a8[0], qa.data(), qa.size());
  std::memcpy(b8[0], qb.data(), qb.size());
  r.p.TipoImg = 1, r.p.ImgA8 = a8, r.p.ImgB8 = b8;
  // The last window, 48, comes after 32, so the grid matrices must fit the 32-pixel pass.
  r.windows({32, 48}, {16, 24});
  r.p.NIterazioni = 1;
  ASSERT_EQ(r.run(), 0);
  // (144-48)/24 + 1 = 5 columns at the end, against (144-32)/16 + 1 = 8 in the first pass.
  EXPECT_EQ(r.out.NCol, (144 - 48) / 24 + 1);
  EXPECT_EQ(r.out.Proc.W[0], (144 - 32) / 16 + 1);
  EXPECT_NEAR(r.out.u[2][2], -1.5f, 0.1f);
  EXPECT_NEAR(r.out.v[2][2], 0.5f, 0.1f);
  KyFree(a8);
  KyFree(b8);
}

TEST(ProcessRun, RefusedSettingsLeaveOutputEmpty) {
  PivRun r(128, 128, kyparticles::uniform(1.0, 1.0));
  setVec(r.p.WOverlapVec, r.p.numWOverlapVec, {32, 0});
  // DxRad holds a non-null address so the test can see the refusal clear it.
  r.p.DxRad = reinterpret_cast<Vok_Real **>(&r);
  EXPECT_EQ(r.run(), PIV_ERR_WINDOWS);
  EXPECT_EQ(r.out.u, nullptr);
  EXPECT_EQ(r.out.Proc.NumIt, 0);
  EXPECT_EQ(r.p.DxRad, nullptr);
  // A null input or a null output gives -12.
  EXPECT_EQ(Process(nullptr, &r.out), -12);
  EXPECT_EQ(Process(&r.p, nullptr), -12);
}

TEST(ProcessRun, FilteredFieldAndNoiseRemoval) {
  PivRun r(128, 128, kyparticles::uniform(1.5, -0.5));
  // FlagFilt 2 filters the grid field with cut-offs of 40.
  r.p.FlagFilt = 2, r.p.CutOffH = r.p.CutOffW = 40.0f;
  r.p.PercCap = 2.0f;  // capping in every later pass
  r.p.NIterazioni = 2;
  r.p.FlagRemNoise = -1, r.p.PercFc = 0.5f;  // noise removal in the last pass only
  ASSERT_EQ(r.run(), 0);
  EXPECT_NEAR(r.out.u[4][4], 1.5f, 0.05f);
  EXPECT_NEAR(r.out.v[4][4], -0.5f, 0.05f);
  ASSERT_EQ(r.out.Proc.NumIt, 3);
  EXPECT_EQ(r.out.Proc.ContCap[0], 0);  // the first pass is not conditioned
  EXPECT_GT(r.out.Proc.ContCap[1], 0);
  EXPECT_GT(r.out.Proc.ContCap[2], 0);
  // Noise removal counts appear only in the last entry.
  EXPECT_EQ(r.out.Proc.ContRemNoise[1], 0);
  EXPECT_GT(r.out.Proc.ContRemNoise[2], 0);
}

/* The team of a run: bounded, and no larger than the processors that other
 * processes leave idle (here every one kept busy by spinning children). */
TEST(ProcessThreads, TeamIsBoundedAndShrinksOnABusyMachine) {
  const int procs = omp_get_num_procs();
  EXPECT_EQ(KyBoundThreadCount(1), 1);
  // The bound is kThreadsPerProcessor threads for each processor.
  EXPECT_EQ(KyBoundThreadCount(2147483647), kThreadsPerProcessor * procs);
  EXPECT_EQ(KyRunTeamSize(1), 1);
  // The team for one run lies between 1 and that bound.
  EXPECT_GE(KyRunTeamSize(2147483647), 1);
  EXPECT_LE(KyRunTeamSize(2147483647), kThreadsPerProcessor * procs);
#if defined(__linux__)
  // Processors not used by other processes, counted between 0 and procs.
  const int idle = KyIdleProcessors();
  EXPECT_GE(idle, 0);
  EXPECT_LE(idle, procs);
  // Forks a child that spins forever, with volatile keeping the loop in place; the parent gets the
  // child's pid.
  auto spinner = []() {
    const pid_t pid = fork();
    if (pid == 0) {
      for (volatile unsigned long n = 0;; n = n + 1) {
      }
    }
    return pid;
  };
  if (procs > 1) {
    /* One busy process: the run leaves its processor to it (a thread more
     * would share that processor and hold up every loop of the run). */
    const pid_t one = spinner();
    usleep(200000); /* also well past the 20 ms between two looks */
    const int team = KyRunTeamSize(procs);
    kill(one, SIGKILL);
    waitpid(one, nullptr, 0);
    EXPECT_GE(team, 1);
    // With one processor busy, the team leaves it free, so it has at most procs - 1 threads.
    EXPECT_LE(team, procs - 1);
  }
  std::vector<pid_t> kids;
  // procs + 1 spinning children keep every processor busy.
  for (int k = 0; k < procs + 1; ++k) {
    const pid_t pid = spinner();
    if (pid > 0) kids.push_back(pid);
  }
  usleep(200000);
  const int idleBusy = KyIdleProcessors(), team = KyRunTeamSize(procs);
  for (pid_t pid : kids) kill(pid, SIGKILL);
  for (pid_t pid : kids) waitpid(pid, nullptr, 0);
  // No idle processor remains, and the team shrinks to one.
  EXPECT_EQ(idleBusy, 0);
  EXPECT_EQ(team, 1);
#endif
}
