// RobotAudio against the simulated robot: connecting to the audio service
// and playing a reply's PCM on the simulated speaker. Uses the loopback interface, which
// every machine has, as the robot's network.
#include "speak/robot_audio.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <stdexcept>

#include "robot_sim/control.hpp"
#include "speak/playback.hpp"
#include "tts_support.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

using robot_sim::Call;
using robot_sim::calls;

// What a successful init prints for config() and the interface "lo". The model path in it must
// match the one config() sets.
const std::string kStartUp =
    "TTS initialized\n  Piper model: /voices/cs.onnx\n  R1 interface: lo\n";

// Gives each test a freshly reset simulator whose speaker writes to a file in the test's own
// directory. The environment variable belongs to the whole process, so TearDown removes it again
// and later tests do not inherit the path.
class TtsRobot : public testing::Test {
 protected:
  void SetUp() override {
    setenv("R1_SIM_SPEAKER", speaker.c_str(), 1);
    robot_sim::reset();
  }
  void TearDown() override {
    unsetenv("R1_SIM_SPEAKER");
    robot_sim::reset();
  }

  static TtsConfig config(int32_t volume = 100) {
    TtsConfig c;
    c.piperModel = "/voices/cs.onnx";
    c.appName = "example";
    c.volume = volume;
    return c;
  }

  static bool ready(RobotAudio& tts) { return tts.ready(); }

  // A reply of one part on the robot: false without a client or PCM.
  static bool playPcm(RobotAudio& tts, const std::vector<uint8_t>& pcm) {
    // Readiness is checked first, so replyIo() is never asked for without a client.
    if (!tts.ready() || pcm.empty()) return false;
    const TurnStop stop{};
    ReplyPlayback playback(tts.replyIo(stop));
    // A refused part returns here without finish(), so neither the closing messages nor the final
    // wait happen. RefusedThirdChunkEndsPlaybackAtOnce relies on this.
    if (!playback.play(pcm)) return false;
    playback.finish();
    return true;
  }

  static bool init(RobotAudio& tts, const std::string& name) {
    // Swallows the start-up lines, so that output a test captures afterwards holds only what its
    // own steps print.
    test::CapturedOutput quiet;
    return tts.init(name);
  }

  // What the simulated speaker holds, as a WAV file.
  std::vector<uint8_t> played() const {
    std::vector<uint8_t> pcm;
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. The
    // format checked here comes to 32000 bytes for one second of sound.
    EXPECT_TRUE(readWavPcm(speaker, pcm, rate, channels, bits));
    EXPECT_EQ(rate, 16000u);
    EXPECT_EQ(channels, 1u);
    EXPECT_EQ(bits, 16u);
    return pcm;
  }

  // Must stay above speaker: members are initialised in the order of declaration, and the path is
  // built from dir.
  test::TempDir dir;
  const std::string speaker = dir.file("speaker.wav");
};

TEST_F(TtsRobot, InitConnectsAndSetsTheVolume) {
  RobotAudio tts(config());
  EXPECT_FALSE(ready(tts));
  test::CapturedOutput output;
  EXPECT_TRUE(tts.init("lo"));
  EXPECT_EQ(output.out(), kStartUp);
  EXPECT_EQ(output.err(), "");
  EXPECT_EQ(calls().channelDomains, std::vector<int32_t>{0});
  EXPECT_EQ(calls().channelInterfaces, std::vector<std::string>{"lo"});
  EXPECT_EQ(calls().clientsAlive, 1u);
  EXPECT_EQ(calls().clientInits, 1u);
  EXPECT_EQ(calls().timeouts, std::vector<float>{10.0f});
  EXPECT_EQ(calls().volumes, std::vector<uint8_t>{100});
  EXPECT_TRUE(ready(tts));
}

TEST_F(TtsRobot, VolumeIsSentAsItsLowEightBits) {
  // The value is taken modulo 256 and not clamped: 300 - 256 = 44, 256 becomes 0, and -1 becomes
  // 255.
  const std::vector<std::pair<int32_t, uint8_t>> cases = {
      {100, 100}, {300, 44}, {255, 255}, {256, 0}, {-1, 255}};
  for (const auto& [volume, sent] : cases) {
    // Clears the recorded calls, so that the list of volumes holds just the one sent in this
    // round.
    robot_sim::reset();
    RobotAudio tts(config(volume));
    EXPECT_TRUE(init(tts, "lo"));
    EXPECT_EQ(calls().volumes, std::vector<uint8_t>{sent}) << volume;
  }
}

TEST_F(TtsRobot, RefusedVolumeStillGivesAReadyObject) {
  // An error code from SetVolume is only reported, and init still succeeds. An exception from the
  // same step makes init fail, as ThrowingSetUpStepDestroysEvenAnEarlierClient shows.
  robot_sim::failWithCode(Call::kSetVolume, -2);
  RobotAudio tts(config());
  test::CapturedOutput output;
  EXPECT_TRUE(tts.init("lo"));
  EXPECT_EQ(output.err(), "TTS: SetVolume failed: -2\n");
  EXPECT_EQ(output.out(), kStartUp);
  EXPECT_TRUE(ready(tts));
}

TEST_F(TtsRobot, EmptyInterfaceNameChangesNothing) {
  RobotAudio tts(config());
  {
    test::CapturedOutput output;
    EXPECT_FALSE(tts.init(""));
    EXPECT_EQ(output.err(), "TTS: network interface is empty\n");
    EXPECT_EQ(output.out(), "");
  }
  EXPECT_TRUE(calls().channelInterfaces.empty());
  EXPECT_FALSE(ready(tts));

  // The second half starts from a connected object: the empty name must be turned down before the
  // existing client is touched, so the counts stay at 1 and the object stays ready.
  ASSERT_TRUE(init(tts, "lo"));
  test::CapturedOutput output;
  EXPECT_FALSE(tts.init(""));
  EXPECT_EQ(output.err(), "TTS: network interface is empty\n");
  EXPECT_EQ(output.out(), "");
  EXPECT_EQ(calls().clientsCreated, 1u);
  EXPECT_EQ(calls().clientsAlive, 1u);
  EXPECT_TRUE(ready(tts));
}

TEST_F(TtsRobot, UnknownInterfaceLeavesNoClient) {
  RobotAudio tts(config());
  test::CapturedOutput output;
  EXPECT_FALSE(tts.init("nosuch0"));
  EXPECT_EQ(output.err(), "TTS init failed: no network interface named 'nosuch0'\n");
  EXPECT_EQ(output.out(), "");
  // Nothing was created, not even briefly, so the name is checked before a client is made.
  EXPECT_EQ(calls().clientsCreated, 0u);
  EXPECT_FALSE(ready(tts));
  EXPECT_FALSE(playPcm(tts, test::testPcm(10)));
  EXPECT_TRUE(calls().chunks.empty());
}

TEST_F(TtsRobot, InitAgainReplacesTheClient) {
  RobotAudio tts(config());
  ASSERT_TRUE(init(tts, "lo"));
  test::CapturedOutput output;
  EXPECT_TRUE(tts.init("lo"));
  EXPECT_EQ(output.out(), kStartUp);
  // Two created but one alive: the first client was destroyed and not leaked.
  EXPECT_EQ(calls().clientsCreated, 2u);
  EXPECT_EQ(calls().clientsAlive, 1u);
}

TEST_F(TtsRobot, ThrowingSetUpStepDestroysEvenAnEarlierClient) {
  const std::vector<Call> steps = {Call::kChannelInit, Call::kClientCreate, Call::kClientInit,
                                   Call::kSetTimeout, Call::kSetVolume};
  for (const Call step : steps) {
    SCOPED_TRACE(static_cast<int>(step));
    robot_sim::reset();
    {
      RobotAudio tts(config());
      ASSERT_TRUE(init(tts, "lo"));
      // The final 1 picks the second call of this step since the reset, as the init above has
      // already made the first.
      robot_sim::failWithException(step, "request timed out", 1);
      test::CapturedOutput output;
      EXPECT_FALSE(tts.init("lo"));
      EXPECT_EQ(output.err(), "TTS init failed: request timed out\n");
      EXPECT_EQ(output.out(), "");
      // A failure part way through does not bring back the earlier client. Unlike after an empty
      // name, the object is no longer ready.
      EXPECT_EQ(calls().clientsAlive, 0u);
      EXPECT_FALSE(ready(tts));
      EXPECT_FALSE(playPcm(tts, test::testPcm(10)));
    }
    // Checked again after the inner block, when the destructor of the RobotAudio has run as well.
    EXPECT_EQ(calls().clientsAlive, 0u);
  }
}

TEST_F(TtsRobot, NothingToPlayWithoutClientOrPcm) {
  RobotAudio tts(config());
  {
    test::CapturedOutput output;
    EXPECT_FALSE(playPcm(tts, test::testPcm(10)));
    EXPECT_EQ(output.out() + output.err(), "");
  }
  ASSERT_TRUE(init(tts, "lo"));
  test::CapturedOutput output;
  // The client is ready here, so the empty PCM alone is the reason for false.
  EXPECT_FALSE(playPcm(tts, {}));
  EXPECT_EQ(output.out() + output.err(), "");
  EXPECT_TRUE(calls().chunks.empty());
}

uint64_t wallClockMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

TEST_F(TtsRobot, OneBytePlaysAndWaitsTheMargin) {
  RobotAudio tts(config());
  ASSERT_TRUE(init(tts, "lo"));
  // One byte is half a sample and lasts about 0.03 ms, so the expected wait of 600 ms is all
  // margin. The byte must still reach the speaker unpadded.
  const std::vector<uint8_t> pcm = {0x5a};
  test::CapturedOutput output;
  // Taken before playback so that it is a lower bound for the stream id, which is the wall clock
  // in milliseconds. The durations use the steady clock, which a change of the system time cannot
  // disturb.
  const uint64_t before = wallClockMs();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(playPcm(tts, pcm));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(output.out(),
            "Sending TTS chunk 0: 1 bytes\nPlayStream returned 0\nAll TTS chunks submitted\n"
            "Waiting 600 ms for R1 playback to finish\nTTS playback finished\n");
  EXPECT_EQ(output.err(), "");
  EXPECT_GE(took, std::chrono::milliseconds(600));

  ASSERT_EQ(calls().chunks.size(), 1u);
  const robot_sim::PlayedChunk& chunk = calls().chunks[0];
  EXPECT_EQ(chunk.appName, "example");
  EXPECT_EQ(chunk.bytes, 1u);
  ASSERT_FALSE(chunk.streamId.empty());
  // Only digits and no leading zero, so the id is a plain decimal number and std::stoull reads all
  // of it.
  EXPECT_EQ(chunk.streamId.find_first_not_of("0123456789"), std::string::npos) << chunk.streamId;
  EXPECT_NE(chunk.streamId[0], '0');
  const uint64_t id = std::stoull(chunk.streamId);
  EXPECT_GE(id, before);
  EXPECT_LE(id, wallClockMs());
  EXPECT_EQ(played(), pcm);
}

TEST_F(TtsRobot, RefusedThirdChunkEndsPlaybackAtOnce) {
  RobotAudio tts(config());
  ASSERT_TRUE(init(tts, "lo"));
  // With the clock fixed the stream id is known beforehand, and the test can check that all chunks
  // of the reply carry the same one.
  robot_sim::fixClock(1700000000123);
  // The 2 counts from zero, so chunks 0 and 1 are accepted and the third call gets code 5.
  robot_sim::failWithCode(Call::kPlayStream, 5, 2);
  // Splits into 96000 + 96000 + 8000 bytes. A full chunk holds 96000 / 32000 = 3 seconds of sound.
  const std::vector<uint8_t> pcm = test::testPcm(200000);
  test::CapturedOutput output;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(playPcm(tts, pcm));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(output.out(),
            "Sending TTS chunk 0: 96000 bytes\nPlayStream returned 0\n"
            "Sending TTS chunk 1: 96000 bytes\nPlayStream returned 0\n"
            "Sending TTS chunk 2: 8000 bytes\nPlayStream returned 5\n");
  EXPECT_EQ(output.err(), "PlayStream failed on chunk 2\n");
  EXPECT_GE(took, std::chrono::milliseconds(2000));  // the two pauses were slept

  // The simulator records the refused chunk too, so three calls are listed although only two were
  // played.
  ASSERT_EQ(calls().chunks.size(), 3u);
  const std::vector<std::size_t> sizes = {96000, 96000, 8000};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(calls().chunks[i].bytes, sizes[i]);
    EXPECT_EQ(calls().chunks[i].streamId, "1700000000123");
    EXPECT_EQ(calls().chunks[i].appName, "example");
  }
  // The refused chunk was not played; the accepted ones stay played.
  EXPECT_EQ(played(), std::vector<uint8_t>(pcm.begin(), pcm.begin() + 192000));
}

TEST_F(TtsRobot, ExceptionDuringPlaybackPassesOut) {
  RobotAudio tts(config());
  ASSERT_TRUE(init(tts, "lo"));
  robot_sim::failWithException(Call::kPlayStream, "link down");
  test::CapturedOutput output;
  // Unlike init, which turns an exception into false and a message, playback lets it through to
  // the caller. The output stops after the "Sending" line, since the call never returned a code to
  // print.
  EXPECT_THROW(playPcm(tts, test::testPcm(10)), std::runtime_error);
  EXPECT_EQ(output.out(), "Sending TTS chunk 0: 10 bytes\n");
  EXPECT_EQ(output.err(), "");
}

}  // namespace
}  // namespace vesperin
