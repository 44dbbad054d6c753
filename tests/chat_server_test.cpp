// The chat-completions server stand-in keeps to its interface: the
// listening line, the request log, the script and the default answer, and a
// quiet end on SIGTERM and SIGINT.
#include "chat_server.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "child_process.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using test::ChatServer;
using test::ChildProcess;

const std::string kServer = VESPERIN_SOURCE_DIR "/stand-ins/chat_server.py";

// libcurl may deliver one body in several pieces, not zero-terminated, so each is appended by its
// length. Returning anything but the full count would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The status stays 0 when no response came.
struct Answer {
  long status = 0;
  std::string body;
};

// One request with libcurl: `method` to `url`, with extra headers and an
// optional body.
Answer request(const std::string& method, const std::string& url,
               const std::vector<std::string>& headers = {}, const std::string* body = nullptr) {
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  // curl_slist_append copies the text, but the list itself must live until the transfer is over,
  // so it is freed only after curl_easy_perform.
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  Answer answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    // Without a size libcurl would measure the body with strlen and stop at a zero byte, sending 5
    // of the 7 bytes used in the log test.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  // Not an ASSERT, which cannot be used in a function that returns a value; after a failure the
  // handle and list are still released.
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return answer;
}

// The stand-in started by hand, as a demo or another test would start it.
class StandIn {
 public:
  explicit StandIn(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"python3", kServer};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process = std::make_unique<ChildProcess>(argv);
    if (process->waitForStdout("\n", 20s)) {
      const std::string& line = process->out();
      url = line.substr(line.find("http://"), line.find('\n') - line.find("http://"));
    }
  }
  std::unique_ptr<ChildProcess> process;
  std::string url;
};

TEST(ChatServerStandIn, DefaultAnswerIsAChatCompletionInCzech) {
  StandIn server;
  // regex_match has to cover the whole output, so this also fails if anything besides the one line
  // was printed. The port may be any number.
  EXPECT_TRUE(std::regex_match(server.process->out(),
                               std::regex("listening on http://127\\.0\\.0\\.1:[0-9]+"
                                          "/v1/chat/completions\n")))
      << server.process->out();
  const std::string body = R"({"model":"local","messages":[]})";
  const Answer answer = request("POST", server.url, {"Content-Type: application/json"}, &body);
  EXPECT_EQ(answer.status, 200);
  const auto doc = nlohmann::json::parse(answer.body);
  EXPECT_EQ(doc["object"], "chat.completion");
  EXPECT_EQ(doc["choices"][0]["message"]["role"], "assistant");
  EXPECT_EQ(doc["choices"][0]["message"]["content"], "Mám se dobře, děkuji. A ty?");
  // Non-ASCII comes raw, as llama-server sends it.
  EXPECT_NE(answer.body.find("Mám se dobře"), std::string::npos);

  StandIn custom({"--reply", "Ahoj <think>x</think>"});
  EXPECT_EQ(
      nlohmann::json::parse(request("POST", custom.url).body)["choices"][0]["message"]["content"],
      "Ahoj <think>x</think>");
}

TEST(ChatServerStandIn, LogsEveryRequestAndFollowsItsScript) {
  // The script's answers are used up in order, one per request whatever its method or path. Five
  // requests are sent, and the checks on the log below rely on that order.
  ChatServer server({{201, "first"}, {404, "second"}, {500, "last"}});
  // Cutting before "/v1/" leaves scheme, host and port, so that paths other than the chat endpoint
  // can be asked for.
  const std::string root = server.url().substr(0, server.url().find("/v1/"));
  // Seven bytes, with the length given because of the zero inside; the last byte, 0xFF, never
  // occurs in UTF-8.
  const std::string body("caf\xc3\xa9\x00\xff", 7);

  EXPECT_EQ(request("GET", root + "/health?x=1").status, 201);
  const Answer second = request("DELETE", root + "/", {"X-First: 1", "X-Second: two"});
  EXPECT_EQ(second.status, 404);
  EXPECT_EQ(second.body, "second");
  EXPECT_EQ(request("PUT", server.url(), {}, &body).status, 500);
  const Answer fourth = request("POST", server.url(), {}, &body);
  EXPECT_EQ(fourth.status, 500);  // the last answer repeats
  EXPECT_EQ(fourth.body, "last");

  // A rewritten script is read for the next request.
  server.setScript({{200, "again"}});
  EXPECT_EQ(request("PATCH", server.url()).body, "again");

  const auto requests = server.requests();
  // Fatal, since the entries are indexed up to 4 below.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/health?x=1");
  EXPECT_EQ(requests[1].method, "DELETE");
  std::vector<std::string> names;
  for (const auto& header : requests[1].headers) names.push_back(header.first);
  // libcurl adds headers of its own, so X-First is searched for rather than expected at a fixed
  // place. X-Second must follow it directly: the log keeps the order sent.
  const auto first = std::find(names.begin(), names.end(), "X-First");
  ASSERT_NE(first, names.end());
  ASSERT_NE(first + 1, names.end());
  EXPECT_EQ(*(first + 1), "X-Second");
  EXPECT_EQ(requests[2].method, "PUT");
  EXPECT_EQ(requests[2].body, body);  // every byte, the zero and 0xFF included

  // The log's plain "body" holds the same bytes as latin-1 characters.
  std::ifstream log(server.logPath());
  std::string line;
  // The log has one line per request; after three reads `line` holds the PUT, the first request
  // with a body.
  for (int i = 0; i < 3; ++i) std::getline(log, line);
  // Each byte becomes the character of the same number: C3 A9 is logged as two characters, not as
  // one é, and 0xFF still has a place.
  EXPECT_EQ(nlohmann::json::parse(line)["body"],
            nlohmann::json::parse(R"("caf\u00c3\u00a9\u0000\u00ff")"));
  EXPECT_EQ(requests[4].method, "PATCH");
}

TEST(ChatServerStandIn, EndsQuietlyOnSigtermAndSigint) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    StandIn server;
    ASSERT_FALSE(server.url.empty());
    // One request is served first, so the signal reaches a server that has already done work.
    request("POST", server.url);
    server.process->signal(sig);
    EXPECT_EQ(test::exitCode(server.process->wait(10s)), 0);
    // A Python traceback, such as an uncaught KeyboardInterrupt prints on SIGINT, would show up
    // here.
    EXPECT_EQ(server.process->err(), "");
  }
}

}  // namespace
}  // namespace vesperin
