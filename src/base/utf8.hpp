// The well-formed UTF-8 sequences of a text: their length, a sequence cut
// short by the end, a code point. Every stage that looks at outside text
// (messages made one line, JSON strings, replies to speak) judges UTF-8 by
// these. Pure functions with no state; none fails or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesperin {

// The length of the well-formed UTF-8 sequence that starts at text[i]: 1 for
// an ASCII byte, 2 to 4 for a longer one, 0 when none starts there. The lead
// byte fixes the length and the range of the second byte as in the Unicode
// standard's table of well-formed sequences, which leaves out overlong
// forms, the surrogates D800-DFFF and everything above U+10FFFF.
// REQUIRES: i < text.size().
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

// True when the bytes from text[i] to the end are the beginning of a
// well-formed UTF-8 sequence that the end cut short, so more bytes may
// still complete it. REQUIRES: i < text.size().
bool isCutOffUtf8(std::string_view text, std::size_t i);

// The code point of the well-formed sequence at text[i].
// REQUIRES: utf8SequenceLength(text, i) > 0.
uint32_t utf8CodePoint(std::string_view text, std::size_t i);

}  // namespace vesperin
