#include "base/utf8.hpp"

namespace vesperin {

namespace {

// How far the bytes from text[i] on follow the table of well-formed
// sequences: `length` is the sequence's length, `valid` how many of its bytes
// stand there and fit (all of them when well-formed; fewer when the end or
// a byte that does not fit comes first).
struct Utf8Match {
  std::size_t length = 0;
  std::size_t valid = 0;
};

Utf8Match matchUtf8(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return {1, 1};
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  std::size_t valid = 1;
  while (valid < length && i + valid < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i + valid]);
    const bool fits = valid == 1 ? byte >= low && byte <= high : (byte & 0xC0) == 0x80;
    if (!fits) break;
    ++valid;
  }
  return {length, valid};
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  const Utf8Match match = matchUtf8(text, i);
  return match.valid == match.length ? match.length : 0;
}

bool isCutOffUtf8(std::string_view text, std::size_t i) {
  const Utf8Match match = matchUtf8(text, i);
  return match.valid < match.length && i + match.valid == text.size();
}

uint32_t utf8CodePoint(std::string_view text, std::size_t i) {
  const std::size_t length = utf8SequenceLength(text, i);
  const auto lead = static_cast<unsigned char>(text[i]);
  if (length == 1) return lead;
  uint32_t value = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    value = value << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  return value;
}

}  // namespace vesperin
