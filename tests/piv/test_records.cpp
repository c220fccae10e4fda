// Tests of the engine records: PIV_Input check and messages, PIV_State
// sizing and release, ProcData growth and the statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/amalloc.h"
#include "piv/piv_records.h"
#include "piv/corrloop_testutil.h"

using kytest::setVec;

namespace {

// A record that passes the check: 256 x 256 image, windows 64 then 32,
// steps 32 then 16, processing-file defaults.
struct Rec {
  // Value-initialised so that every field DefaultValues leaves alone starts at zero;
  // DefaultsOfBothColumns shows that the image size, for one, is not set by it.
  PIV_Input p{};
  Rec() {
    // DefaultValues leaves every per-pass vector null, so the vectors must be set after this call;
    // setting them before would lose them.
    DefaultValues(&p);
    p.ImgH = p.ImgW = 256;
    // Per the struct comment, this gives windows 64 then 32 and steps 32 then 16, so the final
    // grid has (256 - 32) / 16 = 14 steps per side, as FinalGridRule checks.
    kytest::setTwoPasses(p, 16);
  }
  // Frees the per-pass vectors. A case that frees one itself sets its pointer to null first, so it
  // is not released twice here.
  ~Rec() { DeallocaVecsIvar(&p); }
};

std::string errCheck(int code) {
  // The buffer is preset so that a code with no text shows up as "untouched". The call must return
  // 0 even for those codes, because the EXPECT here also runs for them.
  char buf[MAX_CHAR] = "untouched";
  EXPECT_EQ(Err_VerificaInputPivProcess(code, buf), 0);
  return buf;
}

std::string errProc(int code) {
  // Same sentinel scheme for the run-time error texts.
  char buf[MAX_CHAR] = "untouched";
  EXPECT_EQ(Err_PivProcess(code, buf), 0);
  return buf;
}

}  // namespace

// This record is the baseline; each case in CodesFireInOrder edits a fresh copy of it.
TEST(PivRecordsCheck, ValidRecordPasses) {
  Rec r;
  EXPECT_EQ(VerificaInputPivProcess(&r.p), 0);
}

// Most cases make a second edit that on its own would raise a later code, and expect the earlier
// one. So the check stops at its first failing test, in a fixed order. For example, "IntFin before
// IntVel" sets IntFin 71 (-28) and IntVel 0 (-16) and gets -28.
TEST(PivRecordsCheck, CodesFireInOrder) {
  struct Case {
    const char *what;
    std::function<void(PIV_Input &)> edit;
    int code;
  };
  // The IntIniz pairs mark the edges of the accepted codes: 13, 49 and 52 pass, while 14, 50, 51
  // and -1 fail. The accepted values are ranges with gaps, not one interval.
  const std::vector<Case> cases = {
      {"bordo grid of zero steps", [](PIV_Input &p) { p.FlagBordo = 1; p.ImgH = 64;
         setVec(p.HOverlapVec, p.numHOverlapVec, {32}); }, -27},
      {"window too large", [](PIV_Input &p) { p.ImgW = 90; }, -27},
      {"zero first step", [](PIV_Input &p) { setVec(p.WOverlapVec, p.numWOverlapVec, {0, 16}); }, -27},
      {"missing vector", [](PIV_Input &p) { std::free(p.HCellaVec); p.HCellaVec = nullptr; }, -27},
      {"empty vector", [](PIV_Input &p) { p.numWOverlapVec = 0; }, -27},
      {"grid before interpolation", [](PIV_Input &p) { p.ImgW = 90; p.IntIniz = 14; }, -27},
      {"IntIniz 13", [](PIV_Input &p) { p.IntIniz = 13; }, 0},
      {"IntIniz 14", [](PIV_Input &p) { p.IntIniz = 14; }, -28},
      {"IntIniz 49", [](PIV_Input &p) { p.IntIniz = 49; }, 0},
      {"IntIniz 50", [](PIV_Input &p) { p.IntIniz = 50; }, -28},
      {"IntIniz 51", [](PIV_Input &p) { p.IntIniz = 51; }, -28},
      {"IntIniz 52", [](PIV_Input &p) { p.IntIniz = 52; }, 0},
      {"IntIniz -1", [](PIV_Input &p) { p.IntIniz = -1; }, -28},
      {"IntFin 71", [](PIV_Input &p) { p.IntFin = 71; }, -28},
      {"IntFin before IntVel", [](PIV_Input &p) { p.IntFin = 71; p.IntVel = 0; }, -28},
      {"IntVel 0", [](PIV_Input &p) { p.IntVel = 0; }, -16},
      {"IntVel 5", [](PIV_Input &p) { p.IntVel = 5; }, 0},
      {"IntVel 6", [](PIV_Input &p) { p.IntVel = 6; }, -16},
      {"IntVel before IntCorr", [](PIV_Input &p) { p.IntVel = 6; p.IntCorr = 9; }, -16},
      {"IntCorr 6", [](PIV_Input &p) { p.IntCorr = 6; }, -17},
      {"IntCorr 5", [](PIV_Input &p) { p.IntCorr = 5; }, 0},
      {"FlagCalcVel -1", [](PIV_Input &p) { p.FlagCalcVel = -1; }, -19},
      {"FlagCalcVel -2", [](PIV_Input &p) { p.FlagCalcVel = -2; }, 0},
      {"FlagValid 3", [](PIV_Input &p) { p.FlagValid = 3; p.FlagValidNog = 5; }, -20},
      {"SemiDimValid 6", [](PIV_Input &p) { p.SemiDimValid = 6; }, -35},
      {"SemiDimValid 5", [](PIV_Input &p) { p.SemiDimValid = 5; }, 0},
      {"SemiDimValid 0", [](PIV_Input &p) { p.SemiDimValid = 0; }, -35},
      {"PassoValid 0", [](PIV_Input &p) { p.PassoValid = 0; }, -35},
      {"no median test", [](PIV_Input &p) { p.FlagValid = 0; p.SemiDimValid = 9; p.PassoValid = 0; }, 0},
      {"kernel before Nog", [](PIV_Input &p) { p.SemiDimValid = 6; p.FlagValidNog = 2; }, -35},
      {"FlagValidNog 2", [](PIV_Input &p) { p.FlagValidNog = 2; p.FlagSecMax = 2; }, -36},
      {"FlagSecMax 2", [](PIV_Input &p) { p.FlagSecMax = 2; p.FlagSommaProd = 2; }, -37},
      {"FlagSommaProd 2", [](PIV_Input &p) { p.FlagSommaProd = 2; setVec(p.WOverlapVec, p.numWOverlapVec, {32, 0}); }, -21},
      {"last W step 0", [](PIV_Input &p) { setVec(p.WOverlapVec, p.numWOverlapVec, {32, 0}); p.FlagCorrezioneVel = 3; }, -23},
      {"last H step 0", [](PIV_Input &p) { setVec(p.HOverlapVec, p.numHOverlapVec, {32, 0}); }, -23},
      {"FlagCorrezioneVel 3", [](PIV_Input &p) { p.FlagCorrezioneVel = 3; p.SogliaSN = 1.0f; }, -24},
      {"CutOffH at ImgH", [](PIV_Input &p) { p.FlagFilt = 1; p.CutOffH = 256.0f; }, -25},
      {"CutOffW at ImgW", [](PIV_Input &p) { p.FlagFilt = 2; p.CutOffW = 256.0f; }, -25},
      {"CutOff below size", [](PIV_Input &p) { p.FlagFilt = 1; p.CutOffH = 255.0f; p.CutOffW = 255.0f; }, 0},
      {"CutOff unused", [](PIV_Input &p) { p.CutOffH = 1000.0f; }, 0},
      {"SogliaSN 1", [](PIV_Input &p) { p.SogliaSN = 1.0f; p.SogliaFcl = 2.0f; }, -29},
      {"SogliaFcl 0", [](PIV_Input &p) { p.SogliaFcl = 0.0f; }, 0},
      {"SogliaFcl 1", [](PIV_Input &p) { p.SogliaFcl = 1.0f; }, 0},
      {"SogliaFcl above 1", [](PIV_Input &p) { p.SogliaFcl = 1.01f; setVec(p.WCellaVec, p.numWCellaVec, {64, 32, 48}); }, -34},
      {"SogliaFcl negative", [](PIV_Input &p) { p.SogliaFcl = -0.01f; }, -34},
      {"W cells 64 32 48", [](PIV_Input &p) { setVec(p.WCellaVec, p.numWCellaVec, {64, 32, 48});
         setVec(p.HCellaVec, p.numHCellaVec, {64, 32, 48}); }, -30},
      {"W cells 64 32 32", [](PIV_Input &p) { setVec(p.WCellaVec, p.numWCellaVec, {64, 32, 32}); }, 0},
      {"H cells", [](PIV_Input &p) { setVec(p.HCellaVec, p.numHCellaVec, {64, 32, 48});
         setVec(p.WOverlapVec, p.numWOverlapVec, {32, 8, 16}); }, -31},
      {"W steps", [](PIV_Input &p) { setVec(p.WOverlapVec, p.numWOverlapVec, {32, 8, 16});
         setVec(p.HOverlapVec, p.numHOverlapVec, {32, 8, 16}); }, -32},
      {"H steps", [](PIV_Input &p) { setVec(p.HOverlapVec, p.numHOverlapVec, {32, 8, 16}); }, -33},
      /* ranges, after every test above; no value overflows on the way */
      {"border windows of a huge step", [](PIV_Input &p) { p.FlagBordo = 1;
         setVec(p.HOverlapVec, p.numHOverlapVec, {1 << 30, 16}); }, -27},
      {"window of one pixel", [](PIV_Input &p) { setVec(p.WCellaVec, p.numWCellaVec, {64, 1}); }, -38},
      {"middle step beyond the range", [](PIV_Input &p) { setVec(p.HOverlapVec, p.numHOverlapVec, {32, 1 << 20, 16}); }, -38},
      {"image side beyond the range", [](PIV_Input &p) { p.ImgW = INT_MAX; }, -41},
      {"update half-size that doubles past the int range",
       [](PIV_Input &p) { setVec(p.SemiDimCalcVelVec, p.numSemiDimCalcVelVec, {INT_MAX - 3}); }, -39},
      {"adaptive window beyond the range", [](PIV_Input &p) { p.flagAdaptive = 1; p.LarMax = 1 << 30; }, -39},
      {"unknown windowing type", [](PIV_Input &p) { setVec(p.FlagWindowingVec, p.numFlagWindowingVec, {11}); }, -18},
      {"unknown weighting type", [](PIV_Input &p) { setVec(p.FlagCalcVelVec, p.numFlagCalcVelVec, {0, 300}); }, -19},
      {"noise removal on integer-shift passes", [](PIV_Input &p) { p.IntIniz = p.IntFin = 4; p.NIterazioni = 2; p.FlagRemNoise = -1; }, -40},
      {"noise removal only on deforming passes",
       [](PIV_Input &p) { p.IntIniz = 3; p.IntFin = 53; p.FlagInt = 1; p.NIterazioni = 2; p.FlagRemNoise = -1; }, 0},
  };
  // A new record per case, so that one case's edits never reach the next.
  for (const Case &c : cases) {
    Rec r;
    c.edit(r.p);
    EXPECT_EQ(VerificaInputPivProcess(&r.p), c.code) << c.what;
  }
  // A null record is refused with the same code as a grid too small for 2 x 2 vectors.
  EXPECT_EQ(VerificaInputPivProcess(nullptr), -27);
}

TEST(PivRecordsCheck, CheckReadsOnly) {
  Rec r;
  // Compares the record's own bytes, pointers and lengths included. The arrays those pointers
  // reach are not compared.
  PIV_Input before = r.p;
  VerificaInputPivProcess(&r.p);
  EXPECT_EQ(std::memcmp(&before, &r.p, sizeof(PIV_Input)), 0);
}

// The texts are compared character for character, spacing and repeated words included, so any edit
// to a message breaks these lines.
TEST(PivRecordsMessages, CheckTextsExact) {
  EXPECT_EQ(errCheck(-37), "Unidentified validation flag - par#34 of the process cfg file");
  EXPECT_EQ(errCheck(-35),
            "The dimension of the median validation kernel  should be inside [1 5]- par#16 of the process cfg file");
  EXPECT_EQ(errCheck(-33),
            "The final grid distance along the y direction has to be has to be the smallest one of the sequence - "
            "par#3 of the process cfg file");
  EXPECT_EQ(errCheck(-30),
            "The final width of the image has to be the smallest one of the sequence - par#2 of the process cfg file");
  EXPECT_EQ(errCheck(-27),
            "It's not possible to create at least 2*2 vectors - check the dimension of the region of interest and of "
            "the interrogations spots");
  EXPECT_EQ(errCheck(-21), "Unidentified flag Prod or sum of the correlations");
  EXPECT_EQ(errCheck(-16),
            "Unidentified interpolation scheme for the velocity field - par#10 of the process cfg file");
  // Every code of the range has a text of its own; outside it dst is kept.
  std::vector<std::string> seen;
  // All 22 codes from -37 to -16 must fill the buffer, each with a text unlike every earlier one.
  // The pairwise check over seen grows quadratically but stays small.
  for (int c = -37; c <= -16; ++c) {
    std::string t = errCheck(c);
    EXPECT_NE(t, "untouched") << c;
    for (const std::string &s : seen) EXPECT_NE(s, t) << c;
    seen.push_back(t);
  }
  // Codes just past either end of the range, and far outside it, leave the buffer as it was.
  for (int c : {-15, -42, 0, 1, -1000}) EXPECT_EQ(errCheck(c), "untouched") << c;
}

TEST(PivRecordsMessages, ProcessTextsExact) {
  EXPECT_EQ(errProc(-1), "Not enough memory");
  EXPECT_EQ(errProc(-5), "Not enough correct vectors: check the validation criteria");
  EXPECT_EQ(errProc(-6),
            "Too low signal (more than 75% of the vectors are not calculated): check the validation criteria");
  EXPECT_EQ(errProc(-7), "Uncompatible plt input file");
  EXPECT_EQ(errProc(-10), "Unidentified type of image interpolation scheme - par#6-7 of the process cfg file");
  EXPECT_EQ(errProc(-11), "Unidentified type of velocity interpolation scheme - par#10 of the process cfg file");
  EXPECT_EQ(errProc(-12),
            "The final dimensions of the interrogation spot can not be larger than the initial ones - par#1-2 of the "
            "process cfg file");
  EXPECT_EQ(errProc(-13), "Straightening of the image is not compatible with the interpolation scheme");
  EXPECT_EQ(errProc(-1000), "Error in Out function ");
  // -21 has a text in the check's table but none here, so the two tables are separate.
  for (int c : {-8, 0, -2, -21, -999}) EXPECT_EQ(errProc(c), "untouched") << c;
}

TEST(PivRecordsInput, DefaultsOfBothColumns) {
  PIV_Input p;
  // Filling with 0x5a makes any field DefaultValues skips keep a recognisable pattern. The vector
  // pointers, for instance, must come back null, not 0x5a5a….
  std::memset(&p, 0x5a, sizeof(p));
  p.ImgH = 77;
  EXPECT_EQ(DefaultValues(&p), 0);
  EXPECT_EQ(p.HCellaVec, nullptr);
  EXPECT_EQ(p.FlagDirectCorrVec, nullptr);
  EXPECT_EQ(p.ImgH, 77);  // no P default
  EXPECT_EQ(p.NIterazioni, 0);
  EXPECT_EQ(p.IntFin, 1);
  EXPECT_EQ(p.IntCorr, 0);
  EXPECT_EQ(p.IntVel, 1);
  EXPECT_FLOAT_EQ(p.MaxC, 0.75f);
  EXPECT_FLOAT_EQ(p.MinC, 0.4f);
  EXPECT_FLOAT_EQ(p.PercFc, -3.0f);
  EXPECT_FLOAT_EQ(p.PercCap, -0.001f);
  EXPECT_EQ(p.ItAtt, -1000);
  EXPECT_EQ(p.FlagNumThreads, 0);
  EXPECT_EQ(p.PassoValid, 1);

  // The facade takes two text sinks; the test passes the same lambda for both, so it only shows
  // that one of them ends up in OutVideo.
  auto sink = [](char *) { return 0; };
  PIV_Input f{};
  f.ImgH = 5;
  // The facade differs from the processing-file defaults on the same record fields: NIterazioni 1
  // against 0, IntFin 53 against 1, MaxC 0.4 against 0.75. It also sets dt, FlagLog and TipoImg.
  EXPECT_EQ(DefaultValuesFacade(&f, sink, sink), 0);
  EXPECT_EQ(f.ImgH, 5);
  EXPECT_EQ(f.NIterazioni, 1);
  EXPECT_EQ(f.IntFin, 53);
  EXPECT_EQ(f.IntCorr, 1);
  EXPECT_EQ(f.IntVel, 53);
  EXPECT_FLOAT_EQ(f.dt, 1000.0f);
  EXPECT_EQ(f.FlagLog, 1);
  EXPECT_EQ(f.TipoImg, 3);
  EXPECT_FLOAT_EQ(f.MaxC, 0.4f);
  EXPECT_FLOAT_EQ(f.PercCap, -1.05f);
  EXPECT_EQ(f.OutVideo, (fptrOutStr)sink);
  EXPECT_EQ(DefaultValuesFacade(nullptr, sink, sink), -1);
}

TEST(PivRecordsInput, VectorAndImageRelease) {
  EXPECT_EQ(initVecsIvar(nullptr), -1);
  EXPECT_EQ(DeallocaVecsIvar(nullptr), -1);
  PIV_Input p{};
  // With every vector null, the release has nothing to free and still returns 0.
  EXPECT_EQ(DeallocaVecsIvar(&p), 0);  // all NULL: nothing changes
  setVec(p.WCellaVec, p.numWCellaVec, {32, 16});
  setVec(p.FlagDirectCorrVec, p.numFlagDirectCorrVec, {1, 0, 0});
  EXPECT_EQ(DeallocaVecsIvar(&p), 0);
  EXPECT_EQ(p.WCellaVec, nullptr);
  EXPECT_EQ(p.FlagDirectCorrVec, nullptr);
  // The lengths survive the release, so a num* field does not show whether its vector is still
  // there.
  EXPECT_EQ(p.numWCellaVec, 2);  // lengths kept
  EXPECT_EQ(p.numFlagDirectCorrVec, 3);

  // Only the pair selected by TipoImg is released (the sanitizer build
  // reports a double release or a leak).
  for (int64_t type : {int64_t(1), int64_t(2), int64_t(19690205), int64_t(3)}) {
    // Which pair is released follows from what the test frees afterwards. Type 1 releases
    // ImgA8/ImgB8, type 2 and the large value release the 16-bit pair, and type 3 releases
    // rImgA/rImgB. The large value is therefore handled like type 2.
    PIV_Input q{};
    q.TipoImg = type;
    q.ImgA8 = KyAlloc2D<unsigned char>(4, 4);
    q.ImgB8 = KyAlloc2D<unsigned char>(4, 4);
    q.ImgA16 = KyAlloc2D<unsigned short>(4, 4);
    q.rImgA = KyAlloc2D<Vok_Real>(4, 4);
    q.rImgB = KyAlloc2D<Vok_Real>(4, 4);  // ImgB16 stays NULL: skipped
    EXPECT_EQ(DeallocaImgIvar(&q), 0);
    // Released pointers are left as they were, so calling DeallocaImgIvar twice would release the
    // same memory again.
    EXPECT_NE(q.ImgA8, nullptr);  // pointers are not cleared
    if (type != 1) {
      KyFree(q.ImgA8);
      KyFree(q.ImgB8);
    }
    if (type != 2 && type != 19690205) KyFree(q.ImgA16);
    if (type == 1 || type == 2 || type == 19690205) {
      KyFree(q.rImgA);
      KyFree(q.rImgB);
    }
  }
}

TEST(PivRecordsState, FinalGridRule) {
  Rec r;
  r.p.ImgW = 256;
  r.p.ImgH = 128;
  int gr = -1, gc = -1;
  ASSERT_EQ(CalcGrigliaFinale(&r.p, &gr, &gc), 0);
  EXPECT_EQ(gc, 14);  // (256 - 32) / 16
  EXPECT_EQ(gr, 6);   // (128 - 32) / 16
  // With FlagBordo the steps per side rise from 14 to 15 on the 256-pixel side and from 6 to 7 on
  // the 128-pixel one.
  r.p.FlagBordo = 1;
  ASSERT_EQ(CalcGrigliaFinale(&r.p, &gr, &gc), 0);
  EXPECT_EQ(gc, 15);  // (256 - 16) / 16
  EXPECT_EQ(gr, 7);
  r.p.FlagBordo = 0;

  // With a checked record the allocation size is the final-grid rule.
  ASSERT_EQ(CalcGrigliaAlloc(&r.p, &gr, &gc), 0);
  EXPECT_EQ(gc, 14);
  // A first pass finer than the last (a record that skipped the check)
  // raises the size so that no pass writes past the matrices.
  setVec(r.p.WOverlapVec, r.p.numWOverlapVec, {8, 16});
  // The allocation takes the largest count over the passes. Here the first pass gives (256 - 64) /
  // 8 = 24 against the last pass's (256 - 32) / 16 = 14.
  ASSERT_EQ(CalcGrigliaAlloc(&r.p, &gr, &gc), 0);
  EXPECT_EQ(gc, 24);  // (256 - 64) / 8
  // Both functions refuse a zero last step with -1.
  setVec(r.p.WOverlapVec, r.p.numWOverlapVec, {32, 0});
  EXPECT_EQ(CalcGrigliaFinale(&r.p, &gr, &gc), -1);
  EXPECT_EQ(CalcGrigliaAlloc(&r.p, &gr, &gc), -1);
}

TEST(PivRecordsState, GridMatricesAndRelease) {
  for (int pixel : {0, 1}) {
    Rec r;
    // calloc starts every state pointer at null, including those that the test and
    // AllocaMatriciGriglia never set.
    PIV_State *s = static_cast<PIV_State *>(std::calloc(1, sizeof(PIV_State)));
    ASSERT_NE(s, nullptr);
    *static_cast<PIV_Input *>(s) = r.p;
    s->FlagPixel = pixel;
    ASSERT_EQ(AllocaMatriciGriglia(s), 0);
    // 256 x 256, last window 32, step 16: G = 14, matrices 17 x 17.
    EXPECT_EQ(s->u[1] - s->u[0], 17);
    EXPECT_EQ(s->SemiDimAdapt[1] - s->SemiDimAdapt[0], 17);
    // In pixel mode Info is sized to the image plus two (256 + 2 = 258), not to the grid.
    EXPECT_EQ(s->Info[1] - s->Info[0], pixel ? 258 : 17);
    // The far corner of the 17 x 17 matrix reads zero, so the grid matrices start zeroed.
    EXPECT_FLOAT_EQ(s->u[16][16], 0.0f);
    // Everything else the state may hold, as the driver would make it.
    s->uPix = KyAlloc2D<Vok_Real>(258, 260);
    s->vPix = KyAlloc2D<Vok_Real>(258, 260);
    s->ImgLavA = KyAlloc2D<Vok_Real>(256, 256);
    s->ImgInB = KyAlloc2D<Vok_Real>(256, 256);
    s->CoefA = KyAlloc2D<Vok_Real>(256, 256);
    s->DxRad = KyAlloc2D<Vok_Real>(256, 256);
    s->PesiVel = KyAlloc2D<Vok_Real>(64, 64);

    // Success road: the results pass to the OutputVar, the rest is freed.
    OutputVar o;
    InitOutVar(&o);
    // The output record takes sn, FCl, Info, x, y and the velocity pair: the dense uPix/vPix in
    // pixel mode, else u/v. DeAllocaMem must free only what was not handed over, otherwise
    // FreeOutVar would free the same blocks again.
    o.sn = s->sn;
    o.FCl = s->FCl;
    o.Info = s->Info;
    o.x = s->x;
    o.y = s->y;
    o.u = pixel ? s->uPix : s->u;
    o.v = pixel ? s->vPix : s->v;
    // The test expects -1 from DeAllocaMem here, as it does from DeAllocaTutto.
    EXPECT_EQ(DeAllocaMem(s), -1);
    EXPECT_EQ(FreeOutVar(&o), 0);
    EXPECT_EQ(o.u, nullptr);
  }
  // Failure road: everything goes.
  Rec r;
  PIV_State *s = static_cast<PIV_State *>(std::calloc(1, sizeof(PIV_State)));
  *static_cast<PIV_Input *>(s) = r.p;
  ASSERT_EQ(AllocaMatriciGriglia(s), 0);
  s->uPix = KyAlloc2D<Vok_Real>(258, 260);
  s->ImgCopiaB = KyAlloc2D<Vok_Real>(256, 256);
  EXPECT_EQ(DeAllocaTutto(s), -1);
  // Both release functions refuse a null state with -1.
  EXPECT_EQ(DeAllocaTutto(nullptr), -1);
  EXPECT_EQ(DeAllocaMem(nullptr), -1);
}

TEST(PivRecordsState, ThresholdsPerRun) {
  Rec a, b;
  a.p.SogliaStd = 3.0f;
  a.p.SogliaNoise = 2.5f;
  b.p.SogliaStd = 2.0f;
  PIV_State sa{}, sb{};
  static_cast<PIV_Input &>(sa) = a.p;
  static_cast<PIV_Input &>(sb) = b.p;
  ASSERT_EQ(InitSoglieState(&sa), 0);
  ASSERT_EQ(InitSoglieState(&sb), 0);
  // InitSoglieState squares SogliaStd in the state (3 becomes 9) and squares it again into
  // SOGLIASTD (81). SOGLIANOISE is copied as given (2.5).
  EXPECT_FLOAT_EQ(sa.SogliaStd, 9.0f);
  EXPECT_FLOAT_EQ(sa.SOGLIASTD, 81.0f);
  EXPECT_FLOAT_EQ(sa.SOGLIANOISE, 2.5f);
  EXPECT_FLOAT_EQ(a.p.SogliaStd, 3.0f);  // the caller's record is untouched
  // A second run keeps its own values; the first run's are not overwritten.
  EXPECT_FLOAT_EQ(sb.SOGLIASTD, 16.0f);
  EXPECT_FLOAT_EQ(sa.SOGLIASTD, 81.0f);
  EXPECT_EQ(InitSoglieState(nullptr), -1);
}

TEST(PivRecordsProcData, GrowthKeepsEntries) {
  OutputVar o;
  InitOutVar(&o);
  // The count passed in is added to NumIt: 3 entries first, then 3 + 4 = 7.
  ASSERT_EQ(ReAllocProcessingData(&o.Proc, 3), 0);
  EXPECT_EQ(o.Proc.NumIt, 3);
  for (int k = 0; k < 3; ++k) {
    o.Proc.It[k] = k - 2;
    o.Proc.FlagWindowing[k] = 10 + k;
    o.Proc.FcMedia[k] = 0.5f * k;
  }
  ASSERT_EQ(ReAllocProcessingData(&o.Proc, 4), 0);
  EXPECT_EQ(o.Proc.NumIt, 7);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(o.Proc.It[k], k - 2);
    EXPECT_EQ(o.Proc.FlagWindowing[k], 10 + k);
    EXPECT_FLOAT_EQ(o.Proc.FcMedia[k], 0.5f * k);
  }
  // Entries added by growth start at zero, while the first three keep their values.
  EXPECT_EQ(o.Proc.NVect[6], 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(o.Proc.Fc) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(o.Proc.ContCap) % 64, 0u);
  // A negative count releases the whole record and returns -1; FreeOutVar then sets NumIt to 0.
  EXPECT_EQ(ReAllocProcessingData(&o.Proc, -1), -1);  // refused: record released
  EXPECT_EQ(o.Proc.It, nullptr);
  FreeOutVar(&o);
  EXPECT_EQ(o.Proc.NumIt, 0);

  ProcData pd{};
  ASSERT_EQ(AllocProcessingData(&pd, 5), 0);
  EXPECT_EQ(pd.NumIt, 5);
  EXPECT_NE(pd.H, nullptr);
  // This release nulls the arrays but leaves NumIt at 5.
  EXPECT_EQ(DeAllocaProcessingData(&pd), 0);
  EXPECT_EQ(pd.H, nullptr);
  EXPECT_EQ(pd.NumIt, 5);
  EXPECT_EQ(DeAllocaProcessingData(nullptr), -1);
}

// ---------------------------------------------------------------- StatVar

namespace {

// A field of nRig x nCol points with every matrix allocated.
struct Field {
  // Every matrix has nRig + 1 by nCol + 1 elements because the fields are indexed from 1. x holds
  // the column, y the row, Info 1 (valid) at every point, and z 7 only when the third component is
  // made.
  OutputVar o{};
  Field(int nRig, int nCol, bool third = false) {
    InitOutVar(&o);
    o.NRig = nRig;
    o.NCol = nCol;
    for (Vok_Real ***m : {&o.u, &o.v, &o.x, &o.y, &o.Info, &o.sn, &o.FCl}) *m = KyAlloc2D<Vok_Real>(nRig + 1, nCol + 1);
    if (third) {
      o.w = KyAlloc2D<Vok_Real>(nRig + 1, nCol + 1);
      o.z = KyAlloc2D<Vok_Real>(nRig + 1, nCol + 1);
    }
    for (int i = 1; i <= nRig; ++i)
      for (int j = 1; j <= nCol; ++j) {
        o.x[i][j] = (Vok_Real)j;
        o.y[i][j] = (Vok_Real)i;
        o.Info[i][j] = 1.0f;
        if (o.z) o.z[i][j] = 7.0f;
      }
  }
  ~Field() { FreeOutVar(&o); }
};

// Input whose final grid is 3 x 3 (64 x 64 image, window 32, step 16).
struct GridRec : Rec {
  // With a 64-pixel image, window 32 and step 16, the grid has (64 - 32) / 16 + 1 = 3 points per
  // side.
  GridRec() {
    p.ImgH = p.ImgW = 64;
    setVec(p.HCellaVec, p.numHCellaVec, {32});
    setVec(p.WCellaVec, p.numWCellaVec, {32});
    setVec(p.HOverlapVec, p.numHOverlapVec, {16});
    setVec(p.WOverlapVec, p.numWOverlapVec, {16});
  }
};

}  // namespace

TEST(PivStats, InitSizesAndModes) {
  GridRec r;
  StatVar st{};
  // Mode 1 allocates the second moments (uup) but not the third-component matrices z and w.
  st.ModoStat = 1;
  ASSERT_EQ(InitStat(&st, &r.p, 0), 0);
  EXPECT_EQ(st.NCol, 3);
  EXPECT_EQ(st.NRig, 3);
  EXPECT_NE(st.uup, nullptr);
  EXPECT_EQ(st.z, nullptr);
  EXPECT_EQ(st.w, nullptr);
  DeallocStat(&st);
  EXPECT_EQ(st.x, nullptr);

  // Rotated fields: a 10-column, 6-row grid becomes 6 columns, 10 rows.
  r.p.ImgW = 32 + 9 * 16;
  r.p.ImgH = 32 + 5 * 16;
  st.ModoStat = 0;
  ASSERT_EQ(InitStat(&st, &r.p, 0), 0);
  EXPECT_EQ(st.NCol, 10);
  EXPECT_EQ(st.NRig, 6);
  DeallocStat(&st);
  // Rotation 3 swaps the counts; the row stride becomes 6 + 1 = 7.
  ASSERT_EQ(InitStat(&st, &r.p, 3), 0);
  EXPECT_EQ(st.NCol, 6);
  EXPECT_EQ(st.NRig, 10);
  EXPECT_EQ(st.x[1] - st.x[0], 7);
  DeallocStat(&st);

  // FlagBordo and dense results.
  r.p.FlagBordo = 1;
  ASSERT_EQ(InitStat(&st, &r.p, 0), 0);
  EXPECT_EQ(st.NCol, (r.p.ImgW + 0 - 32) / 16 + 1);
  DeallocStat(&st);
  r.p.FlagBordo = 0;
  // A negative NIterazioni asks for dense results, so the statistics grid takes the image size.
  r.p.NIterazioni = -2;
  ASSERT_EQ(InitStat(&st, &r.p, 0), 0);
  EXPECT_EQ(st.NCol, r.p.ImgW);
  EXPECT_EQ(st.NRig, r.p.ImgH);
  DeallocStat(&st);
  r.p.NIterazioni = 1;

  st.ModoStat = 4;  // third component without z
  // A refused mode leaves nothing allocated, x included.
  EXPECT_EQ(InitStat(&st, &r.p, 0), -1);
  EXPECT_EQ(st.x, nullptr);
  st.ModoStat = 2;  // z only: allocated and zeroed
  ASSERT_EQ(InitStat(&st, &r.p, 0), 0);
  ASSERT_NE(st.z, nullptr);
  EXPECT_FLOAT_EQ(st.z[2][2], 0.0f);
  EXPECT_EQ(st.w, nullptr);
  DeallocStat(&st);
}

TEST(PivStats, SumStatCountingTolerance) {
  GridRec r;
  for (int tutti : {0, 1}) {
    StatVar st{};
    st.ModoStat = 1;
    st.FlagTutti = tutti;
    ASSERT_EQ(InitStat(&st, &r.p, 0), 0);
    Field f(3, 3);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        f.o.u[i][j] = 2.0f;
        f.o.v[i][j] = -1.0f;
      }
    // A point counts as valid when Info is within 0.001 of 1. With FlagTutti every point is
    // summed, but NumVet only counts the valid ones.
    f.o.Info[1][1] = 1.0004f;  // within 0.001 of 1: summed and counted
    f.o.Info[1][2] = 1.002f;   // outside: summed only with FlagTutti
    f.o.Info[1][3] = 0.0f;
    ASSERT_EQ(SumStat(&f.o, &st, 1.0f), 0);
    EXPECT_EQ(st.NCampi, 1);
    // The coordinates come from the first field summed; in Field, x[2][3] is the column index 3.
    EXPECT_FLOAT_EQ(st.x[2][3], 3.0f);  // coordinates of the first field
    EXPECT_FLOAT_EQ(st.NumVet[1][1], 1.0f);
    EXPECT_FLOAT_EQ(st.u[1][1], 2.0f);
    // uup gathers u·u = 4 and uvp gathers u·v = 2·(-1) = -2.
    EXPECT_FLOAT_EQ(st.uup[1][1], 4.0f);
    EXPECT_FLOAT_EQ(st.uvp[1][1], -2.0f);
    EXPECT_FLOAT_EQ(st.NumVet[1][2], 0.0f);
    EXPECT_FLOAT_EQ(st.u[1][2], tutti ? 2.0f : 0.0f);
    EXPECT_FLOAT_EQ(st.v[1][3], tutti ? -1.0f : 0.0f);
    DeallocStat(&st);
  }
}

TEST(PivStats, SumStatIgnoresPointsOutsideItsGrid) {
  GridRec r;
  StatVar st{};
  ASSERT_EQ(InitStat(&st, &r.p, 0), 0);
  Field big(6, 5);  // larger than the 3 x 3 statistics grid
  // Points of the 6 x 5 field beyond the 3 x 3 grid are skipped, while those inside are still
  // counted.
  ASSERT_EQ(SumStat(&big.o, &st, 1.0f), 0);
  EXPECT_FLOAT_EQ(st.NumVet[3][3], 1.0f);
  Field none(0, 0);
  // An empty field still raises NCampi, giving 2.
  ASSERT_EQ(SumStat(&none.o, &st, 1.0f), 0);  // counted, nothing summed
  EXPECT_EQ(st.NCampi, 2);
  DeallocStat(&st);
}

TEST(PivStats, CalcStatMomentsAndFilling) {
  GridRec r;
  StatVar st{};
  st.ModoStat = 1;
  ASSERT_EQ(InitStat(&st, &r.p, 0), 0);
  // Three fields; u = 10 i + j + k (k = 0, 1, 2), v = 1; points (1,1) and
  // (1,2) are never valid.
  for (int k = 0; k < 3; ++k) {
    Field f(3, 3);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        // At point (2,2), u takes 22, 23 and 24 over the three fields.
        f.o.u[i][j] = (Vok_Real)(10 * i + j + k);
        f.o.v[i][j] = 1.0f;
      }
    f.o.Info[1][1] = 0.0f;
    f.o.Info[1][2] = 0.0f;
    SumStat(&f.o, &st, 1.0f);
  }
  ASSERT_EQ(CalcStat(&st), 0);
  // Valid points: mean 10 i + j + 1, population variance of {0, 1, 2} = 2/3.
  EXPECT_NEAR(st.u[2][2], 23.0f, 1e-5);
  EXPECT_NEAR(st.uup[2][2], 2.0f / 3.0f, 1e-4);
  EXPECT_NEAR(st.vvp[2][2], 0.0f, 1e-5);
  EXPECT_NEAR(st.uvp[2][2], 0.0f, 1e-5);
  // Corner (1,1): mean of its four neighbours, itself holding 0.
  const float u11 = (0.0f + 0.0f + 22.0f + 23.0f) / 4.0f;
  EXPECT_NEAR(st.u[1][1], u11, 1e-5);
  EXPECT_FLOAT_EQ(st.NumVet[1][1], 1.0f);
  // (1,2) is filled after (1,1), whose filled value it sees.
  const float u12 = (u11 + 0.0f + 14.0f + 22.0f + 23.0f + 24.0f) / 6.0f;
  EXPECT_NEAR(st.u[1][2], u12, 1e-5);
  // After filling, v at (1,1) is (0 + 0 + 1 + 1) / 4 = 0.5, and (1,2) uses that value together
  // with the 0 it holds itself.
  EXPECT_NEAR(st.v[1][2], (0.5f + 0 + 1 + 1 + 1 + 1) / 6.0f, 1e-5);
  EXPECT_NEAR(st.uup[1][1], (0 + 0 + 2.0f / 3 + 2.0f / 3) / 4.0f, 1e-4);
  EXPECT_FLOAT_EQ(st.NumVet[1][2], 1.0f);
  EXPECT_FLOAT_EQ(st.x[1][2], 2.0f);
  DeallocStat(&st);
}

TEST(PivStats, CalcStatAllFieldsDividesByFieldCount) {
  GridRec r;
  StatVar st{};
  st.FlagTutti = 1;
  st.ModoStat = 7;
  // Mode 7 asks for the third component as well, so every Field here is made with w and z.
  ASSERT_EQ(InitStat(&st, &r.p, 0), 0);
  for (int k = 0; k < 4; ++k) {
    Field f(3, 3, true);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        f.o.u[i][j] = (Vok_Real)k;
        f.o.v[i][j] = 2.0f;
        f.o.w[i][j] = (Vok_Real)(2 * k);
        f.o.Info[i][j] = 0.0f;  // never valid
      }
    SumStat(&f.o, &st, 1.0f);
  }
  ASSERT_EQ(CalcStat(&st), 0);
  EXPECT_FLOAT_EQ(st.NumVet[2][2], 0.0f);
  // No point is ever valid, so with FlagTutti the sums are divided by the field count, 4. For u =
  // {0, 1, 2, 3} that gives a mean of 1.5 and a variance of 1.25. With w = 2u the mean is 3, the
  // variance 5 and the u–w covariance 2.5.
  EXPECT_NEAR(st.u[2][2], 1.5f, 1e-6);
  EXPECT_NEAR(st.w[2][2], 3.0f, 1e-6);
  EXPECT_NEAR(st.uup[2][2], 1.25f, 1e-5);  // variance of {0,1,2,3}
  EXPECT_NEAR(st.wwp[2][2], 5.0f, 1e-5);
  EXPECT_NEAR(st.uwp[2][2], 2.5f, 1e-5);
  EXPECT_NEAR(st.vwp[2][2], 0.0f, 1e-5);
  EXPECT_FLOAT_EQ(st.z[3][3], 7.0f);  // copied from the first field with bit 4
  DeallocStat(&st);
}
