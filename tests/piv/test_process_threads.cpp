// The engine's fields do not depend on how its loops are shared out: every
// setting below gives the same bits on 1, 2, 3 and 8 threads, and the same
// bits as the build whose fingerprints are recorded here (the work of a
// pass may be reordered between threads, never its values).
#include <fftw3.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/particle_images.h"
#include "core/amalloc.h"
#include "core/cpu_dispatch.h"
#include "kernels/bspline.h"
#include "piv/corrloop_testutil.h"
#include "piv/process.h"
#include "piv/validation.h"
#include "piv/winloc.h"
#include "piv/corrloop_priv.h"
#include "piv/deform.h"

using kytest::setVec;

/* The window loop with Fc (library-internal, declared for the library's
 * own sources only). */
int KyProcessClaDoCoFc(PIV_State *s);

namespace {

/* FNV-1a over raw bytes. */
struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void add(const void *p, size_t n) {
    const unsigned char *c = static_cast<const unsigned char *>(p);
    for (size_t k = 0; k < n; ++k) h = (h ^ c[k]) * 1099511628211ull;
  }
};

int quiet(Vok_Real, int, void *) { return 0; }

const kyparticles::Field kField = [](double x, double y, double *dx, double *dy) {
  *dx = 2.5 * std::sin(2.0 * M_PI * y / 128.0) + 0.7;
  *dy = 1.5 * std::cos(2.0 * M_PI * x / 160.0) - 0.4;
};

/* The input images of every case, rounded to integers as a camera gives. */
struct Images {
  int H = 256, W = 224;
  std::vector<float> a, b;
  Images(int h = 256, int w = 224) : H(h), W(w) {
    kyparticles::Params sp;
    sp.H = H, sp.W = W;
    sp.seed = 4242;
    const kyparticles::Pair pr = kyparticles::makePair(sp, kField);
    for (double v : pr.a) a.push_back((float)std::round(v));
    for (double v : pr.b) b.push_back((float)std::round(v));
  }
};

const Images &images() {
  static const Images im;
  return im;
}

/* Settings of one case beyond the facade defaults. */
using Setup = std::function<void(PIV_Input &)>;

/* Hash of every result field of one run on 'threads' threads (0: failed). */
uint64_t runHash(const Setup &setup, int threads, int *code) {
  const Images &im = images();
  PIV_Input p{};
  DefaultValuesFacade(&p, nullptr, nullptr);
  initVecsIvar(&p);
  p.ImgH = im.H, p.ImgW = im.W;
  p.dt = 10000.0f;
  p.FlagLog = 0;
  p.Out = quiet;
  p.TipoImg = 3;
  p.FlagNumThreads = threads;
  setup(p);
  Vok_Real **a = KyAlloc2D<Vok_Real>(im.H, im.W), **b = KyAlloc2D<Vok_Real>(im.H, im.W);
  std::memcpy(a[0], im.a.data(), im.a.size() * sizeof(float));
  std::memcpy(b[0], im.b.data(), im.b.size() * sizeof(float));
  p.rImgA = a, p.rImgB = b;
  OutputVar out;
  InitOutVar(&out);
  *code = Process(&p, &out);
  Fnv f;
  if (*code == 0) {
    for (Vok_Real **m : {out.x, out.y, out.u, out.v, out.sn, out.FCl, out.Info})
      for (int i = 1; i <= out.NRig; ++i) f.add(&m[i][1], sizeof(Vok_Real) * (size_t)out.NCol);
    f.add(&out.NVect, sizeof out.NVect);
    f.add(&out.Fc, sizeof out.Fc);
    for (int k = 0; k < out.Proc.NumIt; ++k) {
      f.add(&out.Proc.Fc[k], sizeof(float));
      f.add(&out.Proc.FcMedia[k], sizeof(float));
      f.add(&out.Proc.NVect[k], sizeof(int));
    }
  }
  FreeOutVar(&out);
  DeallocaVecsIvar(&p);
  KyFree(a);
  KyFree(b);
  return *code == 0 ? f.h : 0;
}

/* What the recorded hashes depend on besides the engine: the input images
 * (the standard library's random distributions) and FFTW's rounding (its
 * codelets, chosen for the processor). */
uint64_t platformFingerprint() {
  Fnv f;
  const Images &im = images();
  f.add(im.a.data(), im.a.size() * sizeof(float));
  f.add(im.b.data(), im.b.size() * sizeof(float));
  for (int n : {16, 32, 64}) {
    fftwf_complex *c = fftwf_alloc_complex((size_t)n * n);
    fftwf_plan pl = fftwf_plan_dft_2d(n, n, c, c, FFTW_FORWARD, FFTW_ESTIMATE);
    for (int k = 0; k < n * n; ++k) {
      c[k][0] = im.a[(size_t)k * 7 % im.a.size()];
      c[k][1] = im.b[(size_t)k * 5 % im.b.size()];
    }
    fftwf_execute(pl);
    f.add(c, sizeof(fftwf_complex) * (size_t)n * n);
    fftwf_destroy_plan(pl);
    fftwf_free(c);
  }
  return f.h;
}

struct Case {
  const char *name;
  Setup setup;
  uint64_t recorded; /* the fields' hash as the reference build made them */
};

/* Three passes 64 -> 32 -> 16 as the benchmark runs them: degree-7
 * B-spline deformation, cubic B-spline predictor, plain FFT correlation. */
void threePasses(PIV_Input &p) {
  setVec(p.HCellaVec, p.numHCellaVec, {64, 32, 16});
  setVec(p.WCellaVec, p.numWCellaVec, {64, 32, 16});
  setVec(p.HOverlapVec, p.numHOverlapVec, {32, 16, 8});
  setVec(p.WOverlapVec, p.numWOverlapVec, {32, 16, 8});
  setVec(p.MaxDispInCCVec, p.numMaxDispInCCVec, {-2});
  setVec(p.FlagCalcVelVec, p.numFlagCalcVelVec, {0});
  setVec(p.FlagWindowingVec, p.numFlagWindowingVec, {0});
  setVec(p.SemiDimCalcVelVec, p.numSemiDimCalcVelVec, {0});
  setVec(p.FlagDirectCorrVec, p.numFlagDirectCorrVec, {0});
  p.numInitIt = 2;
  p.NIterazioni = 1;
  p.IntIniz = p.IntFin = 57;
  p.IntVel = 53;
  p.IntCorr = 3;
  p.FlagInt = 0;
  p.FlagBordo = 0;
  p.FlagFilt = 0;
}

const std::vector<Case> &cases() {
  static const std::vector<Case> c = {
      {"bench settings", threePasses, 0xf230f1cf2cc9bcb3ull},
      {"weighted windows, velocity weights, border cells, bilinear predictor",
       [](PIV_Input &p) {
         threePasses(p);
         setVec(p.FlagWindowingVec, p.numFlagWindowingVec, {0, 1, 2});
         setVec(p.FlagCalcVelVec, p.numFlagCalcVelVec, {0, 1});
         setVec(p.SemiDimCalcVelVec, p.numSemiDimCalcVelVec, {0, 4});
         p.IntIniz = p.IntFin = 55;
         p.IntVel = 1;
         p.FlagBordo = 1;
         p.NIterazioni = 2;
       },
       0x21ca8530cdd978cfull},
      {"direct correlation, quadratic spline, linear predictor, noise removal, dense result",
       [](PIV_Input &p) {
         threePasses(p);
         setVec(p.FlagDirectCorrVec, p.numFlagDirectCorrVec, {0, 1});
         p.IntIniz = p.IntFin = 52;
         p.IntVel = 5;
         p.FlagRemNoise = 1;
         p.NIterazioni = -1;
         p.IntCorr = 0;
       },
       0x2b0aacdfda8993a9ull},
      {"plain median with re-correlation, both thresholds, no second peaks, weighted correction",
       [](PIV_Input &p) {
         threePasses(p);
         p.FlagValid = 1;
         p.SogliaMed = 1.0f;
         p.ErroreMed = 0.1f;
         p.FlagCorrHart = 4;
         p.FlagAttivaValSN = 3;
         p.SogliaSN = 1.2f;
         p.SogliaFcl = 0.05f;
         p.FlagSecMax = 0;
         p.FlagCorrezioneVel = 2;
       },
       0xa00e412489bcdba3ull},
      {"thresholds only, no median test, weighted velocity update",
       [](PIV_Input &p) {
         threePasses(p);
         setVec(p.FlagCalcVelVec, p.numFlagCalcVelVec, {1});
         p.FlagValid = 0;
         p.FlagAttivaValSN = 3;
         p.SogliaSN = 3.0f;
         p.SogliaFcl = 0.7f;
         p.FlagCorrezioneVel = 0;
       },
       0x873fe5237fdf8561ull},
  };
  return c;
}

/* Recorded with the release build of the reference (the build this pass
 * structure started from) on the machine it was made on. */
constexpr uint64_t kRecordedPlatform = 0x1255e2ff2558a889ull;

TEST(ProcessThreads, FieldsBitIdenticalOnEveryThreadCount) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    int code = 0;
    const uint64_t one = runHash(c.setup, 1, &code);
    ASSERT_EQ(code, 0);
    for (int n : {2, 3, 8}) {
      EXPECT_EQ(runHash(c.setup, n, &code), one) << n << " threads";
      EXPECT_EQ(code, 0);
    }
  }
}

TEST(ProcessThreads, FieldsEqualThoseOfTheReferenceBuild) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(NDEBUG) || \
    !defined(__OPTIMIZE__)
  /* The compiler's vector code differs between build types (the order of
   * a few sums): the fields were recorded with the release build (-O3, no
   * NDEBUG, as CMakeLists.txt sets it). */
  GTEST_SKIP() << "the fields were recorded with the release build";
#endif
  /* The fields were recorded on a processor with AVX-512 (the library's
   * widest vector paths); other paths may round a few sums differently. */
  if (!kyCpuAvx512()) GTEST_SKIP() << "the fields were recorded with the AVX-512 paths";
  const uint64_t platform = platformFingerprint();
  if (platform != kRecordedPlatform) {
    GTEST_SKIP() << "input images or FFT rounding differ from the machine of the recorded fields "
                 << std::hex << "(fingerprint 0x" << platform << ")";
  }
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    int code = 0;
    const uint64_t got = runHash(c.setup, 1, &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(got, c.recorded) << std::hex << "0x" << got;
  }
}

/* An engine state of the test pair after the first pass's window loop,
 * with a smooth predictor in the dense fields, for the stages that follow
 * the window loop. */
struct StateAfterWindows {
  PIV_Input p{};
  PIV_State *s = nullptr;
  Vok_Real **a = nullptr, **b = nullptr;
  /* windows: run the first pass's window loop (else the state is as the
   * set-up left it); im: the pair (the test pair by default). */
  explicit StateAfterWindows(const ::Setup &setup, bool windows = true,
                             const Images &im = images()) {
    DefaultValuesFacade(&p, nullptr, nullptr);
    initVecsIvar(&p);
    p.ImgH = im.H, p.ImgW = im.W;
    p.dt = 10000.0f;
    p.FlagLog = 0;
    p.Out = quiet;
    p.TipoImg = 3;
    setup(p);
    a = KyAlloc2D<Vok_Real>(im.H, im.W), b = KyAlloc2D<Vok_Real>(im.H, im.W);
    std::memcpy(a[0], im.a.data(), im.a.size() * sizeof(float));
    std::memcpy(b[0], im.b.data(), im.b.size() * sizeof(float));
    p.rImgA = a, p.rImgB = b;
    if (AllocaAndInit(&s, &p) != 0) return;
    Refine2(s, 0);
    if (windows && Process_Cla_DoCo(s) != 0) {
      DeAllocaTutto(s);
      s = nullptr;
      return;
    }
    /* A predictor of up to a few pixels, reaching past the image border. */
    for (int y = 0; y < s->ImgH; ++y)
      for (int x = 0; x < s->ImgW; ++x) {
        s->uPix[y][x] = (Vok_Real)(0.3 * std::sin(0.05 * x + 0.02 * y) + 2.5 * x / s->ImgW);
        s->vPix[y][x] = (Vok_Real)(-0.2 * std::cos(0.03 * x - 0.04 * y) - 1.5 * y / s->ImgH);
      }
  }
  ~StateAfterWindows() {
    if (s) DeAllocaTutto(s);
    DeallocaVecsIvar(&p);
    KyFree(a);
    KyFree(b);
  }
};

int failingRecorrelation(PIV_State *, int, int, int mode, DatiCorr *) { return mode == 0 ? -1 : 0; }

/* Hash of the grid fields and counters that the update and the validation
 * write. */
uint64_t gridHash(const PIV_State *s) {
  Fnv f;
  for (Vok_Real **m : {s->u, s->v, s->uSec, s->vSec, s->sn, s->FCl, s->Info})
    for (int i = 1; i <= s->NRig + 1; ++i) f.add(&m[i][1], sizeof(Vok_Real) * (size_t)(s->NCol + 1));
  f.add(&s->NVect, sizeof s->NVect);
  f.add(&s->NVectNonCalc, sizeof s->NVectNonCalc);
  return f.h;
}

/* The velocity update and the validation in one region give what
 * CorrectVelocity and the validation slot give one after the other: the
 * same fields, counters and codes, for the median tests with and without
 * re-correlation, the thresholds alone, a weighted update, the validation
 * alone (first pass), and a re-correlation slot whose set-up fails (the
 * pass fails with -1); on one thread and on teams. */
TEST(ProcessThreads, MergedUpdateAndValidationEqualTheSeparateCalls) {
  struct Road {
    const char *name;
    ::Setup setup;
    bool update;
    bool failingHart;
  };
  const auto median = [](PIV_Input &p) {
    threePasses(p);
    p.FlagValid = 1;
    p.SogliaMed = 1.0f;
    p.ErroreMed = 0.1f;
    p.FlagAttivaValSN = 3;
    p.SogliaSN = 1.2f;
    p.SogliaFcl = 0.05f;
  };
  const auto recorrelated = [=](PIV_Input &p) {
    median(p);
    p.FlagCorrHart = 4;
    p.FlagSecMax = 0;
  };
  const std::vector<Road> roads = {
      {"plain median, thresholds", median, true, false},
      {"plain median with re-correlation", recorrelated, true, false},
      {"normalised median, second peaks, weighted update",
       [](PIV_Input &p) {
         threePasses(p);
         setVec(p.FlagCalcVelVec, p.numFlagCalcVelVec, {1});
         p.SogliaMed = 1.0f;
         p.ErroreMed = 0.1f;
       },
       true, false},
      {"thresholds only",
       [](PIV_Input &p) {
         threePasses(p);
         p.FlagValid = 0;
         p.FlagAttivaValSN = 3;
         p.SogliaSN = 3.0f;
         p.SogliaFcl = 0.7f;
       },
       true, false},
      {"validation alone, with re-correlation", recorrelated, false, false},
      {"re-correlation set-up fails", recorrelated, true, true},
  };
  const int saved = omp_get_max_threads();
  for (const Road &road : roads) {
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(::testing::Message() << road.name << ", " << threads << " threads");
      omp_set_num_threads(threads);
      StateAfterWindows one(road.setup), merged(road.setup);
      ASSERT_NE(one.s, nullptr);
      ASSERT_NE(merged.s, nullptr);
      ASSERT_EQ(gridHash(one.s), gridHash(merged.s));
      if (road.failingHart) one.s->CorrHart = merged.s->CorrHart = failingRecorrelation;
      int expected = road.update ? CorrectVelocity(one.s) : 0;
      if (expected == 0) expected = one.s->Validazione(one.s);
      int code = 12345;
      ASSERT_TRUE(KyUpdateAndValidate(merged.s, road.update, &code));
      EXPECT_EQ(code, expected);
      EXPECT_EQ(code, road.failingHart ? -1 : 0);
      EXPECT_EQ(gridHash(merged.s), gridHash(one.s));
      if (!road.failingHart) { /* the case rejects vectors */
        EXPECT_LT(one.s->NVect, one.s->NRig * one.s->NCol);
      }
    }
  }
  omp_set_num_threads(saved);
}

/* The deformation of both images and the window loop with Fc in one
 * region give what Distorte_Image and the loop give one after the other:
 * the same working images, Fc, grid fields and error count, on the first
 * such pass of a run (the image means for the border mask made in the
 * region) and a later one, for sizes that are and are not multiples of the
 * row blocks, two B-spline degrees, one thread and teams. */
TEST(ProcessThreads, MergedDeformationAndWindowLoopEqualTheSeparateCalls) {
  const Images odd(171, 203);
  const int saved = omp_get_max_threads();
  for (const Images *im : {&images(), &odd}) {
    for (int code : {52, 57}) {
      for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(::testing::Message() << im->W << "x" << im->H << ", code " << code << ", "
                                          << threads << " threads");
        omp_set_num_threads(threads);
        const ::Setup setup = [code](PIV_Input &p) {
          threePasses(p);
          p.IntIniz = p.IntFin = code;
        };
        StateAfterWindows one(setup, false, *im), merged(setup, false, *im);
        ASSERT_NE(one.s, nullptr);
        ASSERT_NE(merged.s, nullptr);
        for (int pass = 0; pass < 2; ++pass) {
          ASSERT_EQ(Distorte_Image(one.s, one.s->IntAtt), 0);
          ASSERT_EQ(KyProcessClaDoCoFc(one.s), 0);
          double tDeform = -1.0;
          ASSERT_EQ(KyDeformAndCorrelate(merged.s, &tDeform), 0); /* taken, succeeded */
          EXPECT_GE(tDeform, 0.0);
          const size_t n = (size_t)im->H * (size_t)im->W * sizeof(Vok_Real);
          EXPECT_EQ(0, std::memcmp(one.s->ImgLavA[0], merged.s->ImgLavA[0], n)) << pass;
          EXPECT_EQ(0, std::memcmp(one.s->ImgLavB[0], merged.s->ImgLavB[0], n)) << pass;
          EXPECT_EQ(one.s->Fc, merged.s->Fc) << pass;
          EXPECT_EQ(one.s->ContErorreDc, merged.s->ContErorreDc) << pass;
          EXPECT_EQ(gridHash(one.s), gridHash(merged.s)) << pass;
        }
      }
    }
  }
  omp_set_num_threads(saved);
}

/* The coefficient prefilter of both images as a stage of a caller's region
 * gives what kySamplesToCoefficientsPair gives, whether or not the size is a
 * multiple of the blocks of lines, on one thread and on teams (each with
 * its lane buffers), and refuses what it cannot do without writing. */
TEST(ProcessThreads, PrefilterInTheCallersRegionEqualsThePairCall) {
  for (auto [W, H] : {std::pair<long, long>{300, 260}, {256, 224}, {40, 36}}) {
    std::vector<float> a((size_t)(W * H)), b(a.size());
    for (size_t k = 0; k < a.size(); ++k) {
      a[k] = (float)std::sin(0.37 * (double)k) * 100.0f;
      b[k] = (float)std::cos(0.11 * (double)k) * 50.0f;
    }
    for (long degree : {3L, 7L}) {
      std::vector<float> ca(a.size()), cb(a.size());
      ASSERT_EQ(kySamplesToCoefficientsPair(a.data(), ca.data(), b.data(), cb.data(), W, H, degree), 0);
      for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(::testing::Message() << W << "x" << H << ", degree " << degree << ", "
                                          << threads << " threads");
        std::vector<float> ta(a.size()), tb(a.size());
        KyPrefilterPair pf;
        ASSERT_TRUE(kyPrefilterPairPrepare(pf, a.data(), ta.data(), b.data(), tb.data(), W, H,
                                             degree, threads));
#pragma omp parallel num_threads(threads)
        kyPrefilterPairInTeam(pf);
        EXPECT_EQ(0, std::memcmp(ca.data(), ta.data(), a.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(cb.data(), tb.data(), a.size() * sizeof(float)));
      }
    }
  }
  /* Refused: degree 1, an image thinner than a block of lines. */
  std::vector<float> a(300 * 5, 1.0f), c(a.size(), -7.0f);
  KyPrefilterPair pf;
  EXPECT_FALSE(kyPrefilterPairPrepare(pf, a.data(), c.data(), a.data(), c.data(), 300, 260, 1, 4));
  EXPECT_FALSE(kyPrefilterPairPrepare(pf, a.data(), c.data(), a.data(), c.data(), 300, 5, 3, 4));
  EXPECT_EQ(c[0], -7.0f);
}

/* What the progress callback saw: each call's code, and whether it ran on
 * the thread that called Process outside every parallel region. */
struct ProgressLog {
  std::mutex m;
  std::thread::id caller;
  std::vector<int> codes;
  int strays = 0;
};
ProgressLog &progressLog() {
  static ProgressLog log;
  return log;
}
int recordProgress(Vok_Real, int code, void *) {
  ProgressLog &log = progressLog();
  std::lock_guard<std::mutex> g(log.m);
  log.codes.push_back(code);
  if (omp_get_level() != 0 || std::this_thread::get_id() != log.caller) ++log.strays;
  return 0;
}

/* The progress callback (which may call into Python) is called on the
 * caller's thread, never from inside a parallel region, and once per step
 * in the order of the stages: per pass the deformation's two calls (code
 * 1, not in the first pass), the window loop's call (3) and the pass's
 * call (0); with and without noise removal between deformation and window
 * loop, on one thread and on a team. */
TEST(ProcessThreads, ProgressCallsStayOnTheCallingThreadInStageOrder) {
  const std::vector<int> threePassCodes = {3, 0, 1, 1, 3, 0, 1, 1, 3, 0};
  const ::Setup noiseRemoval = [](PIV_Input &p) {
    threePasses(p);
    p.FlagRemNoise = 1;
  };
  for (const ::Setup &setup : {::Setup(threePasses), noiseRemoval}) {
    for (int threads : {1, 8}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      ProgressLog &log = progressLog();
      log.caller = std::this_thread::get_id();
      log.codes.clear();
      log.strays = 0;
      int code = 0;
      const ::Setup withLog = [&](PIV_Input &p) {
        setup(p);
        p.Out = recordProgress;
      };
      runHash(withLog, threads, &code);
      ASSERT_EQ(code, 0);
      EXPECT_EQ(log.codes, threePassCodes);
      EXPECT_EQ(log.strays, 0);
    }
  }
}

/* The set-up and the predictor handle both images (both fields) in one
 * parallel region: the same values as one call per image, and the same
 * codes, on a team-sized image, a small one and a thin one. */
TEST(ProcessThreads, PairedBSplineKernelsEqualSingleCalls) {
  for (auto [W, H] : {std::pair<long, long>{300, 260}, {40, 36}, {300, 5}}) {
    SCOPED_TRACE(::testing::Message() << W << "x" << H);
    std::vector<float> a((size_t)(W * H)), b(a.size());
    for (size_t k = 0; k < a.size(); ++k) {
      a[k] = (float)std::sin(0.37 * (double)k) * 100.0f;
      b[k] = (float)std::cos(0.11 * (double)k) * 50.0f;
    }
    for (long degree : {3L, 7L, 1L}) {
      std::vector<float> ca1(a.size()), cb1(a.size()), ca2(a.size()), cb2(a.size());
      const int r1 = kySamplesToCoefficientsFrom(a.data(), ca1.data(), W, H, degree);
      const int r2 = kySamplesToCoefficientsFrom(b.data(), cb1.data(), W, H, degree);
      const int rp = kySamplesToCoefficientsPair(a.data(), ca2.data(), b.data(), cb2.data(), W, H, degree);
      EXPECT_EQ(rp, r1) << degree;
      EXPECT_EQ(r1, r2);
      EXPECT_EQ(0, std::memcmp(ca1.data(), ca2.data(), a.size() * sizeof(float))) << degree;
      EXPECT_EQ(0, std::memcmp(cb1.data(), cb2.data(), a.size() * sizeof(float))) << degree;
      if (degree < 2) continue; /* refused: each holds its samples */
      std::vector<float> xs(37), ys(23);
      for (size_t k = 0; k < xs.size(); ++k) xs[k] = -1.5f + (float)W * 1.1f * (float)k / 36.0f;
      for (size_t k = 0; k < ys.size(); ++k) ys[k] = -0.5f + (float)H * 1.05f * (float)k / 22.0f;
      Vok_Real **g1 = KyAlloc2D<Vok_Real>(23, 37), **g2 = KyAlloc2D<Vok_Real>(23, 37);
      Vok_Real **h1 = KyAlloc2D<Vok_Real>(23, 37), **h2 = KyAlloc2D<Vok_Real>(23, 37);
      kyBSplineEvalGrid(ca1.data(), W, H, degree, xs.data(), 37, ys.data(), 23, g1);
      kyBSplineEvalGrid(cb1.data(), W, H, degree, xs.data(), 37, ys.data(), 23, h1);
      kyBSplineEvalGridPair(ca1.data(), cb1.data(), W, H, degree, xs.data(), 37, ys.data(), 23, g2, h2);
      EXPECT_EQ(0, std::memcmp(g1[0], g2[0], 23 * 37 * sizeof(float))) << degree;
      EXPECT_EQ(0, std::memcmp(h1[0], h2[0], 23 * 37 * sizeof(float))) << degree;
      KyFree(g1);
      KyFree(g2);
      KyFree(h1);
      KyFree(h2);
    }
  }
}

}  // namespace
