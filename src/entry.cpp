/*
 * Builds the usage text and the voice node's configuration from the same default constants, so the
 * example command shows the values used when the optional arguments are left out.
 */
#include "entry.hpp"

namespace vesperin {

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
  return text;
}

ConversationConfig makeVoiceNodeConfig(const std::vector<std::string>& args) {
  ConversationConfig config;

  // Arguments count by position, so a later one can be given only together with those before it:
  // two arguments set whisperCli and whisperModel and leave llm.url at kDefaultEndpoint. An empty
  // argument still counts and replaces the default.
  config.stt.whisperCli = args.size() > 0 ? args[0] : kDefaultWhisperCli;
  config.stt.whisperModel = args.size() > 1 ? args[1] : kDefaultWhisperModel;
  config.stt.language = "cs";
  config.stt.threads = 8;
  config.stt.vadThreshold = 0.01f;
  config.stt.silenceMs = 900;
  config.stt.minSpeechMs = 250;
  config.stt.maxRecordMs = 10000;
  config.stt.preRollMs = 800;

  config.llm.url = args.size() > 2 ? args[2] : kDefaultEndpoint;
  config.llm.model = "local";
  config.llm.temperature = 0.4f;
  config.llm.maxTokens = 80;
  config.llm.systemPrompt = kCzechSystemPrompt;

  // The piper launcher keeps its record default.
  config.tts.piperModel = kDefaultPiperModel;
  config.tts.wavPath = "/tmp/r1_tts.wav";
  config.tts.volume = 100;
  config.tts.appName = "example";
  return config;
}

}  // namespace vesperin
