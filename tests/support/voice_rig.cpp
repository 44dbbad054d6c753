#include "voice_rig.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "base/config.hpp"

namespace vesperin::test {
namespace {

using namespace std::chrono_literals;

// The ffmpeg shim below strips the literal "/tmp/rig/bin:" from the front of PATH, so this path
// must stay equal to that text and launch() must keep it first. Otherwise the shim would find
// itself again and exec itself without end.
const std::string kBinDir = kRigDir + "/bin";
const std::string kPythonDir = kRigDir + "/py";
const std::string kArmDir = kRigDir + "/arm";
constexpr const char* kStandIns = VESPERIN_SOURCE_DIR "/stand-ins";

// ffmpeg is real here, so it has no stand-in: this shim in front of it on
// PATH only adds the one-shot fault switch of the stand-ins, and otherwise
// runs the real ffmpeg found after the shim's directory.
constexpr const char* kFfmpegShim = R"(#!/bin/sh
arm=$VESPERIN_STANDIN_ARM_DIR/ffmpeg
if [ -n "$VESPERIN_STANDIN_ARM_DIR" ] && [ -e "$arm" ]; then
  mode=$(cat "$arm"); rm -f "$arm"
  if [ "$mode" = sleep ]; then exec sleep 60; fi
  exit 1
fi
PATH=${PATH#/tmp/rig/bin:} exec ffmpeg "$@"
)";

// The inner block closes the stream, and so flushes it, before the function returns, so a program
// started next reads the whole content. The chmod sets the mode whatever the umask is, which the
// executable shim relies on.
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  chmod(path.c_str(), mode);
}

int portOf(const std::string& url) {
  const std::string host = "127.0.0.1:";
  const std::size_t at = url.find(host);
  if (at == std::string::npos) throw std::runtime_error("no port in " + url);
  return std::stoi(url.substr(at + host.size()));
}

std::string chatUrl(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

ScriptedAnswer replyWith(const std::string& text) {
  return {200, ChatServer::completionBody(text), 0};
}

VoiceRig::VoiceRig(const std::vector<ScriptedAnswer>& script, Voice spoken) : voice(spoken) {
  if (!inRobotNet()) throw std::runtime_error("the voice rig needs the private robot network");
  std::filesystem::remove_all(kRigDir);
  for (const auto& dir : {kRigDir, kBinDir, kPythonDir, kArmDir}) {
    std::filesystem::create_directories(dir);
  }
  writeFile(kBinDir + "/ffmpeg", kFfmpegShim, 0755);
  // The piper module of stand-ins/, through a link the rig can take away.
  std::filesystem::create_symlink(std::string(kStandIns) + "/piper/piper", kPythonDir + "/piper");
  // The node starts piper as "python3 -m piper" through PATH. A link to the
  // interpreter itself skips any launcher script in between (a version
  // manager's shim), which would cost more than the whole synthesis.
  ChildProcess python({"python3", "-c", "import sys; print(sys.executable)"});
  if (test::exitCode(python.wait(20s)) != 0) throw std::runtime_error("python3 does not run");
  std::filesystem::create_symlink(python.out().substr(0, python.out().find('\n')),
                                  kBinDir + "/python3");
  // The model begins with ggml's mark, as a whisper.cpp model does; the
  // voice has its settings beside it, as a piper voice does. The stand-ins
  // read neither.
  writeFile(model(), "lmgg");
  writeFile(kDefaultPiperModel, "");
  writeFile(kDefaultPiperModel + ".json", "{}");
  chatServer = std::make_unique<ChatServer>(script);
  chatPort = portOf(chatServer->url());
}

// The node goes first, so it never runs on against a room that has ended. The chat server is a
// member and outlives both, as members are destroyed after this body. The blockers are plain
// descriptors that nothing else would close.
VoiceRig::~VoiceRig() {
  nodeProcess.reset();
  robotRoom.reset();
  unblockChatPort();
}

RobotRoom& VoiceRig::startRoom(const RoomSetup& setup) {
  robotRoom = std::make_unique<RobotRoom>(setup);
  return *robotRoom;
}

void VoiceRig::startNode(const std::map<std::string, std::string>& env) {
  launchNode(env);
  if (!nodeProcess->waitForStdout(kListening, 20s)) {
    throw std::runtime_error("the node did not start listening:\n" + nodeProcess->out() +
                             nodeProcess->err());
  }
}

void VoiceRig::launchNode(const std::map<std::string, std::string>& env) {
  nodeProcess = launch({nodeInterface(), recogniser(), model(), chatUrl(chatPort)}, env);
}

std::unique_ptr<ChildProcess> VoiceRig::launch(const std::vector<std::string>& args,
                                               const std::map<std::string, std::string>& env,
                                               const std::vector<std::string>& wrapper) const {
  const char* path = std::getenv("PATH");
  std::map<std::string, std::string> all = {
      {"PATH", kBinDir + ":" + (path ? path : "/usr/bin:/bin")},
      {"PYTHONPATH", kPythonDir},
      {"PYTHONDONTWRITEBYTECODE", "1"},
      {"VESPERIN_STANDIN_TRANSCRIPT", kRigTranscript},
      {"VESPERIN_STANDIN_ARM_DIR", kArmDir},
      {"VESPERIN_STANDIN_VOICE", voice == Voice::kTone ? "tone" : ""},
      {"R1_NETWORK_INTERFACE", ""},
      {"R1_SIM_SPEAKER", ""},
  };
  if (robotRoom) {
    for (const auto& [name, value] : robotRoom->nodeEnvironment()) all[name] = value;
  }
  for (const auto& [name, value] : env) all[name] = value;
  std::vector<std::string> argv = wrapper;
  argv.push_back(VESPERIN_TALVANE);
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(argv, all);
}

// Both are computed on each call from constants that are initialised before
// any global of a test that includes the header, so tests may keep them in
// globals of their own.
std::string VoiceRig::recogniser() { return std::string(kStandIns) + "/whisper-cli"; }

std::string VoiceRig::model() { return kRigDir + "/ggml-test.bin"; }

void VoiceRig::arm(const std::string& program, const std::string& mode) {
  writeFile(kArmDir + "/" + program, mode);
}

// The sign of a start is that the arm file has gone, so arm() must come first: with no file there,
// this returns true at once. The file is checked before the deadline and the node, so a start seen
// late still counts.
bool VoiceRig::waitUntilRunning(const std::string& program, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (access((kArmDir + "/" + program).c_str(), F_OK) == 0) {
    if (std::chrono::steady_clock::now() > deadline || !nodeProcess->runsFor(5ms)) return false;
  }
  return true;
}

// The new server is built before the assignment destroys an old one, so stopServer() has to come
// first for the port to be free.
void VoiceRig::startServer(const std::vector<ScriptedAnswer>& script) {
  chatServer = std::make_unique<ChatServer>(script, chatPort);
}

void VoiceRig::blockChatPort() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  // Each descriptor is recorded as soon as it exists, so unblockChatPort() or the destructor
  // closes it even when a later step throws.
  blockers.push_back(listener);
  const int reuse = 1;
  // Lets the bind succeed while connections of the stopped server still linger in TIME_WAIT.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address = loopback(chatPort);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 0) != 0) {
    throw std::runtime_error("cannot listen on the chat port");
  }
  // With a backlog of 0 one waiting connection fills the accept queue; the
  // kernel then drops every further handshake, so the client keeps retrying.
  const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  blockers.push_back(filler);
  connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // The non-blocking connect returns before the handshake is done; the socket turns writable once
  // it is. Only then is the queue full, so this waits up to 5 s for it.
  pollfd connected{filler, POLLOUT, 0};
  if (poll(&connected, 1, 5000) != 1) throw std::runtime_error("cannot fill the chat port");
}

void VoiceRig::unblockChatPort() {
  for (const int fd : blockers) close(fd);
  blockers.clear();
}

// Renames the link only, so the module in the source tree stays untouched. Calls must alternate
// with restorePiper(): a second one in a row throws, as the link is no longer there.
void VoiceRig::hidePiper() {
  std::filesystem::rename(kPythonDir + "/piper", kRigDir + "/piper-hidden");
}

void VoiceRig::restorePiper() {
  std::filesystem::rename(kRigDir + "/piper-hidden", kPythonDir + "/piper");
}

std::vector<uint8_t> VoiceRig::datagram(std::size_t bytes, bool loud) {
  std::vector<uint8_t> data(bytes, 0);
  if (loud) {
    // A square wave of amplitude 3000, far above the detector's threshold.
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
      // The sign flips every 32 bytes, which is 16 samples, so one period takes 32 samples, or 500
      // Hz at 16 kHz. Samples go out low byte first: -3000 is 0xF448 and becomes 0x48, 0xF4.
      const int16_t sample = (i / 32) % 2 == 0 ? 3000 : -3000;
      data[i] = static_cast<uint8_t>(sample & 0xFF);
      data[i + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
    }
  }
  return data;
}

std::string VoiceRig::utteranceFile() { return kRigDir + "/utterance.wav"; }

std::optional<robot_sim::RoomEvent> VoiceRig::utter() {
  const std::vector<uint8_t> loud = datagram(1024, true);
  const std::vector<uint8_t> quiet = datagram(1024, false);
  if (robotRoom) {
    // Written on first use and reused for the rig's lifetime; the next rig's constructor clears it
    // away with the directory.
    if (access(utteranceFile().c_str(), F_OK) != 0) {
      std::vector<int16_t> samples;
      // 37 parts of 512 samples make 18944 samples, 1.184 s at 16 kHz: 0.256 s loud, then 0.928 s
      // quiet. The counts must match the direct path below and kUtteranceRecorded.
      for (int i = 0; i < 37; ++i) {
        const std::vector<uint8_t>& part = i < 8 ? loud : quiet;
        for (std::size_t b = 0; b + 1 < part.size(); b += 2) {
          samples.push_back(static_cast<int16_t>(part[b] | (part[b + 1] << 8)));
        }
      }
      writeWavFile(utteranceFile(), samples);
    }
    return robotRoom->say(utteranceFile());
  }
  for (int i = 0; i < 8; ++i) send(loud);
  for (int i = 0; i < 29; ++i) send(quiet);
  return std::nullopt;
}

void VoiceRig::send(const std::vector<uint8_t>& datagram) {
  // A second sender would mix its datagrams into the room's stream.
  if (robotRoom) throw std::logic_error("in a room, the room sends the microphone stream");
  mic.send(datagram);
}

std::string VoiceRig::nodeLog() {
  nodeProcess->readAvailable();
  return "standard output:\n" + nodeProcess->out() + "standard error:\n" + nodeProcess->err();
}

// Counts only in output already read from the pipe. The search moves on by one character, so
// overlapping matches count too: "aa" stands twice in "aaa".
std::size_t VoiceRig::countOut(const std::string& text) const {
  const std::string& out = nodeProcess->out();
  std::size_t n = 0;
  for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
  return n;
}

// `times` is a total since the node started, not a number of new matches: after two finished
// replies, waiting for the third takes 3.
bool VoiceRig::waitForOut(const std::string& text, std::size_t times,
                          std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (countOut(text) < times) {
    // The room's log is a pipe too: read on, so the room never waits on it.
    if (robotRoom) robotRoom->process().readAvailable();
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The node may print the text and end within the same 5 ms, so its last output is counted once
    // more before giving up.
    if (!nodeProcess->runsFor(5ms)) return countOut(text) >= times;
  }
  return true;
}

bool VoiceRig::waitForErr(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (nodeProcess->err() != text) {
    // Standard error only grows: once it is no beginning of the text, it
    // never becomes the text.
    const std::string& err = nodeProcess->err();
    // While waiting for "ab", the output "a" keeps the wait going, but "ax" or "abc" fails at once
    // instead of using up the limit.
    if (err.size() > text.size() || text.compare(0, err.size(), err) != 0) return false;
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!nodeProcess->runsFor(5ms)) return nodeProcess->err() == text;
  }
  return true;
}

namespace {

// A "Name:   value kB" field of /proc/PID/status, or -1.
long statusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // stol skips the blanks after the name and stops before the unit, so "VmRSS:   5120 kB" gives
    // 5120.
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
  }
  return -1;
}

}  // namespace

long VoiceRig::residentKiB() const { return statusField(nodeProcess->pid(), "VmRSS:"); }

long VoiceRig::peakResidentKiB() const { return statusField(nodeProcess->pid(), "VmHWM:"); }

double VoiceRig::cpuSeconds() const {
  std::ifstream statFile("/proc/" + std::to_string(nodeProcess->pid()) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The fields after the command name, which ends with the last ')': state
  // is field 3, utime and stime are fields 14 and 15.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number >= 14) ticks += std::stol(field);
  }
  // utime and stime count clock ticks: 150 and 50 at 100 ticks a second make 2.0 s.
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::size_t VoiceRig::openDescriptors() const {
  const std::string dir = "/proc/" + std::to_string(nodeProcess->pid()) + "/fd";
  // The iterator's own descriptor belongs to the test process, so it does not add to the node's
  // count. Throws when the folder cannot be opened.
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator{}));
}

std::vector<std::string> listTree(const std::string& dir, const std::set<std::string>& passedOver) {
  std::vector<std::string> paths;
  for (auto entry = std::filesystem::recursive_directory_iterator(dir);
       entry != std::filesystem::recursive_directory_iterator(); ++entry) {
    paths.push_back(entry->path().string());
    // Depth 0 means directly under `dir`. Paths are compared as text, so `passedOver` must spell
    // them with the same prefix as `dir`: for "/tmp", the entry "/tmp/rig" is listed and nothing
    // below it.
    if (entry.depth() == 0 && passedOver.count(entry->path().string()) != 0) {
      entry.disable_recursion_pending();
    }
  }
  // Directory order is unspecified; sorting lets two listings be compared directly.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace vesperin::test
