// The texts the language model client sends and reports, spelled once.
// Callers of chat and httpPost may match the exception messages by these
// prefixes.
#pragma once

namespace vesperin {

// The one header the client adds to libcurl's own.
inline constexpr const char* kJsonContentTypeHeader = "Content-Type: application/json";

// Exception messages of the transport.
inline constexpr const char* kCurlInitFailedMessage = "curl_easy_init() failed";
inline constexpr const char* kRequestFailedPrefix = "HTTP request failed: ";  // + libcurl's text
inline constexpr const char* kHttpStatusPrefix = "LLM HTTP status ";          // + the status
inline constexpr const char* kHttpStatusResponseSeparator = "\nResponse:\n";  // + the body
// An answer larger than kMaxAnswerBytes (llm.hpp) ends the transfer.
inline constexpr const char* kAnswerTooLargeMessage =
    "LLM answer larger than 1048576 bytes (1 MiB)";

// Written to standard error, followed by the raw answer (at most
// kMaxEchoedAnswerBytes of it, see llm.hpp) and a line feed, when a turn
// yields no reply.
inline constexpr const char* kEmptyContentMessage = "LLM returned empty content:\n";

}  // namespace vesperin
