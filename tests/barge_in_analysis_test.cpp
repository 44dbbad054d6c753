// The barge-in benchmark's arithmetic: placing a recording in the stream the
// room sent, and what an interruption's PlayStop and the next recording say.
#include "barge_in_analysis.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "room_events.hpp"

namespace vesperin::bench {
namespace {

// A line that does not parse fails the test but still yields a default event, so the remaining
// checks run.
robot_sim::RoomEvent event(const std::string& line) {
  const auto parsed = robot_sim::parseRoomEvent(line);
  EXPECT_TRUE(parsed) << line;
  return parsed.value_or(robot_sim::RoomEvent{});
}

// The values go in descending, so the ranks hold only if spread orders them: of 20, the median is
// the 10th and p95 the 19th (0.95 * 20). A single value is its own p95.
TEST(BargeInAnalysis, SpreadTakesTheNearestRank) {
  std::vector<int64_t> values;
  for (int64_t v = 1; v <= 20; ++v) values.push_back(21 - v);
  const Spread s = spread(values);
  EXPECT_EQ(s.count, 20u);
  EXPECT_EQ(s.median, 10);
  EXPECT_EQ(s.p95, 19);
  EXPECT_EQ(s.max, 20);
  EXPECT_EQ(spread({}).count, 0u);
  EXPECT_EQ(spread({7}).p95, 7);
}

TEST(BargeInAnalysis, ARecordingIsFoundSampleForSample) {
  // Noise, as the room adds it, and the same stretch again further on.
  std::vector<int16_t> stream;
  uint32_t seed = 7;
  for (int i = 0; i < 1000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The shift leaves 10 bits, 0 to 1023, so the 5000 sought below cannot occur in the stream.
    stream.push_back(static_cast<int16_t>(seed >> 22));
  }
  const std::vector<int16_t> part(stream.begin() + 300, stream.begin() + 400);
  std::copy(part.begin(), part.end(), stream.begin() + 700);
  EXPECT_EQ(locate(stream, part), 300);
  // The third argument is the first position tried: 301 skips the match at 300, and 701 skips the
  // copy at 700 too.
  EXPECT_EQ(locate(stream, part, 301), 700);
  EXPECT_FALSE(locate(stream, part, 701));
  EXPECT_FALSE(locate(stream, {}));
  EXPECT_FALSE(locate(stream, {5000}));
}

struct CutInCase {
  const char* name;
  std::vector<std::string> events;
  std::vector<RecordingSpan> recordings;
  Interruption expected;
};

TEST(BargeInAnalysis, AnInterruptionIsTheStopAfterTheOnsetAndTheRecordingThatHoldsIt) {
  // The person's onset at sample 32000 (2 s), heard at 2e9 ns; the
  // utterance ends at 48000.
  const robot_sim::RoomEvent voice = event(
      "voice 2 start_ns=1900000000 offset=30400 onset_ns=2000000000 onset_offset=32000 "
      "end_offset=48000 gain_db=0.0 name=cut.wav");
  // 16 samples make 1 ms. This stop comes 250 ms after the onset, which is offset 32000 + 4000 =
  // 36000, just where the echo ends, so nothing is left after the stop.
  const std::string stop = "stop reply=3 at_ns=2250000000 echo_end_offset=36000";
  const std::string ended = "ended reply=3 echo_end_offset=36000";
  // Same stop time, but the echo runs 8000 samples past 36000: the 500 ms expected as afterStopMs.
  const std::string lateStop = "stop reply=3 at_ns=2250000000 echo_end_offset=44000";
  // A span is its first sample and its length. Robot voice counts from the recording's start to
  // the echo's end: (36000 - 30400) / 16 = 350 ms, or 170 ms from 33280. A start at 33280 misses
  // (33280 - 32000) / 16 = 80 ms of the onset. In the last case the span starts at 50000, past the
  // utterance's end at 48000, so its three measures stay -1.
  const std::vector<CutInCase> cases = {
      {"stopped in 250 ms; recorded from 100 ms before the onset",
       {stop, ended},
       {{10000, 5000}, {30400, 20000}},
       {true, 250000000, true, 0, 350, 0}},
      {"the echo 500 ms late after the speaker goes on after the stop",
       {lateStop, "ended reply=3 echo_end_offset=44000"},
       {{30400, 20000}},
       {true, 250000000, true, 0, 850, 500}},
      {"recorded from 80 ms after the onset",
       {stop, ended},
       {{33280, 20000}},
       {true, 250000000, true, 80, 170, 0}},
      {"a stop before the onset, or of another reply, is not the person's",
       {"stop reply=3 at_ns=1500000000 echo_end_offset=28000", "stop reply=2 at_ns=2100000000",
        "ended reply=3 echo_end_offset=28000"},
       {{40000, 9000}},
       {false, -1, true, 500, 0, 0}},
      {"the chunks a stop dropped end, empty, after the stop's echo",
       {stop, "ended reply=3 echo_end_offset=90000"},
       {{30400, 20000}},
       {true, 250000000, true, 0, 350, 0}},
      {"too late to count, and no recording of it",
       {"stop reply=3 at_ns=4500000000", ended},
       {{50000, 9000}},
       {false, -1, false, -1, -1, -1}},
  };
  for (const CutInCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<robot_sim::RoomEvent> events;
    for (const std::string& line : c.events) events.push_back(event(line));
    // The 3 is the reply being interrupted, which is why the stop of reply 2 does not count even
    // though it follows the onset.
    const Interruption got = analyseInterruption(voice, 3, events, c.recordings);
    EXPECT_EQ(got.detected, c.expected.detected);
    EXPECT_EQ(got.latencyNs, c.expected.latencyNs);
    EXPECT_EQ(got.recorded, c.expected.recorded);
    EXPECT_EQ(got.missingOnsetMs, c.expected.missingOnsetMs);
    EXPECT_EQ(got.robotVoiceMs, c.expected.robotVoiceMs);
    EXPECT_EQ(got.afterStopMs, c.expected.afterStopMs);
  }
}

}  // namespace
}  // namespace vesperin::bench
