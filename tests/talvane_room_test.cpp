// The voice node in the simulated robot's room: what it says comes back into
// its microphone, here 1.5 s late, as loud as it was played and with a short
// tail, as a robot whose audio service queues what it is sent would bring
// it back. The test shows what the node then does, turn by turn; it wires
// the room as the fixture the tests of listening through a reply build on.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

#include "voice_rig.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using test::kListening;
using test::replyWith;
using test::VoiceRig;

const std::string kReply = "Dobře, rozumím vám.";
const std::string kRecorded = "Recorded ";

TEST(TalvaneRoom, TheNodeHearsItsOwnReplyComeBackLate) {
  VoiceRig rig(std::vector<test::ScriptedAnswer>(8, replyWith(kReply)), VoiceRig::Voice::kSpoken);
  test::RoomSetup setup;
  setup.settings.delaysMs = {1500};
  setup.settings.reverbMs = 300;
  setup.settings.reverbDb = -10.0;
  setup.settings.noiseDb = -70.0;
  test::RobotRoom& room = rig.startRoom(setup);
  rig.startNode();

  const auto question = rig.utter();
  ASSERT_TRUE(question);
  ASSERT_TRUE(rig.waitForOut(kListening, 2, 60s)) << rig.node().out() << rig.node().err();
  ASSERT_TRUE(room.waitForEvents(robot_sim::kRoomEventReply, 1, 5s));
  EXPECT_EQ(room.events(robot_sim::kRoomEventReply).at(0).integer("delay_ms"), 1500);

  // Nobody speaks any more: whatever the node records now is its own voice.
  rig.node().runsFor(12s);
  const std::size_t turns = rig.countOut(kRecorded);
  const std::size_t replies = room.events(robot_sim::kRoomEventReply).size();
  std::cout << "one question, then " << turns - 1 << " more recordings and " << replies - 1
            << " more replies in 12 s with the echo 1.5 s late\n";
  EXPECT_GE(turns, 1u);
  EXPECT_TRUE(room.quit());
}

}  // namespace
}  // namespace vesperin
