#include "listen/barge_in_detector.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mic_stream.hpp"
#include "pcm_format.hpp"

namespace vesperin {
namespace {

constexpr int64_t kSamplesPerMs = static_cast<int64_t>(kPcmSamplesPerMs);
constexpr int64_t kFrame = static_cast<int64_t>(kEchoFrameSamples);

// The reference is handed to the canceller this much before the echo is
// expected, so an estimate a little late still leaves the echo inside the
// filter, which spans kFilterMs of lead and reverberation.
constexpr int64_t kLeadSamples = 30 * kSamplesPerMs;
constexpr int kFilterMs = 128;
// How long after the reference the room may still ring.
constexpr int64_t kTailSamples = 400 * kSamplesPerMs;
// The held reference fades by this factor per frame: a reverberation that
// falls 60 dB in about 0.4 s.
constexpr float kHoldDecay = 0.841f;  // -1.5 dB
// The robot's voice left after the canceller, per unit of reference, is
// learnt upwards by at most 1 dB a frame and downwards by 15 dB a second.
constexpr float kGainRise = 1.26f;   // +1 dB per frame
constexpr float kGainFall = 0.966f;  // -0.15 dB per frame
// While the canceller converges after a new echo path the robot's voice left
// falls fast, and so may its learnt strength: twice as fast for a second.
constexpr float kGainFallConverging = 0.933f;  // -0.3 dB per frame
constexpr int kConvergingFrames = 100;
// Until the canceller has converged, the robot's voice is assumed to come
// back this much louder than the correlation measured it.
constexpr float kGainStartDb = 3.f;
// The noise floor follows quiet frames down quickly and rises by about
// 1 dB a second.
constexpr float kNoiseFall = 0.3f;
constexpr float kNoiseRise = 1.0023f;
// A band of the reference below this power says nothing about its echo.
constexpr float kQuietBand = 1e3f;
// A person's frame has at least this many unexplained bands, holding at
// least this share of what is heard ...
constexpr double kMinShare = 0.5;
constexpr int kMinPersonBands = 4;
// ... and a run of them survives gaps up to this long between syllables.
constexpr int kMaxGapMs = 150;
// The onset of a run lies at the first such frame after a quiet of them this
// long, at most kOnsetReachSamples before the run.
constexpr int64_t kOnsetQuietSamples = 400 * kSamplesPerMs;
constexpr int64_t kOnsetReachSamples = 1000 * kSamplesPerMs;
// The delay is estimated every frame until known, then this often.
constexpr int kEstimateEveryFrames = 20;
// A new estimate replaces the reply's delay when it moves by more than this.
constexpr int64_t kDelaySlack = 2 * kFrame;
// A known delay moves only once the new lag was compared over this many
// sounding frames.
constexpr double kMoveSoundingFrames = 60;
// A datagram arriving this much later than the stream's pace says the
// stream stalled: its clock is set anew. kLossDatagrams in a row later than
// kLossSamples follow lost audio.
constexpr int64_t kStallSamples = 500 * kSamplesPerMs;
constexpr int kCreepDatagrams = 32;
// While the robot's voice may be heard, the clock moves back only for a
// datagram this much earlier than it (the arrival times come in whole
// milliseconds).
constexpr int64_t kHeldSlack = 2 * kSamplesPerMs;
constexpr int64_t kLossSamples = 20 * kSamplesPerMs;
constexpr int kLossDatagrams = 4;
// Lost audio leaves the datagrams after it steadily late, by the same amount
// give or take the jitter; a node that read late and catches up sees them
// less late one after the other, which is no loss and moves no clock.
constexpr int64_t kLossSpread = 10 * kSamplesPerMs;
// After lost audio the canceller's filter no longer fits the stream and
// needs a moment to recover: nothing is a person, and nothing is learnt, for
// this many frames.
constexpr int kSettleFrames = 50;
// A reply heard anew: the prediction of the robot's voice builds up over
// this many frames, in which nothing is a person either.
constexpr int kWarmUpFrames = 5;
// On a new echo path the canceller first learns from the microphone frames
// already heard (at most kReplayFrames of them), this many times over.
constexpr int kReplayPasses = 2;
// What the last pass leaves of the robot's voice is its expected level from
// then on, this much louder, once it spans this many frames of the reply.
constexpr float kReplayGainLead = 2.f;  // +3 dB
constexpr int kReplayLearnFrames = 30;

float dbToPower(float db) { return std::pow(10.f, db / 10.f); }

}  // namespace

BargeInDetector::BargeInDetector(const BargeInConfig& config, bool cancelEcho)
    : sustainMs(config.sustainMs),
      maxDelaySamples(int64_t{std::max(config.maxDelayMs, 0)} * kSamplesPerMs),
      margin(dbToPower(config.marginDb)),
      levelSquare(static_cast<double>(config.level) * config.level),
      delaySearch(std::max(config.maxDelayMs, 0) / kEchoFrameMs),
      cancelling(cancelEcho),
      canceller(kFilterMs) {}

void BargeInDetector::beginReply() {
  if (!replies.empty() && replies.back().start < 0) return;
  replies.push_back(Reply{});
  delaySearch.reset();
  framesSinceEstimate = 0;
}

void BargeInDetector::addReference(const void* pcm, std::size_t bytes, int64_t acceptedMs) {
  const std::size_t count = bytes / kPcmBytesPerSample;
  if (count == 0) return;
  if (replies.empty()) beginReply();
  std::vector<int16_t> samples(count);
  std::memcpy(samples.data(), pcm, count * kPcmBytesPerSample);
  bool kept = true;
  const int64_t start = reference.add(samples.data(), count, acceptedMs * kSamplesPerMs, kept);
  Reply& reply = replies.back();
  if (reply.start < 0) reply.start = start;
  reply.end = std::max(reply.end, start + static_cast<int64_t>(count));
  if (!kept) reply.lost = true;
}

void BargeInDetector::stopReference(int64_t stoppedMs) {
  if (replies.empty()) return;
  // Whether the delay was the robot's queue (dropped by the stop) or lies
  // after its speaker, everything sent until now may still be heard.
  const int64_t at = stoppedMs * kSamplesPerMs;
  reference.cut(at);
  for (Reply& reply : replies) {
    if (reply.start >= 0) reply.end = std::min(reply.end, std::max(reply.start, at));
  }
}

bool BargeInDetector::delayKnown() const { return !replies.empty() && replies.back().known; }

int BargeInDetector::delayMs() const {
  return delayKnown() ? static_cast<int>(replies.back().delay / kSamplesPerMs) : 0;
}

bool BargeInDetector::mayEcho(const Reply& reply, int64_t clock) const {
  if (reply.start < 0) return false;
  const int64_t latest = reply.known ? reply.delay : maxDelaySamples;
  return clock + kFrame > reply.start && clock < reply.end + latest + kTailSamples;
}

bool BargeInDetector::feed(const void* data, ssize_t received, int64_t arrivalMs) {
  if (received < 1 || received % static_cast<ssize_t>(kPcmBytesPerSample) != 0) return false;
  const std::size_t count = static_cast<std::size_t>(received) / kPcmBytesPerSample;
  confirmedNow = false;
  // The clock of the stream: the last sample of a datagram was recorded at
  // the latest when it arrived. Late arrivals are jitter (the network, or
  // this node reading late) and never move the clock back: the datagrams
  // after them catch up. Datagrams late by more than jitter several times in
  // a row, and by the same amount, follow audio lost on the way: the clock
  // is set anew, and nothing counts as a person while the canceller
  // recovers. A long stall sets it anew at once. A creep of one sample per
  // kCreepDatagrams follows a sender whose clock runs slower than ours.
  // While the robot's voice may be heard the clock is held but for those and
  // for a datagram clearly early: each move shifts the echo against its
  // reference, which the canceller must learn anew, while an error of a few
  // milliseconds lies well inside its filter.
  const int64_t candidate = arrivalMs * kSamplesPerMs - (position + static_cast<int64_t>(count));
  lateCount = anchorSet && candidate > anchor + kLossSamples ? lateCount + 1 : 0;
  if (lateCount == 1 || candidate < lateLeast) lateLeast = candidate;
  if (lateCount == 1 || candidate > lateMost) lateMost = candidate;
  const int64_t earliest = lastEchoExpected ? anchor - kHeldSlack : anchor;
  if (!anchorSet || candidate < earliest || candidate > anchor + kStallSamples) {
    anchor = candidate;
    anchorSet = true;
  } else if (lateCount >= kLossDatagrams && lateMost - lateLeast <= kLossSpread) {
    anchor = lateLeast;
    lateCount = 0;
    settleFrames = kSettleFrames;
  } else if (!lastEchoExpected && candidate > anchor && ++creepCount >= kCreepDatagrams) {
    ++anchor;
    creepCount = 0;
  }
  pushSamples(static_cast<const int16_t*>(data), count);
  return confirmedNow;
}

void BargeInDetector::pushSamples(const int16_t* samples, std::size_t count) {
  std::size_t taken = 0;
  while (taken < count) {
    const std::size_t n = std::min(count - taken, kEchoFrameSamples - pendingCount);
    std::memcpy(pending.data() + pendingCount, samples + taken, n * kPcmBytesPerSample);
    pendingCount += n;
    taken += n;
    if (pendingCount == kEchoFrameSamples) {
      processFrame(pending.data(), anchor + position + static_cast<int64_t>(taken) - kFrame,
                   fed + static_cast<int64_t>(taken) - kFrame);
      pendingCount = 0;
    }
  }
  position += static_cast<int64_t>(count);
  fed += static_cast<int64_t>(count);
}

void BargeInDetector::searchDelay(Reply& reply, const int16_t* mic, int64_t clock) {
  std::array<int16_t, kEchoFrameSamples> now{};
  reference.copy(clock, kEchoFrameSamples, reply.start, reply.end, now.data());
  const bool inReply = clock + kFrame > reply.start && clock < reply.end;
  delaySearch.add(frameLevelDb(now.data()), inReply, frameLevelDb(mic));
  if (reply.known && ++framesSinceEstimate < kEstimateEveryFrames) return;
  framesSinceEstimate = 0;
  const EchoDelay::Estimate estimate = delaySearch.estimate();
  if (!estimate.known) return;
  const auto delay = static_cast<int64_t>(std::lround(estimate.lagFrames * kFrame));
  if (reply.known && std::abs(delay - reply.delay) <= kDelaySlack) return;
  // Moving a known delay takes more of the reply than finding it did: a lag
  // far behind the first has been compared over fewer frames, and a voice's
  // rhythm can make it look as good for a while.
  if (reply.known && estimate.sounding < kMoveSoundingFrames) return;
  const bool first = !reply.known;
  reply.known = true;
  reply.delay = delay;
  // A new echo path: the canceller starts over.
  const bool newPath = cancellerDelay < 0 || std::abs(delay - cancellerDelay) > kLeadSamples / 2;
  if (newPath) {
    canceller.reset();
    framesSinceReset = 0;
    cancellerDelay = delay;
  }
  // A reply heard anew (its first delay, or a new path): the echo heard
  // while the delay was searched for teaches the canceller before the next
  // frame does, and tells how loud the robot's voice is left after it.
  if (first || newPath) {
    gain.fill(dbToPower(estimate.gainDb + kGainStartDb));
    replayHeard();
    settleFrames = std::max(settleFrames, kWarmUpFrames);
  }
}

bool BargeInDetector::alignedReference(int64_t clock, int16_t* out) const {
  std::fill(out, out + kEchoFrameSamples, int16_t{0});
  bool any = false;
  for (const Reply& reply : replies) {
    if (!reply.known || !mayEcho(reply, clock)) continue;
    reference.mixInto(clock - reply.delay + kLeadSamples, kEchoFrameSamples, reply.start, reply.end,
                      out);
    any = true;
  }
  return any && std::any_of(out, out + kEchoFrameSamples, [](int16_t s) { return s != 0; });
}

void BargeInDetector::holdReference(BandPowers& hold, const int16_t* aligned) {
  if (aligned == nullptr) {
    for (float& h : hold) h *= kHoldDecay;
    return;
  }
  const BandPowers& sent = referenceSpectrum.measure(aligned);
  for (int b = 0; b < kEchoBands; ++b) hold[b] = std::max(sent[b], hold[b] * kHoldDecay);
}

void BargeInDetector::replayHeard() {
  std::array<int16_t, kEchoFrameSamples> aligned{};
  std::array<int16_t, kEchoFrameSamples> residual{};
  BandPowers hold{}, left{}, sentSum{};
  int counted = 0;
  for (int pass = 0; pass < kReplayPasses; ++pass) {
    const bool last = pass + 1 == kReplayPasses;
    for (const HeardFrame& frame : heardFrames) {
      const bool sounding = alignedReference(frame.clock, aligned.data());
      if (!sounding && !last) continue;
      if (sounding) {
        canceller.cancel(frame.samples.data(), aligned.data(), residual.data());
      } else {
        std::copy(frame.samples.begin(), frame.samples.end(), residual.begin());
      }
      if (!last) continue;
      // The last pass measures what the canceller leaves of the robot's
      // voice, against the reference held through its reverberation.
      const BandPowers& heard = residualSpectrum.measure(residual.data());
      holdReference(hold, sounding ? aligned.data() : nullptr);
      if (!sounding) continue;
      ++counted;
      for (int b = 0; b < kEchoBands; ++b) {
        if (hold[b] < kQuietBand) continue;
        left[b] += std::max(heard[b] - noise[b], 0.f);
        sentSum[b] += hold[b];
      }
    }
  }
  if (counted < kReplayLearnFrames) return;
  for (int b = 0; b < kEchoBands; ++b) {
    if (sentSum[b] > 0.f) gain[b] = std::min(gain[b], left[b] / sentSum[b] * kReplayGainLead);
  }
}

void BargeInDetector::processFrame(const int16_t* mic, int64_t clock, int64_t fedStart) {
  if (heardFrames.size() == kReplayFrames) heardFrames.pop_front();
  heardFrames.emplace_back();
  heardFrames.back().clock = clock;
  std::copy(mic, mic + kEchoFrameSamples, heardFrames.back().samples.begin());
  // Replies whose echo can no longer arrive are forgotten, the current one
  // kept for the next chunks.
  while (replies.size() > 1 && !mayEcho(replies.front(), clock)) replies.pop_front();
  reference.forget(clock - maxDelaySamples - kTailSamples - kFrame);

  Reply* current = replies.empty() ? nullptr : &replies.back();
  if (current != nullptr && current->start >= 0 &&
      clock < current->end + maxDelaySamples + kFrame && clock + kFrame > current->start) {
    searchDelay(*current, mic, clock);
  }

  // The reference as the microphone should hear it now, a little early; a
  // reply whose delay is not known yet has none (and nothing is a person
  // while its echo may arrive).
  std::array<int16_t, kEchoFrameSamples> aligned;
  const bool sounding = alignedReference(clock, aligned.data());
  bool gated = settleFrames > 0;
  if (settleFrames > 0) --settleFrames;
  lastEchoExpected = false;
  for (const Reply& reply : replies) {
    if (!mayEcho(reply, clock)) continue;
    lastEchoExpected = true;
    if (!reply.known || reply.lost) gated = true;
  }
  idleFrames = sounding ? 0 : idleFrames + 1;
  ++framesSinceReset;

  std::array<int16_t, kEchoFrameSamples> residual;
  if (cancelling && idleFrames * kEchoFrameMs <= kFilterMs) {
    canceller.cancel(mic, aligned.data(), residual.data());
  } else {
    std::copy(mic, mic + kEchoFrameSamples, residual.begin());
  }
  if (residualSink != nullptr)
    residualSink->insert(residualSink->end(), residual.begin(), residual.end());

  const BandPowers& heard = residualSpectrum.measure(residual.data());
  holdReference(held, sounding ? aligned.data() : nullptr);
  if (!noiseKnown) {
    noise = heard;
    noiseKnown = true;
  }

  int unexplainedBands = 0;
  float unexplainedPower = 0.f;
  float totalPower = 0.f;
  for (int b = 0; b < kEchoBands; ++b) {
    const float expected = gain[b] * held[b] + noise[b];
    totalPower += heard[b];
    if (heard[b] > margin * expected) {
      ++unexplainedBands;
      unexplainedPower += heard[b];
    }
  }
  const double share = totalPower > 0.f ? unexplainedPower / totalPower : 0.0;
  const bool personLike = !gated && unexplainedBands >= kMinPersonBands && share >= kMinShare &&
                          frameMeanSquare(residual.data()) * share >= levelSquare;

  // Learning while nobody else may be speaking: the noise from every frame
  // that nothing in it stands out of, the echo's strength from those where
  // the robot's voice sounds. A rise is limited per frame so that a person's
  // first syllable is not learnt as the robot's voice.
  if (unexplainedBands == 0 && runMs == 0) {
    const float fall = framesSinceReset < kConvergingFrames ? kGainFallConverging : kGainFall;
    for (int b = 0; b < kEchoBands; ++b) {
      noise[b] = heard[b] < noise[b] ? noise[b] + kNoiseFall * (heard[b] - noise[b])
                                     : noise[b] * kNoiseRise;
      if (gated || held[b] < kQuietBand) continue;
      const float ratio = std::max(heard[b] - noise[b], 0.f) / held[b];
      gain[b] =
          ratio > gain[b] ? std::min(ratio, gain[b] * kGainRise) : std::max(ratio, gain[b] * fall);
    }
  }

  lastPersonLike = personLike;
  if (personLike) {
    // The onset is the first frame of sound the robot's voice cannot
    // explain since the last long quiet of such sound: a quieter person's
    // first syllables may stand out only here and there before a run of
    // them holds.
    if (fedStart - lastUnexplained > kOnsetQuietSamples)
      chainStart = std::max<int64_t>(fedStart, 0);
    lastUnexplained = fedStart;
    if (runMs == 0) runStart = std::max(chainStart, fedStart - kOnsetReachSamples);
    runMs += kEchoFrameMs;
    gapMs = 0;
    if (!confirmed && runMs >= sustainMs) {
      confirmed = true;
      confirmedNow = true;
    }
  } else if (runMs > 0) {
    gapMs += kEchoFrameMs;
    if (gapMs > kMaxGapMs) {
      runMs = 0;
      gapMs = 0;
      confirmed = false;
    }
  }
}

}  // namespace vesperin
