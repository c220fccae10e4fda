// Synthetic two-camera stereo PIV data with a known three-component
// displacement, for the stereo tests.
//
// Two distortion-free pinhole cameras (model type 10) rotated by +-angle
// about the world y axis look at the light sheet z = 0 from the side z < 0.
// Particles lie in a thin sheet |z| <= thickness / 2; each has a mid-point m
// and is drawn at m - d(m)/2 in exposure a and at m + d(m)/2 in exposure b
// (d the displacement field at m), so that a symmetric PIV scheme measures
// d at the mid-point.  Particles are Gaussian spots integrated over the
// pixel area, drawn by apps/particle_images.h; camera projection stays here.
//
// Image coordinates follow the camera models: the model's (X, Y) = (j, i)
// is the centre of pixel (row i, column j), which the particle-image
// generator places at (j + 0.5, i + 0.5).  Images are 16-bit, row-major.
// The writers produce the ".cal" camera files, the ".clz" laser-plane file
// and the image files as the stereo runs read them.
//
// The disparity tests use a rig of their own (cameras at +-25 degrees, the
// sheet on a tilted, offset plane, the two exposures independent), whose
// images are rendered through the library's camera model, or through the
// pinhole projection above (PinholeCam::project, written here): see the last
// section.
#ifndef KOVRA_TESTS_STEREO_SYNTH_H
#define KOVRA_TESTS_STEREO_SYNTH_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "apps/particle_images.h"
#include "core/amalloc.h"
#include "core/imgio.h"
#include "mapping/mapping.h"
#include "stereo/stereo.h"

namespace stereosynth {

// A pinhole camera without distortion: camera coordinates R w + T (R of the
// angles a, b, c as the models define it), image X = X0 + ratio f Xc /
// (Zc size), Y = Y0 + f Yc / (Zc size).
struct PinholeCam {
  double a = 0, b = 0, c = 0;
  double T[3] = {0, 0, 1};
  double f = 1, X0 = 0, Y0 = 0, ratio = 1, size = 1;

  void R(double M[9]) const {
    const double sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b);
    const double sc = std::sin(c), cc = std::cos(c);
    const double m[9] = {cb * cc, cb * sc, -sb, sa * sb * cc - ca * sc, sa * sb * sc + ca * cc,
                         sa * cb, ca * sb * cc + sa * sc, ca * sb * sc - sa * cc, ca * cb};
    std::copy(m, m + 9, M);
  }
  void project(double x, double y, double z, double *X, double *Y) const {
    double M[9];
    R(M);
    const double Xc = M[0] * x + M[1] * y + M[2] * z + T[0];
    const double Yc = M[3] * x + M[4] * y + M[5] * z + T[1];
    const double Zc = M[6] * x + M[7] * y + M[8] * z + T[2];
    *X = X0 + ratio * f * Xc / (Zc * size);
    *Y = Y0 + f * Yc / (Zc * size);
  }
  // Projection centre, -R^T T.
  void centre(double C[3]) const {
    double M[9];
    R(M);
    for (int k = 0; k < 3; ++k) C[k] = -(M[k] * T[0] + M[3 + k] * T[1] + M[6 + k] * T[2]);
  }
  // The point of the plane z = pa + pb x + pc y seen at image point (X, Y).
  void backProject(double X, double Y, double pa, double pb, double pc, double w[3]) const {
    double M[9], C[3];
    R(M);
    centre(C);
    const double dc[3] = {(X - X0) * size / ratio, (Y - Y0) * size, f};
    double d[3];
    for (int k = 0; k < 3; ++k) d[k] = M[k] * dc[0] + M[3 + k] * dc[1] + M[6 + k] * dc[2];
    lineOnPlane(C, d, pa, pb, pc, w);
  }
  // Where the line from C along d meets the plane z = pa + pb x + pc y.
  static void lineOnPlane(const double C[3], const double d[3], double pa, double pb, double pc,
                          double w[3]) {
    const double t = (pa + pb * C[0] + pc * C[1] - C[2]) / (d[2] - pb * d[0] - pc * d[1]);
    for (int k = 0; k < 3; ++k) w[k] = C[k] + t * d[k];
  }
  // The 19 stored constants of the model's row.
  std::vector<double> stored() const {
    std::vector<double> r(19, 0.0);
    r[1] = 1;
    r[2] = a;
    r[3] = b;
    r[4] = c;
    r[5] = T[0];
    r[6] = T[1];
    r[7] = T[2];
    r[8] = f;
    r[9] = X0;
    r[10] = Y0;
    r[17] = ratio;
    r[18] = size;
    return r;
  }
};

// Camera rotated by angleDeg about the world y axis, its centre at distance
// D from the world origin, which it sees at the image centre; scale
// focalPx = f / size pixels.
inline PinholeCam tiltedCamera(double angleDeg, double D, double focalPx, int W, int H) {
  PinholeCam c;
  c.b = angleDeg * M_PI / 180.0;
  c.T[0] = 0;
  c.T[1] = 0;
  c.T[2] = D;
  c.size = 0.01;
  c.f = focalPx * c.size;
  c.X0 = 0.5 * (W - 1);
  c.Y0 = 0.5 * (H - 1);
  return c;
}

// Displacement field: d = d0 + G (x, y), G[k] the gradient of component k
// along world x and y.
struct Flow {
  double d0[3] = {0, 0, 0};
  double G[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  void at(double x, double y, double d[3]) const {
    for (int k = 0; k < 3; ++k) d[k] = d0[k] + G[k][0] * x + G[k][1] * y;
  }
};

struct SheetParams {
  int W = 256, H = 256;                 // image size, pixels
  double xMin = -20, xMax = 20;         // seeded world region
  double yMin = -16, yMax = 16;
  double thickness = 0.6;               // sheet thickness, world units
  double density = 3.0;                 // particles per world unit squared
  double dMin = 2.4, dMax = 3.2;        // particle image diameters, pixels
  double iMin = 3000, iMax = 12000;     // peak intensities
  double background = 200;
  unsigned seed = 4242;
};

// The four images of one image number: img[camera][exposure].
struct StereoImages {
  int W = 0, H = 0;
  std::vector<uint16_t> img[2][2];
};

/* Adds a spot of e^-2 diameter d, integrated over the pixel area, centred
 * at the model point (X, Y), which names the centre of pixel (row Y,
 * column X). */
inline void drawAtModelPoint(std::vector<double> &img, int H, int W, double X, double Y, double d, double peak) {
  kyparticles::SpotShape shape;
  shape.sigma = d / 4.0;
  kyparticles::addSpot(kyparticles::rows(img, W), H, W, X + 0.5, Y + 0.5, peak, shape);
}

inline StereoImages render(const PinholeCam cam[2], const Flow &flow, const SheetParams &p) {
  std::vector<double> acc[2][2];
  for (auto &c : acc)
    for (auto &e : c) e.assign((size_t)p.W * p.H, p.background);
  std::mt19937 rng(p.seed);
  std::uniform_real_distribution<double> ux(p.xMin, p.xMax), uy(p.yMin, p.yMax),
      uz(-0.5 * p.thickness, 0.5 * p.thickness), ud(p.dMin, p.dMax), ui(p.iMin, p.iMax);
  const long n = std::lround(p.density * (p.xMax - p.xMin) * (p.yMax - p.yMin));
  for (long k = 0; k < n; ++k) {
    const double m[3] = {ux(rng), uy(rng), uz(rng)};
    const double dia = ud(rng), peak = ui(rng);
    double d[3];
    flow.at(m[0], m[1], d);
    for (int e = 0; e < 2; ++e) {
      const double s = e == 0 ? -0.5 : 0.5;
      const double w[3] = {m[0] + s * d[0], m[1] + s * d[1], m[2] + s * d[2]};
      for (int c = 0; c < 2; ++c) {
        double X, Y;
        cam[c].project(w[0], w[1], w[2], &X, &Y);
        drawAtModelPoint(acc[c][e], p.H, p.W, X, Y, dia, peak);
      }
    }
  }
  StereoImages out;
  out.W = p.W;
  out.H = p.H;
  for (int c = 0; c < 2; ++c)
    for (int e = 0; e < 2; ++e) {
      out.img[c][e].resize(acc[c][e].size());
      for (size_t q = 0; q < acc[c][e].size(); ++q)
        out.img[c][e][q] = (uint16_t)std::clamp(std::lround(acc[c][e][q]), 0L, 65535L);
    }
  return out;
}

// ".cal" file of a pinhole camera, laid out as the calibration writes it;
// the model type is 10 unless another is asked for (a pair of cameras of
// different models).
inline bool writeCal(const std::string &path, const PinholeCam &cam, int type = 10) {
  FILE *f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const std::vector<double> r = cam.stored();
  const double deg = 180.0 / M_PI;
  std::fprintf(f, "%cSP00015 Non modificare la stringa precedente perche' indica la versione del file\n", '%');
  std::fprintf(f, "%c Number of points =%d  Error RMS=%.5g Max=%.5g pixel\n", '%', 0, 0.0, 0.0);
  std::fprintf(f, "%c Max error point coordinates  Physical %g %g %g   Img  %g %g\n", '%', 0.0, 0.0, 0.0, 0.0, 0.0);
  std::fprintf(f, "%c Angles(\xc2\xb0)=(%.2f,%.2f,%.2f)  \n", '%', r[2] * deg, r[3] * deg, r[4] * deg);
  std::fprintf(f, "%c Origin(Physical)=(%.2f,%.2f,%.2f)\n", '%', r[5], r[6], r[7]);
  std::fprintf(f, "%c f=%g Origin(Img)=(%.2f,%.2f)  \n", '%', r[8], r[9], r[10]);
  std::fprintf(f, "%c Distortion b1=%.2e b2=%.2e  k1=%.2e k2=%.2e  p1=%.2e p2=%.2e \n", '%', r[11], r[12],
               r[13], r[14], r[15], r[16]);
  std::fprintf(f, "%c Pixel Ratio=%.2f xdim pixel=%g \n", '%', r[17], r[18]);
  std::fprintf(f, "%c **************  \n", '%');
  std::fprintf(f, "%d, Calibration type\n", type);
  std::fprintf(f, "%d, # of parameters \n", 19);
  std::fprintf(f, "%c ************** Camera parameters  \n", '%');
  for (int i = 0; i < 19; ++i) std::fprintf(f, "%.14e,\t\tParameter %d \n", r[i], i);
  std::fprintf(f, "%%");
  return std::fclose(f) == 0;
}

// ".clz" laser-plane file of z = a + b x + c y.
inline bool writeClz(const std::string &path, double a, double b, double c, double res) {
  FILE *f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "%cSP00007\n%c Used resolution=%gpix/mm\n%c Laser plane constants\n", '%', '%', 1.0 / res, '%');
  std::fprintf(f, "%.14e,\n%.14e,\n%.14e,\n", a, b, c);
  return std::fclose(f) == 0;
}

// Writes the four images of one image number as the runs name them with
// frame-layout code 1: dir root <camera> "_" number "a"/"b" ext (layout 4:
// dir root number ".LA"/".LB" ext for camera 0, ".RA"/".RB" for camera 1).  With
// transposed set the files hold the transposed images (file row j, column i
// = image row i, column j), which orientation code 7 turns back.
inline bool writeImages(const std::string &dir, const std::string &root, const std::string &number,
                        const std::string &ext, const StereoImages &im, bool transposed = false,
                        int layout = 1) {
  const int rows = transposed ? im.W : im.H, cols = transposed ? im.H : im.W;
  for (int c = 0; c < 2; ++c)
    for (int e = 0; e < 2; ++e) {
      unsigned short **img = KyAlloc2D<unsigned short>(rows, cols, false);
      if (!img) return false;
      for (int i = 0; i < im.H; ++i)
        for (int j = 0; j < im.W; ++j) {
          const uint16_t v = im.img[c][e][(size_t)i * im.W + j];
          if (transposed)
            img[j][i] = v;
          else
            img[i][j] = v;
        }
      std::string name = layout == 4 ? dir + root + number + (c ? ".R" : ".L") + (e ? "B" : "A") + ext
                                     : dir + root + std::to_string(c) + "_" + number + (e ? "b" : "a") + ext;
      const int rc = KyWriteFreeImguShort(&name[0], cols, rows, img);
      KyFree(img);
      if (rc != 0) return false;
    }
  return true;
}

// The library's constants row (type 10, derived entries completed) of a
// camera, sized for the model's 28 entries.
inline std::vector<double> libraryRow(const PinholeCam &cam) {
  std::vector<double> r = cam.stored();
  r.resize(28, 0.0);
  cam.R(&r[19]);
  return r;
}

// Gives an initialised datiproc the pinhole mapping (model type 10) and the
// two cameras' constants rows; false when the mapping cannot be set up.
inline bool setCameras(datiproc *dp, const PinholeCam &c0, const PinholeCam &c1) {
  int n = 0, all = 0;
  if (InitMappFunction(10, &dp->IntPar, &n, &all) != 0 || all < 28) return false;
  dp->FlagCal = 10;
  dp->NumCostCalib = n;
  dp->cost = KyAlloc2D<double>(2, all, true);
  if (!dp->cost) return false;
  const PinholeCam *cam[2] = {&c0, &c1};
  for (int k = 0; k < 2; ++k) {
    const std::vector<double> r = libraryRow(*cam[k]);
    std::copy(r.begin(), r.end(), dp->cost[k]);
  }
  return true;
}

// The standard rig of the tests: cameras at +-30 degrees, 500 world units
// from the origin, 5000 pixels focal scale (10 pixels per world unit on the
// sheet along y), W x H images.
struct Rig {
  PinholeCam cam[2];
  explicit Rig(int W = 256, int H = 256, double angle = 30.0) {
    cam[0] = tiltedCamera(angle, 500.0, 5000.0, W, H);
    cam[1] = tiltedCamera(-angle, 500.0, 5000.0, W, H);
  }
};

// ---------------------------------------------------------------------------
// The disparity tests' data: two pinhole cameras 500 units from the origin,
// turned by +-25 degrees about the y axis, 10 pixels per unit at the origin,
// kDispW x kDispH images (b16 width a multiple of 8).

constexpr int kDispW = 160, kDispH = 128;
constexpr double kDispZone[4] = {-6.5, -5.0, 6.5, 5.0};  // common zone x0, y0, x1, y1

// The camera turned by beta (radians) about the y axis, its principal point
// at the image centre.
inline PinholeCam disparityCamera(double beta) {
  PinholeCam c = tiltedCamera(0.0, 500.0, 5000.0, kDispW, kDispH);
  c.b = beta;
  c.X0 = kDispW / 2.0;
  c.Y0 = kDispH / 2.0;
  return c;
}

inline double disparityBeta(int cam) { return (cam == 0 ? 25.0 : -25.0) * M_PI / 180.0; }

// The library's constants row of disparityCamera(beta).
inline std::vector<double> disparityRow(double beta) { return libraryRow(disparityCamera(beta)); }

struct Plane {
  double a, b, c;
  double at(double x, double y) const { return a + b * x + c * y; }
};

// Renders one exposure pair of both cameras for image number n and writes
// dir + "img" + cam + "_" + %04d + "a"/"b" + ".b16".  Particles of the two
// exposures are independent; within an exposure both cameras see the same
// particles, which lie within thickness/2 of the plane.  Particles are
// projected by the library's pinhole model (TsaiHeiMatRot) unless
// ownProjection asks for the test's own PinholeCam::project.
inline void writeDisparityImages(const std::string &dir, int n, const Plane &pl, unsigned seed,
                                 double thickness = 0.08, int particles = 900, bool ownProjection = false) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(-9.0, 9.0), uy(-7.5, 7.5), uz(-0.5, 0.5), ui(500.0, 1500.0);
  std::vector<double> cost[2] = {disparityRow(disparityBeta(0)), disparityRow(disparityBeta(1))};
  kyparticles::SpotShape spot;  // sampled at the pixel centres
  spot.sigma = 0.8;
  spot.integrate = false;
  spot.reach = 4;
  for (int e = 0; e < 2; ++e) {
    std::vector<double> px(particles), py(particles), pz(particles), pi(particles);
    for (int k = 0; k < particles; ++k) {
      px[k] = ux(rng);
      py[k] = uy(rng);
      pz[k] = pl.at(px[k], py[k]) + thickness * uz(rng);
      pi[k] = ui(rng);
    }
    for (int cam = 0; cam < 2; ++cam) {
      float **img = KyAlloc2D<float>(kDispH, kDispW, true);
      for (int r = 0; r < kDispH; ++r)
        for (int c = 0; c < kDispW; ++c) img[r][c] = 20.0f;
      for (int k = 0; k < particles; ++k) {
        double X, Y;
        if (ownProjection)
          disparityCamera(disparityBeta(cam)).project(px[k], py[k], pz[k], &X, &Y);
        else
          TsaiHeiMatRot(px[k], py[k], pz[k], &X, &Y, cost[cam].data());
        kyparticles::addSpot(img, kDispH, kDispW, X + 0.5, Y + 0.5, pi[k], spot);
      }
      char name[512];
      std::snprintf(name, sizeof name, "%simg%d_%04d%s.b16", dir.c_str(), cam, n, e == 0 ? "a" : "b");
      scrivib16(name, kDispW, kDispH, img, 0.0f);
      KyFree(img);
    }
  }
}

// Largest error over the common zone's corners of the plane `got` from the
// true one, in dewarped pixels of disparity: |dz| |t0 - t1| / res.
inline double planeErrorPx(const Plane &truth, const float got[3], double res) {
  std::vector<double> cost[2] = {disparityRow(disparityBeta(0)), disparityRow(disparityBeta(1))};
  double worst = 0.0;
  for (double x : {kDispZone[0], kDispZone[2]})
    for (double y : {kDispZone[1], kDispZone[3]}) {
      const double zt = truth.at(x, y);
      const double dz = got[0] + got[1] * x + got[2] * y - zt;
      const double t = CalcoloTanAlfa1(cost[0].data(), TsaiHeiMatRot, x, y, zt) -
                       CalcoloTanAlfa1(cost[1].data(), TsaiHeiMatRot, x, y, zt);
      worst = std::max(worst, std::fabs(dz * t) / res);
    }
  return worst;
}

}  // namespace stereosynth

#endif  // KOVRA_TESTS_STEREO_SYNTH_H
