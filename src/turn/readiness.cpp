#include "turn/readiness.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "base/error_line.hpp"
#include "chat/llm.hpp"
#include "child_run.hpp"
#include "fresh_file.hpp"
#include "http/http_exchange.hpp"
#include "interface.hpp"
#include "listen/recognition_server.hpp"
#include "listen/utterance_detector.hpp"
#include "mic_socket.hpp"
#include "mic_stream.hpp"
#include "pcm_format.hpp"
#include "speak/piper_check.hpp"
#include "speak/robot_audio.hpp"
#include "speak/speech_server.hpp"
#include "turn/program_lookup.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kReady = "\u2713 ";
constexpr const char* kNotReady = "\u2717 ";
constexpr const char* kFixArrow = " \u2192 ";
constexpr std::size_t kPartColumn = 13;
constexpr const char* kReadyAll = "Ready: all ";
constexpr const char* kNotReadyOf = "Not ready: ";
constexpr const char* kHeading = "Trying each part a turn uses";
constexpr const char* kHeadingOn = ", on ";
constexpr const char* kHeadingNoInterface = ", with no interface named";

constexpr const char* kSettingsPart = "settings";
constexpr const char* kRecogniserPart = "recogniser";
constexpr const char* kChatPart = "chat server";
constexpr const char* kPiperPart = "piper";
constexpr const char* kFfmpegPart = "ffmpeg";
constexpr const char* kInterfacePart = "interface";
constexpr const char* kMicPart = "microphone";
constexpr const char* kRobotPart = "robot audio";

constexpr const char* kNoInterface = "not tried: no interface named";
constexpr const char* kNameOneFirst = "name one first";
constexpr const char* kSettingsFix =
    "correct it in the environment (for the service: /etc/default/talvane)";

// What the check asks the language model: short, and in the language of the
// node's prompt, so the answer is what a turn would get.
constexpr const char* kQuestion = "Ahoj.";
// What the check has piper say.
constexpr const char* kSpokenText = "Ahoj.";
// The recognition server is sent this much silence.
constexpr int kSilenceSeconds = 1;
// How long the probes of piper's server and the recognition server may take
// in all: a server that keeps its model loaded answers far sooner.
constexpr long kServerProbeSeconds = 30;
// How long a server may take to accept a connection at the start.
constexpr long kConnectSeconds = 3;
constexpr std::chrono::milliseconds kFfmpegLimit{10000};
constexpr std::size_t kFfmpegVersionBytes = 4096;
constexpr const char* kFfmpeg = "ffmpeg";
// The longest reply text quoted in the chat server's line.
constexpr std::size_t kQuotedReplyBytes = 60;

constexpr const char* kWavName = "/check.wav";
constexpr const char* kTempTemplate = "/tmp/talvane-check.XXXXXX";

// While it lives, what the node's modules write to standard output and
// standard error is kept instead, for the part's line.
class CapturedStreams {
 public:
  CapturedStreams()
      : out(std::cout.rdbuf(outText.rdbuf())), err(std::cerr.rdbuf(errText.rdbuf())) {}
  ~CapturedStreams() {
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
  }
  CapturedStreams(const CapturedStreams&) = delete;
  CapturedStreams& operator=(const CapturedStreams&) = delete;

  // The first line written to standard error, empty when there was none.
  std::string firstErrorLine() const {
    const std::string text = errText.str();
    const std::size_t start = text.find_first_not_of(" \n");
    if (start == std::string::npos) return "";
    return oneLine(text.substr(start, text.find('\n', start) - start));
  }

 private:
  std::ostringstream outText;
  std::ostringstream errText;
  std::streambuf* out;
  std::streambuf* err;
};

// A directory of the check's own under /tmp for the files it has the
// servers make, removed with what is in it; the node's own fixed files are
// left alone, so a check beside a running node disturbs none of its turns.
class CheckDir {
 public:
  CheckDir() {
    std::string name = kTempTemplate;
    if (mkdtemp(name.data()) != nullptr) path = name;
  }
  ~CheckDir() {
    if (path.empty()) return;
    unlink((path + kWavName).c_str());
    rmdir(path.c_str());
  }
  CheckDir(const CheckDir&) = delete;
  CheckDir& operator=(const CheckDir&) = delete;

  // The WAV file's path, empty when the directory could not be made.
  std::string wav() const { return path.empty() ? "" : path + kWavName; }

 private:
  std::string path;
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string twoDecimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string dbfs(float level) {
  if (level <= 0.0f) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(level)));
  return text;
}

PartCheck ready(const char* part, std::string found) { return {part, true, std::move(found), ""}; }

PartCheck notReady(const char* part, std::string found, std::string fix) {
  return {part, false, std::move(found), std::move(fix)};
}

PartCheck checkRecognitionServer(const SttConfig& config) {
  const std::string url = redactedUrl(config.whisperCli);
  const std::string fix =
      "start whisper-server there (sudo systemctl start whisper-server), or set " +
      std::string(kWhisperCliVariable) + " to where it listens";
  CheckDir dir;
  std::ostringstream wav(std::ios::binary);
  writeWavPcm16(wav, std::vector<int16_t>(kSilenceSeconds * kPcmSampleRate, 0));
  if (dir.wav().empty() || !writeFreshFile(dir.wav(), wav.str())) {
    return notReady(kRecogniserPart, "cannot write a recording to try it with under /tmp",
                    "make /tmp writable");
  }
  const auto start = Clock::now();
  std::optional<std::string> transcript;
  std::string failure;
  {
    const CapturedStreams captured;
    transcript = recogniseOnServer(config, dir.wav(), kServerProbeSeconds);
    failure = captured.firstErrorLine();
  }
  if (!transcript) return notReady(kRecogniserPart, failure, fix);
  return ready(kRecogniserPart, url + " transcribed " + std::to_string(kSilenceSeconds) +
                                    " s of silence in " + twoDecimals(secondsSince(start)) + " s");
}

}  // namespace

std::string checkLine(const PartCheck& check) {
  std::string name = check.part;
  name.resize(std::max(kPartColumn, name.size() + 1), ' ');
  std::string line = (check.ready ? kReady : kNotReady) + name + check.found;
  if (!check.ready && !check.fix.empty()) line += kFixArrow + check.fix;
  return line + "\n";
}

std::string summaryLine(const std::vector<PartCheck>& checks) {
  std::string missing;
  std::size_t notReadyCount = 0;
  for (const PartCheck& check : checks) {
    if (check.ready) continue;
    // A part with several bad lines (settings) is named once.
    if ((", " + missing + ", ").find(", " + check.part + ", ") == std::string::npos) {
      missing += (missing.empty() ? "" : ", ") + check.part;
    }
    ++notReadyCount;
  }
  const std::string total = std::to_string(checks.size());
  if (notReadyCount == 0) return kReadyAll + total + " parts.\n";
  return kNotReadyOf + std::to_string(notReadyCount) + " of " + total + " parts (" + missing +
         ").\n";
}

int readinessStatus(const std::vector<PartCheck>& checks) {
  for (const PartCheck& check : checks) {
    if (!check.ready) return 1;
  }
  return 0;
}

PartCheck streamVerdict(const std::string& interfaceName, const StreamSample& sample,
                        float threshold) {
  const std::string group = std::string(kMicGroup) + ":" + std::to_string(kMicPort);
  if (sample.datagrams == 0) {
    return notReady(kMicPart,
                    "nothing arrived on " + interfaceName + " from " + group + " in " +
                        std::to_string(kStreamWaitMs / 1000) + " s",
                    "make the robot stream its microphone and route multicast to " + interfaceName +
                        ": sudo ip route add 224.0.0.0/4 dev " + interfaceName + " (purl " +
                        interfaceName + " shows the stream live)");
  }
  std::string level = "loudest " + dbfs(sample.loudest) + ", quietest " + dbfs(sample.quietest) +
                      " against the threshold " + dbfs(threshold);
  if (sample.loudest < threshold) {
    level += ": all below it, speak while checking to see speech pass it";
  } else if (sample.quietest >= threshold) {
    level += ": even the quietest passes it, the room's noise counts as speech";
  } else {
    level += ": speech passes it";
  }
  const double seconds = static_cast<double>(sample.bytes) / kPcmBytesPerSecond;
  return ready(kMicPart, std::to_string(sample.datagrams) + " datagrams (" + twoDecimals(seconds) +
                             " s of audio) in " + twoDecimals(sample.listenedMs / 1000.0) +
                             " s from " + group + ", " + level);
}

PartCheck checkRecogniser(const SttConfig& config) {
  if (isRecognitionServerUrl(config.whisperCli)) return checkRecognitionServer(config);
  if (!isExecutableCommand(config.whisperCli)) {
    return notReady(kRecogniserPart,
                    "whisper-cli not found or not executable: " + config.whisperCli,
                    "build whisper.cpp there, or set " + std::string(kWhisperCliVariable) +
                        " to the path of whisper-cli");
  }
  if (!isRegularFile(config.whisperModel)) {
    return notReady(kRecogniserPart, "whisper model not found: " + config.whisperModel,
                    "download a ggml model there, or set " + std::string(kWhisperModelVariable) +
                        " to its path");
  }
  return ready(kRecogniserPart, config.whisperCli + " with the model " + config.whisperModel);
}

PartCheck checkChatServer(const LlmConfig& config) {
  const std::string url = redactedUrl(config.url);
  const std::string fix = "start the language-model server there, or set " +
                          std::string(kLlmUrlVariable) + " to its chat-completions endpoint";
  LLM client(config);
  const auto start = Clock::now();
  std::string reply;
  std::string failure;
  {
    const CapturedStreams captured;
    try {
      ChatHistory history;
      reply = client.chat(history, kQuestion);
    } catch (const std::runtime_error& error) {
      failure = oneLine(error.what());
    }
    if (failure.empty() && reply.empty()) failure = captured.firstErrorLine();
  }
  const std::string took = twoDecimals(secondsSince(start));
  if (!failure.empty()) return notReady(kChatPart, url + ": " + failure, fix);
  if (reply.empty()) {
    return notReady(kChatPart, url + " answered in " + took + " s without a reply",
                    "check the model the server runs and its log");
  }
  return ready(kChatPart,
               url + " answered in " + took + " s: \"" + oneLine(reply, kQuotedReplyBytes) + "\"");
}

PartCheck checkPiper(const TtsConfig& config) {
  if (!config.piperUrl.empty()) {
    const std::string url = redactedUrl(config.piperUrl);
    const std::string fix =
        "start piper's server there (sudo systemctl start piper-server), or "
        "unset " +
        std::string(kPiperUrlVariable) + " to use the piper command";
    CheckDir dir;
    if (dir.wav().empty()) {
      return notReady(kPiperPart, "cannot make a directory under /tmp", "make /tmp writable");
    }
    const auto start = Clock::now();
    bool spoken = false;
    std::string failure;
    {
      const CapturedStreams captured;
      spoken = synthesizeOnServer(config.piperUrl, kSpokenText, dir.wav(), kServerProbeSeconds);
      failure = captured.firstErrorLine();
    }
    if (!spoken) return notReady(kPiperPart, failure, fix);
    struct stat info {};
    const long long bytes = stat(dir.wav().c_str(), &info) == 0 ? info.st_size : 0;
    return ready(kPiperPart, url + " answered with a WAV file of " + std::to_string(bytes) +
                                 " bytes in " + twoDecimals(secondsSince(start)) + " s");
  }
  if (!isRegularFile(config.piperModel)) {
    return notReady(kPiperPart, "voice not found: " + config.piperModel,
                    "put the voice (its .onnx and .onnx.json) there, or set " +
                        std::string(kPiperVoiceVariable) + " to its path");
  }
  const std::string problem = piperLauncherProblem(config.piperCommand);
  if (!problem.empty()) {
    return notReady(kPiperPart, problem,
                    "install piper in a virtual environment and put its bin first on PATH");
  }
  return ready(kPiperPart, config.piperCommand + " with the voice " + config.piperModel);
}

PartCheck checkFfmpeg() {
  ChildRun run;
  run.argv = {kFfmpeg, "-version"};
  run.output = ChildStream::kCaptured;
  run.errors = ChildStream::kNull;
  // A version text longer than this is cut, which ends ffmpeg: its first
  // line is all the check takes.
  run.captureLimit = kFfmpegVersionBytes;
  run.timeLimit = kFfmpegLimit;
  const ChildResult result = runChild(run);
  const std::string fix = "install it: sudo apt-get install ffmpeg";
  if (result.end == ChildEnd::kNotStarted) {
    return notReady(kFfmpegPart, "ffmpeg not found on PATH", fix);
  }
  if (result.end != ChildEnd::kEnded && result.end != ChildEnd::kOverflowed) {
    return notReady(
        kFfmpegPart,
        "ffmpeg -version did not end within " + std::to_string(kFfmpegLimit.count() / 1000) + " s",
        fix);
  }
  std::string version = result.captured.substr(0, result.captured.find('\n'));
  version = version.substr(0, version.find(" Copyright"));
  if (version.empty()) return notReady(kFfmpegPart, "ffmpeg -version printed nothing", fix);
  return ready(kFfmpegPart, oneLine(version));
}

PartCheck checkInterface(const std::string& interfaceName) {
  if (interfaceName.empty()) {
    return notReady(kInterfacePart, "no interface named",
                    "name the one that faces the robot: talvane --check enp3s0");
  }
  const std::string address = findInterfaceIpv4(interfaceName);
  if (address.empty()) {
    return notReady(kInterfacePart, interfaceName + " has no IPv4 address, or is no interface",
                    "give it an address on the robot's network 192.168.123.0/24 (ip -br addr "
                    "lists the interfaces)");
  }
  return ready(kInterfacePart, interfaceName + " has " + address);
}

PartCheck checkMicStream(const std::string& micInterface, const SttConfig& config) {
  if (micInterface.empty()) return notReady(kMicPart, kNoInterface, kNameOneFirst);
  const std::string address = findInterfaceIpv4(micInterface);
  if (address.empty()) {
    return notReady(kMicPart, "not tried: " + micInterface + " has no IPv4 address",
                    "give it one first");
  }
  MicSocket mic;
  std::string error;
  if (!mic.open(error) || !mic.join(address, error)) {
    return notReady(kMicPart, error.empty() ? "cannot join on " + address : error,
                    "see that no other program holds UDP port " + std::to_string(kMicPort));
  }
  StreamSample sample;
  alignas(int16_t) unsigned char buffer[kMicReceiveBytes];
  const Clock::time_point waitEnd = Clock::now() + std::chrono::milliseconds(kStreamWaitMs);
  Clock::time_point first;
  int64_t leftMs = kStreamWaitMs;
  while (leftMs > 0) {
    const ssize_t received = mic.receiveWithin(buffer, leftMs);
    if (received < 0) break;
    const auto now = Clock::now();
    if (received >= 2) {
      const float level = rmsLevel(reinterpret_cast<const int16_t*>(buffer),
                                   static_cast<std::size_t>(received) / 2);
      sample.loudest = sample.datagrams == 0 ? level : std::max(sample.loudest, level);
      sample.quietest = sample.datagrams == 0 ? level : std::min(sample.quietest, level);
    }
    if (received >= 1) {
      if (sample.datagrams == 0) first = now;
      ++sample.datagrams;
      sample.bytes += received;
    }
    // Up to the first datagram the wait is kStreamWaitMs; from it on the
    // stream is listened to for kStreamListenMs.
    const auto end =
        sample.datagrams == 0 ? waitEnd : first + std::chrono::milliseconds(kStreamListenMs);
    leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  }
  if (sample.datagrams > 0) {
    sample.listenedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first).count();
  }
  return streamVerdict(micInterface, sample, config.vadThreshold);
}

PartCheck checkRobotAudio(const TtsConfig& config, const std::string& interfaceName) {
  if (interfaceName.empty()) {
    return notReady(kRobotPart, kNoInterface, kNameOneFirst);
  }
#ifdef VESPERIN_SIMULATED_ROBOT
  const std::string robot = "the simulated robot (this build has no vendor SDK)";
#else
  const std::string robot = "the robot's audio service";
#endif
  RobotAudio speech(config);
  bool connected = false;
  std::string failure;
  {
    const CapturedStreams captured;
    connected = speech.init(interfaceName);
    failure = captured.firstErrorLine();
  }
  if (!connected || !failure.empty()) {
    return notReady(kRobotPart, failure.empty() ? robot + " did not answer" : failure,
                    "switch the robot on and see that " + interfaceName + " faces it");
  }
  return ready(kRobotPart, robot + " answered on " + interfaceName + ", volume set to " +
                               std::to_string(config.volume & 0xFF));
}

int runReadinessCheck(const VoiceNodeSetup& setup, const std::string& interfaceName,
                      const std::string& micInterface, std::ostream& out) {
  const ConversationConfig& config = setup.config;
  std::vector<PartCheck> checks;
  const auto add = [&checks, &out](PartCheck check) {
    out << checkLine(check) << std::flush;
    checks.push_back(std::move(check));
  };
  out << kHeading << (interfaceName.empty() ? kHeadingNoInterface : kHeadingOn + interfaceName)
      << ":\n";
  for (const std::string& error : setup.errors) add(notReady(kSettingsPart, error, kSettingsFix));
  add(checkRecogniser(config.stt));
  add(checkChatServer(config.llm));
  add(checkPiper(config.tts));
  add(checkFfmpeg());
  add(checkInterface(interfaceName));
  add(checkMicStream(micInterface, config.stt));
  add(checkRobotAudio(config.tts, interfaceName));
  out << summaryLine(checks);
  return readinessStatus(checks);
}

std::string serversNotAnsweringLine(const ConversationConfig& config,
                                    const std::string& interfaceName) {
  std::vector<std::pair<std::string, std::string>> servers = {{"the chat server", config.llm.url}};
  if (!config.tts.piperUrl.empty()) servers.emplace_back("piper's server", config.tts.piperUrl);
  std::string silent;
  for (const auto& [name, url] : servers) {
    HttpExchange exchange(url, {kConnectSeconds, kConnectSeconds, 0});
    exchange.connectOnly();
    const ExchangeOutcome outcome = exchange.perform();
    if (outcome.verdict == ExchangeVerdict::kDone) continue;
    silent += (silent.empty() ? "" : "; ") + name + " at " + redactedUrl(url) + " (" +
              outcome.transferText + ")";
  }
  if (silent.empty()) return "";
  return "Not answering yet: " + silent +
         "; starting anyway, each turn tries again (talvane "
         "--check " +
         interfaceName + " tries every part)\n";
}

}  // namespace vesperin
