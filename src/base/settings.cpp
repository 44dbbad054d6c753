#include "base/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/error_line.hpp"

namespace vesperin {
namespace {

constexpr const char* kMustBe = " must be ";
constexpr const char* kGot = ", got '";
constexpr const char* kGotEnd = "'";

constexpr const char* kOn = "on";
constexpr const char* kOff = "off";
constexpr const char* kTakesOnOff = "on or off";
constexpr const char* kTakesSeconds = "a whole number of seconds from 1 to ";
constexpr const char* kTakesMilliseconds = "a whole number of milliseconds from ";
constexpr const char* kTakesLanguage = "a language code of letters, such as cs, en or auto";
constexpr const char* kPromptTooLong = " must be at most ";
constexpr const char* kPromptBytes = " bytes, got ";
constexpr const char* kFileCannotBeRead = " cannot be read: ";
constexpr const char* kFileIsNoFile = " is not a regular file: ";
constexpr const char* kFileTooLarge = " holds more than ";
constexpr const char* kFileBytesIn = " bytes: ";
constexpr const char* kFileEmpty = " holds no text: ";
constexpr const char* kReason = ": ";

constexpr std::size_t kMinLanguageLetters = 2;
constexpr std::size_t kMaxLanguageLetters = 16;
constexpr const char* kPromptTrailer = " \t\r\n";

bool equalsNoCase(const std::string& text, const char* word) {
  const std::size_t length = std::strlen(word);
  if (text.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
  }
  return true;
}

// The refusal of a prompt file: "NAME<what>PATH", the path escaped.
std::string fileRefusal(const std::string& name, const std::string& what, const std::string& path) {
  return name + what + oneLine(path);
}

}  // namespace

EnvironmentLookup processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

EnvironmentLookup emptyEnvironment() {
  return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
}

std::optional<std::string> settingValue(const EnvironmentLookup& environment,
                                        const std::string& name) {
  std::optional<std::string> value = environment(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<int64_t> readWholeNumber(const std::string& text, int64_t min, int64_t max) {
  // No more digits than the largest value has, so the sum cannot overflow.
  if (text.empty() || text.size() > std::to_string(max).size()) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::string refusal(const std::string& name, const std::string& takes, const std::string& text) {
  return name + kMustBe + takes + kGot + oneLine(text) + kGotEnd;
}

std::string readText(const std::string&, const std::string& text, std::string& value) {
  value = text;
  return "";
}

std::string readOnOff(const std::string& name, const std::string& text, bool& value) {
  if (equalsNoCase(text, kOn)) {
    value = true;
  } else if (equalsNoCase(text, kOff)) {
    value = false;
  } else {
    return refusal(name, kTakesOnOff, text);
  }
  return "";
}

std::string readSeconds(const std::string& name, const std::string& text, int32_t& value) {
  const std::optional<int64_t> seconds = readWholeNumber(text, 1, kMaxLimitSeconds);
  if (!seconds) return refusal(name, kTakesSeconds + std::to_string(kMaxLimitSeconds), text);
  value = static_cast<int32_t>(*seconds);
  return "";
}

std::string readBargeInMs(const std::string& name, const std::string& text, int32_t& value) {
  const std::optional<int64_t> ms = readWholeNumber(text, kMinBargeInMs, kMaxBargeInMs);
  if (!ms) {
    return refusal(
        name,
        kTakesMilliseconds + std::to_string(kMinBargeInMs) + " to " + std::to_string(kMaxBargeInMs),
        text);
  }
  value = static_cast<int32_t>(*ms);
  return "";
}

std::string readLanguage(const std::string& name, const std::string& text, std::string& value) {
  const bool letters = text.size() >= kMinLanguageLetters && text.size() <= kMaxLanguageLetters &&
                       std::all_of(text.begin(), text.end(), [](char c) {
                         return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                       });
  if (!letters) return refusal(name, kTakesLanguage, text);
  value = text;
  return "";
}

std::string readPrompt(const std::string& name, const std::string& text, std::string& value) {
  if (text.size() > kMaxPromptBytes) {
    return name + kPromptTooLong + std::to_string(kMaxPromptBytes) + kPromptBytes +
           std::to_string(text.size());
  }
  value = text;
  return "";
}

std::string readPromptFile(const std::string& name, const std::string& text, std::string& value) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  const int fd = open(text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return fileRefusal(name, kFileCannotBeRead, text) + kReason + std::strerror(errno);
  }
  struct stat info {};
  std::string refused;
  std::string prompt;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    refused = fileRefusal(name, kFileIsNoFile, text);
  } else {
    // One byte past the bound tells a file that is too large, whatever its
    // size said when it was opened.
    char buffer[4096];
    while (refused.empty() && prompt.size() <= kMaxPromptBytes) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0)
        refused = fileRefusal(name, kFileCannotBeRead, text) + kReason + std::strerror(errno);
      if (got <= 0) break;
      prompt.append(buffer, static_cast<std::size_t>(got));
    }
    if (refused.empty() && prompt.size() > kMaxPromptBytes) {
      refused =
          name + kFileTooLarge + std::to_string(kMaxPromptBytes) + kFileBytesIn + oneLine(text);
    }
  }
  close(fd);
  if (!refused.empty()) return refused;
  const std::size_t end = prompt.find_last_not_of(kPromptTrailer);
  prompt.erase(end == std::string::npos ? 0 : end + 1);
  if (prompt.empty()) return fileRefusal(name, kFileEmpty, text);
  value = prompt;
  return "";
}

}  // namespace vesperin
