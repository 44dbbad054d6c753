// The robot's voice on its way to the microphone, reply by reply: what was
// sent (echo_reference.hpp), each reply's span on the clock and its delay
// from sending to hearing, searched for by correlating level envelopes
// (echo_delay.hpp) while the reply may be heard.
//
// The robot's delay is mostly its own queue and its room, so a reply begins
// on the path of the reply before: its delay is the last one found, and the
// reply is predicted with it from its first frame, while the search goes on
// and confirms it on a third of the evidence (or moves it on the whole).
// Until its echo is due, a reply on a carried path is gated (an echo come
// sooner than the last would be taken for a person); once it is due, the
// caller, which sees what the canceller leaves, says when the carried delay
// does not hold (doubtCarried()), and the reply is searched afresh.
//
// A reply whose delay is not known yet has no aligned reference: while its
// echo may arrive, frames are `gated` (nothing in them may count as a
// person), as is a reply part of whose reference could not be kept. A reply
// whose voice has sounded while the microphone stayed below the quiet level
// for 1.6 s after it first sounded is taken to come back not at all (a robot that cancels its own
// echo): it gates nothing, and a voice heard then is judged as if the robot
// were silent; its delay is still searched for, should an echo come after
// all. After a
// reply, and after a stop, what was sent is kept for as long as its echo can
// still arrive.
//
// Owns the reference and the search; not copyable. Single-threaded; nothing
// blocks; memory is bounded by the reference's limit and the search range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "listen/echo_delay.hpp"
#include "listen/echo_reference.hpp"

namespace vesperin {

class EchoPath {
 public:
  // `quietLevel`: the RMS (full scale 1.0) below which a microphone frame
  // holds no voice worth telling apart (the energy detector's threshold).
  EchoPath(int maxDelayMs, float quietLevel);
  EchoPath(const EchoPath&) = delete;
  EchoPath& operator=(const EchoPath&) = delete;

  // A new reply begins on the last delay found (carried), which its own
  // signals confirm on less evidence than a new delay needs; with none found
  // yet, its delay is searched afresh.
  void beginReply();
  // `count` samples the robot accepted at clock sample `acceptedAt`.
  void addReference(const int16_t* samples, std::size_t count, int64_t acceptedAt);
  // Nothing sent from clock sample `at` on is played.
  void stopReference(int64_t at);

  // What the delay search made of one microphone frame.
  struct Found {
    bool delay = false;   // the current reply's delay was found, or moved
    bool first = false;   // it was the reply's first
    int64_t samples = 0;  // the delay, in clock samples
    float gainDb = 0.f;   // the microphone against the reference there
  };
  // One microphone frame at clock sample `clock`: forgets the replies and
  // reference no longer heard, and searches the current reply's delay.
  Found track(const int16_t* mic, int64_t clock);

  // The reference of every reply whose echo may be heard at `clock`, as the
  // microphone should hear it then, `leadSamples` early. False when silent.
  bool aligned(int64_t clock, int64_t leadSamples, int16_t* out) const;
  // The robot's voice may be heard at `clock`.
  bool echoExpected(int64_t clock) const;
  // The robot's voice may be heard at `clock` from a reply that has no
  // usable reference there.
  bool gated(int64_t clock) const;

  // The current reply's delay is the one carried from the reply before, not
  // yet confirmed by its own signals.
  bool checkingCarried() const { return !replies.empty() && replies.back().carried; }
  // Nothing more is heard of what was sent: the robot dropped its queue at
  // a stop. Every reply ends where it is heard at `clock` (its room still
  // ringing for a while).
  void echoEnded(int64_t clock);
  // The carried delay does not hold for the current reply: it is searched
  // for afresh (without the carried delay as a hint), gated meanwhile.
  void doubtCarried();

  bool delayKnown() const { return !replies.empty() && replies.back().known; }
  int64_t delaySamples() const { return delayKnown() ? replies.back().delay : 0; }
  // Samples of reference held (for watching memory).
  std::size_t referenceSamples() const { return reference.heldSamples(); }

 private:
  struct Reply {
    int64_t start = -1;  // clock sample of the first chunk; -1 before any
    int64_t end = -1;    // clock sample after the last chunk
    bool known = false;  // the delay was found from the signals, or carried
    // The delay was carried from the reply before and not yet heard again.
    bool carried = false;
    int64_t delay = 0;  // clock samples from sending to hearing, once known
    bool lost = false;  // part of its reference was beyond the buffer
    // No echo of it comes back: the robot's voice sounded for long without
    // the microphone hearing anything above the quiet level.
    bool absent = false;
    int soundingFrames = 0;
    int64_t firstSounding = 0;
    bool heardLoud = false;
  };
  bool mayEcho(const Reply& reply, int64_t clock) const;
  Found search(Reply& reply, const int16_t* mic, int64_t clock);

  const int64_t maxDelaySamples;
  const double quietSquare;
  int64_t lastDelay = -1;  // the last delay found, for the next reply
  EchoReference reference;
  std::deque<Reply> replies;
  EchoDelay delaySearch;
  int framesSinceEstimate = 0;
};

}  // namespace vesperin
