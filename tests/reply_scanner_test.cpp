#include "chat/reply_scanner.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat/llm.hpp"
#include "fixture_file.hpp"

namespace vesperin {
namespace {

// Answer shapes of common OpenAI-style servers besides llama-server's own.
// A reasoning server (vLLM, DeepSeek): the thoughts come first, in a member
// of their own whose name ends in "content".
const std::string kReasoningContentAnswer =
    R"({"id":"chatcmpl-7f3a","object":"chat.completion","created":1733000000,"model":"qwen3",)"
    R"("choices":[{"index":0,"message":{"role":"assistant","reasoning_content":"Uživatel )"
    R"(pozdravil, odpovím krátce.","content":"Ahoj! Jak ti mohu pomoci?","tool_calls":[]},)"
    R"("logprobs":null,"finish_reason":"stop"}],"usage":{"prompt_tokens":91,"total_tokens":120,)"
    R"("completion_tokens":29}})";
// A server that writes JSON with ASCII only: Czech letters and an emoji as
// \u escapes, the emoji as a surrogate pair.
const std::string kEscapedNonAsciiAnswer =
    R"({"id": "chatcmpl-9b2", "object": "chat.completion", "choices": [{"index": 0, )"
    R"("message": {"role": "assistant", "content": "M\u00e1m se dob\u0159e, d\u011bkuji. )"
    R"(\ud83d\ude42"}, "finish_reason": "stop"}]})";
// A tool call: the model produced no text.
const std::string kNullContentAnswer =
    R"({"id":"chatcmpl-c1","object":"chat.completion","choices":[{"index":0,"message":)"
    R"({"role":"assistant","content":null,"tool_calls":[{"id":"call_1","type":"function",)"
    R"("function":{"name":"get_weather","arguments":"{\"city\":\"Praha\"}"}}]},)"
    R"("finish_reason":"tool_calls"}]})";

// Real answers: whatever a JSON parser finds in choices[0].message.content
// is what the scanner must give.
TEST(ReplyScanner, RealAnswerShapesGiveTheMessageContent) {
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"llama-server", test::readFixture("chat-server/llama-server-200.json")},
      {"reasoning_content first", kReasoningContentAnswer},
      {"escaped non-ASCII", kEscapedNonAsciiAnswer},
  };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    const auto expected = nlohmann::json::parse(answer)["choices"][0]["message"]["content"];
    EXPECT_EQ(scanContent(answer), expected.get<std::string>());
  }
  EXPECT_EQ(scanContent(kEscapedNonAsciiAnswer), "Mám se dobře, děkuji. 🙂");
  EXPECT_EQ(scanContent(kNullContentAnswer), "");
  // Error documents of a real server hold no content key.
  EXPECT_EQ(scanContent(test::readFixture("chat-server/llama-server-500-invalid-json.json")), "");
}

struct ScanCase {
  const char* name;
  std::string response;
  std::string expected;
};

TEST(ReplyScanner, Cases) {
  const std::vector<ScanCase> cases = {
      // Finding the key and the value.
      {"plain", R"({"content":"Ahoj"})", "Ahoj"},
      {"first of two", R"({"content":"one","content":"two"})", "one"},
      {"key ending in content passed over", R"({"xcontent":"no","content":"yes"})", "yes"},
      {"space before and after the colon", R"({"content" : "Ahoj"})", "Ahoj"},
      {"JSON white space before the value", "{\"content\":\n\t\r \"Ahoj\"}", "Ahoj"},
      {"no content key", R"({"choices":[{"message":{"text":"Ahoj"}}]})", ""},
      {"no colon after the key", R"(["content"])", ""},
      {"nothing after the colon", R"({"content":)", ""},
      {"empty response", "", ""},
      {"empty string value", R"({"content":"","other":"x"})", ""},
      // A value that is not a string gives nothing, never a later string.
      {"null", R"({"content":null,"tool_calls":[]})", ""},
      {"number", R"({"content":42,"x":"y"})", ""},
      {"array", R"({"content":[{"type":"text","text":"hi"}]})", ""},
      {"object", R"({"content":{"text":"hi"}})", ""},
      {"true", R"({"content":true,"x":"y"})", ""},
      // Two-character escapes.
      {"quote, backslash, slash", R"({"content":"a\"b\\c\/d"})", "a\"b\\c/d"},
      {"line feed, carriage return, tab", R"({"content":"a\nb\rc\td"})", "a\nb\rc\td"},
      {"backspace and form feed", R"({"content":"a\bb\fc"})", "a\bb\fc"},
      {"unknown escape keeps the byte", R"({"content":"a\qb"})", "aqb"},
      // \u escapes.
      {"two-byte UTF-8", R"({"content":"caf\u00e9"})", "café"},
      {"upper-case hex", R"({"content":"\u00C9\u0158"})", "ÉŘ"},
      {"three-byte UTF-8", R"({"content":"\u20ac"})", "€"},
      {"escaped ASCII", R"({"content":"\u0041\u003cthink\u003e"})", "A<think>"},
      {"zero", R"({"content":"a\u0000b"})", std::string("a\0b", 3)},
      {"surrogate pair", R"({"content":"\ud83d\ude00!"})", "😀!"},
      {"lone high surrogate", R"({"content":"a\ud83db"})",
       "a\xEF\xBF\xBD"
       "b"},
      {"high surrogate before a non-surrogate escape", R"({"content":"\ud83d\u0041"})",
       "\xEF\xBF\xBD"
       "A"},
      {"two high surrogates", R"({"content":"\ud83d\ud83d\ude00"})",
       "\xEF\xBF\xBD"
       "😀"},
      {"lone low surrogate", R"({"content":"\ude00x"})", "\xEF\xBF\xBDx"},
      {"too few hex digits", R"({"content":"\u12g4"})", "\xEF\xBF\xBDg4"},
      {"escape cut by the closing quote", R"({"content":"\u12"})", "\xEF\xBF\xBD"},
      {"escape cut by the end", R"({"content":"ab\u00)", "ab\xEF\xBF\xBD"},
      // Ends.
      {"never closed", R"({"content":"Ahoj, jak)", "Ahoj, jak"},
      {"lone backslash at the end", "{\"content\":\"Ahoj\\", "Ahoj"},
      {"raw UTF-8 passes", R"({"content":"Dobrý den"})", "Dobrý den"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scanContent(c.response), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vesperin
