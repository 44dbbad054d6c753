// The sentence rule on Czech and English replies, and the same sentences
// however the reply arrives.
#include "chat/sentence_splitter.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vesperin {
namespace {

using Sentences = std::vector<std::string>;

Sentences splitInPieces(const std::string& text, const std::vector<std::size_t>& cuts) {
  SentenceSplitter splitter;
  Sentences sentences;
  std::size_t from = 0;
  const auto add = [&](const Sentences& more) {
    sentences.insert(sentences.end(), more.begin(), more.end());
  };
  for (const std::size_t cut : cuts) {
    add(splitter.take(std::string_view(text).substr(from, cut - from)));
    from = cut;
  }
  add(splitter.take(std::string_view(text).substr(from)));
  add(splitter.finish());
  return sentences;
}

TEST(SentenceSplitter, CzechAndEnglishCases) {
  struct Case {
    const char* name;
    std::string text;
    Sentences sentences;
  };
  const std::vector<Case> cases = {
      {"two sentences", "Dobrý den. Jak se máte?", {"Dobrý den.", " Jak se máte?"}},
      {"every terminator",
       "Ano! Opravdu? Možná… Konec.",
       {"Ano!", " Opravdu?", " Možná…", " Konec."}},
      {"several terminators", "Cože?! To ne... Dobře.", {"Cože?!", " To ne...", " Dobře."}},
      {"closing quote and bracket",
       "Řekl „ahoj.“ Pak (odešel.) A dost.",
       {"Řekl „ahoj.“", " Pak (odešel.)", " A dost."}},
      {"English quotes", "He said \"yes.\" Then left.", {"He said \"yes.\"", " Then left."}},
      {"a decimal number", "Je to 3.5 metru. Dost.", {"Je to 3.5 metru.", " Dost."}},
      {"an ordinal before a lowercase word",
       "Narodil se 1. května 1990. Pak rostl.",
       {"Narodil se 1. května 1990.", " Pak rostl."}},
      {"an ordinal before a lowercase Czech letter",
       "Je 3. čtvrtek. A pak?",
       {"Je 3. čtvrtek.", " A pak?"}},
      {"a number ending a sentence", "Je mi 25. A tobě?", {"Je mi 25.", " A tobě?"}},
      {"Czech abbreviations",
       "Ovoce, např. jablka, tj. plody atd. jsou zdravé. Ano.",
       {"Ovoce, např. jablka, tj. plody atd. jsou zdravé.", " Ano."}},
      {"a capitalised abbreviation", "Např. dnes. Ano.", {"Např. dnes.", " Ano."}},
      {"English abbreviations",
       "Ask Dr. Smith, e.g. today. Fine.",
       {"Ask Dr. Smith, e.g. today.", " Fine."}},
      {"no white space after the point",
       "Viz web.cz nebo x.Y. Konec.",
       {"Viz web.cz nebo x.Y.", " Konec."}},
      {"newlines between sentences",
       "První.\nDruhá.\n\nTřetí",
       {"První.", "\nDruhá.", "\n\nTřetí"}},
      {"no end at all", "bez tečky", {"bez tečky"}},
      {"white space after the last sentence", "Ahoj. ", {"Ahoj.", " "}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitInPieces(c.text, {}), c.sentences);
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < c.text.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(splitInPieces(c.text, everyByte), c.sentences);
  }
}

std::size_t codePoints(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

TEST(SentenceSplitter, LongTextIsCutAtACommaOrSpaceAfterTwoHundredCharacters) {
  std::string words;
  while (codePoints(words) < 500) words += "slovo čárka, ";
  const Sentences sentences = splitInPieces(words, {});
  ASSERT_GT(sentences.size(), 1u);
  std::string joined;
  for (const auto& sentence : sentences) joined += sentence;
  EXPECT_EQ(joined, words);
  for (std::size_t i = 0; i + 1 < sentences.size(); ++i) {
    EXPECT_GE(codePoints(sentences[i]), kLongSentenceChars);
    EXPECT_LE(codePoints(sentences[i]), kLongSentenceChars + 13);
  }
  // Not one place to cut: cut at twice the length.
  const std::string unbroken(900, 'x');
  const Sentences hard = splitInPieces(unbroken, {});
  ASSERT_EQ(hard.size(), 3u);
  EXPECT_EQ(hard[0].size(), 2 * kLongSentenceChars);
}

// Random splits of a reply give the same sentences, which join to the reply.
TEST(SentenceSplitter, AnySplitTheSameSentences) {
  const std::string reply =
      "Dobrý den! Jmenuji se R1 a je mi 2. rokem dobře. Mám rád čísla jako 3.14, "
      "např. pí… Víte, co je 1. května? \"Svátek práce.\" (To je pravda.) Konec";
  const Sentences whole = splitInPieces(reply, {});
  std::string joined;
  for (const auto& sentence : whole) joined += sentence;
  EXPECT_EQ(joined, reply);
  EXPECT_EQ(whole.size(), 7u);
  std::mt19937 random(3);
  for (int round = 0; round < 100; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < reply.size(); ++i) {
      if (random() % 5 == 0) cuts.push_back(i);
    }
    ASSERT_EQ(splitInPieces(reply, cuts), whole) << round;
  }
}

// Replies with no end in sight, or ends in odd places: whole, byte by byte
// and in random pieces the same sentences, none longer than the cut allows.
TEST(SentenceSplitter, RunawayRepliesTheSameSentencesHoweverSplit) {
  std::string words;
  while (words.size() < 3000) words += "slovo. a " + std::to_string(words.size()) + ". října ";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no end at all", std::string(3000, 'x')},
      {"points without white space",
       [] {
         std::string text;
         for (int i = 0; i < 1500; ++i) text += "a.";
         return text;
       }()},
      {"one run of points", std::string(1000, '.') + " Konec."},
      {"ordinals and abbreviations", words},
      {"a long sentence with its end", std::string(300, 'y') + " slovo, " + "konec. Další"},
      {"an ordinal before white space only", "Je mi 25." + std::string(500, ' ')},
  };
  std::mt19937 random(11);
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const Sentences whole = splitInPieces(text, {});
    std::string joined;
    for (const auto& sentence : whole) {
      joined += sentence;
      EXPECT_LE(codePoints(sentence), 2 * kLongSentenceChars + 8) << sentence.substr(0, 40);
    }
    EXPECT_EQ(joined, text);
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < text.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(splitInPieces(text, everyByte), whole);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (random() % 97 == 0) cuts.push_back(i);
    }
    EXPECT_EQ(splitInPieces(text, cuts), whole);
  }
}

// What a stream gone quiet leaves: a sentence that only waits for the white
// space after its end is one; anything else is not.
TEST(SentenceSplitter, HoldsAnEndedSentenceOnlyAtARunOfTerminators) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"První věta. Druhá věta.", true},
      {"Řekl „ahoj.“", true},
      {"Co?!", true},
      {"Např.", true},
      {"Druhá věta", false},
      {"Je mi 25. ", false},
      {"Ahoj. ", false},
      {"Konec\xE2\x80", false},
      {"", false},
  };
  for (const auto& [text, held] : cases) {
    SCOPED_TRACE(text);
    SentenceSplitter splitter;
    splitter.take(text);
    EXPECT_EQ(splitter.holdsEndedSentence(), held);
    // Finished, it starts afresh.
    splitter.finish();
    EXPECT_FALSE(splitter.holdsEndedSentence());
    EXPECT_EQ(splitter.take("Nová."), Sentences{});
    EXPECT_EQ(splitter.finish(), Sentences{"Nová."});
  }
}

}  // namespace
}  // namespace vesperin
