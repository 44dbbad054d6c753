/*
 * Checks that the speech programs and model files are in place, then loops over turns that turn
 * recorded speech into text, the text into a chat reply and the reply into sound. The checks come
 * first and end by connecting the speech output, which the loop then speaks through. Within a turn
 * each step runs only if the one before it gave something to work on, and a stop request is looked
 * at between them. The turn's time marks travel separately, through the shared timeline that the
 * loop clears before a turn and reads after it.
 */
#include "conversation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "latency_report.hpp"
#include "error_line.hpp"
#include "piper_check.hpp"
#include "stop_request.hpp"
#include "timing_trace.hpp"
#include "turn_timeline.hpp"

namespace vesperin {
namespace {

constexpr const char* kInterfaceVariable = "R1_NETWORK_INTERFACE";

// stat follows symbolic links, so a link to a regular file passes, while a directory or a dangling
// link does not.
bool isRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The recogniser is started through the shell, so a bare name is looked up
// on PATH like the shell would.
bool isExecutableCommand(const std::string& path) {
  if (path.empty()) return false;
  if (path.find('/') != std::string::npos) {
    return isRegularFile(path) && access(path.c_str(), X_OK) == 0;
  }
  const char* searchPath = std::getenv("PATH");
  std::string dirs = searchPath ? searchPath : "";
  std::size_t start = 0;
  // The bound is inclusive so that an empty last entry is still tried. With "/bin:/usr/bin" (13
  // bytes) the first end is 4 and start becomes 5; then find gives npos, min turns it into 13, and
  // start 14 ends the loop. An empty or unset PATH gets one round, in the current directory.
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + path;
    if (isRegularFile(candidate) && access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// One turn: listen, chat, speak. Returns true when a reply was spoken.
bool takeTurn(SpeechToText& stt, LLM& llm, TextToSpeech& tts) {
  const std::string text = stt.listen();
  if (stopRequested() || text.empty()) return false;

  std::string reply;
  try {
    reply = llm.chat(text);
  } catch (const std::runtime_error& error) {
    std::cerr << "LLM request failed: " << oneLine(error.what()) << "\n";
    return false;
  }
  // A stop that came during the request drops the finished reply here, before playback starts.
  if (reply.empty() || stopRequested()) return false;

  try {
    if (tts.speak(reply)) return true;
    std::cerr << "The reply was not spoken\n";
  } catch (const std::exception& error) {
    std::cerr << "Robot audio error: " << oneLine(error.what()) << "\n";
  } catch (...) {
    std::cerr << "Robot audio error: unknown exception\n";
  }
  return false;
}

}  // namespace

// The parameter hides the member and has been moved from, so the engines read this->config; that
// works because config is declared before them.
Conversation::Conversation(ConversationConfig config)
    : config(std::move(config)), stt(this->config.stt), llm(this->config.llm), tts(this->config.tts) {}

bool Conversation::init(const std::string& interfaceName) {
  // A variable that is set but empty also counts as set and is kept.
  if (std::getenv(kInterfaceVariable) == nullptr) {
    setenv(kInterfaceVariable, interfaceName.c_str(), 1);
  }

  // A failed check only clears this flag, so one run reports all the problems found.
  bool ready = true;
  if (!isExecutableCommand(config.stt.whisperCli)) {
    std::cerr << "Recogniser not found or not executable: " << config.stt.whisperCli << "\n"
              << "  Build whisper.cpp there, or give the path of whisper-cli as the second "
                 "argument.\n";
    ready = false;
  }
  if (!isRegularFile(config.stt.whisperModel)) {
    std::cerr << "Whisper model not found: " << config.stt.whisperModel << "\n"
              << "  Download a ggml model there, or give its path as the third argument.\n";
    ready = false;
  }
  if (!isRegularFile(config.tts.piperModel)) {
    std::cerr << "Piper voice not found: " << config.tts.piperModel << "\n"
              << "  Put the voice (cs_medium.onnx and its .onnx.json) there, or rebuild with "
                 "-DVESPERIN_BASE_DIR set to the directory that holds piper/.\n";
    ready = false;
  }
  const std::string piperProblem = piperLauncherProblem(config.tts.piperCommand);
  if (!piperProblem.empty()) {
    std::cerr << "Piper cannot run: " << piperProblem << "\n" << piperInstallHint();
    ready = false;
  }
  if (!ready) return false;

  std::cout << "LLM endpoint: " << config.llm.url << "\n";
  return tts.init(interfaceName);
}

void Conversation::run() {
  installStopHandlers();
  const char* traceVariable = std::getenv(kTimingLogVariable);
  const std::string tracePath = traceVariable ? traceVariable : "";
  int turn = 0;
  while (!stopRequested()) {
    turnTimeline().reset();
    const bool answered = takeTurn(stt, llm, tts);
    const TurnTimes& times = turnTimeline().times();
    if (answered) {
      if (const auto latency = latencyBreakdown(times)) std::cout << latencyLine(*latency);
    }
    // Turns that heard nothing are left out, or a quiet room would fill the
    // trace with a line every listening window.
    if (!times.has(TurnMark::kLastLoudDatagram)) continue;
    // Quiet windows take no number; a turn whose append fails still does.
    ++turn;
    if (!tracePath.empty() &&
        !appendTimingTrace(tracePath, timingTraceLine({turn, answered, times}))) {
      std::cerr << "Cannot append to the timing log " << tracePath << "\n";
    }
  }
  std::cout << "Stopping the conversation\n";
}

}  // namespace vesperin
