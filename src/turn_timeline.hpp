// The measurement points of one conversational turn, on the monotonic clock.
//
// The engines mark the moments that make up a turn's latency (the last loud
// datagram, the recorder closing, each outside program starting and ending,
// the HTTP exchange, the first chunk the robot accepted) in one process-wide
// timeline; the conversation resets it when a turn begins and reads it when
// the turn is over. Marking stores one number and never allocates, prints or
// fails, so it may sit in the receive loop. Times are CLOCK_MONOTONIC
// nanoseconds, the clock that std::chrono::steady_clock reads here, so other
// processes on the machine can compare them with their own.
//
// Single-threaded, like the voice node: nothing is locked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

// Nanoseconds on CLOCK_MONOTONIC.
int64_t monotonicNanoseconds();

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
  void reset() { times_ = TurnTimes(); }

  // Notes that `mark` is reached now, or at `ns`; a later mark of the same
  // point replaces the earlier one (the last loud datagram moves on).
  void mark(TurnMark mark) { markAt(mark, monotonicNanoseconds()); }
  void markAt(TurnMark mark, int64_t ns) { times_.ns[static_cast<std::size_t>(mark)] = ns; }

  // Notes `mark` now only when it is not marked yet in this turn.
  void markFirst(TurnMark mark) {
    if (!times_.has(mark)) this->mark(mark);
  }

  const TurnTimes& times() const { return times_; }

 private:
  TurnTimes times_;
};

// The timeline of the process, which the engines mark and the conversation
// reads.
TurnTimeline& turnTimeline();

}  // namespace vesperin
