// speexdsp's canceller over the detector's frames: the robot's voice,
// delayed within the filter and reverberant, is removed once learnt, a
// person's voice beside it is left, and a reset forgets the path.
#include "listen/echo_canceller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "echo_scene.hpp"
#include "listen/echo_frame.hpp"

namespace vesperin {
namespace {

// Runs the canceller over `mic` against `sent` (aligned, a little early),
// from sample `from`; returns the residual.
std::vector<int16_t> cancelAll(EchoCanceller& canceller, const std::vector<int16_t>& mic,
                               const std::vector<int16_t>& sent) {
  std::vector<int16_t> residual(mic.size());
  for (std::size_t at = 0; at + kEchoFrameSamples <= mic.size(); at += kEchoFrameSamples)
    canceller.cancel(mic.data() + at, sent.data() + at, residual.data() + at);
  return residual;
}

double dbOf(double meanSquareValue) { return 10 * std::log10(std::max(meanSquareValue, 1e-12)); }

TEST(EchoCanceller, RemovesTheRobotsVoiceItLearntAndLeavesAPerson) {
  const auto sent = syntheticVoice(6.0, 120.0, -20.0, 3);
  Room room;
  room.delayMs = 20;  // inside the filter: the reference leads the echo
  room.reverbMs = 100;
  room.noiseDb = -70;
  const auto person = syntheticVoice(1.5, 220.0, -26.0, 4);
  const Scene scene = makeScene(sent, room, person, 4000, 6000);
  std::vector<int16_t> reference(scene.sent);
  reference.resize(scene.mic.size(), 0);
  EchoCanceller canceller(128);
  const auto residual = cancelAll(canceller, scene.mic, reference);
  const std::size_t from = 2000 * 16, to = 4000 * 16;  // the echo alone, after learning
  const double removed =
      dbOf(meanSquare(scene.mic, from, to)) - dbOf(meanSquare(residual, from, to));
  EXPECT_GT(removed, 10.0);
  // With the person, what is left is mostly the person.
  const std::size_t pFrom = 4200 * 16, pTo = 5400 * 16;
  EXPECT_NEAR(dbOf(meanSquare(residual, pFrom, pTo)), dbOf(meanSquare(scene.person, pFrom, pTo)),
              3.0);

  // After a reset the first frames are the microphone again: nothing learnt.
  canceller.reset();
  std::vector<int16_t> out(kEchoFrameSamples);
  canceller.cancel(scene.mic.data() + from, reference.data() + from, out.data());
  const double first = dbOf(frameMeanSquare(out.data()));
  EXPECT_NEAR(first, dbOf(frameMeanSquare(scene.mic.data() + from)), 1.0);
}

}  // namespace
}  // namespace vesperin
