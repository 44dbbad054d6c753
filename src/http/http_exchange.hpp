// One HTTP exchange of the node with a server (the language model, the
// recognition server, the speech server), set up and judged the same way for
// every one of them.
//
// Only http and https are spoken: libcurl is told to refuse every other
// protocol, for the URL and for any redirect.
//
// An HttpExchange owns its libcurl handle, its header list, its form and a
// copy of the body it posts; libcurl itself is seen by this module alone. It
// is made for one URL and performed once. Every exchange is bounded: at most
// `connectSeconds` to connect, `totalSeconds` in all, at most
// `maxAnswerBytes` of answer, and a stop request (stop_request.hpp) or the
// cancellation in force on the thread that calls perform (cancellation.hpp)
// aborts it within milliseconds. libcurl is told not to use signals, so an
// exchange may run on any thread.
//
// Blocking: perform blocks the calling thread for the whole exchange; the
// body sink, if any, is called on that thread while the answer arrives. Not
// thread-safe; not copyable.
//
// Failure style: nothing is printed, and nothing throws but what the body
// sink throws (it ends the transfer and passes out of perform once libcurl
// has returned) and memory. perform returns one verdict with what came;
// exchange_failure.hpp turns it into one message in each caller's words.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vesperin {

// The only schemes an exchange may use, its redirects included; any other
// (file, ftp, ...) fails as libcurl's "Unsupported protocol".
inline constexpr const char* kAllowedSchemes = "http or https";

// libcurl's process-wide set-up, done once before the first exchange while
// the process has one thread; its result is not examined (a failure shows
// in the first exchange).
void prepareHttpExchanges();

// True when `url` begins with "http://" or "https://", the scheme in any
// case: it names an HTTP server rather than a file or a program.
bool hasHttpScheme(const std::string& url);

// True when `url` begins with a scheme of its own ("NAME://") that is
// neither http nor https, in any case. A URL without "://" is none.
bool hasOtherScheme(const std::string& url);

// True when `url` is a whole URL an exchange can be made for: the scheme
// http or https (in any case), a host, and a port from 1 to 65535 when one
// is given; libcurl's parser judges it. "http://" and "http://host:99999/"
// are none. With `schemeMayBeLeftOut`, a URL without "://" is taken as
// libcurl takes it, for http, when it has a port or a path after its host
// ("127.0.0.1:8080/v1/chat/completions"); a bare word ("notaurl") is none.
bool isHttpUrl(const std::string& url, bool schemeMayBeLeftOut = false);

// True for a status that means success: 200..299.
bool isSuccessStatus(long status);

struct ExchangeLimits {
  long connectSeconds = 0;
  long totalSeconds = 0;
  std::size_t maxAnswerBytes = 0;
};

// What an exchange came to, in the order perform checks for it.
enum class ExchangeVerdict {
  kCannotSetUp,      // the handle, a header or the form could not be made
  kTooLarge,         // the answer outgrew maxAnswerBytes; the transfer ended there
  kSinkEnded,        // the body sink asked to end the transfer
  kStopped,          // a stop request aborted the transfer
  kCancelled,        // the cancellation in force on perform's thread aborted it
  kTransportFailed,  // libcurl failed (transferText says why)
  kBadStatus,        // an answer came with a status outside 200..299 (0: no status)
  kDone,             // an answer with a status in 200..299, all of it received
};

struct ExchangeOutcome {
  ExchangeVerdict verdict = ExchangeVerdict::kCannotSetUp;
  // libcurl's text for the result of the transfer ("No error" when it
  // succeeded; "Couldn't connect to server", "Timeout was reached", ...).
  std::string transferText;
  long status = 0;   // the HTTP status, 0 when none came
  std::string body;  // the answer as received (kept unless discarded)
  // The connection was made and the exchange then ran into its
  // totalSeconds (a kTransportFailed): the server was there but slow.
  bool limitReached = false;
};

// Told of each piece of the answer body in order, with the status of the
// answer it belongs to; returns false to end the transfer (kSinkEnded).
using BodySink = std::function<bool(std::string_view piece, long status)>;

class HttpExchange {
 public:
  // A GET of `url` until a post is asked for.
  HttpExchange(const std::string& url, ExchangeLimits limits);
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;
  ~HttpExchange();

  // Posts `body` up to its first zero byte (a copy is kept) as
  // "Content-Type: application/json".
  void postJson(const std::string& body);

  // Posts a multipart form: a file part read from `path` while it is sent,
  // and plain fields, in the order added. A part that cannot be made makes
  // perform give kCannotSetUp.
  void addFormFile(const std::string& name, const std::string& path, const std::string& type);
  void addFormField(const std::string& name, const std::string& value);

  // Gives each piece of the answer to `sink` as it arrives; the body is still
  // kept in the outcome unless discardBody was called.
  void onBody(BodySink sink);

  // The outcome's body stays empty; the pieces still count against the
  // answer limit and still reach the sink.
  void discardBody();

  // Only connects (and, for https, completes the handshake), sends no
  // request and closes the connection again: whether a server listens
  // there, without costing it any work. The verdict is kDone when the
  // connection was made.
  void connectOnly();

  // Performs the exchange. A post never waits for "100 Continue" before it
  // sends its body. REQUIRES: called once.
  ExchangeOutcome perform();

 private:
  // libcurl's objects and what the write function keeps of the answer.
  struct Transfer;
  std::unique_ptr<Transfer> transfer;
};

}  // namespace vesperin
