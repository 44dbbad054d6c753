// Whether the echo path the canceller learnt still holds for a reply that
// begins on it, from what the canceller leaves over the reply's first frames
// in which the aligned reference sounds: the energy of its output against
// that of its input, judged once over kCheckFrames such frames.
//
// On the path it learnt, the canceller removes most of the robot's voice
// (holds). On a path that no longer holds (the delay changed, or the echo
// no longer comes back) it subtracts an echo that is not there, or not
// there then, and leaves as much as it was given or more (gone). Where the
// delay holds but the room changed (the robot turned, someone moved), it
// removes the direct sound and leaves much of the rest (refit): the filter
// has to learn the room again. A person who speaks over the robot's first
// syllable looks the same as the last, and is heard a little later.
//
// The same verdict serves after a stop: gone says the robot dropped what it
// had queued, and nothing more of it comes back.
//
// A value type; single-threaded; nothing blocks or allocates.
#pragma once

namespace vesperin {

class PathCheck {
 public:
  enum class Verdict {
    kPending,  // not enough of the robot's voice heard yet
    kHolds,
    kRefit,
    kGone,
  };

  // A new reply to check: what was seen before is forgotten.
  void restart();

  // One frame: the mean squares of the microphone, of what the canceller
  // left of it and of the reference aligned with it (0 when silent). Gives
  // a verdict once, at the last frame it needs; kPending before and after.
  Verdict frame(double micSquare, double residualSquare, double referenceSquare);

 private:
  double heard = 0.0;  // the microphone over the sounding frames
  double left = 0.0;   // what the canceller left of it
  int sounding = 0;
};

}  // namespace vesperin
