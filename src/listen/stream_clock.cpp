#include "listen/stream_clock.hpp"

#include <algorithm>
#include <cmath>

#include "pcm_format.hpp"

namespace vesperin {
namespace {

constexpr int64_t kSamplesPerMs = static_cast<int64_t>(kPcmSamplesPerMs);
// A datagram arriving this much later than the stream's pace says the
// stream stalled.
constexpr int64_t kStallSamples = 500 * kSamplesPerMs;
// While held, the clock moves back only for a datagram this much earlier
// than the line (the arrival times come in whole milliseconds).
constexpr int64_t kHeldSlack = 2 * kSamplesPerMs;
// kLossDatagrams in a row later than kLossSamples follow lost audio ...
constexpr int64_t kLossSamples = 20 * kSamplesPerMs;
constexpr int kLossDatagrams = 4;
// ... when they are late by the same amount give or take the jitter; a
// node that read late and catches up, or a burst of held-back datagrams,
// sees them less late one after the other, which is no loss.
constexpr int64_t kLossSpread = 10 * kSamplesPerMs;
// The rate is fitted to the least lateness of windows of this many
// datagrams (a quarter second of 512-sample datagrams), from kFitFrom
// windows on (a shorter span tells whole milliseconds of jitter for drift);
// a window whose least lateness lies this far off the line (a stall, a
// burst) is left out of the fit.
constexpr int kWindowDatagrams = 8;
constexpr int kFitFrom = 3;
// After lost audio or a stall the rate fitted before stands until this
// many windows have been seen anew.
constexpr int kRefitFrom = 8;
constexpr double kWindowOffSamples = 10.0 * kSamplesPerMs;
// No sample clock is off by more than this.
constexpr double kMaxRate = 0.02;

}  // namespace

void StreamClock::rebase(int64_t candidate) {
  lineBase = static_cast<double>(candidate);
  linePos = position;
}

void StreamClock::restartFit() {
  pointCount = 0;
  pointNext = 0;
  windowDatagrams = 0;
}

void StreamClock::fit(int64_t candidate) {
  if (windowDatagrams == 0 || candidate < windowLeast) {
    windowLeast = candidate;
    windowPos = position;
  }
  if (++windowDatagrams < kWindowDatagrams) return;
  windowDatagrams = 0;
  if (std::abs(static_cast<double>(windowLeast) - lineAt(windowPos)) > kWindowOffSamples) return;
  points[static_cast<std::size_t>(pointNext)] = {static_cast<double>(windowPos),
                                                 static_cast<double>(windowLeast)};
  pointNext = (pointNext + 1) % kFitWindows;
  pointCount = std::min(pointCount + 1, kFitWindows);
  if (pointCount < (rateFitted ? kRefitFrom : kFitFrom)) return;
  // Least squares over the windows kept.
  double sp = 0, sl = 0;
  for (int i = 0; i < pointCount; ++i) {
    sp += points[static_cast<std::size_t>(i)].pos;
    sl += points[static_cast<std::size_t>(i)].least;
  }
  const double mp = sp / pointCount, ml = sl / pointCount;
  double spp = 0, spl = 0;
  for (int i = 0; i < pointCount; ++i) {
    const Point& p = points[static_cast<std::size_t>(i)];
    spp += (p.pos - mp) * (p.pos - mp);
    spl += (p.pos - mp) * (p.least - ml);
  }
  if (spp <= 0) return;
  // The fitted rate, the line under the windows' least lateness (through
  // the least of them, as the clock is the least lateness).
  rate = std::clamp(spl / spp, -kMaxRate, kMaxRate);
  if (pointCount >= kRefitFrom) rateFitted = true;
  double below = 0.0;
  for (int i = 0; i < pointCount; ++i) {
    const Point& p = points[static_cast<std::size_t>(i)];
    below = std::min(below, p.least - (ml + rate * (p.pos - mp)));
  }
  lineBase = ml + below + rate * (static_cast<double>(position) - mp);
  linePos = position;
}

StreamClock::Change StreamClock::arrive(int64_t arrivalMs, std::size_t count, bool held) {
  position += static_cast<int64_t>(count);
  const int64_t candidate = arrivalMs * kSamplesPerMs - position;
  if (!anchorSet) {
    anchor = candidate;
    anchorSet = true;
    rebase(candidate);
    fit(candidate);
    return Change::kSet;
  }
  fit(candidate);
  // How late this datagram is against the line, in samples.
  const auto late =
      static_cast<int64_t>(std::llround(static_cast<double>(candidate) - lineAt(position)));
  lateCount = late > kLossSamples ? lateCount + 1 : 0;
  if (lateCount == 1 || late < lateLeast) lateLeast = late;
  if (lateCount == 1 || late > lateMost) lateMost = late;
  const bool stall = late > kStallSamples;
  doubt = held && stall && lateCount > 0;
  if (late < (held ? -kHeldSlack : 0) || (stall && !held)) {
    // Early, or stalled with nothing to hold the clock: the line passes
    // through this datagram; held, the clock moves by as much.
    if (held) {
      anchor += late;
    } else {
      anchor = candidate;
    }
    rebase(candidate);
    if (stall) restartFit();
    return Change::kSet;
  }
  if (lateCount >= kLossDatagrams && lateMost - lateLeast <= kLossSpread) {
    anchor = held ? anchor + lateLeast
                  : static_cast<int64_t>(std::llround(lineAt(position))) + lateLeast;
    lineBase += static_cast<double>(lateLeast);
    lateCount = 0;
    doubt = false;
    // The windows before the loss lie on another line.
    restartFit();
    return Change::kResync;
  }
  if (!held) anchor = static_cast<int64_t>(std::llround(lineAt(position)));
  return Change::kSteady;
}

}  // namespace vesperin
