// The timing of one conversational turn: its measurement points on the
// monotonic clock, and the two ways they are reported.
//
// The conversation keeps a TurnTimeline, resets it when a turn begins,
// maps the points each engine notes (timing_recorder.hpp) onto the turn's
// points below and, when the turn is over, reports them: as the latency a
// person perceives, broken down by stage, in one printed line; and, when
// VESPERIN_TIMING_LOG names a file, as one machine-readable trace line per
// turn in which speech was heard:
//
//   turn=3 answered=yes last_loud_datagram=81234567890 recorder_closed=... first_chunk_accepted=-
//
// with every point of TurnMark under its turnMarkName, as CLOCK_MONOTONIC
// nanoseconds, "-" where the turn did not reach it. Marking stores one
// number and never allocates, prints or fails. Pure formatting, and one
// append. Single-threaded: nothing is locked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "timing_recorder.hpp"

namespace vesperin {

// The points of a turn, in the order a turn passes them.
enum class TurnMark : std::size_t {
  kLastLoudDatagram,    // the latest datagram at or above the threshold was received
  kRecorderClosed,      // the listening loop ended the utterance
  kWavWritten,          // the recording is on disk
  kRecogniserStarted,   // just before the recogniser is started
  kRecogniserEnded,     // the recogniser has been waited for
  kRequestComposed,     // the request body is ready to be posted
  kResponseReceived,    // the HTTP exchange is complete
  kReplyExtracted,      // the reply text is out of the answer
  kPiperStarted,        // just before piper is started
  kPiperEnded,          // piper has been waited for
  kFfmpegStarted,       // just before ffmpeg is started
  kFfmpegEnded,         // ffmpeg has been waited for
  kWavRead,             // the converted speech is in memory
  kFirstChunkAccepted,  // the robot accepted the first chunk of the reply
  kCount
};

inline constexpr std::size_t kTurnMarkCount = static_cast<std::size_t>(TurnMark::kCount);

// A time that was never marked.
inline constexpr int64_t kUnmarked = -1;

// The point's name in machine-readable output, such as "last_loud_datagram".
// REQUIRES: mark is not kCount.
const char* turnMarkName(TurnMark mark);

// The marks of one turn: nanoseconds on CLOCK_MONOTONIC, kUnmarked where a
// point was not reached.
struct TurnTimes {
  std::array<int64_t, kTurnMarkCount> ns;

  TurnTimes() { ns.fill(kUnmarked); }
  int64_t at(TurnMark mark) const { return ns[static_cast<std::size_t>(mark)]; }
  bool has(TurnMark mark) const { return at(mark) != kUnmarked; }
};

class TurnTimeline {
 public:
  // Forgets every mark: a new turn begins.
  void reset() { marks = TurnTimes(); }

  // Notes that `point` is reached now, or at `ns`; a later mark of the same
  // point replaces the earlier one (the last loud datagram moves on).
  void mark(TurnMark point) { markAt(point, monotonicNanoseconds()); }
  void markAt(TurnMark point, int64_t ns) { marks.ns[static_cast<std::size_t>(point)] = ns; }

  // Notes `point` now only when it is not marked yet in this turn.
  void markFirst(TurnMark point) {
    if (!marks.has(point)) mark(point);
  }

  const TurnTimes& times() const { return marks; }

 private:
  TurnTimes marks;
};

// The parts of one turn's perceived latency, in nanoseconds: the silence
// between the end of the user's speech (the last loud datagram received)
// and the robot starting to answer (its first chunk accepted), by stage.
struct LatencyBreakdown {
  int64_t total = 0;          // last loud datagram -> first chunk accepted
  int64_t silence = 0;        // last loud datagram -> recorder closed: the wait for the quiet run
  int64_t recognition = 0;    // recogniser started -> recogniser ended
  int64_t languageModel = 0;  // request composed -> response received: the HTTP exchange
  int64_t synthesis = 0;      // piper started -> ffmpeg ended: synthesis with conversion
  int64_t node = 0;           // the total less the parts above, never below 0
};

// The breakdown of `times`. A part whose start or end was not marked, or
// whose end lies before its start, counts 0 (its time falls to the node's
// remainder). Returns nothing when the total itself cannot be formed that
// way.
std::optional<LatencyBreakdown> latencyBreakdown(const TurnTimes& times);

// "Latency: 1.23 s (silence 0.90, recognition 0.15, language model 0.10,
// synthesis 0.05, node 0.03)\n": seconds with two decimals and a point,
// whatever the locale.
std::string latencyLine(const LatencyBreakdown& latency);

// `ns` as seconds with two decimals, rounded half up: 1234999999 -> "1.23",
// 5000000 -> "0.01". REQUIRES: ns >= 0.
std::string formatSeconds(int64_t ns);

// Names the trace file; unset or empty, no trace is written.
inline constexpr const char* kTimingLogVariable = "VESPERIN_TIMING_LOG";

// The words of a trace line besides the points' names, for its readers.
inline constexpr const char* kTraceTurnKey = "turn";
inline constexpr const char* kTraceAnsweredKey = "answered";
inline constexpr const char* kTraceYes = "yes";
inline constexpr const char* kTraceNo = "no";
inline constexpr const char* kTraceNotReached = "-";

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
