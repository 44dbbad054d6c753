#include "listen/setup_retry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesperin {
namespace {

const std::string kNoAddress = "Could not find IPv4 address for eth0\n";
const std::string kBind = "bind() failed: Address already in use\n";

// One attempt: when, what failed ("" for a success), and what the retry
// bookkeeping says about it.
struct Attempt {
  int64_t atMs;
  std::string failure;
  std::string report;
  int64_t delayMs;
};

TEST(SetupRetry, PacesAttemptsAndReportsAFailureOnceAMinute) {
  // clang-format off
  const std::vector<Attempt> attempts = {
      {0, kNoAddress, kNoAddress, 1000},
      {1000, kNoAddress, "", 2000},
      {3000, kNoAddress, "", 4000},
      {7000, kNoAddress, "", 5000},
      {12000, kNoAddress, "", 5000},
      {59999, kNoAddress, "", 5000},
      {60000, kNoAddress, "Microphone stream still not set up after 7 failed attempts: " + kNoAddress, 5000},
      {65000, kNoAddress, "", 5000},
      // Another failure is reported at once; the pause keeps growing from
      // where it stood.
      {70000, kBind, kBind, 5000},
      {75000, kBind, "", 5000},
      {80000, "", "Microphone stream set up again after 10 failed attempts\n", 0},
      // Working again: a new failure starts afresh.
      {90000, kBind, kBind, 1000},
      {91000, "", "Microphone stream set up again after 1 failed attempt\n", 0},
      {92000, "", "", 0},
  };
  // clang-format on
  SetupRetry retry;
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.atMs);
    const std::string report =
        a.failure.empty() ? retry.succeeded() : retry.failed(a.failure, a.atMs);
    EXPECT_EQ(report, a.report);
    EXPECT_EQ(retry.delayMs(), a.delayMs);
  }
}

}  // namespace
}  // namespace vesperin
