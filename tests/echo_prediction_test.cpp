// The prediction of the robot's voice per band: once learnt from frames of
// its voice alone, more of it is still explained, a person's voice over it
// is not, and a gated frame is never a person.
#include "listen/echo_prediction.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "echo_scene.hpp"
#include "listen/echo_canceller.hpp"
#include "listen/echo_frame.hpp"

namespace vesperin {
namespace {

TEST(EchoPrediction, ExplainsTheRobotsVoiceItLearntButNotAPerson) {
  const auto robot = syntheticVoice(6.0, 120.0, -20.0, 8);
  const auto person = syntheticVoice(2.0, 230.0, -20.0, 9);
  // The microphone hears the robot's voice 6 dB below what was sent, 20 ms
  // late, in a reverberant room's noise; the prediction judges what the
  // echo canceller leaves of it, as in the detector.
  Room room;
  room.delayMs = 20;
  room.echoDb = -6.0;
  room.reverbMs = 300;
  room.noiseDb = -65.0;
  const Scene scene = makeScene(robot, room, {}, 0, 6000);
  EchoPrediction prediction(7.f, 0.01f);
  prediction.startPath(0.f);
  int robotPersonLike = 0, personLike = 0, gatedPersonLike = 0;
  std::vector<int16_t> mic(kEchoFrameSamples);
  std::vector<int16_t> residual(kEchoFrameSamples);
  EchoCanceller canceller(128);
  for (std::size_t at = 0; at + kEchoFrameSamples <= robot.size(); at += kEchoFrameSamples) {
    const bool withPerson = at >= 4000 * 16 && at < 6000 * 16;
    for (std::size_t i = 0; i < kEchoFrameSamples; ++i) {
      const int p = withPerson ? person[at - 4000 * 16 + i] : 0;
      mic[i] = static_cast<int16_t>(scene.mic[at + i] + p);
    }
    const bool gated = at >= 5000 * 16;
    canceller.cancel(mic.data(), robot.data() + at, residual.data());
    const EchoPrediction::Verdict verdict =
        prediction.judge(residual.data(), robot.data() + at, gated);
    if (verdict.unexplainedBands == 0) prediction.learn(gated);
    if (!withPerson && at >= 1000 * 16) robotPersonLike += verdict.personLike ? 1 : 0;
    if (withPerson && !gated) personLike += verdict.personLike ? 1 : 0;
    if (gated) gatedPersonLike += verdict.personLike ? 1 : 0;
  }
  EXPECT_EQ(robotPersonLike, 0) << "the robot's voice, after a second of learning";
  EXPECT_GT(personLike, 40) << "of 100 frames of a person as loud as the robot's voice sent";
  EXPECT_EQ(gatedPersonLike, 0);
}

}  // namespace
}  // namespace vesperin
