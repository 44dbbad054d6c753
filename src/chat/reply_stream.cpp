#include "chat/reply_stream.hpp"

#include <algorithm>
#include <optional>

#include "http/json_reader.hpp"
#include "http/json_text.hpp"

namespace vesperin {
namespace {

constexpr const char* kDataField = "data";
constexpr const char* kDoneData = "[DONE]";
constexpr const char* kErrorMember = "error";
constexpr const char* kErrorKey = "\"error\"";
constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr const char* kReplacementEscape = "\\ufffd";

// `event` with every byte that is not part of well-formed UTF-8 and every
// \u escape of a lone surrogate replaced by U+FFFD. A backslash stands only
// inside strings in valid JSON, so each one starts an escape here.
std::string mended(const std::string& event) {
  std::string out;
  out.reserve(event.size());
  std::size_t i = 0;
  while (i < event.size()) {
    if (event[i] == '\\' && i + 1 < event.size() && event[i + 1] == 'u') {
      std::size_t digits = i + 2;
      const long unit = readHexUnit(event, digits);
      std::size_t low = digits + 2;
      const bool paired = isHighSurrogate(unit) && event.compare(digits, 2, "\\u") == 0 &&
                          isLowSurrogate(readHexUnit(event, low));
      if (paired) {
        out.append(event, i, low - i);
        i = low;
      } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
        out += kReplacementEscape;
        i = digits;
      } else {
        out.append(event, i, digits - i);
        i = digits;
      }
      continue;
    }
    if (event[i] == '\\') {
      out.append(event, i, std::min<std::size_t>(2, event.size() - i));
      i += 2;
      continue;
    }
    const std::size_t length = utf8SequenceLength(event, i);
    if (length == 0) {
      out += kReplacementCharacter;
      ++i;
      continue;
    }
    out.append(event, i, length);
    i += length;
  }
  return out;
}

}  // namespace

std::string ReplyStreamReader::take(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    if (done || document || errorEvent) break;
    if (!started) {
      if (isJsonWhiteSpace(c)) continue;
      started = true;
      if (c == '{') {
        document = true;
        break;
      }
    }
    if (c == '\n' && lastWasCr) {
      lastWasCr = false;
      continue;
    }
    lastWasCr = c == '\r';
    if (c == '\n' || c == '\r') {
      endLine(text);
    } else {
      line += c;
    }
  }
  return text;
}

std::string ReplyStreamReader::finish() {
  std::string text;
  if (done || document || errorEvent) return text;
  if (!line.empty()) endLine(text);
  dispatch(text);
  done = true;
  return text;
}

void ReplyStreamReader::endLine(std::string& text) {
  if (line.empty()) {
    dispatch(text);
    return;
  }
  const std::size_t colon = line.find(':');
  // A line starting with a colon is a comment; a line without one is a field
  // with an empty value, of no use here.
  if (colon != std::string::npos && line.compare(0, colon, kDataField) == 0) {
    std::size_t value = colon + 1;
    if (value < line.size() && line[value] == ' ') ++value;
    if (hasData) data += '\n';
    data.append(line, value, std::string::npos);
    hasData = true;
  }
  line.clear();
}

void ReplyStreamReader::dispatch(std::string& text) {
  if (!hasData) return;
  if (data == kDoneData) {
    done = true;
  } else if (!read(data, text)) {
    const std::string repaired = mended(data);
    if (repaired == data || !read(repaired, text)) {
      if (dropped++ == 0) firstDropped = data.substr(0, kMaxDroppedEventEcho);
    }
  }
  data.clear();
  hasData = false;
}

bool ReplyStreamReader::read(const std::string& event, std::string& text) {
  // An error counts whatever else the event holds; the search for its name
  // keeps the second reading off the ordinary events.
  if (event.find(kErrorKey) != std::string::npos && readJsonValueText(event, {kErrorMember})) {
    errorEvent = data;
    return true;
  }
  if (const std::optional<std::string> piece =
          readJsonStringAt(event, {"choices", 0, "delta", "content"})) {
    text += *piece;
    return true;
  }
  return isJsonObject(event);
}

}  // namespace vesperin
