// Removal of "<think>...</think>" blocks from a reply, so that only the
// answer is spoken: from a whole reply, and from a reply that arrives in
// pieces, giving out text as soon as no later piece can change it.
//
// A ReasoningFilter is a pure core. All the text it gives out, take after
// take and then finish, is exactly removeReasoningBlocks of all the
// text it was given, however that text was split: tags split over pieces,
// blocks that never close, and tags that form only once a block between
// their halves is erased all come out the same. Text is held back only while
// it is inside an open block or is the start of a tag that may still be
// completed.
//
// Memory is the held-back text. Not thread-safe; copyable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesperin {

// The tags of a reasoning block, matched exactly and case-sensitively.
inline constexpr std::string_view kReasoningOpenTag = "<think>";
inline constexpr std::string_view kReasoningCloseTag = "</think>";

// `reply` with every reasoning block erased, tags included: each round
// erases from the first opening tag through the first closing tag after it,
// then searches again from the start. An opening tag with no closing tag
// cuts the reply there. A closing tag with no opening tag before it stays,
// and nothing is trimmed.
std::string removeReasoningBlocks(std::string reply);

class ReasoningFilter {
 public:
  // The next piece of the reply; returns the text now certain to be kept.
  std::string take(std::string_view piece);

  // The end of the reply: returns the rest of the kept text.
  std::string finish();

 private:
  std::string pending;
  // No closing tag starts in `pending` before this position after the
  // opening tag found there (only meaningful while a block is open).
  std::size_t closeSearchFrom = 0;
};

}  // namespace vesperin
