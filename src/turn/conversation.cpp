#include "conversation.hpp"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "cancellation.hpp"
#include "error_line.hpp"
#include "held_output.hpp"
#include "piper_check.hpp"
#include "program_lookup.hpp"
#include "readiness.hpp"
#include "recognition_server.hpp"
#include "setting_table.hpp"
#include "stop_request.hpp"
#include "streamed_turn.hpp"

namespace vesperin {
namespace {

constexpr const char* kLlmRequestFailed = "LLM request failed: ";
constexpr const char* kReplyNotSpoken = "The reply was not spoken\n";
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
    "  Put the voice (the .onnx file and its .onnx.json) there, or give another voice in " +
    std::string(kPiperVoiceVariable) + serviceSettingHint(kPiperVoiceVariable) +
    ", or rebuild with -DVESPERIN_BASE_DIR set to the directory that holds piper/.\n";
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
    if (!stopOrCancelled()) std::cerr << kLlmRequestFailed << oneLine(*chat.failure) << "\n";
    return false;
  }
  if (chat.reply.empty() || stopOrCancelled()) return false;
  if (!spoken) std::cerr << kReplyNotSpoken;
  return spoken;
}

// The turn after the words were recognised: chat, speak. Returns true when
// a reply was spoken.
bool answer(const std::string& text, LLM& llm, TextToSpeech& tts,
            TimingRecorder<ChatPoint>* chatTiming) {
  if (stopOrCancelled() || text.empty()) return false;
  if (llm.getConfig().streamReply) return speakWhileReplying(text, llm, tts, chatTiming);

  std::string reply;
  try {
    reply = llm.chat(text);
  } catch (const std::runtime_error& error) {
    // A stop aborts the transfer on purpose; that is no failure to report.
    if (!stopOrCancelled()) std::cerr << kLlmRequestFailed << oneLine(error.what()) << "\n";
    return false;
  }
  if (reply.empty() || stopOrCancelled()) return false;

  try {
    if (tts.speak(reply)) return true;
    if (!stopOrCancelled()) std::cerr << kReplyNotSpoken;
  } catch (...) {
    reportRobotAudioError();
  }
  return false;
}

// One turn: listen, chat, speak. Returns true when a reply was spoken.
bool takeTurn(SpeechToText& stt, LLM& llm, TextToSpeech& tts,
              TimingRecorder<ChatPoint>* chatTiming) {
  const std::string text = stt.listen();
  if (stopRequested()) return false;
  return answer(text, llm, tts, chatTiming);
}

// The timeline of an early start's work, apart from the turn's until it is
// adopted. Synthesis turns the light to speaking only once the work is the
// turn's.
class StartRecorder final : public TimingRecorder<SpeechInputPoint>,
                            public TimingRecorder<ChatPoint>,
                            public TimingRecorder<SpeechOutputPoint>,
                            public TimingRecorder<SpeechPartPoint> {
 public:
  StartRecorder(EarlyTask& earlyTask, RobotLight& robotLight)
      : task(earlyTask), light(robotLight) {}
  void record(SpeechInputPoint point, int64_t ns) override { timeline.markAt(turnMark(point), ns); }
  void record(ChatPoint point, int64_t ns) override { timeline.markAt(turnMark(point), ns); }
  void record(SpeechOutputPoint point, int64_t ns) override {
    timeline.markAt(turnMark(point), ns);
    if (point == SpeechOutputPoint::kPiperStarted) {
      task.whenAdopted([this] { light.show(NodeState::kSpeaking); });
    }
  }
  void record(SpeechPartPoint point, int64_t ns) override { timeline.markPartAt(point, ns); }
  const TurnTimes& times() const { return timeline.times(); }

 private:
  EarlyTask& task;
  RobotLight& light;
  TurnTimeline timeline;
};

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
  if (config.earlyStartMs > 0) {
    early =
        std::make_unique<EarlyStart>(config.earlyStartMs, config.stt.audioContext,
                                     [this](EarlyTask& task) { return workStartedEarly(task); });
    stt.watchPauses({config.earlyStartMs,
                     [this](const UtteranceDetector& detector) { early->paused(detector); },
                     [this] { early->resumed(); }});
  }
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

bool Conversation::workStartedEarly(EarlyTask& task) {
  StartRecorder recorder(task, light);
  SpeechToText ownStt = stt;
  ownStt.setTimingRecorder(&recorder);
  LLM ownLlm = llm;
  ownLlm.setTimingRecorder(&recorder);
  // Speech output is the turn's own: no one else uses it while the
  // utterance is recorded, and nothing of it reaches the robot before the
  // work is adopted.
  tts.setTimingRecorder(&recorder);
  tts.setPartTimingRecorder(&recorder);
  tts.setPlaybackGate([&task] { return task.pass(); });
  bool spoke = false;
  try {
    const std::string text = ownStt.transcribe(task.path(), task.contextSamples());
    spoke = answer(text, ownLlm, tts, &recorder);
  } catch (...) {
    // An exception of the robot SDK (after the gate) or of memory ends
    // the work as it would end the turn.
    spoke = false;
  }
  tts.setPlaybackGate(nullptr);
  tts.setTimingRecorder(&turnTiming);
  tts.setPartTimingRecorder(&turnTiming);
  // Work that ended before its gate waits for the verdict all the same: only
  // an adopted start leaves its history and its marks.
  if (!task.pass()) return false;
  llm = ownLlm;
  llm.setTimingRecorder(&turnTiming);
  turnTiming.marks().takeMarksOf(recorder.times());
  return spoke;
}

bool Conversation::takeTurnStartingEarly() {
  early->beginUtterance();
  if (!stt.recordUtterance() || stopRequested()) {
    early->abandon();
    return false;
  }
  if (early->adopt(stt.recordedSamples())) return early->finish();
  const std::string text = stt.transcribe(kRecordingPath);
  if (stopRequested()) return false;
  return answer(text, llm, tts, &turnTiming);
}

void Conversation::run() {
  installStopHandlers();
  if (early) installOutputHolding();
  const std::string& tracePath = config.timingLog;
  int turn = 0;
  while (!stopRequested()) {
    turnTiming.reset();
    light.show(NodeState::kListening);
    const bool answered = early ? takeTurnStartingEarly() : takeTurn(stt, llm, tts, &turnTiming);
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
