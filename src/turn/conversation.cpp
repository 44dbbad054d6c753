#include "conversation.hpp"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "error_line.hpp"
#include "piper_check.hpp"
#include "program_lookup.hpp"
#include "readiness.hpp"
#include "recognition_server.hpp"
#include "stop_request.hpp"
#include "streamed_turn.hpp"

namespace vesperin {
namespace {

constexpr const char* kInterfaceVariable = "R1_NETWORK_INTERFACE";

constexpr const char* kLlmRequestFailed = "LLM request failed: ";
constexpr const char* kReplyNotSpoken = "The reply was not spoken\n";
constexpr const char* kRobotAudioError = "Robot audio error: ";
constexpr const char* kUnknownException = "unknown exception";

constexpr const char* kRecogniserNotFound = "Recogniser not found or not executable: ";
constexpr const char* kRecogniserHint =
    "  Build whisper.cpp there, or give the path of whisper-cli as the second argument.\n";
constexpr const char* kModelNotFound = "Whisper model not found: ";
constexpr const char* kModelHint =
    "  Download a ggml model there, or give its path as the third argument.\n";
constexpr const char* kVoiceNotFound = "Piper voice not found: ";
constexpr const char* kVoiceHint =
    "  Put the voice (cs_medium.onnx and its .onnx.json) there, or rebuild with "
    "-DVESPERIN_BASE_DIR set to the directory that holds piper/.\n";
constexpr const char* kPiperCannotRun = "Piper cannot run: ";
constexpr const char* kLlmEndpoint = "LLM endpoint: ";
constexpr const char* kCannotAppendTrace = "Cannot append to the timing log ";
constexpr const char* kStopping = "Stopping the conversation\n";

// Reports an exception of the robot SDK that ended a reply's playback.
void reportRobotAudioError() {
  try {
    throw;
  } catch (const std::exception& error) {
    std::cerr << kRobotAudioError << oneLine(error.what()) << "\n";
  } catch (...) {
    std::cerr << kRobotAudioError << kUnknownException << "\n";
  }
}

// The chat and speech of a turn whose reply is streamed: each sentence is
// spoken as soon as it is complete, all of them under one stream. Returns
// true when the whole reply was spoken; the messages are those of takeTurn.
bool speakWhileReplying(const std::string& text, LLM& llm, TextToSpeech& tts,
                        TimingRecorder<ChatPoint>* chatTiming) {
  bool spoken = true;
  SentenceByTurn chat;
  tts.beginReply();
  try {
    chat = chatSentenceBySentence(llm, text, chatTiming, [&](const std::string& sentence) {
      spoken = tts.speakPart(sentence);
      return spoken;
    });
    tts.endReply();
  } catch (...) {
    tts.endReply();
    reportRobotAudioError();
    return false;
  }
  if (chat.failure) {
    if (!stopRequested()) std::cerr << kLlmRequestFailed << oneLine(*chat.failure) << "\n";
    return false;
  }
  if (chat.reply.empty() || stopRequested()) return false;
  if (!spoken) std::cerr << kReplyNotSpoken;
  return spoken;
}

// One turn: listen, chat, speak. Returns true when a reply was spoken.
bool takeTurn(SpeechToText& stt, LLM& llm, TextToSpeech& tts,
              TimingRecorder<ChatPoint>* chatTiming) {
  const std::string text = stt.listen();
  if (stopRequested() || text.empty()) return false;
  if (llm.getConfig().streamReply) return speakWhileReplying(text, llm, tts, chatTiming);

  std::string reply;
  try {
    reply = llm.chat(text);
  } catch (const std::runtime_error& error) {
    // A stop aborts the transfer on purpose; that is no failure to report.
    if (!stopRequested()) std::cerr << kLlmRequestFailed << oneLine(error.what()) << "\n";
    return false;
  }
  if (reply.empty() || stopRequested()) return false;

  try {
    if (tts.speak(reply)) return true;
    if (!stopRequested()) std::cerr << kReplyNotSpoken;
  } catch (...) {
    reportRobotAudioError();
  }
  return false;
}

}  // namespace

Conversation::Conversation(ConversationConfig conversationConfig)
    : config(std::move(conversationConfig)),
      stt(config.stt),
      llm(config.llm),
      tts(config.tts),
      light(
          config.light, [this](const LightColour& colour) { return tts.setLight(colour); },
          stopRequested) {
  turnTiming.showStatesOn(&light);
  stt.setTimingRecorder(&turnTiming);
  llm.setTimingRecorder(&turnTiming);
  tts.setTimingRecorder(&turnTiming);
  tts.setPartTimingRecorder(&turnTiming);
}

void Conversation::TurnRecorder::record(SpeechInputPoint point, int64_t ns) {
  timeline.markAt(turnMark(point), ns);
  if (point == SpeechInputPoint::kWavWritten) light->show(NodeState::kThinking);
}

void Conversation::TurnRecorder::record(ChatPoint point, int64_t ns) {
  timeline.markAt(turnMark(point), ns);
}

void Conversation::TurnRecorder::record(SpeechOutputPoint point, int64_t ns) {
  timeline.markAt(turnMark(point), ns);
  if (point == SpeechOutputPoint::kPiperStarted) light->show(NodeState::kSpeaking);
}

void Conversation::TurnRecorder::record(SpeechPartPoint point, int64_t ns) {
  timeline.markPartAt(point, ns);
}

bool Conversation::init(const std::string& interfaceName) {
  if (std::getenv(kInterfaceVariable) == nullptr) {
    setenv(kInterfaceVariable, interfaceName.c_str(), 1);
  }

  bool ready = true;
  // A recognition server holds its own model: it only has to answer.
  const bool server = isRecognitionServerUrl(config.stt.whisperCli);
  if (server && !recognitionServerAnswers(config.stt.whisperCli)) ready = false;
  if (!server && !isExecutableCommand(config.stt.whisperCli)) {
    std::cerr << kRecogniserNotFound << config.stt.whisperCli << "\n" << kRecogniserHint;
    ready = false;
  }
  if (!server && !isRegularFile(config.stt.whisperModel)) {
    std::cerr << kModelNotFound << config.stt.whisperModel << "\n" << kModelHint;
    ready = false;
  }
  // piper's server holds its own voice; the command and the voice file are
  // not used.
  const bool piperServer = !config.tts.piperUrl.empty();
  if (!piperServer && !isRegularFile(config.tts.piperModel)) {
    std::cerr << kVoiceNotFound << config.tts.piperModel << "\n" << kVoiceHint;
    ready = false;
  }
  const std::string piperProblem =
      piperServer ? std::string() : piperLauncherProblem(config.tts.piperCommand);
  if (!piperProblem.empty()) {
    std::cerr << kPiperCannotRun << piperProblem << "\n" << piperInstallHint();
    ready = false;
  }
  if (!ready) return false;

  std::cout << kLlmEndpoint << redactedUrl(config.llm.url) << "\n";
  std::cerr << serversNotAnsweringLine(config, interfaceName);
  return tts.init(interfaceName);
}

void Conversation::run() {
  installStopHandlers();
  const char* traceVariable = std::getenv(kTimingLogVariable);
  const std::string tracePath = traceVariable ? traceVariable : "";
  int turn = 0;
  while (!stopRequested()) {
    turnTiming.reset();
    light.show(NodeState::kListening);
    const bool answered = takeTurn(stt, llm, tts, &turnTiming);
    const TurnTimes& times = turnTiming.times();
    if (answered) {
      if (const auto latency = latencyBreakdown(times)) std::cout << latencyLine(*latency);
    }
    // Turns that heard nothing are left out, or a quiet room would fill the
    // trace with a line every listening window.
    if (!times.has(TurnMark::kLastLoudDatagram)) continue;
    ++turn;
    if (!tracePath.empty() &&
        !appendTimingTrace(tracePath, timingTraceLine({turn, answered, times}))) {
      std::cerr << kCannotAppendTrace << tracePath << "\n";
    }
  }
  light.show(NodeState::kOff);
  std::cout << kStopping;
}

}  // namespace vesperin
