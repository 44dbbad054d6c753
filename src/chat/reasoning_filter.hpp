// Removal of "<think>...</think>" blocks from a reply that arrives in
// pieces, giving out text as soon as no later piece can change it.
//
// A ReasoningFilter is a pure core. All the text it gives out, take after
// take and then finish, is exactly removeReasoningBlocks (llm.hpp) of all the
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
