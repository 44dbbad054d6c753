#include "chat/sentence_splitter.hpp"

#include <algorithm>
#include <cstdint>

#include "http/json_text.hpp"

namespace vesperin {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …
// Closing quotes and brackets that may follow the end of a sentence.
constexpr std::string_view kClosers[] = {"\"",
                                         "'",
                                         ")",
                                         "]",
                                         "}",
                                         "\xC2\xBB" /* » */,
                                         "\xE2\x80\x9C" /* “ */,
                                         "\xE2\x80\x9D" /* ” */,
                                         "\xE2\x80\x98" /* ‘ */,
                                         "\xE2\x80\x99" /* ’ */};
// Opening marks a word may start with.
constexpr std::string_view kOpeners = "\"'([{";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the terminator at `at` ("." "!" "?" or "…"), 0 when none.
std::size_t terminatorAt(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (c == '.' || c == '!' || c == '?') return 1;
  if (text.substr(at, kEllipsis.size()) == kEllipsis) return kEllipsis.size();
  return 0;
}

std::size_t closerAt(std::string_view text, std::size_t at) {
  for (const std::string_view closer : kClosers) {
    if (text.substr(at, closer.size()) == closer) return closer.size();
  }
  return 0;
}

// The bytes of the character at `at`: a byte that begins no well-formed
// UTF-8 sequence counts as a character of its own.
std::size_t charLength(std::string_view text, std::size_t at) {
  const std::size_t length = utf8SequenceLength(text, at);
  return length > 0 ? length : 1;
}

// A lowercase letter of English or Czech.
bool isLowercaseLetter(uint32_t c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 0xDF && c <= 0xFF && c != 0xF7) return true;
  for (const uint32_t letter :
       {0x10Du, 0x10Fu, 0x11Bu, 0x148u, 0x159u, 0x161u, 0x165u, 0x16Fu, 0x17Eu}) {
    if (c == letter) return true;
  }
  return false;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// The word that stands right before `at`, without opening marks.
std::string_view wordBefore(std::string_view text, std::size_t at) {
  std::size_t start = at;
  while (start > 0 && !isSpace(text[start - 1])) --start;
  while (start < at && kOpeners.find(text[start]) != std::string_view::npos) ++start;
  return text.substr(start, at - start);
}

bool isAbbreviation(std::string_view word) {
  for (const char* abbreviation : kSentenceAbbreviations) {
    if (equalsNoAsciiCase(word, abbreviation)) return true;
  }
  return false;
}

// A word whose point ends a sentence beyond doubt: two characters or more,
// no abbreviation, no digit and none of the marks of an address or of a
// name with points in it.
bool isPlainWord(std::string_view word) {
  if (word.size() < 2 || isAbbreviation(word)) return false;
  for (const char c : word) {
    if (isDigit(c) || std::string_view("./:@_\\").find(c) != std::string_view::npos) return false;
  }
  // One letter of more than one byte ("č.") is an initial too.
  return utf8SequenceLength(word, 0) != word.size();
}

// The occurrences of `mark` in `text`.
std::size_t countOf(std::string_view text, std::string_view mark) {
  std::size_t count = 0;
  for (std::size_t at = text.find(mark); at != std::string_view::npos;
       at = text.find(mark, at + mark.size())) {
    ++count;
  }
  return count;
}

// True when every quote and bracket opened in `sentence` is closed again.
bool marksClosed(std::string_view sentence) {
  return countOf(sentence, "\"") % 2 == 0 && countOf(sentence, "(") <= countOf(sentence, ")") &&
         countOf(sentence, "[") <= countOf(sentence, "]") &&
         countOf(sentence, "\xE2\x80\x9E" /* „ */) <= countOf(sentence, "\xE2\x80\x9C" /* “ */);
}

// The words of `text`: runs of characters between white space.
std::size_t wordCount(std::string_view text) {
  std::size_t words = 0;
  bool inWord = false;
  for (const char c : text) {
    if (!isSpace(c) && !inWord) ++words;
    inWord = !isSpace(c);
  }
  return words;
}

constexpr std::string_view kEnDash = "\xE2\x80\x93";  // –
constexpr std::string_view kEmDash = "\xE2\x80\x94";  // —
constexpr std::ptrdiff_t kWaitForMore = -1;

// The length of the clause mark at `at` of the sentence that starts at
// `start`, 0 when there is none, kWaitForMore when the next character has to
// tell (a hyphen at the end of the text so far).
std::ptrdiff_t clauseMarkAt(std::string_view text, std::size_t start, std::size_t at, bool atEnd) {
  const char c = text[at];
  if (c == ',' || c == ';' || c == ':') {
    const bool afterWord = at > start && !isSpace(text[at - 1]) && !isDigit(text[at - 1]);
    return afterWord ? 1 : 0;
  }
  if (text.substr(at, kEnDash.size()) == kEnDash)
    return static_cast<std::ptrdiff_t>(kEnDash.size());
  if (text.substr(at, kEmDash.size()) == kEmDash)
    return static_cast<std::ptrdiff_t>(kEmDash.size());
  if (c == '-' && at > start && isSpace(text[at - 1])) {
    if (at + 1 >= text.size()) return atEnd ? 0 : kWaitForMore;
    return isSpace(text[at + 1]) ? 1 : 0;
  }
  return 0;
}

bool isNumber(std::string_view word) {
  if (word.empty()) return false;
  for (const char c : word) {
    if (!isDigit(c)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> SentenceSplitter::take(std::string_view piece) {
  pending.append(piece.data(), piece.size());
  return cut(false);
}

std::vector<std::string> SentenceSplitter::finish() {
  std::vector<std::string> sentences = cut(true);
  *this = SentenceSplitter();
  return sentences;
}

bool SentenceSplitter::holdsEndedSentence() const {
  return sentenceStart < pending.size() && scanAt == pending.size() &&
         (phase == Phase::kTerminators || phase == Phase::kClosers);
}

bool SentenceSplitter::holdsCertainSentence() const {
  if (!holdsEndedSentence()) return false;
  const std::string_view text = pending;
  std::size_t terminatorsEnd = runStart;
  bool strong = false;  // "!", "?" or "…" in the run
  while (terminatorsEnd < text.size()) {
    const std::size_t terminator = terminatorAt(text, terminatorsEnd);
    if (terminator == 0) break;
    strong = strong || text[terminatorsEnd] != '.';
    terminatorsEnd += terminator;
  }
  const std::size_t points = terminatorsEnd - runStart;
  const std::string_view sentence = text.substr(sentenceStart);
  if (!strong && points == 1 && !isPlainWord(wordBefore(sentence, runStart - sentenceStart))) {
    return false;
  }
  if (!strong && points == 2) return false;
  return marksClosed(sentence);
}

void SentenceSplitter::endSentence(std::size_t end, std::vector<std::string>& sentences) {
  sentences.push_back(pending.substr(sentenceStart, end - sentenceStart));
  sentenceStart = end;
  scanAt = end;
  chars = 0;
  phase = Phase::kText;
  firstClause = false;
}

std::vector<std::string> SentenceSplitter::cut(bool atEnd) {
  std::vector<std::string> sentences;
  for (;;) {
    if (scanAt >= pending.size()) {
      // At the end, white space after an ordinal's point ends its sentence
      // and is read again as the start of the next.
      if (!atEnd || phase != Phase::kAfterOrdinal) break;
      endSentence(runEnd, sentences);
      continue;
    }
    const std::string_view text = pending;
    // A character the end of the text cut short is read once it is whole.
    if (!atEnd && isCutOffUtf8(text, scanAt)) break;
    const std::size_t at = scanAt;
    const std::size_t length = charLength(text, at);
    if (phase == Phase::kAfterOrdinal) {
      if (isSpace(text[at])) {
        ++scanAt;
        continue;
      }
      // An ordinal is told by the lowercase word after it; then the white
      // space after the point is read again as part of the sentence.
      const bool lowercase =
          utf8SequenceLength(text, at) > 0 && isLowercaseLetter(utf8CodePoint(text, at));
      if (!lowercase) {
        endSentence(runEnd, sentences);
        continue;
      }
      scanAt = runEnd;
      chars = runEndChars;
      phase = Phase::kText;
      continue;
    }
    if (phase == Phase::kText && firstClause) {
      const std::ptrdiff_t mark = clauseMarkAt(text, sentenceStart, at, atEnd);
      if (mark == kWaitForMore) break;
      if (mark > 0 &&
          wordCount(text.substr(sentenceStart, at - sentenceStart)) >= kFirstClauseWords) {
        endSentence(at + static_cast<std::size_t>(mark), sentences);
        continue;
      }
    }
    if (phase == Phase::kText) {
      if (chars >= kLongSentenceChars && text[at] == ',') {
        endSentence(at + 1, sentences);
        continue;
      }
      if (chars >= kLongSentenceChars && isSpace(text[at])) {
        endSentence(at, sentences);
        continue;
      }
    }
    if (chars >= 2 * kLongSentenceChars) {
      endSentence(at, sentences);
      continue;
    }
    if (phase == Phase::kText && terminatorAt(text, at) > 0) {
      phase = Phase::kTerminators;
      runStart = at;
    }
    if (phase == Phase::kTerminators) {
      const std::size_t terminator = terminatorAt(text, at);
      if (terminator > 0) {
        singlePoint = at == runStart && text[at] == '.';
        scanAt += terminator;
        ++chars;
        continue;
      }
      phase = Phase::kClosers;
    }
    if (phase == Phase::kClosers) {
      const std::size_t closer = closerAt(text, at);
      if (closer > 0) {
        scanAt += closer;
        ++chars;
        continue;
      }
      // The run and its closers are complete: white space after them ends
      // the sentence, unless the run is the point of an abbreviation or of
      // an ordinal.
      phase = Phase::kText;
      if (!isSpace(text[at])) continue;
      if (singlePoint) {
        const std::string_view word =
            wordBefore(text.substr(sentenceStart), runStart - sentenceStart);
        if (isAbbreviation(word)) continue;
        if (isNumber(word)) {
          phase = Phase::kAfterOrdinal;
          runEnd = at;
          runEndChars = chars;
          continue;
        }
      }
      endSentence(at, sentences);
      continue;
    }
    scanAt += length;
    ++chars;
  }
  // At the end, what is left (a run of terminators, text without an end)
  // is the last sentence.
  if (atEnd && sentenceStart < pending.size()) endSentence(pending.size(), sentences);
  // What was given out leaves the buffer once it is at least half of it, so
  // each byte is moved a bounded number of times.
  if (sentenceStart > 0 && 2 * sentenceStart >= pending.size()) {
    pending.erase(0, sentenceStart);
    scanAt -= sentenceStart;
    runStart -= std::min(runStart, sentenceStart);
    runEnd -= std::min(runEnd, sentenceStart);
    sentenceStart = 0;
  }
  return sentences;
}

}  // namespace vesperin
