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

Sentences splitInPieces(const std::string& text, const std::vector<std::size_t>& cuts,
                        SentenceSplitter::Start start = SentenceSplitter::Start::kWholeSentence) {
  SentenceSplitter splitter(start);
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
  // White space stays at the head of the sentence after it, so the parts join back to the input.
  // What follows a number decides it: "1. května" goes on because of the lowercase letter, "25. A"
  // ends.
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
    // Starts at 1, so no piece is empty. Characters such as "…", three bytes long, arrive in parts
    // here and must still be recognised.
    for (std::size_t i = 1; i < c.text.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(splitInPieces(c.text, everyByte), c.sentences);
  }
}

// Counts the bytes that do not continue a UTF-8 character, that is, those not of the form
// 10xxxxxx: "č" is two bytes and counts once. The cast keeps the test independent of whether char
// is signed.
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
  // The last sentence is left out, being whatever remained and possibly short.
  for (std::size_t i = 0; i + 1 < sentences.size(); ++i) {
    EXPECT_GE(codePoints(sentences[i]), kLongSentenceChars);
    // The repeated phrase is 13 characters long, so a place to cut turns up within 13 characters
    // of the limit.
    EXPECT_LE(codePoints(sentences[i]), kLongSentenceChars + 13);
  }
  // Not one place to cut: cut at twice the length.
  const std::string unbroken(900, 'x');
  // 900 characters give 400, 400 and a rest of 100. They are ASCII, so bytes and characters are
  // the same count.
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
  // The points after "2", "např" and "1" and the one inside 3.14 end nothing, while "Konec" counts
  // without any terminator.
  EXPECT_EQ(whole.size(), 7u);
  // The seed is fixed and the standard defines this generator's output, so a failing round fails
  // again with the same cuts.
  std::mt19937 random(3);
  for (int round = 0; round < 100; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < reply.size(); ++i) {
      // About one byte boundary in five becomes a cut, so pieces average five bytes and some split
      // a character.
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
         // 3000 characters full of points, none of them followed by white space, so only the
         // length can cut this text.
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
      // Twice the long-sentence length is where a text with no better place is cut; the 8 is
      // leeway on top. Only the first 40 bytes are printed on failure.
      EXPECT_LE(codePoints(sentence), 2 * kLongSentenceChars + 8) << sentence.substr(0, 40);
    }
    EXPECT_EQ(joined, text);
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < text.size(); ++i) everyByte.push_back(i);
    // The hardest split: the splitter sees a single byte more each time, and may not settle on a
    // cut that the following bytes would have moved.
    EXPECT_EQ(splitInPieces(text, everyByte), whole);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < text.size(); ++i) {
      // Pieces of about a hundred bytes, between the single bytes above and the whole text.
      if (random() % 97 == 0) cuts.push_back(i);
    }
    EXPECT_EQ(splitInPieces(text, cuts), whole);
  }
}

// What a stream gone quiet leaves: a sentence that only waits for the white
// space after its end is one; anything else is not.
TEST(SentenceSplitter, HoldsAnEndedSentenceOnlyAtARunOfTerminators) {
  // "Např." counts as ended, since nothing follows to show that it goes on. After "25. " the white
  // space is already there and the next letter is awaited, and after "Ahoj. " the sentence is out
  // and only the space remains. \xE2\x80 is the start of a three-byte character, not yet a
  // terminator.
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
    // Nothing comes out before white space or finish(), and the exact result below shows that no
    // text of the previous reply is left in front of it.
    EXPECT_EQ(splitter.take("Nová."), Sentences{});
    EXPECT_EQ(splitter.finish(), Sentences{"Nová."});
  }
}

// The first piece of a splitter that starts with a clause ends at the first
// clause mark of the first sentence that follows at least two words; every
// later piece is a whole sentence. Whole, byte by byte and in random pieces
// the same, and joined they are the text.
TEST(SentenceSplitter, TheFirstPieceIsTheFirstClause) {
  struct Case {
    const char* name;
    std::string text;
    Sentences pieces;
  };
  const std::vector<Case> cases = {
      {"a comma after two words",
       "Dobrý den, mám se výborně. Jak se máte, pane?",
       {"Dobrý den,", " mám se výborně.", " Jak se máte, pane?"}},
      {"one word is too few, the next comma ends it",
       "Ano, rozumím vám, pane. Hned.",
       {"Ano, rozumím vám,", " pane.", " Hned."}},
      {"a decimal comma is no mark",
       "Je 3,5 stupně, venku prší.",
       {"Je 3,5 stupně,", " venku prší."}},
      {"a time is no mark, a semicolon is",
       "Zítra v 10:30 přijdu; počkejte. Děkuji, nashledanou.",
       {"Zítra v 10:30 přijdu;", " počkejte.", " Děkuji, nashledanou."}},
      {"a colon", "Víte co: půjdeme ven.", {"Víte co:", " půjdeme ven."}},
      {"a dash", "Dobrý den – rád vás vidím. A vy?", {"Dobrý den –", " rád vás vidím.", " A vy?"}},
      {"an em dash without spaces", "To je ono—přesně tak.", {"To je ono—", "přesně tak."}},
      {"a hyphen between spaces, not in a number or a word",
       "Teplota -5 stupňů, severo-západ - to je zima.",
       {"Teplota -5 stupňů,", " severo-západ - to je zima."}},
      {"a hyphen between spaces", "Teplota -5 stupňů - zima.", {"Teplota -5 stupňů -", " zima."}},
      {"a first sentence without a clause",
       "Nevím. Snad ano, snad ne.",
       {"Nevím.", " Snad ano, snad ne."}},
      {"no sentence end at all", "Dobrý den, jak", {"Dobrý den,", " jak"}},
      {"a hyphen at the very end", "Dobrý den -", {"Dobrý den -"}},
  };
  std::mt19937 random(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto first = SentenceSplitter::Start::kFirstClause;
    const Sentences whole = splitInPieces(c.text, {}, first);
    EXPECT_EQ(whole, c.pieces);
    std::string joined;
    for (const auto& piece : whole) joined += piece;
    EXPECT_EQ(joined, c.text);
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < c.text.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(splitInPieces(c.text, everyByte, first), whole);
    for (int round = 0; round < 20; ++round) {
      std::vector<std::size_t> cuts;
      for (std::size_t i = 1; i < c.text.size(); ++i) {
        if (random() % 4 == 0) cuts.push_back(i);
      }
      ASSERT_EQ(splitInPieces(c.text, cuts, first), whole) << round;
    }
    // A splitter that starts with a whole sentence never cuts at a clause.
    const Sentences sentences = splitInPieces(c.text, {});
    EXPECT_TRUE(sentences.empty() || sentences.front().size() >= whole.front().size());
  }
}

// A sentence that may be given out before the white space after it: its
// terminator allows no other reading.
TEST(SentenceSplitter, HoldsACertainSentenceOnlyWhereNothingElseCanFollow) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Mám se výborně.", true},
      {"Jak se máte?", true},
      {"To je skvělé!", true},
      {"Co?!", true},
      {"No…", true},
      {"Tak nevím...", true},
      {"Řekl „ahoj.“", true},
      {"Pak (odešel.)", true},
      {"He said \"yes.\"", true},
      {"Tak nevím..", false},         // a third point may follow
      {"Je mi 25.", false},           // a number, or an ordinal
      {"Narodil se 1.", false},       // an ordinal
      {"Ovoce, např.", false},        // an abbreviation
      {"Přišel J.", false},           // an initial
      {"Přišel Č.", false},           // an initial of two bytes
      {"Stránka seznam.cz.", false},  // a name with points
      {"Napište na a@b.", false},
      {"Řekl „ahoj.", false},  // the quote is open: its closer may follow
      {"Řekl \"ahoj.", false},
      {"Pak (odešel.", false},
      {"Dobrý den", false},
      {"Dobrý den. ", false},  // already cut at its white space
      {"", false},
  };
  for (const auto& [text, certain] : cases) {
    SCOPED_TRACE(text);
    SentenceSplitter splitter;
    splitter.take(text);
    EXPECT_EQ(splitter.holdsCertainSentence(), certain);
  }
}

}  // namespace
}  // namespace vesperin
