// purl, the microphone level viewer: shows what the voice node's speech
// detector makes of the robot's microphone, live on a named interface or
// from a recording, with the node's own detector and settings. Answers "why
// doesn't it hear me?": whether speech passes the threshold, whether the
// room's noise already does, and where the node would cut utterances.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "audio_file.hpp"
#include "base/error_line.hpp"
#include "interface.hpp"
#include "level_picture.hpp"
#include "level_stats.hpp"
#include "line_output.hpp"
#include "meter_text.hpp"
#include "mic_socket.hpp"
#include "mic_stream.hpp"
#include "option_split.hpp"
#include "program_version.hpp"
#include "purl_options.hpp"
#include "stop_request.hpp"
#include "stream_hint.hpp"
#include "turn/entry.hpp"
#include "utterance_watch.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kProgram = "purl";
constexpr const char* kNoIpv4For = "Could not find IPv4 address for ";
constexpr const char* kBadAddress = "cannot use the address ";
constexpr const char* kPollFailed = "poll failed: ";
constexpr const char* kCannotWrite = "cannot write ";
constexpr const char* kTryHelp = "Try '";
constexpr const char* kTryHelpEnd = " --help'.\n";
constexpr const char* kListeningOn = "Listening on ";
constexpr const char* kCtrlCEnds = "Ctrl-C ends with a summary.\n";
constexpr const char* kReading = "Reading ";
constexpr const char* kDatagramsOf = "-byte datagrams\n";
constexpr const char* kWritten = "Written ";
constexpr const char* kSummary = "\nSummary: ";
// About ten meter lines a second on a terminal; one a second into a pipe or
// a log, where every line stays.
constexpr auto kTerminalInterval = 100ms;
constexpr auto kPlainInterval = 1s;
constexpr auto kNothingArrivedAfter = 3s;
// The bar holds the last level this long when no datagram comes (the robot
// may send one every 160 ms), then falls to nothing.
constexpr auto kLevelHeld = 500ms;
// Datagrams taken in one go before the meter is looked at again, so a flood
// cannot starve the screen or the stop request.
constexpr int kMostPerWake = 64;

// A message of the tool on one line of standard error. It may hold outside
// text (a path, an interface name, an argument, a converter's words), so it
// is shown on one line with its control bytes escaped.
int fail(const std::string& message) {
  std::cerr << kProgram << ": " << oneLine(message) << "\n";
  return 1;
}

std::string systemText() { return std::strerror(errno); }

std::string seconds(uint64_t samples, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(samples) / kPcmSampleRate);
  return text;
}

// The stream followed as the node's recorder would follow it, with the
// levels gathered for the summary. Optionally keeps everything a picture
// needs.
class Follower {
 public:
  Follower(const SttConfig& settings, bool keepTrace)
      : config(settings), watcher(settings), keep(keepTrace) {
    levelTrace.threshold = settings.vadThreshold;
  }

  // Feeds one receive result; returns the utterance line it completed, if any.
  std::string feed(const void* data, ssize_t received, WatchStep& step) {
    const uint64_t before = watcher.streamSamples();
    step = watcher.feed(data, received);
    if (keep && step.windowStarted) levelTrace.windowStarts.push_back(before);
    if (step.accepted) {
      levels.add(step.level, step.loud);
      if (keep) {
        levelTrace.datagrams.push_back({before, watcher.streamSamples() - before, step.level});
      }
    }
    return step.finished ? report(*step.finished) : "";
  }

  // The stream has ended: the line of the utterance still going, if any.
  std::string finish() {
    const auto last = watcher.finish();
    return last ? report(*last) : "";
  }

  std::string summary() const {
    std::string text = kSummary + seconds(watcher.streamSamples(), 2) + " s of audio, " +
                       std::to_string(utterances) +
                       (utterances == 1 ? " utterance\n" : " utterances\n");
    for (const std::string& line : summaryLines(levels, config.vadThreshold)) text += line;
    return text;
  }

  const UtteranceWatch& watch() const { return watcher; }
  const LevelStats& stats() const { return levels; }
  LevelTrace& trace() {
    levelTrace.totalSamples = watcher.streamSamples();
    return levelTrace;
  }

 private:
  std::string report(const Utterance& u) {
    if (keep) levelTrace.utterances.push_back(u);
    return utteranceLine(++utterances, u, config);
  }

  const SttConfig config;
  UtteranceWatch watcher;
  LevelStats levels;
  bool keep;
  LevelTrace levelTrace;
  std::size_t utterances = 0;
};

// The meter on standard output: on a terminal one line redrawn in place,
// with other lines printed above it; elsewhere plain lines.
class MeterOutput {
 public:
  MeterOutput() : onTerminal(isatty(STDOUT_FILENO) == 1) {}
  bool terminal() const { return onTerminal; }

  void line(const std::string& text) {
    if (text.empty()) return;
    if (shown) std::cout << "\r\x1b[K";
    std::cout << text << std::flush;
    shown = false;
  }
  void meter(const std::string& text) {
    if (onTerminal) {
      std::cout << "\r" << text << "\x1b[K" << std::flush;
      shown = true;
    } else {
      std::cout << text << "\n";
    }
  }
  // Leaves the meter line standing, so what follows starts below it.
  void close() {
    if (shown) std::cout << "\n";
    shown = false;
  }

 private:
  bool onTerminal;
  bool shown = false;
};

int runLive(const std::string& interfaceName, const SttConfig& config) {
  // The name as it is shown: outside text, on one line and escaped.
  const std::string name = oneLine(interfaceName);
  const std::string localIp = findInterfaceIpv4(interfaceName);
  if (localIp.empty()) {
    std::cerr << kNoIpv4For << name << "\n";
    return 1;
  }
  MicSocket mic;
  std::string error;
  if (!mic.open(error)) return fail(error);
  if (!mic.join(localIp, error)) return fail(error.empty() ? kBadAddress + localIp : error);
  installStopHandlers();

  std::cout << kListeningOn << name << " (" << localIp << ") to " << kMicGroup << ":" << kMicPort
            << "\n"
            << detectorLine(config) << kCtrlCEnds;
  MeterOutput out;
  Follower follower(config, false);
  const auto interval = out.terminal() ? kTerminalInterval : kPlainInterval;
  auto lastArrival = Clock::now();
  auto nextMeter = lastArrival;
  bool silenceReported = false;
  MeterReading reading;
  bool levelSinceMeter = false;

  alignas(int16_t) unsigned char buffer[kMicReceiveBytes];
  while (!stopRequested()) {
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(nextMeter - Clock::now());
    pollfd ready{mic.descriptor(), POLLIN, 0};
    const int woken = poll(&ready, 1, static_cast<int>(std::max<int64_t>(wait.count(), 0)));
    if (woken < 0 && errno != EINTR) return fail(kPollFailed + systemText());
    for (int i = 0; woken > 0 && i < kMostPerWake; ++i) {
      const ssize_t received =
          recvfrom(mic.descriptor(), buffer, sizeof buffer, MSG_DONTWAIT, nullptr, nullptr);
      if (received < 0) break;
      WatchStep step;
      out.line(follower.feed(buffer, received, step));
      if (!step.accepted) continue;
      reading.level = levelSinceMeter ? std::max(reading.level, step.level) : step.level;
      levelSinceMeter = true;
      lastArrival = Clock::now();
      silenceReported = false;
    }
    const auto now = Clock::now();
    if (!silenceReported && now - lastArrival >= kNothingArrivedAfter) {
      out.line(
          nothingArrivedHint(name, follower.stats().datagrams() > 0,
                             static_cast<int>(std::chrono::seconds(kNothingArrivedAfter).count())));
      silenceReported = true;
    }
    // Into a pipe or a log a line is written only when audio came since the
    // last one: a silent stream is told once, above, not every second.
    if (now >= nextMeter && (out.terminal() || levelSinceMeter)) {
      if (!levelSinceMeter && now - lastArrival > kLevelHeld) reading.level = 0.0f;
      const LevelStats& levels = follower.stats();
      reading.audio = levels.datagrams() > 0;
      if (reading.audio) {
        reading.floorDbfs = levels.noiseFloorDbfs();
        reading.peakDbfs = levels.peakDbfs();
      }
      reading.streamSeconds =
          static_cast<double>(follower.watch().streamSamples()) / kPcmSampleRate;
      reading.state = follower.watch().state();
      reading.msToEnd = follower.watch().msToEnd();
      out.meter(meterLine(reading, config.vadThreshold));
      levelSinceMeter = false;
      nextMeter = now + interval;
    }
  }
  out.close();
  std::cout << follower.finish() << follower.summary();
  return 0;
}

int runFile(const PurlOptions& options, const SttConfig& config) {
  std::vector<uint8_t> pcm;
  std::string error;
  if (!loadStreamPcm(options.file, pcm, error)) return fail(error);
  // A stray last byte cannot form a sample.
  const std::size_t bytes = pcm.size() & ~std::size_t{1};
  std::cout << kReading << oneLine(options.file) << ": " << seconds(bytes / 2, 2)
            << " s of audio in " << options.datagramBytes << kDatagramsOf << detectorLine(config);

  Follower follower(config, !options.svgPath.empty());
  for (std::size_t at = 0; at < bytes; at += options.datagramBytes) {
    const std::size_t n = std::min(options.datagramBytes, bytes - at);
    WatchStep step;
    std::cout << follower.feed(pcm.data() + at, static_cast<ssize_t>(n), step);
  }
  std::cout << follower.finish() << follower.summary();

  if (options.svgPath.empty()) return 0;
  LevelTrace& levelTrace = follower.trace();
  levelTrace.title = options.file;
  std::ofstream svg(options.svgPath, std::ios::binary | std::ios::trunc);
  if (svg) svg << levelPictureSvg(levelTrace);
  svg.close();
  if (!svg) return fail(kCannotWrite + options.svgPath + ": " + systemText());
  std::cout << kWritten << oneLine(options.svgPath) << "\n";
  return 0;
}

int run(const std::vector<std::string>& args) {
  PurlOptions options;
  const std::string problem = parsePurlOptions(args, options);
  if (options.unknownOption) {
    fail(problem);
    std::cerr << purlUsage(kProgram);
    return kUnknownOptionStatus;
  }
  if (!problem.empty()) {
    fail(problem);
    std::cerr << kTryHelp << kProgram << kTryHelpEnd;
    return 1;
  }
  if (options.help) {
    std::cout << purlUsage(kProgram);
    return 0;
  }
  if (options.version) {
    std::cout << versionLine(kProgram);
    return 0;
  }
  const SttConfig config = makeVoiceNodeConfig().stt;
  if (!options.file.empty()) return runFile(options, config);
  return runLive(options.interfaceName, config);
}

}  // namespace
}  // namespace vesperin

int main(int argc, char** argv) {
  vesperin::makeOutputLineBuffered();
  return vesperin::run(std::vector<std::string>(argv + 1, argv + argc));
}
