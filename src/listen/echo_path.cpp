#include "listen/echo_path.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "listen/echo_frame.hpp"

namespace vesperin {
namespace {

constexpr int64_t kSamplesPerMs = static_cast<int64_t>(kPcmSamplesPerMs);
constexpr int64_t kFrame = static_cast<int64_t>(kEchoFrameSamples);
// How long after the reference the room may still ring.
constexpr int64_t kTailSamples = 400 * kSamplesPerMs;
// The delay is estimated every frame until known, then this often.
constexpr int kEstimateEveryFrames = 20;
// A new estimate replaces the reply's delay when it moves by more than this.
constexpr int64_t kDelaySlack = 2 * kFrame;
// A known delay moves only once the new lag was compared over this many
// sounding frames.
constexpr double kMoveSoundingFrames = 60;
// A reply whose voice sounded for this many frames with the microphone quiet
// throughout, for kAbsentQuietSamples after it first sounded, comes back
// not at all: no echo of a delay up to that.
constexpr int kAbsentFrames = 50;
constexpr int64_t kAbsentQuietSamples = 1600 * kSamplesPerMs;
// A reference frame above this level is the robot speaking.
constexpr float kSoundingDb = -55.f;

}  // namespace

EchoPath::EchoPath(int maxDelayMs, float quietLevel)
    : maxDelaySamples(int64_t{std::max(maxDelayMs, 0)} * kSamplesPerMs),
      quietSquare(static_cast<double>(quietLevel) * quietLevel),
      delaySearch(std::max(maxDelayMs, 0) / kEchoFrameMs) {}

void EchoPath::beginReply() {
  if (!replies.empty() && replies.back().start < 0) return;
  Reply reply;
  if (lastDelay >= 0) {
    reply.known = true;
    reply.carried = true;
    reply.delay = lastDelay;
  }
  replies.push_back(reply);
  delaySearch.reset();
  framesSinceEstimate = 0;
}

void EchoPath::addReference(const int16_t* samples, std::size_t count, int64_t acceptedAt) {
  if (count == 0) return;
  if (replies.empty()) beginReply();
  bool kept = true;
  const int64_t start = reference.add(samples, count, acceptedAt, kept);
  Reply& reply = replies.back();
  if (reply.start < 0) reply.start = start;
  reply.end = std::max(reply.end, start + static_cast<int64_t>(count));
  if (!kept) reply.lost = true;
}

void EchoPath::stopReference(int64_t at) {
  if (replies.empty()) return;
  // Whether the delay was the robot's queue (dropped by the stop) or lies
  // after its speaker, everything sent until now may still be heard.
  reference.cut(at);
  for (Reply& reply : replies) {
    if (reply.start >= 0) reply.end = std::min(reply.end, std::max(reply.start, at));
  }
}

bool EchoPath::mayEcho(const Reply& reply, int64_t clock) const {
  if (reply.start < 0) return false;
  const int64_t latest = reply.known ? reply.delay : maxDelaySamples;
  if (reply.absent && !reply.known) return false;
  return clock + kFrame > reply.start && clock < reply.end + latest + kTailSamples;
}

bool EchoPath::echoExpected(int64_t clock) const {
  return std::any_of(replies.begin(), replies.end(),
                     [&](const Reply& reply) { return mayEcho(reply, clock); });
}

bool EchoPath::gated(int64_t clock) const {
  return std::any_of(replies.begin(), replies.end(), [&](const Reply& reply) {
    return mayEcho(reply, clock) &&
           (!reply.known || reply.lost || (reply.carried && clock < reply.start + reply.delay));
  });
}

void EchoPath::echoEnded(int64_t clock) {
  for (Reply& reply : replies) {
    if (reply.start >= 0 && reply.known)
      reply.end = std::max(reply.start, std::min(reply.end, clock - reply.delay));
  }
}

void EchoPath::doubtCarried() {
  if (replies.empty() || !replies.back().carried) return;
  Reply& reply = replies.back();
  reply.carried = false;
  reply.known = false;
  reply.delay = 0;
}

EchoPath::Found EchoPath::track(const int16_t* mic, int64_t clock) {
  // Replies whose echo can no longer arrive are forgotten, the current one
  // kept for the next chunks.
  while (replies.size() > 1 && !mayEcho(replies.front(), clock)) replies.pop_front();
  reference.forget(clock - maxDelaySamples - kTailSamples - kFrame);
  if (replies.empty()) return {};
  Reply& current = replies.back();
  if (current.start < 0 || clock >= current.end + maxDelaySamples + kFrame ||
      clock + kFrame <= current.start)
    return {};
  return search(current, mic, clock);
}

EchoPath::Found EchoPath::search(Reply& reply, const int16_t* mic, int64_t clock) {
  std::array<int16_t, kEchoFrameSamples> now{};
  reference.copy(clock, kEchoFrameSamples, reply.start, reply.end, now.data());
  const bool inReply = clock + kFrame > reply.start && clock < reply.end;
  const float refDb = frameLevelDb(now.data());
  delaySearch.add(refDb, inReply, frameLevelDb(mic));
  if (frameMeanSquare(mic) >= quietSquare) reply.heardLoud = true;
  if (inReply && refDb > kSoundingDb && reply.soundingFrames++ == 0) reply.firstSounding = clock;
  if (!reply.known && !reply.heardLoud && reply.soundingFrames >= kAbsentFrames &&
      clock - reply.firstSounding >= kAbsentQuietSamples)
    reply.absent = true;
  // A delay heard in this reply is estimated again only now and then; a
  // carried one every frame until this reply's signals confirm it.
  const bool heard = reply.known && !reply.carried;
  if (heard && ++framesSinceEstimate < kEstimateEveryFrames) return {};
  framesSinceEstimate = 0;
  double hint = -1.0;
  if (reply.carried) hint = static_cast<double>(reply.delay) / kFrame;
  const EchoDelay::Estimate estimate = delaySearch.estimate(hint);
  if (!estimate.known) return {};
  const auto delay = static_cast<int64_t>(std::lround(estimate.lagFrames * kFrame));
  if (reply.known && std::abs(delay - reply.delay) <= kDelaySlack) {
    reply.carried = false;  // confirmed
    return {};
  }
  // Moving a known delay takes more of the reply than finding it did: a lag
  // far behind the first has been compared over fewer frames, and a voice's
  // rhythm can make it look as good for a while.
  if (heard && estimate.sounding < kMoveSoundingFrames) return {};
  Found found;
  found.delay = true;
  found.first = !heard;
  reply.carried = false;
  found.samples = delay;
  found.gainDb = estimate.gainDb;
  reply.known = true;
  reply.delay = delay;
  lastDelay = delay;
  return found;
}

bool EchoPath::aligned(int64_t clock, int64_t leadSamples, int16_t* out) const {
  std::fill(out, out + kEchoFrameSamples, int16_t{0});
  bool any = false;
  for (const Reply& reply : replies) {
    if (!reply.known || !mayEcho(reply, clock)) continue;
    reference.mixInto(clock - reply.delay + leadSamples, kEchoFrameSamples, reply.start, reply.end,
                      out);
    any = true;
  }
  return any && std::any_of(out, out + kEchoFrameSamples, [](int16_t s) { return s != 0; });
}

}  // namespace vesperin
