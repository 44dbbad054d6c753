// The voice node and the robot's audio service, end to end on the simulated
// robot: a stop silences the robot at once (PlayStop), the light shows the
// node's state when asked to, and a robot that answers slowly. The requests
// the node makes are read back from the simulated robot's log (R1_SIM_LOG),
// in the order it got them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "temp_files.hpp"
#include "voice_rig.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::kListening;
using test::kPlaybackFinished;
using test::replyWith;
using test::VoiceRig;

// 20,000 characters: 200 s of the rig's tone speech in 67 chunks.
const std::string kLongReply(20000, 'a');
const std::string kStopping = "Stopping the conversation\n";

const std::string kListeningLight = "LedControl 0 255 0";
const std::string kThinkingLight = "LedControl 255 120 0";
const std::string kSpeakingLight = "LedControl 0 80 255";
const std::string kLightOff = "LedControl 0 0 0";

// The robot's requests the node made, one a line; a run of PlayStream lines
// counts as one "PlayStream" and SetVolume is left out.
std::vector<std::string> requests(const std::string& logPath) {
  std::istringstream lines(test::readFile(logPath));
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("SetVolume", 0) == 0) continue;
    if (line.rfind("PlayStream ", 0) == 0) line = "PlayStream";
    if (line == "PlayStream" && !seen.empty() && seen.back() == line) continue;
    seen.push_back(line);
  }
  return seen;
}

std::size_t countLines(const std::string& logPath, const std::string& prefix) {
  std::istringstream lines(test::readFile(logPath));
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);) count += line.rfind(prefix, 0) == 0;
  return count;
}

// The bytes of PCM the simulated speaker's file holds.
std::size_t heardBytes(const std::string& wavPath) {
  std::vector<uint8_t> pcm;
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  EXPECT_TRUE(readWavPcm(wavPath, pcm, rate, channels, bits));
  return pcm.size();
}

// Signals the node and waits for its end; returns the milliseconds it took.
long stopNode(test::ChildProcess& node) {
  const Clock::time_point signalled = Clock::now();
  node.signal(SIGTERM);
  const int status = node.wait(30s);
  const long took =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
  EXPECT_EQ(test::exitCode(status), 0) << node.out() << node.err();
  const std::string& out = node.out();
  EXPECT_GE(out.size(), kStopping.size());
  if (out.size() >= kStopping.size()) {
    EXPECT_EQ(out.substr(out.size() - kStopping.size()), kStopping);
  }
  return took;
}

class TalvaneRobot : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  }

  std::map<std::string, std::string> robotEnv(const std::string& light = "",
                                              const std::string& faults = "") const {
    return {{"R1_SIM_LOG", log},
            {"R1_SIM_SPEAKER", speaker},
            {"TALVANE_LIGHT", light},
            {"R1_SIM_FAULTS", faults}};
  }

  test::TempDir dir;
  const std::string log = dir.file("robot.log");
  const std::string speaker = dir.file("speaker.wav");
};

// A stop during a long reply sends no further chunk and silences the robot:
// PlayStop is the last playback request, and the speaker holds less than
// was sent (what it had played by the stop), then the light goes off.
TEST_F(TalvaneRobot, AStopDuringALongReplySilencesTheRobotAtOnce) {
  VoiceRig rig({replyWith(kLongReply)});
  rig.startNode(robotEnv("on"));
  rig.utter();
  // The signal in the pause after the second chunk was accepted, when no
  // request is under way: one that comes while the robot has yet to answer
  // is told on standard error.
  ASSERT_TRUE(rig.waitForOut("PlayStream returned 0\n", 2, 30s)) << rig.node().err();
  const long took = stopNode(rig.node());
  std::cout << "stop during playback: ended " << took << " ms after the signal\n";
  EXPECT_LE(took, 3000);
  EXPECT_EQ(rig.node().err(), "");
  EXPECT_NE(rig.node().out().find("Stop requested: R1 playback stopped\n"), std::string::npos);
  EXPECT_EQ(requests(log),
            (std::vector<std::string>{kListeningLight, kThinkingLight, kSpeakingLight, "PlayStream",
                                      "PlayStop example", kLightOff}));
  const std::size_t sent = countLines(log, "PlayStream ") * 96000;
  const std::size_t heard = heardBytes(speaker);
  std::cout << "sent " << sent << " bytes, the speaker played " << heard << "\n";
  EXPECT_GT(heard, 0u);
  EXPECT_LT(heard, sent);
}

// A stop in the final wait, when every chunk is sent, silences the robot as
// well, for a whole reply and for one streamed sentence by sentence.
TEST_F(TalvaneRobot, AStopInTheFinalWaitSilencesTheRobot) {
  struct Case {
    const char* name;
    test::ScriptedAnswer answer;
    std::string stream;
  };
  const std::vector<Case> cases = {
      {"a whole reply", replyWith("Dobrý den. Jak se máte?"), ""},
      {"a streamed reply", test::streamedAnswer({"Dobrý den.", " Jak se máte?"}, 0.05), "on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(log.c_str());
    VoiceRig rig({c.answer});
    std::map<std::string, std::string> env = robotEnv("on");
    env["TALVANE_REPLY_STREAM"] = c.stream;
    rig.startNode(env);
    rig.utter();
    ASSERT_TRUE(rig.waitForOut(" ms for R1 playback to finish\n", 1, 30s)) << rig.node().err();
    const long took = stopNode(rig.node());
    EXPECT_LE(took, 3000);
    EXPECT_EQ(rig.node().err(), "");
    EXPECT_NE(rig.node().out().find("Stop requested: R1 playback stopped\n"), std::string::npos)
        << rig.node().out();
    EXPECT_EQ(requests(log),
              (std::vector<std::string>{kListeningLight, kThinkingLight, kSpeakingLight,
                                        "PlayStream", "PlayStop example", kLightOff}));
  }
}

// With the light on, a turn shows listening, thinking and speaking in order
// and listening again for the next turn, and off at the stop; with the light
// off the node makes no light call at all; a light call the robot refuses
// is told once and changes nothing of the turn.
TEST_F(TalvaneRobot, TheLightFollowsTheTurnWhenAskedTo) {
  struct Case {
    const char* name;
    std::string light;
    std::string faults;
    std::vector<std::string> requests;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"light on",
       "on",
       "",
       {kListeningLight, kThinkingLight, kSpeakingLight, "PlayStream", kListeningLight, kLightOff},
       ""},
      {"light off", "", "", {"PlayStream"}, ""},
      {"thinking refused",
       "on",
       "ledcontrol:1:refuse",
       {kListeningLight, kThinkingLight, "PlayStream"},
       "Robot light failed: LedControl returned 1; the light is left as it is from now on\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(log.c_str());
    VoiceRig rig;
    rig.startNode(robotEnv(c.light, c.faults));
    rig.utter();
    ASSERT_TRUE(rig.waitForOut(kPlaybackFinished, 1, 20s)) << rig.node().err();
    ASSERT_TRUE(rig.waitForOut(kListening, 2, 10s)) << rig.node().out();
    stopNode(rig.node());
    EXPECT_EQ(requests(log), c.requests);
    EXPECT_EQ(rig.node().err(), c.err);
  }
}

// A robot that answers slowly: a request blocks as a busy audio service
// makes it (the SDK waits for its answer), then succeeds. A stop that comes
// during it says so at once, once; no request follows but the stop's own
// (PlayStop, the light off). The turn's and the stop's times are printed.
TEST_F(TalvaneRobot, AStopWaitsForABlockedRequestAndSaysSo) {
  struct Case {
    const char* name;
    std::string faults;
    std::string waitFor;  // standard output, before the stop
    std::vector<std::string> requests;
    std::string err;
    std::size_t chunksSent;   // the blocked chunk is the last one sent
    std::string stream = "";  // TALVANE_REPLY_STREAM
  };
  const std::string playStreamWait =
      "Stop requested: waiting for the robot to answer PlayStream (at most 10 s)\n";
  const std::string lightWait =
      "Stop requested: waiting for the robot to answer LedControl (at most 10 s)\n";
  const std::vector<Case> cases = {
      {"the second chunk blocks for 4 s",
       "playstream:1:slow:4000",
       "Sending TTS chunk 1: ",
       {kListeningLight, kThinkingLight, kSpeakingLight, "PlayStream", "PlayStop example",
        kLightOff},
       playStreamWait,
       2},
      // No pause follows the blocked chunk once the stop has come.
      {"the second chunk of a streamed reply blocks for 4 s",
       "playstream:1:slow:4000",
       "Sending TTS chunk 1: ",
       {kListeningLight, kThinkingLight, kSpeakingLight, "PlayStream", "PlayStop example",
        kLightOff},
       playStreamWait,
       2,
       "on"},
      {"the speaking light blocks for 4 s",
       "ledcontrol:2:slow:4000",
       "Synthesizing",
       {kListeningLight, kThinkingLight, kSpeakingLight, kLightOff},
       lightWait,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(log.c_str());
    VoiceRig rig({replyWith(kLongReply)});
    std::map<std::string, std::string> env = robotEnv("on", c.faults);
    env["TALVANE_REPLY_STREAM"] = c.stream;
    rig.startNode(env);
    rig.utter();
    ASSERT_TRUE(rig.waitForOut(c.waitFor, 1, 30s)) << rig.node().err();
    rig.node().runsFor(300ms);
    const long took = stopNode(rig.node());
    std::cout << c.name << ": the stop ended the node " << took << " ms after the signal\n";
    EXPECT_LE(took, 4000 + 3000);
    EXPECT_EQ(rig.node().err(), c.err);
    EXPECT_EQ(requests(log), c.requests);
    EXPECT_EQ(countLines(log, "PlayStream "), c.chunksSent);
  }
}

// The turn's time under a slow robot: the same one-chunk reply with every
// robot request answering at once, and with its chunk taking 3 s.
TEST_F(TalvaneRobot, TurnTimeUnderASlowRobotIsMeasured) {
  for (const std::string faults : {"", "playstream:0:slow:3000"}) {
    SCOPED_TRACE(faults);
    VoiceRig rig;
    rig.startNode(robotEnv("", faults));
    const Clock::time_point uttered = Clock::now();
    rig.utter();
    ASSERT_TRUE(rig.waitForOut(kPlaybackFinished, 1, 30s)) << rig.node().err();
    const long turnMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - uttered).count();
    std::cout << "robot faults '" << faults << "': the turn took " << turnMs
              << " ms from the utterance to the end of playback\n";
    stopNode(rig.node());
    EXPECT_EQ(rig.node().err(), "");
  }
}

}  // namespace
}  // namespace vesperin
