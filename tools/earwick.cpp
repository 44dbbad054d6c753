// earwick, the microphone test program: records five seconds of the robot's
// microphone stream on a named interface into /tmp/r1_raw_test.wav, to check
// that the stream reaches this computer.
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fresh_file.hpp"
#include "interface.hpp"
#include "line_output.hpp"
#include "mic_socket.hpp"
#include "mic_stream.hpp"
#include "pcm_format.hpp"
#include "wav.hpp"

namespace {

constexpr int kTargetBytes = 5 * vesperin::kPcmBytesPerSecond;  // five seconds
constexpr const char* kOutputPath = "/tmp/r1_raw_test.wav";

constexpr const char* kUsage = "Usage: earwick <interface>\n";
constexpr const char* kAbout =
    "\nRecords five seconds of the robot's microphone stream on <interface> into\n"
    "/tmp/r1_raw_test.wav, to check that the stream reaches this computer.\n"
    "\nOptions:\n"
    "  -h, --help    print this text and exit\n";
constexpr const char* kUnknownOption = "earwick: unknown option '";
constexpr const char* kUnknownOptionEnd = "'\n";
constexpr const char* kInterfaceLine = "Interface: ";
constexpr const char* kLocalIpLine = "Local IP: ";
constexpr const char* kSpeak = "\nSpeak for 5 seconds...\n";
constexpr const char* kBytesOf = " / ";
constexpr const char* kBytes = " bytes";
constexpr const char* kWritten = "Written ";
constexpr const char* kCannotWrite = "Cannot write ";
constexpr const char* kAnyAddress = "0.0.0.0";

}  // namespace

int main(int argc, char** argv) {
  vesperin::makeOutputLineBuffered();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage << kAbout;
      return 0;
    }
  }
  // An interface name never begins with '-'.
  if (argc >= 2 && argv[1][0] == '-') {
    std::cerr << kUnknownOption << argv[1] << kUnknownOptionEnd << kUsage;
    return 2;
  }
  if (argc != 2) {
    std::cerr << kUsage;
    return 1;
  }
  const std::string interfaceName = argv[1];
  // An interface without an IPv4 address is no error here: the group is then
  // joined on the interface the system chooses.
  const std::string localIp = vesperin::findInterfaceIpv4(interfaceName);
  std::cout << kInterfaceLine << interfaceName << "\n";
  std::cout << kLocalIpLine << localIp << "\n";

  // Failures are reported in perror's form, "call: reason".
  vesperin::MicSocket mic;
  std::string error;
  const auto fail = [&mic]() {
    std::cerr << mic.failedStep() << ": " << std::strerror(mic.failedErrno()) << "\n";
    return 1;
  };
  if (!mic.open(error)) return fail();
  if (!mic.join(localIp.empty() ? kAnyAddress : localIp, error)) return fail();
  const int sock = mic.descriptor();

  std::vector<int16_t> samples;
  samples.reserve(kTargetBytes / vesperin::kPcmBytesPerSample);
  std::cout << kSpeak;

  int16_t buffer[vesperin::kMicReceiveBytes / vesperin::kPcmBytesPerSample];
  int received = 0;
  for (;;) {
    const ssize_t n = recvfrom(sock, buffer, sizeof buffer, 0, nullptr, nullptr);
    if (n < 1) continue;
    // An odd trailing byte is counted but cannot form a sample.
    samples.insert(samples.end(), buffer, buffer + n / vesperin::kPcmBytesPerSample);
    received += static_cast<int>(n);
    std::cout << "\r" << received << kBytesOf << kTargetBytes << kBytes << std::flush;
    if (received >= kTargetBytes) break;
  }
  std::cout << "\n";

  mic.leave();

  std::ostringstream wav(std::ios::binary);
  vesperin::writeWavPcm16(wav, samples);
  // Never through a link planted at the fixed name; a failed write leaves no
  // partial file behind.
  if (!vesperin::writeFreshFile(kOutputPath, wav.str())) {
    std::cerr << kCannotWrite << kOutputPath << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  std::cout << kWritten << kOutputPath << "\n";
  return 0;
}
