// The log the benchmark's instant stand-ins keep of their own runs: one line
// "ROLE START END" per run (or per answered request), CLOCK_MONOTONIC
// nanoseconds, so the benchmark can subtract the time spent inside outside
// programs from a turn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesperin::bench {

// Names the log file; unset, nothing is logged.
inline constexpr const char* kStandinLogVariable = "VESPERIN_BENCH_STANDIN_LOG";

struct StandinRun {
  std::string role;  // "whisper-cli", "chat", "piper" or "ffmpeg"
  int64_t start = 0;
  int64_t end = 0;
};

// Appends the run to the log named by kStandinLogVariable in one write.
// Failures are silent: a stand-in must not fail a turn over its log.
void appendStandinRun(const StandinRun& run);

// Every well-formed line of `text`, in order; other lines are passed over.
std::vector<StandinRun> parseStandinLog(const std::string& text);

}  // namespace vesperin::bench
