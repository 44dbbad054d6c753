// Base64 for the stand-ins' logs and scripts, which carry raw bytes in JSON.
#pragma once

#include <string>

namespace vesperin::test {

// Turns raw bytes into Base64 text and back, both ways sharing one alphabet in which a character's
// index is its six-bit value. Decoding skips every character outside that alphabet, so padding and
// line breaks need no handling of their own.
inline constexpr char kBase64[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline std::string base64Encode(const std::string& bytes) {
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kBase64[(v >> shift) & 63];
  }
  // One leftover byte gives two characters and two '=', two bytes give three and one '='. The
  // single byte 'M' (77) becomes "TQ==".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

inline std::string base64Decode(const std::string& text) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (const char c : text) {
    const char* p = std::char_traits<char>::find(kBase64, 64, c);
    if (p == nullptr) continue;  // '=' padding
    // Old bits may run off the top of v: at most the lowest 12 are still needed.
    v = v << 6 | static_cast<unsigned>(p - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace vesperin::test
