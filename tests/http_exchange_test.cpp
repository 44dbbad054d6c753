// The one HTTP exchange against a real HTTP server process on 127.0.0.1:
// its verdicts and the body sink that streamed answers are read through.
#include "http_exchange.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat_server.hpp"
#include "temp_files.hpp"

namespace vesperin {
namespace {

using test::ChatServer;
using test::ScriptedAnswer;

constexpr ExchangeLimits kLimits = {3, 20, 64};

ExchangeOutcome postTo(const std::string& url, HttpExchange* exchangeOut = nullptr) {
  HttpExchange own(url, kLimits);
  HttpExchange& exchange = exchangeOut != nullptr ? *exchangeOut : own;
  exchange.postText("{}");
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
  EXPECT_EQ(refused.result, CURLE_COULDNT_CONNECT);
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
    EXPECT_EQ(outcome.result, CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(outcome.body, "");
    EXPECT_TRUE(hasOtherScheme(url));
  }
  for (const char* url : {"http://h/", "HTTPS://h/", "h:8080/x", "/a://b", "://x", ""}) {
    EXPECT_FALSE(hasOtherScheme(url)) << url;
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
