/*
 * Reads the monotonic clock as a single nanosecond count, finds a mark's printed name by its enum
 * position, and hands every caller the same timeline, built on the first call.
 */
#include "turn_timeline.hpp"

#include <time.h>

namespace vesperin {
namespace {

// In the order of TurnMark.
constexpr const char* kMarkNames[kTurnMarkCount] = {
    "last_loud_datagram", "recorder_closed",      "wav_written",       "recogniser_started",
    "recogniser_ended",   "request_composed",     "response_received", "reply_extracted",
    "piper_started",      "piper_ended",          "ffmpeg_started",    "ffmpeg_ended",
    "wav_read",           "first_chunk_accepted",
};

}  // namespace

int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds are widened before multiplying, so the product is formed in 64 bits: 2 s and 5 ns give
  // 2000000005.
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

const char* turnMarkName(TurnMark mark) { return kMarkNames[static_cast<std::size_t>(mark)]; }

TurnTimeline& turnTimeline() {
  static TurnTimeline timeline;
  return timeline;
}

}  // namespace vesperin
