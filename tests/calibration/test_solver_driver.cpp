/* Calibration solver driver: the default procedure on synthetic cameras,
 * the result codes, stops, thread independence and the progress texts. */
#include <gtest/gtest.h>
#include <omp.h>

#include <string>

#include "test_solver_util.h"

using soltest::Synth;

namespace {

const std::vector<double> kThreePlanes = {-10.0, 0.0, 10.0};

TEST(SolverDefault, RecoversOneCameraWithoutNoise) {
  for (int flagCal : {11, 12}) {
    Synth s(1, kThreePlanes, flagCal);
    ASSERT_EQ(calibrazione(s.get(), nullptr, nullptr), 0) << flagCal;
    EXPECT_LT(s.rms(0), 1e-3) << flagCal;
    EXPECT_LT(s.maxProjectionError(0), 1e-3) << flagCal;
  }
}

}  // namespace
