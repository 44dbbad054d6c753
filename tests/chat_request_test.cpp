/*
 * Pins down the JSON body that composeChatRequest builds from an LlmConfig and a chat history,
 * along with escapeJsonString and formatTemperature. One table of cases, bodyCases(), feeds two
 * tests: the first compares each body with hand-written text, the second parses it and compares
 * the values with the inputs, so a mistake in the expected text shows up too. The other tests go
 * through single bytes, ill-formed UTF-8 and number formats on their own. The last one changes the
 * locale of the whole process and has to put it back before its checks run.
 */
#include "chat/chat_request.hpp"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "chat/llm.hpp"
#include "fixture_file.hpp"
#include "http/json_text.hpp"
#include "turn/entry.hpp"

namespace vesperin {
namespace {

using nlohmann::ordered_json;

// These values are spelled out again in kShortHead and kShortTail, so a change here needs the same
// change there.
LlmConfig shortConfig() {
  LlmConfig config;
  config.model = "m";
  config.systemPrompt = "S";
  config.temperature = 1.0f;
  config.maxTokens = 5;
  return config;
}

// u1, a2, u3, ... : alternating turns, numbered from 1.
std::vector<ChatMessage> alternating(int count) {
  // Odd numbers are the user's, so alternating(3) gives u1, a2, u3, and an odd count ends on a
  // user turn.
  std::vector<ChatMessage> history;
  for (int i = 1; i <= count; ++i) {
    const bool user = i % 2 == 1;
    history.push_back({user ? "user" : "assistant", (user ? "u" : "a") + std::to_string(i)});
  }
  return history;
}

// Stops inside the still open messages array. A case appends its messages, each starting with a
// comma, and kShortTail closes the array.
const std::string kShortHead = R"({"model":"m","messages":[{"role":"system","content":"S"})";
const std::string kShortTail =
    R"(],"max_tokens":5,"temperature":1,"chat_template_kwargs":{"enable_thinking":false}})";
// Starts at turn 2 so that both window cases can share it: u1 goes in front for 12 turns, u13
// behind for 13.
const std::string kMessagesTwoToTwelve =
    R"(,{"role":"assistant","content":"a2"},{"role":"user","content":"u3"})"
    R"(,{"role":"assistant","content":"a4"},{"role":"user","content":"u5"})"
    R"(,{"role":"assistant","content":"a6"},{"role":"user","content":"u7"})"
    R"(,{"role":"assistant","content":"a8"},{"role":"user","content":"u9"})"
    R"(,{"role":"assistant","content":"a10"},{"role":"user","content":"u11"})"
    R"(,{"role":"assistant","content":"a12"})";

// The name is only for the failure trace; expected is the whole body, byte for byte.
struct BodyCase {
  std::string name;
  LlmConfig config;
  std::vector<ChatMessage> history;
  std::string expected;
};

std::vector<BodyCase> bodyCases() {
  std::vector<BodyCase> cases;

  // The expected text has the prompt pasted in unescaped, so this case also relies on the prompt
  // holding no quote, backslash, control byte or ill-formed UTF-8. The next case does the same
  // with the English one.
  const LlmConfig node = makeVoiceNodeConfig({}).llm;
  cases.push_back({"voice node, first turn",
                   node,
                   {{"user", "Ahoj, jak se máš?"}},
                   R"({"model":"local","messages":[{"role":"system","content":")" +
                       kCzechSystemPrompt +
                       R"("},{"role":"user","content":"Ahoj, jak se máš?"}],"max_tokens":80,)"
                       R"("temperature":0.4,"chat_template_kwargs":{"enable_thinking":false}})"});

  cases.push_back({"record defaults",
                   LlmConfig{},
                   {{"user", "Hi"}},
                   R"({"model":"local","messages":[{"role":"system","content":")" +
                       kEnglishSystemPrompt +
                       R"("},{"role":"user","content":"Hi"}],"max_tokens":256,)"
                       R"("temperature":0.7,"chat_template_kwargs":{"enable_thinking":false}})"});

  cases.push_back(
      {"window of 12", shortConfig(), alternating(12),
       kShortHead + R"(,{"role":"user","content":"u1"})" + kMessagesTwoToTwelve + kShortTail});
  // With 13 turns u1 falls out and a2 follows the system message directly: the window counts
  // messages, not pairs, and need not begin with a user turn.
  cases.push_back(
      {"window of 13 drops the oldest", shortConfig(), alternating(13),
       kShortHead + kMessagesTwoToTwelve + R"(,{"role":"user","content":"u13"})" + kShortTail});

  // Two user turns in a row are sent as they stand, neither merged nor separated by an invented
  // assistant turn.
  cases.push_back({"after a failed turn",
                   shortConfig(),
                   {{"user", "Ahoj"}, {"user", "Haló?"}},
                   kShortHead + R"(,{"role":"user","content":"Ahoj"})" +
                       R"(,{"role":"user","content":"Haló?"})" + kShortTail});

  cases.push_back({"two-character escapes",
                   shortConfig(),
                   {{"user", "a\tb\nc\rd\"e\\f"}},
                   kShortHead + R"(,{"role":"user","content":"a\tb\nc\rd\"e\\f"})" + kShortTail});

  cases.push_back({"other control bytes",
                   shortConfig(),
                   {{"user", std::string("\x01\x08\x0b\x0c\x1f\x7f|\0|", 9)}},
                   kShortHead + R"(,{"role":"user","content":"\u0001\u0008\u000b\u000c\u001f)" +
                       "\x7f" + R"(|\u0000|"})" + kShortTail});

  cases.push_back(
      {"Czech UTF-8 byte for byte",
       shortConfig(),
       {{"assistant", "Příliš žluťoučký kůň úpěl ďábelské ódy 🙂"}},
       kShortHead +
           R"(,{"role":"assistant","content":"Příliš žluťoučký kůň úpěl ďábelské ódy 🙂"})" +
           kShortTail});

  LlmConfig empty = shortConfig();
  empty.model = "";
  empty.systemPrompt = "";
  cases.push_back({"empty model and prompt",
                   empty,
                   {{"user", ""}},
                   R"({"model":"","messages":[{"role":"system","content":""})"
                   R"(,{"role":"user","content":""})" +
                       kShortTail});

  LlmConfig quoted = shortConfig();
  quoted.model = "my \"model\"";
  quoted.systemPrompt = "Say \"hi\"\n\\o/";
  quoted.maxTokens = -3;
  quoted.temperature = 0.25f;
  cases.push_back({"quotes in model and prompt, negative tokens",
                   quoted,
                   {{"user", "x"}},
                   R"({"model":"my \"model\"","messages":[{"role":"system",)"
                   R"("content":"Say \"hi\"\n\\o/"},{"role":"user","content":"x"}],)"
                   R"("max_tokens":-3,"temperature":0.25,)"
                   R"("chat_template_kwargs":{"enable_thinking":false}})"});
  // The "stream" key comes last and only when streamReply is set; the other cases show that it is
  // left out otherwise, not written as false.
  LlmConfig streamed;
  streamed.streamReply = true;
  streamed.maxTokens = 8;
  cases.push_back({"a streamed reply asked for",
                   streamed,
                   {{"user", "Ahoj"}},
                   R"({"model":"local","messages":[{"role":"system","content":")" +
                       kEnglishSystemPrompt +
                       R"("},{"role":"user","content":"Ahoj"}],"max_tokens":8,)"
                       R"("temperature":0.7,"chat_template_kwargs":{"enable_thinking":false},)"
                       R"("stream":true})"});
  return cases;
}

TEST(ChatRequest, BodiesAreExactByteForByte) {
  for (const auto& c : bodyCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(composeChatRequest(c.config, c.history), c.expected);
  }
}

// Checked with a real JSON parser: every body is one line of valid JSON
// whose strings decode back to exactly the texts that went in.
TEST(ChatRequest, EveryBodyParsesBackToItsInputs) {
  for (const auto& c : bodyCases()) {
    SCOPED_TRACE(c.name);
    const std::string body = composeChatRequest(c.config, c.history);
    // A line break inside a message must have become the two characters \n, so a raw one anywhere
    // means an escape was missed.
    EXPECT_EQ(body.find('\n'), std::string::npos);
    const ordered_json doc = ordered_json::parse(body);

    // ordered_json keeps the keys in the order of the text, so this comparison checks their order
    // as well as their presence.
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    std::vector<std::string> expectedKeys = {"model", "messages", "max_tokens", "temperature",
                                             "chat_template_kwargs"};
    if (c.config.streamReply) expectedKeys.push_back("stream");
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_EQ(doc["model"], c.config.model);
    EXPECT_EQ(doc["max_tokens"], c.config.maxTokens);
    // The text 0.4 parses to a double that differs from 0.4f widened to double. Narrowing it back
    // to float gives the same value again.
    EXPECT_EQ(static_cast<float>(doc["temperature"].get<double>()), c.config.temperature);
    EXPECT_EQ(doc["chat_template_kwargs"], ordered_json::parse(R"({"enable_thinking":false})"));

    const auto& messages = doc["messages"];
    const std::size_t window = std::min<std::size_t>(c.history.size(), 12);
    // Fatal on a mismatch, since the lines below index messages up to window. The extra one is the
    // system message, which does not count towards the 12.
    ASSERT_EQ(messages.size(), window + 1);
    EXPECT_EQ(messages[0], (ordered_json{{"role", "system"}, {"content", c.config.systemPrompt}}));
    for (std::size_t i = 0; i < window; ++i) {
      // Counts from the end of the history: with 13 turns and a window of 12, i = 0 picks index 1,
      // which is a2.
      const ChatMessage& sent = c.history[c.history.size() - window + i];
      EXPECT_EQ(messages[i + 1], (ordered_json{{"role", sent.role}, {"content", sent.content}}));
    }
  }
}

// The body that a real llama-server refused because of one raw 0x08 byte,
// now composed with that byte escaped.
TEST(ChatRequest, RawControlByteOfTheRefusedRequestIsEscaped) {
  LlmConfig config;
  config.model = "local";
  config.systemPrompt = "Jsi R1, humanoidní robot.";
  config.temperature = 0.4f;
  config.maxTokens = 80;
  std::string expected = test::readFixture("chat-server/request-with-raw-control-byte.json");
  const auto raw = expected.find('\x08');
  // Without the raw byte in the fixture there would be nothing to replace, and replace() would
  // throw on npos.
  ASSERT_NE(raw, std::string::npos);
  expected.replace(raw, 1, "\\u0008");

  EXPECT_EQ(composeChatRequest(config, {{"user", "Ahoj\x08, jak se máš?"}}), expected);
}

TEST(EscapeJson, EveryByteOnItsOwn) {
  // An int counter, because an 8-bit one would wrap around before reaching 256 and the loop would
  // not end.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string input(1, static_cast<char>(b));
    const std::string escaped = escapeJsonString(input);
    if (b >= 0x80) {
      EXPECT_EQ(escaped, "\xEF\xBF\xBD");  // never a character on its own
      // The replacement does not decode back to the input byte, so the round trip below cannot
      // hold here.
      continue;
    }
    EXPECT_EQ(nlohmann::json::parse("\"" + escaped + "\"").get<std::string>(), input);
    // Has to come before the size checks below: the quote (0x22) and the backslash (0x5c) are not
    // below 0x20 and would otherwise be expected unchanged.
    if (b == '\t' || b == '\n' || b == '\r' || b == '"' || b == '\\') {
      EXPECT_EQ(escaped.size(), 2u);
    } else if (b < 0x20) {
      char expected[7];
      std::snprintf(expected, sizeof expected, "\\u%04x", b);
      EXPECT_EQ(escaped, expected);
    } else {
      EXPECT_EQ(escaped, input);
    }
  }
  EXPECT_EQ(escapeJsonString(""), "");
}

// Well-formed UTF-8 passes byte for byte, up to the ends of each range;
// every byte that is not part of a well-formed sequence becomes one U+FFFD,
// so a real JSON parser takes every result.
TEST(EscapeJson, IllFormedUtf8BytesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  // The count is one replacement per byte, not per broken sequence: F0 9F 99 before an x gives
  // three. Scanning resumes at the byte after the bad one, so C3 C3 A1 loses only its first byte
  // and the rest is still á. In the last case the quote and line break after a cut sequence must
  // still be escaped, or the quote would end the JSON string early.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xC2\x80 \xDF\xBF", "\xC2\x80 \xDF\xBF"},
      {"\xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF",
       "\xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF"},
      {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"},
      // Stray continuation bytes and bytes that never occur in UTF-8.
      {"a\x80z", "a" + r + "z"},
      {"\xBF\xFE\xFF", r + r + r},
      // Overlong forms.
      {"\xC0\x80", r + r},
      {"\xC1\xBF", r + r},
      {"\xE0\x9F\xBF", r + r + r},
      {"\xF0\x8F\xBF\xBF", r + r + r + r},
      // Surrogates and code points above U+10FFFF.
      {"\xED\xA0\x80", r + r + r},
      {"\xED\xBF\xBF", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xF5\x80\x80\x80", r + r + r + r},
      // Sequences cut short, at the end, before ASCII or before a new lead.
      {"Dobr\xC3", "Dobr" + r},
      {"\xE2\x82", r + r},
      {"\xF0\x9F\x99x", r + r + r + "x"},
      {"\xC3\xC3\xA1", r + "\xC3\xA1"},
      {"\xE2\x82\"\n", r + r + "\\\"\\n"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(input));
    const std::string escaped = escapeJsonString(input);
    EXPECT_EQ(escaped, expected);
    // The parser rejects ill-formed UTF-8 as well as bad escapes, so this holds independently of
    // the expected column.
    EXPECT_NO_THROW(nlohmann::json::parse("\"" + escaped + "\""));
  }
}

TEST(Temperature, WrittenAsPercentG) {
  // %g keeps six significant digits and drops trailing zeros, which hides the float's inexact
  // tail. It switches to an exponent below 1e-4 and from 1e6 on: 0.0001 and 123456 stay plain,
  // while 2.5e-5 and 1e6 do not.
  const std::vector<std::pair<float, std::string>> cases = {
      {0.4f, "0.4"},
      {0.7f, "0.7"},
      {1.0f, "1"},
      {0.0f, "0"},
      {-0.5f, "-0.5"},
      {1.5f, "1.5"},
      {0.0001f, "0.0001"},
      {2.5e-5f, "2.5e-05"},
      {1e-7f, "1e-07"},
      {123456.0f, "123456"},
      {1e6f, "1e+06"},
      {1234567.0f, "1.23457e+06"},
      {0.333333343f, "0.333333"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(formatTemperature(value), expected) << value;
  }
}

// Builds a Czech locale (decimal comma) in a private directory, since a
// fresh machine has none compiled. Returns false when that is not possible.
bool makeCzechLocale(const std::filesystem::path& dir) {
  const std::string command =
      "localedef -i cs_CZ -f UTF-8 '" + (dir / "cs_CZ.UTF-8").string() + "' >/dev/null 2>&1";
  // LOCPATH is set only once the locale has been compiled; setlocale then looks there for a folder
  // with the locale's name.
  return std::system(command.c_str()) == 0 && setenv("LOCPATH", dir.c_str(), 1) == 0;
}

TEST(Temperature, DecimalPointIsAPeriodUnderADecimalCommaLocale) {
  // Not const, because mkdtemp writes the final name over the X's; dir is taken from it only
  // afterwards.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vesperin-locale-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  if (!makeCzechLocale(dir) || setlocale(LC_ALL, "cs_CZ.UTF-8") == nullptr) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "no Czech locale can be built here (localedef, locales package)";
  }
  // A probe with plain snprintf, showing whether the decimal comma is really in effect while the
  // two results below are made.
  char comma[16];
  std::snprintf(comma, sizeof comma, "%g", 0.4);
  const std::string body = composeChatRequest(makeVoiceNodeConfig({}).llm, {{"user", "x"}});
  const std::string temperature = formatTemperature(0.7f);
  // Everything is restored before the first assertion, since a failing ASSERT leaves the test at
  // once and would pass the comma locale on to later tests.
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  std::filesystem::remove_all(dir);

  ASSERT_STREQ(comma, "0,4");  // the locale really was in force
  EXPECT_EQ(temperature, "0.7");
  // The comma closing the searched text is the JSON separator, so a longer number such as
  // 0.40000001 would not match.
  EXPECT_NE(body.find(R"("temperature":0.4,)"), std::string::npos);
  // A decimal comma would give "temperature":0,4 and the parser would stop at the 4, where it
  // expects a key.
  EXPECT_NO_THROW(nlohmann::json::parse(body));
}

}  // namespace
}  // namespace vesperin
