// The voice node's command line: the usage text and the configuration the
// entry hands to the Conversation. Pure functions, so the entry's decisions
// can be checked without starting the node.
#pragma once

#include <string>
#include <vector>

#include "config.hpp"
#include "settings.hpp"

namespace vesperin {

// The usage text: the usage line, an example and, below them, every TALVANE_*
// setting the node reads with one line about it. Written to standard error
// when the interface argument is missing, to standard output for -h/--help;
// `program` is the name the program was invoked as (argv[0]).
std::string usageText(const std::string& program);

// What the command line asks of the voice node.
enum class EntryRequest {
  kRun,            // start on the interface named first
  kUsage,          // no argument: the usage on standard error, status 1
  kHelp,           // -h or --help anywhere: the usage on standard output, status 0
  kUnknownOption,  // a first argument that begins with '-': an option the node does not know
  kCheck,          // --check [interface]: try each part a turn needs (readiness.hpp)
};

// Reads the arguments after the program name. An interface name never
// begins with '-', so a first argument that does is an option; --check is
// the one the node knows.
EntryRequest readEntryRequest(const std::vector<std::string>& args);

// The environment variables that stand in for the optional arguments, in
// the order of the arguments.
inline constexpr const char* kWhisperCliVariable = "TALVANE_WHISPER_CLI";
inline constexpr const char* kWhisperModelVariable = "TALVANE_WHISPER_MODEL";
inline constexpr const char* kLlmUrlVariable = "TALVANE_LLM_URL";
// How many seconds each outside program the node waits for may run.
inline constexpr const char* kWhisperLimitVariable = "TALVANE_WHISPER_LIMIT";
inline constexpr const char* kPiperLimitVariable = "TALVANE_PIPER_LIMIT";
inline constexpr const char* kFfmpegLimitVariable = "TALVANE_FFMPEG_LIMIT";
// on: the reply is asked for as a stream and spoken sentence by sentence.
inline constexpr const char* kReplyStreamVariable = "TALVANE_REPLY_STREAM";
// piper's HTTP server, which keeps the voice loaded, instead of the command.
inline constexpr const char* kPiperUrlVariable = "TALVANE_PIPER_URL";

// The settings of the robot's light (robot_light.hpp): TALVANE_LIGHT=on
// shows the node's state on it; the colours are "R,G,B".
inline constexpr const char* kLightVariable = "TALVANE_LIGHT";
inline constexpr const char* kLightListeningVariable = "TALVANE_LIGHT_LISTENING";
inline constexpr const char* kLightThinkingVariable = "TALVANE_LIGHT_THINKING";
inline constexpr const char* kLightSpeakingVariable = "TALVANE_LIGHT_SPEAKING";

// What the entry starts the node with: the configuration, or the lines that
// say which settings were bad (then the node does not start).
struct VoiceNodeSetup {
  ConversationConfig config;
  std::vector<std::string> errors;  // one line each, without the newline
};

// The configuration the voice node runs with: the record defaults overlaid
// with the node's values; each optional argument is taken from the command
// line when given (even empty), else from its TALVANE_* variable when that is
// set and not empty, else its built-in default. The other TALVANE_* settings
// come from `environment` only.
// REQUIRES: `args` holds the arguments after the program name and after the
// interface name (whisper_cli, whisper_model, llm_url); later ones are ignored.
VoiceNodeSetup resolveVoiceNode(const std::vector<std::string>& args,
                                const EnvironmentLookup& environment);

// resolveVoiceNode with an empty environment; bad settings cannot occur.
// Without arguments: the values the voice node runs with by default, which
// the tools take as the node's (not the records' defaults).
ConversationConfig makeVoiceNodeConfig(const std::vector<std::string>& args = {});

}  // namespace vesperin
