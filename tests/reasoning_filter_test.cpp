// The reasoning-block removal of a reply that arrives in pieces against the
// removal of the whole reply: the same text for every split.
#include "chat/reasoning_filter.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fed_in_pieces.hpp"

namespace vesperin {
namespace {

// What the filter gives for `text` cut before each position in `cuts`.
std::string filteredInPieces(const std::string& text, const std::vector<std::size_t>& cuts) {
  // A fresh filter for each call, so nothing held back from one split can leak into the next.
  ReasoningFilter filter;
  return test::fedInPieces(filter, text, cuts);
}

// The whole-reply removal supplies the expected text, so this shows only that both ways agree; the
// literal results are pinned in the ReasoningBlocks cases. The generator comes by reference, so
// its state moves on and later texts get other cuts.
void expectEverySplitRemoves(const std::string& text, std::mt19937& random) {
  const std::string expected = removeReasoningBlocks(text);
  EXPECT_EQ(filteredInPieces(text, {}), expected) << text;
  std::vector<std::size_t> everyByte;
  // Cuts fall between bytes, not characters: "Ahoj." gives 1, 2, 3, 4, and the two bytes of "ě"
  // arrive apart. An empty text gives no cuts.
  for (std::size_t i = 1; i < text.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(filteredInPieces(text, everyByte), expected) << text;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < text.size(); ++i) {
      // About one position in four is cut, so a tag may arrive whole or in several pieces. The
      // cuts stay in ascending order.
      if (random() % 4 == 0) cuts.push_back(i);
    }
    // A failed ASSERT leaves only this helper; the caller's loop goes on to its next text.
    ASSERT_EQ(filteredInPieces(text, cuts), expected) << text;
  }
}

TEST(ReasoningFilter, TheSameTextAsTheWholeReplysRemoval) {
  const std::vector<std::string> cases = {
      "",
      "Ahoj.",
      "<think>hmm</think>Ahoj.",
      "Ahoj <think>hmm</think>světe.",
      "Ahoj <think>bez konce",
      "</think>zbyde",
      "a<think>1</think>b<think>2</think>c",
      "<th<think>x</think>ink>y</think>z",
      "<t<th<thi<think>A</think>nk>B</think>ink>C</think>hink>D</think>E",
      "a<thin",
      "a <",
      "x<think><think>y</think>z</think>w",
      "<think></think></think>",
      "<thin<think></think>k>skryto</think>vidět",
  };
  // The fixed seed makes a failing split come back on the next run.
  std::mt19937 random(11);
  for (const auto& text : cases) expectEverySplitRemoves(text, random);
}

// Random texts of tag pieces and letters, where the tricky joins are common.
TEST(ReasoningFilter, RandomTagSoup) {
  const std::vector<std::string> parts = {"<think>", "</think>", "<", "<th", "ink>", "</th",
                                          "hink>",   "k>",       "a", " ",   "č",    "/"};
  std::mt19937 random(5);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // From 0 to 13 parts, so the empty text can occur too.
    const int count = static_cast<int>(random() % 14);
    for (int i = 0; i < count; ++i) text += parts[random() % parts.size()];
    expectEverySplitRemoves(text, random);
  }
}

TEST(ReasoningBlocks, Cases) {
  // Each reply stands beside its expected text. A block ends at the first closing tag, without
  // nesting, so "c</think>d" survives; tags match in lower case only, and spaces around blocks
  // stay (2 + 2 + 1 = 5).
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
