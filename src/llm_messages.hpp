// The texts the language model client sends and reports, spelled once.
// Callers of chat and httpPost may match the exception messages by these
// prefixes.
#pragma once

namespace vesperin {

// The one header the client adds to libcurl's own.
inline constexpr char kJsonContentTypeHeader[] = "Content-Type: application/json";

// Exception messages of the transport.
inline constexpr char kCurlInitFailedMessage[] = "curl_easy_init() failed";
inline constexpr char kRequestFailedPrefix[] = "HTTP request failed: ";  // + libcurl's text
inline constexpr char kHttpStatusPrefix[] = "LLM HTTP status ";          // + the status
inline constexpr char kHttpStatusResponseSeparator[] = "\nResponse:\n";  // + the whole body
// An answer larger than kMaxAnswerBytes (llm.hpp) ends the transfer.
inline constexpr char kAnswerTooLargeMessage[] = "LLM answer larger than 1048576 bytes (1 MiB)";

// Written to standard error, followed by the raw answer (at most
// kMaxEchoedAnswerBytes of it, see llm.hpp) and a line feed, when a turn
// yields no reply.
inline constexpr char kEmptyContentMessage[] = "LLM returned empty content:\n";

}  // namespace vesperin
