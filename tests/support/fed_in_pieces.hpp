// Feeding a pure core that reads a text in pieces (take, then finish, each
// returning text) with a text cut at given places, as the network would.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesperin::test {

// What `core` gives for `text` cut before each position in `cuts`
// (ascending), its finish included.
template <typename Core>
std::string fedInPieces(Core& core, const std::string& text, const std::vector<std::size_t>& cuts) {
  std::string out;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    out += core.take(std::string_view(text).substr(from, cut - from));
    from = cut;
  }
  out += core.take(std::string_view(text).substr(from));
  out += core.finish();
  return out;
}

}  // namespace vesperin::test
