// What the node hears, bytes in and events out: a stream of datagrams, each
// stamped with its own index, played into Hearing in every way of listening
// (with and without barge-in, with and without pauses watched), in quiet
// rooms and over the robot's own voice. Every recording is read back into
// the indices it holds: each datagram it covers once, in order, none of them
// zeros in place of what came, and the person's first words inside it.
#include "listen/hearing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "echo_scene.hpp"
#include "listen/utterance_detector.hpp"
#include "pcm_format.hpp"

namespace vesperin {
namespace {

// The robot's datagrams: 512 samples, 32 ms.
constexpr std::size_t kDatagram = 512;
constexpr int64_t kDatagramMs = 32;
constexpr int64_t kStartMs = 700000;
constexpr int64_t kNsPerMs = 1000000;

constexpr double kPersonDb = -26.0;
constexpr double kEchoDb = kPersonDb + 6.0;  // the robot's voice 6 dB over the person

// A stamp: the mark with the index's high bits, then its low bits; index 0
// is never stamped, so zeros read as no stamp. It adds under 0.003 of full
// scale to a datagram's level, far below the threshold of speech.
constexpr int16_t kStampMark = 0x400;
constexpr uint32_t kStampMask = 0x3FF;

void stamp(int16_t* datagram, uint32_t index) {
  datagram[0] = static_cast<int16_t>(kStampMark | ((index >> 10) & kStampMask));
  datagram[1] = static_cast<int16_t>(index & kStampMask);
}

// The index stamped at the front of `datagram`, or 0 when none stands there.
uint32_t stampOf(const int16_t* datagram) {
  const int16_t high = datagram[0];
  const int16_t low = datagram[1];
  if ((high & ~static_cast<int16_t>(kStampMask)) != kStampMark || low < 0 ||
      low > static_cast<int16_t>(kStampMask)) {
    return 0;
  }
  return (static_cast<uint32_t>(high) & kStampMask) << 10 | static_cast<uint32_t>(low);
}

SttConfig nodeConfig() {
  SttConfig config;
  config.vadThreshold = 0.01f;
  config.silenceMs = 900;
  config.minSpeechMs = 250;
  config.maxRecordMs = 10000;
  config.preRollMs = 800;
  return config;
}

BargeInConfig bargeInConfig() {
  BargeInConfig config;
  config.enabled = true;
  return config;
}

struct Mode {
  const char* name;
  bool bargeIn;
  int pauseMs;
  int quietMs;  // the quiet after a pause told of (kQuiet), as for an eager end
};

const Mode kModes[] = {{"plain", false, 0, 0},
                       {"pauses", false, 300, 500},
                       {"barge-in", true, 0, 0},
                       {"barge-in with pauses", true, 300, 500}};

// A stream as the node receives it: the microphone's datagrams, stamped 1,
// 2, ... and, where the robot speaks, its reply as sent.
struct Take {
  std::vector<int16_t> mic;
  std::vector<int16_t> sent;
  // The first stamp whose datagram holds the person's voice loud, 0: none.
  uint32_t personFirstLoud = 0;
};

Room room(int delayMs, unsigned seed) {
  Room r;
  r.delayMs = delayMs;
  r.reverbMs = 300;
  r.noiseDb = kEchoDb - 45.0;
  r.seed = seed;
  return r;
}

// `person` entering at `personAtMs` over the reply `sent` (either may be
// empty), `totalMs` of microphone in all.
Take makeTake(const std::vector<int16_t>& sent, int delayMs, const std::vector<int16_t>& person,
              int personAtMs, int totalMs, unsigned seed) {
  const Scene scene = makeScene(sent, room(delayMs, seed), person, personAtMs, totalMs);
  Take take;
  take.sent = sent;
  const std::size_t datagrams = scene.mic.size() / kDatagram;
  take.mic.assign(scene.mic.begin(),
                  scene.mic.begin() + static_cast<std::ptrdiff_t>(datagrams * kDatagram));
  for (std::size_t k = 0; k < datagrams; ++k) {
    const uint32_t index = static_cast<uint32_t>(k + 1);
    stamp(&take.mic[k * kDatagram], index);
    if (take.personFirstLoud == 0 && !person.empty() &&
        rmsLevel(&scene.person[k * kDatagram], kDatagram) >= 0.01f) {
      take.personFirstLoud = index;
    }
  }
  return take;
}

std::vector<int16_t> silenceOf(int ms) {
  return std::vector<int16_t>(static_cast<std::size_t>(ms) * kPcmSamplesPerMs, 0);
}

std::vector<int16_t> joined(std::vector<int16_t> a, const std::vector<int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An event with the stamp of the datagram that caused it.
struct Event {
  HeardKind kind;
  uint32_t at;
  std::vector<int16_t> recording;
};

int64_t arrivalNs(std::size_t k) {
  return (kStartMs + static_cast<int64_t>(k + 1) * kDatagramMs) * kNsPerMs;
}

// The stamp of the datagram that arrived at `atNs`; 0 for an event of no
// datagram (a window begun).
uint32_t stampAtNs(int64_t atNs) {
  if (atNs <= kStartMs * kNsPerMs) return 0;
  return static_cast<uint32_t>((atNs / kNsPerMs - kStartMs) / kDatagramMs);
}

// Plays `take` into a Hearing of `mode`: the reply, if any, accepted in
// chunks of 3 s as the first datagram is heard; the datagrams arriving 32
// ms apart. Without barge-in a new window begins after each one ends, as
// the caller records again.
std::vector<Event> hear(const Mode& mode, const Take& take) {
  const BargeInConfig bargeIn = bargeInConfig();
  Hearing hearing(nodeConfig(), mode.bargeIn ? &bargeIn : nullptr, mode.pauseMs, mode.quietMs);
  std::vector<Event> events;
  bool open = false;
  const HeardSink sink = [&](Heard&& heard) {
    if (heard.kind == HeardKind::kListening) open = true;
    if (heard.kind == HeardKind::kEnd || heard.kind == HeardKind::kNoSpeech) open = false;
    events.push_back({heard.kind, stampAtNs(heard.atNs), std::move(heard.recording)});
  };
  hearing.begin(sink);
  if (!take.sent.empty()) {
    hearing.beginReply();
    const std::size_t chunk = 3000 * kPcmSamplesPerMs;
    for (std::size_t at = 0; at < take.sent.size(); at += chunk) {
      const std::size_t n = std::min(chunk, take.sent.size() - at);
      hearing.addReference(take.sent.data() + at, n * kPcmBytesPerSample, kStartMs);
    }
  }
  for (std::size_t k = 0; k * kDatagram < take.mic.size(); ++k) {
    if (!open) hearing.begin(sink);
    hearing.feed(&take.mic[k * kDatagram], static_cast<ssize_t>(kDatagram * kPcmBytesPerSample),
                 arrivalNs(k), sink);
  }
  return events;
}

// The stamps of `recording`, datagram by datagram; fails on a recording of
// part of a datagram or one with a stretch that carries no stamp.
::testing::AssertionResult readStamps(const std::vector<int16_t>& recording,
                                      std::vector<uint32_t>& stamps) {
  stamps.clear();
  if (recording.empty()) return ::testing::AssertionFailure() << "an empty recording";
  if (recording.size() % kDatagram != 0) {
    return ::testing::AssertionFailure()
           << recording.size() << " samples, not whole datagrams of " << kDatagram;
  }
  for (std::size_t at = 0; at < recording.size(); at += kDatagram) {
    const uint32_t index = stampOf(&recording[at]);
    if (index == 0) {
      std::size_t zeros = 0;
      while (zeros < kDatagram && recording[at + zeros] == 0) ++zeros;
      return ::testing::AssertionFailure()
             << "no stamp at datagram " << at / kDatagram << " of " << recording.size() / kDatagram
             << " (after stamp " << (stamps.empty() ? 0 : stamps.back()) << "; " << zeros
             << " zeros there)";
    }
    stamps.push_back(index);
  }
  return ::testing::AssertionSuccess();
}

// Each datagram the recording covers once, in order, none missing.
::testing::AssertionResult wholeAndInOrder(const std::vector<int16_t>& recording) {
  std::vector<uint32_t> stamps;
  const auto read = readStamps(recording, stamps);
  if (!read) return read;
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    if (stamps[i] != stamps[i - 1] + 1) {
      return ::testing::AssertionFailure() << "stamp " << stamps[i] << " follows " << stamps[i - 1]
                                           << " at datagram " << i << " of " << stamps.size();
    }
  }
  return ::testing::AssertionSuccess();
}

uint32_t firstStamp(const std::vector<int16_t>& recording) {
  return recording.size() >= kDatagram ? stampOf(recording.data()) : 0;
}

uint32_t lastStamp(const std::vector<int16_t>& recording) {
  return recording.size() >= kDatagram ? stampOf(&recording[recording.size() - kDatagram]) : 0;
}

// A recording as the runs of stamps it holds, "12-40 0x3 44-60": "0xN" for
// N datagrams with no stamp.
std::string runsOf(const std::vector<int16_t>& recording) {
  std::string text;
  std::size_t at = 0;
  while (at + kDatagram <= recording.size()) {
    const uint32_t first = stampOf(&recording[at]);
    std::size_t n = 1;
    while (at + (n + 1) * kDatagram <= recording.size() &&
           stampOf(&recording[at + n * kDatagram]) ==
               (first == 0 ? 0 : first + static_cast<uint32_t>(n))) {
      ++n;
    }
    if (!text.empty()) text += ' ';
    text += first == 0 ? "0x" + std::to_string(n)
                       : std::to_string(first) + "-" + std::to_string(first + n - 1);
    at += n * kDatagram;
  }
  if (at < recording.size()) text += " +" + std::to_string(recording.size() - at) + " samples";
  return text;
}

// Every event at its stamp, with the runs of its recording.
std::string trace(const std::vector<Event>& events) {
  std::string text = "\nevents:";
  for (const Event& e : events) {
    text += "\n  " + std::to_string(e.at) + " " + heardKindName(e.kind);
    if (!e.recording.empty()) text += ": " + runsOf(e.recording);
  }
  return text;
}

std::vector<const Event*> ofKind(const std::vector<Event>& events, HeardKind kind) {
  std::vector<const Event*> found;
  for (const Event& e : events) {
    if (e.kind == kind) found.push_back(&e);
  }
  return found;
}

std::string where(const Mode& mode, const std::string& scene) { return scene + ", " + mode.name; }

// What holds of every run: each recording whole and in order, ending with
// the datagram that ended it; each pause's recording whole and ending with
// its datagram, a prefix of the utterance's end, followed by a resume or
// the end; no two recordings sharing a datagram.
::testing::AssertionResult soundRecordings(const std::vector<Event>& events) {
  std::string problems;
  const auto note = [&problems](uint32_t at, const std::string& what) {
    problems += "\n  at " + std::to_string(at) + ": " + what;
  };
  uint32_t lastEnded = 0;
  const Event* pause = nullptr;            // told, and no resume since
  std::vector<const Event*> windowPauses;  // every pause of the window
  for (const Event& e : events) {
    if (e.kind == HeardKind::kPause || e.kind == HeardKind::kEnd) {
      const auto whole = wholeAndInOrder(e.recording);
      if (!whole) note(e.at, std::string(heardKindName(e.kind)) + ": " + whole.message());
      const uint32_t last = lastStamp(e.recording);
      if (last != 0 && last != e.at) note(e.at, "the recording ends at " + std::to_string(last));
    }
    if (e.kind == HeardKind::kPause) {
      if (pause != nullptr) note(e.at, "a pause after the pause at " + std::to_string(pause->at));
      pause = &e;
      windowPauses.push_back(&e);
    } else if (e.kind == HeardKind::kResume) {
      if (pause == nullptr) note(e.at, "a resume without a pause");
      pause = nullptr;
    } else if (e.kind == HeardKind::kEnd) {
      if (firstStamp(e.recording) != 0 && firstStamp(e.recording) <= lastEnded)
        note(e.at, "the recording reaches into the one ending at " + std::to_string(lastEnded));
      lastEnded = e.at;
      for (const Event* told : windowPauses) {
        const auto& prefix = told->recording;
        if (prefix.size() > e.recording.size() ||
            !std::equal(prefix.begin(), prefix.end(), e.recording.begin()))
          note(e.at, "the pause at " + std::to_string(told->at) + " is no prefix of the end");
      }
      pause = nullptr;
      windowPauses.clear();
    } else if (e.kind == HeardKind::kListening || e.kind == HeardKind::kNoSpeech) {
      if (!windowPauses.empty())
        note(e.at, "the window of the pause at " + std::to_string(windowPauses.back()->at) +
                       " ended with no end");
      pause = nullptr;
      windowPauses.clear();
    }
  }
  if (problems.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << problems << trace(events);
}

// One onset ("Speech detected") per listening window.
::testing::AssertionResult oneOnsetPerWindow(const std::vector<Event>& events) {
  int onsets = 0;
  for (const Event& e : events) {
    if (e.kind == HeardKind::kListening) onsets = 0;
    if (e.kind == HeardKind::kOnset && ++onsets == 2)
      return ::testing::AssertionFailure() << "a second onset at " << e.at << trace(events);
  }
  return ::testing::AssertionSuccess();
}

// The recording that holds stamp `index`, or nullptr.
const Event* endHolding(const std::vector<Event>& events, uint32_t index) {
  for (const Event* e : ofKind(events, HeardKind::kEnd)) {
    for (std::size_t at = 0; at + kDatagram <= e->recording.size(); at += kDatagram) {
      if (stampOf(&e->recording[at]) == index) return e;
    }
  }
  return nullptr;
}

TEST(Hearing, StampedQuietDatagramsStayQuiet) {
  const Take take = makeTake({}, 0, {}, 0, 2000, 3);
  for (std::size_t at = 0; at < take.mic.size(); at += kDatagram) {
    EXPECT_LT(rmsLevel(&take.mic[at], kDatagram), 0.004f) << at / kDatagram;
    EXPECT_EQ(stampOf(&take.mic[at]), at / kDatagram + 1);
  }
}

struct AloneCase {
  const char* name;
  double personSeconds;
  int personAtMs;
};

TEST(Hearing, APersonAloneIsRecordedWholeInEveryMode) {
  const AloneCase cases[] = {
      {"a sentence after a quiet second", 2.5, 1000},
      {"a short word", 0.3, 1500},
      {"at once", 1.5, 0},
  };
  unsigned seed = 21;
  for (const AloneCase& c : cases) {
    const auto person = syntheticVoice(c.personSeconds, 220.0, kPersonDb, ++seed);
    const Take take =
        makeTake({}, 0, person, c.personAtMs,
                 c.personAtMs + static_cast<int>(c.personSeconds * 1000) + 2500, seed);
    ASSERT_NE(take.personFirstLoud, 0u) << c.name;
    for (const Mode& mode : kModes) {
      const auto events = hear(mode, take);
      EXPECT_TRUE(soundRecordings(events)) << where(mode, c.name);
      EXPECT_TRUE(oneOnsetPerWindow(events)) << where(mode, c.name);
      const auto ends = ofKind(events, HeardKind::kEnd);
      EXPECT_EQ(ends.size(), 1u) << where(mode, c.name) << trace(events);
      EXPECT_NE(endHolding(events, take.personFirstLoud), nullptr)
          << where(mode, c.name) << ": first words at " << take.personFirstLoud << trace(events);
    }
  }
}

struct OverCase {
  const char* name;
  int delayMs;
  double replySeconds;
  int personAfterEchoMs;  // the person enters this long after the echo begins
  double personSeconds;
};

TEST(Hearing, APersonCuttingInOverTheRobotIsRecordedWhole) {
  const OverCase cases[] = {
      {"50 ms, the robot ending soon after", 50, 4.0, 2000, 2.5},
      {"800 ms, the robot ending soon after", 800, 4.0, 2000, 2.5},
      {"50 ms, the robot going on", 50, 8.0, 2000, 2.0},
      {"800 ms, the robot going on", 800, 8.0, 2000, 2.0},
      {"800 ms, early in the reply", 800, 6.0, 400, 2.5},
  };
  for (const OverCase& c : cases) {
    const unsigned seed = static_cast<unsigned>(c.delayMs) + 31;
    const auto sent = syntheticVoice(c.replySeconds, 120.0, kEchoDb, seed);
    const auto person = syntheticVoice(c.personSeconds, 220.0, kPersonDb, seed + 1);
    const int personAtMs = c.delayMs + c.personAfterEchoMs;
    const int totalMs = std::max(c.delayMs + static_cast<int>(c.replySeconds * 1000),
                                 personAtMs + static_cast<int>(c.personSeconds * 1000)) +
                        2500;
    const Take take = makeTake(sent, c.delayMs, person, personAtMs, totalMs, seed);
    ASSERT_NE(take.personFirstLoud, 0u) << c.name;
    for (const Mode& mode : kModes) {
      const auto events = hear(mode, take);
      EXPECT_TRUE(soundRecordings(events)) << where(mode, c.name);
      EXPECT_TRUE(oneOnsetPerWindow(events)) << where(mode, c.name);
      if (!mode.bargeIn) continue;  // the robot's voice is an utterance of its own then
      const auto persons = ofKind(events, HeardKind::kPerson);
      const Event* end = endHolding(events, take.personFirstLoud);
      if (persons.empty() || end == nullptr) {
        ADD_FAILURE() << where(mode, c.name) << ": no person, or the first words at "
                      << take.personFirstLoud << " in no recording" << trace(events);
        continue;
      }
      EXPECT_GE(persons[0]->at, take.personFirstLoud) << where(mode, c.name);
      EXPECT_GT(end->at, persons[0]->at) << where(mode, c.name);
    }
  }
}

struct EchoCase {
  int delayMs;
  double replySeconds;
};

TEST(Hearing, TheRobotsEchoAloneIsNoUtterance) {
  const EchoCase cases[] = {{50, 6.0}, {800, 6.0}, {800, 1.5}};
  for (const EchoCase& c : cases) {
    const unsigned seed = static_cast<unsigned>(c.delayMs) + 5;
    const auto sent = syntheticVoice(c.replySeconds, 120.0, kEchoDb, seed);
    const Take take = makeTake(sent, c.delayMs, {}, 0,
                               c.delayMs + static_cast<int>(c.replySeconds * 1000) + 3000, seed);
    for (const Mode& mode : kModes) {
      if (!mode.bargeIn) continue;
      const std::string context =
          where(mode, std::to_string(c.delayMs) + " ms, " + std::to_string(c.replySeconds) + " s");
      const auto events = hear(mode, take);
      EXPECT_TRUE(ofKind(events, HeardKind::kEnd).empty()) << context;
      EXPECT_TRUE(ofKind(events, HeardKind::kPerson).empty()) << context;
      EXPECT_TRUE(ofKind(events, HeardKind::kOnset).empty()) << context;
    }
  }
}

struct AfterEchoCase {
  const char* name;
  int delayMs;
  int personAfterEchoEndMs;  // after the echo's last sample, its reverberation before
  double personSeconds;
};

TEST(Hearing, APersonJustAfterTheRobotIsRecordedWhole) {
  const AfterEchoCase cases[] = {
      {"800 ms, a word in the echo's tail", 800, 200, 0.3},
      {"800 ms, a sentence in the echo's tail", 800, 200, 2.0},
      {"800 ms, a syllable just after the tail", 800, 600, 0.12},
      {"50 ms, a syllable just after the tail", 50, 600, 0.12},
      {"50 ms, a word just after the tail", 50, 600, 0.3},
      {"50 ms, a sentence just after the tail", 50, 600, 2.0},
  };
  for (const AfterEchoCase& c : cases) {
    const unsigned seed = static_cast<unsigned>(c.delayMs) + 41;
    const auto sent = syntheticVoice(3.0, 120.0, kEchoDb, seed);
    const auto person = syntheticVoice(c.personSeconds, 220.0, kPersonDb, seed + 1);
    const int personAtMs = c.delayMs + 3000 + c.personAfterEchoEndMs;
    const Take take = makeTake(sent, c.delayMs, person, personAtMs,
                               personAtMs + static_cast<int>(c.personSeconds * 1000) + 2500, seed);
    ASSERT_NE(take.personFirstLoud, 0u) << c.name;
    for (const Mode& mode : kModes) {
      if (!mode.bargeIn) continue;
      const auto events = hear(mode, take);
      EXPECT_TRUE(soundRecordings(events)) << where(mode, c.name);
      EXPECT_TRUE(oneOnsetPerWindow(events)) << where(mode, c.name);
      EXPECT_NE(endHolding(events, take.personFirstLoud), nullptr)
          << where(mode, c.name) << ": first words at " << take.personFirstLoud;
    }
  }
}

struct ShortWordCase {
  const char* name;
  std::vector<double> stretches;  // seconds of voice, 50 ms apart
  double overRobotDb;             // against the robot's voice
  bool person;                    // heard as a person over the robot
};

TEST(Hearing, AQuietBackchannelOverTheRobotIsNoTurnAndALoudStopIsAPerson) {
  // A backchannel while the robot speaks on is heard as silence: no person,
  // no onset, nothing recorded that would be answered as a question. A loud
  // "Stop!" is a person at once. (A backchannel whose syllable comes as
  // loud as an interruption's may still stop the robot; how often is the
  // detector's benchmark's to measure, bench/README.md.)
  const ShortWordCase cases[] = {{"mhm 12 dB below the robot", {0.12, 0.15}, -12.0, false},
                                 {"jo 12 dB below the robot", {0.25}, -12.0, false},
                                 {"Stop! 6 dB over the robot", {0.1}, 6.0, true}};
  for (const ShortWordCase& c : cases) {
    for (int delayMs : {50, 800}) {
      const unsigned seed = static_cast<unsigned>(delayMs) + 71;
      const auto sent = syntheticVoice(7.0, 120.0, kEchoDb, seed);
      std::vector<int16_t> word;
      for (double seconds : c.stretches) {
        if (!word.empty()) word.resize(word.size() + 50 * kPcmSamplesPerMs, 0);
        const auto part = syntheticVoice(seconds, 220.0, kEchoDb + c.overRobotDb, seed + 1);
        word.insert(word.end(), part.begin(), part.end());
      }
      const int wordAtMs = delayMs + 3000;
      const Take take = makeTake(sent, delayMs, word, wordAtMs, delayMs + 7000 + 2500, seed);
      ASSERT_NE(take.personFirstLoud, 0u) << c.name;
      const std::string name = std::string(c.name) + ", " + std::to_string(delayMs) + " ms";
      for (const Mode& mode : kModes) {
        if (!mode.bargeIn) continue;
        const auto events = hear(mode, take);
        const auto persons = ofKind(events, HeardKind::kPerson);
        if (!c.person) {
          EXPECT_TRUE(persons.empty()) << where(mode, name) << trace(events);
          EXPECT_TRUE(ofKind(events, HeardKind::kOnset).empty()) << where(mode, name);
          EXPECT_TRUE(ofKind(events, HeardKind::kEnd).empty()) << where(mode, name);
          continue;
        }
        ASSERT_FALSE(persons.empty()) << where(mode, name) << trace(events);
        EXPECT_GE(persons[0]->at, take.personFirstLoud) << where(mode, name);
        EXPECT_LE(persons[0]->at, take.personFirstLoud + 5) << where(mode, name);
      }
    }
  }
}

struct PauseCase {
  const char* name;
  int delayMs;  // of the robot's reply the person speaks over; -1: none
};

TEST(Hearing, APauseTellsOfTheRecordingSoFarAndSpeechResuming) {
  const PauseCase cases[] = {
      {"alone", -1}, {"over the robot, 50 ms", 50}, {"over the robot, 800 ms", 800}};
  for (const PauseCase& c : cases) {
    const unsigned seed = static_cast<unsigned>(c.delayMs + 100);
    // Two phrases with 600 ms of quiet between: a pause of 300 ms, not the
    // end of the utterance.
    const auto first = syntheticVoice(1.5, 220.0, kPersonDb, seed);
    const auto second = syntheticVoice(1.5, 220.0, kPersonDb, seed + 1);
    const auto person = joined(joined(first, silenceOf(600)), second);
    std::vector<int16_t> sent;
    int personAtMs = 1000;
    int delayMs = 0;
    // The robot's voice ends a little after the person cuts in, as the node
    // stops the robot then; a voice that went on over their pause would
    // fill it, as it came.
    if (c.delayMs >= 0) {
      sent = syntheticVoice(2.3, 120.0, kEchoDb, seed + 2);
      delayMs = c.delayMs;
      personAtMs = delayMs + 2000;
    }
    const int personMs = static_cast<int>(person.size() / kPcmSamplesPerMs);
    const Take take = makeTake(sent, delayMs, person, personAtMs,
                               std::max(personAtMs + personMs, delayMs + 4000) + 2500, seed);
    // The stamps of the datagrams where the first phrase falls silent and
    // where the second begins.
    std::size_t lastVoiced = first.size();
    while (lastVoiced > 0 && first[lastVoiced - 1] == 0) --lastVoiced;
    std::size_t firstVoiced = 0;
    while (firstVoiced < second.size() && second[firstVoiced] == 0) ++firstVoiced;
    const auto stampOfSample = [personAtMs](std::size_t sample) {
      return static_cast<uint32_t>(
          (static_cast<std::size_t>(personAtMs) * kPcmSamplesPerMs + sample) / kDatagram + 1);
    };
    const uint32_t quietFrom = stampOfSample(lastVoiced);
    const uint32_t speechAgain = stampOfSample(first.size() + 600 * kPcmSamplesPerMs + firstVoiced);
    for (const Mode& mode : kModes) {
      if (mode.pauseMs == 0) continue;
      if (!mode.bargeIn && c.delayMs >= 0) continue;
      const auto events = hear(mode, take);
      EXPECT_TRUE(soundRecordings(events)) << where(mode, c.name);
      EXPECT_TRUE(oneOnsetPerWindow(events)) << where(mode, c.name);
      const Event* end = endHolding(events, take.personFirstLoud);
      // The pause comes 300 ms into the quiet, the resume with the second
      // phrase; both before the end of the one utterance.
      const Event* pause = nullptr;
      const Event* resume = nullptr;
      for (const Event& e : events) {
        if (e.kind == HeardKind::kPause && e.at > quietFrom && e.at < speechAgain) pause = &e;
        if (e.kind == HeardKind::kResume && pause != nullptr && resume == nullptr) resume = &e;
      }
      if (end == nullptr || pause == nullptr || resume == nullptr) {
        ADD_FAILURE() << where(mode, c.name) << ": first words at " << take.personFirstLoud
                      << (end == nullptr ? " in no recording" : "") << "; quiet from " << quietFrom
                      << (pause == nullptr ? " with no pause in it" : "") << "; speech again at "
                      << speechAgain << (resume == nullptr ? " with no resume" : "")
                      << trace(events);
        continue;
      }
      EXPECT_EQ(endHolding(events, speechAgain), end)
          << where(mode, c.name) << ": the second phrase, from " << speechAgain
          << ", in another recording" << trace(events);
      EXPECT_GE(resume->at, speechAgain) << where(mode, c.name);
      EXPECT_LE(resume->at, speechAgain + 3) << where(mode, c.name);
      EXPECT_GT(end->at, resume->at) << where(mode, c.name);
      EXPECT_LE(firstStamp(end->recording), quietFrom) << where(mode, c.name);
      // The quiet went on 600 ms: told of once, between the pause and the
      // resume, with the recording so far, which the end goes on from (the
      // quiet run at the end is told of as well, before the end).
      std::vector<const Event*> quiets;
      for (const Event* quiet : ofKind(events, HeardKind::kQuiet)) {
        if (quiet->at > pause->at && quiet->at < resume->at) quiets.push_back(quiet);
      }
      ASSERT_EQ(quiets.size(), 1u) << where(mode, c.name) << trace(events);
      const auto& soFar = quiets[0]->recording;
      EXPECT_TRUE(soFar.size() <= end->recording.size() &&
                  std::equal(soFar.begin(), soFar.end(), end->recording.begin()))
          << where(mode, c.name);
    }
  }
}

TEST(Hearing, AWindowOfQuietHearsNoSpeech) {
  // The window is 10000 ms of audio: the 313th datagram of 32 ms fills it.
  const Take take = makeTake({}, 0, {}, 0, 21000, 9);
  for (const Mode& mode : kModes) {
    const auto events = hear(mode, take);
    const auto none = ofKind(events, HeardKind::kNoSpeech);
    ASSERT_GE(none.size(), 2u) << mode.name;
    EXPECT_EQ(none[0]->at, 313u) << mode.name;
    EXPECT_EQ(none[1]->at, 626u) << mode.name;
    EXPECT_TRUE(ofKind(events, HeardKind::kOnset).empty()) << mode.name;
    EXPECT_TRUE(ofKind(events, HeardKind::kEnd).empty()) << mode.name;
    EXPECT_TRUE(ofKind(events, HeardKind::kPerson).empty()) << mode.name;
    // Each window that heard nothing is followed by the next one.
    EXPECT_EQ(ofKind(events, HeardKind::kListening).size(), none.size() + 1) << mode.name;
  }
}

TEST(Hearing, HeardThroughoutASentenceBegunLateInAWindowIsRecordedWhole) {
  // The window of 10000 ms ends with datagram 313; the person begins 0.3 s
  // before it and speaks for 2.5 s. Recording per window cuts them off there
  // (the caller records again at once); heard throughout, a window counts
  // from the onset, so their sentence is one utterance.
  const auto person = syntheticVoice(2.5, 220.0, kPersonDb, 41);
  const Take take = makeTake({}, 0, person, 9700, 15000, 41);
  ASSERT_NE(take.personFirstLoud, 0u);
  const uint32_t lastLoud = take.personFirstLoud + 2500 / kDatagramMs - 2;
  for (const Mode& mode : kModes) {
    if (!mode.bargeIn) continue;
    const auto events = hear(mode, take);
    EXPECT_TRUE(soundRecordings(events)) << mode.name;
    const auto ends = ofKind(events, HeardKind::kEnd);
    ASSERT_EQ(ends.size(), 1u) << mode.name << trace(events);
    EXPECT_NE(endHolding(events, take.personFirstLoud), nullptr) << mode.name << trace(events);
    EXPECT_NE(endHolding(events, lastLoud), nullptr) << mode.name << trace(events);
  }
}

}  // namespace
}  // namespace vesperin
