// Fuzz target: arbitrary bytes as the model name, system prompt and history
// of a chat request, through composeChatRequest.
//
// Input record (fuzz_input.hpp): u8 history length (modulo 25, so windows
// below, at and above twelve messages all occur), u16 temperature in
// thousandths (modulo 2001), i32 maxTokens, then the model and the system
// prompt, then a role and a content per message, each text a u16 length and
// that many bytes.
//
// Checked for every input, besides the sanitizers' own checks: the body is
// one line that a real JSON parser accepts, with exactly the keys of a
// request in their order, and every string in it decodes back to the text
// that went in, each byte that is not part of well-formed UTF-8 replaced by
// U+FFFD.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chat/chat_request.hpp"
#include "fuzz_input.hpp"

namespace {

using nlohmann::ordered_json;

constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";

std::size_t encodedLength(uint32_t codePoint) {
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  if (codePoint < 0x10000) return 3;
  return 4;
}

// `text` with each byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD. A candidate sequence counts as well-formed when it
// decodes to a Unicode scalar value that encodes back to just as many bytes,
// which rules out overlong forms; surrogates and values above U+10FFFF are
// no scalar values.
std::string replaceIllFormed(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    bool wellFormed = length > 0 && i + length <= text.size();
    uint32_t codePoint = length > 1 ? lead & (0xFFu >> (length + 1)) : lead;
    for (std::size_t k = 1; wellFormed && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      wellFormed = (next & 0xC0) == 0x80;
      codePoint = codePoint << 6 | (next & 0x3F);
    }
    wellFormed = wellFormed && !(codePoint >= 0xD800 && codePoint <= 0xDFFF) &&
                 codePoint <= 0x10FFFF && encodedLength(codePoint) == length;
    if (wellFormed) {
      out.append(text, i, length);
      i += length;
    } else {
      out += kReplacementCharacter;
      ++i;
    }
  }
  return out;
}

[[noreturn]] void fail(const char* what, const std::string& body) {
  std::fprintf(stderr, "%s\nbody: %s\n", what, body.c_str());
  std::abort();
}

std::vector<std::string> keysOf(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

bool isMessage(const ordered_json& message, const std::string& role, const std::string& content) {
  return message.is_object() && keysOf(message) == std::vector<std::string>{"role", "content"} &&
         message["role"] == replaceIllFormed(role) &&
         message["content"] == replaceIllFormed(content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vesperin::fuzz::FuzzInput input(data, size);
  const std::size_t count = input.u8() % 25;
  vesperin::LlmConfig config;
  config.temperature = static_cast<float>(input.u16() % 2001) / 1000.0f;
  config.maxTokens = input.i32();
  config.model = input.text();
  config.systemPrompt = input.text();
  std::vector<vesperin::ChatMessage> history(count);
  for (auto& message : history) {
    message.role = input.text();
    message.content = input.text();
  }

  const std::string body = vesperin::composeChatRequest(config, history);
  if (body.find('\n') != std::string::npos) fail("the body is more than one line", body);
  const ordered_json doc = ordered_json::parse(body, nullptr, false);
  if (doc.is_discarded()) fail("the body is not JSON", body);

  if (!doc.is_object() ||
      keysOf(doc) != std::vector<std::string>{"model", "messages", "max_tokens", "temperature",
                                              "chat_template_kwargs"}) {
    fail("the body's keys differ", body);
  }
  if (doc["model"] != replaceIllFormed(config.model)) fail("the model differs", body);
  if (!doc["max_tokens"].is_number_integer() || doc["max_tokens"] != config.maxTokens) {
    fail("max_tokens differs", body);
  }
  const ordered_json& temperature = doc["temperature"];
  if (!temperature.is_number() ||
      std::fabs(temperature.get<double>() - static_cast<double>(config.temperature)) > 1e-6) {
    fail("the temperature differs", body);
  }
  if (doc["chat_template_kwargs"] != ordered_json::parse(R"({"enable_thinking":false})")) {
    fail("chat_template_kwargs differs", body);
  }

  const ordered_json& messages = doc["messages"];
  const std::size_t window = std::min(count, vesperin::kHistoryWindow);
  if (!messages.is_array() || messages.size() != window + 1) fail("the window differs", body);
  if (!isMessage(messages[0], "system", config.systemPrompt)) {
    fail("the system message differs", body);
  }
  for (std::size_t i = 0; i < window; ++i) {
    const vesperin::ChatMessage& sent = history[count - window + i];
    if (!isMessage(messages[i + 1], sent.role, sent.content)) fail("a message differs", body);
  }
  return 0;
}
