// The recording the real talvane binary hands its recogniser is the
// microphone stream itself, in every way of listening: a question streamed in
// real time over the private robot network, every datagram stamped with its
// own index, is read back out of each WAV file the recogniser was given, and
// each holds the datagrams it covers once each and in the order they were
// sent, with nothing in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "echo_scene.hpp"
#include "pcm_format.hpp"
#include "robot_net.hpp"
#include "temp_files.hpp"
#include "voice_rig.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;
using test::kListening;
using test::VoiceRig;

// 1024 bytes a datagram, 32 ms, as the robot sends them.
constexpr std::size_t kDatagramSamples = 512;
constexpr auto kDatagramPeriod = 32ms;
// Quiet before the question (longer than the recorder's pre-roll of 800 ms),
// the question, and the most the stream runs in all.
constexpr std::size_t kLeadDatagrams = 40;
constexpr double kQuestionSeconds = 2.0;
constexpr std::size_t kStreamDatagrams = 600;
// Where the node writes each recording.
const std::string kRecording = "/tmp/vesperin_record.wav";
// The energy detector's threshold, full scale 1.0.
constexpr double kThreshold = 0.01;

// Samples 0 and 1 of every datagram hold its index (from 1): a mark bit
// with the high ten bits, then the low ten. Both stay below 2048, so the
// stamp adds about 0.003 of full scale to a datagram's level: a quiet one
// stays quiet. A datagram of zeros, or of anything but the stream, carries
// no mark.
constexpr int16_t kStampMark = 0x400;
constexpr uint32_t kStampMask = 0x3FF;

void stamp(int16_t* datagram, uint32_t index) {
  datagram[0] = static_cast<int16_t>(kStampMark | ((index >> 10) & kStampMask));
  datagram[1] = static_cast<int16_t>(index & kStampMask);
}

// The index stamped at `at`, or 0 when no stamp stands there.
uint32_t stampAt(const std::vector<int16_t>& samples, std::size_t at) {
  if (at + 1 >= samples.size()) return 0;
  const int16_t high = samples[at];
  const int16_t low = samples[at + 1];
  if ((high & ~static_cast<int16_t>(kStampMask)) != kStampMark || low < 0 ||
      low > static_cast<int16_t>(kStampMask)) {
    return 0;
  }
  return (static_cast<uint32_t>(high) & kStampMask) << 10 | static_cast<uint32_t>(low);
}

// The whole stream, datagram after datagram: faint noise, the question as a
// spoken-like voice, faint noise again; every datagram stamped.
std::vector<int16_t> microphoneStream() {
  std::vector<int16_t> stream(kStreamDatagrams * kDatagramSamples);
  uint32_t noise = 12345;
  for (int16_t& sample : stream) {
    noise = noise * 1103515245u + 12345u;
    sample = static_cast<int16_t>(static_cast<int32_t>((noise >> 16) % 41) - 20);
  }
  const std::vector<int16_t> question = syntheticVoice(kQuestionSeconds, 190.0, -20.0, 3);
  std::copy(question.begin(), question.end(), stream.begin() + kLeadDatagrams * kDatagramSamples);
  for (std::size_t k = 0; k < kStreamDatagrams; ++k) {
    stamp(&stream[k * kDatagramSamples], static_cast<uint32_t>(k + 1));
  }
  return stream;
}

double level(const int16_t* samples, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += std::pow(samples[i] / 32768.0, 2);
  return std::sqrt(sum / static_cast<double>(count));
}

// Plays `stream` into the microphone group from the robot's side, one
// datagram every 32 ms, from its own thread, until stopped or the stream
// is spent.
class MicrophonePlayer {
 public:
  explicit MicrophonePlayer(const std::vector<int16_t>& samples)
      : stream(samples), sender([this] { play(); }) {}
  ~MicrophonePlayer() {
    stopping = true;
    sender.join();
  }
  MicrophonePlayer(const MicrophonePlayer&) = delete;
  MicrophonePlayer& operator=(const MicrophonePlayer&) = delete;

 private:
  void play() {
    test::MicSender mic;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < kStreamDatagrams && !stopping; ++k) {
      mic.send(&stream[k * kDatagramSamples], kDatagramSamples * kPcmBytesPerSample);
      std::this_thread::sleep_until(start + (k + 1) * kDatagramPeriod);
    }
  }

  const std::vector<int16_t>& stream;
  std::atomic<bool> stopping{false};
  std::thread sender;
};

// The stream's datagram indices as runs of consecutive ones: "1-40, 31-60".
std::string runsOf(const std::vector<uint32_t>& indices) {
  std::ostringstream runs;
  for (std::size_t i = 0; i < indices.size();) {
    std::size_t j = i;
    while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1 && indices[j] != 0) ++j;
    runs << (i == 0 ? "" : ", ") << indices[i];
    if (j > i) runs << "-" << indices[j];
    i = j + 1;
  }
  return runs.str();
}

// Checks that `recording` is one stretch of `stream`, datagram by datagram:
// it may begin and end inside a datagram (the pre-roll is cut to its length,
// not to datagrams), and covers the question's first datagram.
void expectOneStretchOfTheStream(const std::vector<int16_t>& recording,
                                 const std::vector<int16_t>& stream) {
  ASSERT_GE(recording.size(), 2 * kDatagramSamples);
  // Where the datagrams begin in the recording: the offset at which the
  // most stamps stand.
  std::size_t offset = 0;
  std::size_t mostStamps = 0;
  for (std::size_t at = 0; at < kDatagramSamples; ++at) {
    std::size_t stamps = 0;
    for (std::size_t p = at; p + 1 < recording.size(); p += kDatagramSamples) {
      stamps += stampAt(recording, p) != 0 ? 1 : 0;
    }
    if (stamps > mostStamps) {
      mostStamps = stamps;
      offset = at;
    }
  }
  std::vector<uint32_t> indices;
  for (std::size_t p = offset; p + 1 < recording.size(); p += kDatagramSamples) {
    indices.push_back(stampAt(recording, p));
  }
  const std::string seen =
      "datagrams recorded (0: not a datagram of the stream): " + runsOf(indices) +
      "; partial first datagram of " + std::to_string(offset) + " samples";
  ASSERT_FALSE(indices.empty()) << seen;
  for (std::size_t j = 1; j < indices.size(); ++j) {
    ASSERT_EQ(indices[j], indices[0] + j) << "at datagram " << j << " of the recording; " << seen;
  }
  const uint32_t onset = kLeadDatagrams + 1;
  EXPECT_LE(indices.front(), onset) << seen;
  EXPECT_GE(indices.back(), onset) << seen;
  // Sample for sample, the recording is the stream from where it begins.
  ASSERT_GE((indices.front() - 1) * kDatagramSamples, offset) << seen;
  const std::size_t from = (indices.front() - 1) * kDatagramSamples - offset;
  ASSERT_LE(from + recording.size(), stream.size()) << seen;
  EXPECT_TRUE(std::equal(recording.begin(), recording.end(), stream.begin() + from)) << seen;
}

std::vector<int16_t> samplesOf(const std::string& path) {
  std::vector<uint8_t> pcm;
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  EXPECT_TRUE(readWavPcm(path, pcm, rate, channels, bits)) << path;
  EXPECT_EQ(rate, kPcmSampleRate) << path;
  std::vector<int16_t> samples(pcm.size() / kPcmBytesPerSample);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
  }
  return samples;
}

struct Mode {
  const char* name;
  std::map<std::string, std::string> settings;
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

class Recording : public testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  }
};

INSTANTIATE_TEST_SUITE_P(
    Modes, Recording,
    testing::Values(Mode{"Neither", {}}, Mode{"BargeIn", {{"TALVANE_BARGE_IN", "on"}}},
                    Mode{"EarlyStart", {{"TALVANE_EARLY_START", "300"}}},
                    Mode{"Both", {{"TALVANE_BARGE_IN", "on"}, {"TALVANE_EARLY_START", "300"}}}),
    [](const testing::TestParamInfo<Mode>& mode) { return std::string(mode.param.name); });

TEST_P(Recording, HoldsEachDatagramOnceInOrder) {
  const std::vector<int16_t> stream = microphoneStream();
  // The stamps leave the quiet datagrams far below the threshold.
  for (std::size_t k : {std::size_t{0}, kLeadDatagrams - 1, kStreamDatagrams - 1}) {
    ASSERT_LT(level(&stream[k * kDatagramSamples], kDatagramSamples), kThreshold / 2) << k;
  }
  VoiceRig rig;
  const test::TempDir kept;
  std::map<std::string, std::string> env = GetParam().settings;
  env["VESPERIN_STANDIN_KEEP_DIR"] = kept.path();
  rig.startNode(env);
  {
    const MicrophonePlayer player(stream);
    // The question answered, and the node listening again: every recording
    // of the turn has been recognised.
    ASSERT_TRUE(rig.waitForOut("R1: ", 1, 30s)) << rig.nodeLog();
    ASSERT_TRUE(rig.waitForOut(kListening, 2, 10s)) << rig.nodeLog();
  }
  EXPECT_EQ(rig.countOut("You: "), 1u) << rig.nodeLog();
  std::vector<std::string> recordings;
  for (const auto& entry : std::filesystem::directory_iterator(kept.path())) {
    if (entry.path().filename().string()[0] != '.') recordings.push_back(entry.path().string());
  }
  std::sort(recordings.begin(), recordings.end());
  ASSERT_FALSE(recordings.empty()) << rig.nodeLog();
  // And the recording the turn left where the node writes every one (an
  // early start may have had the recogniser take an earlier file).
  recordings.push_back(kRecording);
  for (const std::string& path : recordings) {
    SCOPED_TRACE(path);
    expectOneStretchOfTheStream(samplesOf(path), stream);
  }
}

}  // namespace
}  // namespace vesperin
