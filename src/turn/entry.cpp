#include "turn/entry.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "base/error_line.hpp"
#include "http/http_exchange.hpp"
#include "listen/recognition_server.hpp"
#include "listen/stt.hpp"
#include "program_version.hpp"
#include "turn/turn_timing.hpp"

namespace vesperin {
namespace {

// The options the node knows, each with the request it makes.
struct EntryOption {
  const char* name;
  EntryRequest request;
};
constexpr EntryOption kEntryOptions[] = {
    {"-h", EntryRequest::kHelp},
    {"--help", EntryRequest::kHelp},
    {"--check", EntryRequest::kCheck},
    {kVersionOption, EntryRequest::kVersion},
};

constexpr char kOptionStart = '-';

// A URL of another scheme than kAllowedSchemes is refused at the start,
// whether it came from an argument or a setting:
// "The chat endpoint may use only http or https, got file:///etc/passwd".
constexpr const char* kChatUrlScheme = "The chat endpoint may use only ";
constexpr const char* kRecognitionUrlScheme = "The recognition server may use only ";
constexpr const char* kGot = ", got ";
// A value that is no URL at all is refused at the start too, with an example
// of one: "The chat endpoint is no URL: 'notaurl' (...)".
constexpr const char* kChatNoUrl = "The chat endpoint is no URL: '";
const std::string kChatUrlExample = std::string("' (") + kLlmUrlVariable +
                                    " or the fourth argument, such as " + kDefaultEndpoint + ")";
constexpr const char* kRecognitionNoUrl = "The recognition server's address is no URL: '";
const std::string kRecognitionUrlExample =
    std::string("' (") + kWhisperCliVariable +
    " or the second argument, such as http://127.0.0.1:8081/inference)";
constexpr const char* kAnd = " and ";
constexpr const char* kBothSet = " are both set; set only one of them";

constexpr const char* kSettingsHeading =
    "\nSettings read from the environment (an argument given above wins):\n\n";
constexpr const char* kRangeStart = "; ";
constexpr const char* kDefaultStart = " (default: ";
// The one setting of the environment that is not the node's own: the
// service sets it to its instance.
const std::string kInterfaceHelp =
    std::string("\n  ") + kInterfaceVariable +
    "  the interface the microphone stream is joined on, instead\n"
    "    of the first argument (the service sets it to its instance)\n";
constexpr const char* kDefaultEnd = ")";
constexpr std::size_t kSettingGap = 2;
constexpr const char* kOptionsHelp =
    "\nOptions:\n\n"
    "  -h, --help           print this help and exit\n"
    "  --check [interface]  try each part a turn needs, one line each, and exit\n"
    "  --version            print the version and exit\n";
constexpr const char* kExitStatus =
    "\nExit status:\n\n"
    "  0  stopped by SIGINT or SIGTERM; with --check: every part is ready\n"
    "  1  an argument missing or too many, a bad setting, or a failed start;\n"
    "     with --check: a part is not ready\n"
    "  2  an unknown option\n";

// The node's own values where they differ from the records' defaults: short,
// steady replies meant to be spoken, and the application name of playback.
constexpr float kNodeTemperature = 0.4f;
constexpr int32_t kNodeMaxTokens = 80;
constexpr const char* kNodeAppName = "example";

std::optional<EntryRequest> optionRequest(const std::string& arg) {
  for (const EntryOption& option : kEntryOptions) {
    if (arg == option.name) return option.request;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The synopsis line, the same in the usage text and in the help.
std::string synopsis(const std::string& program) {
  std::string text;
  text += "Usage:\n\n";
  text += "  " + program + " <network_interface> ";
  text += "[whisper_cli] ";
  text += "[whisper_model] ";
  text += "[llm_url]\n\n";
  return text;
}

}  // namespace

std::string usageText(const std::string& program) {
  // Users and scripts read this text as it has always been: the example on
  // one line.
  return synopsis(program) + "Example:\n\n" + "  " + program + " enp3s0 " + kDefaultWhisperCli +
         " " + kDefaultWhisperModel + " " + kDefaultEndpoint + "\n";
}

std::string helpText(const std::string& program) {
  std::size_t column = 0;
  for (const Setting& setting : settingTable()) {
    column = std::max(column, std::char_traits<char>::length(setting.name) + kSettingGap);
  }
  // In the help (and so the manual page, made from it) the example is
  // wrapped as a shell command, so no line of it is wider than a terminal
  // and troff sets it without warnings.
  std::string text = synopsis(program) + "Example:\n\n" + "  " + program + " enp3s0 " +
                     kDefaultWhisperCli + " \\\n" + "    " + kDefaultWhisperModel + " \\\n" +
                     "    " + kDefaultEndpoint + "\n" + kOptionsHelp + kSettingsHeading;
  for (const Setting& setting : settingTable()) {
    const std::string name = setting.name;
    const std::string range = setting.range.empty() ? "" : kRangeStart + setting.range;
    text += "  " + name + std::string(column - name.size(), ' ') + setting.meaning + range +
            kDefaultStart + shownDefault(setting) + kDefaultEnd + "\n";
  }
  return text + kInterfaceHelp + kExitStatus;
}

EntryRequest readEntryRequest(const std::vector<std::string>& args) {
  if (args.empty()) return EntryRequest::kUsage;
  for (const std::string& arg : args) {
    if (optionRequest(arg) == EntryRequest::kHelp) return EntryRequest::kHelp;
  }
  if (!args[0].empty() && args[0][0] == kOptionStart) {
    return optionRequest(args[0]).value_or(EntryRequest::kUnknownOption);
  }
  if (args.size() > kMaxArguments) return EntryRequest::kTooManyArguments;
  return EntryRequest::kRun;
}

VoiceNodeSetup resolveVoiceNode(const std::vector<std::string>& args,
                                const EnvironmentLookup& environment,
                                const std::string& interfaceName) {
  VoiceNodeSetup setup;
  ConversationConfig& config = setup.config;

  config.stt.threads = kRecogniserThreads;
  config.stt.vadThreshold = kSpeechThreshold;
  config.stt.silenceMs = kSilenceMs;
  config.stt.minSpeechMs = kMinSpeechMs;
  config.stt.maxRecordMs = kListeningWindowMs;
  config.stt.preRollMs = kPreRollMs;
  config.llm.model = kChatModelName;
  config.llm.temperature = kNodeTemperature;
  config.llm.maxTokens = kNodeMaxTokens;
  // The piper launcher keeps its record default.
  config.tts.wavPath = kSynthesisWavPath;
  config.tts.volume = kSpeakerVolume;
  config.tts.appName = kNodeAppName;

  // Which given setting filled each field, so a second one for it is refused
  // rather than silently winning.
  std::map<const void*, const char*> givenFor;
  for (const Setting& setting : settingTable()) {
    // The default first, so a refused value leaves the field at its default.
    if (!setting.defaultValue.empty()) {
      setting.field.read(setting.name, setting.defaultValue, config);
    }
    const std::optional<std::string> text = setting.argument < args.size()
                                                ? std::optional<std::string>(args[setting.argument])
                                                : settingValue(environment, setting.name);
    if (!text) continue;
    const auto [earlier, first] = givenFor.emplace(setting.field.in(config), setting.name);
    if (!first) {
      setup.errors.push_back(earlier->second + std::string(kAnd) + setting.name + kBothSet);
      continue;
    }
    std::string error = setting.field.read(setting.name, *text, config);
    if (!error.empty()) setup.errors.push_back(std::move(error));
  }

  // The endpoint and the recogniser may come from an argument or a setting,
  // so these lines name the part rather than the setting.
  if (hasOtherScheme(config.llm.url)) {
    setup.errors.push_back(kChatUrlScheme + std::string(kAllowedSchemes) + kGot +
                           oneLine(redactedUrl(config.llm.url)));
  } else if (!isHttpUrl(config.llm.url, true)) {
    setup.errors.push_back(kChatNoUrl + oneLine(redactedUrl(config.llm.url)) + kChatUrlExample);
  }
  if (hasOtherScheme(config.stt.whisperCli)) {
    setup.errors.push_back(kRecognitionUrlScheme + std::string(kAllowedSchemes) + kGot +
                           oneLine(redactedUrl(config.stt.whisperCli)));
  } else if (isRecognitionServerUrl(config.stt.whisperCli) && !isHttpUrl(config.stt.whisperCli)) {
    setup.errors.push_back(kRecognitionNoUrl + oneLine(redactedUrl(config.stt.whisperCli)) +
                           kRecognitionUrlExample);
  }
  config.stt.interfaceName = settingValue(environment, kInterfaceVariable).value_or(interfaceName);
  return setup;
}

ConversationConfig makeVoiceNodeConfig(const std::vector<std::string>& args) {
  return resolveVoiceNode(args, emptyEnvironment()).config;
}

}  // namespace vesperin
