// Fuzz target: arbitrary answer bytes through the stream reader and the
// reasoning filter, the way a streamed chat turn reads its reply.
//
// The first input byte seeds the places the rest is cut at. Checked for
// every input, besides the sanitizers' own checks:
// - the reader gives the same text, says the same about the end and about a
//   document, for the body whole and cut into pieces;
// - the filter gives, for that text cut into pieces, exactly what
//   removeReasoningBlocks gives for the whole text;
// - the reply holds no opening "<think>" tag.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "chat/reasoning_filter.hpp"
#include "chat/reply_stream.hpp"
#include "fuzz_input.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Piece lengths from a small generator seeded by `seed`: 1 to 16 bytes.
std::vector<std::string_view> pieces(std::string_view text, uint32_t seed) {
  std::vector<std::string_view> result;
  uint32_t state = seed * 2654435761u + 1;
  while (!text.empty()) {
    state = state * 1103515245u + 12345u;
    const std::size_t length = std::min<std::size_t>(text.size(), 1 + (state >> 16) % 16);
    result.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vesperin::fuzz::FuzzInput input(data, size);
  const uint32_t seed = input.u8();
  const std::string body = input.bytes(size);

  vesperin::ReplyStreamReader whole;
  std::string text = whole.take(body);
  text += whole.finish();

  vesperin::ReplyStreamReader split;
  std::string splitText;
  for (const std::string_view piece : pieces(body, seed)) splitText += split.take(piece);
  splitText += split.finish();
  if (splitText != text) fail("the text depends on how the body was cut");
  if (split.ended() != whole.ended() || split.isDocument() != whole.isDocument()) {
    fail("the end or the kind of answer depends on how the body was cut");
  }

  vesperin::ReasoningFilter filter;
  std::string reply;
  for (const std::string_view piece : pieces(text, seed + 1)) reply += filter.take(piece);
  reply += filter.finish();
  if (reply != vesperin::removeReasoningBlocks(text)) {
    fail("the filter differs from the removal of the whole text");
  }
  if (reply.find("<think>") != std::string::npos) fail("an opening tag is left in the reply");
  return 0;
}
