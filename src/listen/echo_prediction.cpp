#include "listen/echo_prediction.hpp"

#include <algorithm>
#include <cmath>

#include "listen/echo_frame.hpp"

namespace vesperin {
namespace {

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
// least this share of what is heard.
constexpr double kMinShare = 0.5;
constexpr int kMinPersonBands = 4;
// What a replay leaves of the robot's voice is its expected level from then
// on, this much louder, once it spans this many frames of the reply.
constexpr float kReplayGainLead = 2.f;  // +3 dB
constexpr int kReplayLearnFrames = 30;

// The reference's speech level follows its frames within this much of it
// (the syllables, not the pauses between them).
constexpr double kVoiceFrameShare = 0.03;  // -15 dB
// It rises quickly to the first syllables and follows down slowly.
constexpr double kVoiceRise = 0.2;
constexpr double kVoiceFollow = 0.02;
// The loudness of a frame that holds nothing unexplained, or against
// nothing: far below and far above anything heard.
constexpr float kSilentDb = -100.f;
constexpr float kUnboundedDb = 100.f;
// Unexplained sound this much louder than the robot's voice at the
// microphone cannot be a person's: nothing is a person for kDoubtFrames
// after it.
constexpr double kImplausible = 31.6;  // +15 dB
constexpr int kDoubtFrames = 50;

float dbToPower(float db) { return std::pow(10.f, db / 10.f); }

float powerToDb(double power) {
  return static_cast<float>(10.0 * std::log10(std::max(power, 1e-20)));
}

}  // namespace

EchoPrediction::EchoPrediction(float marginDb, float level)
    : margin(dbToPower(marginDb)), levelSquare(static_cast<double>(level) * level) {}

void EchoPrediction::hold(BandPowers& into, const int16_t* aligned) {
  if (aligned == nullptr) {
    for (float& h : into) h *= kHoldDecay;
    return;
  }
  const BandPowers& sent = referenceSpectrum.measure(aligned);
  for (int b = 0; b < kEchoBands; ++b) into[b] = std::max(sent[b], into[b] * kHoldDecay);
}

void EchoPrediction::followVoice(const int16_t* aligned) {
  const double sent = frameMeanSquare(aligned);
  if (sent > voiceMeanSquare) {
    voiceMeanSquare += kVoiceRise * (sent - voiceMeanSquare);
  } else if (sent > voiceMeanSquare * kVoiceFrameShare) {
    voiceMeanSquare += kVoiceFollow * (sent - voiceMeanSquare);
  }
}

EchoPrediction::Verdict EchoPrediction::judge(const int16_t* residual, const int16_t* aligned,
                                              bool gated) {
  ++framesOnPath;
  heard = residualSpectrum.measure(residual);
  hold(held, aligned);
  if (aligned != nullptr) followVoice(aligned);
  if (!noiseKnown) {
    noise = heard;
    noiseKnown = true;
  }
  Verdict verdict;
  float unexplainedPower = 0.f;
  float totalPower = 0.f;
  float floorPower = 0.f;
  float echoPower = 0.f;
  for (int b = 0; b < kEchoBands; ++b) {
    const float expected = gain[b] * held[b] + noise[b];
    totalPower += heard[b];
    floorPower += noise[b];
    echoPower += gain[b] * held[b];
    if (heard[b] > margin * expected) {
      ++verdict.unexplainedBands;
      unexplainedPower += heard[b];
    }
  }
  verdict.share = totalPower > 0.f ? unexplainedPower / totalPower : 0.0;
  verdict.meanSquare = frameMeanSquare(residual);
  verdict.personLike = !gated && verdict.unexplainedBands >= kMinPersonBands &&
                       verdict.share >= kMinShare &&
                       verdict.meanSquare * verdict.share >= levelSquare;
  // The bands' scale against the frame's mean square, to set the noise
  // floor beside the robot's voice.
  const double unexplained = verdict.meanSquare * verdict.share;
  const double noiseMeanSquare =
      totalPower > 0.f ? verdict.meanSquare * floorPower / totalPower : 0.0;
  const double voice = voiceMeanSquare * pathGain;
  // The robot's microphones sit by its speaker: a sound far louder than its
  // voice there is its own voice on a path measured wrong (a delay taken
  // from another sound in the room), not a person.
  if (voice > 0.0 && unexplained > voice * kImplausible) doubtFrames = kDoubtFrames;
  if (doubtFrames > 0) {
    --doubtFrames;
    verdict.personLike = false;
  }
  const double against = std::max(voice, noiseMeanSquare);
  verdict.loudnessDb = unexplained <= 0.0 ? kSilentDb
                       : against <= 0.0   ? kUnboundedDb
                                          : powerToDb(unexplained / against);
  const double echoLeft = totalPower > 0.f ? verdict.meanSquare * echoPower / totalPower : 0.0;
  if (echoLeft > 0.0 && against > 0.0) verdict.echoLeftDb = powerToDb(echoLeft / against);
  return verdict;
}

void EchoPrediction::learn(bool gated) {
  const float fall = framesOnPath < kConvergingFrames ? kGainFallConverging : kGainFall;
  for (int b = 0; b < kEchoBands; ++b) {
    noise[b] =
        heard[b] < noise[b] ? noise[b] + kNoiseFall * (heard[b] - noise[b]) : noise[b] * kNoiseRise;
    if (gated || held[b] < kQuietBand) continue;
    const float ratio = std::max(heard[b] - noise[b], 0.f) / held[b];
    gain[b] =
        ratio > gain[b] ? std::min(ratio, gain[b] * kGainRise) : std::max(ratio, gain[b] * fall);
  }
}

void EchoPrediction::startPath(float gainDb) {
  gain.fill(dbToPower(gainDb + kGainStartDb));
  pathGain = dbToPower(gainDb);
  voiceMeanSquare = 0.0;
  doubtFrames = 0;
}

void EchoPrediction::replayBegin() {
  replayHold = {};
  replayLeft = {};
  replaySent = {};
  replayCounted = 0;
}

void EchoPrediction::replayFrame(const int16_t* residual, const int16_t* aligned) {
  const BandPowers& left = residualSpectrum.measure(residual);
  hold(replayHold, aligned);
  if (aligned == nullptr) return;
  followVoice(aligned);
  ++replayCounted;
  for (int b = 0; b < kEchoBands; ++b) {
    if (replayHold[b] < kQuietBand) continue;
    replayLeft[b] += std::max(left[b] - noise[b], 0.f);
    replaySent[b] += replayHold[b];
  }
}

void EchoPrediction::replayEnd() {
  if (replayCounted < kReplayLearnFrames) return;
  for (int b = 0; b < kEchoBands; ++b) {
    if (replaySent[b] > 0.f)
      gain[b] = std::min(gain[b], replayLeft[b] / replaySent[b] * kReplayGainLead);
  }
}

}  // namespace vesperin
