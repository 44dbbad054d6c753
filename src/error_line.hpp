// Error texts as the conversation reports them: one line each, so a journal
// or a script reading standard error sees one failure per line.
#pragma once

#include <cstddef>
#include <string>

namespace vesperin {

// The longest error text written on one line; a server may answer a failed
// request with a whole document.
inline constexpr std::size_t kMaxErrorLine = 400;

// `text` on one line: each run of carriage returns and line feeds becomes one
// space. A text longer than `maxBytes` is cut (never inside a UTF-8
// character) and ends with " [N more bytes]".
std::string oneLine(const std::string& text, std::size_t maxBytes = kMaxErrorLine);

// `text` as it is, line breaks kept, when it has at most `maxBytes` bytes;
// otherwise cut like oneLine (never inside a UTF-8 character) and ended with
// " [N more bytes]".
std::string cutText(std::string text, std::size_t maxBytes);

}  // namespace vesperin
