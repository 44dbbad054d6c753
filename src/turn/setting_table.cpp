/*
 * Ties each setting's variable name and help text to a reader and to the configuration field that
 * reader fills. makeTable builds the rows, settingTable keeps them for the rest of the process,
 * and shownDefault picks the text that stands for a row's default. Defaults are held as text, so a
 * default and a given value can pass through the same reader. A row names its field by pointers to
 * members and holds no configuration itself: the caller passes one to SettingField::read.
 */
#include "turn/setting_table.hpp"

#include "http/server_url_setting.hpp"
#include "listen/audio_context.hpp"
#include "speak/robot_light.hpp"
#include "turn/early_start.hpp"
#include "turn/turn_timing.hpp"

namespace vesperin {
namespace {

// Display text only: it stands for an empty default, as piper's URL and the timing log have, and
// is not put in any row as a value.
constexpr const char* kUnset = "unset";

// The limits of the outside programs: generous, so that only a child that
// never ends is ended, and the node does not stay deaf behind it.
constexpr const char* kWhisperLimit = "120";
// Text rather than a number, because a row's default is text for its reader; limits that start as
// numeric constants go through std::to_string in the table.
constexpr const char* kPiperLimit = "60";
constexpr const char* kFfmpegLimit = "30";
// Shared by the on/off rows and by those that take a number or off, so each of their readers has
// to accept this word.
constexpr const char* kOff = "off";
// The values of the settings that take a range, as the help shows them.
const std::string kLimitRange = "1 to " + std::to_string(kMaxLimitSeconds) + " s";
// The range texts only describe: a row's SettingField is built without them, so a changed limit
// has to be changed in the reader too.
constexpr const char* kOnOffRange = "on or off";
constexpr const char* kColourRange = "each 0 to 255";

// Rows are filled by position, in the order of Setting's members; a row that stops after its field
// gets an empty range. The name and meaning are kept as bare pointers, so they must outlive the
// table, as literals do. Both system prompt rows fill the same field, and the file row's empty
// default leaves the prompt already there in place.
std::vector<Setting> makeTable() {
  using C = ConversationConfig;
  // A default-constructed record supplies the default colours, so they are set in LightConfig
  // alone; lightColourText has to write them in the form readLightColour reads.
  const LightConfig light;
  return {
      {kWhisperCliVariable, "the recogniser: whisper-cli, or a recognition server's URL",
       kDefaultWhisperCli, nullptr, 0, SettingField(readText, &C::stt, &SttConfig::whisperCli)},
      {kWhisperModelVariable, "the whisper model file", kDefaultWhisperModel, nullptr, 1,
       SettingField(readText, &C::stt, &SttConfig::whisperModel)},
      {"TALVANE_WHISPER_LANGUAGE",
       "the language the recogniser hears: a code such as cs or en, or auto", kSpeechLanguage,
       nullptr, kNoArgument, SettingField(readLanguage, &C::stt, &SttConfig::language)},
      {kAudioContextVariable, "the recogniser's audio context: off, auto or 1 to 1500", kOff,
       nullptr, kNoArgument, SettingField(readAudioContext, &C::stt, &SttConfig::audioContext)},
      {kLlmUrlVariable, "the chat-completions endpoint of the language model", kDefaultEndpoint,
       nullptr, 2, SettingField(readText, &C::llm, &LlmConfig::url)},
      {"TALVANE_SYSTEM_PROMPT", "the system prompt that opens every request to the model",
       kCzechSystemPrompt, "the built-in Czech prompt", kNoArgument,
       SettingField(readPrompt, &C::llm, &LlmConfig::systemPrompt)},
      {"TALVANE_SYSTEM_PROMPT_FILE", "the system prompt read from a file instead", "", nullptr,
       kNoArgument, SettingField(readPromptFile, &C::llm, &LlmConfig::systemPrompt)},
      {"TALVANE_REPLY_STREAM", "on: the reply streamed and spoken sentence by sentence", kOff,
       nullptr, kNoArgument, SettingField(readOnOff, &C::llm, &LlmConfig::streamReply),
       kOnOffRange},
      {kPiperVoiceVariable, "the piper voice file (.onnx, its .onnx.json beside it)",
       kDefaultPiperModel, nullptr, kNoArgument,
       SettingField(readText, &C::tts, &TtsConfig::piperModel)},
      {kPiperUrlVariable, "piper's HTTP server, instead of the piper command", "", nullptr,
       kNoArgument, SettingField(readServerUrl, &C::tts, &TtsConfig::piperUrl)},
      {kEarlyStartVariable, "off, or a pause in ms at which the turn's work starts early", kOff,
       nullptr, kNoArgument, SettingField(readEarlyStart, &C::earlyStartMs),
       "1 to " + std::to_string(kSilenceMs - 1) + " ms"},
      {kEagerEndVariable,
       "off, or the quiet in ms that ends a turn whose early start ended a sentence", kOff, nullptr,
       kNoArgument, SettingField(readEarlyStart, &C::eagerEndMs),
       "1 to " + std::to_string(kSilenceMs - 1) + " ms, above TALVANE_EARLY_START"},
      {kWhisperLimitVariable, "seconds whisper-cli may run before it is ended", kWhisperLimit,
       nullptr, kNoArgument, SettingField(readSeconds, &C::stt, &SttConfig::recogniserLimitSeconds),
       kLimitRange},
      {"TALVANE_LLM_LIMIT", "seconds one exchange with the chat server may take",
       std::to_string(kChatExchangeLimitSeconds), nullptr, kNoArgument,
       SettingField(readSeconds, &C::llm, &LlmConfig::limitSeconds), kLimitRange},
      {kWhisperServerLimitVariable, "seconds a recognition server may take to answer",
       std::to_string(kDefaultServerLimitSeconds), nullptr, kNoArgument,
       SettingField(readSeconds, &C::stt, &SttConfig::serverLimitSeconds), kLimitRange},
      {"TALVANE_PIPER_LIMIT", "seconds piper may run before it is ended", kPiperLimit, nullptr,
       kNoArgument, SettingField(readSeconds, &C::tts, &TtsConfig::piperLimitSeconds), kLimitRange},
      {"TALVANE_FFMPEG_LIMIT", "seconds ffmpeg may run before it is ended", kFfmpegLimit, nullptr,
       kNoArgument, SettingField(readSeconds, &C::tts, &TtsConfig::ffmpegLimitSeconds),
       kLimitRange},
      {"TALVANE_BARGE_IN", "on: a person who speaks over the robot interrupts it", kOff, nullptr,
       kNoArgument, SettingField(readOnOff, &C::bargeIn, &BargeInConfig::enabled), kOnOffRange},
      {"TALVANE_BARGE_IN_MS",
       "how long a person must speak over the robot to interrupt it, at an everyday loudness (a "
       "loud word takes less, a quiet voice more)",
       std::to_string(kBargeInSustainMs), nullptr, kNoArgument,
       SettingField(readBargeInMs, &C::bargeIn, &BargeInConfig::sustainMs),
       std::to_string(kMinBargeInMs) + " to " + std::to_string(kMaxBargeInMs) + " ms"},
      {kTimingLogVariable, "the file the turns' timing trace is appended to, one line a turn", "",
       nullptr, kNoArgument, SettingField(readText, &C::timingLog)},
      {"TALVANE_LIGHT", "on: the robot's light shows what the node does", kOff, nullptr,
       kNoArgument, SettingField(readOnOff, &C::light, &LightConfig::enabled), kOnOffRange},
      {"TALVANE_LIGHT_LISTENING", "its colour while listening, R,G,B",
       lightColourText(light.listening), nullptr, kNoArgument,
       SettingField(readLightColour, &C::light, &LightConfig::listening), kColourRange},
      {"TALVANE_LIGHT_THINKING", "its colour while recognising and asking the model",
       lightColourText(light.thinking), nullptr, kNoArgument,
       SettingField(readLightColour, &C::light, &LightConfig::thinking), kColourRange},
      {"TALVANE_LIGHT_SPEAKING", "its colour while speaking", lightColourText(light.speaking),
       nullptr, kNoArgument, SettingField(readLightColour, &C::light, &LightConfig::speaking),
       kColourRange},
  };
}

}  // namespace

// The reference stays valid until the program's statics are destroyed. Not for use in another
// file's static initialiser, since makeTable copies kLimitRange, which may not be constructed by
// then.
const std::vector<Setting>& settingTable() {
  // A function-local static is built by the first caller while concurrent callers wait; if
  // building throws, the next call tries again.
  static const std::vector<Setting> table = makeTable();
  return table;
}

std::string shownDefault(const Setting& setting) {
  // Comes first because the system prompt has a non-empty default too, which would otherwise be
  // shown in full. Only nullptr falls through to the value.
  if (setting.shownDefault != nullptr) return setting.shownDefault;
  // For example, piper's limit shows as "60" and piper's URL as "unset".
  if (setting.defaultValue.empty()) return kUnset;
  return setting.defaultValue;
}

}  // namespace vesperin
