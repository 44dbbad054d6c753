// Interrupting the robot by speaking (TALVANE_BARGE_IN=on), the real node in
// the simulated robot's room: its own voice, loud and late, never starts a
// turn; a person who speaks over a reply stops it with PlayStop, their
// utterance is recorded and answered as the next turn, and the history
// keeps of the interrupted reply what the robot was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "echo_scene.hpp"
#include "robot_room.hpp"
#include "temp_files.hpp"
#include "voice_rig.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using test::kListening;
using test::replyWith;
using test::VoiceRig;

// Three sentences, about 6 s spoken.
const std::string kLongReply =
    "Zítra bude slunečno a teplo. Odpoledne se může objevit slabý vítr. Večer se ochladí na "
    "patnáct stupňů.";
const std::string kRecorded = "Recorded ";
const std::string kInterrupted = "Reply interrupted: the person spoke over it\n";
const std::string kSpokeOn =
    "The person went on speaking: the reply is dropped and asked again with what they say\n";
const std::map<std::string, std::string> kBargeIn = {{"TALVANE_BARGE_IN", "on"}};

test::RoomSetup loudLateRoom(int64_t delayMs) {
  test::RoomSetup setup;
  setup.settings.delaysMs = {delayMs};
  setup.settings.echoDb = 6.0;
  setup.settings.reverbMs = 300;
  setup.settings.reverbDb = -10.0;
  setup.settings.noiseDb = -70.0;
  return setup;
}

TEST(TalvaneBargeIn, TheRobotsOwnVoiceNeverInterruptsNorStartsATurn) {
  for (int64_t delayMs : {80, 1500}) {
    SCOPED_TRACE(delayMs);
    VoiceRig rig(std::vector<test::ScriptedAnswer>(4, replyWith(kLongReply)),
                 VoiceRig::Voice::kSpoken);
    test::RobotRoom& room = rig.startRoom(loudLateRoom(delayMs));
    rig.startNode(kBargeIn);
    ASSERT_TRUE(rig.utter());
    ASSERT_TRUE(room.waitForEvents(robot_sim::kRoomEventReply, 1, 60s)) << rig.nodeLog();
    // Nobody speaks any more: the reply plays out and its echo dies away.
    rig.node().runsFor(14s);
    EXPECT_EQ(rig.countOut(kRecorded), 1u) << rig.node().out();
    EXPECT_EQ(rig.countOut(kInterrupted), 0u);
    EXPECT_TRUE(room.events(robot_sim::kRoomEventStop).empty());
    EXPECT_EQ(room.events(robot_sim::kRoomEventReply).size(), 1u);
    EXPECT_TRUE(room.quit());
  }
}

// What the model was told the robot said, in a request body.
std::string assistantContent(const std::string& body) {
  const std::string key = "{\"role\":\"assistant\",\"content\":\"";
  const std::size_t at = body.find(key);
  if (at == std::string::npos) return "";
  const std::size_t from = at + key.size();
  return body.substr(from, body.find("\"}", from) - from);
}

TEST(TalvaneBargeIn, APersonWhoSpeaksOverTheReplyIsAnsweredAsTheNextTurn) {
  const std::string first = "Zítra bude slunečno a teplo.";
  const std::string second = "Odpoledne se může objevit slabý vítr.";
  const std::string last = "Večer se ochladí na patnáct stupňů.";
  // Streamed, the last sentence comes 11 s after the first two: long after
  // the person cut in.
  std::vector<std::string> pieces = {first + " " + second};
  pieces.insert(pieces.end(), 10, " ");
  pieces.push_back(" " + last);
  struct Case {
    bool streamed;
    std::vector<test::ScriptedAnswer> answers;
    // What the history keeps of the interrupted reply: what the robot was sent.
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {false, {replyWith(kLongReply), replyWith("Zítra tedy.")}, {kLongReply}},
      {true,
       {test::streamedAnswer(pieces, 1.0), test::streamedAnswer({"Zítra tedy."})},
       {first, first + " " + second}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.streamed ? "streamed" : "whole");
    VoiceRig rig(c.answers, VoiceRig::Voice::kSpoken);
    test::RobotRoom& room = rig.startRoom(loudLateRoom(400));
    const std::string trace = "/tmp/vesperin-barge-in-trace.log";
    std::remove(trace.c_str());
    std::map<std::string, std::string> settings = kBargeIn;
    settings["TALVANE_TIMING_LOG"] = trace;
    if (c.streamed) settings["TALVANE_REPLY_STREAM"] = "on";
    rig.startNode(settings);
    const std::string interruption = "/tmp/vesperin-barge-in-person.wav";
    test::writeWavFile(interruption, syntheticVoice(3.0, 210.0, -20.0, 7));
    // 2.5 s into the reply as the speaker plays it, for 3 s, as loud as the
    // robot's voice comes back: the node has learnt its own voice by then.
    // (How soon and how quietly a person is heard is the benchmark's.)
    ASSERT_TRUE(rig.utter());
    ASSERT_TRUE(rig.waitForOut(kRecorded, 1, 20s)) << rig.node().out();
    room.sayAfterPlay(2500ms, interruption, 6.0);
    ASSERT_TRUE(room.waitForEvents(robot_sim::kRoomEventStop, 1, 60s)) << rig.nodeLog();
    ASSERT_TRUE(rig.waitForOut(kInterrupted, 1, 10s)) << rig.node().out();
    // The interruption is recorded and answered.
    ASSERT_TRUE(rig.waitForOut(kRecorded, 2, 20s)) << rig.node().out();
    ASSERT_TRUE(rig.waitForOut("Zítra tedy.\n", 1, 20s)) << rig.nodeLog();
    // An interruption's own lines, not those of a stop.
    EXPECT_EQ(rig.countOut("Stop requested: "), 0u) << rig.node().out();
    EXPECT_EQ(rig.countOut("Interrupted: R1 playback stopped\n"), 1u) << rig.node().out();
    const auto requests = rig.server()->requests();
    ASSERT_EQ(requests.size(), 2u);
    // The second request holds the first reply as far as it was sent, then
    // what the person said over it.
    const std::string& body = requests[1].body;
    const std::string kept = assistantContent(body);
    EXPECT_NE(std::find(c.kept.begin(), c.kept.end(), kept), c.kept.end()) << body;
    EXPECT_GT(body.rfind("\"user\""), body.find("\"assistant\"")) << body;
    // The trace marks the interrupted turn, after its first chunk was accepted.
    const std::string line = test::readFile(trace).substr(0, test::readFile(trace).find('\n'));
    std::smatch found;
    ASSERT_TRUE(std::regex_search(
        line, found,
        std::regex("answered=no .* first_chunk_accepted=([0-9]+) .* interrupted=([0-9]+)$")))
        << line;
    EXPECT_GT(std::stoll(found[2].str()), std::stoll(found[1].str()));
    EXPECT_TRUE(room.quit());
  }
}

TEST(TalvaneBargeIn, AStopWhileThePersonSpeaksOverTheReplyEndsTheNode) {
  VoiceRig rig({replyWith(kLongReply), replyWith("Zítra tedy.")}, VoiceRig::Voice::kSpoken);
  test::RobotRoom& room = rig.startRoom(loudLateRoom(400));
  rig.startNode(kBargeIn);
  const std::string interruption = "/tmp/vesperin-barge-in-person.wav";
  test::writeWavFile(interruption, syntheticVoice(4.0, 210.0, -20.0, 7));
  ASSERT_TRUE(rig.utter());
  ASSERT_TRUE(rig.waitForOut(kRecorded, 1, 20s)) << rig.node().out();
  room.sayAfterPlay(2500ms, interruption, 6.0);
  // Stopped while the person's utterance is being recorded.
  ASSERT_TRUE(rig.waitForOut(kInterrupted, 1, 60s)) << rig.nodeLog();
  rig.node().signal(SIGTERM);
  EXPECT_EQ(test::exitCode(rig.node().wait(10s)), 0) << rig.nodeLog();
  EXPECT_EQ(rig.countOut(kRecorded), 1u) << rig.node().out();
  EXPECT_EQ(rig.server()->requests().size(), 1u);
  EXPECT_EQ(rig.node().err(), "");
  EXPECT_TRUE(room.quit());
}

TEST(TalvaneBargeIn, APersonWhoGoesOnSpeakingWhileTheNodeThinksIsAnsweredOnceForBoth) {
  // The model takes 4 s over the first question; the person goes on 0.5 s
  // after the recording ended, long before any of the reply is sent.
  test::ScriptedAnswer slow = replyWith("Tohle nikdo neuslyší.");
  slow.delaySeconds = 4.0;
  VoiceRig rig({slow, replyWith("Zítra tedy.")}, VoiceRig::Voice::kSpoken);
  test::RobotRoom& room = rig.startRoom(loudLateRoom(400));
  rig.startNode(kBargeIn);
  const std::string more = "/tmp/vesperin-barge-in-more.wav";
  test::writeWavFile(more, syntheticVoice(1.5, 210.0, -20.0, 9));
  ASSERT_TRUE(rig.utter());
  ASSERT_TRUE(rig.waitForOut(kRecorded, 1, 20s)) << rig.nodeLog();
  room.sayIn(500ms, more, 6.0);
  ASSERT_TRUE(rig.waitForOut(kSpokeOn, 1, 20s)) << rig.nodeLog();
  ASSERT_TRUE(rig.waitForOut("R1: Zítra tedy.", 1, 30s)) << rig.nodeLog();
  ASSERT_TRUE(room.waitForEvents(robot_sim::kRoomEventReply, 1, 20s)) << rig.nodeLog();
  rig.node().runsFor(1s);
  // Only the answer to both was spoken.
  EXPECT_EQ(room.events(robot_sim::kRoomEventReply).size(), 1u);
  EXPECT_EQ(rig.countOut("R1: "), 1u) << rig.node().out();
  EXPECT_EQ(rig.countOut(kRecorded), 2u) << rig.node().out();
  // The last request asks once with both utterances, and holds no other
  // question of the person's.
  const auto requests = rig.server()->requests();
  ASSERT_FALSE(requests.empty());
  const std::string& body = requests.back().body;
  const std::string both = test::kRigTranscript + " " + test::kRigTranscript;
  EXPECT_NE(body.find("\"content\":\"" + both + "\""), std::string::npos) << body;
  EXPECT_EQ(body.find("\"user\""), body.rfind("\"user\"")) << body;
  EXPECT_EQ(body.find("Tohle nikdo"), std::string::npos) << body;
  EXPECT_EQ(rig.node().err(), "");
  EXPECT_TRUE(room.quit());
}

}  // namespace
}  // namespace vesperin
