/*
 * Finds the first and last non-blank characters and copies the span between them.
 */
#include "trim.hpp"

namespace vesperin {
namespace {

constexpr const char* kBlanks = " \t\r\n";

}  // namespace

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  const std::size_t last = text.find_last_not_of(kBlanks);
  // Both ends are inclusive: for " ab " first is 1, last 2, length 2.
  return text.substr(first, last - first + 1);
}

}  // namespace vesperin
