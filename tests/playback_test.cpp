// The playback decisions without a robot and without sleeping: the chunk
// plan, the final wait, and the one engine's send-pause-wait sequence of a
// reply of one part and of several, against fakes.
#include "speak/playback.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <stdexcept>

#include "tts_support.hpp"

namespace vesperin {
namespace {

TEST(Playback, ChunkSizes) {
  const std::vector<std::pair<std::size_t, std::vector<std::size_t>>> cases = {
      {0, {}},
      {1, {1}},
      {96000, {96000}},
      {96001, {96000, 1}},
      {192000, {96000, 96000}},
      {200000, {96000, 96000, 8000}},
  };
  for (const auto& [bytes, sizes] : cases) EXPECT_EQ(chunkSizes(bytes), sizes) << bytes;
}

TEST(Playback, AudioLengthAndWait) {
  struct Case {
    std::size_t bytes;
    int64_t elapsedMs;
    int64_t audioMs;
    int64_t waitMs;
  };
  const std::vector<Case> cases = {
      {96000, 40, 3000, 3560},
      {96000, 0, 3000, 3600},
      {96000, 2999, 3000, 601},
      {96000, 3000, 3000, 600},  // sending took as long as the audio
      {96000, 9000, 3000, 600},  // and longer: never below the margin
      {1, 0, 0, 600},
      {31, 0, 0, 600},
      {32, 0, 1, 601},
      {32032, 0, 1000, 1600},  // exact quotient 1001; the double arithmetic gives 1000
      {200000, 2010, 6250, 4840},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audioLengthMs(c.bytes), c.audioMs) << c.bytes;
    EXPECT_EQ(playbackWaitMs(c.bytes, c.elapsedMs), c.waitMs) << c.bytes << " " << c.elapsedMs;
  }
}

// A reply of one part: the part, and the final wait unless it was refused.
bool playWhole(const std::vector<uint8_t>& pcm, const PlaybackIo& io) {
  ReplyPlayback playback(io);
  if (!playback.play(pcm)) return false;
  playback.finish();
  return true;
}

std::string sending(std::size_t index, std::size_t bytes, int32_t code) {
  return "Sending TTS chunk " + std::to_string(index) + ": " + std::to_string(bytes) +
         " bytes\nPlayStream returned " + std::to_string(code) + "\n";
}

std::string finished(int64_t waitMs) {
  return "All TTS chunks submitted\nWaiting " + std::to_string(waitMs) +
         " ms for R1 playback to finish\nTTS playback finished\n";
}

TEST(Playback, SendsPausesAndWaits) {
  struct Case {
    std::size_t bytes;
    std::vector<int32_t> codes;  // the robot's answer to each chunk
    int64_t elapsedMs;
    bool ok;
    std::vector<std::size_t> sent;
    std::vector<int64_t> sleeps;
    std::string out;
    std::string err;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {96000, {0}, 40, true, {96000}, {3560}, sending(0, 96000, 0) + finished(3560), ""},
      {96001, {0, 0}, 1005, true, {96000, 1}, {1000, 2595},
       sending(0, 96000, 0) + sending(1, 1, 0) + finished(2595), ""},
      // The clock stands at 2010 ms: after the first chunk only 990 ms of
      // its audio are left, so the pause ends then.
      {200000, {0, 0, 0}, 2010, true, {96000, 96000, 8000}, {990, 1000, 4840},
       sending(0, 96000, 0) + sending(1, 96000, 0) + sending(2, 8000, 0) + finished(4840), ""},
      {1, {0}, 0, true, {1}, {600}, sending(0, 1, 0) + finished(600), ""},
      {96000, {0}, 4000, true, {96000}, {600}, sending(0, 96000, 0) + finished(600), ""},
      // A refused chunk ends the playback at once: no pause after it, no wait.
      {200000, {0, 0, -3}, 0, false, {96000, 96000, 8000}, {1000, 1000},
       sending(0, 96000, 0) + sending(1, 96000, 0) + sending(2, 8000, -3),
       "PlayStream failed on chunk 2\n"},
      {96001, {17}, 0, false, {96000}, {}, sending(0, 96000, 17), "PlayStream failed on chunk 0\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes, " + std::to_string(c.codes.back()));
    const std::vector<uint8_t> pcm = test::testPcm(c.bytes);
    std::vector<uint8_t> received;
    std::vector<std::size_t> sent;
    std::vector<int64_t> sleeps;
    PlaybackIo io;
    io.playChunk = [&](const std::vector<uint8_t>& chunk) {
      sent.push_back(chunk.size());
      received.insert(received.end(), chunk.begin(), chunk.end());
      return c.codes.at(sent.size() - 1);
    };
    io.sleepMs = [&](int64_t ms) { sleeps.push_back(ms); };
    io.elapsedMs = [&] { return c.elapsedMs; };

    test::CapturedOutput output;
    EXPECT_EQ(playWhole(pcm, io), c.ok);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(sleeps, c.sleeps);
    EXPECT_EQ(output.out(), c.out);
    EXPECT_EQ(output.err(), c.err);
    EXPECT_TRUE(std::equal(received.begin(), received.end(), pcm.begin()));
  }
}

// Plays `parts` as one reply and finishes it; `gapsMs[i]` pass on `clock`
// before part i is handed over, as its synthesis would take.
void playParts(const PlaybackIo& io, const std::vector<std::size_t>& parts,
               const std::vector<int64_t>& gapsMs, int64_t& clock) {
  ReplyPlayback playback(io);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    clock += gapsMs[i];
    EXPECT_TRUE(playback.play(test::testPcm(parts[i])));
  }
  playback.finish();
}

// A stop sends no further chunk. Where the robot can be silenced, that ends
// the playback at once, with no wait; otherwise (no way to silence it, or
// it failed) the wait is shortened to the audio already sent, at most one
// chunk and the margin. The fake clock moves with the sleeps; a sleep that
// the stop comes into ends at the stop, as the node's sleep does, and sleeps
// after it run in full. A reply of several parts (each after the time its
// synthesis takes) ends the same way, and no pause follows a stop that came
// while the robot held a chunk's request.
TEST(Playback, AStopSendsNoFurtherChunkAndSilencesTheRobotOrWaitsForOneChunkAtMost) {
  enum Silence { kCannot, kSilences, kFails };
  struct Case {
    const char* name;
    std::size_t bytes;
    int64_t stopAtMs;
    std::vector<std::size_t> sent;
    std::vector<int64_t> sleeps;  // as asked for
    std::string out;
    Silence silence = kCannot;
    int silenceCalls = 0;
    std::vector<std::size_t> laterParts = {};
    std::vector<int64_t> gapsMs = {};  // before each later part
    int64_t blockMs = 0;               // how long each chunk's request takes
  };
  // The stop here is the turn's alone (the process-wide stop is not
  // requested): an interruption's lines.
  const std::string stopped = "Interrupted: R1 playback stopped\nTTS playback finished\n";
  const std::string unsent = "Interrupted: TTS chunks left unsent: ";
  const auto waited = [](int64_t ms) {
    return "Waiting " + std::to_string(ms) +
           " ms for R1 playback to finish\nTTS playback finished\n";
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"before the first chunk", 192000, 0, {}, {600}, unsent + "2\n" + waited(600)},
      // Two chunks (6 s) sent by 1.5 s: 5.1 s of audio left, cut to 3.6 s.
      {"in the pause after the second chunk", 480000, 1500, {96000, 96000}, {1000, 1000, 3600},
       sending(0, 96000, 0) + sending(1, 96000, 0) + unsent + "3\n" + waited(3600)},
      // The wait of 5.6 s began at 1 s; at 2 s, 4.6 s were left, cut to 3.6 s.
      {"in the final wait", 192000, 2000, {96000, 96000}, {1000, 5600, 3600},
       sending(0, 96000, 0) + sending(1, 96000, 0) + finished(5600)},
      // At 6 s only 0.6 s of the wait were left: they are slept, no more.
      {"late in the final wait", 192000, 6000, {96000, 96000}, {1000, 5600, 600},
       sending(0, 96000, 0) + sending(1, 96000, 0) + finished(5600)},
      {"before the first chunk, nothing to silence", 192000, 0, {}, {},
       unsent + "2\nTTS playback finished\n", kSilences, 0},
      {"in the pause, silenced", 480000, 1500, {96000, 96000}, {1000, 1000},
       sending(0, 96000, 0) + sending(1, 96000, 0) + unsent + "3\n" + stopped, kSilences, 1},
      {"in the final wait, silenced", 192000, 2000, {96000, 96000}, {1000, 5600},
       sending(0, 96000, 0) + sending(1, 96000, 0) + "All TTS chunks submitted\n" +
       "Waiting 5600 ms for R1 playback to finish\n" + stopped, kSilences, 1},
      {"in the pause, silencing fails", 480000, 1500, {96000, 96000}, {1000, 1000, 3600},
       sending(0, 96000, 0) + sending(1, 96000, 0) + unsent + "3\n" + waited(3600), kFails, 1},
      {"in the final wait, silencing fails", 192000, 2000, {96000, 96000}, {1000, 5600, 3600},
       sending(0, 96000, 0) + sending(1, 96000, 0) + finished(5600), kFails, 1},
      {"in the final wait of two parts, silenced", 96000, 2000, {96000, 96000}, {600, 5600},
       sending(0, 96000, 0) + sending(1, 96000, 0) + "All TTS chunks submitted\n" +
       "Waiting 5600 ms for R1 playback to finish\n" + stopped, kSilences, 1, {96000}, {400}},
      {"while the second part is synthesised, silenced", 96000, 200, {96000}, {},
       sending(0, 96000, 0) + unsent + "1\n" + stopped, kSilences, 1, {96000}, {400}},
      {"while the robot holds a chunk, silenced", 192000, 300, {96000}, {},
       sending(0, 96000, 0) + unsent + "1\n" + stopped, kSilences, 1, {}, {}, 4000},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t clock = 0;
    std::vector<std::size_t> sent;
    std::vector<int64_t> sleeps;
    PlaybackIo io;
    io.playChunk = [&](const std::vector<uint8_t>& chunk) {
      sent.push_back(chunk.size());
      clock += c.blockMs;
      return int32_t{0};
    };
    io.stopped = [&] { return clock >= c.stopAtMs; };
    io.sleepMs = [&](int64_t ms) {
      sleeps.push_back(ms);
      const bool stoppedBefore = clock >= c.stopAtMs;
      clock += ms;
      if (!stoppedBefore && clock > c.stopAtMs) clock = c.stopAtMs;
    };
    io.elapsedMs = [&] { return clock; };
    int silenceCalls = 0;
    if (c.silence != kCannot) {
      io.stopPlayback = [&] {
        ++silenceCalls;
        return c.silence == kSilences;
      };
    }

    test::CapturedOutput output;
    std::vector<std::size_t> parts = {c.bytes};
    parts.insert(parts.end(), c.laterParts.begin(), c.laterParts.end());
    std::vector<int64_t> gaps = {0};
    gaps.insert(gaps.end(), c.gapsMs.begin(), c.gapsMs.end());
    playParts(io, parts, gaps, clock);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(sleeps, c.sleeps);
    EXPECT_EQ(output.out(), c.out);
    EXPECT_EQ(output.err(), "");
    EXPECT_EQ(silenceCalls, c.silenceCalls);
  }
}

// A reply in parts, each handed over once it is synthesised (`gapsMs`
// before each part, on the fake clock), is paced as one playback: at least
// the chunk pause between any two chunks, the chunks numbered on, and one
// final wait for audio that starts again when the robot ran out.
TEST(Playback, PartsArePacedAsOnePlayback) {
  struct Case {
    const char* name;
    std::vector<std::size_t> parts;
    std::vector<int64_t> gapsMs;
    std::vector<int64_t> sleeps;
    std::vector<bool> firstOfPart;  // as each accepted chunk was told
    std::string out;
  };
  // clang-format off
  const std::vector<Case> cases = {
      // The second part's chunk waits out the pause; its audio queues behind
      // the first part's 3 s.
      {"queued behind the first", {96000, 96000}, {0, 400}, {600, 5600}, {true, true},
       sending(0, 96000, 0) + sending(1, 96000, 0) + finished(5600)},
      // The robot ran out before the second part: its audio starts anew.
      {"after the robot ran out", {96000, 32000}, {0, 5000}, {1600}, {true, true},
       sending(0, 96000, 0) + sending(1, 32000, 0) + finished(1600)},
      // A part shorter than the pause (a first clause of 0.7 s): the next
      // is sent as its audio ends, not a second after it was sent.
      {"a short part followed without silence", {22400, 96000}, {0, 100}, {600, 3600},
       {true, true}, sending(0, 22400, 0) + sending(1, 96000, 0) + finished(3600)},
      {"three parts, one of two chunks", {32000, 100000, 32000}, {0, 200, 300},
       {800, 1000, 700, 2725}, {true, true, false, true},
       sending(0, 32000, 0) + sending(1, 96000, 0) + sending(2, 4000, 0) +
       sending(3, 32000, 0) + finished(2725)},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t clock = 0;
    std::vector<int64_t> sleeps;
    std::vector<bool> firstOfPart;
    PlaybackIo io;
    io.playChunk = [](const std::vector<uint8_t>&) { return int32_t{0}; };
    io.sleepMs = [&](int64_t ms) {
      sleeps.push_back(ms);
      clock += ms;
    };
    io.elapsedMs = [&] { return clock; };
    std::size_t acceptedBytes = 0;
    io.accepted = [&](const std::vector<uint8_t>& chunk, bool first) {
      firstOfPart.push_back(first);
      acceptedBytes += chunk.size();
    };
    test::CapturedOutput output;
    playParts(io, c.parts, c.gapsMs, clock);
    EXPECT_EQ(sleeps, c.sleeps);
    EXPECT_EQ(firstOfPart, c.firstOfPart);
    std::size_t partBytes = 0;
    for (std::size_t bytes : c.parts) partBytes += bytes;
    EXPECT_EQ(acceptedBytes, partBytes) << "each accepted chunk handed on with its PCM";
    EXPECT_EQ(output.out(), c.out);
    EXPECT_EQ(output.err(), "");
  }
}

// A refused chunk ends the reply: later parts are refused without a word
// and there is no final wait.
TEST(Playback, ARefusedChunkEndsTheReply) {
  PlaybackIo io;
  int calls = 0;
  io.playChunk = [&](const std::vector<uint8_t>&) { return int32_t{++calls == 2 ? 4 : 0}; };
  io.sleepMs = [](int64_t) {};
  io.elapsedMs = [] { return int64_t{0}; };
  test::CapturedOutput output;
  ReplyPlayback playback(io);
  EXPECT_TRUE(playback.play(test::testPcm(10)));
  EXPECT_FALSE(playback.play(test::testPcm(10)));
  EXPECT_FALSE(playback.play(test::testPcm(10)));
  playback.finish();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(output.out(), sending(0, 10, 0) + sending(1, 10, 4));
  EXPECT_EQ(output.err(), "PlayStream failed on chunk 1\n");
}

TEST(Playback, ExceptionOfTheRobotPassesOut) {
  PlaybackIo io;
  io.playChunk = [](const std::vector<uint8_t>&) -> int32_t { throw std::runtime_error("lost"); };
  int sleeps = 0;
  io.sleepMs = [&](int64_t) { ++sleeps; };
  io.elapsedMs = [] { return int64_t{0}; };
  test::CapturedOutput output;
  EXPECT_THROW(playWhole(test::testPcm(100000), io), std::runtime_error);
  EXPECT_EQ(output.out(), "Sending TTS chunk 0: 96000 bytes\n");
  EXPECT_EQ(sleeps, 0);
}

volatile sig_atomic_t alarms = 0;
void onAlarm(int) { alarms = alarms + 1; }

TEST(Playback, SleepGoesOnAfterASignal) {
  struct sigaction action {};
  action.sa_handler = onAlarm;  // no SA_RESTART: the signal interrupts nanosleep
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval timer{};
  timer.it_value.tv_usec = 50000;
  timer.it_interval.tv_usec = 50000;  // several interruptions during the sleep
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

  const auto start = std::chrono::steady_clock::now();
  sleepMilliseconds(300);
  const auto slept = std::chrono::steady_clock::now() - start;

  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_GE(alarms, 2);
  EXPECT_GE(slept, std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace vesperin
