// The prediction of the robot's voice per band: once learnt from frames of
// its voice alone, more of it is still explained, a person's voice over it
// is not, and a gated frame is never a person; how loud the unexplained
// sound is against the robot's voice at the microphone; and the robot's
// own voice on a path measured wrong is no person.
#include "listen/echo_prediction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// The loudness of the person-like frames while `person` (at `personDb` of
// full scale) speaks over the robot's voice, which the microphone hears
// 6 dB below what was sent at -20 dB FS, judged against a path measured at
// `pathGainDb`, with the reference `shiftMs` off from the echo.
struct Heard {
  int personLike = 0;
  int robotPersonLike = 0;  // before the person
  float medianLoudnessDb = 0.f;
};

Heard hearOver(double personDb, float pathGainDb, int shiftMs, unsigned seed) {
  const auto robot = syntheticVoice(6.0, 120.0, -20.0, seed);
  const auto person =
      personDb < 0.0 ? syntheticVoice(1.5, 230.0, personDb, seed + 1) : std::vector<int16_t>{};
  Room room;
  room.delayMs = 20;
  room.echoDb = -6.0;
  room.noiseDb = -65.0;
  room.seed = seed;
  const Scene scene = makeScene(robot, room, person, 4000, 6000);
  EchoPrediction prediction(7.f, 0.01f);
  prediction.startPath(pathGainDb);
  EchoCanceller canceller(128);
  std::vector<int16_t> aligned(kEchoFrameSamples), residual(kEchoFrameSamples);
  std::vector<float> loudness;
  Heard heard;
  const std::size_t shift = static_cast<std::size_t>(shiftMs) * 16;
  for (std::size_t at = 0; at + kEchoFrameSamples <= robot.size(); at += kEchoFrameSamples) {
    for (std::size_t i = 0; i < kEchoFrameSamples; ++i)
      aligned[i] = at + i >= shift ? robot[at + i - shift] : 0;
    canceller.cancel(scene.mic.data() + at, aligned.data(), residual.data());
    const EchoPrediction::Verdict verdict =
        prediction.judge(residual.data(), aligned.data(), false);
    if (verdict.unexplainedBands == 0) prediction.learn(false);
    if (!verdict.personLike) continue;
    if (at < 4000 * 16) {
      if (at >= 1000 * 16) ++heard.robotPersonLike;
      continue;
    }
    ++heard.personLike;
    loudness.push_back(verdict.loudnessDb);
  }
  if (!loudness.empty()) {
    std::nth_element(loudness.begin(), loudness.begin() + loudness.size() / 2, loudness.end());
    heard.medianLoudnessDb = loudness[loudness.size() / 2];
  }
  return heard;
}

TEST(EchoPrediction, TellsHowLoudTheUnexplainedSoundIsAgainstTheRobotsVoice) {
  // The robot's voice at the microphone is at -26 dB FS: a person at -20 dB
  // FS is 6 dB over it, one at -36 dB FS 10 dB under it. Measured against
  // the level of its syllables, both read a few dB lower.
  const Heard loud = hearOver(-20.0, -6.f, 0, 8);
  const Heard quiet = hearOver(-36.0, -6.f, 0, 8);
  ASSERT_GT(loud.personLike, 40);
  ASSERT_GT(quiet.personLike, 10);
  EXPECT_GT(loud.medianLoudnessDb, -2.f);
  EXPECT_LT(loud.medianLoudnessDb, 8.f);
  EXPECT_GT(quiet.medianLoudnessDb, -20.f);
  EXPECT_LT(quiet.medianLoudnessDb, -8.f);
  EXPECT_GT(loud.medianLoudnessDb - quiet.medianLoudnessDb, 10.f);
}

TEST(EchoPrediction, TheRobotsVoiceOnAPathMeasuredWrongIsNoPerson) {
  // The delay taken from another voice in the room: the reference 300 ms
  // off, its gain measured 25 dB under the robot's voice. The robot's own
  // voice then stands far over what the path says it can be, and is none.
  for (unsigned seed : {3u, 4u, 5u}) {
    const Heard wrong = hearOver(0.0, -31.f, 300, seed);
    EXPECT_EQ(wrong.robotPersonLike, 0) << seed;
    EXPECT_EQ(wrong.personLike, 0) << seed;
  }
}

}  // namespace
}  // namespace vesperin
