// What the node hears, one microphone datagram at a time: the decisions of
// listening, bytes in and events out, with no socket and no thread.
//
// Per datagram it runs, when listening through the robot's replies is on
// (barge-in), the echo-aware detector (barge_in_detector.hpp), which tells a
// person from the robot's own voice, and then the utterance detector
// (utterance_detector.hpp), fed the echo-free verdict: the datagram as it
// came where no echo of the robot is expected or a person speaks, silence
// where only the robot's voice may be heard. So the robot never takes its
// own voice for an utterance.
//
// A person confirmed over the robot's voice had their first syllables heard
// as silence; the utterance is then rebuilt from the audio kept (a ring of
// the stream's last datagrams), from a little before the person's onset, so
// the recording holds each datagram it covers exactly once, in order, and
// none of it is zeros in place of their words.
//
// Events: a listening window begins, the utterance's onset, a pause inside
// it (with the recording so far), the quiet going on after it for a longer
// length (for an eager end), speech resuming after it, the end of the
// utterance (with the recording), a window that heard nothing, and a person
// confirmed over the robot (barge-in only). After an end or a window that
// heard nothing the next window begins at once; so, heard throughout, a
// window that heard speech lasts up to its length from the speech's onset,
// and a person who begins late in one is not cut off at its end.
//
// Owns its buffers (reserved at construction: feeding a datagram allocates
// nothing; an event's recording is a copy) and the detectors. Single-
// threaded; nothing blocks; it prints nothing (the events say what the
// utterance detector's lines would).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/config.hpp"
#include "listen/barge_in_detector.hpp"
#include "listen/utterance_detector.hpp"

namespace vesperin {

enum class HeardKind {
  kListening,  // a listening window begins
  kOnset,      // the utterance's onset: "Speech detected"
  kPause,      // the utterance has been quiet for the pause length and goes on
  kResume,     // speech resumed after a pause
  kEnd,        // the utterance ended; `recording` holds it
  kNoSpeech,   // a listening window ended without speech
  kPerson,     // a person was confirmed speaking (over the robot, or anywhere with barge-in)
  kStalled,    // the stream stopped during an utterance, which ends with the next event
  kQuiet,      // after a pause, the quiet has gone on for the quiet length; `recording` so far
};

struct Heard {
  HeardKind kind = HeardKind::kListening;
  // kPause: the recording so far; kEnd: the utterance.
  std::vector<int16_t> recording;
  // kPause: the length the recording will have should the quiet go on to
  // the end; and the speech so far, in milliseconds.
  std::size_t contextSamples = 0;
  int speechMs = 0;
  // Monotonic nanoseconds: when the datagram that caused the event arrived;
  // for kEnd also the latest loud datagram's arrival.
  int64_t atNs = 0;
  int64_t lastLoudNs = -1;
};

using HeardSink = std::function<void(Heard&& event)>;

// The progress line an event of `kind` is shown by: "\nListening...\n",
// "Speech detected\n", "No speech detected.\n"; empty for the others.
const char* heardLine(HeardKind kind);
// The event's name, for traces and test messages: "listening", "onset",
// "pause", "resume", "end", "no speech", "person", "stalled", "quiet".
const char* heardKindName(HeardKind kind);

class Hearing {
 public:
  // Uses the detector settings of `config`; `bargeIn` (may be null) turns on
  // the echo-aware detection; `pauseMs` above 0 tells of pauses that long,
  // and `quietMs` above `pauseMs`, once per pause, of the quiet going on
  // that long (kQuiet).
  // Throws std::length_error for a negative maxRecordMs or
  // preRollMs, std::bad_alloc when speexdsp cannot make its states.
  Hearing(const SttConfig& config, const BargeInConfig* bargeIn, int pauseMs, int quietMs = 0);
  Hearing(const Hearing&) = delete;
  Hearing& operator=(const Hearing&) = delete;

  // Begins a listening window (kListening); the utterance under way, if
  // any, is dropped.
  void begin(const HeardSink& sink);

  // One receive result: `received` bytes of PCM in `data`, arrived at
  // `arrivalNs`. Results below 1 and odd lengths are ignored, as the
  // detectors ignore them. REQUIRES: received <= kMicReceiveBytes.
  void feed(const void* data, ssize_t received, int64_t arrivalNs, const HeardSink& sink);

  // The stream stopped in the middle of an utterance: it ends here.
  void stalled(int64_t nowNs, const HeardSink& sink);

  // Speech has begun in the current window (the stall rule applies).
  bool speaking() const { return detector->speaking(); }

  // The robot's own voice, as sent (BargeInDetector); nothing without
  // barge-in.
  void beginReply();
  void addReference(const void* pcm, std::size_t bytes, int64_t acceptedMs);
  void stopReference(int64_t stoppedMs);

 private:
  void feedDetector(const int16_t* samples, std::size_t count, int64_t arrivalNs, bool rebuilding,
                    const HeardSink& sink);
  void endWindow(int64_t atNs, const HeardSink& sink);
  void keep(const int16_t* samples, std::size_t count);
  // The datagram kept last was heard as silence.
  void markSubstituted();
  // Leaves out of `recording` (which ends at fedEnd) the datagrams heard as
  // silence at its start, and with `atEnd` those at its end.
  void trimSubstituted(std::vector<int16_t>& recording, bool atEnd) const;
  // Speech resumed after a pause told of: kResume, once.
  void resumed(int64_t atNs, const HeardSink& sink);
  // Feeds a new utterance detector the datagrams kept from stream sample
  // `from` on, as they came.
  void rebuildFrom(int64_t from, int64_t arrivalNs, const HeardSink& sink);

  const SttConfig config;
  const int pauseLengthMs;
  const int quietLengthMs;
  const std::size_t leadSamples;  // kept before a person's onset over the robot
  std::unique_ptr<BargeInDetector> echo;
  std::unique_ptr<UtteranceDetector> detector;
  std::vector<int16_t> silence;
  int64_t lastLoudNs = -1;

  // The stream's last datagrams, as they came: their samples in a ring, and
  // each one's length in a ring of its own. `streamSamples` counts every
  // sample kept since the start; the oldest kept is streamSamples - held.
  std::vector<int16_t> ring;
  std::size_t ringHeld = 0;
  std::vector<uint32_t> lengths;
  std::vector<uint8_t> substituted;  // per length: heard as silence
  std::size_t lengthsHead = 0;       // index of the oldest length
  std::size_t lengthsHeld = 0;
  int64_t streamSamples = 0;
  // The stream sample after the last one fed to the utterance detector.
  int64_t fedEnd = 0;
  // The current window: its detector was fed silence in place of what came;
  // a person was confirmed in it; its onset was told; a pause was told and
  // not yet resumed.
  bool detectorSubstituted = false;
  bool personInWindow = false;
  bool onsetTold = false;
  bool pauseOpen = false;
  bool quietTold = false;
};

}  // namespace vesperin
