// The frame's level: full scale is 1.0 (0 dB), digital silence is floored.
#include "listen/echo_frame.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vesperin {
namespace {

TEST(EchoFrame, MeasuresAFramesMeanSquareAndLevel) {
  struct LevelCase {
    int16_t value;
    double meanSquare;
    float db;
  };
  for (const LevelCase& c : std::vector<LevelCase>{
           {0, 0.0, -100.f}, {-32768, 1.0, 0.f}, {3277, 0.01, -20.f}, {328, 1e-4, -40.f}}) {
    const std::vector<int16_t> frame(kEchoFrameSamples, c.value);
    EXPECT_NEAR(frameMeanSquare(frame.data()), c.meanSquare, c.meanSquare * 0.01) << c.value;
    EXPECT_NEAR(frameLevelDb(frame.data()), c.db, 0.05) << c.value;
  }
  EXPECT_EQ(kEchoFrameSamples, 160u);
}

}  // namespace
}  // namespace vesperin
