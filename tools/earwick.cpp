// earwick, the microphone test program: records five seconds of the robot's
// microphone stream on a named interface into /tmp/r1_raw_test.wav, to check
// that the stream reaches this computer. When nothing arrives for a few
// seconds it says what to check, and it waits a minute for the stream before
// it gives up.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/error_line.hpp"
#include "fresh_file.hpp"
#include "interface.hpp"
#include "line_output.hpp"
#include "mic_socket.hpp"
#include "mic_stream.hpp"
#include "pcm_format.hpp"
#include "program_version.hpp"
#include "stream_hint.hpp"
#include "wav.hpp"

namespace {

constexpr int kTargetBytes = 5 * vesperin::kPcmBytesPerSecond;  // five seconds
constexpr const char* kOutputPath = "/tmp/r1_raw_test.wav";

// "Usage: PROGRAM <interface>", PROGRAM the name earwick was invoked as.
constexpr const char* kUsageStart = "Usage: ";
constexpr const char* kUsageEnd = " <interface>\n";
constexpr const char* kAbout =
    "\nRecords five seconds of the robot's microphone stream on <interface> into\n"
    "/tmp/r1_raw_test.wav, to check that the stream reaches this computer.\n"
    "\nOptions:\n"
    "  -h, --help    print this text and exit\n"
    "  --version     print the version and exit\n";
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
constexpr const char* kReceiveCall = "recvfrom: ";
constexpr const char* kNoAddress = "earwick: ";
constexpr const char* kNoAddressEnd =
    " has no IPv4 address (no such interface, or none given to it: ip -br addr lists them); "
    "the group is joined on the interface the system chooses\n";
constexpr const char* kGaveUp = "earwick: nothing has arrived for ";
constexpr const char* kGaveUpEnd = " s, giving up";
constexpr const char* kGaveUpWithPart = " with ";
constexpr const char* kGaveUpWithPartEnd = " of 160000 bytes received";
constexpr const char* kNothingReceived = "; nothing was received\n";

// Without a datagram for this long, the likely causes are shown, as purl
// shows them; the stream may still come (a robot waking, a route added in
// another terminal), so the recording waits on.
constexpr int kHintAfterSeconds = 3;
// Without a datagram for this long earwick gives up: long enough to switch
// the robot on or mend the network after the hint, short enough that a
// script running earwick never hangs.
constexpr int kGiveUpAfterSeconds = 60;
constexpr int64_t kMsPerSecond = 1000;

// The usage line for the program invoked as `program` (argv[0]), shown on
// one line with its control bytes escaped.
std::string usage(const char* program) {
  return kUsageStart + vesperin::oneLine(program == nullptr ? "earwick" : program) + kUsageEnd;
}

}  // namespace

int main(int argc, char** argv) {
  vesperin::makeOutputLineBuffered();
  const std::string kUsage = usage(argc > 0 ? argv[0] : nullptr);
  // Help is asked for wherever it stands, and wins over the version, which
  // is asked for the same way; neither is ever taken as an interface name.
  bool versionAsked = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage << kAbout;
      return 0;
    }
    versionAsked = versionAsked || arg == vesperin::kVersionOption;
  }
  if (versionAsked) {
    std::cout << vesperin::versionLine("earwick");
    return 0;
  }
  // An interface name never begins with '-'.
  if (argc >= 2 && argv[1][0] == '-') {
    std::cerr << kUnknownOption << vesperin::oneLine(argv[1]) << kUnknownOptionEnd << kUsage;
    return 2;
  }
  if (argc != 2) {
    std::cerr << kUsage;
    return 1;
  }
  const std::string interfaceName = argv[1];
  // The name as it is shown: outside text, on one line and escaped.
  const std::string shownName = vesperin::oneLine(interfaceName);
  // An interface without an IPv4 address is reported, and the group is then
  // joined on the interface the system chooses: the stream may still come.
  const std::string localIp = vesperin::findInterfaceIpv4(interfaceName);
  std::cout << kInterfaceLine << shownName << "\n";
  std::cout << kLocalIpLine << localIp << "\n";
  if (localIp.empty()) std::cerr << kNoAddress << shownName << kNoAddressEnd;

  // Failures are reported in perror's form, "call: reason".
  vesperin::MicSocket mic;
  std::string error;
  const auto fail = [&mic]() {
    std::cerr << mic.failedStep() << ": " << std::strerror(mic.failedErrno()) << "\n";
    return 1;
  };
  if (!mic.open(error)) return fail();
  if (!mic.join(localIp.empty() ? kAnyAddress : localIp, error)) return fail();
  std::vector<int16_t> samples;
  samples.reserve(kTargetBytes / vesperin::kPcmBytesPerSample);
  std::cout << kSpeak;

  int16_t buffer[vesperin::kMicReceiveBytes / vesperin::kPcmBytesPerSample];
  int received = 0;
  // Seconds since the last datagram (or the join), counted in whole waits.
  int quietSeconds = 0;
  bool hintShown = false;
  for (;;) {
    const ssize_t n = mic.receiveWithin(buffer, kMsPerSecond);
    if (n == vesperin::MicSocket::kNoneInTime) {
      ++quietSeconds;
      if (quietSeconds >= kHintAfterSeconds && !hintShown) {
        // The hint starts on a line of its own, below the progress line.
        if (received > 0) std::cout << "\n";
        std::cerr << vesperin::nothingArrivedHint(shownName, received > 0, kHintAfterSeconds);
        hintShown = true;
      }
      if (quietSeconds >= kGiveUpAfterSeconds) break;
      continue;
    }
    if (n == vesperin::MicSocket::kReceiveFailed) {
      // Only a broken socket fails a receive; trying again would spin.
      std::cerr << kReceiveCall << std::strerror(errno) << "\n";
      return 1;
    }
    if (n < 1) continue;
    quietSeconds = 0;
    hintShown = false;
    // An odd trailing byte is counted but cannot form a sample.
    samples.insert(samples.end(), buffer, buffer + n / vesperin::kPcmBytesPerSample);
    received += static_cast<int>(n);
    std::cout << "\r" << received << kBytesOf << kTargetBytes << kBytes << std::flush;
    if (received >= kTargetBytes) break;
  }
  const bool complete = received >= kTargetBytes;
  if (complete || !hintShown) std::cout << "\n";
  if (!complete) {
    std::cerr << kGaveUp << kGiveUpAfterSeconds << kGaveUpEnd;
    if (received == 0) {
      std::cerr << kNothingReceived;
      return 1;
    }
    std::cerr << kGaveUpWithPart << received << kGaveUpWithPartEnd << "\n";
  }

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
  // What came of a stream that stopped is kept, but the test did not pass.
  return complete ? 0 : 1;
}
