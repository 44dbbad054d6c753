// The energy detector that cuts one utterance out of the microphone stream,
// one datagram at a time.
//
// Every accepted datagram is one decision, loud or quiet, made on the root
// mean square of its samples; a datagram shorter than 10 ms (the level
// window) is judged on the last 10 ms of the stream, which it ends, since a
// few samples alone say little of the level. Durations are counted in
// samples, derived from datagram sizes, never from a clock, so the detector
// is fed bytes and decides the same way every time, and a stream of tiny
// datagrams (down to one sample each) is timed as exactly as one of large
// ones. It owns the pre-roll and recording buffers; both are reserved once
// at construction so that feeding a datagram does not allocate in a normal
// listening window, and the pre-roll is trimmed in steps of at least its own
// length, so that the cost of a datagram stays in proportion to its size. Single-threaded;
// nothing blocks. Its only output is the progress lines it writes to the
// stream it is given.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "base/config.hpp"

namespace vesperin {

// The detector's progress lines: at the onset, and at the end of a listening
// window that heard nothing.
inline constexpr const char* kSpeechDetectedLine = "Speech detected\n";
inline constexpr const char* kNoSpeechLine = "No speech detected.\n";

// RMS level of `count` samples on a scale where full scale is 1.0, exactly
// as if each sample were divided by 32768 in single precision and the
// squares summed in double precision. REQUIRES: count > 0.
float rmsLevel(const int16_t* samples, std::size_t count);

// What the last feed changed about a pause inside the utterance (see
// UtteranceDetector::watchPauses).
enum class PauseChange {
  kNone,
  kBegan,    // the utterance has just been quiet for the pause length, and goes on
  kResumed,  // a loud datagram after a pause that began
};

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
  bool listening() const { return stillListening; }

  // One receive result: `received` is what the receive returned and `data`
  // holds that many bytes of little-endian PCM. A result below 1 (a failed or
  // empty receive) and an odd length are ignored entirely.
  // REQUIRES: listening(); received <= kMicReceiveBytes.
  void feed(const void* data, ssize_t received);

  // Ends the listening. Returns true when there is an utterance to write;
  // otherwise writes "No speech detected.\n" to the progress stream and
  // returns false.
  bool finish();

  // From now on, tells (through pauseChange) of every pause of `pauseMs`
  // inside the utterance: the speech has started, the current quiet run has
  // just reached `pauseMs`, and the utterance has not ended with that
  // datagram; and of the loud datagram that ends such a pause. When the
  // utterance ends is not changed. 0 or less (the default): no pause is
  // told of.
  void watchPauses(int pauseMs) { pauseLengthMs = pauseMs; }

  // From now on the listening window of the utterance is counted from its
  // onset: a window that hears no speech still ends after maxRecordMs, but
  // speech that begins late in it is recorded for up to maxRecordMs from its
  // onset. For a stream heard without a break, where a window's start says
  // nothing of when a person begins to speak.
  void countWindowFromOnset() { windowFromOnset = true; }

  // What the datagram of the last feed changed about a pause.
  PauseChange pauseChange() const { return lastPauseChange; }

  bool speaking() const { return speechStarted; }
  // True when the datagram of the last feed was accepted and loud (at or
  // above the threshold): the onset, or speech going on after it.
  bool lastFedLoud() const { return lastLoud; }
  // The utterance: the pre-roll ending with the onset datagram, then every
  // datagram after it.
  const std::vector<int16_t>& recording() const { return utterance; }
  // The most recent audio before the onset, at most preRollMs of it (a
  // copy); empty once speech has started.
  std::vector<int16_t> preRoll() const;
  // The audio received, the audio since the onset and the current quiet
  // run, in whole milliseconds (rounded down from their samples).
  int listeningMs() const;
  int speechMs() const;
  int silenceRunMs() const;
  // While speaking: the milliseconds of further quiet audio (rounded up from
  // its samples) after which the stop test would end the utterance (0 once
  // it has). Says nothing of the
  // listening window, which may end it sooner. 0 while waiting for speech.
  int quietMsToEnd() const;
  // While speaking: the length in samples the recording will have once the
  // utterance ends, should every further datagram be quiet and as long as
  // the last one fed (the quiet run or the listening window ending it,
  // whichever comes first). The recording's length while waiting for speech.
  std::size_t samplesAtQuietEnd() const;

 private:
  // The shortest audio whose level is judged alone: 10 ms.
  static constexpr std::size_t kLevelWindowSamples = 160;

  float appendAndMeasure(std::vector<int16_t>& buffer, const void* data, std::size_t count);
  // After a datagram that did not end the utterance: sets lastPauseChange.
  void notePause();
  int64_t quietSamplesToEnd() const;

  const float threshold;
  const int64_t silenceSamples;
  const int64_t minSpeechSamples;
  const int64_t maxRecordSamples;
  const std::size_t preRollSamples;
  const std::size_t recentKeep;   // samples of recentAudio left by a trim
  const std::size_t recentSpare;  // samples it may grow by before the next
  std::ostream& out;

  std::vector<int16_t> recentAudio;
  std::vector<int16_t> utterance;
  bool stillListening;
  bool speechStarted = false;
  bool lastLoud = false;
  int64_t heardSamples = 0;
  int64_t spokenSamples = 0;
  int64_t quietRunSamples = 0;
  std::size_t lastSamples = 0;  // of the last datagram accepted
  int pauseLengthMs = 0;
  bool windowFromOnset = false;
  bool inPause = false;
  PauseChange lastPauseChange = PauseChange::kNone;
};

}  // namespace vesperin
