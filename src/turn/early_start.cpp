#include "turn/early_start.hpp"

#include <optional>

#include "base/config.hpp"

namespace vesperin {
namespace {

constexpr const char* kTakes = "off or a pause in milliseconds from 1 to ";
constexpr const char* kBelowQuietRun = " (below the quiet run)";

}  // namespace

std::string readEarlyStart(const std::string& name, const std::string& text, int32_t& pauseMs) {
  bool off = false;
  if (readOnOff(name, text, off).empty() && !off) {
    pauseMs = 0;
    return "";
  }
  const std::optional<int64_t> number = readWholeNumber(text, 1, kSilenceMs - 1);
  if (!number) return refusal(name, kTakes + std::to_string(kSilenceMs - 1) + kBelowQuietRun, text);
  pauseMs = static_cast<int32_t>(*number);
  return "";
}

}  // namespace vesperin
