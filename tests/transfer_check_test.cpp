#include "transfer_check.hpp"

#include <gtest/gtest.h>

namespace vesperin {
namespace {

struct VerdictCase {
  CURLcode result;
  long status;
  std::string response;
  std::optional<std::string> expected;
};

// The statuses a real server cannot send as a final answer (1xx, none at
// all) are decided here as well.
TEST(TransferCheck, Verdicts) {
  const std::vector<VerdictCase> cases = {
      {CURLE_OK, 200, "{}", std::nullopt},
      {CURLE_OK, 201, "", std::nullopt},
      {CURLE_OK, 299, "x", std::nullopt},
      {CURLE_OK, 199, "early", "LLM HTTP status 199\nResponse:\nearly"},
      {CURLE_OK, 300, "", "LLM HTTP status 300\nResponse:\n"},
      {CURLE_OK, 0, "", "LLM HTTP status 0\nResponse:\n"},
      {CURLE_OK, 500, "{\n \"error\": 1\n}\n",
       "LLM HTTP status 500\nResponse:\n{\n \"error\": 1\n}\n"},
      // A failed transfer is reported as such, whatever status and partial
      // answer came before the failure.
      {CURLE_OPERATION_TIMEDOUT, 200, "partial", "HTTP request failed: Timeout was reached"},
      {CURLE_COULDNT_CONNECT, 0, "", "HTTP request failed: Couldn't connect to server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.result) + " " + std::to_string(c.status));
    EXPECT_EQ(transferFailure(c.result, c.status, c.response), c.expected);
  }
}

}  // namespace
}  // namespace vesperin
