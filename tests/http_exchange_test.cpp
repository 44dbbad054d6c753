// The one HTTP exchange against a real HTTP server process on 127.0.0.1:
// its verdicts, the body sink that streamed answers are read through, the
// request it sends, and the one reading of its failures.
#include "http/http_exchange.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "chat_server.hpp"
#include "http/exchange_failure.hpp"
#include "temp_files.hpp"

namespace vesperin {
namespace {

using test::ChatServer;
using test::ScriptedAnswer;

constexpr ExchangeLimits kLimits = {3, 20, 64};

ExchangeOutcome postTo(const std::string& url, HttpExchange* exchangeOut = nullptr) {
  HttpExchange own(url, kLimits);
  HttpExchange& exchange = exchangeOut != nullptr ? *exchangeOut : own;
  exchange.postJson("{}");
  return exchange.perform();
}

TEST(HttpExchangeVerdict, OneVerdictPerWayAnExchangeEnds) {
  ChatServer server;
  struct Case {
    ScriptedAnswer answer;
    ExchangeVerdict verdict;
    long status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{200, "ok"}, ExchangeVerdict::kDone, 200, "ok"},
      {{204, ""}, ExchangeVerdict::kDone, 204, ""},
      {{503, "busy"}, ExchangeVerdict::kBadStatus, 503, "busy"},
      {{200, std::string(64, 'x')}, ExchangeVerdict::kDone, 200, std::string(64, 'x')},
      {{200, std::string(65, 'x')}, ExchangeVerdict::kTooLarge, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body.size());
    server.setScript({c.answer});
    const ExchangeOutcome outcome = postTo(server.url());
    EXPECT_EQ(outcome.verdict, c.verdict);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.body, c.body);
  }
  // Nothing listens on port 1 of the loopback interface.
  const ExchangeOutcome refused = postTo("http://127.0.0.1:1/");
  EXPECT_EQ(refused.verdict, ExchangeVerdict::kTransportFailed);
  EXPECT_EQ(refused.transferText, "Couldn't connect to server");
  EXPECT_EQ(refused.status, 0);
}

// A dripping answer reaches the sink piece by piece, in order, with its
// status; the sink may end the transfer, and the body may be left unkept.
TEST(HttpExchangeSink, PiecesInOrderWithTheirStatus) {
  ChatServer server({{201, "abcdef", 0, 1, 0.05}});
  std::string seen;
  int pieces = 0;
  HttpExchange exchange(server.url(), kLimits);
  exchange.onBody([&](std::string_view piece, long status) {
    EXPECT_EQ(status, 201);
    seen += piece;
    ++pieces;
    return true;
  });
  exchange.discardBody();
  const ExchangeOutcome outcome = postTo(server.url(), &exchange);
  EXPECT_EQ(outcome.verdict, ExchangeVerdict::kDone);
  EXPECT_EQ(seen, "abcdef");
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(outcome.body, "");

  HttpExchange ended(server.url(), kLimits);
  ended.onBody([](std::string_view, long) { return false; });
  EXPECT_EQ(postTo(server.url(), &ended).verdict, ExchangeVerdict::kSinkEnded);

  // What the sink throws ends the transfer and leaves perform only once
  // libcurl has returned; it never crosses libcurl.
  HttpExchange throwing(server.url(), kLimits);
  int calls = 0;
  throwing.onBody([&](std::string_view, long) -> bool {
    ++calls;
    throw std::runtime_error("sink failed");
  });
  EXPECT_THROW(postTo(server.url(), &throwing), std::runtime_error);
  EXPECT_EQ(calls, 1);
}

// A JSON post says so and never waits for "100 Continue", however large.
TEST(HttpExchangeRequest, AJsonPostHasItsTypeAndNoExpect) {
  ChatServer server({{200, "{}"}});
  const std::string body = "{\"x\":\"" + std::string(1100000, 'a') + "\"}";
  HttpExchange exchange(server.url(), {3, 20, 64});
  exchange.postJson(body);
  EXPECT_EQ(exchange.perform().verdict, ExchangeVerdict::kDone);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, body);
  std::vector<std::pair<std::string, std::string>> types;
  for (const auto& [name, value] : requests[0].headers) {
    EXPECT_NE(name, "Expect");
    if (name == "Content-Type") types.emplace_back(name, value);
  }
  EXPECT_EQ(
      types,
      (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));
}

// Every verdict in the words a client gives; the body shown whole or on one
// bounded line, and a successful answer the client cannot use.
TEST(ExchangeFailure, OneMessagePerVerdictInTheClientsWords) {
  ExchangeTexts texts;
  texts.cannotSetUp = "cannot set up";
  texts.tooLarge = "too large";
  texts.transferFailed = "failed: ";
  texts.afterTransfer = " (at url)";
  texts.badStatus = "status ";
  texts.beforeBody = ": ";
  ExchangeTexts bounded = texts;
  bounded.echoedBodyBytes = 8;
  bounded.usable = [](const std::string& body) { return body == "good"; };
  bounded.unusable = "unusable: ";
  struct Case {
    ExchangeOutcome outcome;
    std::optional<std::string> whole;    // with `texts`
    std::optional<std::string> oneLine;  // with `bounded`
  };
  const std::string doc = "{\n \"error\": 1\n}";
  const std::vector<Case> cases = {
      {{ExchangeVerdict::kCannotSetUp, "Failed initialization", 0, ""},
       "cannot set up",
       "cannot set up"},
      {{ExchangeVerdict::kTooLarge, "Failure writing output to destination", 200, "x"},
       "too large",
       "too large"},
      {{ExchangeVerdict::kTransportFailed, "Timeout was reached", 200, "part"},
       "failed: Timeout was reached (at url)",
       "failed: Timeout was reached (at url)"},
      {{ExchangeVerdict::kSinkEnded, "Failure writing output to destination", 200, "x"},
       "failed: Failure writing output to destination (at url)",
       "failed: Failure writing output to destination (at url)"},
      {{ExchangeVerdict::kStopped, "Operation was aborted by an application callback", 0, ""},
       "failed: Operation was aborted by an application callback (at url)",
       "failed: Operation was aborted by an application callback (at url)"},
      {{ExchangeVerdict::kBadStatus, "No error", 500, doc},
       "status 500: " + doc,
       "status 500: {  \"erro [7 more bytes]"},
      {{ExchangeVerdict::kDone, "No error", 200, "good"}, std::nullopt, std::nullopt},
      {{ExchangeVerdict::kDone, "No error", 204, "bad\x1b"}, std::nullopt, "unusable: bad\\x1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome.transferText + " " + std::to_string(c.outcome.status));
    EXPECT_EQ(exchangeFailure(c.outcome, texts), c.whole);
    EXPECT_EQ(exchangeFailure(c.outcome, bounded), c.oneLine);
  }
}

// Only http and https: a file of this machine is never read, whatever the
// URL says; the scheme check of the start names the same two.
TEST(HttpExchangeSchemes, OnlyHttpAndHttps) {
  test::TempDir dir;
  const std::string secret = test::writeFile(dir.file("secret"), "not for the log");
  for (const std::string& url :
       {"file://" + secret, "FILE://" + secret, std::string("dict://127.0.0.1:1/")}) {
    SCOPED_TRACE(url);
    HttpExchange exchange(url, kLimits);
    const ExchangeOutcome outcome = exchange.perform();
    EXPECT_EQ(outcome.verdict, ExchangeVerdict::kTransportFailed);
    EXPECT_EQ(outcome.transferText, "Unsupported protocol");
    EXPECT_EQ(outcome.body, "");
    EXPECT_TRUE(hasOtherScheme(url));
  }
  for (const char* url : {"http://h/", "HTTPS://h/", "h:8080/x", "/a://b", "://x", ""}) {
    EXPECT_FALSE(hasOtherScheme(url)) << url;
  }
  for (const char* url : {"http://h/", "HTTPS://h:1/x", "Http://", "https://[::1]/"}) {
    EXPECT_TRUE(hasHttpScheme(url)) << url;
  }
  for (const char* url : {"h:8080/x", "http:/h/", "httpx://h/", " http://h/", "ftp://h/", ""}) {
    EXPECT_FALSE(hasHttpScheme(url)) << url;
  }
}

// Whole URLs only: a scheme of http or https, a host, a usable port; without
// a scheme, only where asked for and when a port or path follows the host.
TEST(HttpExchange, TellsAUrlFromText) {
  const std::vector<std::pair<std::string, bool>> strict = {
      {"http://127.0.0.1:8080/v1/chat/completions", true},
      {"HTTPS://asr.local/inference", true},
      {"http://[::1]:5000/", true},
      {"http://robot:secret@127.0.0.1/x", true},
      {"notaurl", false},
      {"", false},
      {"http://", false},
      {"http://host:99999/", false},
      {"http://host:0/", false},
      {"http://host:port/", false},
      {"http://exa mple/", false},
      {"ftp://host/", false},
      {"127.0.0.1:8080/v1/chat/completions", false},
  };
  for (const auto& [url, whole] : strict) EXPECT_EQ(isHttpUrl(url), whole) << url;
  const std::vector<std::pair<std::string, bool>> schemeLeftOut = {
      {"127.0.0.1:8080/v1/chat/completions", true},
      {"127.0.0.1:8080/v1/chat/completions?next=ftp://x", true},
      {"llm.local/v1", true},
      {"http://127.0.0.1:8080/v1", true},
      {"notaurl", false},
      {"localhost", false},
      {"", false},
      {"host:99999/x", false},
  };
  for (const auto& [url, whole] : schemeLeftOut) EXPECT_EQ(isHttpUrl(url, true), whole) << url;
}

}  // namespace
}  // namespace vesperin
