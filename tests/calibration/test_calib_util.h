/* Helpers of the calibration-record tests: a scratch directory, whole-file
 * reads and a builder of calibration configuration files. */
#ifndef KOVRA_TESTS_CALIB_UTIL_H
#define KOVRA_TESTS_CALIB_UTIL_H

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/calib.h"

namespace caltest {

/* A fresh directory removed (with its files) at the end of the test. */
struct ScratchDir {
  std::string path;  // ends with '/'
  ScratchDir() {
    char tmpl[] = "/tmp/kovra_calib_XXXXXX";
    const char *d = mkdtemp(tmpl);
    path = std::string(d ? d : "/tmp") + "/";
  }
  ~ScratchDir() {
    const std::string cmd = "rm -rf '" + path + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  std::string operator+(const std::string &name) const { return path + name; }
};

inline std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string l;
  while (std::getline(s, l)) out.push_back(l);
  return out;
}

/* A record released at the end of the test. */
struct Record {
  Calib c;
  Record() {
    memset(&c, 0, sizeof c);
    InitParOptTarvo(&c.ParOpt);
  }
  ~Record() { DeallocaTuttoCalib(&c); }
  Calib *operator->() { return &c; }
  Calib *get() { return &c; }
};

/* Text of a calibration configuration file, value lines in reading order.
 * Fields left empty are not written (for the tags that do not have them). */
struct CfgBuilder {
  std::string tag = "%TARVO01";
  std::string path = "./img/", ext = ".tif", cams = "[1 ]", out = "./out/", root = "cal";
  std::string flagCam = "1", pasX = "5", pasY = "4.5", flagPos = "2", threshold = "0.6", radius = "15";
  std::string calType = "[0 0 0 0 0 0]", model = "[10 1 0.0065]";
  std::string imgW = "1280", imgH = "1024", colPart = "0", rigaPart = "0", target = "0";
  std::string dx = "1", dy = "2", dz = "3";
  std::string nPlanes;  // default: the number of planes given
  struct Plane {
    std::string root, pos;
    std::vector<std::string> camLines;  // three per camera (group A)
  };
  std::vector<Plane> planes;

  bool groupN() const { return tag == "%TARVO01" || tag == "%TARVO00" || tag == "%SP00022" || tag == "%SP00021"; }
  bool groupT() const { return tag == "%TARVO01" || tag == "%TARVO00"; }

  std::string text() const {
    std::string s = tag + " calibration\n% a comment line\n";
    auto v = [&s](const std::string &value, const char *what) { s += value + ", " + what + "\n"; };
    v(path, "path");
    if (groupN()) v(ext, "extension");
    if (groupN()) v(cams, "cameras");
    v(out, "output path");
    v(root, "root");
    v(flagCam, "flag cam");
    v(pasX, "step x");
    v(pasY, "step y");
    v(flagPos, "search");
    v(threshold, "threshold");
    v(radius, "radius");
    if (groupT()) v(calType, "calibration type");
    v(model, "model");
    v(imgW, "w");
    v(imgH, "h");
    v(colPart, "col");
    v(rigaPart, "row");
    v(target, "target");
    v(dx, "dx");
    v(dy, "dy");
    v(dz, "dz");
    v(nPlanes.empty() ? std::to_string(planes.size()) : nPlanes, "planes");
    for (const Plane &p : planes) {
      s += "%Plane\n";
      v(p.root, "root");
      v(p.pos, "pos");
      for (const std::string &l : p.camLines) v(l, "camera line");
    }
    return s;
  }
};

}  // namespace caltest

#endif
