// What the barge-in benchmark makes of a run in the simulated robot's room:
// where the node's recordings lie in the microphone stream the room sent,
// and, for a person who cut into a reply, whether and how fast the robot
// stopped, how much of the person's onset the next recording lacks and how
// long the robot's own voice is still in it, also after the PlayStop.
// Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "room_events.hpp"

namespace vesperin::bench {

// A PlayStop this long after the person's onset still counts as theirs.
inline constexpr int64_t kDetectionWindowNs = 2000000000;

// Median, 95th percentile (nearest rank) and maximum; zeros for no values.
struct Spread {
  std::size_t count = 0;
  int64_t median = 0;
  int64_t p95 = 0;
  int64_t max = 0;
};
Spread spread(std::vector<int64_t> values);

// `ns` in whole milliseconds, as the reports print them.
std::string ms(int64_t ns);
// One report row: `name`, then the median, p95 and maximum of `values`
// (each `unitNs` nanoseconds) in ms and their count, or "(none)".
void printSpread(const char* name, const std::vector<int64_t>& values, int64_t unitNs);

// Where `recording` first lies whole in `stream`, sample for sample,
// starting at or after `from`; nothing when it does not (an empty recording
// is nowhere).
std::optional<int64_t> locate(const std::vector<int16_t>& stream,
                              const std::vector<int16_t>& recording, int64_t from = 0);

// A recording the node handed to the recogniser, placed in the stream.
struct RecordingSpan {
  int64_t offset = 0;   // its first sample's place in the stream
  int64_t samples = 0;  // its length
};

struct Interruption {
  bool detected = false;        // a PlayStop within kDetectionWindowNs after the onset
  int64_t latencyNs = -1;       // the person's onset to that PlayStop
  bool recorded = false;        // a recording overlaps the person's utterance
  int64_t missingOnsetMs = -1;  // of the onset, what lies before the recording's start
  int64_t robotVoiceMs = -1;    // of the recording, what the robot's direct echo still fills
  int64_t afterStopMs = -1;     // of that, what lies after the PlayStop (-1: none)
};

// The person's utterance `voice` said into reply `reply`; `events` are the
// room's events of the round (its stops and ends), `recordings` every
// recording placed in the stream, in order. The recording taken is the
// first that ends after the onset and starts before the utterance's end.
Interruption analyseInterruption(const robot_sim::RoomEvent& voice, int reply,
                                 const std::vector<robot_sim::RoomEvent>& events,
                                 const std::vector<RecordingSpan>& recordings);

}  // namespace vesperin::bench
