// The early start's own decisions, fed by a real detector: its setting, how
// many starts an utterance gets and when none, and a start whose audio
// context the final recording would not get. Runs in the private robot
// network for its private /tmp (the start's recording has a fixed name).
#include "turn/early_start.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "robot_net.hpp"

namespace vesperin {
namespace {

TEST(EarlySetting, OffOrAPauseBelowTheQuietRun) {
  const std::vector<std::pair<std::string, int32_t>> taken = {
      {"off", 0}, {"OFF", 0}, {"300", 300}, {"1", 1}, {"899", 899}};
  for (const auto& [text, ms] : taken) {
    int32_t value = -7;
    EXPECT_EQ(readEarlyStart(kEarlyStartVariable, text, value), "") << text;
    EXPECT_EQ(value, ms) << text;
  }
  for (const std::string text : {"900", "0", "on", "-1", "3e2", "soon"}) {
    int32_t value = -7;
    EXPECT_EQ(readEarlyStart(kEarlyStartVariable, text, value),
              "TALVANE_EARLY_START must be off or a pause in milliseconds from 1 to 899 (below "
              "the quiet run), got '" +
                  text + "'");
    EXPECT_EQ(value, -7);
  }
}

class Starts : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::inRobotNet()) GTEST_SKIP() << "needs the private /tmp of the robot network";
  }

  // Feeds `count` datagrams of 32 ms, loud or quiet, telling `early` of the
  // pauses as the recorder does.
  static void feed(UtteranceDetector& detector, EarlyStart& early, int count, bool loud) {
    const std::vector<int16_t> samples(512, loud ? 8000 : 0);
    for (int i = 0; i < count && detector.listening(); ++i) {
      detector.feed(samples.data(), static_cast<ssize_t>(samples.size() * 2));
      if (detector.pauseChange() == PauseChange::kBegan) early.paused(detector);
      if (detector.pauseChange() == PauseChange::kResumed) early.resumed();
    }
  }

  // Work that only waits for its verdict, counting the starts and adoptions.
  EarlyStart::Work counting() {
    return [this](EarlyTask& task) {
      ++began;
      if (task.pass()) ++adopted;
      return false;
    };
  }

  std::atomic<int> began{0};
  std::atomic<int> adopted{0};
};

TEST_F(Starts, AFewPerUtteranceAndNoneForALongOne) {
  const SttConfig config;
  std::ostringstream progress;
  {
    EarlyStart early(300, kAudioContextOff, counting());
    early.beginUtterance();
    UtteranceDetector detector(config, progress);
    detector.watchPauses(300);
    for (int stretch = 0; stretch < 5; ++stretch) {
      feed(detector, early, 10, true);
      feed(detector, early, 12, false);
    }
    feed(detector, early, 29, false);
    EXPECT_FALSE(detector.listening());
    // The last start dropped at the third resumption; no fourth one.
    EXPECT_FALSE(early.adopt(detector.recording().size()));
    EXPECT_EQ(early.marks().starts, kMaxEarlyStartsPerUtterance);
    EXPECT_EQ(early.marks().abandoned, kMaxEarlyStartsPerUtterance);
  }
  EXPECT_EQ(began, kMaxEarlyStartsPerUtterance);
  EXPECT_EQ(adopted, 0);

  // 12.5 s of speech before the first pause (in a window long enough for
  // it): the pause comes, but no start.
  began = 0;
  SttConfig longWindow;
  longWindow.maxRecordMs = 20000;
  EarlyStart early(300, kAudioContextOff, counting());
  early.beginUtterance();
  UtteranceDetector detector(longWindow, progress);
  detector.watchPauses(300);
  feed(detector, early, kEarlyStartMaxUtteranceMs / 32 + 16, true);
  feed(detector, early, 29, false);
  EXPECT_FALSE(detector.listening());
  EXPECT_GE(detector.silenceRunMs(), longWindow.silenceMs);
  EXPECT_FALSE(early.adopt(detector.recording().size()));
  EXPECT_EQ(early.marks().starts, 0);
  EXPECT_FALSE(early.finish());
  EXPECT_EQ(began, 0);
}

// A start is adopted when the final recording gets the audio context it
// was recognised with, and dropped when it would not.
TEST_F(Starts, AdoptedOnlyWithTheContextOfTheFinalRecording) {
  const SttConfig config;
  std::ostringstream progress;
  for (const bool sameLength : {true, false}) {
    SCOPED_TRACE(sameLength);
    began = 0;
    adopted = 0;
    EarlyStart early(300, kAudioContextAuto, counting());
    early.beginUtterance();
    UtteranceDetector detector(config, progress);
    detector.watchPauses(300);
    feed(detector, early, 10, true);
    feed(detector, early, 29, false);
    ASSERT_EQ(early.marks().starts, 1);
    // One second more than foretold is 50 more positions of the context.
    const std::size_t samples = detector.recording().size() + (sameLength ? 0 : 16000);
    EXPECT_EQ(early.adopt(samples), sameLength);
    EXPECT_FALSE(early.finish());  // the work spoke nothing
    EXPECT_EQ(early.marks().abandoned, sameLength ? 0 : 1);
    EXPECT_EQ(adopted, sameLength ? 1 : 0);
  }
}

}  // namespace
}  // namespace vesperin
