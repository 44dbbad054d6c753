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

}  // namespace
}  // namespace vesperin
