// The stream reader fed the real captures of a streaming chat server whole,
// byte by byte and in random splits, and the ways other servers differ.
#include "chat/reply_stream.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fed_in_pieces.hpp"
#include "fixture_file.hpp"

namespace vesperin {
namespace {

// The body of a capture that starts with the status line and the headers.
std::string bodyOf(const std::string& capture) {
  // A capture without a blank line comes back whole, so a file that holds only a body works too.
  // The 4 skips the two CR LF pairs that end the headers.
  const std::size_t end = capture.find("\r\n\r\n");
  return end == std::string::npos ? capture : capture.substr(end + 4);
}

// The body of an HTTP/1.1 chunked transfer, the chunks joined.
std::string unchunked(const std::string& raw) {
  std::string body;
  std::size_t at = 0;
  // The only normal way out is the chunk of size 0. Input that stops before it makes std::stoul or
  // substr throw, which fails the test instead of giving a short body.
  for (;;) {
    const std::size_t lineEnd = raw.find("\r\n", at);
    // Chunk sizes are hexadecimal, so "1a" means 26 bytes. std::stoul stops at the first character
    // that is no hex digit, so a chunk extension after the size does no harm.
    const std::size_t size = std::stoul(raw.substr(at, lineEnd - at), nullptr, 16);
    if (size == 0) return body;
    body += raw.substr(lineEnd + 2, size);
    // Steps over the CR LF after the size, the data and the CR LF after the data. For
    // "5\r\nhello\r\n0\r\n\r\n" lineEnd is 1 and size is 5, so the next size line starts at 1 + 2
    // + 5 + 2 = 10.
    at = lineEnd + 2 + size + 2;
  }
}

// What the reader gives for `body` cut into pieces at `cuts` (ascending).
std::string readInPieces(const std::string& body, const std::vector<std::size_t>& cuts,
                         ReplyStreamReader& reader) {
  return test::fedInPieces(reader, body, cuts);
}

// Whole, byte by byte and in 200 random splits: the same text every time.
void expectEverySplitReads(const std::string& body, const std::string& expected) {
  // Each pass needs a reader of its own, because a reader carries its state from one piece to the
  // next and stays ended once its stream has ended.
  ReplyStreamReader whole;
  EXPECT_EQ(readInPieces(body, {}, whole), expected);
  std::vector<std::size_t> everyByte;
  for (std::size_t i = 1; i < body.size(); ++i) everyByte.push_back(i);
  ReplyStreamReader byByte;
  EXPECT_EQ(readInPieces(body, everyByte, byByte), expected);
  // The fixed seed gives the same splits on every run, so the round number in a failure message is
  // enough to repeat it.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < body.size(); ++i) {
      // Each inner position is cut with a chance of 1 in 40, which makes pieces of about 40 bytes
      // in a long body. A short body is often left whole.
      if (random() % 40 == 0) cuts.push_back(i);
    }
    ReplyStreamReader split;
    // ASSERT leaves only this helper, at the first bad round, so one fault is not reported 200
    // times. The caller goes on with its next case.
    ASSERT_EQ(readInPieces(body, cuts, split), expected) << "round " << round;
  }
}

TEST(ReplyStream, TheCapturesOfARealServer) {
  struct Case {
    std::string body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {bodyOf(test::readFixture("chat-server-stream/llama-server-stream-200.txt")),
       "-ok na Vn Ahoj(v,Mv Boa Ahoj(čok Y Úadíky éano !ťvxÝ9e Hy Lv4ÍImI"},
      {unchunked(test::readFixture("chat-server-stream/llama-server-stream-200.raw-chunked")),
       "B Ahoj( je ; yHelloĚ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    expectEverySplitReads(c.body, c.text);
    // The helper compares text only and keeps its readers to itself, so the flags need one more
    // reader. It must report the end from take() alone, without finish().
    ReplyStreamReader reader;
    reader.take(c.body);
    EXPECT_TRUE(reader.ended());
    EXPECT_FALSE(reader.isDocument());
  }
}

// A delta event of `delta` (the JSON of the delta object).
std::string event(const std::string& delta, const std::string& lineEnd = "\n") {
  // The line end is written twice: the first closes the data line, the second is the blank line
  // that completes the event.
  return "data: {\"choices\":[{\"index\":0,\"delta\":" + delta + "}]}" + lineEnd + lineEnd;
}

TEST(ReplyStream, HowOtherServersDiffer) {
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  };
  // Two cases differ only in how the input stops: a last event that is complete JSON counts even
  // without its blank line, while one cut inside its JSON adds nothing. The event over two data
  // lines is split between JSON tokens, where a line break is mere white space. Text in a second
  // choice is ignored even when the first has none.
  const std::vector<Case> cases = {
      {"reasoning first",
       event(R"({"reasoning_content":"hmm"})") + event(R"({"content":"Ano."})") +
           "data: [DONE]\n\n",
       "Ano."},
      {"CR LF", event(R"({"content":"Dob"})", "\r\n") + event(R"({"content":"ře."})", "\r\n"),
       "Dobře."},
      {"CR alone", event(R"({"content":"a"})", "\r") + event(R"({"content":"b"})", "\r"), "ab"},
      {"cut in an event", event(R"({"content":"Ano"})") + R"(data: {"choices":[{"delta":{"con)",
       "Ano"},
      {"last event without its blank line",
       event(R"({"content":"A"})") + R"(data: {"choices":[{"delta":{"content":"B"}}]})", "AB"},
      {"nothing after DONE",
       event(R"({"content":"A"})") + "data: [DONE]\n\n" + event(R"({"content":"B"})"), "A"},
      {"comments, other fields, no space after the colon",
       ": keep-alive\nevent: message\nid: 4\ndata:{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}"
       "\n\n",
       "x"},
      {"one event over two data lines",
       "data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"y\"}}]}\n\n", "y"},
      {"null content, a role, an empty delta, a second choice",
       event(R"({"role":"assistant","content":null})") + event("{}") +
           "data: {\"choices\":[{\"delta\":{}},{\"delta\":{\"content\":\"no\"}}]}\n\n",
       ""},
      {"escapes decoded", event(R"({"content":"\u010dau \"x\"\n"})"), "čau \"x\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectEverySplitReads(c.body, c.text);
  }
}

TEST(ReplyStream, AnOrdinaryDocumentIsNoStream) {
  // The last body starts with white space, so the reader has to look past it to the brace before
  // it can tell a document from a stream.
  for (const std::string& body :
       {test::readFixture("chat-server/llama-server-200.json"),
        bodyOf(test::readFixture("chat-server-stream/llama-server-stream-400.txt")),
        std::string(" \r\n{\"choices\":[]}")}) {
    ReplyStreamReader reader;
    EXPECT_EQ(reader.take(body), "");
    EXPECT_EQ(reader.finish(), "");
    EXPECT_TRUE(reader.isDocument());
  }
}

// A server that fails after it began, and events a strict reader would
// drop: what can be read is kept (each bad byte or lone surrogate as
// U+FFFD), an error ends the stream, and what cannot be read is counted.
TEST(ReplyStream, ErrorsAndEventsThatCannotBeRead) {
  const std::string error = R"({"error":{"code":500,"message":"Context size exceeded"}})";
  // Valid JSON up to where it stops: the string is closed, but the braces and the bracket are not.
  const std::string cut = R"({"choices":[{"delta":{"content":"x")";
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string body;
    std::string text;
    // The error is the whole data of its event, not just the error member, as the case with
    // choices beside it shows. Text in that same event is not given out.
    std::optional<std::string> error;
    std::size_t dropped;
    std::string firstDropped;
  };
  const std::vector<Case> cases = {
      {"an error after the first words",
       event(R"({"content":"Začínám odpovídat a"})") + "data: " + error + "\n\n" +
           event(R"({"content":" dál"})") + "data: [DONE]\n\n",
       "Začínám odpovídat a", error, 0, ""},
      {"an error first", "data: " + error + "\n\n" + event(R"({"content":"x"})"), "", error, 0, ""},
      {"an error as a string, beside choices",
       R"(data: {"choices":[{"delta":{"content":"no"}}],"error":"busy"})"
       "\n\n",
       "", R"({"choices":[{"delta":{"content":"no"}}],"error":"busy"})", 0, ""},
      {"raw 0xff and a cut-off sequence", event("{\"content\":\"a\xff b\xc4\"}"),
       "a" + replacement + " b" + replacement, std::nullopt, 0, ""},
      {"lone surrogates, a pair kept", event(R"({"content":"\ud800x\udc00\ud83d\ude00\\ud800"})"),
       replacement + "x" + replacement + "\xF0\x9F\x98\x80\\ud800", std::nullopt, 0, ""},
      {"events that are not JSON",
       event(R"({"content":"A"})") + "data: " + cut + "\n\ndata: {]\n\n" +
           event(R"({"content":"B"})"),
       "AB", std::nullopt, 2, cut},
      {"a raw control byte stays unread",
       event("{\"content\":\"a\x01\"}") + event(R"({"content":"b"})"), "b", std::nullopt, 1,
       "{\"choices\":[{\"index\":0,\"delta\":{\"content\":\"a\x01\"}}]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectEverySplitReads(c.body, c.text);
    ReplyStreamReader reader;
    EXPECT_EQ(readInPieces(c.body, {}, reader), c.text);
    EXPECT_EQ(reader.error(), c.error);
    EXPECT_EQ(reader.droppedEvents(), c.dropped);
    EXPECT_EQ(reader.firstDroppedEvent(), c.firstDropped);
  }
}

}  // namespace
}  // namespace vesperin
