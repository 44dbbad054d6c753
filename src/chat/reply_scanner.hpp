// Pulls the reply text out of a chat-completions answer without parsing the
// whole document: a forward scan for the first "content" key and its string
// value, which is where OpenAI-style servers put the reply
// (choices[0].message.content).
#pragma once

#include <string>

namespace vesperin {

// The decoded string value that follows the first `"content"` key of
// `response` (the key text includes its quotes, so "reasoning_content" does
// not match), its colon and optional JSON white space. JSON escapes are
// decoded, \uXXXX into UTF-8 with surrogate pairs combined; a lone or
// malformed surrogate and a \u without four hex digits give U+FFFD. A string
// that is never closed yields what stands up to the end.
// Returns an empty string when there is no such key, no colon after it, or
// the value is not a string (null, a number, an array, an object). Never fails.
std::string scanContent(const std::string& response);

}  // namespace vesperin
