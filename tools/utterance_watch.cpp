#include "utterance_watch.hpp"

#include <algorithm>
#include <cstring>
#include <streambuf>

#include "mic_stream.hpp"

namespace vesperin {
namespace {

// Swallows the detector's progress lines: the watch reports in its own way.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

class NullStream : public std::ostream {
 public:
  NullStream() : std::ostream(&buffer_) {}

 private:
  NullBuffer buffer_;
};

}  // namespace

UtteranceWatch::UtteranceWatch(const SttConfig& config)
    : config_(config), quiet_(std::make_unique<NullStream>()) {}

WatchStep UtteranceWatch::feed(const void* data, ssize_t received) {
  WatchStep step;
  if (!windowOpen_) {
    detector_ = std::make_unique<UtteranceDetector>(config_, *quiet_);
    windowOpen_ = true;
    step.windowStarted = true;
  }
  const bool wasSpeaking = detector_->speaking();
  detector_->feed(data, received);
  step.loud = detector_->lastFedLoud();
  step.accepted = received >= 2 && received % 2 == 0;
  if (step.accepted) {
    // The caller's bytes need not be aligned for samples.
    const std::size_t count = static_cast<std::size_t>(received) / 2;
    int16_t samples[kMicReceiveBytes / 2];
    std::memcpy(samples, data, count * sizeof(int16_t));
    step.level = rmsLevel(samples, count);
    streamSamples_ += count;
    if (!wasSpeaking && detector_->speaking()) {
      // The recording is the pre-roll ending with this datagram.
      onsetStart_ = streamSamples_ - detector_->recording().size();
      peakLevel_ = step.level;
    } else if (wasSpeaking) {
      peakLevel_ = std::max(peakLevel_, step.level);
    }
  }
  if (!detector_->listening()) {
    windowOpen_ = false;
    if (detector_->finish()) {
      step.finished = current(detector_->quietMsToEnd() == 0 ? UtteranceEnd::kQuiet
                                                             : UtteranceEnd::kWindowFull);
    }
  }
  return step;
}

std::optional<Utterance> UtteranceWatch::finish() {
  if (!windowOpen_) return std::nullopt;
  windowOpen_ = false;
  if (!detector_->speaking() || detector_->recording().empty()) return std::nullopt;
  return current(UtteranceEnd::kStreamEnd);
}

DetectorState UtteranceWatch::state() const {
  if (!windowOpen_ || !detector_->speaking()) return DetectorState::kQuiet;
  return detector_->silenceRunMs() == 0 ? DetectorState::kSpeech : DetectorState::kEnding;
}

int UtteranceWatch::msToEnd() const {
  if (state() != DetectorState::kEnding) return 0;
  return std::min(detector_->quietMsToEnd(), config_.maxRecordMs - detector_->listeningMs());
}

Utterance UtteranceWatch::current(UtteranceEnd end) const {
  const std::vector<int16_t>& recording = detector_->recording();
  Utterance u;
  u.startSample = onsetStart_;
  u.sampleCount = recording.size();
  u.peakLevel = peakLevel_;
  u.meanLevel = recording.empty() ? 0.0f : rmsLevel(recording.data(), recording.size());
  u.end = end;
  return u;
}

}  // namespace vesperin
