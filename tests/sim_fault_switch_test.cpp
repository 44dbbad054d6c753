// The simulated robot's fault switch, the text of R1_SIM_FAULTS through which
// a separate process (the voice node under test) gets its robot faults.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "robot_sim/control.hpp"
#include "robot_sim/unitree_sdk.hpp"

namespace {

using unitree::robot::r1::AudioClient;

// What each of the next `count` calls did: its code, or "throw: " + message.
template <typename Call>
std::vector<std::string> outcomes(int count, Call call) {
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) {
    try {
      result.push_back(std::to_string(call()));
    } catch (const std::runtime_error& e) {
      result.push_back(std::string("throw: ") + e.what());
    }
  }
  return result;
}

class FaultSwitch : public testing::Test {
 protected:
  void SetUp() override { robot_sim::reset(); }
  void TearDown() override { robot_sim::reset(); }
  AudioClient client;
  const std::vector<uint8_t> pcm = std::vector<uint8_t>(64, 0);
};

TEST_F(FaultSwitch, EachEntryHitsOneNumberedCall) {
  ASSERT_EQ(robot_sim::applyFaultSwitch("playstream:1:refuse,setvolume:0:throw"), "");
  EXPECT_EQ(outcomes(3, [&] { return client.PlayStream("app", "1", pcm); }),
            (std::vector<std::string>{"0", "1", "0"}));
  EXPECT_EQ(outcomes(2, [&] { return client.SetVolume(100); }),
            (std::vector<std::string>{"throw: simulated robot fault on SetVolume call 0", "0"}));
  // A refused chunk is logged but not played.
  EXPECT_EQ(robot_sim::calls().chunks.size(), 3u);

  ASSERT_EQ(robot_sim::applyFaultSwitch("clientcreate:0:throw"), "");
  EXPECT_THROW(AudioClient(), std::runtime_error);
  EXPECT_NO_THROW(AudioClient());

  robot_sim::reset();
  ASSERT_EQ(robot_sim::applyFaultSwitch(""), "");
  EXPECT_EQ(outcomes(2, [&] { return client.PlayStream("app", "1", pcm); }),
            (std::vector<std::string>{"0", "0"}));
}

TEST_F(FaultSwitch, AMalformedSwitchSaysWhatIsWrongAndChangesNothing) {
  ASSERT_EQ(robot_sim::applyFaultSwitch("playstream:0:refuse"), "");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"playstream:1", "expected CALL:NUMBER:ACTION in 'playstream:1'"},
      {"setvolume:0:refuse,speaker:0:throw", "unknown call 'speaker' in 'speaker:0:throw'"},
      {"playstream:-1:throw", "bad call number '-1' in 'playstream:-1:throw'"},
      {"playstream::throw", "bad call number '' in 'playstream::throw'"},
      {"settimeout:0:refuse", "SetTimeout returns no code to refuse with in 'settimeout:0:refuse'"},
      {"playstream:0:explode", "unknown action 'explode' in 'playstream:0:explode'"},
      {"playstream:0:throw,playstream:2:refuse",
       "a second fault for playstream in 'playstream:2:refuse'"},
  };
  for (const auto& [text, problem] : cases) {
    EXPECT_EQ(robot_sim::applyFaultSwitch(text), "R1_SIM_FAULTS: " + problem);
  }
  // Only the first fault holds; none of the rejected texts took effect.
  EXPECT_EQ(outcomes(2, [&] { return client.PlayStream("app", "1", pcm); }),
            (std::vector<std::string>{"1", "0"}));
  EXPECT_EQ(outcomes(1, [&] { return client.SetVolume(100); }), (std::vector<std::string>{"0"}));
}

}  // namespace
