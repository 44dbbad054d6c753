/*
 * Writes the request body straight into one string. composeChatRequest picks the tail of the
 * history, reserves room and appends the fields in order; free text passes through
 * appendJsonEscaped, numbers go in bare. formatTemperature changes only the calling thread's
 * locale and restores it before returning.
 */
#include "chat/chat_request.hpp"

#include <locale.h>

#include <cstdio>

#include "http/json_text.hpp"

namespace vesperin {

namespace {

void appendMessage(std::string& body, const std::string& role, const std::string& content) {
  body += "{\"role\":\"";
  appendJsonEscaped(body, role);
  body += "\",\"content\":\"";
  appendJsonEscaped(body, content);
  body += "\"}";
}

}  // namespace

std::string formatTemperature(float value) {
  // printf follows the thread's LC_NUMERIC, which would write 0,4 under a
  // Czech or German locale. Formatting under a C locale object keeps the
  // JSON number valid without touching the process-wide setting.
  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  const locale_t previous = uselocale(cLocale);
  char buffer[32];
  // 0.4f widens to 0.4000000059604645; the six digits of %g bring it back to 0.4.
  const int length = std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
  uselocale(previous);
  return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::string composeChatRequest(const LlmConfig& config, const std::vector<ChatMessage>& history) {
  // 15 messages start at index 3; the guard keeps the unsigned subtraction from wrapping on a
  // shorter history.
  const std::size_t first = history.size() > kHistoryWindow ? history.size() - kHistoryWindow : 0;

  // Only a reservation: escaping can outgrow it, and the string then reallocates.
  std::size_t estimate = 160 + config.model.size() + config.systemPrompt.size();
  for (std::size_t i = first; i < history.size(); ++i) {
    estimate += 32 + history[i].role.size() + history[i].content.size();
  }
  std::string body;
  body.reserve(estimate);

  body += "{\"model\":\"";
  appendJsonEscaped(body, config.model);
  body += "\",\"messages\":[";
  appendMessage(body, "system", config.systemPrompt);
  for (std::size_t i = first; i < history.size(); ++i) {
    // The system message is already there, so each later one brings its own comma.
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
