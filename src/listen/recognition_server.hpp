// Transcription by a recognition server that keeps its model loaded
// (whisper.cpp's whisper-server): one multipart POST of the recorded WAV file
// per utterance, answered with {"text":"..."}.
//
// The pure part (telling a server URL from a recogniser path, the form
// fields, the root URL of the liveness check, reading the answer, the failure
// texts) is plain functions. The exchanges (http_exchange.hpp) are two
// blocking calls on the caller's thread, each bounded in time and in the
// answer size it accepts; each makes its own and ends it before returning.
// Failures are reported by their results after one line on standard error;
// nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/config.hpp"
#include "http/http_exchange.hpp"

namespace vesperin {

// Limits of one exchange with the server; the whole exchange is bounded by
// the caller (SttConfig serverLimitSeconds for a turn).
inline constexpr long kRecognitionConnectTimeoutSeconds = 3;
inline constexpr long kRecognitionCheckTimeoutSeconds = 3;
inline constexpr std::size_t kMaxRecognitionAnswerBytes = 1 << 20;

// True when the recogniser setting names a server (hasHttpScheme) rather than
// the path of a whisper-cli executable.
bool isRecognitionServerUrl(const std::string& recogniser);

// The URL of the server's root page (scheme, host and port of `url`, then
// "/"), which the liveness check fetches. REQUIRES: isRecognitionServerUrl.
std::string recognitionServerRoot(const std::string& url);

// The form fields posted beside the file, in order: temperature "0.0",
// response_format "json", language from `config`, then audio_ctx with
// `audioContext` when there is one.
std::vector<std::pair<std::string, std::string>> recognitionFormFields(
    const SttConfig& config, std::optional<int32_t> audioContext = std::nullopt);

// The name of the form field that carries the WAV file, and its type.
inline constexpr const char* kRecognitionFileField = "file";
inline constexpr const char* kRecognitionFileType = "application/octet-stream";

// The transcript of a successful answer: the "text" member of a JSON object,
// decoded, untrimmed. Nothing when the answer is not a JSON object with a
// string member "text".
std::optional<std::string> parseRecognitionAnswer(const std::string& body);

// The one-line message (without its line feed) for an exchange with the
// server at `url` that gave no transcript, or nothing when it gave one
// (exchangeFailure): a request that could not be made, an answer larger
// than the limit, a failed transfer (libcurl's text and the URL), a status
// outside 200..299 (the status and the body on one bounded line), an answer
// that is not the expected JSON (the body on one bounded line).
std::optional<std::string> recognitionFailure(const std::string& url,
                                              const ExchangeOutcome& outcome);

// What one recognition by the server came to: a transcript, or the line of
// a failure, or neither when a stop or a cancellation ended it on purpose.
struct ServerRecognition {
  std::optional<std::string> text;     // the untrimmed transcript
  std::optional<std::string> failure;  // one line, without its line feed
  // The server took the request and gave no answer within the time limit:
  // busy or slow rather than absent (failure holds libcurl's words).
  bool limitReached = false;
};

// Posts the WAV file at `wavPath` to config.whisperCli and says what came of
// it; prints nothing. `timeoutSeconds` bounds the whole exchange;
// `audioContext` goes into the form (recognitionFormFields).
// REQUIRES: isRecognitionServerUrl(config.whisperCli).
ServerRecognition recognitionByServer(const SttConfig& config, const std::string& wavPath,
                                      long timeoutSeconds,
                                      std::optional<int32_t> audioContext = std::nullopt);

// recognitionByServer, and its failure printed as one line on standard
// error: the untrimmed transcript, or nothing (silently when a stop request
// aborted the exchange).
std::optional<std::string> recogniseOnServer(const SttConfig& config, const std::string& wavPath,
                                             long timeoutSeconds,
                                             std::optional<int32_t> audioContext = std::nullopt);

// Fetches the server's root page with a short time-out. Returns true when an
// HTTP answer came (any status); otherwise false after a message on
// standard error that names the URL, the reason and what to start.
// REQUIRES: isRecognitionServerUrl(url).
bool recognitionServerAnswers(const std::string& url);

}  // namespace vesperin
