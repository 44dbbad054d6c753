#include "chat/reply_scanner.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

#include "http/json_text.hpp"

namespace vesperin {

namespace {

constexpr const char* kContentKey = "\"content\"";
constexpr std::size_t kContentKeyLength = std::char_traits<char>::length(kContentKey);
constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Decodes a \u escape whose 'u' stands just before `pos`, including the
// second half of a surrogate pair, and appends the character.
void decodeUnicodeEscape(const std::string& text, std::size_t& pos, std::string& out) {
  const long unit = readHexUnit(text, pos);
  if (unit < 0 || isLowSurrogate(unit)) {
    appendUtf8(out, kReplacementCharacter);
    return;
  }
  if (!isHighSurrogate(unit)) {
    appendUtf8(out, static_cast<uint32_t>(unit));
    return;
  }
  // A high surrogate counts only with a low one in the very next escape;
  // anything else there is left for the scan to decode on its own.
  if (pos + 1 < text.size() && text[pos] == '\\' && text[pos + 1] == 'u') {
    std::size_t next = pos + 2;
    const long low = readHexUnit(text, next);
    if (isLowSurrogate(low)) {
      pos = next;
      appendUtf8(out, combineSurrogates(unit, low));
      return;
    }
  }
  appendUtf8(out, kReplacementCharacter);
}

}  // namespace

std::string scanContent(const std::string& response) {
  std::string out;
  const std::size_t key = response.find(kContentKey);
  if (key == std::string::npos) return out;
  const std::size_t colon = response.find(':', key + kContentKeyLength);
  if (colon == std::string::npos) return out;
  std::size_t pos = colon + 1;
  while (pos < response.size() && isJsonWhiteSpace(response[pos])) ++pos;
  // Only a string value is a reply: taking the next string further on would
  // say whatever follows a null, such as a key name.
  if (pos >= response.size() || response[pos] != '"') return out;
  ++pos;

  out.reserve(256);
  while (pos < response.size()) {
    const char c = response[pos++];
    if (c == '"') break;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos >= response.size()) break;  // a lone backslash at the very end adds nothing
    const char escaped = response[pos++];
    switch (escaped) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u':
        decodeUnicodeEscape(response, pos, out);
        break;
      default:
        out += escaped;  // \" \\ \/ and, leniently, any other byte
    }
  }
  return out;
}

}  // namespace vesperin
