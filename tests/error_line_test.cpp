#include "base/error_line.hpp"

#include <gtest/gtest.h>

namespace vesperin {
namespace {

TEST(OneLine, BreaksBecomeSpacesAndLongTextsAreCut) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"", 10, ""},
      {"plain", 10, "plain"},
      {"LLM HTTP status 500\nResponse:\n{}", 100, "LLM HTTP status 500 Response: {}"},
      {"a\r\n\r\nb\n", 10, "a b "},
      {"\nlead", 10, " lead"},
      {"0123456789abc", 10, "0123456789 [3 more bytes]"},
      {"0123456789", 10, "0123456789"},
      // "č" is two bytes; the cut falls inside it, so the whole letter goes.
      {"012345678\xc4\x8dx", 10, "012345678 [3 more bytes]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(oneLine(c.text, c.max), c.line);
  }
}

TEST(CutText, KeepsLineBreaksAndCutsOnACharacterBoundary) {
  EXPECT_EQ(cutText("a\nb", 3), "a\nb");
  EXPECT_EQ(cutText("a\nbcd", 3), "a\nb [2 more bytes]");
  EXPECT_EQ(cutText("ab\xc4\x8d", 3), "ab [2 more bytes]");
}

// Outside text is shown with its control bytes and ill-formed UTF-8
// escaped; the escapes count towards the bound and are never cut apart.
TEST(OneLine, ControlBytesAndIllFormedUtf8AreEscaped) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"well-formed UTF-8 as it is", "Dobrý den, \xe2\x82\xac \xf0\x9f\x98\x80", 100,
       "Dobrý den, \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"control bytes", std::string("a\x1b[2J\tb\0c\x7f", 10), 100, "a\\x1b[2J\\x09b\\x00c\\x7f"},
      {"a gzip header", std::string("\x1f\x8b\x08\x00", 4), 100, "\\x1f\\x8b\\x08\\x00"},
      {"a stray continuation byte", "a\x80z", 100, "a\\x80z"},
      {"an overlong slash", "\xc0\xaf", 100, "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", 100, "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 100, "\\xf4\\x90\\x80\\x80"},
      {"a sequence cut short at the end", "ok\xc4", 100, "ok\\xc4"},
      {"an escape is not cut apart", "abcdefg\x01z", 10, "abcdefg [2 more bytes]"},
      {"the bound holds for escapes", std::string(200, '\x01'), 400,
       [] {
         std::string line;
         for (int i = 0; i < 100; ++i) line += "\\x01";
         return line + " [100 more bytes]";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(oneLine(c.text, c.max), c.line);
  }
  EXPECT_EQ(cutText("a\r\nb\x1b", 100), "a\\x0d\nb\\x1b");
}

TEST(RedactedUrl, OnlyThePasswordIsHidden) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://user:secret@host/v1/chat", "http://user:***@host/v1/chat"},
      {"https://user:s3cr%40t@10.0.0.2:8443/inference?x=1",
       "https://user:***@10.0.0.2:8443/inference?x=1"},
      {"http://user:pa:ss@host", "http://user:***@host"},
      {"http://a:b@c@host/x", "http://a:***@host/x"},
      {"http://user@host/x", "http://user@host/x"},
      {"http://user:@host/x", "http://user:@host/x"},
      {"http://host:8080/v1/chat/completions", "http://host:8080/v1/chat/completions"},
      {"http://host/path/a:b@c", "http://host/path/a:b@c"},
      {"http://host?q=a:b@c", "http://host?q=a:b@c"},
      {"no url at all", "no url at all"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(redactedUrl(url), shown) << url;
}

}  // namespace
}  // namespace vesperin
