#include "listen/barge_in_detector.hpp"

#include <algorithm>
#include <cstdlib>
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
// A residual frame with more than this share of the microphone's energy
// (3 dB more) holds an echo the canceller added.
constexpr double kInjectedShare = 2.0;

}  // namespace

BargeInDetector::BargeInDetector(const BargeInConfig& config, bool cancelEcho,
                                 EchoCancellerKind cancellerKind)
    : path(config.maxDelayMs, config.level),
      cancelling(cancelEcho),
      canceller(kFilterMs, cancellerKind),
      prediction(config.marginDb, config.level),
      confirmation(config.sustainMs) {}

void BargeInDetector::beginReply() {
  path.beginReply();
  pathCheck.restart();
  afterStop = false;
}

void BargeInDetector::addReference(const void* pcm, std::size_t bytes, int64_t acceptedMs) {
  const std::size_t count = bytes / kPcmBytesPerSample;
  if (count == 0) return;
  std::vector<int16_t> samples(count);
  std::memcpy(samples.data(), pcm, count * kPcmBytesPerSample);
  path.addReference(samples.data(), count, acceptedMs * kSamplesPerMs);
}

void BargeInDetector::stopReference(int64_t stoppedMs) {
  path.stopReference(stoppedMs * kSamplesPerMs);
  afterStop = true;
  stopCheck.restart();
}

int BargeInDetector::delayMs() const {
  return static_cast<int>(path.delaySamples() / kSamplesPerMs);
}

bool BargeInDetector::feed(const void* data, ssize_t received, int64_t arrivalMs) {
  if (received < 1 || received % static_cast<ssize_t>(kPcmBytesPerSample) != 0) return false;
  const std::size_t count = static_cast<std::size_t>(received) / kPcmBytesPerSample;
  confirmedNow = false;
  if (streamClock.arrive(arrivalMs, count, lastEchoExpected) == StreamClock::Change::kResync)
    settleFrames = kSettleFrames;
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
      const int64_t start = fed + static_cast<int64_t>(taken) - kFrame;
      processFrame(pending.data(), streamClock.at(start), start);
      pendingCount = 0;
    }
  }
  fed += static_cast<int64_t>(count);
}

void BargeInDetector::pathFound(const EchoPath::Found& found) {
  // A new echo path: the canceller starts over.
  const bool newPath =
      cancellerDelay < 0 || std::abs(found.samples - cancellerDelay) > kLeadSamples / 2;
  if (newPath) {
    canceller.reset();
    prediction.converging();
    cancellerDelay = found.samples;
  }
  // A reply heard anew (its first delay, or a new path): the echo heard
  // while the delay was searched for teaches the canceller before the next
  // frame does, and tells how loud the robot's voice is left after it. On
  // the path of the reply before, the canceller's filter is carried over as
  // it is; the strength of the robot's voice starts high again and is
  // measured anew by the replay, as what the filter leaves at a reply's
  // start may be more than at the last one's end.
  pathGainDb = found.gainDb;
  if (found.first || newPath) {
    prediction.startPath(found.gainDb);
    replayHeard();
    settleFrames = std::max(settleFrames, kWarmUpFrames);
  }
}

void BargeInDetector::replayHeard() {
  std::array<int16_t, kEchoFrameSamples> aligned{};
  std::array<int16_t, kEchoFrameSamples> residual{};
  for (int pass = 0; pass < kReplayPasses; ++pass) {
    const bool last = pass + 1 == kReplayPasses;
    if (last) prediction.replayBegin();
    for (const HeardFrame& frame : heardFrames) {
      const bool sounding = path.aligned(frame.clock, kLeadSamples, aligned.data());
      if (!sounding && !last) continue;
      if (sounding) {
        canceller.cancel(frame.samples.data(), aligned.data(), residual.data());
      } else {
        std::copy(frame.samples.begin(), frame.samples.end(), residual.begin());
      }
      // The last pass measures what the canceller leaves of the robot's
      // voice, against the reference held through its reverberation.
      if (last) prediction.replayFrame(residual.data(), sounding ? aligned.data() : nullptr);
    }
  }
  prediction.replayEnd();
}

void BargeInDetector::processFrame(const int16_t* mic, int64_t clock, int64_t fedStart) {
  if (heardFrames.size() == kReplayFrames) heardFrames.pop_front();
  heardFrames.emplace_back();
  heardFrames.back().clock = clock;
  std::copy(mic, mic + kEchoFrameSamples, heardFrames.back().samples.begin());

  const EchoPath::Found found = path.track(mic, clock);
  if (found.delay) pathFound(found);

  // The reference as the microphone should hear it now, a little early; a
  // reply whose delay is not known yet has none (and nothing is a person
  // while its echo may arrive).
  std::array<int16_t, kEchoFrameSamples> aligned;
  const bool sounding = path.aligned(clock, kLeadSamples, aligned.data());
  bool gated = settleFrames > 0 || streamClock.inDoubt();
  if (settleFrames > 0) --settleFrames;
  lastEchoExpected = path.echoExpected(clock);
  if (path.gated(clock)) gated = true;
  idleFrames = sounding ? 0 : idleFrames + 1;

  std::array<int16_t, kEchoFrameSamples> residual;
  if (cancelling && idleFrames * kEchoFrameMs <= kFilterMs) {
    canceller.cancel(mic, aligned.data(), residual.data());
  } else {
    std::copy(mic, mic + kEchoFrameSamples, residual.begin());
  }
  // On a carried path, what the canceller leaves over the first frames of
  // the robot's voice tells whether the path still holds. Gone: the delay
  // is searched afresh, and nothing is a person meanwhile. To be fitted
  // anew: the echo heard so far teaches the canceller, and the strength of
  // the robot's voice left is measured, as on a new path.
  if (path.checkingCarried() && cancelling) {
    const PathCheck::Verdict check =
        pathCheck.frame(frameMeanSquare(mic), frameMeanSquare(residual.data()),
                        sounding ? frameMeanSquare(aligned.data()) : 0.0);
    if (check == PathCheck::Verdict::kGone) {
      path.doubtCarried();
      gated = true;
    } else if (check == PathCheck::Verdict::kRefit) {
      prediction.converging();
      prediction.startPath(pathGainDb);
      replayHeard();
      settleFrames = std::max(settleFrames, kWarmUpFrames);
      gated = true;
    }
  }
  // What the canceller leaves can be louder than what was heard only where
  // it subtracts an echo that is not there (a path that no longer holds):
  // that is the robot's voice as predicted, never a person.
  if (cancelling && frameMeanSquare(residual.data()) > kInjectedShare * frameMeanSquare(mic))
    gated = true;
  // After a stop, what was sent before it may still come back (a delay
  // after the speaker) or not at all (the robot's queue dropped). Once what
  // the canceller leaves says it does not, nothing more of it is expected,
  // and the canceller does not learn from an echo that is not there.
  if (afterStop && cancelling) {
    const PathCheck::Verdict check =
        stopCheck.frame(frameMeanSquare(mic), frameMeanSquare(residual.data()),
                        sounding ? frameMeanSquare(aligned.data()) : 0.0);
    if (check == PathCheck::Verdict::kGone) path.echoEnded(clock);
    if (check != PathCheck::Verdict::kPending) afterStop = false;
  }
  if (residualSink != nullptr)
    residualSink->insert(residualSink->end(), residual.begin(), residual.end());

  const EchoPrediction::Verdict verdict =
      prediction.judge(residual.data(), sounding ? aligned.data() : nullptr, gated);
  // Learning while nobody else may be speaking: the noise from every frame
  // that nothing in it stands out of, the echo's strength from those where
  // the robot's voice sounds.
  if (verdict.unexplainedBands == 0 && !confirmation.inRun()) prediction.learn(gated);

  lastPersonLike = verdict.personLike;
  if (confirmation.frame(verdict.personLike, verdict.loudnessDb, fedStart, verdict.echoLeftDb))
    confirmedNow = true;
}

}  // namespace vesperin
