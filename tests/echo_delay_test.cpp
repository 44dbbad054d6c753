// The delay search on level envelopes: a reference shifted by a known number
// of frames is found at that lag, and nothing is claimed from too little or
// from unrelated sound.
#include "listen/echo_delay.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vesperin {
namespace {

// A speech-like level envelope: bursts of -25 dB and pauses at -100 dB.
std::vector<float> envelope(std::size_t frames, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> burst(8, 25), pause(3, 15);
  std::normal_distribution<float> wobble(0.f, 3.f);
  std::vector<float> levels;
  while (levels.size() < frames) {
    for (int i = burst(random); i > 0; --i) levels.push_back(-25.f + wobble(random));
    for (int i = pause(random); i > 0; --i) levels.push_back(-100.f);
  }
  levels.resize(frames);
  return levels;
}

// Feeds `frames` frames: the reference at lag 0, the microphone hearing it
// `lag` frames later, 12 dB quieter, over noise at -70 dB; or, with `lag`
// negative, an unrelated voice.
EchoDelay::Estimate run(int lag, std::size_t frames) {
  const std::vector<float> sent = envelope(frames, 1);
  const std::vector<float> other = envelope(frames, 2);
  EchoDelay delay(200);
  for (std::size_t t = 0; t < frames; ++t) {
    float mic = -70.f;
    if (lag < 0) {
      mic = std::max(mic, other[t]);
    } else if (t >= static_cast<std::size_t>(lag)) {
      mic = std::max(mic, sent[t - static_cast<std::size_t>(lag)] - 12.f);
    }
    delay.add(sent[t], true, mic);
  }
  return delay.estimate();
}

TEST(EchoDelay, FindsTheLagOfTheEcho) {
  for (int lag : {0, 7, 113, 200}) {
    const EchoDelay::Estimate e = run(lag, 600);
    EXPECT_TRUE(e.known) << lag;
    EXPECT_NEAR(e.lagFrames, lag, 0.5) << lag;
    EXPECT_NEAR(e.gainDb, -12.f, 1.f) << lag;
  }
}

TEST(EchoDelay, ClaimsNothingFromTooLittleOrUnrelatedSound) {
  EXPECT_FALSE(run(40, 50).known) << "10 frames of the reply heard";
  EXPECT_FALSE(run(-1, 600).known) << "another voice";
  EchoDelay fresh(10);
  EXPECT_FALSE(fresh.estimate().known);
}

}  // namespace
}  // namespace vesperin
