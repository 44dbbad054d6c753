// Pieces of JSON string text shared by the readers of server answers and the
// writer of request bodies: UTF-8 encoding and validation, the four hex
// digits of a \u escape, surrogate halves, JSON white space.
//
// Pure functions with no state; none fails or throws. What a caller does with
// malformed input (replace it, skip it, refuse the document) is its own rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesperin {

// Space, tab, line feed and carriage return: the only white space JSON has.
bool isJsonWhiteSpace(char c);

// Appends `codePoint` to `out` in UTF-8 (one to four bytes).
// REQUIRES: codePoint <= 0x10FFFF.
void appendUtf8(std::string& out, uint32_t codePoint);

// The length of the well-formed UTF-8 sequence that starts at text[i], a
// byte of 0x80 or above, or 0 when none starts there. The lead byte fixes the
// length and the range of the second byte as in the Unicode standard's table
// of well-formed sequences, which leaves out overlong forms, the surrogates
// D800-DFFF and everything above U+10FFFF.
std::size_t utf8SequenceLength(const std::string& text, std::size_t i);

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
