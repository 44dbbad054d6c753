/*
 * Passes each datagram to the current detector and compares its speaking state before and after to
 * place and measure utterances. feed() creates a detector when no window is open and closes the
 * window once the detector stops listening; finish() closes one that the stream's end cut short.
 * The detector pointer is null until the first feed(), so the other methods test windowOpen before
 * using it.
 */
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
  // Returning the character reports success, so the stream does not turn bad.
  int overflow(int c) override { return c; }
};

class NullStream : public std::ostream {
 public:
  NullStream() : std::ostream(&buffer) {}

 private:
  NullBuffer buffer;
};

}  // namespace

UtteranceWatch::UtteranceWatch(const SttConfig& settings)
    : config(settings), quiet(std::make_unique<NullStream>()) {}

WatchStep UtteranceWatch::feed(const void* data, ssize_t received) {
  WatchStep step;
  if (!windowOpen) {
    detector = std::make_unique<UtteranceDetector>(config, *quiet);
    windowOpen = true;
    step.windowStarted = true;
  }
  // Read before feeding, because the onset shows only as a change across the call.
  const bool wasSpeaking = detector->speaking();
  detector->feed(data, received);
  step.loud = detector->lastFedLoud();
  step.accepted = received >= 2 && received % 2 == 0;
  if (step.accepted) {
    // The caller's bytes need not be aligned for samples.
    const std::size_t count = static_cast<std::size_t>(received) / 2;
    int16_t samples[kMicReceiveBytes / 2];
    std::memcpy(samples, data, count * sizeof(int16_t));
    step.level = rmsLevel(samples, count);
    samplesSeen += count;
    if (!wasSpeaking && detector->speaking()) {
      // The recording is the pre-roll ending with this datagram.
      onsetStart = samplesSeen - detector->recording().size();
      peakLevel = step.level;
    } else if (wasSpeaking) {
      peakLevel = std::max(peakLevel, step.level);
    }
  }
  if (!detector->listening()) {
    windowOpen = false;
    if (detector->finish()) {
      // Quiet is tested first, so an utterance whose quiet run completes just as the window fills
      // counts as kQuiet.
      step.finished =
          current(detector->quietMsToEnd() == 0 ? UtteranceEnd::kQuiet : UtteranceEnd::kWindowFull);
    }
  }
  return step;
}

std::optional<Utterance> UtteranceWatch::finish() {
  if (!windowOpen) return std::nullopt;
  windowOpen = false;
  if (!detector->speaking() || detector->recording().empty()) return std::nullopt;
  return current(UtteranceEnd::kStreamEnd);
}

DetectorState UtteranceWatch::state() const {
  if (!windowOpen || !detector->speaking()) return DetectorState::kQuiet;
  return detector->silenceRunMs() == 0 ? DetectorState::kSpeech : DetectorState::kEnding;
}

int UtteranceWatch::msToEnd() const {
  if (state() != DetectorState::kEnding) return 0;
  // With 300 ms of quiet still needed but 200 ms of window left, the answer is 200.
  return std::min(detector->quietMsToEnd(), config.maxRecordMs - detector->listeningMs());
}

Utterance UtteranceWatch::current(UtteranceEnd end) const {
  const std::vector<int16_t>& recording = detector->recording();
  Utterance u;
  u.startSample = onsetStart;
  u.sampleCount = recording.size();
  u.peakLevel = peakLevel;
  u.meanLevel = recording.empty() ? 0.0f : rmsLevel(recording.data(), recording.size());
  u.end = end;
  return u;
}

}  // namespace vesperin
