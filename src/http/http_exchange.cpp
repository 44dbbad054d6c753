#include "http_exchange.hpp"

#include <curl/curl.h>

#include <cctype>
#include <exception>

#include "curl_handles.hpp"
#include "curl_stop.hpp"
#include "stop_request.hpp"

namespace vesperin {
namespace {

constexpr const char* kCurlProtocols = "http,https";
constexpr const char* kSchemeEnd = "://";
constexpr const char* kHttpScheme = "http://";
constexpr const char* kHttpsScheme = "https://";
constexpr const char* kJsonContentType = "Content-Type: application/json";
// An empty Expect header keeps libcurl from waiting for "100 Continue"
// before it sends a large body (a recording, a long request).
constexpr const char* kNoExpectHeader = "Expect:";

struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

bool isSchemeCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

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

}  // namespace

struct HttpExchange::Transfer {
  CurlEasy curl;
  CurlHeaders headers;
  std::unique_ptr<curl_mime, MimeFree> form;
  std::string postedBody;
  bool setUpFailed = false;

  // What the write function keeps of the answer while it arrives.
  std::size_t maxBytes = 0;
  std::size_t received = 0;
  bool keepBody = true;
  bool tooLarge = false;
  bool sinkEnded = false;
  BodySink sink;
  std::string body;

  void addHeader(const char* line) {
    curl_slist* list = curl_slist_append(headers.get(), line);
    if (list == nullptr) {
      setUpFailed = true;
      return;
    }
    headers.release();
    headers.reset(list);
  }

  curl_mime* formToFill() {
    if (!curl) return nullptr;
    if (!form) {
      form.reset(curl_mime_init(curl.get()));
      addHeader(kNoExpectHeader);
    }
    if (!form) setUpFailed = true;
    return form.get();
  }

  curl_mimepart* addPart(const std::string& name) {
    curl_mime* mime = formToFill();
    curl_mimepart* part = mime != nullptr ? curl_mime_addpart(mime) : nullptr;
    if (part == nullptr || curl_mime_name(part, name.c_str()) != CURLE_OK) {
      setUpFailed = true;
      return nullptr;
    }
    return part;
  }

  // An exception of the sink (or of memory) that ended the transfer; it
  // passes out of perform once libcurl has returned.
  std::exception_ptr thrown;

  // libcurl's write function. A short count ends the transfer: that is how
  // the answer limit and the sink's refusal stop it. Nothing thrown may
  // cross libcurl, so an exception is kept and ends the transfer too.
  static size_t receive(char* data, size_t size, size_t count, void* userData) {
    auto& transfer = *static_cast<Transfer*>(userData);
    const size_t bytes = size * count;
    if (bytes > transfer.maxBytes - transfer.received) {
      transfer.tooLarge = true;
      return 0;
    }
    transfer.received += bytes;
    try {
      if (transfer.keepBody) transfer.body.append(data, bytes);
      if (transfer.sink) {
        long status = 0;
        curl_easy_getinfo(transfer.curl.get(), CURLINFO_RESPONSE_CODE, &status);
        if (!transfer.sink(std::string_view(data, bytes), status)) {
          transfer.sinkEnded = true;
          return 0;
        }
      }
    } catch (...) {
      transfer.thrown = std::current_exception();
      return 0;
    }
    return bytes;
  }
};

void prepareHttpExchanges() { curl_global_init(CURL_GLOBAL_ALL); }

bool isHttpUrl(const std::string& url) {
  return startsWithNoCase(url, kHttpScheme) || startsWithNoCase(url, kHttpsScheme);
}

bool hasOtherScheme(const std::string& url) {
  const std::size_t end = url.find(kSchemeEnd);
  if (end == std::string::npos || end == 0) return false;
  std::string scheme;
  for (std::size_t i = 0; i < end; ++i) {
    if (!isSchemeCharacter(url[i])) return false;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
  }
  return scheme != "http" && scheme != "https";
}

bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

HttpExchange::HttpExchange(const std::string& url, ExchangeLimits limits)
    : transfer(std::make_unique<Transfer>()) {
  transfer->curl.reset(curl_easy_init());
  transfer->maxBytes = limits.maxAnswerBytes;
  if (!transfer->curl) return;
  CURL* handle = transfer->curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Transfer::receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, transfer.get());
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

void HttpExchange::postJson(const std::string& body) {
  transfer->addHeader(kJsonContentType);
  transfer->addHeader(kNoExpectHeader);
  transfer->postedBody = body;
  if (!transfer->curl) return;
  curl_easy_setopt(transfer->curl.get(), CURLOPT_POST, 1L);
  // No length is set: libcurl sends the body up to its first zero byte.
  curl_easy_setopt(transfer->curl.get(), CURLOPT_POSTFIELDS, transfer->postedBody.c_str());
}

void HttpExchange::addFormFile(const std::string& name, const std::string& path,
                               const std::string& type) {
  curl_mimepart* part = transfer->addPart(name);
  if (part != nullptr && (curl_mime_filedata(part, path.c_str()) != CURLE_OK ||
                          curl_mime_type(part, type.c_str()) != CURLE_OK)) {
    transfer->setUpFailed = true;
  }
}

void HttpExchange::addFormField(const std::string& name, const std::string& value) {
  curl_mimepart* part = transfer->addPart(name);
  if (part != nullptr && curl_mime_data(part, value.data(), value.size()) != CURLE_OK) {
    transfer->setUpFailed = true;
  }
}

void HttpExchange::onBody(BodySink sink) { transfer->sink = std::move(sink); }

void HttpExchange::discardBody() { transfer->keepBody = false; }

ExchangeOutcome HttpExchange::perform() {
  ExchangeOutcome outcome;
  Transfer& t = *transfer;
  outcome.transferText = curl_easy_strerror(CURLE_FAILED_INIT);
  if (!t.curl || t.setUpFailed) return outcome;
  CURL* handle = t.curl.get();
  if (t.headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, t.headers.get());
  if (t.form) curl_easy_setopt(handle, CURLOPT_MIMEPOST, t.form.get());

  const CURLcode result = curl_easy_perform(handle);
  if (t.thrown) std::rethrow_exception(t.thrown);
  outcome.transferText = curl_easy_strerror(result);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
  outcome.body = std::move(t.body);
  if (t.tooLarge) {
    outcome.verdict = ExchangeVerdict::kTooLarge;
  } else if (t.sinkEnded) {
    outcome.verdict = ExchangeVerdict::kSinkEnded;
  } else if (result == CURLE_ABORTED_BY_CALLBACK && stopRequested()) {
    outcome.verdict = ExchangeVerdict::kStopped;
  } else if (result != CURLE_OK) {
    outcome.verdict = ExchangeVerdict::kTransportFailed;
  } else if (!isSuccessStatus(outcome.status)) {
    outcome.verdict = ExchangeVerdict::kBadStatus;
  } else {
    outcome.verdict = ExchangeVerdict::kDone;
  }
  return outcome;
}

}  // namespace vesperin
