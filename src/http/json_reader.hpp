// Strict reading of one value out of a JSON document, for servers whose
// answer is a small JSON object (whisper-server's {"text":"..."}, the events
// of a streamed chat answer).
//
// Pure functions with no state: bytes in, the decoded string or nothing
// out. The whole document is checked against the JSON grammar (RFC 8259),
// strings included (escapes, well-formed UTF-8), before anything is taken
// from it, so a cut-off or damaged answer is refused rather than read in
// part. Never throws; recursion is bounded by kMaxJsonDepth.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vesperin {

// How deeply arrays and objects may nest, the document's own object
// counting as the first level. Deeper documents are refused, so a hostile
// answer cannot exhaust the stack.
inline constexpr int kMaxJsonDepth = 64;

// The decoded value of the string member `name` of the object that is the
// whole of `document`. White space may stand around the document and between
// its tokens; a UTF-8 byte order mark before it is ignored. Escapes are
// decoded, \uXXXX into UTF-8 with surrogate pairs combined. Members of other
// names may hold any JSON value; they are checked and skipped. When the
// member appears more than once its last value counts, as common JSON
// libraries take it.
// Returns nothing when `document` is not exactly one valid JSON text (empty,
// cut off, trailing bytes, a lone or broken surrogate escape, a raw control
// character or ill-formed UTF-8 in a string, nesting beyond kMaxJsonDepth),
// when its value is not an object, or when the object has no member `name`
// whose value is a string.
std::optional<std::string> readJsonStringMember(const std::string& document,
                                                const std::string& name);

// One step of a path into a JSON document: the member of an object by its
// name, or the element of an array by its position counted from 0.
struct JsonPathStep {
  JsonPathStep(const char* memberName) : member(memberName) {}
  JsonPathStep(int position) : isElement(true), element(static_cast<std::size_t>(position)) {}
  std::string member;
  bool isElement = false;
  std::size_t element = 0;
};

// The decoded string at `path` in the object that is the whole of
// `document` ({"choices", 0, "delta", "content"} is choices[0].delta.content),
// checked as strictly as readJsonStringMember checks its document. A member
// that appears more than once counts by its last value. Returns nothing when
// the document is not valid JSON, its value is not an object, or some step
// of the path is missing or of another kind than the step asks for, or the
// value at its end is not a string.
// REQUIRES: `path` is not empty and its first step names a member.
std::optional<std::string> readJsonStringAt(const std::string& document,
                                            const std::vector<JsonPathStep>& path);

// The JSON text of the value at `path`, of whatever kind, as it stands in
// `document` ("{\"code\":500}" for an object, "\"x\"" for a string), when
// `document` is valid as readJsonStringAt checks it and the path is there.
// REQUIRES: `path` is not empty and its first step names a member.
std::optional<std::string> readJsonValueText(const std::string& document,
                                             const std::vector<JsonPathStep>& path);

// True when `document` is one valid JSON text, checked as readJsonStringAt
// checks it, whose value is an object.
bool isJsonObject(const std::string& document);

}  // namespace vesperin
