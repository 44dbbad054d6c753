#include "reply_stream.hpp"

#include <optional>

#include "json_reader.hpp"
#include "json_text.hpp"

namespace vesperin {
namespace {

constexpr const char* kDataField = "data";
constexpr const char* kDoneData = "[DONE]";

}  // namespace

std::string ReplyStreamReader::take(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    if (done || document) break;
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
  if (done || document) return text;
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
  } else if (const std::optional<std::string> piece =
                 readJsonStringAt(data, {"choices", 0, "delta", "content"})) {
    text += *piece;
  }
  data.clear();
  hasData = false;
}

}  // namespace vesperin
