#include "reasoning_blocks.hpp"

namespace vesperin {

namespace {

constexpr char kOpenTag[] = "<think>";
constexpr char kCloseTag[] = "</think>";
constexpr std::string::size_type kCloseTagLength = sizeof kCloseTag - 1;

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
    reply.erase(open, close - open + kCloseTagLength);
  }
}

}  // namespace vesperin
