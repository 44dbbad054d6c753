// The reply made text to speak and print: terminal controls out, whatever
// the pieces it arrives in.
#include "chat/reply_cleaner.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fed_in_pieces.hpp"

namespace vesperin {
namespace {

using namespace std::string_literals;

// Cleans the same reply whole and cut into pieces, and expects identical text each time. Cuts are
// byte offsets in rising order, so they may split an escape sequence or a UTF-8 character, and the
// cleaner has to carry its state from one piece to the next. Each call starts a new ReplyCleaner,
// so an unended sequence can't leak into another case.
std::string cleanedInPieces(const std::string& text, const std::vector<std::size_t>& cuts) {
  ReplyCleaner cleaner;
  return test::fedInPieces(cleaner, text, cuts);
}

TEST(ReplyCleaner, TerminalControlsGoTextStays) {
  // U+FFFD, one for each bad byte: the cut-off "\xe2\x82" gives two, while "\xc3\x28" gives one
  // and keeps the '('.
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string reply;
    std::string text;
  };
  // Literals are split after a hex escape because \x takes in every hex digit that follows. The s
  // suffix keeps the text after an embedded NUL.
  const std::vector<Case> cases = {
      {"plain Czech", "Dobrý den, jak se máte? „Ano.“ … 3.5 €",
       "Dobrý den, jak se máte? „Ano.“ … 3.5 €"},
      {"colours and a clear screen", "\x1b[2J\x1b[1;31mČervená\x1b[0m.", "Červená."},
      {"a window title, ended by BEL and by ST",
       "a\x1b]0;title\x07"
       "b\x1b]2;x\x1b\\c",
       "abc"},
      {"two-character escapes and intermediates",
       "a\x1b"
       "7b\x1b(Bc\x1b#8d",
       "abcd"},
      {"backspace, DEL, NUL, bell and the other C0 controls",
       "ab\b\b\x7f"
       "c\0d\x01\x07\x0e\x1f"s +
           "e",
       "abcde"},
      {"line breaks and white space", "a\r\nb\rc\nd\te\ff\vg", "a\nb\nc\nd\te f g"},
      {"C1 controls in UTF-8: CSI, OSC, others",
       "a\xc2\x9b"
       "31mb\xc2\x9d"
       "0;t\xc2\x9c"
       "c\xc2\x85"
       "d",
       "abcd"},
      {"bytes that are not UTF-8",
       "a\xff"
       "b\xc3\x28"
       "c\xe2\x82",
       "a" + replacement + "b" + replacement + "(c" + replacement + replacement},
      {"an ESC that starts nothing", "a\x1b\xc4\x8d\x1b\n", "ač\n"},
      {"an unended string takes at most its bound",
       "a\x1b]" + std::string(kMaxControlStringBytes, 'x') + "Konec.", "aKonec."},
  };
  // A fixed seed makes the cuts the same on each run.
  std::mt19937 random(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cleanReply(c.reply), c.text);
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < c.reply.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(cleanedInPieces(c.reply, everyByte), c.text);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < c.reply.size(); ++i) {
      // Cuts at about one position in three, for pieces of mixed length.
      if (random() % 3 == 0) cuts.push_back(i);
    }
    EXPECT_EQ(cleanedInPieces(c.reply, cuts), c.text);
  }
}

}  // namespace
}  // namespace vesperin
