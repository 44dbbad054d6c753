// The one shape of the tools' options that take a value: "--name value" or
// "--name=value". Header-only, shared by the tools' command-line parsers.
#pragma once

#include <string>
#include <vector>

namespace vesperin {

// The exit status of a tool given an option it does not know: a usage error.
inline constexpr int kUnknownOptionStatus = 2;

// What one argument of a command line is: positional (anything that does
// not begin with '-', "-" alone, and everything after "--"), the "--" that
// ends the options, a request for help ("-h", "--help"), a request for the
// version ("--version"), or an option.
enum class ArgumentKind { kPositional, kOptionsEnd, kHelp, kVersion, kOption };

inline ArgumentKind argumentKind(const std::string& arg, bool optionsEnded) {
  if (optionsEnded || arg.size() < 2 || arg[0] != '-') return ArgumentKind::kPositional;
  if (arg == "--") return ArgumentKind::kOptionsEnd;
  if (arg == "-h" || arg == "--help") return ArgumentKind::kHelp;
  if (arg == "--version") return ArgumentKind::kVersion;
  return ArgumentKind::kOption;
}

// Splits args[i] into `name` and, for "--name=value", `value`. Returns
// whether the value was given inline.
inline bool splitOption(const std::string& arg, std::string& name, std::string& value) {
  const std::size_t equals = arg.find('=');
  name = arg.substr(0, equals);
  value = equals == std::string::npos ? "" : arg.substr(equals + 1);
  return equals != std::string::npos;
}

// Takes the value of the option `name` at args[i] from the next argument,
// moving `i` to it. Returns an empty string, or the problem when there is
// no next argument.
inline std::string takeNextValue(const std::vector<std::string>& args, std::size_t& i,
                                 const std::string& name, std::string& value) {
  if (i + 1 == args.size()) return name + " needs a value";
  value = args[++i];
  return "";
}

}  // namespace vesperin
