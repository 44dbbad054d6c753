#include "http_exchange.hpp"

#include <cctype>
#include <optional>

#include "curl_stop.hpp"
#include "stop_request.hpp"

namespace vesperin {

struct HttpExchange::Receiver {
  CURL* curl = nullptr;
  std::size_t maxBytes = 0;
  std::size_t received = 0;
  bool keepBody = true;
  bool tooLarge = false;
  bool sinkEnded = false;
  BodySink sink;
  std::string body;
};

// libcurl's write function. A short count ends the transfer: that is how the
// answer limit and the sink's refusal stop it.
size_t HttpExchange::receive(char* data, size_t size, size_t count, void* userData) {
  auto& receiver = *static_cast<Receiver*>(userData);
  const size_t bytes = size * count;
  if (bytes > receiver.maxBytes - receiver.received) {
    receiver.tooLarge = true;
    return 0;
  }
  receiver.received += bytes;
  if (receiver.keepBody) receiver.body.append(data, bytes);
  if (receiver.sink) {
    long status = 0;
    curl_easy_getinfo(receiver.curl, CURLINFO_RESPONSE_CODE, &status);
    if (!receiver.sink(std::string_view(data, bytes), status)) {
      receiver.sinkEnded = true;
      return 0;
    }
  }
  return bytes;
}

namespace {

constexpr const char* kCurlProtocols = "http,https";
constexpr const char* kSchemeEnd = "://";

bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

bool isSchemeCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

}  // namespace

namespace {

// The scheme of `url` in lower case ("NAME://..."), or nullopt when it has none.
std::optional<std::string> schemeOf(const std::string& url) {
  const std::size_t end = url.find(kSchemeEnd);
  if (end == std::string::npos || end == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < end; ++i) {
    if (!isSchemeCharacter(url[i])) return std::nullopt;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
  }
  return scheme;
}

bool isAllowedScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

bool hasOtherScheme(const std::string& url) {
  const std::optional<std::string> scheme = schemeOf(url);
  return scheme && !isAllowedScheme(*scheme);
}

bool isHttpUrl(const std::string& url) {
  const std::optional<std::string> scheme = schemeOf(url);
  return scheme && isAllowedScheme(*scheme);
}

HttpExchange::HttpExchange(const std::string& url, ExchangeLimits limits)
    : curl(curl_easy_init()), receiver(std::make_unique<Receiver>()) {
  receiver->maxBytes = limits.maxAnswerBytes;
  if (!curl) return;
  CURL* handle = curl.get();
  receiver->curl = handle;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, receiver.get());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, limits.totalSeconds);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // No file:// or other protocol, not even through a redirect; libcurl
  // before 7.85 (Ubuntu 22.04's 7.81) knows only the bit masks.
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kCurlProtocols);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kCurlProtocols);
#else
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS,
                   static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  abortTransferOnStop(handle);
}

HttpExchange::~HttpExchange() = default;

void HttpExchange::addHeader(const char* line) {
  curl_slist* list = curl_slist_append(headers.get(), line);
  if (list == nullptr) {
    setUpFailed = true;
    return;
  }
  headers.release();
  headers.reset(list);
}

void HttpExchange::postText(const std::string& body) {
  postedBody = body;
  if (!curl) return;
  curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
  // No length is set: libcurl sends the body up to its first zero byte.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, postedBody.c_str());
}

curl_mime* HttpExchange::postForm() {
  if (!curl) return nullptr;
  if (!form) form.reset(curl_mime_init(curl.get()));
  if (!form) setUpFailed = true;
  return form.get();
}

void HttpExchange::onBody(BodySink sink) { receiver->sink = std::move(sink); }

void HttpExchange::discardBody() { receiver->keepBody = false; }

ExchangeOutcome HttpExchange::perform() {
  ExchangeOutcome outcome;
  if (!curl || setUpFailed) return outcome;
  CURL* handle = curl.get();
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  if (form) curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());

  outcome.result = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
  outcome.body = std::move(receiver->body);
  if (receiver->tooLarge) {
    outcome.verdict = ExchangeVerdict::kTooLarge;
  } else if (receiver->sinkEnded) {
    outcome.verdict = ExchangeVerdict::kSinkEnded;
  } else if (outcome.result == CURLE_ABORTED_BY_CALLBACK && stopRequested()) {
    outcome.verdict = ExchangeVerdict::kStopped;
  } else if (outcome.result != CURLE_OK) {
    outcome.verdict = ExchangeVerdict::kTransportFailed;
  } else if (!isSuccessStatus(outcome.status)) {
    outcome.verdict = ExchangeVerdict::kBadStatus;
  } else {
    outcome.verdict = ExchangeVerdict::kDone;
  }
  return outcome;
}

}  // namespace vesperin
