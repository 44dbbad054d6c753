// Fuzz target: arbitrary answer bytes through readJsonStringMember for the
// member "text", the way the recognition server's answer is read.
//
// Checked for every input, besides the sanitizers' own checks: the result is
// exactly what nlohmann's parser makes of the same bytes (the member's string
// when the document is an object with a string "text", the last one when it
// appears more than once; nothing otherwise), except where the reader is
// stricter or wider by design:
// - a NUL byte ends nlohmann's input, so it takes a document with anything
//   after a NUL; no valid document holds one, so the reader refuses them all;
// - nlohmann refuses numbers beyond the range of a double, which JSON's
//   grammar allows and the reader never evaluates: not compared;
// - the reader refuses nesting deeper than kMaxJsonDepth, nlohmann has no
//   bound: not compared.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "http/json_reader.hpp"

namespace {

using nlohmann::json;

constexpr const char* kTextMember = "text";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// How deeply arrays and objects nest in `value`; a scalar is level 0.
int depth(const json& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const json& element : value) deepest = std::max(deepest, depth(element));
    ++deepest;
  }
  return deepest;
}

// nlohmann's reading of `answer`; false when it is not comparable.
bool referenceReading(const std::string& answer, std::optional<std::string>& text) {
  text.reset();
  if (answer.find('\0') != std::string::npos) return true;
  try {
    const json doc = json::parse(answer);
    if (depth(doc) > vesperin::kMaxJsonDepth) return false;
    if (!doc.is_object()) return true;
    const auto member = doc.find(kTextMember);
    if (member != doc.end() && member->is_string()) text = member->get<std::string>();
    return true;
  } catch (const json::parse_error&) {
    return true;
  } catch (const json::out_of_range&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> read = vesperin::readJsonStringMember(answer, kTextMember);
  std::optional<std::string> expected;
  if (referenceReading(answer, expected) && read != expected) {
    fail(read ? "the reader takes a text the JSON parser does not"
              : "the reader refuses a text the JSON parser takes");
  }
  return 0;
}
