// Whole turns of the real talvane binary on the simulated robot, with
// outside programs that answer at once, to measure what the voice node adds
// itself: how long it takes to notice the end of speech, its own work
// between the recorder closing and the robot's first chunk, the CPU it uses
// while listening and its peak memory. Runs inside the private robot network
// (scripts/bench-turns.sh sets that up); see bench/README.md.
//
//   turn_bench [TURNS] [LISTEN_SECONDS]      (defaults: 50 turns, 20 s)
//
// With VESPERIN_BENCH_CHAT_URL naming a chat server that is already running
// (one that costs what a model costs), the node talks to it and starts piper
// as it finds it on PATH, instead of the stand-ins that answer at once; then
// only what the person waits for is reported, from the node's latency line
// (scripts/bench-reply.sh). VESPERIN_BENCH_RECOGNISER names a recogniser
// to run instead of the instant one (one that takes real time), and
// VESPERIN_BENCH_PAUSES=MIN-MAX has every question spoken in three stretches
// with pauses of MIN to MAX ms between them; the early starts of each turn
// and, with VESPERIN_BENCH_CHAT_LOG naming the chat server's request log,
// the requests dropped are reported too (scripts/bench-early.sh). The
// node's own settings (TALVANE_BARGE_IN, TALVANE_EARLY_START, ...) come from
// the environment; with TALVANE_BARGE_IN=on each question comes 3 s after
// the node listens again instead of 0.16 s (kBargeInLeadMs).
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/config.hpp"
#include "child_process.hpp"
#include "mic_stream.hpp"
#include "process_cpu.hpp"
#include "robot_net.hpp"
#include "standin_log.hpp"
#include "turn/turn_timing.hpp"
#include "turn_analysis.hpp"
#include "wav.hpp"

namespace vesperin::bench {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

const std::string kWork = "/tmp/turn-bench";
const std::string kShims = kWork + "/bin";
const std::string kTimingLog = kWork + "/timing.log";
const std::string kStandinLog = kWork + "/standin.log";
const std::string kModel = kWork + "/ggml-bench.bin";
// What the simulated robot played, with costly stand-ins: the audio's own
// pauses.
const std::string kSpeakerWav = kWork + "/speaker.wav";
constexpr const char* kListening = "\nListening...\n";
constexpr const char* kLatencyLine = "\nLatency: ";
constexpr const char* kChatUrlVariable = "VESPERIN_BENCH_CHAT_URL";
constexpr const char* kRecogniserVariable = "VESPERIN_BENCH_RECOGNISER";
constexpr const char* kPausesVariable = "VESPERIN_BENCH_PAUSES";
constexpr const char* kChatLogVariable = "VESPERIN_BENCH_CHAT_LOG";
// The stretches of a question spoken with pauses.
constexpr int kStretches = 3;

// The microphone stream the benchmark plays: 1024-byte datagrams of 32 ms,
// the size rillet and the robot send.
constexpr std::size_t kDatagramBytes = 1024;
constexpr int64_t kDatagramNs = 32000000;
constexpr int kLeadDatagrams = 5;    // quiet before the speech, for the pre-roll
constexpr int kLoudDatagrams = 10;   // 320 ms of speech, past minSpeechMs
constexpr int kTrailDatagrams = 34;  // quiet after it: the 29 that end it, and a few more
// With TALVANE_BARGE_IN=on the node hears the microphone as the robot's voice
// for as long as a reply's echo may still arrive: when no echo revealed the
// delay, as here where the robot's voice is not played into the microphone,
// up to kBargeInMaxDelayMs and the room's ring after the reply's end. A
// question spoken in that span is heard as silence, so each turn's quiet
// before the speech waits it out, and a little more.
constexpr int64_t kBargeInLeadMs = kBargeInMaxDelayMs + 1000;

std::vector<uint8_t> tone(int amplitude) {
  std::vector<uint8_t> datagram(kDatagramBytes);
  for (std::size_t i = 0; i < kDatagramBytes / 2; ++i) {
    const auto s = static_cast<int16_t>(amplitude * std::sin(static_cast<double>(i) * 0.07));
    datagram[2 * i] = static_cast<uint8_t>(s & 0xff);
    datagram[2 * i + 1] = static_cast<uint8_t>((s >> 8) & 0xff);
  }
  return datagram;
}

// Sends datagrams on a fixed real-time schedule, sleeping to absolute times
// so that a late wake-up does not shift the ones after it.
class PacedSender {
 public:
  PacedSender() : next(monotonicNanoseconds()) {}

  // Sends `datagram` at its slot; returns the time just before it was sent.
  int64_t send(const std::vector<uint8_t>& datagram) {
    timespec at{static_cast<time_t>(next / 1000000000), static_cast<long>(next % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
    next += kDatagramNs;
    const int64_t sent = monotonicNanoseconds();
    sender.send(datagram);
    return sent;
  }

 private:
  test::MicSender sender;
  int64_t next;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// utime + stime of /proc/PID/stat, in nanoseconds (clock-tick resolution).
int64_t statCpuNanoseconds(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  int64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return (utime + stime) * (1000000000 / sysconf(_SC_CLK_TCK));
}

// A "Name:   1234 kB" field of /proc/PID/status, in kB; -1 when missing.
int64_t statusKb(pid_t pid, const std::string& name) {
  std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1));
  }
  return -1;
}

std::string onPath(const std::string& program) {
  std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool fail(const std::string& message) {
  std::cerr << "turn_bench: " << message << "\n";
  return false;
}

std::string ms(int64_t ns, int decimals = 2) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(ns) / 1e6);
  return text;
}

void printRow(const std::string& name, const std::vector<int64_t>& values, const char* unit) {
  const Summary s = summarise(values);
  std::printf("  %-44s %10s %10s %10s  %s\n", name.c_str(), ms(s.median).c_str(), ms(s.p90).c_str(),
              ms(s.max).c_str(), unit);
}

struct Figure {
  const char* name;
  int64_t TurnFigures::*field;
};

struct Run {
  std::vector<TurnFigures> turns;
  std::vector<int64_t> earlyStarts;     // per turn
  std::vector<int64_t> earlyAbandoned;  // per turn
  long chatRequests = -1;               // all the chat server received; -1: not known
  long wholeQuestions = -1;             // transcripts of all stretches; -1: not counted
  long transcripts = 0;
  int64_t ownPauseNs = -1;  // the longest quiet in what the robot played; -1: not read
  int64_t listenNs = 0;
  int64_t listenCpuNs = 0;
  int64_t listenStatCpuNs = 0;
  int64_t peakRssKb = 0;
  int64_t anonRssKb = 0;
  int64_t fileRssKb = 0;
};

// What the person waits for, when the outside programs cost their real time.
void printWaitTable(const Run& run) {
  std::printf("\nvoice node reply benchmark: %zu turns\n\n", run.turns.size());
  std::printf("  %-44s %10s %10s %10s\n", "figure (ms per turn)", "median", "p90", "max");
  for (const Figure& f :
       std::vector<Figure>{{"end of speech -> first chunk accepted", &TurnFigures::perceived},
                           {"end of speech -> last chunk sent", &TurnFigures::lastChunk},
                           {"longest silence between two parts", &TurnFigures::longestGap}}) {
    std::vector<int64_t> values;
    for (const TurnFigures& t : run.turns) values.push_back(t.*f.field);
    printRow(f.name, values, "ms");
  }
  const auto count = [](const std::vector<int64_t>& perTurn) {
    int64_t sum = 0;
    for (const int64_t n : perTurn) sum += n;
    return sum;
  };
  const double turns = static_cast<double>(run.turns.size());
  std::printf("  early starts per turn: %.2f; dropped: %.2f\n",
              static_cast<double>(count(run.earlyStarts)) / turns,
              static_cast<double>(count(run.earlyAbandoned)) / turns);
  if (run.chatRequests >= 0) {
    std::printf("  chat requests per turn: %.2f (%.2f dropped)\n",
                static_cast<double>(run.chatRequests) / turns,
                static_cast<double>(run.chatRequests) / turns - 1.0);
  }
  if (run.wholeQuestions >= 0) {
    std::printf("  replies to the whole question: %ld of %ld transcripts\n", run.wholeQuestions,
                run.transcripts);
  }
  if (run.ownPauseNs >= 0) {
    std::printf("  the longest pause inside the robot's audio itself (below -50 dB FS): %s ms\n",
                ms(run.ownPauseNs).c_str());
  }
}

void printTable(const Run& run, int listenSeconds) {
  const SttConfig stt;
  const int64_t granular = ((stt.silenceMs + 31) / 32) * 32;
  std::printf(
      "\nvoice node turn benchmark: %zu turns, %zu-byte datagrams (32 ms), silenceMs %d\n\n",
      run.turns.size(), kDatagramBytes, stt.silenceMs);
  std::printf("  %-44s %10s %10s %10s\n", "figure (ms per turn)", "median", "p90", "max");
  const auto rows = [&run](const std::vector<Figure>& figures) {
    for (const Figure& f : figures) {
      std::vector<int64_t> values;
      for (const TurnFigures& t : run.turns) values.push_back(t.*f.field);
      printRow(f.name, values, "ms");
    }
  };
  rows({{"end of speech: last loud sent -> recorder closed", &TurnFigures::endOfSpeech}});
  std::printf("    floor by design: silenceMs %d ms; %lld ms in whole 32 ms datagrams\n",
              stt.silenceMs, static_cast<long long>(granular));
  rows({{"  of it, last loud datagram sent -> received", &TurnFigures::delivery},
        {"node overhead: recorder closed -> first chunk", &TurnFigures::overhead},
        {"  write WAV", &TurnFigures::writeWav},
        {"  start recogniser (shell, exec, wait)", &TurnFigures::startRecogniser},
        {"  compose and post (HTTP less the server)", &TurnFigures::composeAndPost},
        {"  start piper (input file, shell, wait)", &TurnFigures::startPiper},
        {"  start ffmpeg (shell, wait)", &TurnFigures::startFfmpeg},
        {"  read WAV", &TurnFigures::readWav},
        {"  send first chunk", &TurnFigures::firstChunk},
        {"outside, subtracted: whisper-cli stand-in", &TurnFigures::recogniser},
        {"outside, subtracted: chat server stand-in", &TurnFigures::chatServer},
        {"outside, subtracted: piper stand-in", &TurnFigures::piper},
        {"outside, subtracted: ffmpeg (real)", &TurnFigures::ffmpeg},
        {"perceived latency (the node's Latency line)", &TurnFigures::perceived},
        {"  last chunk sent (its last chunk)", &TurnFigures::lastChunk}});
  const double seconds = static_cast<double>(run.listenNs) / 1e9;
  std::printf(
      "\n  CPU while listening to %d s of quiet stream: %s ms per second of listening"
      " (%.3f %% of a core); utime+stime %s ms in all\n",
      listenSeconds, ms(static_cast<int64_t>(run.listenCpuNs / seconds), 3).c_str(),
      static_cast<double>(run.listenCpuNs) / static_cast<double>(run.listenNs) * 100.0,
      ms(run.listenStatCpuNs, 0).c_str());
  std::printf(
      "  peak resident memory over the run (VmHWM): %.1f MB; at the end %.1f MB anonymous"
      " + %.1f MB file-backed (shared libraries)\n",
      static_cast<double>(run.peakRssKb) / 1024.0, static_cast<double>(run.anonRssKb) / 1024.0,
      static_cast<double>(run.fileRssKb) / 1024.0);
}

bool prepare(std::string& realFfmpeg, bool costly) {
  realFfmpeg = onPath("ffmpeg");
  if (realFfmpeg.empty())
    return fail("ffmpeg is not on PATH (scripts/install-deps.sh installs it)");
  const std::string voiceDir = kDefaultPiperModel.substr(0, kDefaultPiperModel.rfind('/'));
  const char* privateDirs = std::getenv("VESPERIN_NETNS_PRIVATE_DIRS");
  if (!test::inRobotNet() || privateDirs == nullptr ||
      std::string(privateDirs).find(voiceDir) == std::string::npos) {
    return fail(
        "run it through scripts/bench-turns.sh: it needs the private robot network and a "
        "private " +
        voiceDir);
  }
  mkdir(kWork.c_str(), 0755);
  mkdir(kShims.c_str(), 0755);
  for (const char* role : {"whisper-cli", "python3", "ffmpeg", "chat-server"}) {
    const std::string link = kShims + "/" + role;
    unlink(link.c_str());
    const bool instant = std::string(role) == "whisper-cli" || std::string(role) == "ffmpeg";
    if (costly && !instant) continue;
    if (symlink(VESPERIN_INSTANT_STANDIN, link.c_str()) != 0) return fail("cannot link " + link);
  }
  std::ofstream(kModel, std::ios::binary) << "";
  std::ofstream(kDefaultPiperModel, std::ios::binary) << "";
  std::remove(kTimingLog.c_str());
  std::remove(kStandinLog.c_str());
  // libcurl talks to the server on 127.0.0.1 directly.
  for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(proxy);
  return true;
}

// The pause after stretch `stretch` of turn `turn`, in datagrams, spread
// over MIN..MAX ms of `pauses` ("MIN-MAX"); 0 without pauses.
int pauseDatagrams(const std::string& pauses, std::size_t turn, int stretch) {
  const std::size_t dash = pauses.find('-');
  if (pauses.empty() || dash == std::string::npos) return 0;
  const int low = std::atoi(pauses.substr(0, dash).c_str());
  const int high = std::atoi(pauses.substr(dash + 1).c_str());
  // A fixed sequence that visits the range evenly, the same in every run.
  const int step = static_cast<int>((turn * 7 + static_cast<std::size_t>(stretch) * 3) % 11);
  const int ms = low + (high - low) * step / 10;
  return (ms + 31) / 32;
}

// The quiet datagrams before each turn's speech: kBargeInLeadMs of them when
// the node listens through its replies (TALVANE_BARGE_IN=on).
int leadDatagrams() {
  const char* bargeIn = std::getenv("TALVANE_BARGE_IN");
  if (bargeIn == nullptr || std::string(bargeIn) != "on") return kLeadDatagrams;
  return static_cast<int>(kBargeInLeadMs * 1000000 / kDatagramNs);
}

// Turn `turn` (from 1) has ended: the node printed its latency line and
// listens again after it. Waits at most `limit`.
bool turnEnded(ChildProcess& node, std::size_t turn, std::chrono::milliseconds limit) {
  if (!node.waitForStdoutCount(kLatencyLine, turn, limit)) return false;
  std::size_t at = std::string::npos;
  for (std::size_t seen = 0; seen < turn; ++seen) at = node.out().find(kLatencyLine, at + 1);
  std::size_t before = 0;
  for (std::size_t from = node.out().find(kListening); from < at;
       from = node.out().find(kListening, from + 1)) {
    ++before;
  }
  return node.waitForStdoutCount(kListening, before + 1, limit);
}

// One spoken turn: quiet, speech (in stretches, with pauses between them
// when `pauses` asks for them), then quiet at the stream's own pace.
// Returns when the node has started listening again.
bool speakOneTurn(ChildProcess& node, std::size_t turn, const std::string& pauses,
                  int64_t& lastLoudSent) {
  static const std::vector<uint8_t> quiet = tone(30);
  static const std::vector<uint8_t> loud = tone(6000);
  static const int lead = leadDatagrams();
  PacedSender sender;
  for (int i = 0; i < lead; ++i) sender.send(quiet);
  const int stretches = pauses.empty() ? 1 : kStretches;
  for (int stretch = 0; stretch < stretches; ++stretch) {
    if (stretch > 0) {
      for (int i = pauseDatagrams(pauses, turn, stretch); i > 0; --i) sender.send(quiet);
    }
    for (int i = 0; i < kLoudDatagrams; ++i) lastLoudSent = sender.send(loud);
  }
  for (int i = 0; i < kTrailDatagrams; ++i) sender.send(quiet);
  // Listening through its replies, the node hears the stream as the robot's
  // microphone sends it, without a gap: quiet goes on until the turn ends.
  // While it waits for the next question it also ends a listening window
  // every 10 s and prints "Listening..." for the next, so the turn's end is
  // the "Listening..." after the turn's own latency line, not a count of them.
  if (lead != kLeadDatagrams) {
    const int64_t deadline = monotonicNanoseconds() + 120 * 1000000000LL;
    while (!turnEnded(node, turn, 1ms) && monotonicNanoseconds() < deadline) sender.send(quiet);
  }
  if (!turnEnded(node, turn, 120s)) {
    return fail("turn " + std::to_string(turn) + " did not end; node output:\n" + node.out() +
                node.err());
  }
  return true;
}

bool runBench(int turns, int listenSeconds, Run& run) {
  const char* costlyUrl = std::getenv(kChatUrlVariable);
  const bool costly = costlyUrl != nullptr && *costlyUrl != '\0';
  std::string realFfmpeg;
  if (!prepare(realFfmpeg, costly)) return false;

  std::unique_ptr<ChildProcess> server;
  std::string url = costly ? costlyUrl : "";
  if (!costly) {
    server = std::make_unique<ChildProcess>(
        std::vector<std::string>{kShims + "/chat-server"},
        std::map<std::string, std::string>{{kStandinLogVariable, kStandinLog}});
    if (!server->waitForStdout("\n", 10s)) return fail("the chat server did not start");
    const std::string& banner = server->out();
    url = banner.substr(banner.find("http://"), banner.find('\n') - banner.find("http://"));
  }

  const std::string path = kShims + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  const char* recogniserSetting = std::getenv(kRecogniserVariable);
  const std::string recogniser = recogniserSetting != nullptr && *recogniserSetting != '\0'
                                     ? recogniserSetting
                                     : kShims + "/whisper-cli";
  const char* pausesSetting = std::getenv(kPausesVariable);
  const std::string pauses = pausesSetting != nullptr ? pausesSetting : "";
  ChildProcess node({VESPERIN_TALVANE, test::nodeInterface(), recogniser, kModel, url},
                    {{"PATH", path},
                     {kTimingLogVariable, kTimingLog},
                     {kStandinLogVariable, kStandinLog},
                     {"VESPERIN_BENCH_REAL_FFMPEG", realFfmpeg},
                     {"R1_NETWORK_INTERFACE", ""},
                     {"R1_SIM_SPEAKER", costly ? kSpeakerWav : ""}});
  if (!node.waitForStdoutCount(kListening, 1, 20s))
    return fail("talvane did not start:\n" + node.err());

  std::vector<int64_t> lastLoudSent(static_cast<std::size_t>(turns));
  for (int t = 0; t < turns; ++t) {
    if (!speakOneTurn(node, static_cast<std::size_t>(t) + 1, pauses, lastLoudSent[t])) {
      return false;
    }
    std::fprintf(stderr, "\rturn %d of %d", t + 1, turns);
  }
  std::fprintf(stderr, "\rlistening to %d s of quiet stream\n", listenSeconds);

  // Listening only: the stream goes on, quiet, for the whole span.
  const std::vector<uint8_t> quiet = tone(30);
  const int64_t cpuBefore = cpuNanoseconds(node.pid());
  const int64_t statBefore = statCpuNanoseconds(node.pid());
  const int64_t listenStart = monotonicNanoseconds();
  {
    PacedSender sender;
    const int64_t datagrams = int64_t{listenSeconds} * 1000000000 / kDatagramNs;
    for (int64_t i = 0; i < datagrams; ++i) sender.send(quiet);
  }
  run.listenNs = monotonicNanoseconds() - listenStart;
  run.listenCpuNs = cpuNanoseconds(node.pid()) - cpuBefore;
  run.listenStatCpuNs = statCpuNanoseconds(node.pid()) - statBefore;
  run.peakRssKb = statusKb(node.pid(), "VmHWM");
  run.anonRssKb = statusKb(node.pid(), "RssAnon");
  run.fileRssKb = statusKb(node.pid(), "RssFile");
  node.signal(SIGTERM);
  if (test::exitCode(node.wait(10s)) != 0) return fail("talvane did not stop cleanly");
  if (!node.err().empty()) return fail("talvane reported errors:\n" + node.err());

  // VESPERIN_BENCH_KEEP_TRACE names a file the run's trace is added to (the
  // benchmark's own /tmp is private to its network).
  if (const char* keep = std::getenv("VESPERIN_BENCH_KEEP_TRACE")) {
    std::ofstream(keep, std::ios::app) << readFile(kTimingLog);
  }
  const std::vector<StandinRun> runs = parseStandinLog(readFile(kStandinLog));
  std::istringstream trace(readFile(kTimingLog));
  std::string line;
  std::size_t index = 0;
  while (std::getline(trace, line)) {
    const auto record = parseTimingTraceLine(line);
    if (!record || !record->answered || index >= lastLoudSent.size()) {
      return fail("unexpected trace line: " + line);
    }
    run.earlyStarts.push_back(record->times.early.starts);
    run.earlyAbandoned.push_back(record->times.early.abandoned);
    if (costly) {
      const auto latency = latencyBreakdown(record->times);
      if (!latency) return fail("turn " + std::to_string(index + 1) + " has no latency");
      TurnFigures figures;
      figures.perceived = latency->total;
      figures.lastChunk = latency->lastChunk;
      figures.longestGap = longestSilenceBetweenParts(record->times);
      run.turns.push_back(figures);
      ++index;
      continue;
    }
    const TurnAnalysis analysis = analyseTurn(record->times, lastLoudSent[index++], runs);
    if (!analysis.figures) return fail("turn " + std::to_string(index) + ": " + analysis.problem);
    run.turns.push_back(*analysis.figures);
  }
  if (costly) {
    std::vector<uint8_t> played;
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    if (readWavPcm(kSpeakerWav, played, rate, channels, bits)) {
      std::vector<int16_t> samples(played.size() / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(played[2 * i] | played[2 * i + 1] << 8);
      }
      run.ownPauseNs = longestQuietRun(samples);
    }
  }
  if (const char* chatLog = std::getenv(kChatLogVariable)) {
    std::istringstream requests(readFile(chatLog));
    run.chatRequests = 0;
    for (std::string request; std::getline(requests, request);) ++run.chatRequests;
  }
  if (std::getenv("VESPERIN_STANDIN_COUNT_STRETCHES") != nullptr) {
    // What the recogniser stand-in that counts stretches adds to a
    // transcript of all of them.
    const std::string kWholeQuestionEnd =
        " [" + std::to_string(pauses.empty() ? 1 : kStretches) + "]";
    std::istringstream lines(node.out());
    run.wholeQuestions = 0;
    for (std::string said; std::getline(lines, said);) {
      if (said.rfind("You: ", 0) != 0) continue;
      ++run.transcripts;
      const bool whole = said.size() >= kWholeQuestionEnd.size() &&
                         said.compare(said.size() - kWholeQuestionEnd.size(),
                                      kWholeQuestionEnd.size(), kWholeQuestionEnd) == 0;
      if (whole) ++run.wholeQuestions;
    }
  }
  if (run.turns.size() != lastLoudSent.size()) {
    return fail("the trace holds " + std::to_string(run.turns.size()) + " turns, expected " +
                std::to_string(turns));
  }
  return true;
}

}  // namespace
}  // namespace vesperin::bench

int main(int argc, char** argv) {
  const int turns = argc > 1 ? std::atoi(argv[1]) : 50;
  const int listenSeconds = argc > 2 ? std::atoi(argv[2]) : 20;
  if (turns < 1 || listenSeconds < 1 || argc > 3) {
    std::cerr << "usage: " << argv[0] << " [TURNS (50)] [LISTEN_SECONDS (20)]\n";
    return 2;
  }
  vesperin::bench::Run run;
  if (!vesperin::bench::runBench(turns, listenSeconds, run)) return 1;
  const char* costlyUrl = std::getenv(vesperin::bench::kChatUrlVariable);
  if (costlyUrl != nullptr && *costlyUrl != '\0') {
    vesperin::bench::printWaitTable(run);
  } else {
    vesperin::bench::printTable(run, listenSeconds);
  }
  return 0;
}
