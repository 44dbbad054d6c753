#include "listen/person_confirmation.hpp"

#include <algorithm>

#include "listen/echo_frame.hpp"

namespace vesperin {
namespace {

constexpr int64_t kSamplesPerMs = static_cast<int64_t>(kPcmSamplesPerMs);
// A run survives gaps up to this long between syllables.
constexpr int kMaxGapMs = 150;
// The onset of a run lies at the first person-like frame after a quiet of
// them this long, at most kOnsetReachSamples before the run.
constexpr int64_t kOnsetQuietSamples = 400 * kSamplesPerMs;
constexpr int64_t kOnsetReachSamples = 1000 * kSamplesPerMs;

}  // namespace

bool PersonConfirmation::frame(bool personLike, int64_t start) {
  if (!personLike) {
    if (runMs == 0) return false;
    gapMs += kEchoFrameMs;
    if (gapMs > kMaxGapMs) {
      runMs = 0;
      gapMs = 0;
      isConfirmed = false;
    }
    return false;
  }
  if (start - lastUnexplained > kOnsetQuietSamples) chainStart = std::max<int64_t>(start, 0);
  lastUnexplained = start;
  if (runMs == 0) runStart = std::max(chainStart, start - kOnsetReachSamples);
  runMs += kEchoFrameMs;
  gapMs = 0;
  if (isConfirmed || runMs < sustain) return false;
  isConfirmed = true;
  return true;
}

}  // namespace vesperin
