/*
 * Sends a WAV file to a speech recognition server as a multipart form and returns the transcript
 * from its JSON answer. Both the recognition and the start-up check get their handle from
 * openExchange, which bounds time, limits the answer size and lets a stop request end the
 * transfer. Recognition then judges the outcome in one place, recognitionFailure, and prints its
 * message to standard error. The check asks only whether something at the server's root speaks
 * HTTP.
 */
#include "recognition_server.hpp"

#include <cctype>
#include <iostream>
#include <memory>

#include "curl_handles.hpp"
#include "curl_stop.hpp"
#include "error_line.hpp"
#include "json_reader.hpp"
#include "stop_request.hpp"

namespace vesperin {
namespace {

constexpr const char* kHttpScheme = "http://";
constexpr const char* kHttpsScheme = "https://";
constexpr const char* kSchemeEnd = "://";

constexpr const char* kTemperatureField = "temperature";
constexpr const char* kTemperature = "0.0";
constexpr const char* kFormatField = "response_format";
constexpr const char* kFormat = "json";
constexpr const char* kLanguageField = "language";
constexpr const char* kTextMember = "text";

constexpr const char* kRequestFailed = "Recognition server request failed: ";
constexpr const char* kHttpStatus = "Recognition server HTTP status ";
constexpr const char* kNotATranscript = "Recognition server answer is not a transcript: ";
constexpr const char* kAnswerTooLarge = "Recognition server answer larger than ";
constexpr const char* kCannotSetUp = "Recognition server request could not be set up\n";
constexpr const char* kNotAnswering = "Recognition server not answering at ";
constexpr const char* kWhatToStart =
    "  Start whisper-server there (sudo systemctl start whisper-server), or give the path of "
    "whisper-cli as the second argument.\n";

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

// What libcurl delivered of an answer: the body up to the limit, and whether
// more came.
struct Answer {
  std::string body;
  bool tooLarge = false;
};

size_t collectAnswer(char* data, size_t size, size_t count, void* userData) {
  auto* answer = static_cast<Answer*>(userData);
  const size_t bytes = size * count;
  // The chunk that would cross the limit is dropped whole, so the body never exceeds
  // kMaxRecognitionAnswerBytes.
  if (answer->body.size() + bytes > kMaxRecognitionAnswerBytes) {
    answer->tooLarge = true;
    return 0;  // a short count makes libcurl end the transfer
  }
  answer->body.append(data, bytes);
  return bytes;
}

// Lets unique_ptr release a form, including one abandoned half built.
struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Easy = CurlEasy;
using Mime = std::unique_ptr<curl_mime, MimeFree>;
using Headers = CurlHeaders;

// An empty Expect header keeps libcurl from waiting for "100 Continue"
// before it sends a large recording.
constexpr const char* kNoExpectHeader = "Expect:";

// A handle for one bounded exchange with `url` whose answer goes to `answer`.
Easy openExchange(const std::string& url, Answer& answer, long connectSeconds, long totalSeconds) {
  Easy curl(curl_easy_init());
  // An empty handle is passed on for the caller to test; nothing is reported here.
  if (!curl) return curl;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collectAnswer);
  // libcurl keeps this pointer, so the Answer must outlive every transfer made with the handle.
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, connectSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, totalSeconds);
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // A stop request ends the transfer without waiting for the server.
  abortTransferOnStop(curl.get());
  return curl;
}

// The part belongs to `mime` and is freed with it. The explicit size lets a value contain zero
// bytes; false means the form is incomplete and must not be sent.
bool addPart(curl_mime* mime, const std::string& name, const std::string& value) {
  curl_mimepart* part = curl_mime_addpart(mime);
  return part != nullptr && curl_mime_name(part, name.c_str()) == CURLE_OK &&
         curl_mime_data(part, value.data(), value.size()) == CURLE_OK;
}

// The form: the WAV file, read by libcurl while it sends, then the fields.
Mime makeForm(CURL* curl, const SttConfig& config, const std::string& wavPath) {
  Mime mime(curl_mime_init(curl));
  if (!mime) return mime;
  curl_mimepart* file = curl_mime_addpart(mime.get());
  if (file == nullptr || curl_mime_name(file, kRecognitionFileField) != CURLE_OK ||
      curl_mime_filedata(file, wavPath.c_str()) != CURLE_OK ||
      curl_mime_type(file, kRecognitionFileType) != CURLE_OK) {
    // Leaving here destroys `mime`, which frees the parts added so far.
    return nullptr;
  }
  for (const auto& [name, value] : recognitionFormFields(config)) {
    if (!addPart(mime.get(), name, value)) return nullptr;
  }
  return mime;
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

// Temperature and format are fixed; only the language comes from the configuration.
std::vector<std::pair<std::string, std::string>> recognitionFormFields(const SttConfig& config) {
  return {{kTemperatureField, kTemperature},
          {kFormatField, kFormat},
          {kLanguageField, config.language}};
}

std::optional<std::string> parseRecognitionAnswer(const std::string& body) {
  return readJsonStringMember(body, kTextMember);
}

// Returns the message for the first thing wrong, or nothing when `body` holds a transcript. Size
// is tested first because refusing bytes also makes libcurl report a write error, which would hide
// the real cause.
std::optional<std::string> recognitionFailure(const std::string& url, CURLcode result, long status,
                                              const std::string& body, bool tooLarge) {
  if (tooLarge) {
    return kAnswerTooLarge + std::to_string(kMaxRecognitionAnswerBytes) + " bytes";
  }
  if (result != CURLE_OK) {
    return kRequestFailed + std::string(curl_easy_strerror(result)) + " (" + url + ")";
  }
  if (status < 200 || status > 299) {
    return kHttpStatus + std::to_string(status) + ": " + oneLine(body);
  }
  if (!parseRecognitionAnswer(body)) return kNotATranscript + oneLine(body);
  return std::nullopt;
}

std::optional<std::string> recogniseOnServer(const SttConfig& config, const std::string& wavPath,
                                             long timeoutSeconds) {
  // For a server, whisperCli holds the URL rather than a program's path.
  const std::string& url = config.whisperCli;
  // Declared before the handle that points to it, so it is destroyed after it.
  Answer answer;
  const Easy curl = openExchange(url, answer, kRecognitionConnectTimeoutSeconds, timeoutSeconds);
  // One test below covers both failures, since no handle also means no form.
  const Mime form = curl ? makeForm(curl.get(), config, wavPath) : nullptr;
  if (!form) {
    std::cerr << kCannotSetUp;
    return std::nullopt;
  }
  // libcurl does not copy the list, so it has to live until the transfer is over.
  const Headers headers(curl_slist_append(nullptr, kNoExpectHeader));
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, form.get());

  const CURLcode result = curl_easy_perform(curl.get());
  // A requested stop is not an error and ends without a message; the caller sees the same empty
  // result as for a failure.
  if (result == CURLE_ABORTED_BY_CALLBACK && stopRequested()) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);

  if (const auto failure = recognitionFailure(url, result, status, answer.body, answer.tooLarge)) {
    std::cerr << *failure << "\n";
    return std::nullopt;
  }
  // Holds a value here, because recognitionFailure has already rejected a body that does not
  // parse.
  return parseRecognitionAnswer(answer.body);
}

bool recognitionServerAnswers(const std::string& url) {
  const std::string root = recognitionServerRoot(url);
  Answer answer;
  const Easy curl =
      openExchange(root, answer, kRecognitionCheckTimeoutSeconds, kRecognitionCheckTimeoutSeconds);
  // Stays in place when no handle could be made, so the message below still has a reason to print.
  CURLcode result = CURLE_FAILED_INIT;
  if (curl) result = curl_easy_perform(curl.get());
  // Remains 0 when no HTTP response arrived; even a 404 counts as an answer.
  long status = 0;
  if (curl) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // Any HTTP answer shows a server there; a large page is cut off, not an
  // error.
  if (status > 0) return true;
  std::cerr << kNotAnswering << root << ": " << curl_easy_strerror(result) << "\n" << kWhatToStart;
  return false;
}

}  // namespace vesperin
