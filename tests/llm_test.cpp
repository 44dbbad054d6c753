// The language model client against a real HTTP server process on
// 127.0.0.1: the transport, and whole chat turns.
#include "chat/llm.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "chat/chat_request.hpp"
#include "chat_server.hpp"
#include "fixture_file.hpp"
#include "turn/entry.hpp"

namespace vesperin {
namespace {

// A client with the conversation it is asked on, kept as the turn engine
// keeps it: the history beside the client, handed to every chat.
struct TalkingClient {
  explicit TalkingClient(LlmConfig config) : client(std::move(config)) {}
  std::string chat(const std::string& text, const ReplyTextSink& onText = nullptr) {
    return client.chat(history, text, onText);
  }
  std::string httpPost(const std::string& body) const { return client.httpPost(body); }
  const LlmConfig& getConfig() const { return client.getConfig(); }
  void setTimingRecorder(TimingRecorder<ChatPoint>* recorder) {
    client.setTimingRecorder(recorder);
  }
  const std::vector<ChatMessage>& getHistory() const { return history.messages(); }

  LLM client;
  ChatHistory history;
};

using test::ChatServer;
using test::ScriptedAnswer;

// A loopback port that is bound but never listens, so connections to it are
// refused and nothing else can take it meanwhile.
class ClosedPort {
 public:
  ClosedPort() : fd(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    serverUrl =
        "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1/chat/completions";
  }
  ~ClosedPort() { close(fd); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  const std::string& url() const { return serverUrl; }

 private:
  int fd;
  std::string serverUrl;
};

LlmConfig nodeConfig(const std::string& url) {
  LlmConfig config = makeVoiceNodeConfig({}).llm;
  config.url = url;
  return config;
}

// The message of the runtime error `call` raises; fails the test when it
// raises none or another type.
template <typename Call>
std::string errorOf(Call call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  ADD_FAILURE() << "no std::runtime_error";
  return "";
}

class HttpPost : public ::testing::Test {
 protected:
  ChatServer server;
  TalkingClient llm{nodeConfig(server.url())};
};

TEST_F(HttpPost, SuccessStatusesReturnTheBodyAsReceived) {
  const std::vector<ScriptedAnswer> answers = {
      {200, test::readFixture("chat-server/llama-server-200.json")},
      {200, ""},
      {201, "{\"created\":true}"},
      {299, "two\nlines\r\n"},
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.status);
    server.setScript({answer});
    EXPECT_EQ(llm.httpPost("{}"), answer.body);
  }
}

TEST_F(HttpPost, OtherStatusesRaiseWithTheWholeBody) {
  const std::vector<ScriptedAnswer> answers = {
      {300, "multiple"},
      {301, ""},
      {302, "<html>moved</html>"},
      {404, "{\"error\":{\"code\":404,\"message\":\"File Not Found\"}}"},
      {500, test::readFixture("chat-server/llama-server-500-raw-control-byte.json")},
      {500, "{\n  \"error\": {\n    \"message\": \"out of memory\"\n  }\n}\n"},
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.status);
    server.setScript({answer});
    EXPECT_EQ(errorOf([&] { llm.httpPost("{}"); }),
              "LLM HTTP status " + std::to_string(answer.status) + "\nResponse:\n" + answer.body);
  }
}

// libcurl takes a 1xx status as an interim answer and waits for the final
// one, so a server that sends 199 and stops makes the transfer itself fail.
TEST_F(HttpPost, InformationalStatusFailsTheTransfer) {
  server.setScript({{199, "early"}});
  const std::string message = errorOf([&] { llm.httpPost("{}"); });
  EXPECT_EQ(message.rfind("HTTP request failed: ", 0), 0u) << message;
}

TEST(HttpPostNothingListening, RaisesLibcurlsText) {
  const ClosedPort port;
  const TalkingClient llm{nodeConfig(port.url())};
  EXPECT_EQ(errorOf([&] { llm.httpPost("{}"); }),
            "HTTP request failed: Couldn't connect to server");
}

TEST_F(HttpPost, SendsOnePostWithOnlyTheContentTypeOfItsOwn) {
  server.setScript({{200, "{}"}});
  llm.httpPost(std::string("{\"a\":1}\0tail", 12));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.body, "{\"a\":1}");  // only what stands before the zero byte

  // Everything but Content-Type is libcurl's own doing.
  const std::set<std::string> libcurls = {"Host", "Accept", "Content-Length", "Expect"};
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& header : request.headers) {
    if (!libcurls.count(header.first)) ours.push_back(header);
  }
  EXPECT_EQ(
      ours,
      (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));
}

// Whole turns. The server is given a script of answers up front; every
// request it receives is checked afterwards.
class Chat : public ::testing::Test {
 protected:
  // Runs chat with standard output and error captured.
  std::string chatCaptured(TalkingClient& client, const std::string& text) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string reply;
    try {
      reply = client.chat(text);
    } catch (...) {
      out = testing::internal::GetCapturedStdout();
      err = testing::internal::GetCapturedStderr();
      throw;
    }
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return reply;
  }

  std::vector<nlohmann::json> sentMessages(std::size_t request) {
    const auto requests = server.requests();
    if (request >= requests.size()) return {};
    const auto messages = nlohmann::json::parse(requests[request].body)["messages"];
    return {messages.begin(), messages.end()};
  }

  ChatServer server;
  TalkingClient llm{nodeConfig(server.url())};
  std::string out, err;
};

nlohmann::json message(const std::string& role, const std::string& content) {
  return {{"role", role}, {"content", content}};
}

TEST_F(Chat, AnsweredTurnsSlideTheWindowAndTheHistoryKeepsOnlyIt) {
  std::vector<ScriptedAnswer> answers;
  for (int i = 1; i <= 7; ++i) {
    answers.push_back({200, ChatServer::completionBody("Odpověď " + std::to_string(i))});
  }
  server.setScript(answers);

  // The whole conversation, as the client is told it.
  std::vector<ChatMessage> conversation;
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(chatCaptured(llm, "Otázka " + std::to_string(i)), "Odpověď " + std::to_string(i));
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    conversation.push_back({"user", "Otázka " + std::to_string(i)});
    conversation.push_back({"assistant", "Odpověď " + std::to_string(i)});
  }
  // Of the 14 messages only the last 12, which the next request carries, are kept.
  const auto& history = llm.getHistory();
  ASSERT_EQ(history.size(), kHistoryWindow);
  for (std::size_t i = 0; i < history.size(); ++i) {
    EXPECT_EQ(history[i].role, conversation[i + 2].role);
    EXPECT_EQ(history[i].content, conversation[i + 2].content);
  }

  // Every request is the composed body of the whole conversation as it stood then.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 7u);
  for (std::size_t k = 0; k < requests.size(); ++k) {
    const std::vector<ChatMessage> then(conversation.begin(), conversation.begin() + 2 * k + 1);
    EXPECT_EQ(requests[k].body, composeChatRequest(llm.getConfig(), then)) << k;
  }
  // The seventh request had 13 messages to choose from: the window of 12
  // opens with the first answer.
  const auto last = sentMessages(6);
  ASSERT_EQ(last.size(), 13u);
  EXPECT_EQ(last[0]["role"], "system");
  EXPECT_EQ(last[1], message("assistant", "Odpověď 1"));
  EXPECT_EQ(last[12], message("user", "Otázka 7"));
}

TEST_F(Chat, ReplyWithoutTextLeavesOnlyTheUserMessage) {
  const std::vector<std::string> answers = {
      ChatServer::completionBody("<think>Uživatel mlčí.</think>"),
      ChatServer::completionBody(""),
      // An error document with no content key, but under status 200.
      test::readFixture("chat-server/llama-server-500-invalid-json.json"),
      R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[]}}]})",
      "",
  };
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    server.setScript({{200, answers[i]}});
    EXPECT_EQ(chatCaptured(llm, "Haló " + std::to_string(i)), "");
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "LLM returned empty content:\n" + answers[i] + "\n");
    ASSERT_EQ(llm.getHistory().size(), i + 1);
    EXPECT_EQ(llm.getHistory().back().role, "user");
  }
  // The unanswered turns stand one after another in the next request.
  const auto sent = sentMessages(answers.size() - 1);
  ASSERT_EQ(sent.size(), answers.size() + 1);
  EXPECT_EQ(sent[1], message("user", "Haló 0"));
  EXPECT_EQ(sent[2], message("user", "Haló 1"));
}

// An answer is taken up to 1 MiB; one byte more ends the transfer, whether
// the server announced its length or not, and whatever its status.
TEST_F(HttpPost, AnAnswerAboveTheLimitEndsTheTransfer) {
  const std::string mib(kMaxAnswerBytes, 'x');
  server.setScript({{200, mib}});
  EXPECT_EQ(llm.httpPost("{}").size(), kMaxAnswerBytes);
  const std::vector<ScriptedAnswer> tooLarge = {
      {200, mib + "x"}, {500, mib + "x"}, {200, std::string(65536, 'z'), 0, 3200}};
  for (const auto& answer : tooLarge) {
    SCOPED_TRACE(answer.status);
    server.setScript({answer});
    EXPECT_EQ(errorOf([&] { llm.httpPost("{}"); }), kAnswerTooLargeMessage);
  }
}

TEST_F(Chat, AnEchoedAnswerIsCutAfterFourKiB) {
  // "č" is two bytes; the cut at 4096 bytes falls inside the 2048th.
  std::string answer = "x";
  for (int i = 0; i < 3000; ++i) answer += "č";
  server.setScript({{200, answer}});
  EXPECT_EQ(chatCaptured(llm, "Haló"), "");
  EXPECT_EQ(err, "LLM returned empty content:\n" + answer.substr(0, 4095) + " [1906 more bytes]\n");
}

TEST_F(Chat, EscapedReasoningTagsAreDecodedAndRemoved) {
  server.setScript(
      {{200, R"({"choices":[{"message":{"role":"assistant","content":)"
             R"("\u003cthink\u003eplan\u003c/think\u003e\n\nDob\u0159e, d\u011bkuji."}}]})"}});
  EXPECT_EQ(chatCaptured(llm, "Jak se máš?"), "\n\nDobře, děkuji.");
  ASSERT_EQ(llm.getHistory().size(), 2u);
  EXPECT_EQ(llm.getHistory()[1].content, "\n\nDobře, děkuji.");
}

TEST_F(Chat, TransportErrorsPassOutUnchangedAndKeepTheUserMessage) {
  const std::string failure =
      test::readFixture("chat-server/llama-server-500-raw-control-byte.json");
  server.setScript({{500, failure}, {200, ChatServer::completionBody("Jsem tady.")}});

  EXPECT_EQ(errorOf([&] { chatCaptured(llm, "Ahoj\x08"); }),
            "LLM HTTP status 500\nResponse:\n" + failure);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  ASSERT_EQ(llm.getHistory().size(), 1u);

  EXPECT_EQ(chatCaptured(llm, "Slyšíš mě?"), "Jsem tady.");
  const auto sent = sentMessages(1);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], message("user", "Ahoj\x08"));
  EXPECT_EQ(sent[2], message("user", "Slyšíš mě?"));
  EXPECT_EQ(llm.getHistory().size(), 3u);

  const ClosedPort port;
  TalkingClient unreachable{nodeConfig(port.url())};
  EXPECT_EQ(errorOf([&] { chatCaptured(unreachable, "Ahoj"); }),
            "HTTP request failed: Couldn't connect to server");
  EXPECT_EQ(err, "");
  ASSERT_EQ(unreachable.getHistory().size(), 1u);
  EXPECT_EQ(unreachable.getHistory()[0].content, "Ahoj");
}

struct VerdictCase {
  ExchangeVerdict verdict;
  std::string transferText;
  long status;
  std::string response;
  std::optional<std::string> expected;
};

// libcurl's text for a transfer that succeeded.
constexpr const char* kNoError = "No error";

// The statuses a real server cannot send as a final answer (1xx, none at
// all) are decided here as well.
TEST(TransferCheck, Verdicts) {
  const std::vector<VerdictCase> cases = {
      {ExchangeVerdict::kDone, kNoError, 200, "{}", std::nullopt},
      {ExchangeVerdict::kDone, kNoError, 201, "", std::nullopt},
      {ExchangeVerdict::kDone, kNoError, 299, "x", std::nullopt},
      {ExchangeVerdict::kBadStatus, kNoError, 199, "early",
       "LLM HTTP status 199\nResponse:\nearly"},
      {ExchangeVerdict::kBadStatus, kNoError, 300, "", "LLM HTTP status 300\nResponse:\n"},
      {ExchangeVerdict::kBadStatus, kNoError, 0, "", "LLM HTTP status 0\nResponse:\n"},
      {ExchangeVerdict::kBadStatus, kNoError, 500, "{\n \"error\": 1\n}\n",
       "LLM HTTP status 500\nResponse:\n{\n \"error\": 1\n}\n"},
      // A failed transfer is reported as such, whatever status and partial
      // answer came before the failure.
      {ExchangeVerdict::kTransportFailed, "Timeout was reached", 200, "partial",
       "HTTP request failed: Timeout was reached"},
      {ExchangeVerdict::kTransportFailed, "Couldn't connect to server", 0, "",
       "HTTP request failed: Couldn't connect to server"},
      {ExchangeVerdict::kCannotSetUp, "Failed initialization", 0, "", "curl_easy_init() failed"},
      {ExchangeVerdict::kTooLarge, "Failure writing output to destination", 200, "x",
       kAnswerTooLargeMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transferText + " " + std::to_string(c.status));
    EXPECT_EQ(chatExchangeFailure({c.verdict, c.transferText, c.status, c.response}), c.expected);
  }
}

// A streamed turn against the ordinary turn of the same answer: the same
// reply, history and messages, the reply also told piece by piece.
class StreamedChat : public ::testing::Test {
 protected:
  static LlmConfig streamedConfig(const std::string& url) {
    LlmConfig config = nodeConfig(url);
    config.streamReply = true;
    return config;
  }

  // One turn of `client`; the pieces it told go to `told`; the message of a
  // failure is returned in `failure`.
  static std::string turn(TalkingClient& client, const std::string& text,
                          std::vector<std::string>& told, std::string& failure) {
    told.clear();
    failure.clear();
    try {
      return client.chat(text, [&](const std::string& piece) {
        told.push_back(piece);
        return true;
      });
    } catch (const std::runtime_error& error) {
      failure = error.what();
      return "";
    }
  }

  ChatServer streamingServer;
  ChatServer ordinaryServer;
  TalkingClient streamed{streamedConfig(streamingServer.url())};
  TalkingClient ordinary{nodeConfig(ordinaryServer.url())};
};

// One event of a streamed answer whose delta holds `content`.
std::string streamEvent(const std::string& content) {
  const nlohmann::json event = {{"choices", {{{"index", 0}, {"delta", {{"content", content}}}}}}};
  return "data: " + event.dump() + "\n\n";
}

std::vector<std::pair<std::string, std::string>> pairs(const std::vector<ChatMessage>& history) {
  std::vector<std::pair<std::string, std::string>> result;
  for (const auto& message : history) result.emplace_back(message.role, message.content);
  return result;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string text;
  for (const auto& piece : pieces) text += piece;
  return text;
}

TEST_F(StreamedChat, TheSameTurnAsTheOrdinaryAnswerOfTheSameText) {
  const std::vector<std::vector<std::string>> replies = {
      {"Dobrý", " den", ".", " Jak", " se", " máte?"},
      {"<th", "ink>", "Uvažuji", "</th", "ink>", "Ano", "."},
      {"<think>", "jen úvaha"},
      {"Jedna", "<", "think>x</think>", " dvě."},
  };
  for (std::size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(i);
    streamingServer.setScript({test::streamedAnswer(replies[i], 0.01)});
    ordinaryServer.setScript({{200, ChatServer::completionBody(joined(replies[i]))}});
    std::vector<std::string> told, unused;
    std::string failure;
    testing::internal::CaptureStderr();
    const std::string reply = turn(streamed, "Otázka", told, failure);
    const std::string streamedErr = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    const std::string expected = turn(ordinary, "Otázka", unused, failure);
    const std::string ordinaryErr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, expected);
    EXPECT_EQ(joined(told), expected);
    EXPECT_EQ(pairs(streamed.getHistory()), pairs(ordinary.getHistory()));
    // The message of an empty reply echoes the raw answer, which differs.
    EXPECT_EQ(streamedErr.empty(), ordinaryErr.empty());
  }
  EXPECT_GT(streamed.getHistory().size(), 4u);
  // Every request is today's body with the stream asked for.
  const auto requests = streamingServer.requests();
  const auto ordinaryRequests = ordinaryServer.requests();
  ASSERT_EQ(requests.size(), ordinaryRequests.size());
  for (std::size_t k = 0; k < requests.size(); ++k) {
    std::string body = ordinaryRequests[k].body;
    body.insert(body.size() - 1, ",\"stream\":true");
    EXPECT_EQ(requests[k].body, body);
  }
}

TEST_F(StreamedChat, DocumentsErrorsAndCutStreams) {
  const std::string badRequest =
      test::readFixture("chat-server-stream/llama-server-stream-400.txt");
  const std::string errorDocument = badRequest.substr(badRequest.find("\r\n\r\n") + 4);
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::string reply;
    std::string failure;
    std::vector<std::string> told;
  };
  const std::vector<Case> cases = {
      {"an ordinary document",
       {200, ChatServer::completionBody("<think>x</think>Ano.")},
       "Ano.",
       "",
       {"Ano."}},
      {"an error status",
       {400, errorDocument},
       "",
       "LLM HTTP status 400\nResponse:\n" + errorDocument,
       {}},
      {"cut in the middle",
       test::streamedAnswer({"Ano.", " Ne", "."}, 0, 2),
       "",
       "HTTP request failed: Transferred a partial file",
       {"Ano.", " Ne"}},
      // A server that fails after it began: the words before the error
      // were told, the exchange ends at the error, and the turn fails as a
      // failed request does, naming both.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script counts every request since the server's start.
    const ScriptedAnswer good = {200, ChatServer::completionBody("Dobře.")};
    std::vector<ScriptedAnswer> script(streamingServer.requests().size(), good);
    script.push_back(c.answer);
    script.push_back(good);
    streamingServer.setScript(script);
    const std::size_t before = streamed.getHistory().size();
    std::vector<std::string> told;
    std::string failure;
    EXPECT_EQ(turn(streamed, "Otázka", told, failure), c.reply);
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(streamed.getHistory().size(), before + (c.failure.empty() ? 2 : 1));
    // The next turn is answered.
    EXPECT_EQ(turn(streamed, "Znovu", told, failure), "Dobře.");
  }
}

// A server that fails after it began to stream (llama-server's error
// event): the words before the error were told, the exchange ends at the
// error, and the turn fails as a failed request does, naming both; the
// history keeps the user's message alone, and the next turn is answered.
TEST_F(StreamedChat, AnErrorEventFailsTheTurnAsAFailedRequestDoes) {
  const std::string errorMember =
      R"({"code":500,"message":"Context size has been exceeded.","type":"server_error"})";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    long errorAfter;
    std::string failure;
    std::vector<std::string> told;
  };
  const std::vector<Case> cases = {
      {"after the first words",
       {"Začínám", " odpovídat a", " dál."},
       2,
       "LLM stream error after \"Začínám odpovídat a\": {\"error\":" + errorMember + "}",
       {"Začínám", " odpovídat a"}},
      {"first", {"Ne."}, 0, "LLM stream error: {\"error\":" + errorMember + "}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatServer server;
    TalkingClient client{streamedConfig(server.url())};
    ScriptedAnswer erring = test::streamedAnswer(c.pieces);
    erring.errorAfter = c.errorAfter;
    erring.errorMember = errorMember;
    server.setScript({erring, {200, ChatServer::completionBody("Dobře.")}});
    std::vector<std::string> told;
    std::string failure;
    testing::internal::CaptureStderr();
    EXPECT_EQ(turn(client, "Otázka", told, failure), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(told, c.told);
    ASSERT_EQ(client.getHistory().size(), 1u);
    EXPECT_EQ(turn(client, "Znovu", told, failure), "Dobře.");
    EXPECT_EQ(pairs(client.getHistory()),
              (std::vector<std::pair<std::string, std::string>>{
                  {"user", "Otázka"}, {"user", "Znovu"}, {"assistant", "Dobře."}}));
  }
}

// Terminal controls of a reply never leave the client, whole or streamed;
// the history keeps the text as it was handed on.
TEST_F(StreamedChat, ControlBytesNeverLeaveTheClient) {
  using namespace std::string_literals;
  const std::vector<std::string> pieces = {"\x1b[2J\x1b[31mČervená", "\x1b[0m věta.\b\b\x7f",
                                           " Druhá\x00\r\nřádka\x1b]0;titul"s, "ek\x07\tkonec\x1b",
                                           "[K.\f\xc2\x9b"
                                           "31mx"};
  const std::string clean = "Červená věta. Druhá\nřádka\tkonec. x";
  streamingServer.setScript({test::streamedAnswer(pieces, 0.01)});
  ordinaryServer.setScript({{200, ChatServer::completionBody(joined(pieces))}});
  std::vector<std::string> told, unused;
  std::string failure;
  EXPECT_EQ(turn(streamed, "Otázka", told, failure), clean);
  EXPECT_EQ(joined(told), clean);
  EXPECT_EQ(turn(ordinary, "Otázka", unused, failure), clean);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(streamed.getHistory().back().content, clean);
  EXPECT_EQ(ordinary.getHistory().back().content, clean);
}

// Events that cannot be read are left out with one line for the reply;
// what can be kept of a broken event (a lone surrogate, a byte that is not
// UTF-8) is kept.
TEST_F(StreamedChat, EventsThatCannotBeReadAreToldOnce) {
  const std::string broken = R"({"choices":[{"delta":{"content":)";
  const std::string body =
      streamEvent("Jedna") + "data: " + broken + "\n\n" +
      "data: {\"choices\":[{\"delta\":{\"content\":\" \\ud800dvě\xff\"}}]}\n\n" + "data: {]\n\n" +
      streamEvent(" tři.") + "data: [DONE]\n\n";
  streamingServer.setScript({{200, body}});
  std::vector<std::string> told;
  std::string failure;
  testing::internal::CaptureStderr();
  const std::string reply = turn(streamed, "Otázka", told, failure);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply,
            "Jedna \xEF\xBF\xBD"
            "dvě\xEF\xBF\xBD tři.");
  EXPECT_EQ(failure, "");
  EXPECT_EQ(err, std::string(kDroppedEventMessage) + broken + "\n");
}

}  // namespace
}  // namespace vesperin
