#include "listen/path_check.hpp"

namespace vesperin {
namespace {

// A reference frame above this mean square (-55 dB) is the robot speaking.
constexpr double kSoundingSquare = 3.16e-6;
// The verdict is given over this many sounding frames (the reference leads
// the echo by a few frames, so about 30 ms of the echo itself) ...
constexpr int kCheckFrames = 6;
// ... gone when the canceller leaves at least this share of what it was
// given (less than 0.7 dB removed; a person as loud as the robot's voice
// leaves half of it) ...
constexpr double kGoneShare = 0.85;
// ... to be fitted anew when it leaves more than this share (less than 10
// dB removed).
constexpr double kRefitShare = 0.1;

}  // namespace

void PathCheck::restart() {
  heard = 0.0;
  left = 0.0;
  sounding = 0;
}

PathCheck::Verdict PathCheck::frame(double micSquare, double residualSquare,
                                    double referenceSquare) {
  if (referenceSquare < kSoundingSquare || sounding >= kCheckFrames) return Verdict::kPending;
  heard += micSquare;
  left += residualSquare;
  if (++sounding < kCheckFrames) return Verdict::kPending;
  if (left >= kGoneShare * heard) return Verdict::kGone;
  if (left >= kRefitShare * heard) return Verdict::kRefit;
  return Verdict::kHolds;
}

}  // namespace vesperin
