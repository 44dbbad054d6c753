#include "setup_retry.hpp"

#include <algorithm>

namespace vesperin {
namespace {

constexpr const char* kStillFailing = "Microphone stream still not set up after ";
constexpr const char* kFailedAttempts = " failed attempts: ";
constexpr const char* kSetUpAgain = "Microphone stream set up again after ";
constexpr const char* kFailedAttemptsEnd = " failed attempts\n";

}  // namespace

std::string SetupRetry::failed(const std::string& message, int64_t nowMs) {
  ++failures_;
  delayMs_ = delayMs_ == 0 ? kFirstRetryDelayMs : std::min(delayMs_ * 2, kLongestRetryDelayMs);
  if (failures_ == 1 || message != message_) {
    message_ = message;
    reportedAtMs_ = nowMs;
    return message;
  }
  if (nowMs - reportedAtMs_ < kRetryReportIntervalMs) return "";
  reportedAtMs_ = nowMs;
  return kStillFailing + std::to_string(failures_) + kFailedAttempts + message;
}

std::string SetupRetry::succeeded() {
  const int64_t failures = failures_;
  *this = SetupRetry();
  if (failures == 0) return "";
  return kSetUpAgain + std::to_string(failures) + kFailedAttemptsEnd;
}

}  // namespace vesperin
