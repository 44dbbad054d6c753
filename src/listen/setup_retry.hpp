// The pacing and the reports of repeated attempts to set up the microphone
// stream while they fail (no interface yet, no IPv4 address, a bind or join
// refused). Without it the node would retry at once and write the same line
// thousands of times a second.
//
// Plain bookkeeping: the caller gives the time and writes the texts; nothing
// here blocks or prints. One instance lives as long as the listening does.
#pragma once

#include <cstdint>
#include <string>

namespace vesperin {

// The first pause after a failed set-up, and the longest one.
inline constexpr int64_t kFirstRetryDelayMs = 1000;
inline constexpr int64_t kLongestRetryDelayMs = 5000;
// How often a failure that goes on is reported again.
inline constexpr int64_t kRetryReportIntervalMs = 60000;

class SetupRetry {
 public:
  // A failed attempt at `nowMs` (any monotonic milliseconds) whose set-up
  // wrote `message` (ending in a line feed). Returns what to write to
  // standard error now: the message itself when the failure is new (the
  // first, or another than before); at most once per kRetryReportIntervalMs
  // while the same one goes on, a line with the count of failed attempts and
  // the message; otherwise nothing.
  std::string failed(const std::string& message, int64_t nowMs);

  // How long to wait before the next attempt: kFirstRetryDelayMs after the
  // first failure, doubling with each further one up to kLongestRetryDelayMs.
  // 0 when the last attempt did not fail.
  int64_t delayMs() const { return currentDelayMs; }

  // A successful set-up. Returns the line to write to standard error when
  // attempts had failed before it, otherwise nothing; starts afresh.
  std::string succeeded();

 private:
  std::string lastMessage;
  int64_t failureCount = 0;
  int64_t reportedAtMs = 0;
  int64_t currentDelayMs = 0;
};

}  // namespace vesperin
