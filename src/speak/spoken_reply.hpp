// One reply said on the robot part by part: each part printed ("R1: " and
// the text), synthesised (synthesiser.hpp) and handed to the reply's one
// playback (playback.hpp) as soon as it exists, all parts under one stream.
// A reply spoken whole is a reply of one part.
//
// A SpokenReply lives for one reply and holds references to the synthesiser,
// the robot and the stop, which must outlive it; it owns the reply's
// playback, begun when the first part's audio is ready. Every call blocks
// the calling thread: say until the part's chunks are accepted, finish until
// the robot should have played all of it. One thread at a time, but for
// foresee.
//
// Synthesis ahead: a part told to foresee before it is said is synthesised
// at once on the reply's synthesis thread (one synthesis at a time, in the
// order foreseen, at most kPartsAhead parts ready and not yet said), so the
// next part is synthesised while the robot plays the current one and say
// only waits for what is left of it. That thread is started in the
// constructor in the caller's context (work_thread.hpp): the caller's
// cancellation ends its synthesis too, and what it prints is held per part
// and printed by say, among the reply's lines where the part's synthesis
// stands when it is not foreseen: the lines read the same either way. A
// part said without being foreseen (a reply spoken whole) is synthesised by
// say itself, on the calling thread, as ever. A part foreseen and never said
// is dropped with the reply, its synthesis ended and its lines unprinted.
//
// Timing per part: the first part's synthesis points are the turn's way to
// its first sound; every part notes its own SpeechPartPoints; the reply's
// first and latest accepted chunks are the turn's kFirstChunkAccepted and
// kLastChunkSent.
//
// Failure style: false after the message of the step that failed; a stop is
// silent. Exceptions of the robot's SDK pass out; the reply is then over and
// finish is not to be called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/timing_recorder.hpp"
#include "base/turn_stop.hpp"
#include "speak/playback.hpp"
#include "speak/robot_audio.hpp"
#include "speak/speech_points.hpp"
#include "speak/synthesiser.hpp"

namespace vesperin {

// Who hears of a reply's progress; every member may be left empty.
struct ReplyObservers {
  TimingRecorder<SpeechOutputPoint>* turnTiming = nullptr;
  TimingRecorder<SpeechPartPoint>* partTiming = nullptr;
  // Told once, as the first part's synthesis begins: the robot starts to
  // speak.
  std::function<void()> speaking;
  // Told of every chunk the robot accepted, with its PCM and the moment it
  // was accepted (monotonic milliseconds): what the microphone will hear of
  // the robot's own voice. Optional.
  std::function<void(const std::vector<uint8_t>& chunk, int64_t acceptedMs)> chunkAccepted;
  // Told of every part the robot accepted audio of, once its chunks were
  // sent: what the person heard of the reply. Optional.
  std::function<void(const std::string& part)> partSent;
  // Asked once, when the first part's audio is ready and before anything of
  // the reply reaches the robot: false drops the reply there, silently (say
  // returns false, and nothing is sent). For work that may not be the
  // turn's yet (early_start.hpp).
  std::function<bool()> mayPlay;
};

// The most parts synthesised ahead and not yet said.
inline constexpr std::size_t kPartsAhead = 2;

class SynthesisAhead;

class SpokenReply {
 public:
  SpokenReply(Synthesiser& replySynthesiser, RobotAudio& replyRobot, const TurnStop& replyStop,
              ReplyObservers replyObservers = {});
  ~SpokenReply();
  SpokenReply(const SpokenReply&) = delete;
  SpokenReply& operator=(const SpokenReply&) = delete;

  // Says `part` as the next part of the reply. Returns true once its chunks
  // are accepted, and at once for an empty part. Returns false after "TTS is
  // not initialized" when the robot is not ready, after the message of the
  // step that failed, or silently once the reply is to end (after a stop
  // that cut the part's chunks, true: the playback's lines say so).
  bool say(const std::string& part);

  // `part` will be said after the parts foreseen before it: its synthesis
  // may begin now (see above). Does not block; from any thread.
  void foresee(const std::string& part);

  // The end of the reply: the playback's final wait (playback.hpp). Nothing
  // when no part reached the robot.
  void finish();

 private:
  Synthesiser& synthesiser;
  RobotAudio& robot;
  const TurnStop& stop;
  ReplyObservers observers;
  std::optional<ReplyPlayback> playback;
  std::unique_ptr<SynthesisAhead> ahead;
  std::size_t parts = 0;
  int64_t partFirstChunkNs = -1;  // the part being played: its first chunk accepted
  int64_t audioEndsNs = -1;       // when the robot should have played all it accepted
  bool anyAccepted = false;
  bool partAccepted = false;  // a chunk of the part being played was accepted
};

}  // namespace vesperin
