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
constexpr int64_t kSamplesPerMs = static_cast<int64_t>(kPcmSamplesPerMs);

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the stream's little-endian samples are copied as they are");

// Milliseconds to samples, in 64 bits so that no configured value can
// overflow on the way.
std::size_t samplesFor(int32_t ms) {
  const int64_t samples = static_cast<int64_t>(ms) * kSamplesPerMs;
  if (samples < 0) throw std::length_error("negative recording length");
  return static_cast<std::size_t>(samples);
}

// A limit in milliseconds as samples; a negative one is no limit at all, as
// it was when durations were compared in milliseconds.
int64_t limitSamples(int32_t ms) { return std::max<int64_t>(ms, 0) * kSamplesPerMs; }

// Samples to whole milliseconds, rounded down; and a shortfall of samples
// as the milliseconds that cover it, rounded up.
int msOf(int64_t samples) { return static_cast<int>(samples / kSamplesPerMs); }
int msCovering(int64_t samples) {
  return static_cast<int>((samples + kSamplesPerMs - 1) / kSamplesPerMs);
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
      silenceSamples(limitSamples(config.silenceMs)),
      minSpeechSamples(limitSamples(config.minSpeechMs)),
      maxRecordSamples(limitSamples(config.maxRecordMs)),
      preRollSamples(samplesFor(config.preRollMs)),
      // The audio before the onset is kept with room to spare and trimmed
      // once the spare room is used up, so that a stream of tiny datagrams
      // does not move the whole pre-roll at each of them; the spare room
      // keeps at least the level window's samples of history.
      recentKeep(std::max(preRollSamples, kLevelWindowSamples)),
      recentSpare(std::max(recentKeep, kMaxDatagramSamples)),
      out(progress),
      stillListening(config.maxRecordMs > 0) {
  // The datagram that fills the window, and the one appended to a full
  // pre-roll before its trim, may each go up to one receive buffer beyond
  // the nominal length; reserve that too so neither has to reallocate.
  // Counted from the onset, the window follows a whole pre-roll.
  const std::size_t windowSamples = samplesFor(config.maxRecordMs);
  utterance.reserve(windowSamples + preRollSamples + kMaxDatagramSamples);
  recentAudio.reserve(recentKeep + recentSpare + kMaxDatagramSamples);
}

float UtteranceDetector::appendAndMeasure(std::vector<int16_t>& buffer, const void* data,
                                          std::size_t count) {
  const std::size_t start = buffer.size();
  buffer.resize(start + count);
  std::memcpy(buffer.data() + start, data, count * sizeof(int16_t));
  // A datagram shorter than the level window is too short to be judged on
  // its own (a single sample of quiet noise may pass the threshold): it is
  // judged on the window that ends with it, as far as the buffer holds it.
  const std::size_t measured = std::min(buffer.size(), std::max(count, kLevelWindowSamples));
  return rmsLevel(buffer.data() + buffer.size() - measured, measured);
}

std::vector<int16_t> UtteranceDetector::preRoll() const {
  if (speechStarted) return {};
  const std::size_t kept = std::min(recentAudio.size(), preRollSamples);
  return std::vector<int16_t>(recentAudio.end() - static_cast<std::ptrdiff_t>(kept),
                              recentAudio.end());
}

void UtteranceDetector::feed(const void* data, ssize_t received) {
  lastLoud = false;
  lastPauseChange = PauseChange::kNone;
  if (received < 1 || received % kPcmBytesPerSample != 0) return;
  const std::size_t count = static_cast<std::size_t>(received) / kPcmBytesPerSample;
  const int64_t samples = static_cast<int64_t>(count);
  heardSamples += samples;
  lastSamples = count;

  if (!speechStarted) {
    const float level = appendAndMeasure(recentAudio, data, count);
    if (level >= threshold) {
      lastLoud = true;
      // The onset: the recording starts as the pre-roll, which ends with
      // this datagram as far as the pre-roll's length takes it. No stop test
      // for it.
      const std::size_t kept = std::min(recentAudio.size(), preRollSamples);
      utterance.insert(utterance.end(), recentAudio.end() - static_cast<std::ptrdiff_t>(kept),
                       recentAudio.end());
      spokenSamples += samples;
      if (windowFromOnset) heardSamples = samples;
      out << kSpeechDetectedLine;
      recentAudio.clear();
      speechStarted = true;
    } else if (recentAudio.size() > recentKeep + recentSpare) {
      recentAudio.erase(recentAudio.begin(),
                        recentAudio.end() - static_cast<std::ptrdiff_t>(recentKeep));
    }
  } else {
    const float level = appendAndMeasure(utterance, data, count);
    spokenSamples += samples;
    lastLoud = level >= threshold;
    quietRunSamples = level < threshold ? quietRunSamples + samples : 0;
    if (spokenSamples >= minSpeechSamples && quietRunSamples >= silenceSamples) {
      stillListening = false;
      return;
    }
    notePause();
  }
  if (heardSamples >= maxRecordSamples) {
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
  } else if (!inPause && quietRunSamples >= limitSamples(pauseLengthMs)) {
    inPause = true;
    lastPauseChange = PauseChange::kBegan;
  }
}

int UtteranceDetector::listeningMs() const { return msOf(heardSamples); }
int UtteranceDetector::speechMs() const { return msOf(spokenSamples); }
int UtteranceDetector::silenceRunMs() const { return msOf(quietRunSamples); }

int64_t UtteranceDetector::quietSamplesToEnd() const {
  if (!speechStarted) return 0;
  // Quiet audio adds to both the speech time and the silence run, so the
  // stop test holds once the larger of the two shortfalls has passed.
  return std::max<int64_t>(
      {silenceSamples - quietRunSamples, minSpeechSamples - spokenSamples, int64_t{0}});
}

int UtteranceDetector::quietMsToEnd() const { return msCovering(quietSamplesToEnd()); }

std::size_t UtteranceDetector::samplesAtQuietEnd() const {
  if (!speechStarted || !stillListening) return utterance.size();
  const int64_t quietLeft = quietSamplesToEnd();
  const int64_t windowLeft = std::max<int64_t>(maxRecordSamples - heardSamples, 0);
  // Each datagram counts whole; the one that reaches either limit is kept.
  const auto last = static_cast<int64_t>(lastSamples);
  const auto datagramsFor = [last](int64_t left) { return (left + last - 1) / last; };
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
