// The timing of a turn: the per-turn latency line (its parts, the remainder
// left to the node, and the formatting of seconds), the timeline the
// engines' points are noted on, and appending the trace to its file.
#include "turn/turn_timing.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

namespace vesperin {
namespace {

using Marks = std::map<TurnMark, int64_t>;  // milliseconds since an arbitrary start

// Nanoseconds in a millisecond: the cases are written in milliseconds, the marks are kept in
// nanoseconds.
constexpr int64_t kMs = 1000000;
// Far enough from zero that the negative marks in the cases, down to -5000 ms, still become
// positive times.
constexpr int64_t kStart = 7200000 * kMs;  // two hours after boot

// A mark absent from the map keeps the value a fresh TurnTimes gives it, which is how a case says
// that the point was never reached.
TurnTimes timesOf(const Marks& marks) {
  TurnTimes times;
  for (const auto& [mark, ms] : marks) times.ns[static_cast<std::size_t>(mark)] = kStart + ms * kMs;
  return times;
}

// A whole turn; the cases below take marks out or move them.
const Marks kWholeTurn = {
    {TurnMark::kLastLoudDatagram, 0},    {TurnMark::kRecorderClosed, 928},
    {TurnMark::kWavWritten, 929},        {TurnMark::kRecogniserStarted, 930},
    {TurnMark::kRecogniserEnded, 1080},  {TurnMark::kRequestComposed, 1081},
    {TurnMark::kResponseReceived, 1181}, {TurnMark::kReplyExtracted, 1182},
    {TurnMark::kPiperStarted, 1183},     {TurnMark::kPiperEnded, 1203},
    {TurnMark::kFfmpegStarted, 1204},    {TurnMark::kFfmpegEnded, 1233},
    {TurnMark::kWavRead, 1234},          {TurnMark::kFirstChunkAccepted, 1263},
    {TurnMark::kLastChunkSent, 4263},
};

// Takes the marks by value, so kWholeTurn stays as it is for the next case; a mark already there
// is overwritten, a new one is added.
Marks with(Marks marks, const Marks& changes) {
  for (const auto& [mark, ms] : changes) marks[mark] = ms;
  return marks;
}

// Also works on a copy. Erasing a mark that isn't there does nothing.
Marks without(Marks marks, std::initializer_list<TurnMark> gone) {
  for (TurnMark mark : gone) marks.erase(mark);
  return marks;
}

// Each case goes from marks to times to breakdown to line, and the whole text is compared. The
// node's share is not measured: it is what remains of the time from the last loud datagram to the
// first accepted chunk once the other parts are taken off.
TEST(LatencyReport, LinePerTurn) {
  struct Case {
    const char* name;
    Marks marks;
    std::string line;           // empty: no line at all
    bool adoptedEarly = false;  // the work started at a pause and was adopted
  };
  // Whole turn, in milliseconds: silence 928 - 0, recognition 1080 - 930 = 150, language model
  // 1181 - 1081 = 100, synthesis 1233 - 1183 = 50 from Piper's start to ffmpeg's end. The node
  // gets 1263 - 928 - 150 - 100 - 50 = 35, printed 0.04. Each figure is rounded by itself, so the
  // printed parts add up to 1.27 beside a total of 1.26. The last chunk is counted from the last
  // loud datagram too, and is no part of the total.
  const std::vector<Case> cases = {
      {"whole turn; 35 ms of the node's own round half up", kWholeTurn,
       "Latency: 1.26 s (silence 0.93, recognition 0.15, language model 0.10, synthesis 0.05, "
       "node 0.04, last chunk 4.26)\n"},
      {"recogniser never ended: its time is the node's",
       without(kWholeTurn, {TurnMark::kRecogniserEnded}),
       "Latency: 1.26 s (silence 0.93, recognition 0.00, language model 0.10, synthesis 0.05, "
       "node 0.19, last chunk 4.26)\n"},
      {"a part whose end lies before its start counts nothing",
       with(kWholeTurn, {{TurnMark::kRequestComposed, 1190}}),
       "Latency: 1.26 s (silence 0.93, recognition 0.15, language model 0.00, synthesis 0.05, "
       "node 0.14, last chunk 4.26)\n"},
      {"parts longer than the whole leave the node nothing, never less",
       with(kWholeTurn, {{TurnMark::kPiperStarted, -5000}}),
       "Latency: 1.26 s (silence 0.93, recognition 0.15, language model 0.10, synthesis 6.23, "
       "node 0.00, last chunk 4.26)\n"},
      {"synthesis without conversion is not measured",
       without(kWholeTurn, {TurnMark::kFfmpegEnded}),
       "Latency: 1.26 s (silence 0.93, recognition 0.15, language model 0.10, synthesis 0.00, "
       "node 0.09, last chunk 4.26)\n"},
      {"only the two ends",
       Marks{{TurnMark::kLastLoudDatagram, 0}, {TurnMark::kFirstChunkAccepted, 1999}},
       "Latency: 2.00 s (silence 0.00, recognition 0.00, language model 0.00, synthesis 0.00, "
       "node 2.00, last chunk 0.00)\n"},
      {"an early start: each stage counts only after the silence, none before it",
       with(kWholeTurn, {{TurnMark::kRecogniserStarted, 300},
                         {TurnMark::kRecogniserEnded, 450},
                         {TurnMark::kRequestComposed, 451},
                         {TurnMark::kResponseReceived, 1000}}),
       "Latency: 1.26 s (silence 0.93, recognition 0.00, language model 0.07, synthesis 0.05, "
       "node 0.21, last chunk 4.26)\n",
       true},
      {"no first chunk", without(kWholeTurn, {TurnMark::kFirstChunkAccepted}), ""},
      {"no loud datagram", without(kWholeTurn, {TurnMark::kLastLoudDatagram}), ""},
      {"first chunk before the end of speech",
       with(kWholeTurn, {{TurnMark::kFirstChunkAccepted, -1}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TurnTimes times = timesOf(c.marks);
    // The fourth value equals the recorder's closing at 928 ms. Recognition, 300 to 450, lies
    // wholly before that and counts nothing; the language model, 451 to 1000, counts from 928 on:
    // 72 ms, printed 0.07. The node is left 1263 - 928 - 72 - 50 = 213 ms.
    if (c.adoptedEarly) times.early = {1, 0, kStart, kStart + 928 * kMs, -1};
    const auto latency = latencyBreakdown(times);
    // An empty expected line stands for no breakdown at all: one of the two ends is missing, or
    // the first chunk comes before the last loud datagram.
    ASSERT_EQ(latency.has_value(), !c.line.empty());
    if (latency) {
      EXPECT_EQ(latencyLine(*latency), c.line);
    }
  }
}

TEST(LatencyReport, SecondsWithTwoDecimals) {
  // Half a hundredth, 5 ms, rounds up, and one nanosecond less rounds down. Rounding carries into
  // the whole seconds (59.995 gives 60.00), and long times stay in seconds.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0.00"},
      {4999999, "0.00"},
      {5000000, "0.01"},
      {90000000, "0.09"},
      {1234999999, "1.23"},
      {1235000000, "1.24"},
      {59995000000, "60.00"},
      {3600000000000, "3600.00"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(formatSeconds(ns), text) << ns;
}

TEST(TurnTimeline, MarksOfOneTurn) {
  TurnTimeline timeline;
  EXPECT_FALSE(timeline.times().has(TurnMark::kLastLoudDatagram));
  timeline.markAt(TurnMark::kLastLoudDatagram, 10);
  timeline.markAt(TurnMark::kLastLoudDatagram, 20);  // a later loud datagram replaces it
  EXPECT_EQ(timeline.times().at(TurnMark::kLastLoudDatagram), 20);

  timeline.reset();
  // Goes through the marks by number, so those never set above are checked as well.
  for (std::size_t i = 0; i < kTurnMarkCount; ++i) {
    EXPECT_FALSE(timeline.times().has(static_cast<TurnMark>(i)))
        << turnMarkName(static_cast<TurnMark>(i));
  }
}

// The marks of work done on a timeline of its own (an early start's) join
// the turn's: the points it reached, its parts after the turn's own.
TEST(TurnTimeline, TakesOnTheMarksOfWorkDoneApart) {
  TurnTimeline turn;
  turn.markAt(TurnMark::kLastLoudDatagram, 10);
  turn.markAt(TurnMark::kRecorderClosed, 20);
  TurnTimeline work;
  // Earlier than the turn's recorder closing at 20, as work begun during a pause is.
  work.markAt(TurnMark::kRecogniserStarted, 15);
  work.markPartAt(SpeechPartPoint::kSynthesisStarted, 30);
  work.markPartAt(SpeechPartPoint::kSynthesisEnded, 40);
  // Only points the work reached are taken on: it has no loud datagram of its own, and the turn's
  // 10 must survive that.
  turn.takeMarksOf(work.times());
  EXPECT_EQ(turn.times().at(TurnMark::kLastLoudDatagram), 10);
  EXPECT_EQ(turn.times().at(TurnMark::kRecogniserStarted), 15);
  EXPECT_FALSE(turn.times().has(TurnMark::kRecogniserEnded));
  ASSERT_EQ(turn.times().partCount, 1u);
  EXPECT_EQ(turn.times().parts[0][1], 40);
  // A part begun afterwards gets the next slot and leaves the one taken on alone.
  turn.markPartAt(SpeechPartPoint::kSynthesisStarted, 50);
  EXPECT_EQ(turn.times().partCount, 2u);
}

TEST(TurnTimeline, MarksOfEachPart) {
  TurnTimeline timeline;
  timeline.markPartAt(SpeechPartPoint::kFirstChunkAccepted, 5);  // no part begun: nothing
  EXPECT_EQ(timeline.times().partCount, 0u);
  // A synthesis start opens a new part; the other points go to the part opened last.
  for (int64_t part = 0; part < 2; ++part) {
    timeline.markPartAt(SpeechPartPoint::kSynthesisStarted, 100 * part + 1);
    timeline.markPartAt(SpeechPartPoint::kSynthesisEnded, 100 * part + 2);
  }
  // Lands in the second part only, so the first keeps its third place unmarked.
  timeline.markPartAt(SpeechPartPoint::kFirstChunkAccepted, 103);
  const TurnTimes& times = timeline.times();
  ASSERT_EQ(times.partCount, 2u);
  EXPECT_EQ(times.parts[0], (TurnTimes::PartTimes{1, 2, kUnmarked, kUnmarked}));
  EXPECT_EQ(times.parts[1], (TurnTimes::PartTimes{101, 102, 103, kUnmarked}));

  // Parts beyond the kept ones go unmarked; the kept ones stay.
  for (std::size_t part = 2; part < kMaxMarkedParts + 3; ++part) {
    timeline.markPartAt(SpeechPartPoint::kSynthesisStarted, 7);
  }
  // Belongs to a part that was not kept, so it must not slip into the last kept one.
  timeline.markPartAt(SpeechPartPoint::kFirstChunkAccepted, 9);
  EXPECT_EQ(timeline.times().partCount, kMaxMarkedParts);
  EXPECT_EQ(timeline.times().parts[kMaxMarkedParts - 1][2], kUnmarked);
  EXPECT_EQ(timeline.times().parts[1], (TurnTimes::PartTimes{101, 102, 103, kUnmarked}));

  timeline.reset();
  EXPECT_EQ(timeline.times().partCount, 0u);
  // After a reset the parts fill from the first slot again.
  timeline.markPartAt(SpeechPartPoint::kSynthesisStarted, 8);
  EXPECT_EQ(timeline.times().parts[0][0], 8);
}

TEST(TimingTrace, AppendsWholeLines) {
  // A writable array, because mkdtemp puts the generated name in place of the X's.
  char dir[] = "/tmp/turn_timing_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/trace.log";
  // The first call has to create the file, the second to add to it without truncating.
  EXPECT_TRUE(appendTimingTrace(path, "turn=1\n"));
  EXPECT_TRUE(appendTimingTrace(path, "turn=2\n"));
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "turn=1\nturn=2\n");
  // A directory that doesn't exist is not created; the append reports failure.
  EXPECT_FALSE(appendTimingTrace(std::string(dir) + "/missing/trace.log", "turn=1\n"));
  // The file goes first, since rmdir removes only an empty directory.
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace vesperin
