#include "listen/stream_clock.hpp"

#include "pcm_format.hpp"

namespace vesperin {
namespace {

constexpr int64_t kSamplesPerMs = static_cast<int64_t>(kPcmSamplesPerMs);
// A datagram arriving this much later than the stream's pace says the
// stream stalled.
constexpr int64_t kStallSamples = 500 * kSamplesPerMs;
constexpr int kCreepDatagrams = 32;
// While held, the clock moves back only for a datagram this much earlier
// than it (the arrival times come in whole milliseconds).
constexpr int64_t kHeldSlack = 2 * kSamplesPerMs;
// kLossDatagrams in a row later than kLossSamples follow lost audio ...
constexpr int64_t kLossSamples = 20 * kSamplesPerMs;
constexpr int kLossDatagrams = 4;
// ... when they are late by the same amount give or take the jitter; a
// node that read late and catches up, or a burst of held-back datagrams,
// sees them less late one after the other, which is no loss.
constexpr int64_t kLossSpread = 10 * kSamplesPerMs;

}  // namespace

StreamClock::Change StreamClock::arrive(int64_t arrivalMs, std::size_t count, bool held) {
  const int64_t candidate = arrivalMs * kSamplesPerMs - (position + static_cast<int64_t>(count));
  position += static_cast<int64_t>(count);
  lateCount = anchorSet && candidate > anchor + kLossSamples ? lateCount + 1 : 0;
  if (lateCount == 1 || candidate < lateLeast) lateLeast = candidate;
  if (lateCount == 1 || candidate > lateMost) lateMost = candidate;
  const int64_t earliest = held ? anchor - kHeldSlack : anchor;
  const bool stall = anchorSet && candidate > anchor + kStallSamples;
  doubt = held && stall && lateCount > 0;
  if (!anchorSet || candidate < earliest || (stall && !held)) {
    anchor = candidate;
    anchorSet = true;
    creepCount = 0;
    return Change::kSet;
  }
  if (lateCount >= kLossDatagrams && lateMost - lateLeast <= kLossSpread) {
    anchor = lateLeast;
    lateCount = 0;
    doubt = false;
    return Change::kResync;
  }
  if (!held && candidate > anchor && ++creepCount >= kCreepDatagrams) {
    ++anchor;
    creepCount = 0;
  }
  return Change::kSteady;
}

}  // namespace vesperin
