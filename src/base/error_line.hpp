// Error texts as the conversation reports them: one line each, so a journal
// or a script reading standard error sees one failure per line, and outside
// text shown in them harmless to the terminal and the journal.
//
// Text that comes from outside (a server's answer, a program's messages) is
// shown with every control byte and every byte that is not part of
// well-formed UTF-8 escaped as \xNN (the line feeds that cutText keeps
// aside); well-formed UTF-8 is shown as it is. The escaping never makes a
// text exceed its bound. Pure functions.
#pragma once

#include <cstddef>
#include <string>

namespace vesperin {

// The longest error text written on one line; a server may answer a failed
// request with a whole document.
inline constexpr std::size_t kMaxErrorLine = 400;

// `text` on one line: each run of carriage returns and line feeds becomes one
// space, other control bytes and ill-formed UTF-8 are escaped. A text whose
// escaped form is longer than `maxBytes` is cut (never inside a UTF-8
// character or an escape) and ends with " [N more bytes]", N counted in the
// bytes of `text` left out.
std::string oneLine(const std::string& text, std::size_t maxBytes = kMaxErrorLine);

// `text` with its line feeds kept and its other control bytes and ill-formed
// UTF-8 escaped, when that has at most `maxBytes` bytes; otherwise cut like
// oneLine and ended with " [N more bytes]".
std::string cutText(std::string text, std::size_t maxBytes);

// `url` with the password of its user part, if any, shown as "***":
// "http://user:secret@host/x" -> "http://user:***@host/x". Anything else is
// returned as it is. For every URL the node prints.
std::string redactedUrl(const std::string& url);

}  // namespace vesperin
