/*
 * Asks a piper server over HTTP to speak a text and hands back the WAV answer in memory or as a
 * file. synthesizeOnServer builds on speechFromServer, which posts the text as JSON and has
 * speechServerFailure judge the outcome. A failed exchange and one ended on purpose both give no
 * speech, but only the failure prints a line.
 */
#include "speak/speech_server.hpp"

#include <unistd.h>

#include <iostream>
#include <utility>

#include "base/error_line.hpp"
#include "fresh_file.hpp"
#include "http/exchange_failure.hpp"
#include "http/json_text.hpp"

namespace vesperin {
namespace {

constexpr const char* kNotAnswering = "Piper server not answering at ";
constexpr const char* kHttpStatus = "Piper server HTTP status ";
constexpr const char* kTooLarge = "Piper server answer larger than ";
constexpr const char* kNotWav = "Piper server answer is not a WAV file: ";
constexpr const char* kCannotSetUp = "Piper server request could not be set up";
constexpr const char* kCannotWrite = "Cannot create ";
constexpr std::size_t kEchoedBytes = 200;

// How the client words the failures of its exchanges with the server at
// `url`.
ExchangeTexts speechServerTexts(const std::string& url) {
  ExchangeTexts texts;
  texts.cannotSetUp = kCannotSetUp;
  texts.tooLarge = kTooLarge + std::to_string(kMaxSpeechAnswerBytes) + " bytes";
  texts.transferFailed = kNotAnswering + redactedUrl(url) + ": ";
  texts.badStatus = kHttpStatus;
  texts.beforeBody = ": ";
  texts.echoedBodyBytes = kEchoedBytes;
  texts.usable = looksLikeWav;
  texts.unusable = kNotWav;
  return texts;
}

}  // namespace

std::string speechRequestBody(const std::string& text) {
  return "{\"text\":\"" + escapeJsonString(text) + "\"}";
}

bool looksLikeWav(const std::string& bytes) {
  // The size is tested first because compare throws when its start lies past the end, as position
  // 8 would in a 5-byte answer. Bytes 4 to 7 hold a length and are not looked at.
  return bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0;
}

std::optional<std::string> speechServerFailure(const std::string& url,
                                               const ExchangeOutcome& outcome) {
  if (endedOnPurpose(outcome)) return std::nullopt;
  return exchangeFailure(outcome, speechServerTexts(url));
}

std::optional<std::string> speechFromServer(const std::string& url, const std::string& text,
                                            long totalSeconds) {
  HttpExchange exchange(url, {kSpeechServerConnectSeconds, totalSeconds, kMaxSpeechAnswerBytes});
  exchange.postJson(speechRequestBody(text));
  ExchangeOutcome outcome = exchange.perform();
  // Has to come before the failure check, whose nullopt also covers an exchange ended on purpose;
  // without this line such a body would be returned as speech.
  if (endedOnPurpose(outcome)) return std::nullopt;
  if (const auto failure = speechServerFailure(url, outcome)) {
    std::cerr << *failure << "\n";
    return std::nullopt;
  }
  // Moved because returning a member would otherwise copy the whole audio.
  return std::move(outcome.body);
}

bool synthesizeOnServer(const std::string& url, const std::string& text,
                        const std::string& outputWav, long totalSeconds) {
  const std::optional<std::string> wav = speechFromServer(url, text, totalSeconds);
  if (!wav) return false;
  // Done only once the speech has arrived, so a failed request leaves an earlier file alone. The
  // result is ignored, as there is often nothing to remove.
  unlink(outputWav.c_str());
  if (!writeFreshFile(outputWav, *wav)) {
    std::cerr << kCannotWrite << outputWav << "\n";
    return false;
  }
  return true;
}

}  // namespace vesperin
