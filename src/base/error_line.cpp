#include "base/error_line.hpp"

#include <algorithm>
#include <string>

#include "base/utf8.hpp"

namespace vesperin {
namespace {

constexpr const char* kHexDigits = "0123456789abcdef";
constexpr const char* kSchemeEnd = "://";
constexpr const char* kHiddenPassword = "***";

// `text` shown safely and cut to `maxBytes` as the header says; line feeds
// stay when `keepLineFeeds`.
std::string shownText(const std::string& text, std::size_t maxBytes, bool keepLineFeeds) {
  std::string shown;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    std::size_t length = utf8SequenceLength(text, i);
    std::string piece;
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
      length = 1;
      if (byte == '\n' && keepLineFeeds) {
        piece = "\n";
      } else {
        piece = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
      }
    } else {
      piece = text.substr(i, length);
    }
    if (shown.size() + piece.size() > maxBytes) break;
    shown += piece;
    i += length;
  }
  if (i < text.size()) shown += " [" + std::to_string(text.size() - i) + " more bytes]";
  return shown;
}

}  // namespace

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
  return shownText(line, maxBytes, false);
}

std::string cutText(std::string text, std::size_t maxBytes) {
  return shownText(text, maxBytes, true);
}

std::string redactedUrl(const std::string& url) {
  const std::size_t scheme = url.find(kSchemeEnd);
  if (scheme == std::string::npos) return url;
  const std::size_t start = scheme + std::char_traits<char>::length(kSchemeEnd);
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start) return url;
  const std::size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon >= at || colon + 1 == at) return url;
  return url.substr(0, colon + 1) + kHiddenPassword + url.substr(at);
}

}  // namespace vesperin
