/*
 * Judges whether a transcript ends a sentence, and reads a pause setting, returning an empty
 * string on success or the refusal text.
 */
#include "turn/early_start.hpp"

#include <optional>
#include <string_view>

#include "base/config.hpp"

namespace vesperin {
namespace {

constexpr const char* kTakes = "off or a pause in milliseconds from 1 to ";
constexpr const char* kBelowQuietRun = " (below the quiet run)";

constexpr const char* kEllipsis = "\xE2\x80\xA6";

}  // namespace

bool endsSentence(const std::string& transcript) {
  std::size_t end = transcript.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return false;
  const std::string_view text(transcript.data(), end + 1);
  const char last = text.back();
  if (last == '.' || last == '?' || last == '!') return true;
  const std::string_view ellipsis(kEllipsis);
  // The ellipsis takes three bytes in UTF-8, so the last-character test above misses it; the size
  // check keeps the subtraction from wrapping.
  return text.size() >= ellipsis.size() && text.substr(text.size() - ellipsis.size()) == ellipsis;
}

std::string readEarlyStart(const std::string& name, const std::string& text, int32_t& pauseMs) {
  bool off = false;
  // The error for other text is dropped, as it may be a number; "on" falls through too.
  if (readOnOff(name, text, off).empty() && !off) {
    pauseMs = 0;
    return "";
  }
  const std::optional<int64_t> number = readWholeNumber(text, 1, kSilenceMs - 1);
  // A refusal leaves pauseMs untouched.
  if (!number) return refusal(name, kTakes + std::to_string(kSilenceMs - 1) + kBelowQuietRun, text);
  pauseMs = static_cast<int32_t>(*number);
  return "";
}

}  // namespace vesperin
