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
  explicit Reader(const std::string& text) : text_(text) {}

  // The whole document, as readJsonStringMember describes it.
  std::optional<std::string> document(const std::string& name) {
    if (text_.compare(0, std::char_traits<char>::length(kByteOrderMark), kByteOrderMark) == 0) {
      pos_ = std::char_traits<char>::length(kByteOrderMark);
    }
    skipWhiteSpace();
    std::optional<std::string> member;
    if (!at('{') || !object(1, &name, &member)) return std::nullopt;
    skipWhiteSpace();
    if (pos_ != text_.size()) return std::nullopt;
    return member;
  }

 private:
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  void skipWhiteSpace() {
    while (pos_ < text_.size() && isJsonWhiteSpace(text_[pos_])) ++pos_;
  }

  // Any value; an array or object here would stand at nesting `depth`.
  bool value(int depth) {
    if (pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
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
    ++pos_;
    skipWhiteSpace();
    if (at(close)) {
      ++pos_;
      return true;
    }
    while (true) {
      if (!element()) return false;
      skipWhiteSpace();
      if (at(close)) {
        ++pos_;
        return true;
      }
      if (!at(',')) return false;
      ++pos_;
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
      ++pos_;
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
    ++pos_;
    while (pos_ < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte == '"') {
        ++pos_;
        return true;
      }
      if (byte < 0x20) return false;
      if (byte == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      const std::size_t length = byte < 0x80 ? 1 : utf8SequenceLength(text_, pos_);
      if (length == 0) return false;
      if (out != nullptr) out->append(text_, pos_, length);
      pos_ += length;
    }
    return false;
  }

  // The escape whose backslash stands at the cursor.
  bool escape(std::string* out) {
    ++pos_;
    if (pos_ >= text_.size()) return false;
    const char escaped = text_[pos_++];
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
    const long unit = readHexUnit(text_, pos_);
    if (unit < 0 || isLowSurrogate(unit)) return false;
    uint32_t codePoint = static_cast<uint32_t>(unit);
    if (isHighSurrogate(unit)) {
      if (!at('\\') || pos_ + 1 >= text_.size() || text_[pos_ + 1] != 'u') return false;
      pos_ += 2;
      const long low = readHexUnit(text_, pos_);
      if (!isLowSurrogate(low)) return false;
      codePoint = combineSurrogates(unit, low);
    }
    if (out != nullptr) appendUtf8(*out, codePoint);
    return true;
  }

  bool literal(const char* word) {
    const std::size_t length = std::char_traits<char>::length(word);
    if (text_.compare(pos_, length, word) != 0) return false;
    pos_ += length;
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? ; its range is not
  // limited, since nothing here takes a number's value.
  bool number() {
    if (at('-')) ++pos_;
    if (at('0')) {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (at('.')) {
      ++pos_;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      ++pos_;
      if (at('+') || at('-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  // One or more digits.
  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  const std::string& text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> readJsonStringMember(const std::string& document,
                                                const std::string& name) {
  return Reader(document).document(name);
}

}  // namespace vesperin
