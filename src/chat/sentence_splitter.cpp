#include "sentence_splitter.hpp"

#include <cstdint>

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

// The length of the UTF-8 sequence a lead byte opens (1 for anything else).
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The code point at `at`, or 0 for a broken sequence.
uint32_t codePointAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = sequenceLength(lead);
  if (length == 1 || at + length > text.size()) return lead < 0x80 ? lead : 0;
  uint32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    value = value << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return value;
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

bool isNumber(std::string_view word) {
  if (word.empty()) return false;
  for (const char c : word) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// Where a long text without an end is cut, or npos while it is not long.
std::size_t longCut(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t at = 0; at < text.size(); at += sequenceLength(text[at])) {
    if (chars >= kLongSentenceChars) {
      if (text[at] == ',') return at + 1;
      if (isSpace(text[at])) return at;
    }
    if (chars >= 2 * kLongSentenceChars) return at;
    ++chars;
  }
  return std::string::npos;
}

}  // namespace

std::size_t sentenceEnd(std::string_view text, bool atEnd) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t first = terminatorAt(text, at);
    if (first == 0) {
      at += sequenceLength(static_cast<unsigned char>(text[at]));
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && terminatorAt(text, end) > 0) end += terminatorAt(text, end);
    const bool singlePoint = end == at + 1 && text[at] == '.';
    while (end < text.size() && closerAt(text, end) > 0) end += closerAt(text, end);
    if (end == text.size()) return atEnd ? end : std::string::npos;
    if (!isSpace(text[end])) {
      at = end;
      continue;
    }
    if (singlePoint) {
      const std::string_view word = wordBefore(text, at);
      if (isAbbreviation(word)) {
        at = end;
        continue;
      }
      if (isNumber(word)) {
        // An ordinal is told by the word after it, which has to be there.
        std::size_t next = end;
        while (next < text.size() && isSpace(text[next])) ++next;
        if (next == text.size()) return atEnd ? end : std::string::npos;
        const std::size_t letterLength = sequenceLength(static_cast<unsigned char>(text[next]));
        if (next + letterLength > text.size() && !atEnd) return std::string::npos;
        if (isLowercaseLetter(codePointAt(text, next))) {
          at = end;
          continue;
        }
      }
    }
    return end;
  }
  return std::string::npos;
}

std::vector<std::string> SentenceSplitter::take(std::string_view piece) {
  pending.append(piece.data(), piece.size());
  return cut(false);
}

std::vector<std::string> SentenceSplitter::finish() { return cut(true); }

std::vector<std::string> SentenceSplitter::cut(bool atEnd) {
  std::vector<std::string> sentences;
  for (;;) {
    std::size_t end = sentenceEnd(pending, atEnd);
    if (end == std::string::npos) end = longCut(pending);
    if (end == std::string::npos || end == 0) break;
    sentences.push_back(pending.substr(0, end));
    pending.erase(0, end);
  }
  if (atEnd && !pending.empty()) {
    sentences.push_back(std::move(pending));
    pending.clear();
  }
  return sentences;
}

}  // namespace vesperin
