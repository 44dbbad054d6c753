// rillet, the microphone stream sender: plays a WAV file, or raw PCM from
// standard input, into the robot's microphone multicast group the way the
// robot streams its microphone, so the voice node can be tried and tested
// without a robot. Paced in real time (or a multiple of it); ends by itself
// when the audio and the trailing silence have been sent.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "audio_file.hpp"
#include "interface.hpp"
#include "line_output.hpp"
#include "mic_socket.hpp"
#include "mic_stream.hpp"
#include "option_split.hpp"
#include "pcm_format.hpp"
#include "program_version.hpp"
#include "rillet_options.hpp"
#include "stream_pacing.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

constexpr const char* kProgram = "rillet";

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

int run(const std::vector<std::string>& args) {
  RilletOptions options;
  const std::string problem = parseRilletOptions(args, options);
  if (options.unknownOption) {
    fail(problem);
    std::cerr << rilletUsage(kProgram);
    return kUnknownOptionStatus;
  }
  if (!problem.empty()) return fail(problem + kTryHelp + kProgram + kTryHelpEnd);
  if (options.help) {
    std::cout << rilletUsage(kProgram);
    return 0;
  }
  if (options.version) {
    std::cout << versionLine(kProgram);
    return 0;
  }

  const std::string localIp = findInterfaceIpv4(options.interfaceName);
  if (localIp.empty()) return fail(kNoIpv4 + options.interfaceName + "'");

  std::string error;
  const bool fromStdin = options.source == kStdinSource;
  std::vector<uint8_t> pcm;
  if (!fromStdin && !loadStreamPcm(options.source, pcm, error)) return fail(error);

  MicGroupSender sender;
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
  uint64_t silence = static_cast<uint64_t>(std::llround(options.silenceSeconds * kPcmSampleRate)) *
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
