// Tells a person speaking from the robot's own voice at the microphone, while
// the robot speaks and for as long as its echo may still arrive afterwards.
//
// It is fed both sides of the loop, bytes in: what was sent to the robot (each
// chunk's PCM and the moment the robot accepted it) and the microphone's
// datagrams (with the moment each arrived), both on the monotonic clock in
// milliseconds. Per reply it finds the delay from sending to hearing by
// correlating the two level envelopes (echo_delay.hpp), runs speexdsp's echo
// canceller on the reference aligned by that delay, and predicts the level of
// the robot's voice left at the microphone per frequency band, learning how
// loud it comes back while nobody else speaks. Only sound above that
// prediction and the noise, in several bands and loud enough, is a person's,
// and only once it has given evidence worth `sustainMs`: each frame weighed
// by how loud it is against the robot's voice (person_confirmation.hpp), so
// a loud short word is confirmed at once and a quiet backchannel not at all
// (short gaps between syllables allowed). A reply begins on the echo path of
// the reply before (its delay, the canceller's filter and the learnt
// strength of the robot's voice), and is predicted with it from its first
// frame; when what the canceller leaves says that path no longer holds, the
// delay is searched afresh. Until a reply's delay is known, nothing heard
// while its echo may arrive counts as a person: the robot's voice is never
// taken for one, at the cost of a deaf first moment of the first reply and
// of a reply whose path changed.
//
// Owns its buffers and speexdsp states; not copyable. Single-threaded; nothing
// blocks; memory is bounded (the reference by kMaxReferenceSeconds, the rest
// fixed at construction).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/config.hpp"
#include "listen/echo_canceller.hpp"
#include "listen/echo_frame.hpp"
#include "listen/echo_path.hpp"
#include "listen/echo_prediction.hpp"
#include "listen/path_check.hpp"
#include "listen/person_confirmation.hpp"
#include "listen/stream_clock.hpp"

namespace vesperin {

class BargeInDetector {
 public:
  // Uses sustainMs, maxDelayMs, marginDb and level of `config`. With
  // `cancelEcho` false the canceller is left out and the prediction alone
  // explains the robot's voice (to measure what the canceller brings).
  // `cancellerKind` chooses the canceller (echo_canceller.hpp).
  // Throws std::bad_alloc when speexdsp or webrtc cannot make its states.
  explicit BargeInDetector(const BargeInConfig& config, bool cancelEcho = true,
                           EchoCancellerKind cancellerKind = EchoCancellerKind::kSpeex);
  BargeInDetector(const BargeInDetector&) = delete;
  BargeInDetector& operator=(const BargeInDetector&) = delete;

  // A new reply begins, on the echo path of the reply before. The previous
  // reply's reference and delay are kept while its echo may still arrive.
  void beginReply();
  // One chunk the robot accepted at `acceptedMs`: `bytes` bytes of PCM (an
  // odd last byte is ignored). Starts a reply if none was begun.
  void addReference(const void* pcm, std::size_t bytes, int64_t acceptedMs);
  // The robot was told to stop at `stoppedMs`: nothing sent after it is
  // played. What was sent before may still come back, a delay late.
  void stopReference(int64_t stoppedMs);

  // One receive result that arrived at `arrivalMs`: `received` bytes of PCM
  // in `data`. A result below 1 and an odd length are ignored, as the
  // energy detector ignores them. Returns true when this datagram confirmed a
  // person: once per run of a person's speech.
  // REQUIRES: received <= kMicReceiveBytes.
  bool feed(const void* data, ssize_t received, int64_t arrivalMs);

  // A person's speech was confirmed and has not ended since.
  bool personSpeaking() const { return confirmation.confirmed(); }
  // The last frame held sound the robot's voice cannot explain.
  bool hearingPerson() const { return lastPersonLike; }
  // The robot's voice may still be heard at the last frame: a reply plays,
  // or its echo may still arrive. While it is false the microphone holds no
  // echo, and a plain energy detector may decide alone.
  bool echoExpected() const { return lastEchoExpected; }
  // Microphone samples fed before the onset of the current run of a
  // person's speech: its first frame, or an earlier one the robot's voice
  // could not explain either, with no long quiet of such frames between
  // (at most 1 s before the run). Meaningful while personSpeaking().
  int64_t onsetSample() const { return confirmation.onset(); }
  // Microphone samples fed so far (the samples of ignored datagrams not
  // counted).
  int64_t samplesFed() const { return fed; }

  // The current reply's delay from sending to hearing, once known.
  bool delayKnown() const { return path.delayKnown(); }
  int delayMs() const;

  // When set, every frame of the microphone after the echo canceller is
  // appended to `sink` (for measuring the canceller). `sink` must outlive
  // the detector or be unset with nullptr.
  void setResidualSink(std::vector<int16_t>* sink) { residualSink = sink; }

  // Samples of the robot's voice as sent that are held (for watching memory).
  std::size_t referenceSamples() const { return path.referenceSamples(); }

 private:
  // Frames `count` samples fed.
  void pushSamples(const int16_t* samples, std::size_t count);
  // One frame at clock sample `clock`; `fedStart` is its first sample among
  // those fed.
  void processFrame(const int16_t* mic, int64_t clock, int64_t fedStart);
  // The delay search found the current reply's delay, or moved it.
  void pathFound(const EchoPath::Found& found);
  // Runs the canceller over the frames heard so far, to learn a new path.
  void replayHeard();

  struct HeardFrame {
    int64_t clock = 0;
    std::array<int16_t, kEchoFrameSamples> samples{};
  };
  static constexpr std::size_t kReplayFrames = 150;
  std::deque<HeardFrame> heardFrames;

  StreamClock streamClock;
  EchoPath path;
  PathCheck pathCheck;  // a carried path, until its reply confirms it
  PathCheck stopCheck;  // after a stop, whether its echo still comes
  bool afterStop = false;
  float pathGainDb = 0.f;  // the microphone against the reference where the delay was found
  const bool cancelling;
  EchoCanceller canceller;
  int64_t cancellerDelay = -1;
  int idleFrames = 0;
  EchoPrediction prediction;
  PersonConfirmation confirmation;

  int settleFrames = 0;
  int64_t fed = 0;
  std::array<int16_t, kEchoFrameSamples> pending{};
  std::size_t pendingCount = 0;

  bool confirmedNow = false;
  bool lastPersonLike = false;
  bool lastEchoExpected = false;
  std::vector<int16_t>* residualSink = nullptr;
};

}  // namespace vesperin
