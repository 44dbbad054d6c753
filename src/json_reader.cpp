#include "json_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "json_text.hpp"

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

  // The whole document, as readJsonStringMember describes it.
  std::optional<std::string> document(const std::string& name) {
    if (input.compare(0, std::char_traits<char>::length(kByteOrderMark), kByteOrderMark) == 0) {
      pos = std::char_traits<char>::length(kByteOrderMark);
    }
    skipWhiteSpace();
    std::optional<std::string> member;
    if (!at('{') || !object(1, &name, &member)) return std::nullopt;
    skipWhiteSpace();
    if (pos != input.size()) return std::nullopt;
    return member;
  }

 private:
  bool at(char c) const { return pos < input.size() && input[pos] == c; }

  void skipWhiteSpace() {
    while (pos < input.size() && isJsonWhiteSpace(input[pos])) ++pos;
  }

  // Any value; an array or object here would stand at nesting `depth`.
  bool value(int depth) {
    if (pos >= input.size()) return false;
    switch (input[pos]) {
      case '{':
        return object(depth, nullptr, nullptr);
      case '[':
        return array(depth);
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

  bool array(int depth) {
    return list(depth, ']', [&] { return value(depth + 1); });
  }

  // An object at nesting `depth`. With `wanted` set, the last string value
  // of that member goes to `found`, and a later value of another type
  // clears it.
  bool object(int depth, const std::string* wanted, std::optional<std::string>* found) {
    std::string key;
    return list(depth, '}', [&] {
      key.clear();
      if (!at('"') || !string(&key)) return false;
      skipWhiteSpace();
      if (!at(':')) return false;
      ++pos;
      skipWhiteSpace();
      if (wanted == nullptr || key != *wanted) return value(depth + 1);
      std::string text;
      const bool isString = at('"');
      if (isString ? !string(&text) : !value(depth + 1)) return false;
      *found = isString ? std::optional<std::string>(std::move(text)) : std::nullopt;
      return true;
    });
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
      const std::size_t length = byte < 0x80 ? 1 : utf8SequenceLength(input, pos);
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
};

}  // namespace

std::optional<std::string> readJsonStringMember(const std::string& document,
                                                const std::string& name) {
  return Reader(document).document(name);
}

}  // namespace vesperin
