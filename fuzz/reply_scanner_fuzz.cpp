// Fuzz target: arbitrary response bytes through scanContent and then
// removeReasoningBlocks, the way a chat turn takes its reply from an answer.
//
// Checked for every input, besides the sanitizers' own checks:
// - the reply holds no opening "<think>" tag, so no complete block either;
// - removing the blocks never makes the text longer;
// - when the input is a JSON document whose choices[0].message.content is a
//   string and that key is the only place where the text "content" between
//   quotes can stand, the reply is exactly what a real JSON parser decodes
//   there, with the blocks removed;
// - the input taken as the reply text of an answer that the JSON library
//   writes, in raw UTF-8 or, for inputs of odd length, in ASCII with \u
//   escapes (surrogate pairs included), comes back from the scanner as the
//   library reads it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "chat/reasoning_filter.hpp"
#include "chat/reply_scanner.hpp"

namespace {

using nlohmann::json;

constexpr const char* kOpenTag = "<think>";
constexpr const char* kContentKey = "\"content\"";

// Counts the strings of a document, keys and values, that can put the text
// "content" between quotes into the raw document: the string content itself,
// and any string ending in a quote and content, whose escaped quote and
// closing quote frame the word.
class ContentLookalikes : public nlohmann::json_sax<json> {
 public:
  int count = 0;

  bool key(string_t& text) override { return see(text); }
  bool string(string_t& text) override { return see(text); }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool see(const std::string& text) {
    static const std::string kQuotedTail = "\"content";
    const bool endsInQuotedWord =
        text.size() >= kQuotedTail.size() &&
        text.compare(text.size() - kQuotedTail.size(), kQuotedTail.size(), kQuotedTail) == 0;
    if (text == "content" || endsInQuotedWord) ++count;
    return true;
  }
};

// The content string of choices[0].message when the raw document can hold
// the quoted key text only there; false otherwise (not JSON, another shape,
// or a second place the scanner could stop at first).
bool soleMessageContent(const std::string& response, std::string& content) {
  const std::size_t first = response.find(kContentKey);
  if (first == std::string::npos || response.find(kContentKey, first + 1) != std::string::npos) {
    return false;
  }
  ContentLookalikes lookalikes;
  if (!json::sax_parse(response, &lookalikes) || lookalikes.count != 1) return false;

  const json doc = json::parse(response, nullptr, false);
  if (!doc.is_object()) return false;
  const auto choices = doc.find("choices");
  if (choices == doc.end() || !choices->is_array() || choices->empty()) return false;
  const json& choice = (*choices)[0];
  if (!choice.is_object()) return false;
  const auto message = choice.find("message");
  if (message == choice.end() || !message->is_object()) return false;
  const auto value = message->find("content");
  if (value == message->end() || !value->is_string()) return false;
  content = value->get<std::string>();
  return true;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// `text` as the reply of an answer written by the JSON library; bytes that
// are not UTF-8 become U+FFFD.
void checkWrittenAnswer(const std::string& text, bool asciiOnly) {
  const json answer = {
      {"object", "chat.completion"},
      {"choices",
       json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}})}};
  const std::string written = answer.dump(-1, ' ', asciiOnly, json::error_handler_t::replace);
  const std::string expected = json::parse(written)["choices"][0]["message"]["content"];
  if (vesperin::scanContent(written) != expected) fail("a written answer does not scan back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string response(reinterpret_cast<const char*>(data), size);
  const std::string scanned = vesperin::scanContent(response);
  const std::string reply = vesperin::removeReasoningBlocks(scanned);

  if (reply.find(kOpenTag) != std::string::npos) fail("an opening tag is left in the reply");
  if (reply.size() > scanned.size()) fail("removing the reasoning blocks made the reply longer");

  std::string content;
  if (soleMessageContent(response, content) && reply != vesperin::removeReasoningBlocks(content)) {
    fail("the reply differs from what the JSON parser decodes");
  }
  checkWrittenAnswer(response, size % 2 == 1);
  return 0;
}
