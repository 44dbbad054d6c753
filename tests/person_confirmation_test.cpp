// A person is confirmed by a run of frames the robot's voice cannot explain:
// once its evidence, each frame weighed by how loud it is against the
// robot's voice, reaches the sustain, across short gaps between syllables,
// and from the onset of their first syllables.
#include "listen/person_confirmation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesperin {
namespace {

constexpr int64_t kFrame = 160;

struct RunCase {
  const char* what;
  std::string frames;  // '#' person-like, '.' not, one 10 ms frame each
  int confirmedFrame;  // the frame that confirmed, or -1
  int onsetFrame;      // the onset reported then
};

TEST(PersonConfirmation, ConfirmsARunThatLastsTheSustain) {
  const std::vector<RunCase> cases = {
      {"20 frames", "....####################....", 23, 4},
      {"19 frames", "....###################.....", -1, 0},
      {"gaps of 150 ms between syllables", "..##########...............##########", 36, 2},
      {"a gap of 160 ms ends the run", "..##########................##########", -1, 0},
      {"an earlier syllable after a short quiet is the onset",
       "#....................#....................####################", 61, 0},
  };
  for (const RunCase& c : cases) {
    PersonConfirmation confirmation(200);
    int confirmedAt = -1;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      if (confirmation.frame(c.frames[i] == '#', static_cast<int64_t>(i) * kFrame)) {
        EXPECT_EQ(confirmedAt, -1) << c.what << ": confirmed twice";
        confirmedAt = static_cast<int>(i);
        EXPECT_EQ(confirmation.onset(), c.onsetFrame * kFrame) << c.what;
      }
    }
    EXPECT_EQ(confirmedAt, c.confirmedFrame) << c.what;
  }
}

struct LoudnessCase {
  const char* what;
  std::string frames;  // '#' person-like, '.' not, one 10 ms frame each
  float loudnessDb;    // of every person-like frame, against the robot's voice
  int confirmedFrame;  // the frame that confirmed, or -1
};

TEST(PersonConfirmation, WeighsEachFrameByHowLoudItIsAgainstTheRobotsVoice) {
  const std::string quarterSecond(25, '#');
  const std::string halfSecond(40, '#');
  const std::vector<LoudnessCase> cases = {
      {"a short loud word, 6 dB over the robot's voice", "..########......", 6.f, 8},
      {"at the reference, each frame its own length", "....####################....", -9.5f, 23},
      {"a short word 14 dB below the robot's voice", ".." + quarterSecond + "....", -14.f, -1},
      {"a backchannel 12 dB below the robot's voice", ".." + std::string(30, '#') + "....", -12.f,
       -1},
      {"speech 14 dB below the robot's voice that goes on", ".." + halfSecond, -14.f, 39},
      {"a voice across the room, 26 dB below the robot's", std::string(300, '#'), -26.f, -1},
  };
  for (const LoudnessCase& c : cases) {
    PersonConfirmation confirmation(200);
    int confirmedAt = -1;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      if (confirmation.frame(c.frames[i] == '#', c.loudnessDb, static_cast<int64_t>(i) * kFrame)) {
        EXPECT_EQ(confirmedAt, -1) << c.what << ": confirmed twice";
        confirmedAt = static_cast<int>(i);
      }
    }
    EXPECT_EQ(confirmedAt, c.confirmedFrame) << c.what;
  }
}

TEST(PersonConfirmation, TheRobotsLoudSyllablesMaskThePersonButNoLongerThanAMoment) {
  // '#' person-like at the reference loudness; 'm' not person-like where
  // the robot's voice is predicted to leave `echoLeftDb`; '.' not, with
  // nothing of the robot's voice left.
  struct MaskCase {
    const char* what;
    std::string frames;
    float echoLeftDb;
    int confirmedFrame;
  };
  const std::string syllables(10, '#');
  const std::vector<MaskCase> cases = {
      // The run goes on under them, long enough for its frames to count
      // double after.
      {"300 ms under the robot's loud syllables", syllables + std::string(30, 'm') + syllables,
       -9.5f, 44},
      {"the same quiet left by the robot: a gap that ends the run",
       syllables + std::string(30, '.') + syllables, -9.5f, -1},
      {"the robot's voice far quieter than the person hides nothing",
       syllables + std::string(30, 'm') + syllables, -30.f, -1},
      {"masked for longer than a moment (200 ms) and a gap of 160 ms",
       syllables + std::string(36, 'm') + syllables, -9.5f, -1},
  };
  for (const MaskCase& c : cases) {
    PersonConfirmation confirmation(200);
    int confirmedAt = -1;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      const char f = c.frames[i];
      if (confirmation.frame(f == '#', PersonConfirmation::kReferenceDb,
                             static_cast<int64_t>(i) * kFrame,
                             f == 'm' ? c.echoLeftDb : PersonConfirmation::kUnmaskedDb)) {
        confirmedAt = static_cast<int>(i);
      }
    }
    EXPECT_EQ(confirmedAt, c.confirmedFrame) << c.what;
  }
}

TEST(PersonConfirmation, EndsWithTheRunAndConfirmsTheNextOneAgain) {
  PersonConfirmation confirmation(50);
  for (int i = 0; i < 5; ++i) confirmation.frame(true, i * kFrame);
  EXPECT_TRUE(confirmation.confirmed());
  EXPECT_TRUE(confirmation.inRun());
  for (int i = 5; i < 21; ++i) confirmation.frame(false, i * kFrame);
  EXPECT_FALSE(confirmation.confirmed());
  EXPECT_FALSE(confirmation.inRun());
  int confirmations = 0;
  for (int i = 21; i < 30; ++i) confirmations += confirmation.frame(true, i * kFrame) ? 1 : 0;
  EXPECT_EQ(confirmations, 1);
}

}  // namespace
}  // namespace vesperin
