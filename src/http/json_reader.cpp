#include "http/json_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "http/json_text.hpp"

namespace vesperin {

namespace {

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";
constexpr const char* kTrue = "true";
constexpr const char* kFalse = "false";
constexpr const char* kNull = "null";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A cursor over the document. Each reading function starts at the first
// byte of its token and, when the token is valid, leaves the cursor just
// past it; false means the document is invalid and the cursor is then of
// no further use.
class Reader {
 public:
  explicit Reader(const std::string& text) : input(text) {}

  // The whole document, as readJsonStringAt describes it; with `asText`, the
  // value at the path's end is taken as its JSON text, whatever its kind.
  // Without a path, only whether the document is valid (an empty string).
  std::optional<std::string> document(const std::vector<JsonPathStep>& path, bool asText = false) {
    rawValue = asText;
    if (input.compare(0, std::char_traits<char>::length(kByteOrderMark), kByteOrderMark) == 0) {
      pos = std::char_traits<char>::length(kByteOrderMark);
    }
    skipWhiteSpace();
    std::optional<std::string> found;
    const Target target{&path, 0, &found};
    if (!at('{') || !object(1, path.empty() ? nullptr : &target)) return std::nullopt;
    skipWhiteSpace();
    if (pos != input.size()) return std::nullopt;
    if (path.empty()) return std::string();
    return found;
  }

 private:
  // The step of the path a list is searched for, and where the string at
  // the path's end goes.
  struct Target {
    const std::vector<JsonPathStep>* path;
    std::size_t step;
    std::optional<std::string>* found;
    const JsonPathStep& current() const { return (*path)[step]; }
  };

  bool at(char c) const { return pos < input.size() && input[pos] == c; }

  void skipWhiteSpace() {
    while (pos < input.size() && isJsonWhiteSpace(input[pos])) ++pos;
  }

  // Any value; an array or object here would stand at nesting `depth`.
  bool value(int depth) {
    if (pos >= input.size()) return false;
    switch (input[pos]) {
      case '{':
        return object(depth, nullptr);
      case '[':
        return array(depth, nullptr);
      case '"':
        return string(nullptr);
      case 't':
        return literal(kTrue);
      case 'f':
        return literal(kFalse);
      case 'n':
        return literal(kNull);
      default:
        return number();
    }
  }

  // The elements of an array or object up to `close`, each read by
  // `element` from its first byte, with commas between them. The list
  // stands at nesting `depth`.
  template <typename Element>
  bool list(int depth, char close, Element element) {
    if (depth > kMaxJsonDepth) return false;
    ++pos;
    skipWhiteSpace();
    if (at(close)) {
      ++pos;
      return true;
    }
    while (true) {
      if (!element()) return false;
      skipWhiteSpace();
      if (at(close)) {
        ++pos;
        return true;
      }
      if (!at(',')) return false;
      ++pos;
      skipWhiteSpace();
    }
  }

  // An array at nesting `depth`; with `target` set, the element it names
  // is followed further.
  bool array(int depth, const Target* target) {
    std::size_t index = 0;
    return list(depth, ']', [&] {
      const bool wanted =
          target != nullptr && target->current().isElement && target->current().element == index;
      ++index;
      return wanted ? followed(depth + 1, *target) : value(depth + 1);
    });
  }

  // An object at nesting `depth`; with `target` set, the member it names is
  // followed further, its last occurrence counting.
  bool object(int depth, const Target* target) {
    std::string key;
    return list(depth, '}', [&] {
      key.clear();
      if (!at('"') || !string(&key)) return false;
      skipWhiteSpace();
      if (!at(':')) return false;
      ++pos;
      skipWhiteSpace();
      const bool wanted =
          target != nullptr && !target->current().isElement && key == target->current().member;
      return wanted ? followed(depth + 1, *target) : value(depth + 1);
    });
  }

  // The value the current step of `target` names, at nesting `depth`: the
  // string at the path's end goes to `found`; any other value there, or a
  // value of the wrong kind on the way, clears it.
  bool followed(int depth, const Target& target) {
    *target.found = std::nullopt;
    if (target.step + 1 == target.path->size() && rawValue) {
      const std::size_t start = pos;
      if (!value(depth)) return false;
      *target.found = input.substr(start, pos - start);
      return true;
    }
    if (target.step + 1 == target.path->size()) {
      if (!at('"')) return value(depth);
      std::string text;
      if (!string(&text)) return false;
      *target.found = std::move(text);
      return true;
    }
    const Target next{target.path, target.step + 1, target.found};
    if (next.current().isElement && at('[')) return array(depth, &next);
    if (!next.current().isElement && at('{')) return object(depth, &next);
    return value(depth);
  }

  // A string; decoded into `out` unless that is null (a skipped value).
  bool string(std::string* out) {
    ++pos;
    while (pos < input.size()) {
      const auto byte = static_cast<unsigned char>(input[pos]);
      if (byte == '"') {
        ++pos;
        return true;
      }
      if (byte < 0x20) return false;
      if (byte == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      const std::size_t length = utf8SequenceLength(input, pos);
      if (length == 0) return false;
      if (out != nullptr) out->append(input, pos, length);
      pos += length;
    }
    return false;
  }

  // The escape whose backslash stands at the cursor.
  bool escape(std::string* out) {
    ++pos;
    if (pos >= input.size()) return false;
    const char escaped = input[pos++];
    char plain = 0;
    switch (escaped) {
      case '"':
      case '\\':
      case '/':
        plain = escaped;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        return unicodeEscape(out);
      default:
        return false;
    }
    if (out != nullptr) *out += plain;
    return true;
  }

  // The four hex digits after \u, and the low half after a high surrogate.
  bool unicodeEscape(std::string* out) {
    const long unit = readHexUnit(input, pos);
    if (unit < 0 || isLowSurrogate(unit)) return false;
    uint32_t codePoint = static_cast<uint32_t>(unit);
    if (isHighSurrogate(unit)) {
      if (!at('\\') || pos + 1 >= input.size() || input[pos + 1] != 'u') return false;
      pos += 2;
      const long low = readHexUnit(input, pos);
      if (!isLowSurrogate(low)) return false;
      codePoint = combineSurrogates(unit, low);
    }
    if (out != nullptr) appendUtf8(*out, codePoint);
    return true;
  }

  bool literal(const char* word) {
    const std::size_t length = std::char_traits<char>::length(word);
    if (input.compare(pos, length, word) != 0) return false;
    pos += length;
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? ; its range is not
  // limited, since nothing here takes a number's value.
  bool number() {
    if (at('-')) ++pos;
    if (at('0')) {
      ++pos;
    } else if (!digits()) {
      return false;
    }
    if (at('.')) {
      ++pos;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      ++pos;
      if (at('+') || at('-')) ++pos;
      if (!digits()) return false;
    }
    return true;
  }

  // One or more digits.
  bool digits() {
    const std::size_t start = pos;
    while (pos < input.size() && isDigit(input[pos])) ++pos;
    return pos > start;
  }

  const std::string& input;
  std::size_t pos = 0;
  bool rawValue = false;
};

}  // namespace

std::optional<std::string> readJsonStringMember(const std::string& document,
                                                const std::string& name) {
  return Reader(document).document({JsonPathStep(name.c_str())});
}

std::optional<std::string> readJsonStringAt(const std::string& document,
                                            const std::vector<JsonPathStep>& path) {
  return Reader(document).document(path);
}

std::optional<std::string> readJsonValueText(const std::string& document,
                                             const std::vector<JsonPathStep>& path) {
  return Reader(document).document(path, true);
}

bool isJsonObject(const std::string& document) { return Reader(document).document({}).has_value(); }

}  // namespace vesperin
