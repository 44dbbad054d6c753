// The verdict on a finished chat-completions transfer: what libcurl reported
// and the HTTP status decide whether the answer is used or raised as an error.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

namespace vesperin {

// Returns nothing when the transfer succeeded (`result` is CURLE_OK and
// `status` lies in 200..299); otherwise the error message, checked in this
// order:
// - a libcurl error: "HTTP request failed: " and libcurl's text for it;
// - any other status (also 0, when no status was received):
//   "LLM HTTP status <status>\nResponse:\n" and the whole `response`.
std::optional<std::string> transferFailure(CURLcode result, long status,
                                           const std::string& response);

}  // namespace vesperin
