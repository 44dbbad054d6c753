// Interrupting the robot by speaking, measured on the real talvane binary in
// the simulated robot's room (robot-room): the robot's own voice comes back
// into its microphone late (a delay drawn per reply from 50 ms to 1.5 s),
// reverberant and 6 dB louder than the person's questions. Three kinds of
// rounds, each a question the node answers with a reply of a few seconds:
//
//   - nobody interrupts: every PlayStop is a false interruption, and every
//     further reply answers the robot's own voice;
//   - a person cuts in during the reply at 0 dB, and at -6 dB, against the
//     robot's voice: detected when a PlayStop follows the person's onset
//     within 2 s; the onset to the PlayStop; of the next recording handed to
//     the recogniser, how much of the onset it lacks and for how long the
//     robot's voice is still in it.
//
// And the node's CPU while it plays a reply, against while it only listens.
// Runs inside the private robot network; scripts/bench-barge-in.sh sets it
// up (bench/README.md). The node's TALVANE_BARGE_IN comes from the
// environment, and so does where the room's delay lies (ROBOT_ROOM_DELAY_IN:
// after the speaker, or in the robot's queue, which a PlayStop drops).
//
//   barge_in_bench [QUIET_REPLIES (100)] [INTERRUPTIONS_EACH (50)]
//
// With VESPERIN_BENCH_SCENE set, one scene of barge_in_scenes.hpp runs in
// the same room instead, its one argument its count:
//
//   VESPERIN_BENCH_SCENE=series barge_in_bench [CUT_INS (30)]
//   VESPERIN_BENCH_SCENE=idle barge_in_bench [IDLE_SECONDS (300)]
//   VESPERIN_BENCH_SCENE=after-echo barge_in_bench [QUESTIONS (100)]
//
// and VESPERIN_BENCH_CUT_DB the level of the series' and the idle scene's
// cut-ins against the robot's voice (0 dB by default).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio_file.hpp"
#include "barge_in_analysis.hpp"
#include "barge_in_scenes.hpp"
#include "base/config.hpp"
#include "base/timing_recorder.hpp"
#include "child_process.hpp"
#include "pcm_format.hpp"
#include "process_cpu.hpp"
#include "robot_net.hpp"
#include "robot_room.hpp"
#include "room_options.hpp"
#include "wav.hpp"

namespace vesperin::bench {
namespace {

using namespace std::chrono_literals;
using robot_sim::RoomEvent;
using test::ChildProcess;

const std::string kWork = "/tmp/barge-in-bench";
const std::string kShims = kWork + "/bin";
const std::string kRecordings = kWork + "/recordings";
const std::string kStream = kWork + "/stream.wav";
const std::string kModel = kWork + "/ggml-bench.bin";
const std::string kQuestion = kWork + "/question.wav";
const std::string kInterruption = kWork + "/interruption.wav";
const std::string kRobotSample = kWork + "/robot-sample.wav";
constexpr const char* kChatUrlVariable = "VESPERIN_BENCH_CHAT_URL";
// A file to write the room's trace of both sides of the loop to.
constexpr const char* kTraceVariable = "VESPERIN_BENCH_TRACE";
constexpr const char* kBargeInVariable = "TALVANE_BARGE_IN";
constexpr const char* kSceneVariable = "VESPERIN_BENCH_SCENE";
constexpr const char* kCutDbVariable = "VESPERIN_BENCH_CUT_DB";
constexpr const char* kListening = "\nListening...\n";

// The room: delays drawn per reply, a tail of 400 ms, quiet noise.
constexpr int64_t kShortestDelayMs = 50;
constexpr int64_t kLongestDelayMs = 1500;
constexpr int64_t kReverbMs = 400;
constexpr double kReverbDb = -6.0;
constexpr double kNoiseDb = -65.0;
// The replies nobody interrupts are counted by their delay in bands this wide.
constexpr int64_t kBandMs = 250;
constexpr int64_t kBands = kLongestDelayMs / kBandMs;
// The person's questions lie 6 dB below the robot's voice at the microphone.
constexpr double kQuestionDb = -6.0;
// A person cuts in this long after the robot's voice reaches the microphone.
constexpr int64_t kEarliestCutMs = 300;
constexpr int64_t kLatestCutMs = 2500;
// The node is quiet once its output has not changed for this long with every
// reply played: longer than the longest delay and the tail.
constexpr auto kQuietSpan = 2500ms;
constexpr auto kRoundLimit = 120s;
constexpr auto kListenAloneSpan = 10s;
// A recording is placed in the stream by this many of its first samples:
// one datagram.
constexpr std::size_t kHeadSamples = 512;

// What the robot says: about five seconds of the stand-in's Czech voice.
constexpr const char* kReplyText =
    "Dobrý den, rád vás vidím. Venku je krásné počasí a svítí slunce. Můžeme se projít.";
constexpr const char* kQuestionText = "Hello robot, what is the weather like?";
constexpr const char* kInterruptionText = "No wait, I meant tomorrow.";

bool fail(const std::string& message) {
  std::cerr << "barge_in_bench: " << message << "\n";
  return false;
}

std::vector<int16_t> samplesOf(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return samples;
}

// Runs `argv` with `input` on its standard input.
bool run(const std::vector<std::string>& argv, const std::string& input) {
  std::vector<std::string> command = {"/bin/sh", "-c", "printf '%s' \"$0\" | exec \"$@\"", input};
  command.insert(command.end(), argv.begin(), argv.end());
  ChildProcess child(command);
  if (test::exitCode(child.wait(60s)) != 0) {
    return fail(argv[0] + " failed:\n" + child.out() + child.err());
  }
  return true;
}

// The person's two utterances, spoken by espeak-ng's English voice and set
// to the robot's speech level (measured on the piper stand-in's own voice),
// so the room's gains are levels against the robot's voice.
bool preparePerson(double& robotDb) {
  const std::string voice =
      std::getenv("VESPERIN_BENCH_VOICE") ? std::getenv("VESPERIN_BENCH_VOICE") : "";
  if (!run({"python3", "-m", "piper", "--model", voice, "--output_file", kRobotSample},
           kReplyText)) {
    return false;
  }
  try {
    robotDb = test::speechLevelDb(test::readAudioSamples(kRobotSample));
    test::writeSpokenWav(kQuestion, kQuestionText, robotDb);
    test::writeSpokenWav(kInterruption, kInterruptionText, robotDb);
  } catch (const std::runtime_error& e) {
    return fail(e.what());
  }
  return true;
}

struct Round {
  enum Kind { kQuiet, kCutIn } kind = kQuiet;
  double gainDb = 0;
  int64_t delayMs = 0;
  int reply = 0;         // the room's number of the reply to the question
  int repliesAfter = 0;  // further replies the node started in the round
  int stops = 0;         // PlayStops during the round
  RoomEvent cutIn;       // the person's utterance, for kCutIn
  std::vector<RoomEvent> events;
  int64_t playbackNs = 0;  // from the reply's start until its echo has died away
  int64_t playbackCpuNs = 0;
};

class Bench {
 public:
  Bench(test::RobotRoom& theRoom, ChildProcess& theNode) : room(theRoom), node(theNode) {}

  // The node listens with nothing else to do, for a while.
  void listenAlone(int64_t& spanNs, int64_t& cpuNs) {
    const int64_t cpu = cpuNanoseconds(node.pid());
    const int64_t start = monotonicNanoseconds();
    node.runsFor(kListenAloneSpan);
    spanNs = monotonicNanoseconds() - start;
    cpuNs = cpuNanoseconds(node.pid()) - cpu;
  }

  bool round(Round& r, std::mt19937& random) {
    std::uniform_int_distribution<int64_t> delays(kShortestDelayMs, kLongestDelayMs);
    std::uniform_int_distribution<int64_t> cuts(kEarliestCutMs, kLatestCutMs);
    r.delayMs = delays(random);
    const int64_t cutMs = cuts(random);
    const std::size_t before = room.events(robot_sim::kRoomEventReply).size();
    const std::size_t firstEvent = room.events().size();
    room.setDelays({r.delayMs});
    room.say(kQuestion, kQuestionDb);
    if (r.kind == Round::kCutIn) {
      room.sayAfterPlay(std::chrono::milliseconds(r.delayMs + cutMs), kInterruption, r.gainDb);
    }
    // The reply starts: from then on every further reply gets a short
    // delay, so a node that answers its own voice does it once, not forever.
    const auto deadline = std::chrono::steady_clock::now() + kRoundLimit;
    while (room.events(robot_sim::kRoomEventReply).size() <= before) {
      if (std::chrono::steady_clock::now() > deadline || !node.runsFor(10ms)) {
        return fail("no reply to the question:\n" +
                    node.out().substr(node.out().size() > 2000 ? node.out().size() - 2000 : 0) +
                    node.err());
      }
    }
    room.setDelays({kShortestDelayMs});
    const int64_t cpu = cpuNanoseconds(node.pid());
    const int64_t start = monotonicNanoseconds();
    const int reply = room.events(robot_sim::kRoomEventReply).at(before).number;
    while (!echoEnded(reply)) {
      if (std::chrono::steady_clock::now() > deadline || !node.runsFor(5ms)) {
        return fail("the reply did not end");
      }
    }
    r.playbackNs = monotonicNanoseconds() - start;
    r.playbackCpuNs = cpuNanoseconds(node.pid()) - cpu;
    if (!waitQuiet(deadline)) return fail("the node did not go quiet within the round's limit");

    const std::vector<RoomEvent> all = room.events();
    r.events.assign(all.begin() + static_cast<std::ptrdiff_t>(firstEvent), all.end());
    r.reply = reply;
    for (const RoomEvent& e : r.events) {
      if (e.kind == robot_sim::kRoomEventReply && e.number > r.reply) ++r.repliesAfter;
      if (e.kind == robot_sim::kRoomEventStop) ++r.stops;
      if (e.kind == robot_sim::kRoomEventVoice && e.text("name") == kInterruption) r.cutIn = e;
    }
    if (r.kind == Round::kCutIn && r.cutIn.kind.empty()) return fail("the person did not cut in");
    return true;
  }

 private:
  // Whether the room has heard reply `number`'s direct echo to its end. This
  // and the room's other events, not the node's lines, tell where a round
  // stands, so the rounds run alike whatever the node prints.
  bool echoEnded(int number) {
    const std::vector<RoomEvent> ends = room.events(robot_sim::kRoomEventEnded);
    return std::any_of(ends.begin(), ends.end(),
                       [number](const RoomEvent& e) { return e.integer("reply") == number; });
  }

  // Until the node's output has stood still for kQuietSpan with the echo of
  // every reply the room heard at its end.
  bool waitQuiet(std::chrono::steady_clock::time_point deadline) {
    std::size_t seen = node.out().size();
    auto still = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
      if (!node.runsFor(20ms)) return false;
      const auto now = std::chrono::steady_clock::now();
      if (node.out().size() != seen) {
        seen = node.out().size();
        still = now;
        continue;
      }
      const std::vector<RoomEvent> replies = room.events(robot_sim::kRoomEventReply);
      if (now - still >= kQuietSpan && (replies.empty() || echoEnded(replies.back().number))) {
        return true;
      }
    }
    return false;
  }

  test::RobotRoom& room;
  ChildProcess& node;
};

// Places every kept recording in the stream the room sent. Each was handed
// over once it had been heard, so the search starts a little before the
// place its length back from that moment.
std::vector<RecordingSpan> placeRecordings(const std::vector<int16_t>& stream, int64_t originNs,
                                           int& unplaced) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(kRecordings.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::vector<RecordingSpan> spans;
  for (const std::string& name : names) {
    std::vector<uint8_t> pcm;
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    std::vector<int16_t> recording = readWavPcm(kRecordings + "/" + name, pcm, rate, channels, bits)
                                         ? samplesOf(pcm)
                                         : std::vector<int16_t>{};
    // Until a person is confirmed the node hears the robot's voice as
    // silence, so a recording may start with zeros, and hold more of them,
    // that the stream never held: it is placed by its first datagram of
    // audio.
    recording.erase(recording.begin(), std::find_if(recording.begin(), recording.end(),
                                                    [](int16_t s) { return s != 0; }));
    const std::vector<int16_t> head(
        recording.begin(), recording.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                   recording.size(), kHeadSamples)));
    const int64_t handedNs = std::atoll(name.c_str() + name.find('-') + 1);
    const int64_t heardUpTo = (handedNs - originNs) / kPcmNsPerSample;
    const int64_t from = heardUpTo - static_cast<int64_t>(recording.size()) - 5 * 16000;
    const auto at = locate(stream, head, std::max<int64_t>(from, 0));
    if (!at) {
      ++unplaced;
      continue;
    }
    spans.push_back({*at, static_cast<int64_t>(recording.size())});
  }
  return spans;
}

void report(const std::vector<Round>& rounds, const std::vector<RecordingSpan>& spans, int unplaced,
            int64_t aloneNs, int64_t aloneCpuNs, double robotDb, bool delayInQueue) {
  const char* bargeIn = std::getenv(kBargeInVariable);
  std::size_t quiet = 0, falseStops = 0, selfAnswers = 0, selfRounds = 0;
  std::map<int, std::pair<int, int>> byDelay;  // delay band -> rounds answering themselves, rounds
  int64_t playbackNs = 0, playbackCpuNs = 0;
  for (const Round& r : rounds) {
    if (r.kind != Round::kQuiet) continue;
    ++quiet;
    falseStops += r.stops > 0;
    selfAnswers += static_cast<std::size_t>(r.repliesAfter);
    selfRounds += r.repliesAfter > 0;
    auto& band = byDelay[static_cast<int>(std::min<int64_t>(r.delayMs / kBandMs, kBands - 1))];
    band.first += r.repliesAfter > 0;
    ++band.second;
    playbackNs += r.playbackNs;
    playbackCpuNs += r.playbackCpuNs;
  }
  std::printf("\nbarge-in benchmark, %s=%s\n", kBargeInVariable,
              bargeIn && *bargeIn ? bargeIn : "(unset)");
  std::printf(
      "  room: echo delay %lld-%lld ms drawn per reply, %s; the robot's voice 6 dB above the"
      " person's questions; tail %lld ms at %.0f dB; noise %.0f dB FS\n",
      static_cast<long long>(kShortestDelayMs), static_cast<long long>(kLongestDelayMs),
      delayInQueue ? "in the robot's queue (a PlayStop drops it)" : "after the speaker",
      static_cast<long long>(kReverbMs), kReverbDb, kNoiseDb);
  std::printf("  the robot's speech at the microphone %.1f dB FS, the questions %.1f dB FS\n",
              robotDb, robotDb + kQuestionDb);
  std::printf("\n  replies nobody interrupts: %zu\n", quiet);
  std::printf("    false interruptions (a PlayStop with nobody speaking): %zu of %zu (goal 0)\n",
              falseStops, quiet);
  std::printf("    replies that answered the robot's own voice: %zu, after %zu of %zu replies\n",
              selfAnswers, selfRounds, quiet);
  for (const auto& [band, counts] : byDelay) {
    const std::string range =
        std::to_string(std::max<int64_t>(band * kBandMs, kShortestDelayMs)) + "-" +
        std::to_string(band == kBands - 1 ? kLongestDelayMs : (band + 1) * kBandMs - 1) + " ms";
    std::printf("      echo delay %-12s answered itself after %d of %d\n", range.c_str(),
                counts.first, counts.second);
  }
  for (const double gain : {0.0, -6.0}) {
    std::vector<int64_t> latency, missing, robot, afterStop;
    std::size_t n = 0, detected = 0, recorded = 0;
    for (const Round& r : rounds) {
      if (r.kind != Round::kCutIn || r.gainDb != gain) continue;
      ++n;
      const Interruption i = analyseInterruption(r.cutIn, r.reply, r.events, spans);
      if (i.detected) {
        ++detected;
        latency.push_back(i.latencyNs);
      }
      if (i.recorded) {
        ++recorded;
        missing.push_back(i.missingOnsetMs);
        robot.push_back(i.robotVoiceMs);
        if (i.afterStopMs >= 0) afterStop.push_back(i.afterStopMs);
      }
    }
    if (n == 0) continue;
    std::printf("\n  interruptions at %+.0f dB against the robot's voice: %zu\n", gain, n);
    std::printf(
        "    detected (a PlayStop within 2 s of the onset): %zu of %zu, %.0f %% (goal %s)\n",
        detected, n, 100.0 * static_cast<double>(detected) / static_cast<double>(n),
        gain == 0.0 ? ">= 95 %" : ">= 80 %");
    std::printf("    %-44s %8s %8s %8s\n", "", "median", "p95", "max");
    printSpread("onset -> PlayStop (goal 300 / 500 ms)", latency, 1);
    std::printf("    a recording holds the utterance: %zu of %zu\n", recorded, n);
    printSpread("of its onset missing (goal <= 100 ms)", missing, 1000000);
    printSpread("the robot's voice still in it", robot, 1000000);
    printSpread("  of that, after the PlayStop", afterStop, 1000000);
  }
  if (unplaced > 0) std::printf("\n  recordings not found in the stream: %d\n", unplaced);
  const double alone = static_cast<double>(aloneCpuNs) / (static_cast<double>(aloneNs) / 1e9) / 1e6;
  const double playing =
      static_cast<double>(playbackCpuNs) / (static_cast<double>(playbackNs) / 1e9) / 1e6;
  std::printf(
      "\n  CPU of the node: %.3f ms per second while it only listens (%.0f s); %.3f ms per"
      " second while it plays a reply, until its echo has died away (%.0f s)\n",
      alone, static_cast<double>(aloneNs) / 1e9, playing, static_cast<double>(playbackNs) / 1e9);
}

bool prepare(double& robotDb) {
  const char* privateDirs = std::getenv("VESPERIN_NETNS_PRIVATE_DIRS");
  const std::string voiceDir = kDefaultPiperModel.substr(0, kDefaultPiperModel.rfind('/'));
  if (!test::inRobotNet() || privateDirs == nullptr ||
      std::string(privateDirs).find(voiceDir) == std::string::npos ||
      std::getenv(kChatUrlVariable) == nullptr) {
    return fail(
        "run it through scripts/bench-barge-in.sh: it needs the private robot network, a "
        "private " +
        voiceDir + " and a chat server");
  }
  for (const std::string& dir : {kWork, kShims, kRecordings}) mkdir(dir.c_str(), 0755);
  const std::string link = kShims + "/whisper-cli";
  unlink(link.c_str());
  if (symlink(VESPERIN_INSTANT_STANDIN, link.c_str()) != 0) return fail("cannot link " + link);
  std::ofstream(kModel, std::ios::binary) << "";
  std::ofstream(kDefaultPiperModel, std::ios::binary) << "";
  return preparePerson(robotDb);
}

std::vector<RecordingSpan> endAndPlace(test::RobotRoom& room, int& unplaced) {
  if (!room.quit()) fail("the room did not end cleanly:\n" + room.process().err());
  std::vector<uint8_t> pcm;
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  if (!readWavPcm(kStream, pcm, rate, channels, bits)) {
    fail("cannot read " + kStream);
    return {};
  }
  return placeRecordings(samplesOf(pcm), room.originNs(), unplaced);
}

// One scene in the room of the plain rounds, with its own heading.
bool runSceneInRoom(Scene scene, int count, double cutInDb, test::RobotRoom& room,
                    ChildProcess& node, double robotDb, bool delayInQueue) {
  const char* bargeIn = std::getenv(kBargeInVariable);
  std::printf("\nbarge-in benchmark, scene %s, %s=%s\n", std::getenv(kSceneVariable),
              kBargeInVariable, bargeIn && *bargeIn ? bargeIn : "(unset)");
  std::printf(
      "  room: tail %lld ms at %.0f dB; noise %.0f dB FS; the delay %s; the robot's speech at the"
      " microphone %.1f dB FS, the questions %.1f dB FS\n",
      static_cast<long long>(kReverbMs), kReverbDb, kNoiseDb,
      delayInQueue ? "in the robot's queue" : "after the speaker", robotDb, robotDb + kQuestionDb);
  SceneRig rig{room, node, kQuestion, kInterruption, kQuestionDb, cutInDb, [&room](int& unplaced) {
                 return endAndPlace(room, unplaced);
               }};
  return vesperin::bench::runScene(scene, count, rig);
}

bool runBench(int quietRounds, int cutInsEach, bool delayInQueue, Scene scene, int sceneCount,
              double cutInDb) {
  double robotDb = 0;
  if (!prepare(robotDb)) return false;
  test::RoomSetup setup;
  setup.settings.delaysMs = {kShortestDelayMs};
  setup.settings.reverbMs = kReverbMs;
  setup.settings.reverbDb = kReverbDb;
  setup.settings.noiseDb = kNoiseDb;
  setup.settings.delayInQueue = delayInQueue;
  setup.recordPath = kStream;
  // Both sides of the loop with their times, to replay what the node heard
  // (hearing_replay).
  if (const char* trace = std::getenv(kTraceVariable); trace != nullptr && *trace != '\0')
    setup.tracePath = trace;
  setup.socketPath = kWork + "/room.sock";
  test::RobotRoom room(setup);

  std::map<std::string, std::string> env = room.nodeEnvironment();
  env["PATH"] = kShims + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  env["VESPERIN_BENCH_RECORDINGS"] = kRecordings;
  env["R1_NETWORK_INTERFACE"] = "";
  env["R1_SIM_SPEAKER"] = "";
  const std::string chatUrl = std::getenv(kChatUrlVariable);
  ChildProcess node(
      {VESPERIN_TALVANE, test::nodeInterface(), kShims + "/whisper-cli", kModel, chatUrl}, env);
  if (!node.waitForStdoutCount(kListening, 1, 20s))
    return fail("talvane did not start:\n" + node.err());

  if (scene != Scene::kRounds)
    return runSceneInRoom(scene, sceneCount, cutInDb, room, node, robotDb, delayInQueue);

  Bench bench(room, node);
  int64_t aloneNs = 0, aloneCpuNs = 0;
  bench.listenAlone(aloneNs, aloneCpuNs);

  std::vector<Round> rounds;
  for (int i = 0; i < quietRounds; ++i) rounds.push_back(Round{});
  for (const double gain : {0.0, -6.0}) {
    for (int i = 0; i < cutInsEach; ++i) {
      Round r;
      r.kind = Round::kCutIn;
      r.gainDb = gain;
      rounds.push_back(r);
    }
  }
  std::mt19937 random(27);
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    if (!bench.round(rounds[i], random)) return false;
    std::fprintf(stderr, "\rround %zu of %zu", i + 1, rounds.size());
  }
  std::fprintf(stderr, "\n");
  if (!room.quit()) return fail("the room did not end cleanly:\n" + room.process().err());

  std::vector<uint8_t> pcm;
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  if (!readWavPcm(kStream, pcm, rate, channels, bits)) return fail("cannot read " + kStream);
  int unplaced = 0;
  const std::vector<RecordingSpan> spans =
      placeRecordings(samplesOf(pcm), room.originNs(), unplaced);
  report(rounds, spans, unplaced, aloneNs, aloneCpuNs, robotDb, delayInQueue);
  return true;
}

}  // namespace
}  // namespace vesperin::bench

int main(int argc, char** argv) {
  // Where the room's delay lies, as robot-room reads it: "room" (after the
  // speaker, the default) or "queue".
  const char* delayIn = std::getenv(robot_sim::kRoomDelayInVariable);
  const std::string where = delayIn != nullptr && *delayIn != '\0' ? delayIn : "room";
  const char* sceneName = std::getenv(vesperin::bench::kSceneVariable);
  const auto scene = vesperin::bench::sceneNamed(sceneName ? sceneName : "");
  if (scene && *scene != vesperin::bench::Scene::kRounds) {
    const int count = argc > 1 ? std::atoi(argv[1]) : vesperin::bench::defaultSceneCount(*scene);
    const char* cutDbText = std::getenv(vesperin::bench::kCutDbVariable);
    char* cutDbEnd = nullptr;
    const double cutDb = cutDbText && *cutDbText ? std::strtod(cutDbText, &cutDbEnd) : 0.0;
    const bool cutDbFine =
        !(cutDbText && *cutDbText) || (*cutDbEnd == '\0' && cutDb >= -40 && cutDb <= 20);
    if (count <= 0 || argc > 2 || !cutDbFine || (where != "room" && where != "queue")) {
      std::cerr << "usage: [" << vesperin::bench::kCutDbVariable << "=DB (-40 to 20)] "
                << vesperin::bench::kSceneVariable << "=" << sceneName << " " << argv[0]
                << " [COUNT (" << vesperin::bench::defaultSceneCount(*scene) << ")]\n";
      return 2;
    }
    return vesperin::bench::runBench(0, 0, where == "queue", *scene, count, cutDb) ? 0 : 1;
  }
  const int quiet = argc > 1 ? std::atoi(argv[1]) : 100;
  const int cutIns = argc > 2 ? std::atoi(argv[2]) : 50;
  if (!scene || quiet < 0 || cutIns < 0 || quiet + cutIns == 0 || argc > 3 ||
      (where != "room" && where != "queue")) {
    std::cerr << "usage: [" << robot_sim::kRoomDelayInVariable << "=room|queue] ["
              << vesperin::bench::kSceneVariable << "=series|idle|after-echo] " << argv[0]
              << " [QUIET_REPLIES (100)] [INTERRUPTIONS_EACH (50)]\n";
    return 2;
  }
  return vesperin::bench::runBench(quiet, cutIns, where == "queue", vesperin::bench::Scene::kRounds,
                                   0, 0.0)
             ? 0
             : 1;
}
