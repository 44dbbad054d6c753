// Removal of the reasoning blocks that some models write before (or around)
// their answer, so that only the answer is spoken.
#pragma once

#include <string>

namespace vesperin {

// `reply` with every "<think>...</think>" block erased, tags included: each
// round erases from the first opening tag through the first closing tag after
// it, then searches again from the start. An opening tag with no closing tag
// cuts the reply there. Tags match exactly and case-sensitively; a closing
// tag with no opening tag before it stays, and nothing is trimmed.
std::string removeReasoningBlocks(std::string reply);

}  // namespace vesperin
