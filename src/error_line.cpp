/*
 * oneLine folds line breaks before cutText shortens the result, so its byte limit and the reported
 * remainder count the folded text.
 */
#include "error_line.hpp"

#include <utility>

namespace vesperin {

std::string oneLine(const std::string& text, std::size_t maxBytes) {
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool isBreak = text[i] == '\n' || text[i] == '\r';
    if (!isBreak) {
      line += text[i];
    } else if (i == 0 || (text[i - 1] != '\n' && text[i - 1] != '\r')) {
      line += ' ';
    }
  }
  return cutText(std::move(line), maxBytes);
}

std::string cutText(std::string text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // Cut before a UTF-8 continuation byte, never inside a character.
  std::size_t keep = maxBytes;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  // Taken before the resize, while the full size is known: "abcčd" (6 bytes) with maxBytes 4 keeps
  // 3 and gains " [3 more bytes]" on top of the limit.
  const std::size_t cut = text.size() - keep;
  text.resize(keep);
  text += " [" + std::to_string(cut) + " more bytes]";
  return text;
}

}  // namespace vesperin
