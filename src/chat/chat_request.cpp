#include "chat_request.hpp"

#include <locale.h>

#include <cstdio>

#include "json_text.hpp"

namespace vesperin {

namespace {

constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool needsEscape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

// Appends `text` escaped to `out`; see escapeJsonString. Runs of bytes that
// need no escape are copied whole.
void appendEscaped(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      // A strict server refuses the whole request over one byte that is not
      // UTF-8, and recognisers cut characters apart at token boundaries.
      const std::size_t length = utf8SequenceLength(text, i);
      if (length > 0) {
        i += length - 1;
        continue;
      }
      out.append(text, run, i - run);
      run = i + 1;
      out += kReplacementCharacter;
      continue;
    }
    if (!needsEscape(byte)) continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (byte) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // JSON forbids raw control characters inside strings; servers
        // reject the whole request over a single one.
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
  }
  out.append(text, run, std::string::npos);
}

void appendMessage(std::string& body, const std::string& role, const std::string& content) {
  body += "{\"role\":\"";
  appendEscaped(body, role);
  body += "\",\"content\":\"";
  appendEscaped(body, content);
  body += "\"}";
}

}  // namespace

std::string escapeJsonString(const std::string& text) {
  std::string out;
  // Most texts need few escapes, so this is usually the final size.
  out.reserve(text.size() + 16);
  appendEscaped(out, text);
  return out;
}

std::string formatTemperature(float value) {
  // printf follows the thread's LC_NUMERIC, which would write 0,4 under a
  // Czech or German locale. Formatting under a C locale object keeps the
  // JSON number valid without touching the process-wide setting.
  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  const locale_t previous = uselocale(cLocale);
  char buffer[32];
  const int length = std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
  uselocale(previous);
  return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::string composeChatRequest(const LlmConfig& config, const std::vector<ChatMessage>& history) {
  const std::size_t first = history.size() > kHistoryWindow ? history.size() - kHistoryWindow : 0;

  std::size_t estimate = 160 + config.model.size() + config.systemPrompt.size();
  for (std::size_t i = first; i < history.size(); ++i) {
    estimate += 32 + history[i].role.size() + history[i].content.size();
  }
  std::string body;
  body.reserve(estimate);

  body += "{\"model\":\"";
  appendEscaped(body, config.model);
  body += "\",\"messages\":[";
  appendMessage(body, "system", config.systemPrompt);
  for (std::size_t i = first; i < history.size(); ++i) {
    body += ',';
    appendMessage(body, history[i].role, history[i].content);
  }
  body += "],\"max_tokens\":";
  body += std::to_string(config.maxTokens);
  body += ",\"temperature\":";
  body += formatTemperature(config.temperature);
  body += ",\"chat_template_kwargs\":{\"enable_thinking\":false}";
  if (config.streamReply) body += ",\"stream\":true";
  body += '}';
  return body;
}

}  // namespace vesperin
