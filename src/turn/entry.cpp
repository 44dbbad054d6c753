#include "entry.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "audio_context.hpp"
#include "error_line.hpp"
#include "http_exchange.hpp"
#include "recognition_server.hpp"
#include "robot_light.hpp"

namespace vesperin {
namespace {

constexpr const char* kPiperUrlScheme = " must be a URL of ";
constexpr const char* kCheckOption = "--check";

// One TALVANE_* setting as the usage text lists it.
struct SettingLine {
  const char* name;
  const char* meaning;
};

// Every TALVANE_* setting the node reads, in the order the usage lists them.
constexpr SettingLine kSettingLines[] = {
    {kWhisperCliVariable, "the recogniser: whisper-cli, or a recognition server's URL"},
    {kWhisperModelVariable, "the whisper model file"},
    {kLlmUrlVariable, "the chat-completions endpoint of the language model"},
    {kAudioContextVariable, "the recogniser's audio context: off, auto or 1 to 1500"},
    {kWhisperLimitVariable, "seconds whisper-cli may run before it is ended (120)"},
    {kPiperLimitVariable, "seconds piper may run before it is ended (60)"},
    {kFfmpegLimitVariable, "seconds ffmpeg may run before it is ended (30)"},
    {kLightVariable, "on: the robot's light shows what the node does (default off)"},
    {kLightListeningVariable, "its colour while listening, R,G,B (0,255,0)"},
    {kLightThinkingVariable, "its colour while recognising and asking the model (255,120,0)"},
    {kLightSpeakingVariable, "its colour while speaking (0,80,255)"},
    {kReplyStreamVariable, "on: the reply streamed and spoken sentence by sentence"},
    {kPiperUrlVariable, "piper's HTTP server, instead of the piper command"},
};

// A URL of another scheme than kAllowedSchemes is refused at the start:
// "The chat endpoint may use only http or https, got file:///etc/passwd".
constexpr const char* kChatUrlScheme = "The chat endpoint may use only ";
constexpr const char* kRecognitionUrlScheme = "The recognition server may use only ";
constexpr const char* kGot = ", got ";
// A value that is no URL at all is refused at the start too, with an example
// of one: "The chat endpoint is no URL: 'notaurl' (...)".
constexpr const char* kChatNoUrl = "The chat endpoint is no URL: '";
constexpr const char* kChatUrlExample =
    "' (TALVANE_LLM_URL or the fourth argument, such as "
    "http://127.0.0.1:8080/v1/chat/completions)";
constexpr const char* kRecognitionNoUrl = "The recognition server's address is no URL: '";
constexpr const char* kRecognitionUrlExample =
    "' (TALVANE_WHISPER_CLI or the second argument, such as http://127.0.0.1:8081/inference)";
constexpr const char* kPiperNoUrl = "TALVANE_PIPER_URL is no URL: '";
constexpr const char* kPiperUrlExample = "' (such as http://127.0.0.1:5000/)";

constexpr const char* kSettingsHeading =
    "\nSettings read from the environment (an argument given above wins):\n\n";
constexpr std::size_t kSettingNameColumn = 24;

// The node's own values where they differ from the records' defaults: short,
// steady replies meant to be spoken, and the application name of playback.
constexpr float kNodeTemperature = 0.4f;
constexpr int32_t kNodeMaxTokens = 80;
constexpr const char* kNodeAppName = "example";

}  // namespace

std::string usageText(const std::string& program) {
  std::string text;
  text += "Usage:\n\n";
  text += "  " + program + " <network_interface> ";
  text += "[whisper_cli] ";
  text += "[whisper_model] ";
  text += "[llm_url]\n\n";
  text += "Example:\n\n";
  text += "  " + program + " enp3s0 " + kDefaultWhisperCli + " " + kDefaultWhisperModel + " " +
          kDefaultEndpoint + "\n";
  text += kSettingsHeading;
  for (const SettingLine& line : kSettingLines) {
    const std::string name = line.name;
    // A name as wide as the column or wider still gets one space before its meaning.
    const std::size_t pad = name.size() < kSettingNameColumn ? kSettingNameColumn - name.size() : 1;
    text += "  " + name + std::string(pad, ' ') + line.meaning + "\n";
  }
  return text;
}

EntryRequest readEntryRequest(const std::vector<std::string>& args) {
  if (args.empty()) return EntryRequest::kUsage;
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") return EntryRequest::kHelp;
  }
  if (args[0] == kCheckOption) return EntryRequest::kCheck;
  if (!args[0].empty() && args[0][0] == '-') return EntryRequest::kUnknownOption;
  return EntryRequest::kRun;
}

namespace {

// Argument `index` when given, else the setting `variable`, else `fallback`.
std::string argumentOrSetting(const std::vector<std::string>& args, size_t index,
                              const EnvironmentLookup& environment, const char* variable,
                              const std::string& fallback) {
  if (args.size() > index) return args[index];
  return settingValue(environment, variable).value_or(fallback);
}

constexpr const char* kBadColour = " must be R,G,B with each of 0 to 255, got '";

// The light's settings; each bad one adds a line to `errors`.
LightConfig resolveLight(const EnvironmentLookup& environment, std::vector<std::string>& errors) {
  LightConfig light;
  std::string error;
  if (!readOnOffSetting(environment, kLightVariable, light.enabled, error)) errors.push_back(error);
  const std::pair<const char*, LightColour*> colours[] = {
      {kLightListeningVariable, &light.listening},
      {kLightThinkingVariable, &light.thinking},
      {kLightSpeakingVariable, &light.speaking},
  };
  for (const auto& [variable, colour] : colours) {
    const std::optional<std::string> text = settingValue(environment, variable);
    if (!text) continue;
    if (const std::optional<LightColour> parsed = parseLightColour(*text)) {
      *colour = *parsed;
    } else {
      errors.push_back(std::string(variable) + kBadColour + *text + "'");
    }
  }
  return light;
}

}  // namespace

VoiceNodeSetup resolveVoiceNode(const std::vector<std::string>& args,
                                const EnvironmentLookup& environment) {
  VoiceNodeSetup setup;
  ConversationConfig& config = setup.config;

  config.stt.whisperCli =
      argumentOrSetting(args, 0, environment, kWhisperCliVariable, kDefaultWhisperCli);
  config.stt.whisperModel =
      argumentOrSetting(args, 1, environment, kWhisperModelVariable, kDefaultWhisperModel);
  config.stt.language = kSpeechLanguage;
  config.stt.threads = kRecogniserThreads;
  config.stt.vadThreshold = kSpeechThreshold;
  config.stt.silenceMs = kSilenceMs;
  config.stt.minSpeechMs = kMinSpeechMs;
  config.stt.maxRecordMs = kListeningWindowMs;
  config.stt.preRollMs = kPreRollMs;
  std::string error;
  if (!readAudioContextSetting(environment, config.stt.audioContext, error)) {
    setup.errors.push_back(error);
  }

  config.llm.url = argumentOrSetting(args, 2, environment, kLlmUrlVariable, kDefaultEndpoint);
  config.llm.model = kChatModelName;
  config.llm.temperature = kNodeTemperature;
  config.llm.maxTokens = kNodeMaxTokens;
  config.llm.systemPrompt = kCzechSystemPrompt;
  if (!readOnOffSetting(environment, kReplyStreamVariable, config.llm.streamReply, error)) {
    setup.errors.push_back(error);
  }

  // The piper launcher keeps its record default.
  config.tts.piperModel = kDefaultPiperModel;
  config.tts.wavPath = kSynthesisWavPath;
  config.tts.volume = kSpeakerVolume;
  config.tts.appName = kNodeAppName;
  config.tts.piperUrl = settingValue(environment, kPiperUrlVariable).value_or("");
  if (!config.tts.piperUrl.empty() && !isRecognitionServerUrl(config.tts.piperUrl)) {
    setup.errors.push_back(std::string(kPiperUrlVariable) + kPiperUrlScheme +
                           std::string(kAllowedSchemes) + kGot + redactedUrl(config.tts.piperUrl));
  } else if (!config.tts.piperUrl.empty() && !isHttpUrl(config.tts.piperUrl)) {
    setup.errors.push_back(kPiperNoUrl + oneLine(redactedUrl(config.tts.piperUrl)) +
                           kPiperUrlExample);
  }

  // Generous limits: a child that never ends must not make the node deaf.
  config.stt.recogniserLimitSeconds = 120;
  config.tts.piperLimitSeconds = 60;
  config.tts.ffmpegLimitSeconds = 30;
  const std::pair<const char*, int32_t*> limits[] = {
      {kWhisperLimitVariable, &config.stt.recogniserLimitSeconds},
      {kPiperLimitVariable, &config.tts.piperLimitSeconds},
      {kFfmpegLimitVariable, &config.tts.ffmpegLimitSeconds},
  };
  if (hasOtherScheme(config.llm.url)) {
    setup.errors.push_back(kChatUrlScheme + std::string(kAllowedSchemes) + kGot +
                           redactedUrl(config.llm.url));
  } else if (!isHttpUrl(config.llm.url, true)) {
    setup.errors.push_back(kChatNoUrl + oneLine(redactedUrl(config.llm.url)) + kChatUrlExample);
  }
  if (hasOtherScheme(config.stt.whisperCli)) {
    setup.errors.push_back(kRecognitionUrlScheme + std::string(kAllowedSchemes) + kGot +
                           redactedUrl(config.stt.whisperCli));
  } else if (isRecognitionServerUrl(config.stt.whisperCli) && !isHttpUrl(config.stt.whisperCli)) {
    setup.errors.push_back(kRecognitionNoUrl + oneLine(redactedUrl(config.stt.whisperCli)) +
                           kRecognitionUrlExample);
  }
  for (const auto& [variable, seconds] : limits) {
    if (!readSecondsSetting(environment, variable, *seconds, error)) setup.errors.push_back(error);
  }
  config.light = resolveLight(environment, setup.errors);
  return setup;
}

ConversationConfig makeVoiceNodeConfig(const std::vector<std::string>& args) {
  return resolveVoiceNode(args, emptyEnvironment()).config;
}

}  // namespace vesperin
