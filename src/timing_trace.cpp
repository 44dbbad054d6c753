/*
 * Turns a TimingRecord into one line of key=value words and back, and appends such a line to a
 * file. Writer and parser share the key constants and turnMarkName, so renaming a key changes both
 * at once, and lines written earlier lose that value when read.
 */
#include "timing_trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace vesperin {
namespace {

constexpr const char* kTurnKey = "turn";
constexpr const char* kAnsweredKey = "answered";
constexpr const char* kYes = "yes";
constexpr const char* kNo = "no";
constexpr const char* kNotReached = "-";

// A whole decimal number that fits in 64 bits. The words come split at
// blanks, so strtoll finds no blank to skip.
std::optional<int64_t> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtoll reports overflow through errno but never clears it, so an old error would otherwise
  // refuse a good number.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // For "12x" end stops at the x, and without any digits it stays at the start; both are refused.
  if (errno != 0 || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace

std::string timingTraceLine(const TimingRecord& record) {
  std::string line = std::string(kTurnKey) + "=" + std::to_string(record.turn) + " " +
                     kAnsweredKey + "=" + (record.answered ? kYes : kNo);
  for (std::size_t i = 0; i < kTurnMarkCount; ++i) {
    const auto mark = static_cast<TurnMark>(i);
    line += std::string(" ") + turnMarkName(mark) + "=" +
            (record.times.has(mark) ? std::to_string(record.times.at(mark)) : kNotReached);
  }
  return line + "\n";
}

std::optional<TimingRecord> parseTimingTraceLine(const std::string& line) {
  TimingRecord record;
  bool haveTurn = false;
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    if (key == kAnsweredKey) {
      // Any value but "yes" reads as not answered; unlike a bad number, it does not reject the
      // line.
      record.answered = value == kYes;
      continue;
    }
    if (key == kTurnKey) {
      const auto turn = parseNumber(value);
      if (!turn) return std::nullopt;
      record.turn = static_cast<int>(*turn);
      haveTurn = true;
      continue;
    }
    for (std::size_t i = 0; i < kTurnMarkCount; ++i) {
      if (key != turnMarkName(static_cast<TurnMark>(i))) continue;
      // Leaves the point as it is, so a "-" after an earlier number for the same name does not
      // clear it.
      if (value == kNotReached) break;
      const auto ns = parseNumber(value);
      if (!ns) return std::nullopt;
      record.times.ns[i] = *ns;
    }
  }
  if (!haveTurn) return std::nullopt;
  return record;
}

bool appendTimingTrace(const std::string& path, const std::string& line) {
  // O_APPEND puts each write at the current end of the file, so earlier lines are kept.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const ssize_t written = write(fd, line.data(), line.size());
  // Closed before the result is judged, so a short write does not leak the descriptor.
  const bool closed = close(fd) == 0;
  return written == static_cast<ssize_t>(line.size()) && closed;
}

}  // namespace vesperin
