// The simulated robot's fault switch, the text of R1_SIM_FAULTS through which
// a separate process (the voice node under test) gets its robot faults.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "robot_sim/control.hpp"
#include "unitree/robot/r1/audio/audio_client.hpp"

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

// A slow call blocks for its time first, as a request to a busy service
// does, and then gives its outcome; the calls around it do not wait.
TEST_F(FaultSwitch, ASlowCallBlocksThenSucceedsOrFails) {
  ASSERT_EQ(robot_sim::applyFaultSwitch("ledcontrol:1:slow:150,playstream:0:refuse:100,"
                                        "playstop:0:throw:50"),
            "");
  using Clock = std::chrono::steady_clock;
  const auto timed = [](auto call) {
    const Clock::time_point start = Clock::now();
    std::string outcome;
    try {
      outcome = std::to_string(call());
    } catch (const std::runtime_error& e) {
      outcome = std::string("throw: ") + e.what();
    }
    return std::make_pair(outcome, Clock::now() - start);
  };
  const auto [first, firstTook] = timed([&] { return client.LedControl(1, 2, 3); });
  const auto [second, secondTook] = timed([&] { return client.LedControl(4, 5, 6); });
  const auto [chunk, chunkTook] = timed([&] { return client.PlayStream("app", "1", pcm); });
  const auto [stop, stopTook] = timed([&] { return client.PlayStop("app"); });
  EXPECT_EQ(first, "0");
  EXPECT_EQ(second, "0");
  EXPECT_GE(secondTook, std::chrono::milliseconds(150));
  EXPECT_EQ(chunk, "1");
  EXPECT_GE(chunkTook, std::chrono::milliseconds(100));
  EXPECT_EQ(stop, "throw: simulated robot fault on PlayStop call 0");
  EXPECT_GE(stopTook, std::chrono::milliseconds(50));
  EXPECT_EQ(robot_sim::calls().lights, (std::vector<robot_sim::LightColour>{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(robot_sim::calls().playStops, (std::vector<std::string>{"app"}));
}

TEST_F(FaultSwitch, AMalformedSwitchSaysWhatIsWrongAndChangesNothing) {
  ASSERT_EQ(robot_sim::applyFaultSwitch("playstream:0:refuse"), "");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"playstream:1", "expected CALL:NUMBER:ACTION[:MS] in 'playstream:1'"},
      {"setvolume:0:refuse,speaker:0:throw", "unknown call 'speaker' in 'speaker:0:throw'"},
      {"playstream:-1:throw", "bad call number '-1' in 'playstream:-1:throw'"},
      {"playstream::throw", "bad call number '' in 'playstream::throw'"},
      {"settimeout:0:refuse", "SetTimeout returns no code to refuse with in 'settimeout:0:refuse'"},
      {"playstream:0:explode", "unknown action 'explode' in 'playstream:0:explode'"},
      {"playstream:0:throw,playstream:2:refuse",
       "a second fault for playstream in 'playstream:2:refuse'"},
      {"playstop:0:refuse", "PlayStop returns no code to refuse with in 'playstop:0:refuse'"},
      {"ledcontrol:0:slow", "slow needs a wait: CALL:NUMBER:slow:MS in 'ledcontrol:0:slow'"},
      {"ledcontrol:0:throw:soon",
       "bad wait 'soon' (milliseconds, at most 600000) in 'ledcontrol:0:throw:soon'"},
      {"ledcontrol:0:slow:600001",
       "bad wait '600001' (milliseconds, at most 600000) in 'ledcontrol:0:slow:600001'"},
      {"playstream:0:slow:5:9", "expected CALL:NUMBER:ACTION[:MS] in 'playstream:0:slow:5:9'"},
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
