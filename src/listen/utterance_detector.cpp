#include "listen/utterance_detector.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "mic_stream.hpp"
#include "pcm_format.hpp"

namespace vesperin {
namespace {

constexpr std::size_t kMaxDatagramSamples = kMicReceiveBytes / kPcmBytesPerSample;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the stream's little-endian samples are copied as they are");

// Milliseconds to samples, in 64 bits so that no configured value can
// overflow on the way.
std::size_t samplesFor(int32_t ms) {
  const int64_t samples = static_cast<int64_t>(ms) * static_cast<int64_t>(kPcmSamplesPerMs);
  if (samples < 0) throw std::length_error("negative recording length");
  return static_cast<std::size_t>(samples);
}

}  // namespace

float rmsLevel(const int16_t* samples, std::size_t count) {
  // (s / 32768)^2 is s*s / 2^30 exactly, and the sum of at most 2560 such
  // squares stays below 2^42, so summing the integer squares and scaling
  // once by 2^30 gives the very double that the per-sample division gives,
  // at a fraction of the cost.
  int64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<int32_t>(samples[i]) * samples[i];
  const double meanSquare = static_cast<double>(sum) / 1073741824.0 / static_cast<double>(count);
  return static_cast<float>(std::sqrt(meanSquare));
}

UtteranceDetector::UtteranceDetector(const SttConfig& config, std::ostream& progress)
    : threshold(config.vadThreshold),
      silenceMs(config.silenceMs),
      minSpeechMs(config.minSpeechMs),
      maxRecordMs(config.maxRecordMs),
      preRollSamples(samplesFor(config.preRollMs)),
      out(progress),
      stillListening(config.maxRecordMs > 0) {
  // The datagram that fills the window, and the one appended to a full
  // pre-roll before its trim, may each go up to one receive buffer beyond
  // the nominal length; reserve that too so neither has to reallocate.
  const std::size_t windowSamples = samplesFor(config.maxRecordMs);
  utterance.reserve(windowSamples + kMaxDatagramSamples);
  recentAudio.reserve(preRollSamples + kMaxDatagramSamples);
}

float UtteranceDetector::appendAndMeasure(std::vector<int16_t>& buffer, const void* data,
                                          std::size_t count) {
  const std::size_t start = buffer.size();
  buffer.resize(start + count);
  std::memcpy(buffer.data() + start, data, count * sizeof(int16_t));
  return rmsLevel(buffer.data() + start, count);
}

void UtteranceDetector::feed(const void* data, ssize_t received) {
  lastLoud = false;
  lastPauseChange = PauseChange::kNone;
  if (received < 1 || received % kPcmBytesPerSample != 0) return;
  const std::size_t count = static_cast<std::size_t>(received) / kPcmBytesPerSample;
  const int duration =
      static_cast<int>(static_cast<uint64_t>(count) * 1000 / static_cast<uint64_t>(kPcmSampleRate));
  heardMs += duration;
  lastSamples = count;
  lastDurationMs = duration;

  if (!speechStarted) {
    const float level = appendAndMeasure(recentAudio, data, count);
    if (recentAudio.size() > preRollSamples) {
      recentAudio.erase(
          recentAudio.begin(),
          recentAudio.begin() + static_cast<std::ptrdiff_t>(recentAudio.size() - preRollSamples));
    }
    if (level >= threshold) {
      lastLoud = true;
      // The onset: the recording starts as the pre-roll, which ends with
      // this datagram as far as the trim kept it. No stop test for it.
      utterance.insert(utterance.end(), recentAudio.begin(), recentAudio.end());
      spokenMs += duration;
      out << kSpeechDetectedLine;
      recentAudio.clear();
      speechStarted = true;
    }
  } else {
    const float level = appendAndMeasure(utterance, data, count);
    spokenMs += duration;
    lastLoud = level >= threshold;
    quietRunMs = level < threshold ? quietRunMs + duration : 0;
    if (spokenMs >= minSpeechMs && quietRunMs >= silenceMs) {
      stillListening = false;
      return;
    }
    notePause();
  }
  if (heardMs >= maxRecordMs) {
    stillListening = false;
    // The window ends the utterance: no pause is left to begin.
    if (lastPauseChange == PauseChange::kBegan) lastPauseChange = PauseChange::kNone;
  }
}

void UtteranceDetector::notePause() {
  if (pauseLengthMs <= 0) return;
  if (lastLoud) {
    if (inPause) lastPauseChange = PauseChange::kResumed;
    inPause = false;
  } else if (!inPause && quietRunMs >= pauseLengthMs) {
    inPause = true;
    lastPauseChange = PauseChange::kBegan;
  }
}

int UtteranceDetector::quietMsToEnd() const {
  if (!speechStarted) return 0;
  // Quiet audio adds to both the speech time and the silence run, so the
  // stop test holds once the larger of the two shortfalls has passed.
  const int64_t silenceShort = static_cast<int64_t>(silenceMs) - quietRunMs;
  const int64_t speechShort = static_cast<int64_t>(minSpeechMs) - spokenMs;
  return static_cast<int>(std::max<int64_t>({silenceShort, speechShort, 0}));
}

std::size_t UtteranceDetector::samplesAtQuietEnd() const {
  if (!speechStarted || !stillListening) return utterance.size();
  const int64_t quietLeft = quietMsToEnd();
  const int64_t windowLeft = std::max<int64_t>(static_cast<int64_t>(maxRecordMs) - heardMs, 0);
  if (lastDurationMs <= 0) {
    return utterance.size() +
           static_cast<std::size_t>(std::min(quietLeft, windowLeft)) * kPcmSamplesPerMs;
  }
  // Each datagram counts whole; the one that reaches either limit is kept.
  const auto datagramsFor = [this](int64_t ms) {
    return (ms + lastDurationMs - 1) / lastDurationMs;
  };
  const int64_t datagrams = std::min(datagramsFor(quietLeft), datagramsFor(windowLeft));
  return utterance.size() + static_cast<std::size_t>(datagrams) * lastSamples;
}

bool UtteranceDetector::finish() {
  stillListening = false;
  if (!speechStarted || utterance.empty()) {
    out << kNoSpeechLine;
    return false;
  }
  return true;
}

}  // namespace vesperin
