// The machine-readable trace of every turn's measurement points, for
// benchmarks and for finding where a slow turn spent its time.
//
// When the environment variable VESPERIN_TIMING_LOG names a file, the
// conversation appends one line per turn in which speech was heard:
//
//   turn=3 answered=yes last_loud_datagram=81234567890 recorder_closed=... first_chunk_accepted=-
//
// with every point of TurnMark under its turnMarkName, as CLOCK_MONOTONIC
// nanoseconds, "-" where the turn did not reach it. Pure formatting and
// parsing, and one append.
#pragma once

#include <optional>
#include <string>

#include "turn_timeline.hpp"

namespace vesperin {

// Names the trace file; unset or empty, no trace is written.
inline constexpr const char* kTimingLogVariable = "VESPERIN_TIMING_LOG";

// One line of the trace.
struct TimingRecord {
  int turn = 0;           // the turns that heard speech, counted from 1
  bool answered = false;  // the reply was spoken
  TurnTimes times;
};

// The record as one line, ending with a line feed.
std::string timingTraceLine(const TimingRecord& record);

// The record that timingTraceLine wrote, its line feed optional. Names it
// does not know are passed over, and a point it does not find stays
// unmarked, so readers of older or newer traces still get what both know.
// Returns nothing when the line has no turn number or holds a value that is
// not a number (or "-").
std::optional<TimingRecord> parseTimingTraceLine(const std::string& line);

// Appends `line` to the file at `path` (created when missing) in a single
// write, so a reader never sees half a line. Returns false when the file
// cannot be opened or the line not written whole.
bool appendTimingTrace(const std::string& path, const std::string& line);

}  // namespace vesperin
