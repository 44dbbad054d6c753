#include "chat/reasoning_filter.hpp"

#include <algorithm>

namespace vesperin {
namespace {

// Where the text before `end` stops being safe to give out: the start of the
// run of opening-tag beginnings ("<", "<t", ... "<think") that ends at `end`.
// Once a block after them is erased they may join the text that follows into
// a new opening tag, and each such tag erased may do the same with the
// beginning before it. Each beginning holds exactly one "<", so at most one
// of them ends at any position.
std::size_t heldBackStart(const std::string& text, std::size_t end) {
  for (;;) {
    bool found = false;
    for (std::size_t length = 1; length < kReasoningOpenTag.size() && length <= end; ++length) {
      if (std::string_view(text).substr(end - length, length) ==
          kReasoningOpenTag.substr(0, length)) {
        end -= length;
        found = true;
        break;
      }
    }
    if (!found) return end;
  }
}

}  // namespace

std::string removeReasoningBlocks(std::string reply) {
  for (;;) {
    const auto open = reply.find(kReasoningOpenTag);
    if (open == std::string::npos) return reply;
    const auto close = reply.find(kReasoningCloseTag, open);
    if (close == std::string::npos) {
      reply.erase(open);
      return reply;
    }
    reply.erase(open, close - open + kReasoningCloseTag.size());
  }
}

std::string ReasoningFilter::take(std::string_view piece) {
  pending.append(piece.data(), piece.size());
  for (;;) {
    const std::size_t open = pending.find(kReasoningOpenTag);
    if (open != std::string::npos) {
      const std::size_t close = pending.find(kReasoningCloseTag, std::max(open, closeSearchFrom));
      if (close != std::string::npos) {
        // The same round as removeReasoningBlocks: the first opening tag
        // through the first closing tag after it.
        pending.erase(open, close + kReasoningCloseTag.size() - open);
        closeSearchFrom = 0;
        continue;
      }
    }
    const std::size_t cut =
        heldBackStart(pending, open == std::string::npos ? pending.size() : open);
    std::string kept = pending.substr(0, cut);
    pending.erase(0, cut);
    if (open != std::string::npos) {
      // A closing tag not found yet may still end in the bytes to come.
      const std::size_t searched = pending.size() >= kReasoningCloseTag.size()
                                       ? pending.size() - kReasoningCloseTag.size() + 1
                                       : 0;
      closeSearchFrom = std::max(open - cut, searched);
    } else {
      closeSearchFrom = 0;
    }
    return kept;
  }
}

std::string ReasoningFilter::finish() {
  std::string rest = removeReasoningBlocks(std::move(pending));
  pending.clear();
  closeSearchFrom = 0;
  return rest;
}

}  // namespace vesperin
