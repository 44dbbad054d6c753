#include "conversation.hpp"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <utility>

#include "cancellation.hpp"
#include "error_line.hpp"
#include "piper_check.hpp"
#include "program_lookup.hpp"
#include "readiness.hpp"
#include "recognition_server.hpp"
#include "reply_parts.hpp"
#include "setting_table.hpp"
#include "spoken_reply.hpp"
#include "stop_request.hpp"

namespace vesperin {
namespace {

constexpr const char* kReplyNotSpoken = "The reply was not spoken\n";
constexpr const char* kReplyInterrupted = "Reply interrupted: the person spoke over it\n";
constexpr const char* kRobotAudioError = "Robot audio error: ";
constexpr const char* kUnknownException = "unknown exception";

constexpr const char* kRecogniserNotFound = "Recogniser not found or not executable: ";
const std::string kRecogniserHint =
    "  Build whisper.cpp there, or give the path of whisper-cli as the second argument" +
    serviceSettingHint(kWhisperCliVariable) + ".\n";
constexpr const char* kModelNotFound = "Whisper model not found: ";
const std::string kModelHint =
    "  Download a ggml model there, or give its path as the third argument" +
    serviceSettingHint(kWhisperModelVariable) + ".\n";
constexpr const char* kVoiceNotFound = "Piper voice not found: ";
const std::string kVoiceHint =
    "  Put the voice (the .onnx file and its .onnx.json) there, or name another voice in " +
    std::string(kPiperVoiceVariable) + " (for the service in " + kServiceSettingsFile +
    "), or rebuild with -DVESPERIN_BASE_DIR set to the directory that holds piper/.\n";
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

}  // namespace

Conversation::Conversation(ConversationConfig conversationConfig)
    : config(std::move(conversationConfig)),
      stt(config.stt),
      llm(config.llm),
      synthesiser(config.tts, stop),
      robot(config.tts),
      light(
          config.light, [this](const LightColour& colour) { return robot.setLight(colour); },
          stopRequested) {
  stt.setTimingRecorder(&turnTiming);
  llm.setTimingRecorder(&turnTiming);
  if (config.bargeIn.enabled) stt.enableBargeIn(config.bargeIn);
}

bool Conversation::takeTurn() {
  // With barge-in, a person speaking over the reply cancels the turn: the
  // reply reader's exchange is aborted, no further part is synthesised and
  // the playback silences the robot (TurnStop hears the cancellation).
  // A person heard before any audio of the reply was sent does not stop it:
  // their utterance opens the next recording instead.
  const bool bargeIn = config.bargeIn.enabled;
  Cancellation interruption;
  std::atomic<bool> replyBegun{false};
  std::atomic<bool> cutIn{false};
  std::optional<CancellationScope> turnScope;
  if (bargeIn) turnScope.emplace(interruption);
  // The listening ends on every way out, before what it is told of goes.
  struct ListeningEnd {
    SpeechToText& stt;
    ~ListeningEnd() { stt.endListeningThroughTurn(); }
  } listeningEnd{stt};
  const std::string text = stt.listen([&] {
    light.show(NodeState::kThinking);
    if (!bargeIn) return;
    stt.listenThroughTurn([&] {
      if (!replyBegun) return;
      cutIn = true;
      interruption.cancel();
    });
  });
  if (stop.requested() || text.empty()) return false;

  ReplyObservers observers;
  observers.turnTiming = &turnTiming;
  observers.partTiming = &turnTiming;
  observers.speaking = [this] { light.show(NodeState::kSpeaking); };
  // The parts the robot accepted audio of: what the person heard.
  std::string heard;
  bool partAccepted = false;
  if (bargeIn) {
    stt.beginReply();
    observers.chunkAccepted = [&](const std::vector<uint8_t>& chunk, int64_t acceptedMs) {
      stt.addReference(chunk, acceptedMs);
      partAccepted = true;
      replyBegun = true;
    };
  }
  SpokenReply reply(synthesiser, robot, stop, std::move(observers));
  bool spoken = false;
  bool failed = false;
  bool chatFailed = false;
  try {
    const ChatOutcome chat = chatInParts(llm, text, stop, [&](const std::string& part) {
      partAccepted = false;
      spoken = reply.say(part);
      if (partAccepted) heard += (heard.empty() ? "" : " ") + part;
      failed = !spoken;
      return spoken;
    });
    // What the robot accepted is played to its end, also after a failure.
    reply.finish();
    chatFailed = chat.failed;
  } catch (...) {
    reportRobotAudioError();
    return false;
  }
  if (bargeIn) {
    // The robot was silenced: what it had not played yet will not come back.
    if (cutIn) stt.stopReference(monotonicNanoseconds() / 1000000);
    stt.endListeningThroughTurn();
    // The turn's own cancellation is no stop of the node.
    if (cutIn && !stopRequested()) {
      std::cout << kReplyInterrupted;
      llm.keepReplyAsHeard(heard);
      return false;
    }
  }
  if (chatFailed) return false;
  // A stop ends the reply on purpose; that is no failure to report.
  if (failed && !stop.requested()) std::cerr << kReplyNotSpoken;
  return spoken && !failed;
}

void Conversation::TurnRecorder::record(SpeechInputPoint point, int64_t ns) {
  timeline.markAt(turnMark(point), ns);
}

void Conversation::TurnRecorder::record(ChatPoint point, int64_t ns) {
  timeline.markAt(turnMark(point), ns);
}

void Conversation::TurnRecorder::record(SpeechOutputPoint point, int64_t ns) {
  timeline.markAt(turnMark(point), ns);
}

void Conversation::TurnRecorder::record(SpeechPartPoint point, int64_t ns) {
  timeline.markPartAt(point, ns);
}

bool Conversation::init(const std::string& interfaceName) {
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
  return robot.init(interfaceName);
}

void Conversation::run() {
  installStopHandlers();
  const std::string& tracePath = config.timingLog;
  int turn = 0;
  // The node ends on the process-wide stop alone; a turn's own stop ends
  // only that turn.
  while (!stopRequested()) {
    turnTiming.reset();
    light.show(NodeState::kListening);
    const bool answered = takeTurn();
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
