// The JSON body of a chat-completions request, composed as text.
//
// Pure functions with no state and no failure cases: every input, arbitrary
// bytes included, yields a single-line body that is valid JSON. Nothing here
// depends on the process locale.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/config.hpp"
#include "chat/chat_message.hpp"

namespace vesperin {

// How many of the most recent history messages a request carries, after the
// system message. Counted in messages, not turns.
inline constexpr std::size_t kHistoryWindow = 12;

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
