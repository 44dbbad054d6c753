// Pieces of JSON string text shared by the readers of server answers and the
// writers of request bodies: UTF-8 encoding (its validation is base/utf8.hpp), the escaping of
// a string, the four hex digits of a \u escape, surrogate halves, JSON white
// space.
//
// Pure functions with no state; none fails or throws. What a caller does with
// malformed input (replace it, skip it, refuse the document) is its own rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace vesperin {

// Space, tab, line feed and carriage return: the only white space JSON has.
bool isJsonWhiteSpace(char c);

// Appends `codePoint` to `out` in UTF-8 (one to four bytes).
// REQUIRES: codePoint <= 0x10FFFF.
void appendUtf8(std::string& out, uint32_t codePoint);

// Escapes `text` for use between the quotes of a JSON string: tab, line
// feed, carriage return, double quote and backslash get their two-character
// escapes, the other bytes below 0x20 a six-character \u00xx escape; 0x7F
// and every other byte below 0x80 is copied. Well-formed UTF-8 sequences are
// copied byte for byte; each byte of 0x80 or above that is not part of one
// (a stray continuation byte, a cut-off sequence, an overlong form, a
// surrogate, a code point above U+10FFFF) is written as U+FFFD in UTF-8, so
// the result is always valid UTF-8.
std::string escapeJsonString(const std::string& text);

// Appends escapeJsonString(text) to `out`.
void appendJsonEscaped(std::string& out, const std::string& text);

// Reads the four hex digits of a \u escape at `pos` (just past the 'u').
// Returns the unit and advances `pos` past the digits; on fewer than four
// digits returns -1 and advances past the digits there are, so a lenient
// scan can go on with the byte that broke the escape.
long readHexUnit(const std::string& text, std::size_t& pos);

bool isHighSurrogate(long unit);
bool isLowSurrogate(long unit);

// The code point of a surrogate pair.
// REQUIRES: isHighSurrogate(high) and isLowSurrogate(low).
uint32_t combineSurrogates(long high, long low);

}  // namespace vesperin
