// The energy detector that cuts one utterance out of the microphone stream,
// one datagram at a time.
//
// Every accepted datagram is one decision, loud or quiet, made on the root
// mean square of its samples. Durations are whole milliseconds derived from
// datagram sizes, never from a clock, so the detector is fed bytes and
// decides the same way every time. It owns the pre-roll and recording
// buffers; both are reserved once at construction so that feeding a
// datagram does not allocate in a normal listening window. Single-threaded;
// nothing blocks. Its only output is the progress lines it writes to the
// stream it is given.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "config.hpp"

namespace vesperin {

// RMS level of `count` samples on a scale where full scale is 1.0, exactly
// as if each sample were divided by 32768 in single precision and the
// squares summed in double precision. REQUIRES: count > 0.
float rmsLevel(const int16_t* samples, std::size_t count);

class UtteranceDetector {
 public:
  // Uses vadThreshold, silenceMs, minSpeechMs, maxRecordMs and preRollMs of
  // `config`; writes "Speech detected\n" to `progress` at the onset.
  // `progress` must outlive the detector.
  // Throws std::length_error when maxRecordMs or preRollMs is negative:
  // there is no buffer of negative length to reserve.
  UtteranceDetector(const SttConfig& config, std::ostream& progress);
  UtteranceDetector(const UtteranceDetector&) = delete;
  UtteranceDetector& operator=(const UtteranceDetector&) = delete;

  // True while another datagram should be received: until the stop test
  // ends the utterance or the listening window is full. False from the start
  // when maxRecordMs is 0.
  bool listening() const { return listening_; }

  // One receive result: `received` is what the receive returned and `data`
  // holds that many bytes of little-endian PCM. A result below 1 (a failed or
  // empty receive) and an odd length are ignored entirely.
  // REQUIRES: listening(); received <= kMicReceiveBytes.
  void feed(const void* data, ssize_t received);

  // Ends the listening. Returns true when there is an utterance to write;
  // otherwise writes "No speech detected.\n" to the progress stream and
  // returns false.
  bool finish();

  bool speaking() const { return speaking_; }
  // True when the datagram of the last feed was accepted and loud (at or
  // above the threshold): the onset, or speech going on after it.
  bool lastFedLoud() const { return lastFedLoud_; }
  // The utterance: the pre-roll ending with the onset datagram, then every
  // datagram after it.
  const std::vector<int16_t>& recording() const { return recording_; }
  // The most recent audio before the onset; empty once speech has started.
  const std::vector<int16_t>& preRoll() const { return preRoll_; }
  int listeningMs() const { return listeningMs_; }
  int speechMs() const { return speechMs_; }
  int silenceRunMs() const { return silenceRunMs_; }
  // While speaking: the milliseconds of further quiet audio after which the
  // stop test would end the utterance (0 once it has). Says nothing of the
  // listening window, which may end it sooner. 0 while waiting for speech.
  int quietMsToEnd() const;

 private:
  float appendAndMeasure(std::vector<int16_t>& buffer, const void* data, std::size_t count);

  const float threshold_;
  const int silenceMs_;
  const int minSpeechMs_;
  const int maxRecordMs_;
  const std::size_t preRollSamples_;
  std::ostream& progress_;

  std::vector<int16_t> preRoll_;
  std::vector<int16_t> recording_;
  bool listening_;
  bool speaking_ = false;
  bool lastFedLoud_ = false;
  int listeningMs_ = 0;
  int speechMs_ = 0;
  int silenceRunMs_ = 0;
};

}  // namespace vesperin
