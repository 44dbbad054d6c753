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
// that length.
//
// A SentenceSplitter is a pure core: the sentences it gives out, take after
// take and then finish, joined are exactly the text it was given, however it
// was split (the white space between two sentences starts the second).
// Memory is the text of the sentence not yet complete. Not thread-safe;
// copyable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesperin {

// Past this many characters (code points) a sentence is cut where it can be.
inline constexpr std::size_t kLongSentenceChars = 200;

// Words whose point does not end a sentence, compared without regard to the
// case of ASCII letters.
inline constexpr const char* kSentenceAbbreviations[] = {
    "např", "tj", "atd", "tzv", "apod", "resp", "popř", "e.g", "i.e", "dr", "mr", "mrs", "ing",
};

class SentenceSplitter {
 public:
  // The next piece of the reply; returns the sentences it completes, in
  // order (often none).
  std::vector<std::string> take(std::string_view piece);

  // The end of the reply: the rest as its last sentence, or nothing when no
  // text is left.
  std::vector<std::string> finish();

 private:
  std::vector<std::string> cut(bool atEnd);

  std::string pending;
};

// Where the first sentence of `text` ends (just past its closing marks), or
// std::string::npos when no end is certain yet; `atEnd` says no more text
// follows. Exposed for tests.
std::size_t sentenceEnd(std::string_view text, bool atEnd);

}  // namespace vesperin
