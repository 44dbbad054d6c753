#include "recognition_server.hpp"

#include <cctype>
#include <iostream>

#include "error_line.hpp"
#include "http_exchange.hpp"
#include "json_reader.hpp"
#include "setting_table.hpp"

namespace vesperin {
namespace {

constexpr const char* kHttpScheme = "http://";
constexpr const char* kHttpsScheme = "https://";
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
constexpr const char* kCannotSetUp = "Recognition server request could not be set up\n";
constexpr const char* kNotAnswering = "Recognition server not answering at ";
const std::string kWhatToStart =
    "  Start whisper-server there (sudo systemctl start whisper-server), or give the path of "
    "whisper-cli as the second argument" +
    serviceSettingHint(kWhisperCliVariable) + ".\n";

bool startsWithNoCase(const std::string& text, const char* prefix) {
  std::size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) !=
                                static_cast<unsigned char>(prefix[i])) {
      return false;
    }
  }
  return true;
}

// An empty Expect header keeps libcurl from waiting for "100 Continue"
// before it sends a large recording.
constexpr const char* kNoExpectHeader = "Expect:";

bool addPart(curl_mime* mime, const std::string& name, const std::string& value) {
  curl_mimepart* part = curl_mime_addpart(mime);
  return part != nullptr && curl_mime_name(part, name.c_str()) == CURLE_OK &&
         curl_mime_data(part, value.data(), value.size()) == CURLE_OK;
}

// The form: the WAV file, read by libcurl while it sends, then the fields.
bool fillForm(curl_mime* mime, const SttConfig& config, const std::string& wavPath,
              std::optional<int32_t> audioContext) {
  if (mime == nullptr) return false;
  curl_mimepart* file = curl_mime_addpart(mime);
  if (file == nullptr || curl_mime_name(file, kRecognitionFileField) != CURLE_OK ||
      curl_mime_filedata(file, wavPath.c_str()) != CURLE_OK ||
      curl_mime_type(file, kRecognitionFileType) != CURLE_OK) {
    return false;
  }
  for (const auto& [name, value] : recognitionFormFields(config, audioContext)) {
    if (!addPart(mime, name, value)) return false;
  }
  return true;
}

}  // namespace

bool isRecognitionServerUrl(const std::string& recogniser) {
  return startsWithNoCase(recogniser, kHttpScheme) || startsWithNoCase(recogniser, kHttpsScheme);
}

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
  if (audioContext) fields.emplace_back(kAudioContextField, std::to_string(*audioContext));
  return fields;
}

std::optional<std::string> parseRecognitionAnswer(const std::string& body) {
  return readJsonStringMember(body, kTextMember);
}

std::optional<std::string> recognitionFailure(const std::string& url, CURLcode result, long status,
                                              const std::string& body, bool tooLarge) {
  if (tooLarge) {
    return kAnswerTooLarge + std::to_string(kMaxRecognitionAnswerBytes) + " bytes";
  }
  if (result != CURLE_OK) {
    return kRequestFailed + std::string(curl_easy_strerror(result)) + " (" + redactedUrl(url) + ")";
  }
  if (status < 200 || status > 299) {
    return kHttpStatus + std::to_string(status) + ": " + oneLine(body);
  }
  if (!parseRecognitionAnswer(body)) return kNotATranscript + oneLine(body);
  return std::nullopt;
}

std::optional<std::string> recogniseOnServer(const SttConfig& config, const std::string& wavPath,
                                             long timeoutSeconds,
                                             std::optional<int32_t> audioContext) {
  const std::string& url = config.whisperCli;
  HttpExchange exchange(
      url, {kRecognitionConnectTimeoutSeconds, timeoutSeconds, kMaxRecognitionAnswerBytes});
  if (!fillForm(exchange.postForm(), config, wavPath, audioContext)) {
    std::cerr << kCannotSetUp;
    return std::nullopt;
  }
  exchange.addHeader(kNoExpectHeader);
  const ExchangeOutcome outcome = exchange.perform();
  if (outcome.verdict == ExchangeVerdict::kCannotSetUp) {
    std::cerr << kCannotSetUp;
    return std::nullopt;
  }
  if (outcome.verdict == ExchangeVerdict::kStopped ||
      outcome.verdict == ExchangeVerdict::kCancelled) {
    return std::nullopt;
  }

  const bool tooLarge = outcome.verdict == ExchangeVerdict::kTooLarge;
  if (const auto failure =
          recognitionFailure(url, outcome.result, outcome.status, outcome.body, tooLarge)) {
    std::cerr << *failure << "\n";
    return std::nullopt;
  }
  return parseRecognitionAnswer(outcome.body);
}

bool recognitionServerAnswers(const std::string& url) {
  const std::string root = recognitionServerRoot(url);
  HttpExchange exchange(root, {kRecognitionCheckTimeoutSeconds, kRecognitionCheckTimeoutSeconds,
                               kMaxRecognitionAnswerBytes});
  const ExchangeOutcome outcome = exchange.perform();
  // Any HTTP answer shows a server there; a large page is cut off, not an
  // error.
  if (outcome.status > 0) return true;
  std::cerr << kNotAnswering << redactedUrl(root) << ": " << curl_easy_strerror(outcome.result)
            << "\n"
            << kWhatToStart;
  return false;
}

}  // namespace vesperin
