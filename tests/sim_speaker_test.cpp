// The simulated robot's speaker and its log of requests: audio plays in real
// time, PlayStop silences it and cuts what was never heard from the
// speaker's file, and R1_SIM_LOG receives every request in order.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "robot_sim/control.hpp"
#include "temp_files.hpp"
#include "unitree/robot/r1/audio/audio_client.hpp"
#include "wav.hpp"

namespace {

using unitree::robot::r1::AudioClient;

constexpr std::size_t kChunkBytes = 96000;  // three seconds of audio

class SimSpeaker : public testing::Test {
 protected:
  void SetUp() override {
    setenv("R1_SIM_SPEAKER", speaker.c_str(), 1);
    setenv(robot_sim::kCallLogVariable, log.c_str(), 1);
    robot_sim::reset();
  }
  void TearDown() override {
    unsetenv("R1_SIM_SPEAKER");
    unsetenv(robot_sim::kCallLogVariable);
    robot_sim::reset();
  }

  // The PCM bytes the speaker's file holds; the file must be a whole WAV file.
  std::size_t heardBytes() const {
    std::vector<uint8_t> pcm;
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    EXPECT_TRUE(vesperin::readWavPcm(speaker, pcm, rate, channels, bits));
    return pcm.size();
  }

  vesperin::test::TempDir dir;
  const std::string speaker = dir.file("speaker.wav");
  const std::string log = dir.file("calls.log");
  AudioClient client;
  const std::vector<uint8_t> chunk = std::vector<uint8_t>(kChunkBytes, 7);
};

TEST_F(SimSpeaker, PlayStopKeepsOnlyWhatWasHeard) {
  // Nine seconds queued; a moment later the speaker is stopped.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(client.PlayStream("app", "1", chunk), 0);
  EXPECT_EQ(heardBytes(), 3 * kChunkBytes);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(client.PlayStop("app"), 0);
  const std::size_t heard = heardBytes();
  EXPECT_GE(heard, 200u * 32);  // 200 ms of 16 kHz 16-bit audio
  EXPECT_LT(heard, kChunkBytes);
  EXPECT_EQ(heard % 2, 0u);

  // Silent from then on: a second stop cuts nothing, a new chunk plays anew.
  EXPECT_EQ(client.PlayStop("app"), 0);
  EXPECT_EQ(heardBytes(), heard);
  ASSERT_EQ(client.PlayStream("app", "2", chunk), 0);
  EXPECT_EQ(heardBytes(), heard + kChunkBytes);
  EXPECT_EQ(robot_sim::calls().playStops, (std::vector<std::string>{"app", "app"}));
}

TEST_F(SimSpeaker, EveryRequestIsLoggedInOrder) {
  ASSERT_EQ(client.SetVolume(80), 0);
  ASSERT_EQ(client.LedControl(0, 255, 10), 0);
  ASSERT_EQ(client.PlayStream("app", "42", chunk), 0);
  ASSERT_EQ(client.PlayStop("app"), 0);
  EXPECT_EQ(vesperin::test::readFile(log),
            "SetVolume 80\nLedControl 0 255 10\nPlayStream app 42 96000\nPlayStop app\n");
}

}  // namespace
