#include "stt.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <utility>

#include "interface.hpp"
#include "mic_stream.hpp"
#include "pcm_format.hpp"
#include "recognition_server.hpp"
#include "shell_quote.hpp"
#include "stop_request.hpp"
#include "utterance_detector.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

constexpr const char* kInterfaceVariable = "R1_NETWORK_INTERFACE";
constexpr const char* kInterfaceNotSet =
    "R1_NETWORK_INTERFACE is not set\n"
    "Example:\n"
    "  export R1_NETWORK_INTERFACE=enp3s0\n";
constexpr const char* kNoIpv4For = "Could not find IPv4 address for ";
constexpr const char* kSocketFailed = "socket() failed: ";
constexpr const char* kReuseFailed = "SO_REUSEADDR failed: ";
constexpr const char* kBindFailed = "bind() failed: ";
constexpr const char* kJoinFailed = "IP_ADD_MEMBERSHIP failed: ";

constexpr const char* kListening = "\nListening...\n";
constexpr const char* kCannotOpenWav = "Cannot open WAV file: ";
constexpr const char* kWavWriteFailed = "WAV write failed: ";
constexpr const char* kRecorded = "Recorded ";
constexpr const char* kSeconds = " seconds\n";

constexpr const char* kTranscribing = "Transcribing...\n";
constexpr const char* kCannotStartRecogniser = "Failed to start whisper-cli\n";
constexpr const char* kRecogniserFailed = "whisper-cli failed: ";
constexpr const char* kYou = "You: ";

constexpr const char* kBlanks = " \t\r\n";

// Prints `what` with the system's text for errno and closes `sock`.
int failWithErrno(const char* what, int sock) {
  const int error = errno;
  std::cerr << what << std::strerror(error) << "\n";
  if (sock >= 0) close(sock);
  return -1;
}

// Opens a socket on the microphone port, joined to the microphone group on
// the interface named by R1_NETWORK_INTERFACE, and fills `membership` with
// the request that closeMicStream needs to leave again. Returns the socket,
// or -1 after the failed step's message with nothing left open.
int openMicStream(ip_mreq& membership) {
  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) return failWithErrno(kSocketFailed, -1);

  const int reuse = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
    return failWithErrno(kReuseFailed, sock);
  }

  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(kMicPort);
  if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    return failWithErrno(kBindFailed, sock);
  }

  // Read afresh on every call, so the interface can change between turns.
  const char* interfaceName = std::getenv(kInterfaceVariable);
  if (interfaceName == nullptr) {
    std::cerr << kInterfaceNotSet;
    close(sock);
    return -1;
  }
  const std::string localIp = findInterfaceIpv4(interfaceName);
  if (localIp.empty()) {
    std::cerr << kNoIpv4For << interfaceName << "\n";
    close(sock);
    return -1;
  }

  std::memset(&membership, 0, sizeof membership);
  if (inet_pton(AF_INET, kMicGroup, &membership.imr_multiaddr) != 1 ||
      inet_pton(AF_INET, localIp.c_str(), &membership.imr_interface) != 1) {
    close(sock);
    return -1;
  }
  if (setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    return failWithErrno(kJoinFailed, sock);
  }
  return sock;
}

// Leaves the group and closes the socket; there is nothing to do about a
// failure of either.
void closeMicStream(int sock, const ip_mreq& membership) {
  setsockopt(sock, IPPROTO_IP, IP_DROP_MEMBERSHIP, &membership, sizeof membership);
  close(sock);
}

// Keeps a joined stream until it is left, so that an exception cannot leave
// the socket open or the group joined.
class JoinedStream {
 public:
  JoinedStream(int joinedSocket, const ip_mreq& joinedMembership)
      : sock(joinedSocket), membership(joinedMembership) {}
  ~JoinedStream() { leave(); }
  JoinedStream(const JoinedStream&) = delete;
  JoinedStream& operator=(const JoinedStream&) = delete;

  int socket() const { return sock; }
  void leave() {
    if (sock < 0) return;
    closeMicStream(sock, membership);
    sock = -1;
  }

 private:
  int sock;
  ip_mreq membership;
};

// Writes the utterance as a WAV file and reports it. Returns false after
// "WAV write failed: " when the file cannot be opened or writing throws.
bool writeRecording(const std::string& path, const std::vector<int16_t>& samples) {
  try {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error(kCannotOpenWav + path);
    writeWavPcm16(out, samples);
  } catch (const std::exception& e) {
    // The file was closed when the stream went out of scope.
    std::cerr << kWavWriteFailed << e.what() << "\n";
    return false;
  }
  // The stream's default format: at most six significant digits.
  std::cout << kRecorded << static_cast<double>(samples.size()) / kPcmSampleRate << kSeconds;
  return true;
}

}  // namespace

std::string recogniserCommand(const SttConfig& config, const std::string& wavPath) {
  return "\"" + escapeInDoubleQuotes(config.whisperCli) + "\"" + " -m " + "\"" +
         escapeInDoubleQuotes(config.whisperModel) + "\"" + " -f " + "\"" +
         escapeInDoubleQuotes(wavPath) + "\"" + " -l " + config.language + " -t " +
         std::to_string(config.threads) + " --no-timestamps" + " -nt" + " 2>/dev/null";
}

SpeechToText::SpeechToText(SttConfig sttConfig) : config(std::move(sttConfig)) {}

std::string SpeechToText::listen() {
  if (!recordToWav(kRecordingPath)) return "";
  return transcribe(kRecordingPath);
}

bool SpeechToText::recordToWav(const std::string& path) {
  ip_mreq membership;
  const int sock = openMicStream(membership);
  if (sock < 0) return false;
  JoinedStream stream(sock, membership);

  UtteranceDetector detector(config, std::cout);
  std::cout << kListening;

  alignas(int16_t) unsigned char buffer[kMicReceiveBytes];
  // SIGINT or SIGTERM interrupts the blocking receive (or, arriving just
  // before it, shuts the socket down so the receive returns at once); the
  // utterance is then abandoned so the conversation can end.
  {
    const StopWakesSocket wake(stream.socket());
    while (detector.listening()) {
      if (stopRequested()) return false;
      const ssize_t received =
          recvfrom(stream.socket(), buffer, sizeof buffer, 0, nullptr, nullptr);
      if (received < 1 && stopRequested()) return false;
      const int64_t receivedAt = monotonicNanoseconds();
      detector.feed(buffer, received);
      if (detector.lastFedLoud()) recordAt(timing, SpeechInputPoint::kLastLoudDatagram, receivedAt);
    }
  }
  recordNow(timing, SpeechInputPoint::kRecorderClosed);
  stream.leave();

  if (!detector.finish()) return false;
  if (!writeRecording(path, detector.recording())) return false;
  recordNow(timing, SpeechInputPoint::kWavWritten);
  return true;
}

std::string SpeechToText::transcribe(const std::string& wavPath) {
  if (isRecognitionServerUrl(config.whisperCli)) return transcribeOnServer(wavPath);
  const std::string command = recogniserCommand(config, wavPath);
  std::cout << kTranscribing;

  recordNow(timing, SpeechInputPoint::kRecogniserStarted);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    std::cerr << kCannotStartRecogniser;
    return "";
  }
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  recordNow(timing, SpeechInputPoint::kRecogniserEnded);
  if (status != 0) {
    std::cerr << kRecogniserFailed << status << "\n";
    return "";
  }

  const std::string text = trim(output);
  if (!text.empty()) std::cout << kYou << text << "\n";
  return text;
}

std::string SpeechToText::transcribeOnServer(const std::string& wavPath) {
  std::cout << kTranscribing;
  recordNow(timing, SpeechInputPoint::kRecogniserStarted);
  const std::optional<std::string> output = recogniseOnServer(config, wavPath);
  recordNow(timing, SpeechInputPoint::kRecogniserEnded);
  if (!output) return "";
  const std::string text = trim(*output);
  if (!text.empty()) std::cout << kYou << text << "\n";
  return text;
}

std::string SpeechToText::trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

}  // namespace vesperin
