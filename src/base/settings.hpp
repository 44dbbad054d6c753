// The node's settings from its environment: the TALVANE_* variables that the
// service's environment file sets, read the same way when the node is started
// by hand. A setting that is unset or empty counts as not given.
//
// The lookup is a function so that tests can hand in a table instead of the
// process environment; nothing here reads the environment on its own.
//
// The readers below turn the text of one setting into its value. Each takes
// the setting's name and its text (given and not empty, or the argument that
// stands for it) and returns the empty string when it took the text, or the
// one line that refuses it. A refusal shows the text the way every outside
// text is shown (error_line.hpp): escaped, on one line and bounded, so a
// value with a line feed or stray bytes cannot forge a line of its own.
// Pure functions, except readPromptFile, which reads the file it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vesperin {

// Returns the value of the variable `name`, or nullopt when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The lookup of the process environment (getenv).
EnvironmentLookup processEnvironment();

// A lookup that finds nothing: every setting takes its default.
EnvironmentLookup emptyEnvironment();

// The value of the setting `name`: nullopt when it is unset or empty.
std::optional<std::string> settingValue(const EnvironmentLookup& environment,
                                        const std::string& name);

// A whole number written in decimal digits alone (no sign, no blanks, at most
// as many digits as `max` has), from `min` to `max`; nullopt for any other
// text. The one number reader of every setting.
// REQUIRES: 0 <= min <= max.
std::optional<int64_t> readWholeNumber(const std::string& text, int64_t min, int64_t max);

// The line that refuses `text` for the setting `name`:
// "NAME must be TAKES, got 'TEXT'", the text escaped and bounded.
std::string refusal(const std::string& name, const std::string& takes, const std::string& text);

// A reader of one kind of value: reads `text` of the setting `name` into
// `value`. Returns "" when the text was taken, else the refusal line; `value`
// is then unchanged unless the reader says otherwise.
template <typename T>
using SettingReader = std::string (*)(const std::string& name, const std::string& text, T& value);

// Any text, taken as it is: a path, a command, a URL whose scheme is checked
// where it is used.
std::string readText(const std::string& name, const std::string& text, std::string& value);

// "on" or "off", in any mix of upper and lower case as systemd takes its
// on/off words.
std::string readOnOff(const std::string& name, const std::string& text, bool& value);

// The most seconds a time-limit setting takes: one day.
inline constexpr int32_t kMaxLimitSeconds = 86400;

// A time limit in whole seconds, 1 to kMaxLimitSeconds.
std::string readSeconds(const std::string& name, const std::string& text, int32_t& value);

// The range of the barge-in's sustain, in milliseconds.
inline constexpr int32_t kMinBargeInMs = 50;
inline constexpr int32_t kMaxBargeInMs = 2000;

// How long a person must speak over the robot to interrupt it: whole
// milliseconds, kMinBargeInMs to kMaxBargeInMs.
std::string readBargeInMs(const std::string& name, const std::string& text, int32_t& value);

// The recogniser's language: a code of ASCII letters (2 to 16 of them) such
// as cs, en or auto. Letters only, because the code is a word of the
// recogniser's command line.
std::string readLanguage(const std::string& name, const std::string& text, std::string& value);

// The longest system prompt the node takes, from the setting or a file.
inline constexpr std::size_t kMaxPromptBytes = 64 * 1024;

// A system prompt given as text: at most kMaxPromptBytes.
std::string readPrompt(const std::string& name, const std::string& text, std::string& value);

// A system prompt read from the file at `text`: a regular file of at most
// kMaxPromptBytes, its trailing blanks and line ends left out, not empty
// then. Opening it never waits (a FIFO is refused, not read).
std::string readPromptFile(const std::string& name, const std::string& text, std::string& value);

}  // namespace vesperin
