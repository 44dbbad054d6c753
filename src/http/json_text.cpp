#include "http/json_text.hpp"

namespace vesperin {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool needsEscape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

}  // namespace

bool isJsonWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void appendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

long readHexUnit(const std::string& text, std::size_t& pos) {
  long unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = pos < text.size() ? hexValue(text[pos]) : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
    ++pos;
  }
  return unit;
}

bool isHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

uint32_t combineSurrogates(long high, long low) {
  return 0x10000 + ((static_cast<uint32_t>(high) - 0xD800) << 10) +
         (static_cast<uint32_t>(low) - 0xDC00);
}

// Runs of bytes that need no escape are copied whole.
void appendJsonEscaped(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      // A strict server refuses the whole request over one byte that is not
      // UTF-8, and recognisers cut characters apart at token boundaries.
      const std::size_t length = utf8SequenceLength(text, i);
      if (length > 0) {
        i += length - 1;
        continue;
      }
      out.append(text, run, i - run);
      run = i + 1;
      out += kReplacementCharacter;
      continue;
    }
    if (!needsEscape(byte)) continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (byte) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // JSON forbids raw control characters inside strings; servers
        // reject the whole request over a single one.
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
  }
  out.append(text, run, std::string::npos);
}

std::string escapeJsonString(const std::string& text) {
  std::string out;
  // Most texts need few escapes, so this is usually the final size.
  out.reserve(text.size() + 16);
  appendJsonEscaped(out, text);
  return out;
}

}  // namespace vesperin
