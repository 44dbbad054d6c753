#include "error_line.hpp"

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

}  // namespace
}  // namespace vesperin
