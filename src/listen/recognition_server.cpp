/*
 * Sends a recorded WAV file to a recognition server as a multipart form and turns the outcome into
 * a transcript, a failure line or neither. recognitionByServer builds and performs the exchange,
 * then has recognitionFailure judge it before the answer is parsed; recogniseOnServer wraps it and
 * prints the failure. The liveness check takes a separate path: it fetches the root page and looks
 * only at whether an HTTP status came back. No state is kept between calls, as each makes its own
 * HttpExchange.
 */
#include "listen/recognition_server.hpp"

#include <iostream>

#include "base/error_line.hpp"
#include "base/setting_names.hpp"
#include "http/exchange_failure.hpp"
#include "http/json_reader.hpp"

namespace vesperin {
namespace {

constexpr const char* kSchemeEnd = "://";

constexpr const char* kTemperatureField = "temperature";
constexpr const char* kTemperature = "0.0";
constexpr const char* kFormatField = "response_format";
constexpr const char* kAudioContextField = "audio_ctx";
constexpr const char* kFormat = "json";
constexpr const char* kLanguageField = "language";
constexpr const char* kTextMember = "text";

constexpr const char* kRequestFailed = "Recognition server request failed: ";
constexpr const char* kHttpStatus = "Recognition server HTTP status ";
constexpr const char* kNotATranscript = "Recognition server answer is not a transcript: ";
constexpr const char* kAnswerTooLarge = "Recognition server answer larger than ";
constexpr const char* kCannotSetUp = "Recognition server request could not be set up";
constexpr const char* kNotAnswering = "Recognition server not answering at ";
const std::string kWhatToStart =
    "  Start whisper-server there (sudo systemctl start whisper-server), or give the path of "
    "whisper-cli as the second argument" +
    serviceSettingHint(kWhisperCliVariable) + ".\n";

// How the client words the failures of its exchanges with the server at
// `url`.
ExchangeTexts recognitionTexts(const std::string& url) {
  ExchangeTexts texts;
  texts.cannotSetUp = kCannotSetUp;
  // The limit is spelled out in bytes, 1 << 20, so the line reads "larger than 1048576 bytes".
  texts.tooLarge = kAnswerTooLarge + std::to_string(kMaxRecognitionAnswerBytes) + " bytes";
  texts.transferFailed = kRequestFailed;
  texts.afterTransfer = " (" + redactedUrl(url) + ")";
  texts.badStatus = kHttpStatus;
  texts.beforeBody = ": ";
  texts.echoedBodyBytes = kMaxErrorLine;
  // The same parser that later extracts the transcript decides whether a body is usable, so the
  // two cannot disagree on what counts as an answer. An empty "text" string is still a value here,
  // not a failure.
  texts.usable = [](const std::string& body) { return parseRecognitionAnswer(body).has_value(); };
  texts.unusable = kNotATranscript;
  return texts;
}

}  // namespace

bool isRecognitionServerUrl(const std::string& recogniser) { return hasHttpScheme(recogniser); }

std::string recognitionServerRoot(const std::string& url) {
  const std::size_t authority = url.find(kSchemeEnd) + std::char_traits<char>::length(kSchemeEnd);
  const std::size_t end = url.find_first_of("/?#", authority);
  return url.substr(0, end) + "/";
}

std::vector<std::pair<std::string, std::string>> recognitionFormFields(
    const SttConfig& config, std::optional<int32_t> audioContext) {
  std::vector<std::pair<std::string, std::string>> fields = {{kTemperatureField, kTemperature},
                                                             {kFormatField, kFormat},
                                                             {kLanguageField, config.language}};
  // Without a value the field is left out altogether, not sent empty.
  if (audioContext) fields.emplace_back(kAudioContextField, std::to_string(*audioContext));
  return fields;
}

std::optional<std::string> parseRecognitionAnswer(const std::string& body) {
  return readJsonStringMember(body, kTextMember);
}

std::optional<std::string> recognitionFailure(const std::string& url,
                                              const ExchangeOutcome& outcome) {
  return exchangeFailure(outcome, recognitionTexts(url));
}

ServerRecognition recognitionByServer(const SttConfig& config, const std::string& wavPath,
                                      long timeoutSeconds, std::optional<int32_t> audioContext) {
  // The setting that can hold a whisper-cli path holds the server's URL here.
  const std::string& url = config.whisperCli;
  HttpExchange exchange(
      url, {kRecognitionConnectTimeoutSeconds, timeoutSeconds, kMaxRecognitionAnswerBytes});
  // The WAV file, read by libcurl while it sends, then the fields.
  exchange.addFormFile(kRecognitionFileField, wavPath, kRecognitionFileType);
  for (const auto& [name, value] : recognitionFormFields(config, audioContext)) {
    exchange.addFormField(name, value);
  }
  const ExchangeOutcome outcome = exchange.perform();
  ServerRecognition recognition;
  // This comes before the failure is worded, so a deliberate stop returns with text and failure
  // both empty and limitReached false.
  if (endedOnPurpose(outcome)) return recognition;
  recognition.failure = recognitionFailure(url, outcome);
  // The verdict is tested too, so the flag is set only together with a failed transfer.
  recognition.limitReached =
      outcome.verdict == ExchangeVerdict::kTransportFailed && outcome.limitReached;
  // The body is parsed only once the exchange has passed as good; an error page never reaches
  // text.
  if (!recognition.failure) recognition.text = parseRecognitionAnswer(outcome.body);
  return recognition;
}

std::optional<std::string> recogniseOnServer(const SttConfig& config, const std::string& wavPath,
                                             long timeoutSeconds,
                                             std::optional<int32_t> audioContext) {
  const ServerRecognition recognition =
      recognitionByServer(config, wavPath, timeoutSeconds, audioContext);
  if (recognition.failure) std::cerr << *recognition.failure << "\n";
  return recognition.text;
}

bool recognitionServerAnswers(const std::string& url) {
  const std::string root = recognitionServerRoot(url);
  // Connecting and the whole exchange share one 3 s bound, so a slow connection leaves less time
  // for the answer.
  HttpExchange exchange(root, {kRecognitionCheckTimeoutSeconds, kRecognitionCheckTimeoutSeconds,
                               kMaxRecognitionAnswerBytes});
  const ExchangeOutcome outcome = exchange.perform();
  // Any HTTP answer shows a server there; a large page is cut off, not an
  // error.
  if (outcome.status > 0) return true;
  // The root keeps everything between the scheme and the path, including any user name or
  // password, hence redactedUrl before printing.
  std::cerr << kNotAnswering << redactedUrl(root) << ": " << outcome.transferText << "\n"
            << kWhatToStart;
  return false;
}

}  // namespace vesperin
