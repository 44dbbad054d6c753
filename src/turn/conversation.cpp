#include "turn/conversation.hpp"

#include <poll.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/error_line.hpp"
#include "cancellation.hpp"
#include "chat/reply_parts.hpp"
#include "fresh_file.hpp"
#include "held_output.hpp"
#include "listen/recognition_server.hpp"
#include "speak/piper_check.hpp"
#include "speak/spoken_reply.hpp"
#include "stop_request.hpp"
#include "turn/early_start.hpp"
#include "turn/program_lookup.hpp"
#include "turn/readiness.hpp"
#include "turn/setting_table.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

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
    "  Put the voice (the .onnx file and its .onnx.json) there, or name another voice in " +
    std::string(kPiperVoiceVariable) + " (for the service in " + kServiceSettingsFile +
    "), or rebuild with -DVESPERIN_BASE_DIR set to the directory that holds piper/.\n";
constexpr const char* kPiperCannotRun = "Piper cannot run: ";
constexpr const char* kLlmEndpoint = "LLM endpoint: ";
constexpr const char* kCannotAppendTrace = "Cannot append to the timing log ";
constexpr const char* kStopping = "Stopping the conversation\n";
constexpr const char* kEagerEndLeftOut =
    "TALVANE_EAGER_END is left out: it needs TALVANE_EARLY_START set to a shorter pause\n";
// How often the turn loop looks for news when it cannot wait for it.
constexpr int kUnwatchedSliceMs = 20;

// Writes the recording of a speculative job: no line, the person noticing
// nothing of it.
bool writeQuietly(const std::string& path, const std::vector<int16_t>& samples) {
  std::ostringstream wav(std::ios::binary);
  writeWavPcm16(wav, samples);
  return writeFreshFile(path, wav.str());
}

constexpr const char* kRecogniserLine = "Recogniser: ";
constexpr const char* kRecogniserServerForm = "the server at ";
constexpr const char* kRecogniserCommandForm = "whisper-cli ";
constexpr const char* kLanguage = ", language ";
constexpr const char* kSynthesisLine = "Synthesis: ";
constexpr const char* kPiperServerForm = "piper's server at ";
constexpr const char* kPiperCommandForm = "the piper command ";
constexpr const char* kOptInLine = "In force: ";

// The start-up lines that say which form of each outside part the node uses
// and which of the opt-in settings are on, so a log shows how a node ran.
std::string formsInUse(const ConversationConfig& config, bool eagerEnd) {
  std::string text = kRecogniserLine;
  text += isRecognitionServerUrl(config.stt.whisperCli)
              ? kRecogniserServerForm + oneLine(redactedUrl(config.stt.whisperCli))
              : kRecogniserCommandForm + oneLine(config.stt.whisperCli);
  text += kLanguage + oneLine(config.stt.language) + "\n";
  text += kSynthesisLine;
  text += config.tts.piperUrl.empty()
              ? kPiperCommandForm + oneLine(config.tts.piperCommand)
              : kPiperServerForm + oneLine(redactedUrl(config.tts.piperUrl));
  text += "\n";
  std::vector<std::string> on;
  if (config.llm.streamReply) on.push_back("TALVANE_REPLY_STREAM=on");
  if (config.stt.audioContext == kAudioContextAuto) on.push_back("TALVANE_AUDIO_CTX=auto");
  if (config.stt.audioContext > 0) {
    on.push_back("TALVANE_AUDIO_CTX=" + std::to_string(config.stt.audioContext));
  }
  if (config.earlyStartMs > 0) {
    on.push_back("TALVANE_EARLY_START=" + std::to_string(config.earlyStartMs));
  }
  if (eagerEnd) on.push_back("TALVANE_EAGER_END=" + std::to_string(config.eagerEndMs));
  if (config.bargeIn.enabled) on.push_back("TALVANE_BARGE_IN=on");
  if (config.light.enabled) on.push_back("TALVANE_LIGHT=on");
  if (!config.timingLog.empty()) on.push_back("TALVANE_TIMING_LOG=" + oneLine(config.timingLog));
  if (on.empty()) return text;
  text += kOptInLine;
  for (std::size_t i = 0; i < on.size(); ++i) text += (i > 0 ? ", " : "") + on[i];
  return text + "\n";
}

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

// The timeline of one job's work, apart from the turn's until the job has
// ended. The chat's points come from the reply reader's thread, the others
// from the job's; each point has a place of its own, and the whole is read
// only once the work has ended.
class JobRecorder final : public TimingRecorder<SpeechInputPoint>,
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
          stopRequested),
      mic(std::make_unique<MicLoop>(config.stt, config.bargeIn.enabled ? &config.bargeIn : nullptr,
                                    config.earlyStartMs,
                                    eagerEndUsable() ? config.eagerEndMs : 0)) {}

bool Conversation::eagerEndUsable() const {
  return config.earlyStartMs > 0 && config.eagerEndMs > config.earlyStartMs;
}

Conversation::~Conversation() { mic.reset(); }

bool Conversation::answer(const std::string& text, LLM& chat, ChatHistory& history,
                          ReplyObservers observers) {
  SpokenReply reply(synthesiser, robot, stop, std::move(observers));
  bool spoken = false;
  bool failed = false;
  try {
    // A streamed reply's next part is synthesised while the robot says the
    // one before it.
    PartNotice ahead;
    if (chat.getConfig().streamReply) {
      ahead = [&reply](const std::string& part) { reply.foresee(part); };
    }
    const ChatOutcome outcome = chatInParts(
        chat, history, text, stop,
        [&](const std::string& part) {
          spoken = reply.say(part);
          failed = !spoken;
          return spoken;
        },
        ahead);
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

JobResult Conversation::work(const JobInput& input, JobControl& control) {
  JobResult result;
  JobRecorder recorder;
  SpeechToText ownStt = stt;
  ownStt.setTimingRecorder(&recorder);
  const std::string heardNow = ownStt.transcribe(input.wavPath, input.contextSamples);
  const bool superseded = control.recognised(heardNow);
  // Words heard with a recording kept from a recognition that ran into its
  // limit are the turn's once the job is (or once they are carried on, when
  // the person went on speaking); a job dropped before leaves the recording
  // kept for the job that replaces it.
  const auto settle = [&] {
    if (!heardNow.empty() && (superseded || control.adopted())) ownStt.settleKept();
  };
  settle();
  // What the person said before they went on speaking comes first.
  result.text = input.carried;
  if (!heardNow.empty()) result.text += (result.text.empty() ? "" : " ") + heardNow;
  if (stop.requested() || result.text.empty() || superseded) {
    result.times = recorder.times();
    return result;
  }
  LLM ownLlm = llm;
  ownLlm.setTimingRecorder(&recorder);
  ReplyObservers observers;
  observers.turnTiming = &recorder;
  observers.partTiming = &recorder;
  // Nothing reaches the robot, nor turns the light, before the job is the
  // turn's.
  observers.speaking = [this, &control] {
    control.whenAdopted([this] { light.show(NodeState::kSpeaking); });
  };
  observers.mayPlay = [&control] { return control.pass(); };
  // What the robot accepted is the reference of its own voice at the
  // microphone; the parts it accepted audio of are what the person heard.
  bool replyBegun = false;
  observers.chunkAccepted = [&](const std::vector<uint8_t>& chunk, int64_t acceptedMs) {
    if (!replyBegun) mic->beginReply();
    replyBegun = true;
    mic->addReference(chunk, acceptedMs);
    control.audioSent();
  };
  observers.partSent = [&result](const std::string& part) {
    result.heard += (result.heard.empty() ? "" : " ") + part;
  };
  result.history = input.history;
  result.chatted = true;
  result.spoken = answer(result.text, ownLlm, result.history, std::move(observers));
  settle();
  // The robot was silenced: nothing sent from now on is played.
  if (replyBegun && stop.requested()) mic->stopReference(monotonicNanoseconds() / 1000000);
  result.times = recorder.times();
  return result;
}

void Conversation::reportTurn(const TurnReport& report) {
  if (report.answered) {
    if (const auto latency = latencyBreakdown(report.times)) std::cout << latencyLine(*latency);
  }
  // Turns that heard nothing are left out, or a quiet room would fill the
  // trace with a line every listening window.
  if (!report.times.has(TurnMark::kLastLoudDatagram)) return;
  ++tracedTurns;
  const std::string& tracePath = config.timingLog;
  if (!tracePath.empty() &&
      !appendTimingTrace(tracePath,
                         timingTraceLine({tracedTurns, report.answered, report.times}))) {
    std::cerr << kCannotAppendTrace << tracePath << "\n";
  }
}

bool Conversation::init(const std::string& interfaceName) {
  // Paths and names come from outside: each is shown on one line, escaped.
  bool ready = true;
  // A recognition server holds its own model: it only has to answer.
  const bool server = isRecognitionServerUrl(config.stt.whisperCli);
  if (server && !recognitionServerAnswers(config.stt.whisperCli)) ready = false;
  if (!server && !isExecutableCommand(config.stt.whisperCli)) {
    std::cerr << kRecogniserNotFound << oneLine(config.stt.whisperCli) << "\n" << kRecogniserHint;
    ready = false;
  }
  if (!server && !isRegularFile(config.stt.whisperModel)) {
    std::cerr << kModelNotFound << oneLine(config.stt.whisperModel) << "\n" << kModelHint;
    ready = false;
  }
  // piper's server holds its own voice; the command and the voice file are
  // not used.
  const bool piperServer = !config.tts.piperUrl.empty();
  if (!piperServer && !isRegularFile(config.tts.piperModel)) {
    std::cerr << kVoiceNotFound << oneLine(config.tts.piperModel) << "\n" << kVoiceHint;
    ready = false;
  }
  const std::string piperProblem =
      piperServer ? std::string() : piperLauncherProblem(config.tts.piperCommand);
  if (!piperProblem.empty()) {
    std::cerr << kPiperCannotRun << piperProblem << "\n" << piperInstallHint();
    ready = false;
  }
  if (!ready) return false;

  std::cout << kLlmEndpoint << redactedUrl(config.llm.url) << "\n"
            << formsInUse(config, eagerEndUsable());
  if (config.eagerEndMs > 0 && !eagerEndUsable()) std::cerr << kEagerEndLeftOut;
  std::cerr << serversNotAnsweringLine(config, interfaceName);
  return robot.init(interfaceName);
}

void Conversation::run() {
  installStopHandlers();
  installOutputHolding();
  TurnEngineSetup setup;
  setup.earlyStartMs = config.earlyStartMs;
  setup.eagerEnd = eagerEndUsable();
  // Without listening through the turn, the recording stops where the turn
  // was taken as ended: the robot's voice must not reach it.
  if (!config.bargeIn.enabled) setup.endedEarly = [this] { mic->endRecording(); };
  setup.audioContext = config.stt.audioContext;
  setup.recordingPath = kRecordingPath;
  setup.earlyRecordingPath = kEarlyRecordingPath;
  setup.work = [this](const JobInput& input, JobControl& control) { return work(input, control); };
  setup.writeRecording = [](const std::string& path, const std::vector<int16_t>& samples,
                            bool announce) {
    return announce ? writeRecording(path, samples) : writeQuietly(path, samples);
  };
  setup.turnEnded = [this](const TurnReport& report) { reportTurn(report); };
  setup.thinking = [this] { light.show(NodeState::kThinking); };
  {
    TurnEngine engine(std::move(setup));
    if (config.bargeIn.enabled) {
      runListening(engine);
    } else {
      runPerRecording(engine);
    }
  }
  light.show(NodeState::kOff);
  std::cout << kStopping;
}

void Conversation::runPerRecording(TurnEngine& engine) {
  // The node ends on the process-wide stop alone; a turn's own stop ends
  // only that turn.
  while (!stopRequested()) {
    light.show(NodeState::kListening);
    mic->record(&micRetry, [&engine](Heard&& event) { engine.handle(std::move(event)); });
    engine.finishTurn();
  }
}

void Conversation::runListening(TurnEngine& engine) {
  mic->start();
  light.show(NodeState::kListening);
  bool wasIdle = true;
  while (!stopRequested()) {
    pollfd fds[3];
    nfds_t count = 0;
    for (const int fd : {mic->eventDescriptor(), engine.jobDescriptor(), stopDescriptor()}) {
      if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    }
    // Without every descriptor, looks every few milliseconds instead.
    poll(fds, count, count == 3 ? -1 : kUnwatchedSliceMs);
    for (Heard& event : mic->take()) engine.handle(std::move(event));
    const bool idle = engine.reap();
    if (idle && !wasIdle) light.show(NodeState::kListening);
    wasIdle = idle;
  }
  mic->stop();
}

}  // namespace vesperin
