// The energy detector, fed datagram by datagram: what it records, what it
// decides and what it prints, for the sequences that matter.
#include "listen/utterance_detector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <sstream>
#include <stdexcept>

// Allocations while `counting` is set, by a replaced global operator new.
// GCC takes the free() of a pointer from this operator new, once inlined,
// for a mismatch; here they match by construction.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
std::atomic<std::size_t> allocations{0};
std::atomic<bool> counting{false};

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace vesperin {
namespace {

// One receive result: the bytes, and what the receive returned (their count,
// unless it is a failed receive).
struct Receive {
  std::vector<uint8_t> bytes;
  ssize_t received;
};

// A datagram of `bytes` bytes whose samples all hold `value`; an odd last
// byte is 0x7f.
Receive dg(std::size_t bytes, int16_t value) {
  Receive r{std::vector<uint8_t>(bytes, 0x7f), static_cast<ssize_t>(bytes)};
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    r.bytes[i] = static_cast<uint8_t>(value & 0xff);
    r.bytes[i + 1] = static_cast<uint8_t>((value >> 8) & 0xff);
  }
  return r;
}
Receive dg(int16_t value) { return dg(1024, value); }  // 512 samples, 32 ms
Receive failedReceive() { return {{}, -1}; }

// With a threshold of 0.5, a constant datagram of 16384 is exactly at it.
constexpr int16_t kAtThreshold = 16384;
constexpr int16_t kJustBelow = 16383;

SttConfig config(int maxRecordMs, int preRollMs, int silenceMs, int minSpeechMs) {
  SttConfig c;
  c.vadThreshold = 0.5f;
  c.maxRecordMs = maxRecordMs;
  c.preRollMs = preRollMs;
  c.silenceMs = silenceMs;
  c.minSpeechMs = minSpeechMs;
  return c;
}

struct Run {
  int16_t value;
  std::size_t count;
};

std::vector<int16_t> expand(const std::vector<Run>& runs) {
  std::vector<int16_t> samples;
  for (const Run& r : runs) samples.insert(samples.end(), r.count, r.value);
  return samples;
}

struct Case {
  const char* name;
  SttConfig config;
  std::vector<Receive> receives;
  std::size_t consumed;  // receives taken before the detector stopped listening
  bool result;
  std::vector<Run> recording;
  std::string printed;
};

const std::string kOnset = "Speech detected\n";
const std::string kNothing = "No speech detected.\n";

std::vector<Receive> repeat(std::size_t times, const Receive& r) {
  return std::vector<Receive>(times, r);
}

std::vector<Receive> join(std::vector<Receive> a, const std::vector<Receive>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(UtteranceDetector, DatagramSequences) {
  const std::vector<Case> cases = {
      {"a level exactly at the threshold starts speech, just below it does not",
       config(1000, 64, 64, 64),
       {dg(kJustBelow), dg(kAtThreshold), dg(101), dg(102), dg(103)},
       4,
       true,
       {{kJustBelow, 512}, {kAtThreshold, 512}, {101, 512}, {102, 512}},
       kOnset},
      {"a level at the threshold after the onset resets the silence run",
       config(1000, 32, 64, 0),
       {dg(20000), dg(101), dg(-kAtThreshold), dg(102), dg(103), dg(104)},
       5,
       true,
       {{20000, 512}, {101, 512}, {-kAtThreshold, 512}, {102, 512}, {103, 512}},
       kOnset},
      {"full-scale negative samples are loud",
       config(1000, 32, 32, 0),
       {dg(-32768), dg(0), dg(0)},
       2,
       true,
       {{-32768, 512}, {0, 512}},
       kOnset},
      {"datagrams under 32 bytes add their samples to the listening time",
       config(32, 1000, 64, 0),
       join(repeat(40, dg(30, 7)), {dg(8), dg(9)}),
       35,
       false,
       {},
       kNothing},
      {"datagrams under 32 bytes add their samples to the speech time",
       config(1000, 1000, 0, 1),
       {dg(30, 20000), dg(30, 101), dg(30, 102), dg(103), dg(104)},
       2,
       true,
       {{20000, 15}, {101, 15}},
       kOnset},
      {"failed, empty and odd receives are ignored whole",
       config(1000, 1000, 32, 0),
       {failedReceive(), dg(0, 0), dg(5, 20000), dg(1023, 20000), dg(101), dg(20001), dg(5, 20002),
        dg(102), dg(103)},
       8,
       true,
       {{101, 512}, {20001, 512}, {102, 512}},
       kOnset},
      {"ignored receives never fill the window",
       config(64, 0, 32, 0),
       join(repeat(50, failedReceive()), {dg(101), dg(102)}),
       52,
       false,
       {},
       kNothing},
      {"the pre-roll keeps the last preRollMs, cut inside a datagram",
       config(1000, 40, 32, 0),
       {dg(101), dg(102), dg(103), dg(20000), dg(104)},
       5,
       true,
       {{103, 128}, {20000, 512}, {104, 512}},
       kOnset},
      {"preRollMs 0 leaves the onset datagram out",
       config(1000, 0, 32, 0),
       {dg(101), dg(20000), dg(102), dg(103)},
       3,
       true,
       {{102, 512}},
       kOnset},
      {"preRollMs 0 with the window ending on the onset records nothing",
       config(64, 0, 32, 0),
       {dg(101), dg(20000), dg(102)},
       2,
       false,
       {},
       kOnset + kNothing},
      {"the window fills while waiting",
       config(96, 64, 32, 0),
       repeat(5, dg(101)),
       3,
       false,
       {},
       kNothing},
      {"the window fills while speaking, below minSpeechMs",
       config(128, 32, 32, 1000),
       {dg(101), dg(20000), dg(20001), dg(102), dg(103)},
       4,
       true,
       {{20000, 512}, {20001, 512}, {102, 512}},
       kOnset},
      {"the datagram that passes the window is processed in full and starts speech",
       config(40, 1000, 32, 0),
       {dg(101), dg(20000), dg(102)},
       2,
       true,
       {{101, 512}, {20000, 512}},
       kOnset},
      {"maxRecordMs 0 reads nothing", config(0, 800, 32, 0), {dg(20000)}, 0, false, {}, kNothing},
      {"minSpeechMs below one datagram: the first quiet run ends the utterance",
       config(1000, 32, 32, 10),
       {dg(20000), dg(101), dg(102)},
       2,
       true,
       {{20000, 512}, {101, 512}},
       kOnset},
      {"minSpeechMs not reached: quiet goes on until it is",
       config(1000, 32, 32, 100),
       {dg(20000), dg(101), dg(102), dg(103), dg(104)},
       4,
       true,
       {{20000, 512}, {101, 512}, {102, 512}, {103, 512}},
       kOnset},
      {"silenceMs 0: never on the onset, always on the next datagram",
       config(1000, 32, 0, 0),
       {dg(20000), dg(20001), dg(20002)},
       2,
       true,
       {{20000, 512}, {20001, 512}},
       kOnset},
      {"5120-byte datagrams last 160 ms",
       config(320, 200, 32, 0),
       {dg(5120, 101), dg(5120, 20000), dg(5120, 102)},
       2,
       true,
       {{101, 640}, {20000, 2560}},
       kOnset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream printed;
    UtteranceDetector detector(c.config, printed);
    std::size_t consumed = 0;
    while (detector.listening() && consumed < c.receives.size()) {
      const Receive& r = c.receives[consumed++];
      detector.feed(r.bytes.data(), r.received);
    }
    EXPECT_FALSE(detector.listening()) << "ran out of datagrams";
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(detector.finish(), c.result);
    EXPECT_EQ(detector.recording(), expand(c.recording));
    if (detector.speaking()) {
      EXPECT_TRUE(detector.preRoll().empty());
    }
    EXPECT_EQ(printed.str(), c.printed);
  }
}

TEST(UtteranceDetector, NegativeLengthsCannotBeReserved) {
  std::ostringstream printed;
  EXPECT_THROW(UtteranceDetector(config(-1, 800, 900, 250), printed), std::length_error);
  EXPECT_THROW(UtteranceDetector(config(10000, -1, 900, 250), printed), std::length_error);
  EXPECT_EQ(printed.str(), "");
}

// Which datagram was the last loud one, as the recorder asks after each
// feed: the onset and speech after it are loud; quiet audio, a level just
// below the threshold and ignored receives are not.
TEST(UtteranceDetector, TellsWhetherTheLastDatagramWasLoud) {
  std::ostringstream printed;
  UtteranceDetector detector(config(10000, 800, 900, 250), printed);
  const std::vector<std::pair<Receive, bool>> steps = {
      {dg(3), false},
      {dg(kAtThreshold), true},
      {dg(kJustBelow), false},
      {dg(kAtThreshold), true},
      {failedReceive(), false},
      {dg(kAtThreshold), true},
      {dg(5, kAtThreshold), false},  // odd length: ignored
      {dg(0), false},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    detector.feed(steps[i].first.bytes.data(), steps[i].first.received);
    EXPECT_EQ(detector.lastFedLoud(), steps[i].second) << i;
  }
}

// How much more quiet audio would end the utterance, after each datagram:
// nothing is owed before the onset; loud audio owes the whole quiet run;
// quiet audio counts it down, and so does the minimum speech time where it
// is the longer wait.
TEST(UtteranceDetector, TellsHowMuchQuietIsStillNeeded) {
  struct QuietCase {
    const char* name;
    SttConfig config;
    std::vector<std::pair<Receive, int>> steps;  // datagram, quiet still needed after it
  };
  const std::vector<QuietCase> cases = {
      {"quiet run the longer wait",
       config(10000, 800, 100, 32),
       {{dg(0), 0},
        {dg(kAtThreshold), 100},
        {dg(kJustBelow), 68},
        {dg(kJustBelow), 36},
        {dg(kAtThreshold), 100},
        {failedReceive(), 100},
        {dg(kJustBelow), 68},
        {dg(kJustBelow), 36},
        {dg(kJustBelow), 4},
        {dg(kJustBelow), 0}}},
      {"minimum speech the longer wait",
       config(10000, 800, 40, 200),
       {{dg(kAtThreshold), 168}, {dg(kJustBelow), 136}, {dg(kAtThreshold), 104}}},
  };
  for (const QuietCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream printed;
    UtteranceDetector detector(c.config, printed);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      detector.feed(c.steps[i].first.bytes.data(), c.steps[i].first.received);
      EXPECT_EQ(detector.quietMsToEnd(), c.steps[i].second) << i;
    }
    EXPECT_EQ(detector.listening(), c.steps.back().second != 0);
  }
}

// Pauses inside an utterance, as the early start asks for them: told once
// when the quiet run reaches the pause, again when speech resumes, never
// before the onset, at the end of the utterance or without watching; and
// the utterance ends exactly where it would unwatched.
TEST(UtteranceDetector, TellsOfPausesWithoutMovingTheEnd) {
  constexpr PauseChange o = PauseChange::kNone;
  constexpr PauseChange P = PauseChange::kBegan;
  constexpr PauseChange R = PauseChange::kResumed;
  const Receive loud = dg(kAtThreshold);
  const Receive quiet = dg(kJustBelow);
  struct PauseCase {
    const char* name;
    SttConfig config;
    int pauseMs;
    std::vector<std::pair<Receive, PauseChange>> steps;
    bool ended;  // after the last step
  };
  const std::vector<PauseCase> cases = {
      {"a pause, speech again, a pause that ends the utterance's quiet run",
       config(10000, 0, 128, 32),
       64,
       {{quiet, o},
        {loud, o},
        {quiet, o},
        {quiet, P},
        {quiet, o},
        {loud, R},
        {loud, o},
        {quiet, o},
        {quiet, P},
        {quiet, o},
        {quiet, o}},
       true},
      {"a pause as long as the quiet run is the end, not a pause",
       config(10000, 0, 64, 32),
       64,
       {{loud, o}, {quiet, o}, {quiet, o}},
       true},
      {"an ignored receive neither begins nor ends one",
       config(10000, 0, 200, 32),
       32,
       {{loud, o}, {failedReceive(), o}, {quiet, P}, {failedReceive(), o}, {loud, R}},
       false},
      {"the window's last datagram is no pause",
       config(96, 0, 200, 32),
       64,
       {{loud, o}, {quiet, o}, {quiet, o}},
       true},
      {"not watched",
       config(10000, 0, 128, 32),
       0,
       {{loud, o}, {quiet, o}, {quiet, o}, {loud, o}},
       false},
  };
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream printed;
    std::ostringstream printedUnwatched;
    UtteranceDetector detector(c.config, printed);
    UtteranceDetector unwatched(c.config, printedUnwatched);
    detector.watchPauses(c.pauseMs);
    std::size_t lastForetold = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      ASSERT_TRUE(detector.listening()) << i;
      const Receive& r = c.steps[i].first;
      detector.feed(r.bytes.data(), r.received);
      unwatched.feed(r.bytes.data(), r.received);
      EXPECT_EQ(detector.pauseChange(), c.steps[i].second) << i;
      if (detector.pauseChange() == PauseChange::kBegan)
        lastForetold = detector.samplesAtQuietEnd();
      EXPECT_EQ(detector.listening(), unwatched.listening()) << i;
    }
    EXPECT_EQ(detector.listening(), !c.ended);
    // The length foretold at the last pause, had the rest been quiet: the
    // very length the utterance ended with.
    if (c.ended && lastForetold > 0) {
      EXPECT_EQ(lastForetold, detector.recording().size());
    }
    EXPECT_EQ(detector.recording(), unwatched.recording());
    EXPECT_EQ(printed.str(), printedUnwatched.str());
  }
}

// A full listening window of datagrams of the sizes robots send, quiet and
// then loud until the window ends, allocates nothing after construction.
TEST(UtteranceDetector, AFullWindowDoesNotAllocate) {
  for (const std::size_t bytes : {2u, 1024u, 1030u, 5120u}) {
    SCOPED_TRACE(bytes);
    std::ostringstream printed;
    printed << kOnset;  // the stream's own buffer is grown here, not while feeding
    printed.str("");
    const SttConfig defaults;
    UtteranceDetector detector(defaults, printed);
    const int16_t* recordingData = detector.recording().data();
    const Receive quiet = dg(bytes, 3);
    const Receive loud = dg(bytes, 3000);
    const std::size_t quietDatagrams = 2 * 16000 * 2 / bytes;  // two seconds
    std::size_t fed = 0;
    const std::size_t before = allocations.load();
    counting = true;
    while (detector.listening()) {
      const Receive& r = fed++ < quietDatagrams ? quiet : loud;
      detector.feed(r.bytes.data(), r.received);
    }
    counting = false;
    EXPECT_EQ(allocations.load(), before);
    EXPECT_EQ(detector.recording().data(), recordingData);
    EXPECT_GE(detector.listeningMs(), defaults.maxRecordMs);
    EXPECT_TRUE(detector.finish());
  }
}

// Noise as a microphone hears it: a standard deviation of `level` of full
// scale.
std::vector<int16_t> noise(std::mt19937& random, double level, std::size_t samples) {
  std::normal_distribution<double> sample(0.0, level * 32768.0);
  std::vector<int16_t> out(samples);
  for (auto& s : out) s = static_cast<int16_t>(std::clamp(sample(random), -32768.0, 32767.0));
  return out;
}

// One stream (a second of a quiet room, 0.6 s of speech, then the quiet room
// again) in datagrams of every size down to one sample: the utterance ends
// by its quiet run, where it ends in the robot's own datagrams, with the
// same recording. Tiny datagrams are timed by their samples and judged on
// the last 10 ms, so the room's noise, whose single samples often pass the
// threshold, is still quiet.
TEST(UtteranceDetector, DatagramsOfAnySizeEndTheUtteranceAlike) {
  std::mt19937 random(11);
  std::vector<int16_t> stream = noise(random, 0.003, 16000);
  const std::vector<int16_t> speech = noise(random, 0.1, 9600);
  stream.insert(stream.end(), speech.begin(), speech.end());
  const std::vector<int16_t> room = noise(random, 0.003, 10 * 16000);
  stream.insert(stream.end(), room.begin(), room.end());
  const SttConfig defaults;
  // Where it ends: the onset at the first sample of speech, then 0.6 s of
  // speech and the quiet run, give or take a datagram and the level window.
  const int endMs = 1000 + 600 + defaults.silenceMs;
  for (const std::size_t samples : {1u, 2u, 15u, 160u, 512u, 2560u}) {
    SCOPED_TRACE(samples);
    std::ostringstream printed;
    UtteranceDetector detector(defaults, printed);
    std::size_t at = 0;
    while (detector.listening() && at < stream.size()) {
      const std::size_t count = std::min(samples, stream.size() - at);
      detector.feed(stream.data() + at, static_cast<ssize_t>(count * 2));
      at += count;
    }
    EXPECT_FALSE(detector.listening());
    const int slackMs = static_cast<int>(samples / 16) + 10;
    EXPECT_NEAR(detector.listeningMs(), endMs, slackMs);
    EXPECT_GE(detector.silenceRunMs(), defaults.silenceMs);
    const std::size_t recorded = detector.recording().size();
    EXPECT_NEAR(static_cast<double>(recorded), (defaults.preRollMs + 600 + defaults.silenceMs) * 16,
                (2 * slackMs + 32) * 16);
    // The recording is the stream's own samples, from the pre-roll on.
    ASSERT_LE(recorded, at);
    EXPECT_TRUE(std::equal(detector.recording().begin(), detector.recording().end(),
                           stream.begin() + static_cast<std::ptrdiff_t>(at - recorded)));
    EXPECT_TRUE(detector.finish());
    EXPECT_EQ(printed.str(), kOnset);
  }
}

// The level as defined: every sample divided by 32768 in single precision,
// the squares summed in double precision.
float referenceLevel(const std::vector<int16_t>& samples) {
  double sum = 0;
  for (const int16_t s : samples) {
    const float x = static_cast<float>(s) / 32768.0f;
    sum += static_cast<double>(x) * static_cast<double>(x);
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

TEST(RmsLevel, EqualsThePerSampleDefinitionToTheBit) {
  std::mt19937 random(7);
  std::vector<std::vector<int16_t>> datagrams = {{-32768},
                                                 {32767},
                                                 std::vector<int16_t>(2560, -32768),
                                                 std::vector<int16_t>(2560, 32767),
                                                 {1, -1, 0},
                                                 std::vector<int16_t>(512, 327)};
  for (const std::size_t count : {1u, 15u, 512u, 515u, 2560u}) {
    for (int scale : {40, 3000, 32768}) {
      std::uniform_int_distribution<int> sample(-scale, scale - 1);
      std::vector<int16_t> d(count);
      for (auto& s : d) s = static_cast<int16_t>(sample(random));
      datagrams.push_back(d);
    }
  }
  for (const auto& d : datagrams) {
    EXPECT_EQ(rmsLevel(d.data(), d.size()), referenceLevel(d)) << "size " << d.size();
  }
  const std::vector<int16_t> full(100, -32768);
  EXPECT_EQ(rmsLevel(full.data(), full.size()), 1.0f);
}

}  // namespace
}  // namespace vesperin
