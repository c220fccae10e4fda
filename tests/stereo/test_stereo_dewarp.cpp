/* Common zone of two cameras and dewarping onto the laser plane, checked
 * against cameras projected and back-projected by hand. */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/amalloc.h"
#include "core/imgio.h"
#include "core/kylog.h"
#include "mapping/mapping.h"
#include "stereo/reconstruction.h"
#include "stereo/stereo.h"
#include "stereo/stereo_synth.h"

namespace {

/* The tests' distortion-free pinhole camera (type 10). */
using Cam = stereosynth::PinholeCam;

/* A record with the two cameras' constants and the pinhole mapping. */
struct Rig {
  // The record every stereo function under test reads and writes; value-initialised so any field
  // initDatiProc leaves alone starts at zero.
  datiproc dp{};
  // setCameras failing is only reported through EXPECT, so the test goes on with whatever cameras
  // were set; ImgW and ImgH are the raw image bounds that ZonaCom checks the zone's corners
  // against (X equal to ImgW counts as outside).
  Rig(const Cam &c0, const Cam &c1, int imgW, int imgH) {
    initDatiProc(&dp);
    EXPECT_TRUE(stereosynth::setCameras(&dp, c0, c1));
    dp.ImgW = imgW;
    dp.ImgH = imgH;
  }
  // dealDatiProc releases what dp holds, so each Rig must be destroyed exactly once; DewarpRig
  // keeps one on the heap and deletes it in its own destructor.
  ~Rig() { dealDatiProc(&dp); }
  // With FlagZonaCom 0, ZonaCom takes this configured rectangle (world units) and copies it into
  // xinf..ysup, as the xsup check in GridSizeAndSquarePixels shows.
  void zone(float x0, float y0, float x1, float y1) {
    dp.FlagZonaCom = 0;
    dp.xinfZC = x0;
    dp.yinfZC = y0;
    dp.xsupZC = x1;
    dp.ysupZC = y1;
  }
};

// Pixels per world unit are sx along x and sy along y: f holds the y scale and ratio the x/y
// ratio, so scaled(4, 3.125) gives f 3.125 and ratio 1.28; X0, Y0 is the principal point.
Cam scaled(double sx, double sy, double X0 = 0.5, double Y0 = 0.5) {
  Cam c;
  c.f = sy;
  c.ratio = sx / sy;
  c.X0 = X0;
  c.Y0 = Y0;
  return c;
}

}  // namespace

TEST(StereoZone, GridSizeAndSquarePixels) {
  /* A 64 x 32 zone spans 256 x 100 pixels in camera 0 and 240 x 256 in
   * camera 1: 256 x 256 dewarped pixels of 0.25 (x) by 0.125 (y). */
  struct Case {
    // Pixel scales of the two cameras, the step choice, the expected grid height and width, and
    // the expected steps.
    double s0x, s0y, s1x, s1y;
    int flag;
    int H, W;
    float rx, ry;
  } cases[] = {
      {4, 3.125, 3.75, 8, 0, 256, 512, 0.125f, 0.125f},  // finer (y) step kept
      {4, 3.125, 3.75, 8, 1, 128, 256, 0.25f, 0.25f},    // x step kept
      {4, 3.125, 3.75, 8, 2, 256, 512, 0.125f, 0.125f},  // y step kept
      {8, 2, 8, 2, 0, 256, 512, 0.125f, 0.125f},         // x finer: x step kept
      {8, 2, 8, 2, 2, 64, 128, 0.5f, 0.5f},              // y step kept although coarser
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.s0x << " " << c.flag);
    // Images of 1000 x 1000 pixels hold every footprint, so no corner is outside and ZonaCom
    // returns 0.
    Rig rig(scaled(c.s0x, c.s0y), scaled(c.s1x, c.s1y), 1000, 1000);
    rig.zone(0, 0, 64, 32);
    rig.dp.FlagCoordRad = c.flag;
    EXPECT_EQ(ZonaCom(&rig.dp), 0);
    // w[0] is camera 0's pixel width of the zone, here 4 * 64 = 256; h[1] is camera 1's height,
    // here 8 * 32 = 256.
    EXPECT_EQ(rig.dp.w[0], (int)(c.s0x * 64));
    EXPECT_EQ(rig.dp.h[1], (int)(c.s1y * 32));
    EXPECT_EQ(rig.dp.ImgHRad, c.H);
    EXPECT_EQ(rig.dp.ImgWRad, c.W);
    EXPECT_FLOAT_EQ(rig.dp.RisxRadd, c.rx);
    EXPECT_FLOAT_EQ(rig.dp.RisyRadd, c.ry);
    EXPECT_EQ(rig.dp.xsup, 64.0f);  // configured rectangle copied
  }
}

// With FlagZonaCom 1 the caller's xinf..ysup win over the configured rectangle. At 4 pixels per
// unit and a principal point of 0, Xinf[0] = 10 * 4 = 40, Ysup[1] = 45 * 4 = 180, and the grid is
// (20 - 10) * 4 = 40 wide and (45 - 5) * 4 = 160 high.
TEST(StereoZone, ZoneAsSetByCallerAndDegenerateZone) {
  Rig rig(scaled(4, 4, 0, 0), scaled(4, 4, 0, 0), 1000, 1000);
  rig.zone(0, 0, 64, 32);
  rig.dp.FlagZonaCom = 1;
  rig.dp.xinf = 10;
  rig.dp.yinf = 5;
  rig.dp.xsup = 20;
  rig.dp.ysup = 45;
  EXPECT_EQ(ZonaCom(&rig.dp), 0);
  EXPECT_EQ(rig.dp.xinf, 10.0f);
  EXPECT_EQ(rig.dp.Xinf[0], 40);
  EXPECT_EQ(rig.dp.Ysup[1], 180);
  EXPECT_EQ(rig.dp.ImgWRad, 40);
  EXPECT_EQ(rig.dp.ImgHRad, 160);

  // A zero-width zone makes ZonaCom fail with -1 and leave ImgWRad at 0.
  rig.dp.xsup = 10;  // no width: no grid
  EXPECT_EQ(ZonaCom(&rig.dp), -1);
  EXPECT_EQ(rig.dp.ImgWRad, 0);

  // A record without cameras is rejected like a null one.
  datiproc empty{};
  initDatiProc(&empty);
  EXPECT_EQ(ZonaCom(&empty), -1);
  EXPECT_EQ(ZonaCom(nullptr), -1);
}

TEST(StereoZone, CornerMaskMatchesFootprints) {
  /* 1 pixel per mm; camera 0 sees x, y in [0, 200), camera 1 (shifted by
   * (-50, -20)) x in [50, 250), y in [20, 220): the common footprint is
   * [50, 200) x [20, 200). */
  Cam c0 = scaled(1, 1, 0, 0), c1 = scaled(1, 1, 0, 0);
  // This translation makes camera 1's pixel X = x - 50 and Y = y - 20.
  c1.T[0] = -50;
  c1.T[1] = -20;
  Rig rig(c0, c1, 200, 200);
  // The mask sets bit k for corner k of camera 0 and bit k + 4 for camera 1, with corners ordered
  // (x0,y0), (x0,y1), (x1,y0), (x1,y1). For example, in case 4, x1 = 210 puts camera 0's corners 2
  // and 3 outside (0x0C), and x0 = 40 and y0 = 10 put camera 1's corners 0, 1 and 2 outside (0x07
  // << 4).
  struct Case {
    float x0, y0, x1, y1;
    int mask;
  } cases[] = {
      {50, 20, 199.5f, 199.5f, 0},
      {50, 20, 200, 199.5f, 0x0C},       // X = ImgW exactly is outside
      {49.5f, 20, 199.5f, 199.5f, 0x03 << 4},
      {40, 10, 210, 190, 0x0C | (0x07 << 4)},
      {-1, -1, 300, 300, 0xFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << " " << c.x1);
    rig.zone(c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(ZonaCom(&rig.dp), c.mask);
  }

  /* Tilted cameras over a tilted plane: the expected mask from the hand
   * projection of each corner. */
  Cam t0, t1;
  t0.b = 0.35;
  t1.b = -0.3;
  t1.a = 0.05;
  for (Cam *t : {&t0, &t1}) {
    t->T[2] = 600;
    t->f = 6;
    t->size = 0.01;
    t->X0 = 80;
    t->Y0 = 64;
  }
  Rig tilt(t0, t1, 160, 128);
  // The laser plane is z = 2 + 0.1 x - 0.05 y, the same plane the hand projection uses for each
  // corner's z.
  tilt.dp.PianoLaser[0] = 2;
  tilt.dp.PianoLaser[1] = 0.1f;
  tilt.dp.PianoLaser[2] = -0.05f;
  const float rects[][4] = {{-40, -30, 40, 30}, {-70, -30, 40, 30}, {-40, -70, 75, 60}, {-90, -90, 90, 90}};
  for (const auto &r : rects) {
    tilt.zone(r[0], r[1], r[2], r[3]);
    // The corner order here must match the mask's bit order.
    const float cx[4] = {r[0], r[0], r[2], r[2]}, cy[4] = {r[1], r[3], r[1], r[3]};
    int want = 0;
    for (int cam = 0; cam < 2; ++cam)
      for (int k = 0; k < 4; ++k) {
        double X, Y;
        const float z = 2 + 0.1f * cx[k] - 0.05f * cy[k];
        (cam ? t1 : t0).project(cx[k], cy[k], z, &X, &Y);
        // A corner outside [0,160) x [0,128) sets its bit, just as ZonaCom is expected to.
        if (X < 0 || X >= 160 || Y < 0 || Y >= 128) want |= 1 << (k + 4 * cam);
      }
    EXPECT_EQ(ZonaCom(&tilt.dp), want) << r[0] << " " << r[1] << " " << r[2] << " " << r[3];
    double X = 0, Y = 0;
    // Checks corner 0 of camera 0 alone. The call also writes the projected X, Y, so the
    // expectation is 0 inside, 1 when X is out of range, and 2 when only Y is.
    const int where = checkPointZonaComune(&tilt.dp, &X, &Y, tilt.dp.cost[0], cx[0], cy[0]);
    EXPECT_EQ(where, (want & 1) ? (X < 0 || X >= 160 ? 1 : 2) : 0);
  }
}

namespace {

/* Pattern on the plane (world x, y) and two tilted cameras viewing it. */
double pattern(double x, double y, double phase) {
  // Smooth waves of 23 and 19 world units around 1000 with amplitude 500, so values stay within
  // 500..1500 and fit 16-bit pixels; phase moves the x wave so that exposures A and B differ.
  return 1000.0 + 500.0 * std::sin(2 * M_PI * x / 23.0 + 0.3 + phase) * std::cos(2 * M_PI * y / 19.0 - 0.2);
}

// Camera pixel coordinates refer to the whole image; the stored exposures start at this row and
// column.
constexpr int kRow0 = 5, kCol0 = 10;   // processed part inside the whole image
constexpr int kW = 150, kH = 120;      // size of the processed part

// Two tilted cameras 600 units away over the tilted plane; the zone [-40,40] x [-30,30] must lie
// wholly inside both views, which the ZonaCom result of 0 confirms.
struct DewarpRig {
  Cam cam[2];
  Rig *rig = nullptr;
  DewarpRig() {
    cam[0].b = 0.35;
    cam[1].b = -0.3;
    cam[1].a = 0.05;
    for (Cam &t : cam) {
      t.T[2] = 600;
      t.f = 6;
      t.size = 0.01;
      t.X0 = 85;
      t.Y0 = 68;
    }
    rig = new Rig(cam[0], cam[1], kW, kH);
    datiproc &dp = rig->dp;
    dp.PianoLaser[0] = 2;
    dp.PianoLaser[1] = 0.1f;
    dp.PianoLaser[2] = -0.05f;
    dp.RigaPart = kRow0;
    dp.ColPart = kCol0;
    rig->zone(-40, -30, 40, 30);
    EXPECT_EQ(ZonaCom(&dp), 0);
  }
  ~DewarpRig() { delete rig; }
  /* The camera's view of the pattern, processed part only. */
  template <typename T>
  void shoot(int c, T **img, double phase) const {
    // Each stored pixel (r, q) is the whole-image pixel (q + kCol0, r + kRow0), back-projected
    // onto the laser plane and sampled from the pattern.
    for (int r = 0; r < kH; ++r)
      for (int q = 0; q < kW; ++q) {
        const float *pl = rig->dp.PianoLaser;
        double w[3];
        cam[c].backProject(q + kCol0, r + kRow0, pl[0], pl[1], pl[2], w);
        const double v = pattern(w[0], w[1], phase);
        // 16-bit exposures are rounded to the nearest integer; float ones keep the exact value.
        img[r][q] = (T)(sizeof(T) == 2 ? std::floor(v + 0.5) : v);
      }
  }
  /* Largest error of a dewarped image against the pattern on the grid. */
  double worst(Vok_Real **rad, double phase) const {
    const datiproc &dp = rig->dp;
    double e = 0;
    for (int i = 0; i < dp.ImgHRad; ++i)
      for (int j = 0; j < dp.ImgWRad; ++j) {
        // Dewarped node (i, j) stands for the centre of its cell, half a step in from xinf and
        // yinf.
        const double x = dp.xinf + dp.RisxRadd * (j + 0.5), y = dp.yinf + dp.RisyRadd * (i + 0.5);
        e = std::max(e, std::fabs(rad[i][j] - pattern(x, y, phase)));
      }
    return e;
  }
};

}  // namespace

// calcolodXdY fills dX and dY with the offset from grid node (i, j) to the camera pixel seen
// there, in stored-exposure pixels; a sample of every 7th row and 5th column is checked against
// the hand projection to 2e-3 pixel.
TEST(StereoDewarp, MapsFollowTheCameras) {
  DewarpRig r;
  datiproc &dp = r.rig->dp;
  ASSERT_EQ(allocImgsDatiProc(&dp, 1), 0);
  for (int c = 0; c < 2; ++c) {
    ASSERT_EQ(calcolodXdY(&dp, c), 0);
    for (int i = 0; i < dp.ImgHRad; i += 7)
      for (int j = 0; j < dp.ImgWRad; j += 5) {
        const double x = dp.xinf + dp.RisxRadd * (j + 0.5), y = dp.yinf + dp.RisyRadd * (i + 0.5);
        double X, Y;
        r.cam[c].project(x, y, 2 + 0.1 * x - 0.05 * y, &X, &Y);
        EXPECT_NEAR(dp.dX[c][i][j], X - kCol0 - j, 2e-3);
        EXPECT_NEAR(dp.dY[c][i][j], Y - kRow0 - i, 2e-3);
      }
  }
  // A camera index of 2 is rejected.
  EXPECT_EQ(calcolodXdY(&dp, 2), -1);
}

TEST(StereoDewarp, DewarpedImagesShowThePattern) {
  DewarpRig r;
  datiproc &dp = r.rig->dp;
  ASSERT_EQ(allocImgsDatiProc(&dp, 0), 0);
  for (int c = 0; c < 2; ++c) {
    ASSERT_EQ(calcolodXdY(&dp, c), 0);
    // Exposure A carries phase 0 and B phase 1, so swapping them would show as an error of
    // hundreds.
    r.shoot(c, dp.ImgA[c], 0.0);
    r.shoot(c, dp.ImgB[c], 1.0);
  }
  /* A displacement of a tenth of a pixel already costs about 15; the
   * truncated, unwindowed sinc (41-50) is the least accurate kernel on this
   * 20-pixel wavelength. */
  struct Case {
    int code;
    double tol;
  } cases[] = {{1, 3},    {2, 3},   {5, 25},  {6, 1.5},  {7, 1.5},
               {10, 15},  {28, 12}, {46, 100}, {53, 0.5}, {55, 0.1}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.code);
    for (int c = 0; c < 2; ++c) {
      // Both images are filled with -1 first, so a code that wrote nothing would show an error
      // near 1000.
      for (Vok_Real **img : {dp.ImgRadA[c], dp.ImgRadB[c]})
        for (int i = 0; i < dp.ImgHRad; ++i)
          for (int j = 0; j < dp.ImgWRad; ++j) img[i][j] = -1;
      // Frame selection 0 dewarps both exposures; selection 1 dewarps only A, as the sentinel
      // checks below show.
      ASSERT_EQ(RadImg(&dp, k.code, 0, c), 0);
      EXPECT_LT(r.worst(dp.ImgRadA[c], 0.0), k.tol);
      EXPECT_LT(r.worst(dp.ImgRadB[c], 1.0), k.tol);
    }
  }
  /* Codes without a kernel leave the dewarped images as they were; a
   * frame selection leaves the other exposure alone. */
  for (int code : {3, 51, 0, 71, -5}) {
    SCOPED_TRACE(code);
    // A sentinel of 7 at one pixel shows whether the call wrote the image.
    dp.ImgRadA[0][3][4] = 7;
    dp.ImgRadB[0][3][4] = 7;
    ASSERT_EQ(RadImg(&dp, code, 0, 0), 0);
    EXPECT_EQ(dp.ImgRadA[0][3][4], 7.0f);
    EXPECT_EQ(dp.ImgRadB[0][3][4], 7.0f);
  }
  dp.ImgRadB[0][3][4] = 7;
  ASSERT_EQ(RadImg(&dp, 7, 1, 0), 0);
  EXPECT_EQ(dp.ImgRadB[0][3][4], 7.0f);
  EXPECT_NE(dp.ImgRadA[0][3][4], 7.0f);
  // Without camera 1's float B exposure, selecting B only (-1) fails with -1.
  KyFree(dp.ImgB[1]);
  EXPECT_EQ(RadImg(&dp, 7, -1, 1), -1);  // missing source of a selected exposure
}

// raddrizzaSingolaCam dewarps one camera straight from raw 8- or 16-bit exposures and afterwards
// releases the float exposures and maps. The cases cover 16-bit with both exposures, 8-bit with A
// only, and 16-bit with B only.
TEST(StereoDewarp, SingleCameraFromRawExposures) {
  DewarpRig r;
  datiproc &dp = r.rig->dp;
  dp.FlagInt = 7;
  struct Case {
    int tipo;
    int frameSel;
  } cases[] = {{2, 0}, {1, 1}, {2, -1}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.tipo << " " << k.frameSel);
    dp.tipo = k.tipo;
    for (int c = 0; c < 2; ++c) {
      if (k.tipo == 1) {
        /* 8-bit: a pattern scaled into 0..255 */
        dp.Img8A[c] = KyAlloc2D<unsigned char>(kH, kW);
        dp.Img8B[c] = KyAlloc2D<unsigned char>(kH, kW);
        // The float buffer and row table only hold the pattern before it is scaled down by 8,
        // which maps 500..1500 into 63..188.
        std::vector<float> buf(kH * kW);
        std::vector<float *> rows(kH);
        for (int i = 0; i < kH; ++i) rows[i] = &buf[i * kW];
        r.shoot(c, rows.data(), 0.0);
        for (int i = 0; i < kH; ++i)
          for (int j = 0; j < kW; ++j) dp.Img8A[c][i][j] = (unsigned char)std::lround(rows[i][j] / 8.0);
      } else {
        dp.Img16A[c] = KyAlloc2D<unsigned short>(kH, kW);
        dp.Img16B[c] = KyAlloc2D<unsigned short>(kH, kW);
        r.shoot(c, dp.Img16A[c], 0.0);
        r.shoot(c, dp.Img16B[c], 1.0);
      }
    }
    for (int c = 0; c < 2; ++c) {
      ASSERT_EQ(raddrizzaSingolaCam(&dp, k.frameSel, c), 0);
      EXPECT_EQ(dp.ImgA[0], nullptr);  // float exposures and maps released
      EXPECT_EQ(dp.ImgB[c], nullptr);
      EXPECT_EQ(dp.dX[c], nullptr);
      // 8-bit results are scaled back by 8 before comparison, so the bound becomes (1 + 6) * 8 =
      // 56 in pattern units; 16-bit results allow 6.
      const double scale = k.tipo == 1 ? 8.0 : 1.0, tol = k.tipo == 1 ? 8.0 / scale + 6 : 6;
      // A non-negative selection produces A; a non-positive one produces B.
      if (k.frameSel >= 0) {
        ASSERT_NE(dp.ImgRadA[c], nullptr);
        Vok_Real **img = dp.ImgRadA[c];
        for (int i = 0; i < dp.ImgHRad; ++i)
          for (int j = 0; j < dp.ImgWRad; ++j) img[i][j] *= (float)scale;
        EXPECT_LT(r.worst(img, 0.0), tol * scale);
      } else {
        EXPECT_EQ(dp.ImgRadA[c], nullptr);
      }
      if (k.frameSel <= 0) {
        ASSERT_NE(dp.ImgRadB[c], nullptr);
        EXPECT_LT(r.worst(dp.ImgRadB[c], 1.0), tol);
      }
    }
    /* Dewarping again replaces the kept dewarped images (no leak). */
    ASSERT_EQ(raddrizzaSingolaCam(&dp, k.frameSel, 0), 0);
    // After this call, no dewarped images of either camera remain.
    DeallImgRad(&dp, -1, 0);
    EXPECT_EQ(dp.ImgRadA[0], nullptr);
    EXPECT_EQ(dp.ImgRadB[1], nullptr);
    // Releases the raw exposures so the next case starts from none.
    DeallImgDatiproc(&dp);
  }
  /* No raw exposure: everything allocated for the call is released. */
  EXPECT_EQ(raddrizzaSingolaCam(&dp, 0, 0), -1);
  EXPECT_EQ(dp.ImgRadA[0], nullptr);
  EXPECT_EQ(dp.dX[0], nullptr);
  EXPECT_EQ(DeallImgRad(nullptr, 0, 0), -1);
}

// raddrizza dewarps both cameras at once; the float exposures and both cameras' maps must exist
// first.
TEST(StereoDewarp, BothCamerasFromRawExposures) {
  DewarpRig r;
  datiproc &dp = r.rig->dp;
  dp.FlagInt = 53;
  dp.tipo = 2;
  ASSERT_EQ(allocImgsDatiProc(&dp, 0), 0);
  for (int c = 0; c < 2; ++c) {
    dp.Img16A[c] = KyAlloc2D<unsigned short>(kH, kW);
    dp.Img16B[c] = KyAlloc2D<unsigned short>(kH, kW);
    r.shoot(c, dp.Img16A[c], 0.5);
    r.shoot(c, dp.Img16B[c], -0.5);
    ASSERT_EQ(calcolodXdY(&dp, c), 0);
  }
  ASSERT_EQ(raddrizza(&dp, 0), 0);
  for (int c = 0; c < 2; ++c) {
    EXPECT_LT(r.worst(dp.ImgRadA[c], 0.5), 6);
    EXPECT_LT(r.worst(dp.ImgRadB[c], -0.5), 6);
  }
  // Without camera 1's raw B exposure the whole call fails.
  KyFree(dp.Img16B[1]);
  EXPECT_EQ(raddrizza(&dp, 0), -1);
}

TEST(StereoDewarp, WriteDewarpedImages) {
  const std::string dir = ::testing::TempDir() + "kovra_stereo_rad_" + std::to_string(getpid()) + "/";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  datiproc dp{};
  initDatiProc(&dp);
  dp.ImgHRad = 5;
  // The writer pads the width of 13 to 16 columns.
  dp.ImgWRad = 13;  // padded to 16 by the writer
  dp.ImgH = dp.ImgW = 4;
  ASSERT_EQ(allocImgsDatiProc(&dp, 0), 0);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 13; ++j) {
        // Each value encodes camera, row and column, so a pixel read back shows where it came
        // from: camera 1, A, row 4, column 12 gives 1000 + 100 + 40 + 12.
        dp.ImgRadA[c][i][j] = 100.0f + 10 * i + j + 1000 * c;
        dp.ImgRadB[c][i][j] = 50.0f + i + 2 * j + 1000 * c;
      }
  SPIVinput job{};
  std::snprintf(job.OutDir, MAX_CHAR, "%s", dir.c_str());
  std::snprintf(job.OutRoot, MAX_CHAR, "run");
  auto exists = [&](const std::string &n) { return access((dir + n).c_str(), F_OK) == 0; };
  auto wipe = [&] {
    for (const char *n : {"RADDrun_cam0__1007.b16", "RADDrun_cam0__2007.b16", "RADDrun_cam1__1007.b16",
                          "RADDrun_cam1__2007.b16", "RADDrun_cam0_a007.b16", "RADDrun_cam1_a007.b16",
                          "RADDrun_cam0_b007.b16", "RADDrun_cam1_b007.b16"})
      std::remove((dir + n).c_str());
  };
  wipe();
  dp.Sfas = -2;
  dp.FlagImgProc = 0;
  // With salvarad 0, nothing is written.
  job.salvarad = 0;
  ASSERT_EQ(ScriviImgRad(&job, &dp, "007"), 0);
  EXPECT_FALSE(exists("RADDrun_cam0__1007.b16"));

  job.salvarad = 1;
  ASSERT_EQ(ScriviImgRad(&job, &dp, "007"), 0);
  for (const char *n : {"RADDrun_cam0__1007.b16", "RADDrun_cam0__2007.b16", "RADDrun_cam1__1007.b16",
                        "RADDrun_cam1__2007.b16"})
    EXPECT_TRUE(exists(n)) << n;
  // NomeFileAttuale names the last file written, here camera 1's second exposure.
  EXPECT_EQ(std::string(job.NomeFileAttuale), dir + "RADDrun_cam1__2007.b16");
  long W = 0, H = 0;
  unsigned short **img = nullptr;
  ASSERT_EQ(leggiallb16((dir + "RADDrun_cam1__1007.b16").c_str(), &W, &H, &img), 0);
  EXPECT_EQ(H, 5);
  EXPECT_EQ(W, 16);
  EXPECT_EQ(img[4][12], 1000 + 100 + 40 + 12);
  // Padding columns 13..15 take the image minimum, which is 1100 at row 0, column 0 of camera 1's
  // A.
  EXPECT_EQ(img[2][14], 1100);  // padding takes the image minimum
  handmade_aligned_free(img);

  wipe();
  dp.Sfas = 1;
  dp.FlagImgProc = 1;
  // With these settings the files are named with a and b, and only the a files are written.
  ASSERT_EQ(ScriviImgRad(&job, &dp, "007"), 0);
  EXPECT_TRUE(exists("RADDrun_cam0_a007.b16"));
  EXPECT_TRUE(exists("RADDrun_cam1_a007.b16"));
  EXPECT_FALSE(exists("RADDrun_cam0_b007.b16"));
  EXPECT_FALSE(exists("RADDrun_cam1_b007.b16"));

  std::snprintf(job.OutDir, MAX_CHAR, "%sno_such_dir/", dir.c_str());
  EXPECT_EQ(ScriviImgRad(&job, &dp, "007"), -11);
  // A directory name that fills the whole buffer gives the same -11.
  std::memset(job.OutDir, 'd', MAX_CHAR - 1);
  job.OutDir[MAX_CHAR - 1] = '\0';
  EXPECT_EQ(ScriviImgRad(&job, &dp, "007"), -11);
  wipe();
  dealDatiProc(&dp);

  // With zero rows, min1 returns its first argument and leaves it unchanged.
  float m = 3;
  float *rows[1] = {nullptr};
  EXPECT_EQ(min1(&m, rows, 0, 1), &m);
  EXPECT_EQ(m, 3.0f);
}

namespace {

/* An engine that records what it is handed instead of correlating. */
struct EngineSeen {
  // calls counts engine runs; the pointers and sizes are copies of what the engine was handed.
  int calls = 0;
  int code = 0; /* returned */
  int64_t tipo = -1;
  int hMem = 0, wMem = 0;
  unsigned short **a16 = nullptr, **b16 = nullptr;
  Vok_Real **ra = nullptr, **rb = nullptr;
};

// Stores the image kind, memory size and image pointers it receives and returns the preset code,
// so a test can inspect what stereoCameraStep hands over.
int recordingEngine(void *ctx, PIV_Input *inp, OutputVar *) {
  EngineSeen *s = static_cast<EngineSeen *>(ctx);
  ++s->calls;
  s->tipo = inp->TipoImg;
  s->hMem = inp->ImgHMem;
  s->wMem = inp->ImgWMem;
  s->a16 = inp->ImgA16;
  s->b16 = inp->ImgB16;
  s->ra = inp->rImgA;
  s->rb = inp->rImgB;
  return s->code;
}

/* Camera c's raw 16-bit exposures of the rig's pattern. */
void shootRaw(const DewarpRig &r, datiproc &dp, int c) {
  // The sizes are those of the stored exposures, kH x kW, which is what the engine's memory size
  // must match.
  dp.tipo = 2;
  dp.Img16A[c] = KyAlloc2D<unsigned short>(kH, kW);
  dp.Img16B[c] = KyAlloc2D<unsigned short>(kH, kW);
  r.shoot(c, dp.Img16A[c], 0.0);
  r.shoot(c, dp.Img16B[c], 1.0);
}

}  // namespace

TEST(StereoCameraStep, EachImageKindReachesTheEngineAndTheRecordIsPutBack) {
  DewarpRig r;
  datiproc &dp = r.rig->dp;
  dp.FlagInt = 53;
  // Own float buffers put in inp show whether stereoCameraStep puts inp's slots back after the
  // run.
  Vok_Real **ownA = KyAlloc2D<Vok_Real>(kH, kW, true), **ownB = KyAlloc2D<Vok_Real>(kH, kW, true);
  struct Case {
    int images, keep, cam, engineCode;
  } cases[] = {{STEREO_CAM_RAW, 1, 1, 0},    {STEREO_CAM_DEWARP, 1, 0, 0}, {STEREO_CAM_DEWARP, 0, 1, 0},
               {STEREO_CAM_FLOAT, 0, 0, 0},  {STEREO_CAM_DEWARP, 0, 0, -5}, {STEREO_CAM_RAW, 1, 0, -1000}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.images << " " << k.keep << " " << k.cam << " " << k.engineCode);
    PIV_Input inp{};
    initVecsIvar(&inp);
    inp.rImgA = ownA;
    inp.rImgB = ownB;
    OutputVar out;
    InitOutVar(&out);
    if (k.images != STEREO_CAM_FLOAT) shootRaw(r, dp, k.cam);
    unsigned short **rawA = dp.Img16A[k.cam];
    EngineSeen seen;
    seen.code = k.engineCode;
    StereoCameraSettings how = {};
    how.images = k.images;
    how.floatType = 3;
    how.keepDewarped = k.keep;
    how.engine = recordingEngine;
    how.ctx = &seen;
    // Preset to 99 so the test can see it replaced by the engine's return.
    int code = 99;
    const int rc = stereoCameraStep(&inp, &dp, k.cam, &out, &how, &code);
    // Any non-zero engine return becomes RECON_ERR_CAM_ENGINE, with the engine's own value passed
    // out in code.
    EXPECT_EQ(rc, k.engineCode == 0 ? 0 : RECON_ERR_CAM_ENGINE);
    EXPECT_EQ(code, k.engineCode);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(dp.Cam, k.cam);
    // Raw runs hand over the 16-bit pointers, type 2 and the stored-exposure size; the other kinds
    // use how.floatType, here 3.
    if (k.images == STEREO_CAM_RAW) {
      EXPECT_EQ(seen.tipo, 2);
      EXPECT_EQ(seen.a16, rawA);
      EXPECT_EQ(seen.hMem, kH);
      EXPECT_EQ(seen.wMem, kW);
      EXPECT_EQ(inp.TipoImg, 2);
    } else {
      EXPECT_EQ(seen.tipo, 3);
      EXPECT_EQ(inp.TipoImg, 3);
    }
    if (k.images == STEREO_CAM_FLOAT) {
      EXPECT_EQ(seen.ra, ownA);
      EXPECT_EQ(seen.rb, ownB);
    }
    if (k.images == STEREO_CAM_DEWARP) {
      /* the engine saw the dewarped exposures of the pattern */
      EXPECT_NE(seen.ra, nullptr);
      // Dewarp runs hand over freshly dewarped images, never inp's own buffers.
      EXPECT_NE(seen.ra, ownA);
      if (k.keep) {
        EXPECT_EQ(seen.ra, dp.ImgRadA[k.cam]);
        EXPECT_EQ(seen.rb, dp.ImgRadB[k.cam]);
        EXPECT_LT(r.worst(dp.ImgRadA[k.cam], 0.0), 6.0);
        EXPECT_LT(r.worst(dp.ImgRadB[k.cam], 1.0), 6.0);
      }
    }
    /* inp's slots as they were; the raw exposures released; the dewarped
     * ones kept only when asked */
    EXPECT_EQ(inp.rImgA, ownA);
    EXPECT_EQ(inp.rImgB, ownB);
    EXPECT_EQ(inp.ImgA16, nullptr);
    EXPECT_EQ(inp.ImgB8, nullptr);
    EXPECT_EQ(dp.Img16A[k.cam], nullptr);
    EXPECT_EQ(dp.Img16B[k.cam], nullptr);
    if (!k.keep) {
      EXPECT_EQ(dp.ImgRadA[k.cam], nullptr);
      EXPECT_EQ(dp.ImgRadB[k.cam], nullptr);
    }
    // Releases what a kept case left before the next case.
    DeallImgRad(&dp, 0, 0);
    FreeOutVar(&out);
  }
  KyFree(ownA);
  KyFree(ownB);
}

TEST(StereoCameraStep, FailedDewarpingAndBadArgumentsDoNotRunTheEngine) {
  DewarpRig r;
  datiproc &dp = r.rig->dp;
  dp.FlagInt = 53;
  PIV_Input inp{};
  initVecsIvar(&inp);
  OutputVar out;
  InitOutVar(&out);
  EngineSeen seen;
  StereoCameraSettings how = {};
  how.images = STEREO_CAM_DEWARP;
  how.engine = recordingEngine;
  how.ctx = &seen;
  int code = 99;
  /* no raw exposures: the dewarping fails and leaves nothing behind */
  EXPECT_EQ(stereoCameraStep(&inp, &dp, 0, &out, &how, &code), RECON_ERR_CAM_DEWARP);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dp.ImgRadA[0], nullptr);
  EXPECT_EQ(dp.dX[0], nullptr);
  EXPECT_EQ(inp.rImgA, nullptr);
  shootRaw(r, dp, 1);
  // A null record, a camera other than 0 or 1, or an unknown image kind is each rejected before
  // anything runs.
  const struct {
    PIV_Input *inp;
    int cam, images;
  } bad[] = {{nullptr, 0, STEREO_CAM_RAW}, {&inp, 2, STEREO_CAM_RAW}, {&inp, -1, STEREO_CAM_RAW},
             {&inp, 1, 7}};
  for (const auto &b : bad) {
    how.images = b.images;
    EXPECT_EQ(stereoCameraStep(b.inp, &dp, b.cam, &out, &how, &code), RECON_ERR_CAM_ARG);
  }
  how.images = STEREO_CAM_RAW;
  EXPECT_EQ(stereoCameraStep(&inp, &dp, 1, &out, nullptr, &code), RECON_ERR_CAM_ARG);
  EXPECT_EQ(stereoCameraStep(&inp, nullptr, 1, &out, &how, &code), RECON_ERR_CAM_ARG);
  // None of the rejected calls reached the engine, and camera 1's raw exposures stay allocated.
  EXPECT_EQ(seen.calls, 0);
  EXPECT_NE(dp.Img16A[1], nullptr);  // untouched
  DeallImgDatiproc(&dp);
}

namespace {

// Only its address matters: it shows whether the set-up kept inp.Out.
int someCallback(Vok_Real, int, void *) { return 0; }

/* The engine record and geometry before a set-up: a value in every field
 * the set-up may write, none of them what it writes. */
struct SetupRecords {
  PIV_Input inp{};
  datiproc dp{};
  SPIVinput job{};
  // Each pointer holds its own address: it is non-null, recognisable, and never dereferenced.
  unsigned char **img8 = reinterpret_cast<unsigned char **>(&img8);
  unsigned short **img16 = reinterpret_cast<unsigned short **>(&img16);

  // Every value here differs from what the set-up writes, so each change or untouched field can be
  // told apart.
  explicit SetupRecords(int flagRis) {
    inp.ImgH = inp.ImgW = 7;
    inp.dt = inp.RisX = inp.RisY = 0.5f;
    inp.ImgA8 = inp.ImgB8 = img8;
    inp.ImgA16 = inp.ImgB16 = img16;
    inp.Out = someCallback;
    inp.FlagRad = 1;
    inp.TipoImg = 2;
    inp.FlagLog = 5;
    inp.ImgHMem = inp.ImgWMem = 7;
    dp.ImgH = 100;
    dp.ImgW = 120;
    dp.ImgHRad = 80;
    dp.ImgWRad = 90;
    dp.dt = -1.0f;
    dp.RigaPart = dp.ColPart = dp.Sfas = -5;
    dp.FlagImgProc = 1;
    job.dt = 250.0f;
    job.FlagRis = flagRis;
    job.RigaPart = 11;
    job.ColPart = 13;
    job.Sfas = 2;
  }
};

}  // namespace

/* The flags of the geometric run, of the Soloff run and of the Python
 * facade each set their own fields, and leave the others as they were. */
TEST(StereoEngineSetup, EachCallersFlagsSetTheirFieldsOnly) {
  // Geometric runs size inp by the dewarped grid and copy the part offsets from the job. Soloff
  // runs use the raw pixel size and put the job's dt in dp. The facade keeps the callback and
  // switches to float images with the raw memory size.
  const int geometric = STEREO_ENG_DEWARPED_GRID | STEREO_ENG_NO_CALLBACK | STEREO_ENG_PARTS_FROM_JOB;
  const int soloff = STEREO_ENG_PIXEL_DT | STEREO_ENG_RAW_PIXELS | STEREO_ENG_NO_CALLBACK;
  const int facade = STEREO_ENG_DEWARPED_GRID | STEREO_ENG_FLOAT_IMAGES | STEREO_ENG_PARTS_FROM_JOB;
  // Expected outcomes: with FlagRis 1 the dt is 10000, otherwise the geometric run keeps the job's
  // 250.
  const struct Case {
    int how, flagRis;
    int h, w;                       /* inp's image size */
    float inpDt, jobDt, dpDt;       /* after the set-up */
    int flagRad, tipo, flagLog, hMem;
    bool out;                       /* the callback kept */
    int part, flagImgProc;          /* dp's RigaPart, FlagImgProc */
  } cases[] = {
      {geometric, 0, 80, 90, 250.0f, 250.0f, -1.0f, 1, 2, 5, 7, false, 11, 0},
      {geometric, 1, 80, 90, 10000.0f, 10000.0f, -1.0f, 1, 2, 5, 7, false, 11, 0},
      {soloff, 0, 100, 120, 10000.0f, 250.0f, 250.0f, 0, 2, 5, 7, false, -5, 1},
      {soloff, 1, 100, 120, 10000.0f, 250.0f, 250.0f, 0, 2, 5, 7, false, -5, 1},
      {facade, 1, 80, 90, 10000.0f, 10000.0f, -1.0f, 1, 3, 0, 100, true, 11, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.how << " FlagRis " << k.flagRis);
    SetupRecords r(k.flagRis);
    ASSERT_EQ(stereoEngineSetup(&r.inp, &r.dp, &r.job, k.how), 0);
    EXPECT_EQ(r.inp.ImgH, k.h);
    EXPECT_EQ(r.inp.ImgW, k.w);
    EXPECT_EQ(r.inp.dt, k.inpDt);
    EXPECT_EQ(r.job.dt, k.jobDt);
    EXPECT_EQ(r.dp.dt, k.dpDt);
    EXPECT_EQ(r.inp.FlagRad, k.flagRad);
    EXPECT_EQ(r.inp.TipoImg, k.tipo);
    EXPECT_EQ(r.inp.FlagLog, k.flagLog);
    EXPECT_EQ(r.inp.ImgHMem, k.hMem);
    EXPECT_EQ(r.inp.ImgWMem, k.hMem == 100 ? 120 : 7);
    EXPECT_EQ(r.inp.Out == someCallback, k.out);
    EXPECT_EQ(r.dp.RigaPart, k.part);
    EXPECT_EQ(r.dp.ColPart, k.part == 11 ? 13 : -5);
    EXPECT_EQ(r.dp.Sfas, k.part == 11 ? 2 : -5);
    EXPECT_EQ(r.dp.FlagImgProc, k.flagImgProc);
    /* what every run sets */
    EXPECT_EQ(r.inp.ImgA8, nullptr);
    EXPECT_EQ(r.inp.ImgB8, nullptr);
    EXPECT_EQ(r.inp.ImgA16, nullptr);
    EXPECT_EQ(r.inp.ImgB16, nullptr);
    EXPECT_EQ(r.inp.RisX, 1.0f);
    EXPECT_EQ(r.inp.RisY, 1.0f);
    EXPECT_EQ(r.inp.OutVideo, VideoOut);
    EXPECT_EQ(r.inp.OutLog, LogProveOut);
    EXPECT_EQ(r.inp.DatiProc, &r.dp);
  }
  /* a missing record or an unknown flag changes nothing */
  SetupRecords r(1);
  EXPECT_EQ(stereoEngineSetup(nullptr, &r.dp, &r.job, geometric), RECON_ERR_SETUP_ARG);
  EXPECT_EQ(stereoEngineSetup(&r.inp, nullptr, &r.job, geometric), RECON_ERR_SETUP_ARG);
  EXPECT_EQ(stereoEngineSetup(&r.inp, &r.dp, nullptr, geometric), RECON_ERR_SETUP_ARG);
  // Flag bit 64 belongs to no known setting and is rejected.
  EXPECT_EQ(stereoEngineSetup(&r.inp, &r.dp, &r.job, geometric | 64), RECON_ERR_SETUP_ARG);
  EXPECT_EQ(r.inp.dt, 0.5f);
  EXPECT_EQ(r.job.dt, 250.0f);
  EXPECT_EQ(r.inp.ImgH, 7);
  EXPECT_EQ(r.dp.RigaPart, -5);
}
