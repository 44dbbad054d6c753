#include "turn/conversation.hpp"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "base/error_line.hpp"
#include "cancellation.hpp"
#include "chat/reply_parts.hpp"
#include "held_output.hpp"
#include "listen/recognition_server.hpp"
#include "speak/piper_check.hpp"
#include "speak/spoken_reply.hpp"
#include "stop_request.hpp"
#include "turn/program_lookup.hpp"
#include "turn/readiness.hpp"
#include "turn/setting_table.hpp"

namespace vesperin {
namespace {

constexpr const char* kReplyNotSpoken = "The reply was not spoken\n";
constexpr const char* kReplyInterrupted = "Reply interrupted: the person spoke over it\n";
constexpr const char* kEarlyStartLeftOut =
    "TALVANE_EARLY_START is not used with TALVANE_BARGE_IN=on: the turn's work starts when the "
    "utterance ends\n";
constexpr const char* kSpokeOn =
    "The person went on speaking: the reply is dropped and asked again with what they say\n";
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

// The timeline of an early start's work, apart from the turn's until it is
// adopted. The chat's points come from the reply reader's thread, the
// others from the start's; each point has a place of its own, and the whole
// is read only once the work has ended.
class StartRecorder final : public TimingRecorder<SpeechInputPoint>,
                            public TimingRecorder<ChatPoint>,
                            public TimingRecorder<SpeechOutputPoint>,
                            public TimingRecorder<SpeechPartPoint> {
 public:
  void record(SpeechInputPoint point, int64_t ns) override { timeline.markAt(turnMark(point), ns); }
  void record(ChatPoint point, int64_t ns) override { timeline.markAt(turnMark(point), ns); }
  void record(SpeechOutputPoint point, int64_t ns) override {
    timeline.markAt(turnMark(point), ns);
  }
  void record(SpeechPartPoint point, int64_t ns) override { timeline.markPartAt(point, ns); }
  const TurnTimes& times() const { return timeline.times(); }

 private:
  TurnTimeline timeline;
};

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
  // Listening through the turn takes the turn's work from the end of the
  // utterance on; the early start is then left out (init says so).
  if (config.earlyStartMs > 0 && !config.bargeIn.enabled) {
    early =
        std::make_unique<EarlyStart>(config.earlyStartMs, config.stt.audioContext,
                                     [this](EarlyTask& task) { return workStartedEarly(task); });
    stt.watchPauses({config.earlyStartMs,
                     [this](const UtteranceDetector& detector) { early->paused(detector); },
                     [this] { early->resumed(); }});
  }
}

bool Conversation::takeTurn() {
  if (config.bargeIn.enabled) return takeTurnListening();
  return answerTurn(stt.listen([this] { light.show(NodeState::kThinking); }));
}

bool Conversation::takeTurnListening() {
  // A person speaking over the reply cancels the turn: the reply reader's
  // exchange is aborted, no further part is synthesised and the playback
  // silences the robot (TurnStop hears the cancellation). A person heard
  // before any audio of the reply was sent went on speaking: the reply is
  // dropped unheard (once their words are recognised, so they are kept),
  // and what they said is asked again with the utterance they go on with.
  Cancellation interruption;
  std::atomic<bool> replyBegun{false};
  std::atomic<bool> recognised{false};
  std::atomic<bool> personHeard{false};
  std::atomic<int64_t> cutAt{kUnmarked};
  const CancellationScope turnScope(interruption);
  // The listening ends on every way out, before what it is told of goes.
  struct ListeningEnd {
    SpeechToText& stt;
    ~ListeningEnd() { stt.endListeningThroughTurn(); }
  } listeningEnd{stt};
  const std::string heardNow = stt.listen([&] {
    light.show(NodeState::kThinking);
    stt.listenThroughTurn([&] {
      if (personHeard.exchange(true)) return;
      cutAt = monotonicNanoseconds();
      if (replyBegun || recognised) interruption.cancel();
    });
  });
  if (stop.requested()) return false;
  // What the person said before they went on speaking comes first.
  std::string text = std::exchange(spokenBefore, std::string());
  if (!heardNow.empty()) text += (text.empty() ? "" : " ") + heardNow;
  if (text.empty()) return false;
  recognised = true;
  // Their words wait for what they go on to say.
  const auto keepForNextTurn = [&] {
    std::cout << kSpokeOn;
    spokenBefore = text;
    return false;
  };
  if (personHeard) return keepForNextTurn();

  ReplyObservers observers;
  observers.turnTiming = &turnTiming;
  observers.partTiming = &turnTiming;
  observers.speaking = [this] { light.show(NodeState::kSpeaking); };
  // The parts the robot accepted audio of: what the person heard.
  std::string heard;
  stt.beginReply();
  observers.chunkAccepted = [&](const std::vector<uint8_t>& chunk, int64_t acceptedMs) {
    stt.addReference(chunk, acceptedMs);
    replyBegun = true;
  };
  observers.partSent = [&heard](const std::string& part) {
    heard += (heard.empty() ? "" : " ") + part;
  };
  const bool answered = answer(text, llm, std::move(observers));
  // The robot was silenced: nothing sent from now on is played.
  if (personHeard && replyBegun) stt.stopReference(monotonicNanoseconds() / 1000000);
  stt.endListeningThroughTurn();
  // The turn's own cancellation is no stop of the node.
  if (!personHeard || stopRequested()) return answered;
  if (replyBegun) {
    turnTiming.marks().markInterrupted(cutAt);
    std::cout << kReplyInterrupted;
    llm.keepReplyAsHeard(heard);
    return false;
  }
  llm.withdraw(text);
  return keepForNextTurn();
}

bool Conversation::answerTurn(const std::string& text) {
  if (stop.requested() || text.empty()) return false;
  ReplyObservers observers;
  observers.turnTiming = &turnTiming;
  observers.partTiming = &turnTiming;
  observers.speaking = [this] { light.show(NodeState::kSpeaking); };
  return answer(text, llm, std::move(observers));
}

bool Conversation::answer(const std::string& text, LLM& chat, ReplyObservers observers) {
  SpokenReply reply(synthesiser, robot, stop, std::move(observers));
  bool spoken = false;
  bool failed = false;
  try {
    const ChatOutcome outcome = chatInParts(chat, text, stop, [&](const std::string& part) {
      spoken = reply.say(part);
      failed = !spoken;
      return spoken;
    });
    // What the robot accepted is played to its end, also after a failure.
    reply.finish();
    if (outcome.failed) return false;
  } catch (...) {
    reportRobotAudioError();
    return false;
  }
  // A stop ends the reply on purpose; that is no failure to report.
  if (failed && !stop.requested()) std::cerr << kReplyNotSpoken;
  return spoken && !failed;
}

bool Conversation::workStartedEarly(EarlyTask& task) {
  StartRecorder recorder;
  SpeechToText ownStt = stt;
  ownStt.setTimingRecorder(&recorder);
  LLM ownLlm = llm;
  ownLlm.setTimingRecorder(&recorder);
  // The synthesiser and the robot are the turn's own: no one else uses them
  // while the utterance is recorded, and nothing reaches the robot, nor
  // turns the light, before the work is adopted.
  ReplyObservers observers;
  observers.turnTiming = &recorder;
  observers.partTiming = &recorder;
  observers.speaking = [this, &task] {
    task.whenAdopted([this] { light.show(NodeState::kSpeaking); });
  };
  observers.mayPlay = [&task] { return task.pass(); };
  const std::string text = ownStt.transcribe(task.path(), task.contextSamples());
  const bool spoke =
      !stop.requested() && !text.empty() && answer(text, ownLlm, std::move(observers));
  // Work that ended before it could play waits for the verdict all the
  // same: only an adopted start leaves its history and its marks.
  if (!task.pass()) return false;
  llm = ownLlm;
  llm.setTimingRecorder(&turnTiming);
  turnTiming.marks().takeMarksOf(recorder.times());
  return spoke;
}

bool Conversation::takeTurnStartingEarly() {
  early->beginUtterance();
  if (!stt.recordUtterance() || stop.requested()) {
    early->abandon();
    return false;
  }
  light.show(NodeState::kThinking);
  if (early->adopt(stt.recordedSamples())) return early->finish();
  return answerTurn(stt.transcribe(kRecordingPath, stt.recordedSamples()));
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
  if (config.earlyStartMs > 0 && config.bargeIn.enabled) std::cerr << kEarlyStartLeftOut;
  std::cerr << serversNotAnsweringLine(config, interfaceName);
  return robot.init(interfaceName);
}

void Conversation::run() {
  installStopHandlers();
  if (early) installOutputHolding();
  const std::string& tracePath = config.timingLog;
  int turn = 0;
  // The node ends on the process-wide stop alone; a turn's own stop ends
  // only that turn.
  while (!stopRequested()) {
    turnTiming.reset();
    light.show(NodeState::kListening);
    const bool answered = early ? takeTurnStartingEarly() : takeTurn();
    if (early) turnTiming.marks().noteEarlyStarts(early->marks());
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
