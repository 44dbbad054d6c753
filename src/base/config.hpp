// Configuration records of the voice node.
//
// Five plain records of value members with their defaults. The entry fills a
// ConversationConfig with these defaults overlaid by the values the voice
// node runs with and its settings (resolveVoiceNode in entry.hpp, driven by
// the table of settings in setting_table.hpp); every engine takes its own
// record by value and never changes it. Nothing here is validated: the
// settings' readers refuse a malformed value before the records are handed
// on, and a path that leads nowhere is found by the start-up checks or the
// engine that uses it.
#pragma once

#include <cstdint>
#include <string>

#ifndef VESPERIN_BASE_DIR
#error "VESPERIN_BASE_DIR must be defined by the build (an absolute directory)"
#endif

namespace vesperin {

// The base directory of the three default paths, fixed at build time. It
// holds a whisper.cpp checkout and a piper directory side by side.
inline const std::string kBaseDir = VESPERIN_BASE_DIR;

inline const std::string kDefaultWhisperCli = kBaseDir + "/whisper.cpp/build/bin/whisper-cli";
inline const std::string kDefaultWhisperModel = kBaseDir + "/whisper.cpp/models/ggml-medium.bin";
inline const std::string kDefaultPiperModel = kBaseDir + "/piper/cs_medium.onnx";

// A chat-completions server on the same computer.
inline const std::string kDefaultEndpoint = "http://127.0.0.1:8080/v1/chat/completions";

// The prompt a default-constructed LlmConfig holds (246 bytes).
inline const std::string kEnglishSystemPrompt =
    "You are R1, a humanoid robot conversational assistant. Talk naturally with the person in "
    "front of you. Keep answers reasonably short because they will be spoken aloud. Answer in "
    "the same language as the user. Do not use markdown unless necessary.";

// The prompt the voice node runs with (404 bytes of UTF-8).
inline const std::string kCzechSystemPrompt =
    "Jsi R1, humanoidní robot. Mluv česky, pokud uživatel mluví česky. Odpovídej stručně a "
    "přirozeně, obvykle jednou až dvěma větami. Pokud je vstup zjevně nesrozumitelný nebo "
    "poškozený rozpoznáváním řeči, nevymýšlej jeho význam a jednoduše požádej uživatele, aby "
    "větu zopakoval. Neopakuj stále stejnou odpověď. Nepoužívej Markdown. Nevypisuj uvažování "
    "ani <think> bloky.";

// The values that the records' defaults and the voice node's configuration
// (entry.cpp) share, each named once so that the two sets cannot drift apart.
inline constexpr const char* kSpeechLanguage = "cs";  // Czech, the robot's language
inline constexpr int32_t kRecogniserThreads = 8;
inline constexpr float kSpeechThreshold = 0.01f;
inline constexpr int32_t kSilenceMs = 900;
inline constexpr int32_t kMinSpeechMs = 250;
inline constexpr int32_t kListeningWindowMs = 10000;
inline constexpr int32_t kPreRollMs = 800;
inline constexpr const char* kChatModelName = "local";
inline const std::string kSynthesisWavPath = "/tmp/r1_tts.wav";
inline constexpr int32_t kSpeakerVolume = 100;
// The most characters one reply may say: a reply of the usual few hundred
// tokens is far below it, so only a runaway answer is cut (some minutes of
// speech).
inline constexpr int32_t kMaxReplyChars = 4000;

// How long a recognition server may take to answer one recording: long
// enough for a server that answers several robots in turn, short enough
// that a person is told within half a minute that nothing came.
inline constexpr int32_t kDefaultServerLimitSeconds = 30;
// How long a recognition may run before the node says it is still waiting
// (a busy recogniser), in milliseconds.
inline constexpr int32_t kBusyRecognitionMs = 5000;

// The recogniser's audio context (audio_context.hpp): its own full window,
// or fitted to each recording; any other value from 1 to 1500 is fixed.
inline constexpr int32_t kAudioContextOff = 0;
inline constexpr int32_t kAudioContextAuto = -1;

// Speech input: the recogniser and the energy detector.
struct SttConfig {
  // The recogniser: the whisper-cli command (a path, or a name looked up on
  // PATH), or the http:// or https:// URL of a recognition server; named
  // after the recogniser it most often holds.
  std::string whisperCli;
  std::string whisperModel;                // whisper model file
  std::string language = kSpeechLanguage;  // language code given to the recogniser
  int32_t threads = kRecogniserThreads;    // recogniser thread count
  // RMS level (full scale 1.0) at or above which a datagram is speech.
  float vadThreshold = kSpeechThreshold;
  int32_t silenceMs = kSilenceMs;      // quiet run after the onset that ends an utterance
  int32_t minSpeechMs = kMinSpeechMs;  // time since the onset before quiet may end the utterance
  int32_t maxRecordMs = kListeningWindowMs;  // listening window, in received audio
  int32_t preRollMs = kPreRollMs;            // audio from before the onset kept at the front
  int32_t audioContext = kAudioContextOff;   // the recogniser's audio context
  int32_t recogniserLimitSeconds = 0;        // how long whisper-cli may run; 0: no limit
  // How long a recognition server may take to answer, in whole seconds.
  int32_t serverLimitSeconds = kDefaultServerLimitSeconds;
  // How long a recognition runs before the node says it is still waiting.
  int32_t busyAfterMs = kBusyRecognitionMs;
  // The network interface the microphone stream is joined on; empty: none
  // named, and no recording can start.
  std::string interfaceName;
};

// Language model client.
// How long one exchange with the chat server may take in all, connection
// and answer: a reply of a few hundred tokens comes well within it.
inline constexpr int32_t kChatExchangeLimitSeconds = 120;

struct LlmConfig {
  std::string url = kDefaultEndpoint;               // chat-completions endpoint
  std::string model = kChatModelName;               // model name sent in every request
  float temperature = 0.7f;                         // sampling temperature
  int32_t maxTokens = 256;                          // reply length limit
  std::string systemPrompt = kEnglishSystemPrompt;  // opens every request
  bool streamReply = false;                         // ask for the reply as server-sent events
  int32_t maxReplyChars = kMaxReplyChars;  // the reply is cut after this many characters; 0: never
  int32_t limitSeconds = kChatExchangeLimitSeconds;  // one exchange with the chat server, in all
};

// Speech output: piper and the robot's speaker.
struct TtsConfig {
  std::string piperCommand = "python3 -m piper";  // launcher, split into words by the shell
  std::string piperModel = kDefaultPiperModel;    // piper voice model file
  std::string wavPath = kSynthesisWavPath;        // WAV that piper writes
  int32_t volume = kSpeakerVolume;                // speaker volume, sent as its low 8 bits
  std::string appName = "vesperin";               // application name sent with every playback
  int32_t piperLimitSeconds = 0;                  // how long piper may run; 0: no limit
  int32_t ffmpegLimitSeconds = 0;                 // how long ffmpeg may run; 0: no limit
  std::string piperUrl;  // piper's HTTP server instead of the command; empty: the command
};

// A colour of the robot's light, as its red, green and blue parts.
struct LightColour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const LightColour& other) const {
    return red == other.red && green == other.green && blue == other.blue;
  }
};

// The robot's light showing what the node does; off by default, so the
// robot's light is left alone unless asked for.
struct LightConfig {
  bool enabled = false;
  LightColour listening{0, 255, 0};   // green: the node hears you
  LightColour thinking{255, 120, 0};  // amber: recognising, asking the model
  LightColour speaking{0, 80, 255};   // blue: the node speaks and does not hear
};

// Listening while the robot speaks, to be interrupted by a person
// (barge_in_detector.hpp).
inline constexpr int32_t kBargeInSustainMs = 200;
inline constexpr int32_t kBargeInMaxDelayMs = 2000;
inline constexpr float kBargeInMarginDb = 7.0f;

struct BargeInConfig {
  bool enabled = false;
  // How long sound the robot's own voice cannot explain must go on before
  // it counts as a person.
  int32_t sustainMs = kBargeInSustainMs;
  // The longest delay from sending audio to hearing it that is searched for.
  int32_t maxDelayMs = kBargeInMaxDelayMs;
  // How far above the predicted level of the robot's voice (and the noise)
  // a frequency band must be to count as unexplained, in dB.
  float marginDb = kBargeInMarginDb;
  // The RMS level (full scale 1.0) the unexplained sound must reach, as the
  // energy detector's threshold.
  float level = kSpeechThreshold;
};

// Everything a Conversation is built from.
struct ConversationConfig {
  SttConfig stt;
  LlmConfig llm;
  TtsConfig tts;
  LightConfig light;
  BargeInConfig bargeIn;
  // The file each turn's timing trace is appended to; empty: no trace.
  std::string timingLog;
  // The pause inside an utterance, in milliseconds, at which the turn's work
  // starts before the quiet run ends it (early_start.hpp); 0: never.
  int32_t earlyStartMs = 0;
  // With the early start: the quiet, in milliseconds, after which the turn
  // is taken as ended when the early start's transcript ends a sentence
  // (early_start.hpp); 0: never, the quiet run alone ends it.
  int32_t eagerEndMs = 0;
};

}  // namespace vesperin
