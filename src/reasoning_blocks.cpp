/*
 * Cuts tagged reasoning out of a reply by repeated search and erase on its own copy of the text.
 */
#include "reasoning_blocks.hpp"

namespace vesperin {

namespace {

constexpr const char* kOpenTag = "<think>";
constexpr const char* kCloseTag = "</think>";
constexpr std::string::size_type kCloseTagLength = std::char_traits<char>::length(kCloseTag);

}  // namespace

std::string removeReasoningBlocks(std::string reply) {
  for (;;) {
    const auto open = reply.find(kOpenTag);
    if (open == std::string::npos) return reply;
    const auto close = reply.find(kCloseTag, open);
    if (close == std::string::npos) {
      reply.erase(open);
      return reply;
    }
    // In "a<think>b</think>c", open is 1 and close is 9, so 9 - 1 + 8 = 16 characters go and "ac"
    // remains.
    reply.erase(open, close - open + kCloseTagLength);
  }
}

}  // namespace vesperin
