#include "listen/person_confirmation.hpp"

#include <algorithm>
#include <cmath>

#include "listen/echo_frame.hpp"

namespace vesperin {
namespace {

constexpr int64_t kSamplesPerMs = static_cast<int64_t>(kPcmSamplesPerMs);
// A run survives gaps up to this long between syllables.
constexpr int kMaxGapMs = 150;
// Beside them, frames in which the robot's voice may hide the person count
// as no gap, up to this long in one gap: the person at its loudest no more
// than kMaskMarginDb above what the robot's voice leaves.
constexpr int kMaxMaskedMs = 200;
constexpr float kMaskMarginDb = 3.f;
// The onset of a run lies at the first person-like frame after a quiet of
// them this long, at most kOnsetReachSamples before the run.
constexpr int64_t kOnsetQuietSamples = 400 * kSamplesPerMs;
constexpr int64_t kOnsetReachSamples = 1000 * kSamplesPerMs;
// A frame's evidence doubles with each kDoublingDb above the reference
// loudness, up to kMostWeight frames' worth, and halves below it down to
// kLeastWeight; below kQuietestDb it is none. Once a run has gone on longer
// than a backchannel does (kLongRunSamples from its first frame), each of
// its frames counts at least kLongRunWeight.
constexpr float kDoublingDb = 3.f;
constexpr float kMostWeight = 3.f;
constexpr float kLeastWeight = 0.4f;
constexpr float kQuietestDb = -24.f;
constexpr int64_t kLongRunSamples = 350 * kSamplesPerMs;
constexpr float kLongRunWeight = 2.f;

float weightOf(float loudnessDb, bool longRun) {
  if (loudnessDb < kQuietestDb) return 0.f;
  const float weight =
      std::clamp(std::exp2((loudnessDb - PersonConfirmation::kReferenceDb) / kDoublingDb),
                 kLeastWeight, kMostWeight);
  return longRun ? std::max(weight, kLongRunWeight) : weight;
}

}  // namespace

bool PersonConfirmation::frame(bool personLike, float loudnessDb, int64_t start, float echoLeftDb) {
  if (!personLike) {
    if (!running) return false;
    // Under a syllable of the robot's voice as loud as the person, they
    // cannot be told apart: the gap is no evidence that they stopped,
    // for a while.
    if (echoLeftDb >= runLoudDb - kMaskMarginDb && maskedMs < kMaxMaskedMs) {
      maskedMs += kEchoFrameMs;
      return false;
    }
    gapMs += kEchoFrameMs;
    if (gapMs > kMaxGapMs) {
      running = false;
      evidenceMs = 0.f;
      gapMs = 0;
      maskedMs = 0;
      isConfirmed = false;
    }
    return false;
  }
  if (start - lastUnexplained > kOnsetQuietSamples) chainStart = std::max<int64_t>(start, 0);
  lastUnexplained = start;
  if (!running) {
    runStart = std::max(chainStart, start - kOnsetReachSamples);
    runBegan = start;
    runLoudDb = loudnessDb;
  }
  runLoudDb = std::max(runLoudDb, loudnessDb);
  running = true;
  maskedMs = 0;
  evidenceMs +=
      weightOf(loudnessDb, start - runBegan >= kLongRunSamples) * static_cast<float>(kEchoFrameMs);
  gapMs = 0;
  // A hundredth of a frame's slack against the sum's rounding.
  if (isConfirmed || evidenceMs + 0.1f < static_cast<float>(sustain)) return false;
  isConfirmed = true;
  return true;
}

}  // namespace vesperin
