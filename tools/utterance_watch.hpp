// Follows a microphone stream the way the voice node's recorder would, to
// show where it would cut utterances: listening window after listening
// window, each one a fresh UtteranceDetector of the node, started anew after
// every utterance and after every window that heard none. It adds only the
// bookkeeping a viewer needs: where in the stream each recording starts and
// ends, and its levels.
//
// Stream time counts the samples of every datagram the detector accepts, so
// a file and the same file streamed give the same times. The windows follow
// one another without a gap; a running voice node misses the stream while
// it answers, so its later windows start wherever its next turn begins.
// Single-threaded; nothing blocks. Holds at most one listening window of
// audio (inside the detector).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>

#include "base/config.hpp"
#include "listen/utterance_detector.hpp"

namespace vesperin {

// How a recording ended.
enum class UtteranceEnd {
  kQuiet,       // the run of quiet audio after speech
  kWindowFull,  // the listening window filled while speaking
  kStreamEnd,   // the stream (or file) ended first: not yet a recording of the node
};

// One recording as the node would write it.
struct Utterance {
  uint64_t startSample = 0;  // stream position of its first sample
  uint64_t sampleCount = 0;  // samples in the recording, pre-roll and quiet end included
  float peakLevel = 0.0f;    // highest datagram level in it (full scale 1.0)
  float meanLevel = 0.0f;    // RMS level of all its samples
  UtteranceEnd end = UtteranceEnd::kQuiet;
};

// What the detector makes of the stream at this moment.
enum class DetectorState {
  kQuiet,   // waiting for speech
  kSpeech,  // speaking, the last datagram loud
  kEnding,  // speaking, in a quiet run that will end the utterance unless speech returns
};

// What one datagram did.
struct WatchStep {
  bool accepted = false;              // counted as audio (not failed, empty or odd)
  float level = 0.0f;                 // its level, when accepted
  bool loud = false;                  // accepted and at or above the threshold
  bool windowStarted = false;         // it opened a new listening window
  std::optional<Utterance> finished;  // the recording it completed
};

class UtteranceWatch {
 public:
  // Uses the detector fields of `config`, as the node's recorder does.
  // REQUIRES: config maxRecordMs above 0 (a window that reads nothing would
  // never see the stream) and preRollMs not negative.
  explicit UtteranceWatch(const SttConfig& config);
  UtteranceWatch(const UtteranceWatch&) = delete;
  UtteranceWatch& operator=(const UtteranceWatch&) = delete;

  // One receive result, as the node's recorder takes it: `received` is what
  // the receive returned and `data` holds that many bytes of PCM.
  // REQUIRES: received <= kMicReceiveBytes.
  WatchStep feed(const void* data, ssize_t received);

  // The stream has ended: the recording in progress, if speech had started,
  // marked kStreamEnd.
  std::optional<Utterance> finish();

  DetectorState state() const;
  // In kEnding: milliseconds of stream until the utterance ends if it stays
  // quiet (or its window fills, whichever comes first); 0 otherwise.
  int msToEnd() const;
  uint64_t streamSamples() const { return samplesSeen; }
  float threshold() const { return config.vadThreshold; }

 private:
  Utterance current(UtteranceEnd end) const;

  const SttConfig config;
  std::unique_ptr<std::ostream> quiet;  // takes the detector's progress lines
  std::unique_ptr<UtteranceDetector> detector;
  bool windowOpen = false;
  uint64_t samplesSeen = 0;
  uint64_t onsetStart = 0;  // stream position of the recording's first sample
  float peakLevel = 0.0f;
};

}  // namespace vesperin
