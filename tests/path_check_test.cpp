// Whether a carried echo path still holds, from scripted frames: what the
// canceller was given and what it left, while the aligned reference sounds
// or is silent.
#include "listen/path_check.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vesperin {
namespace {

struct CheckCase {
  const char* what;
  double leftShare;  // of the microphone's energy, what the canceller leaves
  PathCheck::Verdict verdict;
};

TEST(PathCheck, JudgesOnceOverTheFirstFramesOfTheRobotsVoice) {
  const std::vector<CheckCase> cases = {
      {"the echo removed, 20 dB", 0.01, PathCheck::Verdict::kHolds},
      {"a person as loud as the robot over it", 0.5, PathCheck::Verdict::kRefit},
      {"the room changed: 5 dB removed", 0.3, PathCheck::Verdict::kRefit},
      {"nothing removed", 1.0, PathCheck::Verdict::kGone},
      {"an echo subtracted that is not there", 2.0, PathCheck::Verdict::kGone},
  };
  for (const CheckCase& c : cases) {
    PathCheck check;
    std::vector<PathCheck::Verdict> verdicts;
    for (int frame = 0; frame < 30; ++frame) {
      // Every third frame the reference is silent, and says nothing.
      const double reference = frame % 3 == 2 ? 0.0 : 1e-3;
      verdicts.push_back(check.frame(1e-3, 1e-3 * c.leftShare, reference));
    }
    int given = 0;
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
      if (verdicts[i] == PathCheck::Verdict::kPending) continue;
      ++given;
      EXPECT_EQ(verdicts[i], c.verdict) << c.what;
      EXPECT_EQ(i, 7u) << c.what << ": at the sixth sounding frame";
    }
    EXPECT_EQ(given, 1) << c.what << ": once";
  }
}

TEST(PathCheck, ARestartJudgesANewReply) {
  PathCheck check;
  for (int frame = 0; frame < 6; ++frame) check.frame(1e-3, 1e-3, 1e-3);
  check.restart();
  PathCheck::Verdict last = PathCheck::Verdict::kPending;
  for (int frame = 0; frame < 6; ++frame) last = check.frame(1e-3, 1e-6, 1e-3);
  EXPECT_EQ(last, PathCheck::Verdict::kHolds);
}

}  // namespace
}  // namespace vesperin
