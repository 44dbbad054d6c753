#include "http_exchange.hpp"

#include <cctype>
#include <memory>

#include "cancellation.hpp"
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

// The longest libcurl's wait lasts before the loop looks again; the stop
// and the cancellation wake it at once through their descriptors.
constexpr int kPollSliceMs = 1000;
// Without the cancellation's descriptor, how often the loop looks at it.
constexpr int kUnwatchedSliceMs = 20;

bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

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
CURLcode transfer(CURL* easy, const Cancellation* cancellation, CutShort& why) {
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

bool isSchemeCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

}  // namespace

namespace {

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

void HttpExchange::connectOnly() {
  onlyConnect = true;
  if (curl) curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
}

ExchangeOutcome HttpExchange::perform() {
  ExchangeOutcome outcome;
  if (!curl || setUpFailed) return outcome;
  CURL* handle = curl.get();
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  if (form) curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());

  CutShort why = CutShort::kNo;
  outcome.result = transfer(handle, currentCancellation(), why);
  // The progress function's abort on a stop is told apart by the request.
  if (why == CutShort::kNo && outcome.result == CURLE_ABORTED_BY_CALLBACK && stopRequested()) {
    why = CutShort::kStopped;
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
  outcome.body = std::move(receiver->body);
  if (receiver->tooLarge) {
    outcome.verdict = ExchangeVerdict::kTooLarge;
  } else if (receiver->sinkEnded) {
    outcome.verdict = ExchangeVerdict::kSinkEnded;
  } else if (why == CutShort::kStopped) {
    outcome.verdict = ExchangeVerdict::kStopped;
  } else if (why == CutShort::kCancelled) {
    outcome.verdict = ExchangeVerdict::kCancelled;
  } else if (outcome.result != CURLE_OK) {
    outcome.verdict = ExchangeVerdict::kTransportFailed;
  } else if (onlyConnect) {
    outcome.verdict = ExchangeVerdict::kDone;
  } else if (!isSuccessStatus(outcome.status)) {
    outcome.verdict = ExchangeVerdict::kBadStatus;
  } else {
    outcome.verdict = ExchangeVerdict::kDone;
  }
  return outcome;
}

}  // namespace vesperin
