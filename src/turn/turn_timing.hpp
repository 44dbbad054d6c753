// The timing of one conversational turn: its measurement points on the
// monotonic clock, and the two ways they are reported.
//
// The conversation keeps a TurnTimeline, resets it when a turn begins,
// notes the points each engine notes (timing_recorder.hpp) under the turn's
// points below (turnMark) and, when the turn is over, reports them: as the latency a
// person perceives, broken down by stage, in one printed line; and, when
// TALVANE_TIMING_LOG names a file, as one machine-readable trace line per
// turn in which speech was heard:
//
//   turn=3 answered=yes last_loud_datagram=81234567890 recorder_closed=... last_chunk_sent=-
//
// with every point of TurnMark under its turnMarkName, as CLOCK_MONOTONIC
// nanoseconds, "-" where the turn did not reach it; a reply spoken in parts
// adds each part's points, numbered from 1 ("part1_synthesis_started=..."). Marking stores one
// number and never allocates, prints or fails. Pure formatting, and one
// append. Nothing is locked: marks of different points touch different
// places, so the chat's points may come from the reply reader's thread while
// the turn's thread marks the others; the times are read once the reader is
// joined.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/timing_recorder.hpp"
#include "chat/llm.hpp"
#include "listen/stt.hpp"
#include "speak/speech_points.hpp"

namespace vesperin {

// Where each engine's points (its enumeration in stt.hpp, llm.hpp,
// speech_points.hpp) begin among the turn's: speech input, then the chat, then speech output.
template <typename Point>
constexpr std::size_t pointCount() {
  return static_cast<std::size_t>(Point::kCount);
}
constexpr std::size_t turnIndex(SpeechInputPoint point) { return static_cast<std::size_t>(point); }
constexpr std::size_t turnIndex(ChatPoint point) {
  return pointCount<SpeechInputPoint>() + static_cast<std::size_t>(point);
}
constexpr std::size_t turnIndex(SpeechOutputPoint point) {
  return pointCount<SpeechInputPoint>() + pointCount<ChatPoint>() + static_cast<std::size_t>(point);
}

// The points of a turn, in the order a turn passes them: each engine's own
// points under their own names, every one taken from its engine.
enum class TurnMark : std::size_t {
  kLastLoudDatagram = turnIndex(SpeechInputPoint::kLastLoudDatagram),
  kRecorderClosed = turnIndex(SpeechInputPoint::kRecorderClosed),
  kWavWritten = turnIndex(SpeechInputPoint::kWavWritten),
  kRecogniserStarted = turnIndex(SpeechInputPoint::kRecogniserStarted),
  kRecogniserEnded = turnIndex(SpeechInputPoint::kRecogniserEnded),
  kRequestComposed = turnIndex(ChatPoint::kRequestComposed),
  kResponseReceived = turnIndex(ChatPoint::kResponseReceived),
  kReplyExtracted = turnIndex(ChatPoint::kReplyExtracted),
  kFirstText = turnIndex(ChatPoint::kFirstText),
  kFirstPart = turnIndex(ChatPoint::kFirstPart),
  kPiperStarted = turnIndex(SpeechOutputPoint::kPiperStarted),
  kPiperEnded = turnIndex(SpeechOutputPoint::kPiperEnded),
  kFfmpegStarted = turnIndex(SpeechOutputPoint::kFfmpegStarted),
  kFfmpegEnded = turnIndex(SpeechOutputPoint::kFfmpegEnded),
  kResampled = turnIndex(SpeechOutputPoint::kResampled),
  kWavRead = turnIndex(SpeechOutputPoint::kWavRead),
  kFirstChunkAccepted = turnIndex(SpeechOutputPoint::kFirstChunkAccepted),
  kLastChunkSent = turnIndex(SpeechOutputPoint::kLastChunkSent),
  kCount
};

inline constexpr std::size_t kTurnMarkCount = static_cast<std::size_t>(TurnMark::kCount);

// A point added to an engine needs its turn's point here (and its name in
// turn_timing.cpp), or the build stops.
static_assert(kTurnMarkCount == pointCount<SpeechInputPoint>() + pointCount<ChatPoint>() +
                                    pointCount<SpeechOutputPoint>(),
              "every point of every engine is a point of the turn");

// The turn's point for an engine's point.
template <typename Point>
constexpr TurnMark turnMark(Point point) {
  return static_cast<TurnMark>(turnIndex(point));
}

// A time that was never marked.
inline constexpr int64_t kUnmarked = -1;

// The point's name in machine-readable output, such as "last_loud_datagram".
// REQUIRES: mark is not kCount.
const char* turnMarkName(TurnMark mark);

inline constexpr std::size_t kPartPointCount = static_cast<std::size_t>(SpeechPartPoint::kCount);

// The point's name within a part, such as "synthesis_started".
// REQUIRES: point is not kCount.
const char* partPointName(SpeechPartPoint point);

// The most parts of a reply whose points are kept; later parts go unmarked,
// so marking never allocates.
inline constexpr std::size_t kMaxMarkedParts = 64;

// What the trace tells of the early starts of one utterance
// (early_start.hpp): how many were made and dropped, and when (CLOCK_MONOTONIC
// nanoseconds, kUnmarked where there was none).
struct EarlyStartTimes {
  int starts = 0;
  int abandoned = 0;
  int64_t lastStartNs = -1;  // the latest start
  int64_t adoptedNs = -1;    // its adoption
  int64_t abandonedNs = -1;  // the latest start dropped
};

// The marks of one turn: nanoseconds on CLOCK_MONOTONIC, kUnmarked where a
// point was not reached; for a reply spoken in parts, the points of its
// first `partCount` parts.
struct TurnTimes {
  using PartTimes = std::array<int64_t, kPartPointCount>;

  std::array<int64_t, kTurnMarkCount> ns;
  std::array<PartTimes, kMaxMarkedParts> parts;
  std::size_t partCount = 0;
  EarlyStartTimes early;
  // When a person was heard over the reply and it was stopped; kUnmarked
  // in a turn that was not interrupted.
  int64_t interruptedNs = kUnmarked;

  TurnTimes() {
    ns.fill(kUnmarked);
    for (PartTimes& part : parts) part.fill(kUnmarked);
  }
  int64_t at(TurnMark mark) const { return ns[static_cast<std::size_t>(mark)]; }
  bool has(TurnMark mark) const { return at(mark) != kUnmarked; }
};

class TurnTimeline {
 public:
  // Forgets every mark: a new turn begins.
  void reset() {
    marks = TurnTimes();
    partsBegun = 0;
  }

  // Notes that `point` is reached at `ns`; a later mark of the same point
  // replaces the earlier one (the last loud datagram moves on).
  void markAt(TurnMark point, int64_t ns) { marks.ns[static_cast<std::size_t>(point)] = ns; }

  // Notes a point of the part being spoken; kSynthesisStarted begins the
  // next part. Beyond kMaxMarkedParts parts nothing is noted.
  void markPartAt(SpeechPartPoint point, int64_t ns);

  // Takes on the marks of work done for this turn on another timeline (an
  // early start's): every point it reached and every part it began, each
  // replacing this timeline's own.
  void takeMarksOf(const TurnTimes& work);

  // Notes that a person interrupted the reply at `ns`.
  void markInterrupted(int64_t ns) { marks.interruptedNs = ns; }

  // Notes what the early starts of the utterance came to.
  void noteEarlyStarts(const EarlyStartTimes& early) { marks.early = early; }

  const TurnTimes& times() const { return marks; }

 private:
  TurnTimes marks;
  std::size_t partsBegun = 0;  // the parts begun, marked or not
};

// The parts of one turn's perceived latency, in nanoseconds: the silence
// between the end of the user's speech (the last loud datagram received)
// and the robot starting to answer (its first chunk accepted), by stage.
// In a turn whose work started early (an adopted early start, whose stages
// may begin during the quiet run), a stage counts only what of it came after
// the recorder closed, so each part is still the wait the person had for it
// after the silence.
struct LatencyBreakdown {
  int64_t total = 0;          // last loud datagram -> first chunk accepted
  int64_t silence = 0;        // last loud datagram -> recorder closed: the wait for the quiet run
  int64_t recognition = 0;    // recogniser started -> recogniser ended
  int64_t languageModel = 0;  // request composed -> response received: the HTTP exchange
  int64_t synthesis = 0;      // piper started -> ffmpeg ended: synthesis with conversion
  int64_t node = 0;           // the total less the parts above, never below 0
  int64_t lastChunk = 0;      // last loud datagram -> last chunk sent, 0 when not marked
};

// The breakdown of `times`. A part whose start or end was not marked, or
// whose end lies before its start, counts 0 (its time falls to the node's
// remainder). Returns nothing when the total itself cannot be formed that
// way.
std::optional<LatencyBreakdown> latencyBreakdown(const TurnTimes& times);

// "Latency: 1.23 s (silence 0.90, recognition 0.15, language model 0.10,
// synthesis 0.05, node 0.03, last chunk 4.56)\n": seconds with two decimals and a point,
// whatever the locale.
std::string latencyLine(const LatencyBreakdown& latency);

// `ns` as seconds with two decimals, rounded half up: 1234999999 -> "1.23",
// 5000000 -> "0.01". REQUIRES: ns >= 0.
std::string formatSeconds(int64_t ns);

// Names the trace file, a setting of the table (setting_table.cpp); unset or
// empty, no trace is written.
inline constexpr const char* kTimingLogVariable = "TALVANE_TIMING_LOG";

// The words of a trace line besides the points' names, for its readers.
inline constexpr const char* kTraceTurnKey = "turn";
inline constexpr const char* kTraceAnsweredKey = "answered";
inline constexpr const char* kTraceYes = "yes";
inline constexpr const char* kTraceNo = "no";
inline constexpr const char* kTraceNotReached = "-";
inline constexpr const char* kTracePartPrefix = "part";
// Written only for an utterance that had early starts.
// Only in the line of a turn whose reply a person interrupted.
inline constexpr const char* kTraceInterruptedKey = "interrupted";
inline constexpr const char* kTraceEarlyStartsKey = "early_starts";
inline constexpr const char* kTraceEarlyAbandonedKey = "early_abandoned";
inline constexpr const char* kTraceEarlyStartedKey = "early_started";
inline constexpr const char* kTraceEarlyAdoptedKey = "early_adopted";
inline constexpr const char* kTraceEarlyDroppedKey = "early_dropped";

// One line of the trace.
struct TimingRecord {
  int turn = 0;           // the turns that heard speech, counted from 1
  bool answered = false;  // the reply was spoken
  TurnTimes times;
};

// The record as one line, ending with a line feed.
std::string timingTraceLine(const TimingRecord& record);

// Appends `line` to the file at `path` (created when missing) in a single
// write, so a reader never sees half a line. Returns false when the file
// cannot be opened or the line not written whole.
bool appendTimingTrace(const std::string& path, const std::string& line);

}  // namespace vesperin
