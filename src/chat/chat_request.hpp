// The JSON body of a chat-completions request, composed as text.
//
// Pure functions with no state and no failure cases: every input, arbitrary
// bytes included, yields a single-line body that is valid JSON. Nothing here
// depends on the process locale.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "chat_message.hpp"
#include "config.hpp"

namespace vesperin {

// How many of the most recent history messages a request carries, after the
// system message. Counted in messages, not turns.
inline constexpr std::size_t kHistoryWindow = 12;

// Escapes `text` for use between the quotes of a JSON string: tab, line
// feed, carriage return, double quote and backslash get their two-character
// escapes, the other bytes below 0x20 a six-character \u00xx escape; 0x7F
// and every other byte below 0x80 is copied. Well-formed UTF-8 sequences are
// copied byte for byte; each byte of 0x80 or above that is not part of one
// (a stray continuation byte, a cut-off sequence, an overlong form, a
// surrogate, a code point above U+10FFFF) is written as U+FFFD in UTF-8, so
// the result is always valid UTF-8.
std::string escapeJsonString(const std::string& text);

// `value` widened to double and written as printf's %g writes it (six
// significant digits, trailing zeros dropped), always with '.' as the
// decimal point, whatever locale the process has set.
std::string formatTemperature(float value);

// The request body for `config` and the last kHistoryWindow messages of
// `history` (all of them when there are fewer), oldest first, after the
// system message:
// {"model":..,"messages":[system, window..],"max_tokens":..,
//  "temperature":..,"chat_template_kwargs":{"enable_thinking":false}}
std::string composeChatRequest(const LlmConfig& config, const std::vector<ChatMessage>& history);

}  // namespace vesperin
