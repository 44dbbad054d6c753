/*
 * Tracks a run of failed setups: how long to wait before the next try, and which failures deserve
 * a message.
 */
#include "setup_retry.hpp"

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
  ++failures_;
  // Doubles from kFirstRetryDelayMs up to the cap; 0 marks a fresh run.
  delayMs_ = delayMs_ == 0 ? kFirstRetryDelayMs : std::min(delayMs_ * 2, kLongestRetryDelayMs);
  // A changed message is reported at once and restarts the interval; a repeated one yields ""
  // until the interval has passed.
  if (failures_ == 1 || message != message_) {
    message_ = message;
    reportedAtMs_ = nowMs;
    return message;
  }
  if (nowMs - reportedAtMs_ < kRetryReportIntervalMs) return "";
  reportedAtMs_ = nowMs;
  return kStillFailing + failedAttempts(failures_) + ": " + message;
}

std::string SetupRetry::succeeded() {
  // Saved first, because the reset clears the count along with the delay.
  const int64_t failures = failures_;
  *this = SetupRetry();
  if (failures == 0) return "";
  return kSetUpAgain + failedAttempts(failures) + "\n";
}

}  // namespace vesperin
