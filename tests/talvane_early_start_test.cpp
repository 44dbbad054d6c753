// The early start of the real talvane binary in the private robot network
// (TALVANE_EARLY_START): a turn started at a pause and adopted is the very
// turn the node takes without the setting; one dropped because the person
// spoke on leaves nothing (no reply, no history, no child); a stop during
// early work ends the node as usual.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_files.hpp"
#include "voice_rig.hpp"
#include "whisper_server.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using test::kListening;
using test::ScriptedAnswer;
using test::VoiceRig;

const std::string kEarlyRecording = "/tmp/vesperin_early.wav";

// Sends `count` datagrams of 1024 bytes (32 ms each), loud or quiet.
void sendRun(VoiceRig& rig, int count, bool loud) {
  const std::vector<uint8_t> datagram = VoiceRig::datagram(1024, loud);
  for (int i = 0; i < count; ++i) rig.send(datagram);
}

// Speech, then a pause of 12 quiet datagrams (384 ms): long enough for a
// start at 300 ms, too short to end the utterance.
void speakThenPause(VoiceRig& rig) {
  sendRun(rig, 8, true);
  sendRun(rig, 12, false);
}

// Speech again, then the quiet run that ends the utterance.
void speakThenEnd(VoiceRig& rig) {
  sendRun(rig, 8, true);
  sendRun(rig, 29, false);
}

// How many processes work on the early start's recording (the recogniser
// and the shell that started it).
int earlyRecognisers() {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline");
    std::stringstream cmdline;
    cmdline << file.rdbuf();
    if (cmdline.str().find(kEarlyRecording) != std::string::npos) ++count;
  }
  closedir(proc);
  return count;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::size_t lineCount(const std::string& path) {
  std::ifstream file(path);
  std::size_t lines = 0;
  for (std::string line; std::getline(file, line);) ++lines;
  return lines;
}

// The output with the figures of the latency lines, the wait for the
// playback's end (the audio less the time its sending took) and the chat
// server's port blanked: they differ from run to run.
std::string withoutTimes(const std::string& out) {
  const std::string unpaced = std::regex_replace(
      out, std::regex("Waiting [0-9]+ ms for R1 playback"), "Waiting N ms for R1 playback");
  const std::string timeless =
      std::regex_replace(unpaced, std::regex("Latency: [^\n]*"), "Latency:");
  // The settings in force differ by the early start itself.
  const std::string unset = std::regex_replace(timeless, std::regex("In force: [^\n]*\n"), "");
  return std::regex_replace(unset, std::regex("127\\.0\\.0\\.1:[0-9]+"), "127.0.0.1:PORT");
}

// The messages of chat request `index` as (role, content) pairs.
std::vector<std::pair<std::string, std::string>> messagesOf(VoiceRig& rig, std::size_t index) {
  std::vector<std::pair<std::string, std::string>> messages;
  const auto requests = rig.server()->requests();
  if (index >= requests.size()) {
    ADD_FAILURE() << requests.size() << " requests";
    return messages;
  }
  const nlohmann::json body = nlohmann::json::parse(requests[index].body);
  for (const auto& message : body["messages"]) {
    messages.emplace_back(message["role"], message["content"]);
  }
  return messages;
}

class EarlyStart : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  }
};

// What a node run says and asks, two turns each spoken with a pause inside.
struct TwoTurns {
  std::string out;
  std::string err;
  std::vector<std::string> requests;
  std::vector<std::string> trace;
};

// One way of the turn: the settings, and the recogniser's form.
struct Way {
  std::map<std::string, std::string> settings;
  bool recognitionServer = false;
};

TwoTurns twoTurnsWithAPause(const std::string& earlyStart, const Way& way) {
  TwoTurns seen;
  VoiceRig rig({test::replyWith("Dobře."), test::replyWith("Ano.")});
  const test::TempDir dir;
  const std::string argsLog = dir.path() + "/args.log";
  const std::string trace = dir.path() + "/trace.log";
  // The recogniser takes a while, so the start dropped at the second
  // stretch of speech is still recognising then.
  std::unique_ptr<test::WhisperServer> server;
  if (way.recognitionServer) {
    server = std::make_unique<test::WhisperServer>(
        std::vector<test::WhisperAnswer>{}, 0, std::vector<std::string>{"--decode-seconds", "0.3"});
  }
  const auto recognitions = [&] { return server ? server->requests().size() : lineCount(argsLog); };
  std::map<std::string, std::string> env = way.settings;
  env["TALVANE_EARLY_START"] = earlyStart;
  env["VESPERIN_STANDIN_DECODE_SECONDS"] = "0.3";
  env["VESPERIN_STANDIN_ARGS_LOG"] = argsLog;
  env["TALVANE_TIMING_LOG"] = trace;
  const auto node = rig.launch({test::nodeInterface(), server ? server->url() : rig.recogniser(),
                                VoiceRig::model(), rig.server()->url()},
                               env);
  EXPECT_TRUE(node->waitForStdoutCount(kListening, 1, 20s)) << node->out() << node->err();
  for (std::size_t turn = 1; turn <= 2; ++turn) {
    const std::size_t before = recognitions();
    speakThenPause(rig);
    if (earlyStart != "off") {
      EXPECT_TRUE(waitUntil([&] { return recognitions() > before; }, 10s));
    }
    speakThenEnd(rig);
    EXPECT_TRUE(node->waitForStdoutCount(kListening, turn + 1, 60s)) << node->out() << node->err();
  }
  node->signal(SIGTERM);
  EXPECT_EQ(test::exitCode(node->wait(10s)), 0);
  seen.out = withoutTimes(node->out());
  seen.err = node->err();
  for (const auto& request : rig.server()->requests()) seen.requests.push_back(request.body);
  std::ifstream traceFile(trace);
  for (std::string line; std::getline(traceFile, line);) seen.trace.push_back(line);
  return seen;
}

// The reply whole; streamed with the audio context fitted to the recording
// (its line the same, the context foretold at the pause); and recognised by
// a recognition server.
class AdoptedStart : public EarlyStart, public testing::WithParamInterface<Way> {};

INSTANTIATE_TEST_SUITE_P(
    Ways, AdoptedStart,
    testing::Values(Way{}, Way{{{"TALVANE_REPLY_STREAM", "on"}, {"TALVANE_AUDIO_CTX", "auto"}}},
                    Way{{{"TALVANE_AUDIO_CTX", "auto"}}, true}));

TEST_P(AdoptedStart, IsTheTurnTakenWithoutIt) {
  const TwoTurns today = twoTurnsWithAPause("off", GetParam());
  const TwoTurns early = twoTurnsWithAPause("300", GetParam());
  EXPECT_EQ(early.out, today.out);
  EXPECT_EQ(early.err, today.err);
  EXPECT_EQ(early.err, "");
  // The same request bodies, so the same history: the start dropped at the
  // second stretch never reached the chat.
  EXPECT_EQ(early.requests, today.requests);
  ASSERT_EQ(today.requests.size(), 2u);
  ASSERT_EQ(early.trace.size(), 2u);
  ASSERT_EQ(today.trace.size(), 2u);
  for (const std::string& line : today.trace) {
    EXPECT_EQ(line.find("early_"), std::string::npos) << line;
  }
  for (const std::string& line : early.trace) {
    EXPECT_TRUE(
        std::regex_search(line, std::regex(" early_starts=2 early_abandoned=1 early_started=[0-9]+ "
                                           "early_adopted=[0-9]+ early_dropped=[0-9]+$")))
        << line;
  }
}

// With listening through the turn as well, the work still starts at the
// pause (the start at the first stretch dropped as the person speaks on,
// the second one adopted at the end): one request, and no word of a setting
// left out.
TEST_F(EarlyStart, WorksWithBargeInToo) {
  VoiceRig rig;
  const std::string trace = "/tmp/early-barge-trace.log";
  std::remove(trace.c_str());
  rig.startNode(
      {{"TALVANE_EARLY_START", "300"}, {"TALVANE_BARGE_IN", "on"}, {"TALVANE_TIMING_LOG", trace}});
  ASSERT_TRUE(rig.waitForOut(kListening, 1, 20s)) << rig.nodeLog();
  rig.node().runsFor(200ms);
  EXPECT_EQ(rig.node().err(), "");
  speakThenPause(rig);
  speakThenEnd(rig);
  ASSERT_TRUE(rig.waitForOut("Latency: ", 1, 30s)) << rig.nodeLog();
  EXPECT_EQ(rig.server()->requests().size(), 1u);
  std::ifstream traceFile(trace);
  std::string line;
  ASSERT_TRUE(std::getline(traceFile, line)) << rig.nodeLog();
  EXPECT_TRUE(std::regex_search(line, std::regex(" early_starts=2 early_abandoned=1 "))) << line;
}

// The eager end takes the turn as ended once the start's transcript ends a
// sentence and its quiet has passed: the recording stops there, shorter by
// the rest of the quiet run than without it, and the turn is answered once.
TEST_F(EarlyStart, AnEagerEndStopsTheRecordingAtItsQuiet) {
  std::map<std::string, double> recorded;
  for (const std::string eager : {"off", "600"}) {
    VoiceRig rig;
    const test::TempDir dir;
    const std::string argsLog = dir.path() + "/args.log";
    rig.startNode({{"TALVANE_EARLY_START", "300"},
                   {"TALVANE_EAGER_END", eager},
                   {"VESPERIN_STANDIN_ARGS_LOG", argsLog},
                   {"VESPERIN_STANDIN_TRANSCRIPT", "Jak se máš?"}});
    ASSERT_TRUE(rig.waitForOut(kListening, 1, 20s)) << rig.nodeLog();
    // The start at the pause is recognised before the quiet goes on: the
    // datagrams come faster than real time, the recogniser does not.
    speakThenPause(rig);
    EXPECT_TRUE(waitUntil([&] { return lineCount(argsLog) > 0; }, 10s)) << rig.nodeLog();
    rig.node().runsFor(500ms);
    sendRun(rig, 17, false);
    ASSERT_TRUE(rig.waitForOut("R1: ", 1, 30s)) << rig.nodeLog();
    EXPECT_EQ(rig.server()->requests().size(), 1u) << eager;
    std::smatch seconds;
    const std::string out = rig.node().out();
    ASSERT_TRUE(std::regex_search(out, seconds, std::regex("Recorded ([0-9.]+) seconds")))
        << rig.nodeLog();
    recorded[eager] = std::stod(seconds[1]);
  }
  // 29 quiet datagrams of 32 ms end the utterance; 600 ms of quiet are
  // reached with the 19th, so the eager recording is 10 datagrams shorter.
  EXPECT_NEAR(recorded["off"] - recorded["600"], 0.32, 0.001)
      << recorded["600"] << " " << recorded["off"];
}

// The first start's chat request is under way when the person speaks on: it
// is aborted, its answer never spoken nor kept; the adopted start asks
// again, and the next turn's request holds only what was answered.
TEST_F(EarlyStart, ADroppedStartLeavesNoReplyNoHistoryNoChild) {
  ScriptedAnswer slow = test::replyWith("Nikdy.");
  slow.delaySeconds = 30;
  VoiceRig rig({slow, test::replyWith("Dobře."), test::replyWith("Ano.")});
  rig.startNode({{"TALVANE_EARLY_START", "300"}});
  speakThenPause(rig);
  ASSERT_TRUE(waitUntil([&] { return rig.server()->requests().size() == 1; }, 10s));
  speakThenEnd(rig);
  ASSERT_TRUE(rig.waitForOut(kListening, 2, 60s)) << rig.node().out() << rig.node().err();
  rig.utter();
  ASSERT_TRUE(rig.waitForOut(kListening, 3, 60s)) << rig.node().out() << rig.node().err();
  EXPECT_EQ(rig.countOut("R1: "), 2u);
  EXPECT_EQ(rig.countOut("R1: Nikdy."), 0u);
  EXPECT_EQ(rig.countOut("You: "), 2u);
  EXPECT_EQ(rig.node().err(), "");
  ASSERT_EQ(rig.server()->requests().size(), 3u);
  using Messages = std::vector<std::pair<std::string, std::string>>;
  const Messages third = messagesOf(rig, 2);
  ASSERT_EQ(third.size(), 4u);
  EXPECT_EQ(Messages(third.begin() + 1, third.end()), (Messages{{"user", test::kRigTranscript},
                                                                {"assistant", "Dobře."},
                                                                {"user", test::kRigTranscript}}));

  // A start whose recogniser hangs: dropped, the recogniser is ended.
  rig.arm(test::kRecogniser, "sleep");
  speakThenPause(rig);
  ASSERT_TRUE(rig.waitUntilRunning(test::kRecogniser, 10s));
  EXPECT_GT(earlyRecognisers(), 0);
  sendRun(rig, 8, true);
  EXPECT_TRUE(waitUntil([] { return earlyRecognisers() == 0; }, 5s));
  sendRun(rig, 29, false);
  ASSERT_TRUE(rig.waitForOut(kListening, 4, 60s)) << rig.node().out() << rig.node().err();
  EXPECT_EQ(rig.countOut("R1: "), 3u);
  rig.node().signal(SIGTERM);
  EXPECT_EQ(test::exitCode(rig.node().wait(10s)), 0);
}

TEST_F(EarlyStart, AStopDuringEarlyWorkEndsTheNode) {
  VoiceRig rig;
  rig.startNode({{"TALVANE_EARLY_START", "300"}});
  rig.arm(test::kRecogniser, "sleep");
  speakThenPause(rig);
  ASSERT_TRUE(rig.waitUntilRunning(test::kRecogniser, 10s));
  rig.node().signal(SIGTERM);
  EXPECT_EQ(test::exitCode(rig.node().wait(10s)), 0);
  // The recogniser's group was sent SIGTERM as its shell ended.
  EXPECT_TRUE(waitUntil([] { return earlyRecognisers() == 0; }, 5s));
  EXPECT_EQ(rig.node().out().find("You: "), std::string::npos);
  EXPECT_EQ(rig.node().err(), "");
}

TEST_F(EarlyStart, ASettingOutOfRangeStopsTheStart) {
  VoiceRig rig;
  for (const char* value : {"900", "0", "-5", "soon"}) {
    SCOPED_TRACE(value);
    auto node = rig.launch({test::nodeInterface()}, {{"TALVANE_EARLY_START", value}});
    EXPECT_EQ(test::exitCode(node->wait(10s)), 1);
    EXPECT_EQ(node->err(),
              std::string("TALVANE_EARLY_START must be off or a pause in milliseconds from 1 to "
                          "899 (below the quiet run), got '") +
                  value + "'\nFailed to initialize voice system\n");
  }
}

}  // namespace
}  // namespace vesperin
