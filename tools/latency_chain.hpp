// The chain from the end of speech to the robot's first sound, read from the
// node's timing trace (TALVANE_TIMING_LOG, turn_timing.hpp): per turn, the
// moment each stage ended after the last loud datagram, the medians over the
// turns, and a picture of it (one bar per turn, one colour per stage, the
// early start's and an interruption's marks), as SVG.
//
// Pure functions of the trace's text; the program (latency_chain.cpp) reads
// the file and writes the text out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesperin {

// The stages of the chain, in order: each ends at its trace point.
struct ChainStage {
  const char* label;
  const char* point;   // the trace's name of the point that ends it
  const char* colour;  // its colour in the picture
};
const std::vector<ChainStage>& chainStages();

struct ChainTurn {
  int turn = 0;
  // ms after the last loud datagram at which each stage ended; nothing
  // where the turn did not reach it (or the form has no such stage).
  std::vector<std::optional<double>> endsMs;
  std::optional<double> earlyStartedMs;  // the adopted early start
  std::optional<double> interruptedMs;   // a person cut in
};

// The answered turns of `trace` (its lines), in order; lines that are no
// trace lines, and turns without a first sound, are passed over.
std::vector<ChainTurn> readChain(const std::string& trace);

// The table: a row per turn and the medians.
std::string chainTable(const std::vector<ChainTurn>& turns);

// The picture, as SVG text.
std::string chainPicture(const std::vector<ChainTurn>& turns, const std::string& title);

}  // namespace vesperin
