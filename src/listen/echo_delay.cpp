#include "listen/echo_delay.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vesperin {
namespace {

// A reference frame above this level is the robot speaking (a voice sent at
// normal level lies between -35 and -15 dB).
constexpr float kActiveDb = -55.f;
// The estimate is acted on once this many sounding reference frames were
// compared at the best lag (0.3 s of the robot's voice heard) ...
constexpr double kMinActiveFrames = 30;
// ... the envelopes agree at least this well there ...
constexpr double kMinCorrelation = 0.6;
// ... the microphone is this much louder where the robot speaks than where
// it does not (so the noise alone cannot make a delay) ...
constexpr double kMinContrastDb = 6.0;
// ... and no lag farther than kPeakWidth frames from it comes within
// kPeakLead of that agreement (a voice's rhythm makes side peaks).
constexpr double kPeakLead = 0.08;
constexpr int kPeakWidth = 4;

}  // namespace

EchoDelay::EchoDelay(int maxLagFrames)
    : maxLag(maxLagFrames),
      sums(static_cast<std::size_t>(maxLagFrames) + 1),
      pastRefDb(static_cast<std::size_t>(maxLagFrames) + 1),
      pastInReply(static_cast<std::size_t>(maxLagFrames) + 1) {}

void EchoDelay::reset() {
  std::fill(sums.begin(), sums.end(), LagSums{});
  std::fill(pastInReply.begin(), pastInReply.end(), 0);
  frames = 0;
}

void EchoDelay::add(float refDb, bool refInReply, float micDb) {
  const std::size_t ring = pastRefDb.size();
  const std::size_t now = static_cast<std::size_t>(frames % static_cast<long>(ring));
  pastRefDb[now] = refDb;
  pastInReply[now] = refInReply ? 1 : 0;
  const double y = micDb;
  const int reach = static_cast<int>(std::min<long>(maxLag, frames));
  for (int lag = 0; lag <= reach; ++lag) {
    const std::size_t at = (now + ring - static_cast<std::size_t>(lag)) % ring;
    if (!pastInReply[at]) continue;
    const double x = pastRefDb[at];
    LagSums& s = sums[static_cast<std::size_t>(lag)];
    s.n += 1;
    s.sx += x;
    s.sy += y;
    s.sxx += x * x;
    s.syy += y * y;
    s.sxy += x * y;
    if (x > kActiveDb) {
      s.activeN += 1;
      s.activeDiff += y - x;
      s.activeY += y;
    } else {
      s.quietN += 1;
      s.quietY += y;
    }
  }
  ++frames;
}

double EchoDelay::correlationAt(int lag) const {
  const LagSums& s = sums[static_cast<std::size_t>(lag)];
  if (s.n < 2) return 0.0;
  const double vx = s.sxx - s.sx * s.sx / s.n;
  const double vy = s.syy - s.sy * s.sy / s.n;
  if (vx <= 1e-9 || vy <= 1e-9) return 0.0;
  return (s.sxy - s.sx * s.sy / s.n) / std::sqrt(vx * vy);
}

EchoDelay::Estimate EchoDelay::estimate(double hintLag) const {
  std::vector<double> r(static_cast<std::size_t>(maxLag) + 1);
  int best = 0;
  for (int lag = 0; lag <= maxLag; ++lag) {
    r[static_cast<std::size_t>(lag)] = correlationAt(lag);
    if (r[static_cast<std::size_t>(lag)] > r[static_cast<std::size_t>(best)]) best = lag;
  }
  double rival = -1.0;
  for (int lag = 0; lag <= maxLag; ++lag) {
    if (std::abs(lag - best) > kPeakWidth)
      rival = std::max(rival, r[static_cast<std::size_t>(lag)]);
  }
  Estimate e;
  const double peak = r[static_cast<std::size_t>(best)];
  e.correlation = static_cast<float>(peak);
  // A parabola through the peak and its neighbours places it between frames.
  e.lagFrames = best;
  if (best > 0 && best < maxLag) {
    const double left = r[static_cast<std::size_t>(best - 1)];
    const double right = r[static_cast<std::size_t>(best + 1)];
    const double curve = left - 2 * peak + right;
    if (curve < 0) e.lagFrames += std::clamp(0.5 * (left - right) / curve, -0.5, 0.5);
  }
  const LagSums& s = sums[static_cast<std::size_t>(best)];
  if (s.activeN > 0) e.gainDb = static_cast<float>(s.activeDiff / s.activeN);
  e.sounding = s.activeN;
  const double contrast =
      s.activeN > 0 && s.quietN > 0 ? s.activeY / s.activeN - s.quietY / s.quietN : 0.0;
  const bool hinted = hintLag >= 0.0 && std::abs(e.lagFrames - hintLag) <= 2.0;
  const double needed = hinted ? kMinActiveFrames / 3 : kMinActiveFrames;
  e.known = s.activeN >= needed && peak >= kMinCorrelation && peak - rival >= kPeakLead &&
            contrast >= kMinContrastDb;
  return e;
}

}  // namespace vesperin
