#include "http/http_exchange.hpp"

#include <curl/curl.h>

#include <cctype>
#include <exception>
#include <memory>

#include "cancellation.hpp"
#include "http/curl_handles.hpp"
#include "http/curl_stop.hpp"
#include "stop_request.hpp"

namespace vesperin {
namespace {

constexpr const char* kCurlProtocols = "http,https";
constexpr const char* kSchemeEnd = "://";
constexpr const char* kJsonContentType = "Content-Type: application/json";
// An empty Expect header keeps libcurl from waiting for "100 Continue"
// before it sends a large body (a recording, a long request).
constexpr const char* kNoExpectHeader = "Expect:";

// The longest libcurl's wait lasts before the loop looks again; the stop
// and the cancellation wake it at once through their descriptors.
constexpr int kPollSliceMs = 1000;
// Without the cancellation's descriptor, how often the loop looks at it.
constexpr int kUnwatchedSliceMs = 20;

// What ended a transfer before libcurl did.
enum class CutShort { kNo, kStopped, kCancelled };

CutShort cutShort(const Cancellation* cancellation) {
  if (stopRequested()) return CutShort::kStopped;
  if (cancellation != nullptr && cancellation->cancelled()) return CutShort::kCancelled;
  return CutShort::kNo;
}

// Runs the transfer of `easy` to its end, as curl_easy_perform would, but in
// a loop of its own that also wakes on the stop's and `cancellation`'s
// descriptors, so either ends it within milliseconds whichever thread it
// runs on. Returns libcurl's result; `why` says when the loop cut it short
// (the result is then CURLE_ABORTED_BY_CALLBACK).
CURLcode runTransfer(CURL* easy, const Cancellation* cancellation, CutShort& why) {
  why = CutShort::kNo;
  CurlMulti multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
    return curl_easy_perform(easy);
  }
  CURLcode result = CURLE_OK;
  curl_waitfd watched[2];
  unsigned watchedCount = 0;
  for (const int fd : {stopDescriptor(), cancellation ? cancellation->descriptor() : -1}) {
    if (fd >= 0) watched[watchedCount++] = {fd, CURL_WAIT_POLLIN, 0};
  }
  // Without the stop's descriptor (no handlers) the progress function still
  // ends the transfer on a stop, as it always did.
  const bool unwatched = cancellation != nullptr && cancellation->descriptor() < 0;
  while (true) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          result = message->data.result;
        }
      }
      break;
    }
    why = cutShort(cancellation);
    if (why != CutShort::kNo) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi.get(), watched, watchedCount,
                        unwatched ? kUnwatchedSliceMs : kPollSliceMs, nullptr) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

bool isSchemeCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// The scheme `url` begins with ("NAME://"), lower-cased; empty when it
// begins with none.
std::string leadingScheme(const std::string& url) {
  const std::size_t end = url.find(kSchemeEnd);
  if (end == std::string::npos || end == 0) return "";
  std::string scheme;
  for (std::size_t i = 0; i < end; ++i) {
    if (!isSchemeCharacter(url[i])) return "";
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
  }
  return scheme;
}

}  // namespace

struct HttpExchange::Transfer {
  CurlEasy curl;
  CurlHeaders headers;
  std::unique_ptr<curl_mime, MimeFree> form;
  std::string postedBody;
  bool setUpFailed = false;
  bool onlyConnect = false;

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

bool hasHttpScheme(const std::string& url) {
  const std::string scheme = leadingScheme(url);
  return scheme == "http" || scheme == "https";
}

bool hasOtherScheme(const std::string& url) {
  const std::string scheme = leadingScheme(url);
  return !scheme.empty() && scheme != "http" && scheme != "https";
}

bool isHttpUrl(const std::string& url, bool schemeMayBeLeftOut) {
  struct UrlFree {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
  };
  const bool noScheme = leadingScheme(url).empty();
  if (noScheme && (!schemeMayBeLeftOut || url.find_first_of(":/") == std::string::npos)) {
    return false;
  }
  const std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  const unsigned int flags = noScheme ? CURLU_DEFAULT_SCHEME : 0;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) {
    return false;
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const std::string name = scheme;
  curl_free(scheme);
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
  const bool hasHost = host[0] != '\0';
  curl_free(host);
  char* port = nullptr;
  // The port is missing when the URL gives none; libcurl refuses one above
  // 65535 when parsing, and 0 is no port a server listens on.
  bool goodPort = true;
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK) {
    goodPort = std::string(port) != "0";
    curl_free(port);
  }
  return (name == "http" || name == "https") && hasHost && goodPort;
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

void HttpExchange::connectOnly() {
  transfer->onlyConnect = true;
  if (transfer->curl) curl_easy_setopt(transfer->curl.get(), CURLOPT_CONNECT_ONLY, 1L);
}

ExchangeOutcome HttpExchange::perform() {
  ExchangeOutcome outcome;
  Transfer& t = *transfer;
  outcome.transferText = curl_easy_strerror(CURLE_FAILED_INIT);
  if (!t.curl || t.setUpFailed) return outcome;
  CURL* handle = t.curl.get();
  if (t.headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, t.headers.get());
  if (t.form) curl_easy_setopt(handle, CURLOPT_MIMEPOST, t.form.get());

  CutShort why = CutShort::kNo;
  const CURLcode result = runTransfer(handle, currentCancellation(), why);
  if (t.thrown) std::rethrow_exception(t.thrown);
  // The progress function's abort on a stop is told apart by the request.
  if (why == CutShort::kNo && result == CURLE_ABORTED_BY_CALLBACK && stopRequested()) {
    why = CutShort::kStopped;
  }
  outcome.transferText = curl_easy_strerror(result);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
  // A time-out before the connection was made is the connect limit's.
  curl_off_t connectedUs = 0;
  curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connectedUs);
  outcome.limitReached = result == CURLE_OPERATION_TIMEDOUT && connectedUs > 0;
  outcome.body = std::move(t.body);
  if (t.tooLarge) {
    outcome.verdict = ExchangeVerdict::kTooLarge;
  } else if (t.sinkEnded) {
    outcome.verdict = ExchangeVerdict::kSinkEnded;
  } else if (why == CutShort::kStopped) {
    outcome.verdict = ExchangeVerdict::kStopped;
  } else if (why == CutShort::kCancelled) {
    outcome.verdict = ExchangeVerdict::kCancelled;
  } else if (result != CURLE_OK) {
    outcome.verdict = ExchangeVerdict::kTransportFailed;
  } else if (t.onlyConnect) {
    outcome.verdict = ExchangeVerdict::kDone;
  } else if (!isSuccessStatus(outcome.status)) {
    outcome.verdict = ExchangeVerdict::kBadStatus;
  } else {
    outcome.verdict = ExchangeVerdict::kDone;
  }
  return outcome;
}

}  // namespace vesperin
