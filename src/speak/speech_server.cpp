#include "speech_server.hpp"

#include <unistd.h>

#include <iostream>

#include "chat_request.hpp"
#include "error_line.hpp"
#include "fresh_file.hpp"

namespace vesperin {
namespace {

constexpr const char* kJsonContentType = "Content-Type: application/json";
constexpr const char* kNoExpectHeader = "Expect:";
constexpr const char* kNotAnswering = "Piper server not answering at ";
constexpr const char* kHttpStatus = "Piper server HTTP status ";
constexpr const char* kTooLarge = "Piper server answer larger than ";
constexpr const char* kNotWav = "Piper server answer is not a WAV file: ";
constexpr const char* kCannotSetUp = "Piper server request could not be set up";
constexpr const char* kCannotWrite = "Cannot create ";
constexpr std::size_t kEchoedBytes = 200;

}  // namespace

std::string speechRequestBody(const std::string& text) {
  return "{\"text\":\"" + escapeJsonString(text) + "\"}";
}

bool looksLikeWav(const std::string& bytes) {
  return bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0;
}

std::optional<std::string> speechServerFailure(const std::string& url,
                                               const ExchangeOutcome& outcome) {
  switch (outcome.verdict) {
    case ExchangeVerdict::kStopped:
    case ExchangeVerdict::kCancelled:
      return std::nullopt;
    case ExchangeVerdict::kCannotSetUp:
    case ExchangeVerdict::kSinkEnded:
      return std::string(kCannotSetUp);
    case ExchangeVerdict::kTooLarge:
      return kTooLarge + std::to_string(kMaxSpeechAnswerBytes) + " bytes";
    case ExchangeVerdict::kTransportFailed:
      return kNotAnswering + redactedUrl(url) + ": " + curl_easy_strerror(outcome.result);
    case ExchangeVerdict::kBadStatus:
      return kHttpStatus + std::to_string(outcome.status) + ": " +
             oneLine(outcome.body, kEchoedBytes);
    case ExchangeVerdict::kDone:
      if (looksLikeWav(outcome.body)) return std::nullopt;
      return kNotWav + oneLine(outcome.body, kEchoedBytes);
  }
  return std::nullopt;
}

bool synthesizeOnServer(const std::string& url, const std::string& text,
                        const std::string& outputWav, long totalSeconds) {
  HttpExchange exchange(url, {kSpeechServerConnectSeconds, totalSeconds, kMaxSpeechAnswerBytes});
  exchange.addHeader(kJsonContentType);
  exchange.addHeader(kNoExpectHeader);
  exchange.postText(speechRequestBody(text));
  const ExchangeOutcome outcome = exchange.perform();
  if (outcome.verdict == ExchangeVerdict::kStopped ||
      outcome.verdict == ExchangeVerdict::kCancelled) {
    return false;
  }
  if (const auto failure = speechServerFailure(url, outcome)) {
    std::cerr << *failure << "\n";
    return false;
  }
  unlink(outputWav.c_str());
  if (!writeFreshFile(outputWav, outcome.body)) {
    std::cerr << kCannotWrite << outputWav << "\n";
    return false;
  }
  return true;
}

}  // namespace vesperin
