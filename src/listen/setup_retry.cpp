/*
 * Counts failures in a row, stretches the pause between attempts and picks which failures are
 * worth a line; succeeded() wipes that state, so the next failure counts as new again.
 */
#include "listen/setup_retry.hpp"

#include <algorithm>

namespace vesperin {
namespace {

constexpr const char* kStillFailing = "Microphone stream still not set up after ";
constexpr const char* kSetUpAgain = "Microphone stream set up again after ";

std::string failedAttempts(int64_t count) {
  return std::to_string(count) + (count == 1 ? " failed attempt" : " failed attempts");
}

}  // namespace

std::string SetupRetry::failed(const std::string& message, int64_t nowMs) {
  ++failureCount;
  // The pauses run 1000, 2000, 4000 and then 5000 ms, as the doubled 8000 is capped.
  currentDelayMs =
      currentDelayMs == 0 ? kFirstRetryDelayMs : std::min(currentDelayMs * 2, kLongestRetryDelayMs);
  if (failureCount == 1 || message != lastMessage) {
    lastMessage = message;
    reportedAtMs = nowMs;
    return message;
  }
  if (nowMs - reportedAtMs < kRetryReportIntervalMs) return "";
  reportedAtMs = nowMs;
  return kStillFailing + failedAttempts(failureCount) + ": " + message;
}

std::string SetupRetry::succeeded() {
  // Taken before the reset below sets it to zero.
  const int64_t failures = failureCount;
  *this = SetupRetry();
  if (failures == 0) return "";
  return kSetUpAgain + failedAttempts(failures) + "\n";
}

}  // namespace vesperin
