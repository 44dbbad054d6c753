// One entry of the chat history: who spoke and what was said.
#pragma once

#include <string>

namespace vesperin {

// A plain value. `role` is "user" or "assistant" (the system message is never
// stored in the history); `content` is UTF-8 text as spoken, unescaped.
struct ChatMessage {
  std::string role;
  std::string content;
};

}  // namespace vesperin
