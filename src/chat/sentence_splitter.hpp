// Cutting a reply that arrives in pieces into sentences, so each can be
// spoken while the rest is still being written.
//
// A sentence ends at ".", "!", "?" or "…" (also a run of them, and closing
// quotes or brackets after them) followed by white space or the end of the
// reply. These do not end one: a number such as "3.5" (no white space after
// the point), an ordinal such as "1. května" (a number, a point, then a
// lowercase letter), and the abbreviations of kSentenceAbbreviations. A text
// that runs past kLongSentenceChars characters without an end is cut at the
// first comma or white space from there on, and one without either at twice
// that length (a run of terminators and closers included).
//
// A SentenceSplitter is a pure core: the sentences it gives out, take after
// take and then finish, are the same however the text was split, and joined
// they are exactly the text it was given (the white space between two
// sentences starts the second). Each byte is read once as it comes; only
// the white space after an ordinal's point is read twice, once the word
// after it has told whether the point ends the sentence. So a take costs
// its own length and the sentences it gives out, whatever came before.
// Memory is the text of the sentence not yet complete. Not thread-safe;
// copyable.
//
// The first clause (a splitter made with kFirstClause): the first piece it
// gives out may end sooner, at the first clause mark of the first sentence
// once at least kFirstClauseWords words stand before it: a comma, semicolon
// or colon right after a word that does not end in a digit ("3,5" and
// "10:30" are numbers), a dash "–" or "—", or a hyphen with white space on
// both sides. The piece ends just after the mark ("Dobrý den,"); the rest of
// that sentence is the next piece, and every later piece is a whole
// sentence. So the robot can start on the first words while the rest of the
// sentence is still being written. This too depends on the text alone.
//
// A sentence that its terminator ends beyond doubt (holdsCertainSentence)
// can be given out before the white space after it arrives; that is the
// caller's choice (finish), so the rule above stays one of the text alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesperin {

// Past this many characters (code points) a sentence is cut where it can be.
inline constexpr std::size_t kLongSentenceChars = 200;
// The words the first clause holds at least before its mark ends it.
inline constexpr std::size_t kFirstClauseWords = 2;

// Words whose point does not end a sentence, compared without regard to the
// case of ASCII letters.
inline constexpr const char* kSentenceAbbreviations[] = {
    "např", "tj", "atd", "tzv", "apod", "resp", "popř", "e.g", "i.e", "dr", "mr", "mrs", "ing",
};

class SentenceSplitter {
 public:
  // Whether the first piece may end at a clause mark (see above).
  enum class Start { kWholeSentence, kFirstClause };

  explicit SentenceSplitter(Start start = Start::kWholeSentence)
      : firstClause(start == Start::kFirstClause) {}

  // The next piece of the reply; returns the sentences it completes, in
  // order (often none).
  std::vector<std::string> take(std::string_view piece);

  // The end of the reply: the rest as its last sentence, or nothing when no
  // text is left. The splitter then starts afresh.
  std::vector<std::string> finish();

  // True when the text held back is one sentence that its end would
  // complete: it ends in a run of terminators (and closers) that only waits
  // for the white space after it ("Druhá věta." of a stream gone quiet).
  bool holdsEndedSentence() const;

  // True when the text held back ends in a terminator that ends its
  // sentence whatever follows, so the sentence need not wait for the white
  // space after it: "!", "?", "…", "..." or a single "." after a word of at
  // least two characters that is no abbreviation, holds no digit and none of
  // the marks of an address or a name with points ("./:@_"), each perhaps
  // followed by closing marks, in a sentence whose quotes and brackets are
  // all closed. A number ("3."), an ordinal, an abbreviation, an initial
  // ("J.") or a quote left open wait for the next character, as ever.
  bool holdsCertainSentence() const;

 private:
  // What the scan of `pending` is reading at `scanAt`.
  enum class Phase {
    kText,          // the words of a sentence
    kTerminators,   // a run of terminators, from runStart
    kClosers,       // the closing marks after it
    kAfterOrdinal,  // the white space after a number's point, up to the next word
  };

  std::vector<std::string> cut(bool atEnd);
  // The sentence from `sentenceStart` up to `end` goes to `sentences`; the
  // scan goes on from there in a new sentence.
  void endSentence(std::size_t end, std::vector<std::string>& sentences);

  std::string pending;            // text not given out yet, from sentenceStart on
  std::size_t sentenceStart = 0;  // where the sentence being read starts in pending
  std::size_t scanAt = 0;         // the next byte the scan reads
  std::size_t chars = 0;          // characters from sentenceStart to scanAt
  Phase phase = Phase::kText;
  std::size_t runStart = 0;     // the run's first terminator
  bool singlePoint = false;     // the run so far is one "."
  std::size_t runEnd = 0;       // just past the run and its closers (kAfterOrdinal)
  std::size_t runEndChars = 0;  // characters from sentenceStart to runEnd
  bool firstClause = false;     // the first piece, not given out yet, may be a clause
};

}  // namespace vesperin
