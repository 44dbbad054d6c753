// The outside programs of a turn, answering at once, for the turn benchmark.
// One binary plays four parts, chosen by the name it was started under (the
// benchmark links it into a directory at the head of PATH):
//
//   whisper-cli -m MODEL -f WAV ...   prints " " + transcript + "\n"; with
//                                     VESPERIN_BENCH_RECORDINGS naming a
//                                     directory, first copies WAV there as
//                                     recording-START.wav
//   python3 -m piper --model VOICE --output_file WAV < text
//                                     writes a short 22050 Hz mono WAV, as a
//                                     piper voice would
//   python3 -c PROGRAM piper          the node's start-up check that piper
//                                     imports: succeeds at once
//   ffmpeg ARGS...                    runs the real ffmpeg (named by
//                                     VESPERIN_BENCH_REAL_FFMPEG) with the same
//                                     arguments and waits for it
//   chat-server                       a chat-completions server on 127.0.0.1
//                                     that answers every request at once
//
// Each run, and each request the server answers, appends one line
// "ROLE START END" (CLOCK_MONOTONIC nanoseconds) to the file named by
// VESPERIN_BENCH_STANDIN_LOG, so the benchmark can tell the time spent inside
// outside programs from the voice node's own. START is taken first thing in
// main (for the server: when a connection was accepted), END just before the
// program exits (for the server: once the answer is written). Linked
// statically, so that starting it costs the node as little as a program can.
//
// Why not the stand-ins of stand-ins/, which the tests drive: each of them
// is a Python program, and a run of one costs about 0.1 s (stand-ins/whisper-cli
// on a short recording: 93 ms, the median of ten runs on a desktop machine),
// three of them a turn, which would swamp the few milliseconds of the node's
// own work per turn that this benchmark measures. A run of this binary takes
// under a millisecond (0.8 ms on the same machine).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/timing_recorder.hpp"
#include "standin_log.hpp"

namespace vesperin::bench {
namespace {

constexpr const char* kRealFfmpegVariable = "VESPERIN_BENCH_REAL_FFMPEG";
constexpr const char* kTranscriptVariable = "VESPERIN_STANDIN_TRANSCRIPT";
constexpr const char* kRecordingsVariable = "VESPERIN_BENCH_RECORDINGS";
constexpr const char* kDefaultTranscript = "Ahoj, jak se máš?";

constexpr uint32_t kPiperRate = 22050;
constexpr double kSpeechSeconds = 0.3;  // a short reply keeps every turn's playback short

// The reply every request gets, shaped like an OpenAI chat.completion.
constexpr const char* kCompletion =
    R"({"id":"chatcmpl-bench","object":"chat.completion","model":"bench","choices":)"
    R"([{"index":0,"message":{"role":"assistant","content":"Mám se dobře, děkuji."},)"
    R"("finish_reason":"stop"}]})";

void logRun(const char* role, int64_t start) {
  appendStandinRun({role, start, monotonicNanoseconds()});
}

bool writeAll(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The value after `option` on the command line, or nullptr.
const char* optionValue(int argc, char** argv, const char* option) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], option) == 0) return argv[i + 1];
  }
  return nullptr;
}

int whisperCli(int argc, char** argv, int64_t start) {
  const char* wav = optionValue(argc, argv, "-f");
  const int fd = wav ? open(wav, O_RDONLY) : -1;
  if (fd < 0) {
    std::fprintf(stderr, "whisper-cli: cannot read %s\n", wav ? wav : "(no -f)");
    return 2;
  }
  const char* keep = std::getenv(kRecordingsVariable);
  if (keep != nullptr && *keep != '\0') {
    // The benchmark reads every recording the node handed over, named by
    // when the recogniser started, so they sort in the order they came.
    const std::string copy = std::string(keep) + "/recording-" + std::to_string(start) + ".wav";
    const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    char buffer[65536];
    ssize_t n = 0;
    while (out >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0)
      writeAll(out, buffer, static_cast<std::size_t>(n));
    if (out >= 0) close(out);
  }
  close(fd);
  const char* transcript = std::getenv(kTranscriptVariable);
  const std::string line = std::string(" ") + (transcript ? transcript : kDefaultTranscript) + "\n";
  writeAll(1, line.data(), line.size());
  logRun("whisper-cli", start);
  return 0;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

int piper(int argc, char** argv, int64_t start) {
  if (argc >= 2 && std::strcmp(argv[1], "-c") == 0) return 0;
  const char* output = optionValue(argc, argv, "--output_file");
  if (argc < 3 || std::strcmp(argv[1], "-m") != 0 || std::strcmp(argv[2], "piper") != 0 ||
      output == nullptr || optionValue(argc, argv, "--model") == nullptr) {
    std::fprintf(stderr, "python3 (piper stand-in): expected -m piper --model M --output_file W\n");
    return 1;
  }
  char buffer[4096];
  while (read(0, buffer, sizeof buffer) > 0) {
  }

  const auto samples = static_cast<uint32_t>(kPiperRate * kSpeechSeconds);
  std::vector<uint8_t> wav;
  wav.reserve(44 + samples * 2);
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  put32(wav, 36 + samples * 2);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(wav, 16);
  put16(wav, 1);  // integer PCM
  put16(wav, 1);  // mono
  put32(wav, kPiperRate);
  put32(wav, kPiperRate * 2);
  put16(wav, 2);
  put16(wav, 16);
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  put32(wav, samples * 2);
  for (uint32_t i = 0; i < samples; ++i) {
    put16(wav, static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 0.05))));
  }
  const int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || !writeAll(fd, wav.data(), wav.size()) || close(fd) != 0) {
    std::fprintf(stderr, "piper: cannot write %s\n", output);
    return 1;
  }
  logRun("piper", start);
  return 0;
}

int ffmpeg(char** argv, int64_t start) {
  const char* real = std::getenv(kRealFfmpegVariable);
  if (real == nullptr || *real == '\0') {
    std::fprintf(stderr, "ffmpeg stand-in: %s is not set\n", kRealFfmpegVariable);
    return 1;
  }
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    argv[0] = const_cast<char*>(real);
    execv(real, argv);
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 1;
  logRun("ffmpeg", start);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Reads one request (headers, then the body its Content-Length announces)
// from `fd`. Returns false when the client hangs up first.
bool readRequest(int fd) {
  std::string request;
  char buffer[8192];
  std::size_t bodyStart = std::string::npos;
  std::size_t length = 0;
  for (;;) {
    if (bodyStart != std::string::npos && request.size() >= bodyStart + length) return true;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    request.append(buffer, static_cast<std::size_t>(n));
    if (bodyStart == std::string::npos) {
      const std::size_t end = request.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      bodyStart = end + 4;
      for (const char* name : {"Content-Length:", "content-length:"}) {
        const std::size_t at = request.find(name);
        if (at != std::string::npos && at < end) {
          length = std::strtoul(request.c_str() + at + std::strlen(name), nullptr, 10);
        }
      }
    }
  }
}

int chatServer() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("chat-server");
    return 2;
  }
  std::printf("listening on http://127.0.0.1:%u/v1/chat/completions\n", ntohs(address.sin_port));
  std::fflush(stdout);

  const std::string body = kCompletion;
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  // Until the benchmark ends it; one client at a time, like the voice node.
  for (;;) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0 && errno == EINTR) continue;
    if (client < 0) {
      std::perror("chat-server: accept");
      return 2;
    }
    const int64_t start = monotonicNanoseconds();
    if (readRequest(client) && writeAll(client, answer.data(), answer.size())) {
      logRun("chat", start);
    }
    close(client);
  }
}

}  // namespace
}  // namespace vesperin::bench

int main(int argc, char** argv) {
  const int64_t start = vesperin::monotonicNanoseconds();
  const char* slash = std::strrchr(argv[0], '/');
  const std::string role = slash ? slash + 1 : argv[0];
  if (role == "whisper-cli") return vesperin::bench::whisperCli(argc, argv, start);
  if (role == "python3") return vesperin::bench::piper(argc, argv, start);
  if (role == "ffmpeg") return vesperin::bench::ffmpeg(argv, start);
  if (role == "chat-server") return vesperin::bench::chatServer();
  std::fprintf(
      stderr,
      "instant_standin: started as %s; link it as whisper-cli, python3, ffmpeg or chat-server\n",
      role.c_str());
  return 1;
}
