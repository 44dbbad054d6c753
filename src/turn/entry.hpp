// The voice node's command line: the usage text, the help, the request the
// arguments make and the configuration the entry hands to the Conversation.
// Pure functions (but for reading a prompt file a setting names), so the
// entry's decisions can be checked without starting the node.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/config.hpp"
#include "base/settings.hpp"
#include "turn/setting_table.hpp"

namespace vesperin {

// The usage text: the usage line and an example. Written to standard error
// when the interface argument is missing; `program` is the name the program
// was invoked as (argv[0]).
std::string usageText(const std::string& program);

// The help for -h/--help, on standard output: the usage text, the options,
// every TALVANE_* setting of the table with one line about it and its
// default, then what each exit status means.
std::string helpText(const std::string& program);

// What the command line asks of the voice node.
enum class EntryRequest {
  kRun,               // start on the interface named first
  kUsage,             // no argument: the usage on standard error, status 1
  kHelp,              // -h or --help anywhere: the help on standard output, status 0
  kUnknownOption,     // a first argument that begins with '-' and is no option: status 2
  kTooManyArguments,  // more than kMaxArguments: a message and the usage, status 1
  kCheck,             // --check [interface]: try each part a turn needs (readiness.hpp)
  kVersion,           // --version first: "talvane VERSION" on standard output, status 0
};

// The interface and the three optional arguments.
inline constexpr std::size_t kMaxArguments = 4;

// Reads the arguments after the program name. The options are recognised
// here alone (the table of them in entry.cpp: -h/--help, --check,
// --version). An interface name never begins with '-', so a first argument
// that does is an option; help is asked for wherever it stands.
EntryRequest readEntryRequest(const std::vector<std::string>& args);

// What the entry starts the node with: the configuration, or the lines that
// say which settings were bad (then the node does not start).
struct VoiceNodeSetup {
  ConversationConfig config;
  std::vector<std::string> errors;  // one line each, without the newline
};

// The configuration the voice node runs with: the record defaults overlaid
// with the node's values, then every setting of settingTable() in its order:
// the optional argument that stands for it when given (even empty), else its
// TALVANE_* variable when set and not empty, else its default. Two settings
// given for the same field are refused. The microphone's interface is
// R1_NETWORK_INTERFACE (kInterfaceVariable) when set and not empty, else
// `interfaceName`; the timing log is TALVANE_TIMING_LOG (kTimingLogVariable).
// REQUIRES: `args` holds the arguments after the program name and after the
// interface name (whisper_cli, whisper_model, llm_url); later ones are ignored.
VoiceNodeSetup resolveVoiceNode(const std::vector<std::string>& args,
                                const EnvironmentLookup& environment,
                                const std::string& interfaceName = "");

// resolveVoiceNode with an empty environment; bad settings cannot occur.
// Without arguments: the values the voice node runs with by default, which
// the tools take as the node's (not the records' defaults).
ConversationConfig makeVoiceNodeConfig(const std::vector<std::string>& args = {});

}  // namespace vesperin
