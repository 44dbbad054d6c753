// The barge-in detector on synthetic rooms: the robot's own voice, loud,
// late and reverberant, is never a person, during the reply or after it; a
// person who speaks over it is, from the onset of their voice; the delay is
// found per reply.
#include "listen/barge_in_detector.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "echo_scene.hpp"

namespace vesperin {
namespace {

constexpr double kPersonDb = -26.0;
constexpr double kEchoDb = kPersonDb + 6.0;  // the robot's voice 6 dB over the person
constexpr int64_t kStartMs = 500000;

Room room(int delayMs, unsigned seed) {
  Room r;
  r.delayMs = delayMs;
  r.reverbMs = 300;
  r.noiseDb = kEchoDb - 45.0;
  r.seed = seed;
  return r;
}

struct EchoCase {
  int delayMs;
  double replySeconds;
  Delivery delivery;
};

TEST(BargeInDetector, TheRobotsOwnVoiceIsNeverAPerson) {
  // Loud, delayed up to the search range's end, a short reply whose echo
  // comes after it ended, datagrams arriving late by up to 8 ms, one in 150
  // lost, and read 120 ms late every 40; heard for 3 s after each.
  const std::vector<EchoCase> cases = {{50, 6.0, {}},
                                       {700, 6.0, {}},
                                       {1500, 6.0, {}},
                                       {1500, 1.2, {}},
                                       {700, 6.0, {8, 0, 3}},
                                       {400, 6.0, {4, 150, 4}},
                                       {900, 6.0, {2, 0, 5, 40, 120}}};
  for (const EchoCase& c : cases) {
    const unsigned seed = static_cast<unsigned>(c.delayMs) + 3;
    const auto sent = syntheticVoice(c.replySeconds, 120.0, kEchoDb, seed);
    const Scene scene = makeScene(sent, room(c.delayMs, seed), {}, 0,
                                  c.delayMs + static_cast<int>(c.replySeconds * 1000) + 3000);
    BargeInDetector detector{BargeInConfig{}};
    const Playout out = playScene(detector, scene, kStartMs, 3000, c.delivery);
    EXPECT_EQ(out.confirmedAt, -1) << "delay " << c.delayMs << " ms, reply " << c.replySeconds
                                   << " s, jitter " << c.delivery.jitterMs << " ms";
    EXPECT_FALSE(detector.echoExpected()) << "3 s after the echo ended, " << c.delayMs;
    if (c.replySeconds > 3.0) {
      EXPECT_TRUE(detector.delayKnown()) << c.delayMs;
      EXPECT_NEAR(detector.delayMs(), c.delayMs, 30) << c.delayMs;
    }
  }
}

struct PersonCase {
  int delayMs;
  double personDb;  // against the robot's voice
};

TEST(BargeInDetector, APersonSpeakingOverTheRobotIsHeardFromTheirOnset) {
  const std::vector<PersonCase> cases = {{100, 0.0}, {1200, 0.0}, {400, -6.0}};
  for (const PersonCase& c : cases) {
    const unsigned seed = static_cast<unsigned>(c.delayMs) + 11;
    const auto sent = syntheticVoice(6.0, 120.0, kEchoDb, seed);
    const auto person = syntheticVoice(2.0, 220.0, kEchoDb + c.personDb, seed + 1);
    const int personAtMs = c.delayMs + 3000;
    const Scene scene =
        makeScene(sent, room(c.delayMs, seed), person, personAtMs, c.delayMs + 9000);
    BargeInConfig config;
    BargeInDetector detector(config);
    const Playout out = playScene(detector, scene, kStartMs, 3000);
    std::size_t first = 0;
    while (person[first] == 0) ++first;
    const int64_t onset = static_cast<int64_t>(personAtMs) * 16 + static_cast<int64_t>(first);
    ASSERT_GE(out.confirmedAt, onset)
        << "delay " << c.delayMs << ", person at " << c.personDb << " dB";
    EXPECT_LE(out.confirmedAt - onset, (config.sustainMs + 300) * 16) << c.delayMs;
    EXPECT_NEAR(static_cast<double>(out.onset), static_cast<double>(onset), 100 * 16) << c.delayMs;
  }
}

TEST(BargeInDetector, APersonWithoutAReplyIsHeardOnceSustained) {
  const auto person = syntheticVoice(2.0, 220.0, kPersonDb, 5);
  const Scene scene = makeScene({}, room(0, 5), person, 1000, 4000);
  BargeInDetector detector{BargeInConfig{}};
  const Playout out = playScene(detector, scene, kStartMs, 3000);
  EXPECT_GE(out.confirmedAt, 1000 * 16);
  EXPECT_LE(out.confirmedAt, (1000 + 600) * 16);
}

TEST(BargeInDetector, EachReplyFindsItsOwnDelay) {
  BargeInDetector detector{BargeInConfig{}};
  int64_t startMs = kStartMs;
  for (int delayMs : {300, 1100, 80}) {
    const unsigned seed = static_cast<unsigned>(delayMs);
    const auto sent = syntheticVoice(5.0, 130.0, kEchoDb, seed);
    const Scene scene = makeScene(sent, room(delayMs, seed), {}, 0, delayMs + 5000 + 2500);
    const Playout out = playScene(detector, scene, startMs, 3000);
    EXPECT_EQ(out.confirmedAt, -1) << delayMs;
    EXPECT_NEAR(detector.delayMs(), delayMs, 30) << delayMs;
    startMs += static_cast<int64_t>(scene.mic.size() / 16);
  }
}

TEST(BargeInDetector, IgnoresWhatTheRecorderIgnores) {
  BargeInDetector detector{BargeInConfig{}};
  const std::vector<int16_t> samples(512, 1000);
  EXPECT_FALSE(detector.feed(samples.data(), -1, 0));
  EXPECT_FALSE(detector.feed(samples.data(), 0, 0));
  EXPECT_FALSE(detector.feed(samples.data(), 1023, 32));
  EXPECT_EQ(detector.samplesFed(), 0);
  detector.feed(samples.data(), 1024, 32);
  EXPECT_EQ(detector.samplesFed(), 512);
}

}  // namespace
}  // namespace vesperin
