// The latency a person perceives in one turn, and the line the conversation
// prints about it: the silence between the end of the user's speech (the
// last loud datagram received) and the robot starting to answer (its first
// chunk accepted), broken down by stage. Pure functions of a turn's marks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "turn_timeline.hpp"

namespace vesperin {

// The parts of one turn's perceived latency, in nanoseconds.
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

}  // namespace vesperin
