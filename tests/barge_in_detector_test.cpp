// The barge-in detector on synthetic rooms: the robot's own voice, loud,
// late and reverberant, is never a person, during the reply or after it; a
// person who speaks over it is, from the onset of their voice, a short loud
// word at once and a quiet backchannel not at all; a voice across the room
// never is; the delay is found per reply.
#include "listen/barge_in_detector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The first sample of `person` that is not silence.
int64_t firstSound(const std::vector<int16_t>& person) {
  std::size_t first = 0;
  while (first < person.size() && person[first] == 0) ++first;
  return static_cast<int64_t>(first);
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
                                       {900, 6.0, {2, 0, 5, 40, 120}},
                                       // 1.5 s of datagrams held back, then sent at once
                                       {600, 6.0, {1, 0, 6, 0, 0, 2500, 1500}},
                                       // the robot's sample clock 1 % fast, 1 % slow
                                       {500, 6.0, {2, 0, 7, 0, 0, 0, 0, 10000.0}},
                                       {1100, 6.0, {2, 0, 8, 0, 0, 0, 0, -10000.0}}};
  for (const EchoCase& c : cases) {
    const unsigned seed = static_cast<unsigned>(c.delayMs) + 3;
    const auto sent = syntheticVoice(c.replySeconds, 120.0, kEchoDb, seed);
    const Scene scene = makeScene(sent, room(c.delayMs, seed), {}, 0,
                                  c.delayMs + static_cast<int>(c.replySeconds * 1000) + 3000);
    BargeInDetector detector{BargeInConfig{}};
    const Playout out = playScene(detector, scene, kStartMs, 3000, c.delivery);
    EXPECT_EQ(out.confirmedAt, -1)
        << "delay " << c.delayMs << " ms, reply " << c.replySeconds << " s, jitter "
        << c.delivery.jitterMs << " ms, clock " << c.delivery.clockPpm << " ppm";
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

struct WordCase {
  const char* word;
  std::vector<double> stretches;  // seconds of voice, 50 ms apart
  double overRobotDb;             // against the robot's voice
  bool stops;
};

TEST(BargeInDetector, AShortLoudWordStopsTheRobotAndAQuietBackchannelDoesNot) {
  const std::vector<WordCase> cases = {
      {"Stop!", {0.10}, 6.0, true},        {"Ne!", {0.15}, 6.0, true},
      {"mhm", {0.12, 0.15}, -10.0, false}, {"jo", {0.25}, -10.0, false},
      {"aha", {0.10, 0.20}, -10.0, false},
  };
  for (const WordCase& c : cases) {
    for (int delayMs : {200, 900}) {
      const unsigned seed = static_cast<unsigned>(delayMs) + 51;
      const auto sent = syntheticVoice(6.0, 120.0, kEchoDb, seed);
      std::vector<int16_t> word;
      for (double seconds : c.stretches) {
        if (!word.empty()) word.resize(word.size() + 50 * 16, 0);
        const auto part = syntheticVoice(seconds, 220.0, kEchoDb + c.overRobotDb, seed + 1);
        word.insert(word.end(), part.begin(), part.end());
      }
      const int wordAtMs = delayMs + 3000;
      const Scene scene = makeScene(sent, room(delayMs, seed), word, wordAtMs, delayMs + 9000);
      BargeInDetector detector{BargeInConfig{}};
      const Playout out = playScene(detector, scene, kStartMs, 3000);
      if (!c.stops) {
        EXPECT_EQ(out.confirmedAt, -1) << c.word << ", delay " << delayMs;
        continue;
      }
      const int64_t onset = static_cast<int64_t>(wordAtMs) * 16 + firstSound(word);
      EXPECT_GE(out.confirmedAt, onset) << c.word << ", delay " << delayMs;
      EXPECT_LE(out.confirmedAt - onset, 150 * 16) << c.word << ", delay " << delayMs;
    }
  }
}

TEST(BargeInDetector, TheRobotsVoiceWithAVoiceAcrossTheRoomIsNeverAPerson) {
  // Another voice 26 dB below the robot's all the time, as a television
  // across the room: the delay search may take it for the echo before the
  // echo arrives, and the robot's own voice must not be taken for a person
  // then either.
  for (int delayMs : {800, 1300, 1450}) {
    const unsigned seed = static_cast<unsigned>(delayMs) + 61;
    const auto sent = syntheticVoice(6.0, 120.0, kEchoDb, seed);
    Scene scene = makeScene(sent, room(delayMs, seed), {}, 0, delayMs + 9000);
    const auto other = syntheticVoice(static_cast<double>(scene.mic.size()) / 16000.0, 170.0,
                                      kEchoDb - 26.0, seed + 2);
    for (std::size_t i = 0; i < scene.mic.size(); ++i)
      scene.mic[i] =
          static_cast<int16_t>(std::clamp(int32_t{scene.mic[i]} + other[i], -32768, 32767));
    BargeInDetector detector{BargeInConfig{}};
    EXPECT_EQ(playScene(detector, scene, kStartMs, 3000).confirmedAt, -1) << delayMs;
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

TEST(BargeInDetector, AnEchoLaterThanTheCarriedPathIsNoPerson) {
  // Five replies on one path, then one whose echo comes 359 ms later, in a
  // room of its own: until the path is found again, the canceller subtracts
  // an echo that is not there yet, and what it leaves, louder than what was
  // heard, is the robot's voice as predicted, never a person.
  BargeInDetector detector{BargeInConfig{}};
  int64_t startMs = kStartMs;
  for (unsigned reply = 0; reply < 6; ++reply) {
    const bool changed = reply == 5;
    const int delayMs = changed ? 1178 : 819;
    Room heard = room(delayMs, changed ? 1051 : 51);
    heard.noiseDb = kPersonDb + 6.0 - 45.0;
    const unsigned seed = 51 + reply;
    const auto sent = syntheticVoice(6.0, 110.0 + (seed % 5) * 10.0, kEchoDb, seed);
    const Scene scene = makeScene(sent, heard, {}, 0, (delayMs + 6000 + 3000 + 31) / 32 * 32);
    EXPECT_EQ(playScene(detector, scene, startMs, 3000).confirmedAt, -1) << "reply " << reply;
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

TEST(BargeInDetector, HoldsNoMoreReferenceThroughAnHourOfIdleStreamAndHearsTheNextReply) {
  BargeInDetector detector{BargeInConfig{}};
  const auto sent = syntheticVoice(4.0, 120.0, kEchoDb, 21);
  const Scene first = makeScene(sent, room(300, 21), {}, 0, 300 + 4000 + 3000);
  EXPECT_EQ(playScene(detector, first, kStartMs, 3000).confirmedAt, -1);
  // An hour of the room's noise and nothing sent.
  const Scene idle = makeScene({}, room(300, 22), {}, 0, 2000);
  int64_t atMs = kStartMs + static_cast<int64_t>(first.mic.size() / 16);
  std::size_t most = 0;
  for (int datagram = 0; datagram < 3600 * 1000 / 32; ++datagram) {
    const std::size_t at = static_cast<std::size_t>(datagram % 60) * 512;
    atMs += 32;
    detector.feed(idle.mic.data() + at, 1024, atMs);
    if (datagram % 1000 == 0) most = std::max(most, detector.referenceSamples());
  }
  EXPECT_LE(most, 4000u * 16) << "at most the reply just sent";
  EXPECT_EQ(detector.referenceSamples(), 0u);
  // The next reply, interrupted, is heard.
  const auto person = syntheticVoice(2.0, 220.0, kEchoDb, 23);
  const Scene next = makeScene(sent, room(300, 24), person, 300 + 3000, 300 + 6000);
  const Playout out = playScene(detector, next, atMs + 10, 3000);
  EXPECT_GE(out.confirmedAt, (300 + 3000) * 16 + firstSound(person));
  EXPECT_LE(detector.referenceSamples(), sent.size()) << "the reply alone, no silence before it";
}

TEST(BargeInDetector, APersonIsHeardWhereNoEchoOfTheRobotComesBack) {
  // A robot that cancels its own echo: nothing of its voice in the stream,
  // a person at -30 dB FS cutting in 2 s into its reply.
  const auto sent = syntheticVoice(6.0, 120.0, kEchoDb, 31);
  const auto person = syntheticVoice(2.0, 220.0, -30.0, 32);
  Room quiet = room(300, 31);
  quiet.echoDb = -200.0;
  const Scene scene = makeScene(sent, quiet, person, 2000, 7000);
  BargeInDetector detector{BargeInConfig{}};
  const Playout out = playScene(detector, scene, kStartMs, 3000);
  const int64_t onset = 2000 * 16 + firstSound(person);
  ASSERT_GE(out.confirmedAt, onset);
  EXPECT_LE(out.confirmedAt - onset, 600 * 16);
}

TEST(BargeInDetector, TheNextReplyOnTheSamePathIsHeardSooner) {
  // The second reply begins on the first's path: its delay is known from
  // its first frame, and its canceller and learnt strength are those of the
  // first. The room's reverberation is drawn anew for it, so the canceller
  // has to fit the room again, and still the robot's voice is no person.
  BargeInDetector detector{BargeInConfig{}};
  int64_t startMs = kStartMs;
  std::vector<int64_t> known;
  for (unsigned seed : {41u, 42u}) {
    const auto sent = syntheticVoice(5.0, 130.0, kEchoDb, seed);
    const Scene scene = makeScene(sent, room(700, seed), {}, 0, 700 + 5000 + 2500);
    detector.beginReply();
    detector.addReference(sent.data(), sent.size() * 2, startMs);
    int64_t knownAt = -1;
    for (std::size_t at = 0; at + 512 <= scene.mic.size(); at += 512) {
      EXPECT_FALSE(detector.feed(scene.mic.data() + at, 1024,
                                 startMs + static_cast<int64_t>((at + 512) / 16)));
      if (knownAt < 0 && detector.delayKnown()) knownAt = static_cast<int64_t>(at / 16);
    }
    known.push_back(knownAt);
    EXPECT_NEAR(detector.delayMs(), 700, 30);
    startMs += static_cast<int64_t>(scene.mic.size() / 16) + 1000;
  }
  ASSERT_GT(known[0], 700);
  EXPECT_EQ(known[1], 0) << "known from the second reply's first datagram";
}

struct ToneCase {
  const char* what;
  bool toneInReplies;  // the tone goes on while the robot speaks too
  int chunkMs;         // the reply sent in chunks this long, each as it is played
};

TEST(BargeInDetector, AQuietToneWithoutAnyEchoNeverStopsALaterReply) {
  // No echo of the robot ever comes back; between the replies (and in one
  // case throughout) the microphone carries only a tone of amplitude 30 of
  // 32767, far below the energy detector's threshold.
  const std::vector<ToneCase> cases = {{"the tone throughout, sent at once", true, 6000},
                                       {"the tone between replies, sent at once", false, 6000},
                                       {"the tone between replies, sent as played", false, 200}};
  for (const ToneCase& c : cases) {
    BargeInDetector detector{BargeInConfig{}};
    int64_t atMs = kStartMs;
    long n = 0;
    std::vector<int16_t> datagram(512);
    int confirmed = 0;
    auto listen = [&](int ms, bool tone) {
      for (int i = 0; i < ms / 32; ++i) {
        for (int16_t& s : datagram) {
          s = tone
                  ? static_cast<int16_t>(std::lround(30.0 * std::sin(6.2832 * 440.0 * n / 16000.0)))
                  : int16_t{0};
          ++n;
        }
        atMs += 32;
        if (detector.feed(datagram.data(), 1024, atMs)) ++confirmed;
      }
    };
    listen(3000, true);
    for (int reply = 0; reply < 3; ++reply) {
      const auto sent = syntheticVoice(6.0, 120.0, kEchoDb, 61u + static_cast<unsigned>(reply));
      detector.beginReply();
      const std::size_t chunk = static_cast<std::size_t>(c.chunkMs) * 16;
      for (std::size_t at = 0; at < sent.size(); at += chunk) {
        const std::size_t count = std::min(chunk, sent.size() - at);
        detector.addReference(sent.data() + at, count * 2, atMs);
        listen(c.chunkMs < 6000 ? c.chunkMs : 0, c.toneInReplies);
      }
      listen(c.chunkMs < 6000 ? 2500 : 6000 + 2500, c.toneInReplies);
      listen(3000, true);
    }
    EXPECT_EQ(confirmed, 0) << c.what;
  }
}

}  // namespace
}  // namespace vesperin
