// rillet, the microphone stream sender: plays a WAV file, or raw PCM from
// standard input, into the robot's microphone multicast group the way the
// robot streams its microphone, so the voice node can be tried and tested
// without a robot. Paced in real time (or a multiple of it); ends by itself
// when the audio and the trailing silence have been sent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "interface.hpp"
#include "line_output.hpp"
#include "mic_stream.hpp"
#include "pcm_format.hpp"
#include "rillet_options.hpp"
#include "stream_pacing.hpp"
#include "wav.hpp"

extern char** environ;

namespace vesperin {
namespace {

constexpr const char* kProgram = "rillet";

constexpr const char* kPipeFailed = "pipe failed: ";
constexpr const char* kCannotRunFfmpeg = "cannot run ffmpeg: ";
constexpr const char* kCannotConvert = "ffmpeg could not convert ";
constexpr const char* kCannotOpen = "cannot open ";
constexpr const char* kSocketFailed = "socket() failed: ";
constexpr const char* kMulticastIfFailed = "IP_MULTICAST_IF failed: ";
constexpr const char* kMulticastLoopFailed = "IP_MULTICAST_LOOP failed: ";
constexpr const char* kSendFailed = "sendto failed: ";
constexpr const char* kTryHelp = "\nTry '";
constexpr const char* kTryHelpEnd = " --help'.";
constexpr const char* kNoIpv4 = "no IPv4 address for interface '";
constexpr const char* kCannotReadStdin = "cannot read standard input: ";
constexpr const char* kStandardInput = "standard input";
// "Sending SOURCE to GROUP:PORT via INTERFACE (IP)"
constexpr const char* kSending = "Sending ";
constexpr const char* kTo = " to ";
constexpr const char* kVia = " via ";
// "Sent N bytes in M datagrams"
constexpr const char* kSent = "Sent ";
constexpr const char* kBytesIn = " bytes in ";
constexpr const char* kDatagrams = " datagrams\n";

int fail(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\n";
  return 1;
}

std::string systemText() { return std::strerror(errno); }

// Reads until `bytes` bytes are in, the input ends or reading fails. Returns
// the count read (short only at the end), or -1.
ssize_t readFull(int fd, unsigned char* buffer, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = read(fd, buffer + done, bytes - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Converts any audio file ffmpeg reads into the stream's format. ffmpeg is
// started without a shell and the path goes behind the "file:" protocol, so
// no file name can change the command or make ffmpeg read from elsewhere.
bool convertWithFfmpeg(const std::string& path, std::vector<uint8_t>& pcm, std::string& error) {
  const std::vector<std::string> args = {
      "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i",  "file:" + path, "-f",
      "s16le",  "-acodec",  "pcm_s16le",    "-ac",       std::to_string(kPcmChannels),
      "-ar",    std::to_string(kPcmSampleRate), "pipe:1"};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = kPipeFailed + systemText();
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    error = std::string(kCannotRunFfmpeg) + std::strerror(spawned);
    return false;
  }

  unsigned char buffer[65536];
  for (;;) {
    const ssize_t n = readFull(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    pcm.insert(pcm.end(), buffer, buffer + n);
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = kCannotConvert + path;
    return false;
  }
  return true;
}

// Swallows everything written to it.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

// Loads the PCM to send from a WAV file: as it is when it is already 16 kHz
// mono 16-bit, else converted with ffmpeg.
bool loadWav(const std::string& path, std::vector<uint8_t>& pcm, std::string& error) {
  if (!std::ifstream(path, std::ios::binary)) {
    error = kCannotOpen + path + ": " + systemText();
    return false;
  }
  // The reader's complaints about other formats are no error here (ffmpeg
  // takes those files), so they are kept off the terminal.
  NullBuffer quiet;
  std::streambuf* const saved = std::cerr.rdbuf(&quiet);
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  bool direct = false;
  try {
    direct = readWavPcm(path, pcm, rate, channels, bits) && rate == kPcmSampleRate;
  } catch (...) {
    std::cerr.rdbuf(saved);
    throw;
  }
  std::cerr.rdbuf(saved);
  if (direct) return true;
  pcm.clear();
  return convertWithFfmpeg(path, pcm, error);
}

// A UDP socket that sends to the microphone group out of one interface.
class GroupSender {
 public:
  GroupSender() = default;
  ~GroupSender() {
    if (sock >= 0) close(sock);
  }
  GroupSender(const GroupSender&) = delete;
  GroupSender& operator=(const GroupSender&) = delete;

  bool open(const std::string& localIp, bool loop, std::string& error) {
    sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
      error = kSocketFailed + systemText();
      return false;
    }
    in_addr local{};
    inet_pton(AF_INET, localIp.c_str(), &local);
    if (setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) != 0) {
      error = kMulticastIfFailed + systemText();
      return false;
    }
    const unsigned char loopBack = loop ? 1 : 0;
    if (setsockopt(sock, IPPROTO_IP, IP_MULTICAST_LOOP, &loopBack, sizeof loopBack) != 0) {
      error = kMulticastLoopFailed + systemText();
      return false;
    }
    group.sin_family = AF_INET;
    group.sin_port = htons(kMicPort);
    inet_pton(AF_INET, kMicGroup, &group.sin_addr);
    return true;
  }

  bool send(const unsigned char* data, std::size_t bytes, std::string& error) {
    if (sendto(sock, data, bytes, 0, reinterpret_cast<const sockaddr*>(&group), sizeof group) <
        0) {
      error = kSendFailed + systemText();
      return false;
    }
    return true;
  }

 private:
  int sock = -1;
  sockaddr_in group{};
};

int run(const std::vector<std::string>& args) {
  RilletOptions options;
  const std::string problem = parseRilletOptions(args, options);
  if (!problem.empty()) {
    return fail(problem + kTryHelp + kProgram + kTryHelpEnd);
  }
  if (options.help) {
    std::cout << rilletUsage(kProgram);
    return 0;
  }

  const std::string localIp = findInterfaceIpv4(options.interfaceName);
  if (localIp.empty()) return fail(kNoIpv4 + options.interfaceName + "'");

  std::string error;
  const bool fromStdin = options.source == kStdinSource;
  std::vector<uint8_t> pcm;
  if (!fromStdin && !loadWav(options.source, pcm, error)) return fail(error);

  GroupSender sender;
  if (!sender.open(localIp, options.loop, error)) return fail(error);

  // The audio comes from memory, or straight from standard input as it
  // arrives (a live microphone through ffmpeg, for example).
  std::size_t offset = 0;
  const std::function<ssize_t(unsigned char*, std::size_t)> nextAudio =
      [&](unsigned char* buffer, std::size_t bytes) -> ssize_t {
    if (fromStdin) return readFull(STDIN_FILENO, buffer, bytes);
    const std::size_t n = std::min(bytes, pcm.size() - offset);
    std::memcpy(buffer, pcm.data() + offset, n);
    offset += n;
    return static_cast<ssize_t>(n);
  };

  std::cout << kSending << (fromStdin ? std::string(kStandardInput) : options.source) << kTo
            << kMicGroup << ":" << kMicPort << kVia << options.interfaceName << " (" << localIp
            << ")\n";

  const auto start = std::chrono::steady_clock::now();
  uint64_t datagrams = 0;
  uint64_t bytesSent = 0;
  std::vector<unsigned char> buffer(options.datagramBytes);
  auto sendPaced = [&](std::size_t bytes) {
    std::this_thread::sleep_until(start + dueTime(datagrams, bytesSent, options.speed));
    if (!sender.send(buffer.data(), bytes, error)) return false;
    ++datagrams;
    bytesSent += bytes;
    return true;
  };

  for (;;) {
    const ssize_t n = nextAudio(buffer.data(), buffer.size());
    if (n < 0) return fail(kCannotReadStdin + systemText());
    // A receiver drops odd datagrams whole, so a stray last byte is not sent.
    const std::size_t even = static_cast<std::size_t>(n) & ~std::size_t{1};
    if (even == 0) break;
    if (!sendPaced(even)) return fail(error);
  }

  std::fill(buffer.begin(), buffer.end(), 0);
  uint64_t silence =
      static_cast<uint64_t>(std::llround(options.silenceSeconds * kPcmSampleRate)) *
      kPcmBytesPerSample;
  while (silence > 0) {
    const std::size_t bytes = static_cast<std::size_t>(std::min<uint64_t>(silence, buffer.size()));
    if (!sendPaced(bytes)) return fail(error);
    silence -= bytes;
  }

  std::cout << kSent << bytesSent << kBytesIn << datagrams << kDatagrams;
  return 0;
}

}  // namespace
}  // namespace vesperin

int main(int argc, char** argv) {
  vesperin::makeOutputLineBuffered();
  return vesperin::run(std::vector<std::string>(argv + 1, argv + argc));
}
