/*
 * Checks the removal of think blocks from whole replies, comparing the text left over byte for
 * byte, blanks included.
 */
#include "reasoning_blocks.hpp"

#include <gtest/gtest.h>

namespace vesperin {
namespace {

TEST(ReasoningBlocks, Cases) {
  // A block ends at the first closing tag, so a nested one leaves the outer remainder behind. A
  // closing tag without an opening one stays, and an unfinished closing tag leaves the block open
  // to the end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ahoj, jak se máš?", "Ahoj, jak se máš?"},
      {"", ""},
      {"<think>Uživatel zdraví.</think>\n\nAhoj!", "\n\nAhoj!"},
      {"A<think>1</think>B<think>2</think>C", "ABC"},
      {"Text <think>unterminated", "Text "},
      {"<think>unterminated from the start", ""},
      {"<think>only a block</think>", ""},
      {"<think>a<think>b</think>c</think>d", "c</think>d"},
      {"a</think>b", "a</think>b"},
      {"</think>a<think>b</think>c", "</think>ac"},
      {"<THINK>x</THINK>y<Think>z</Think>", "<THINK>x</THINK>y<Think>z</Think>"},
      {"  <think>x</think>  <think>y</think> ", "     "},
      {"<think></think>", ""},
      {"<think>x</think", ""},
  };
  for (const auto& [reply, expected] : cases) {
    EXPECT_EQ(removeReasoningBlocks(reply), expected) << reply;
  }
}

}  // namespace
}  // namespace vesperin
