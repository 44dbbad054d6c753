// What an engine is given to note the moments of its own work in a turn.
//
// Each engine names its own points in an enumeration of its header and
// takes a TimingRecorder of that enumeration, once, after construction; it
// never learns the points of the other engines or how they are reported.
// Without a recorder (the default) an engine notes nothing. Noting a point
// stores a number on the recorder's side and must never allocate, print or
// fail, so it may sit in the receive loop. Times are CLOCK_MONOTONIC
// nanoseconds, the clock that std::chrono::steady_clock reads here, so other
// processes on the machine can compare them with their own.
//
// A recorder is told of an engine's points on the thread the engine works
// on; the chat of a turn works on the reply reader's thread
// (reply_parts.hpp). The conversation's recorder keeps each point in a place
// of its own and reads them only once the turn's threads are joined, so
// nothing is locked.
#pragma once

#include <time.h>

#include <cstdint>

namespace vesperin {

// Nanoseconds on CLOCK_MONOTONIC.
inline int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Receives the points of one engine. The engine holds a pointer it does not
// own; whoever hands it over keeps the recorder alive as long as the engine
// may work.
template <typename Point>
class TimingRecorder {
 public:
  // Notes that `point` was reached at `ns`; a later note of the same point
  // replaces the earlier one.
  virtual void record(Point point, int64_t ns) = 0;

 protected:
  ~TimingRecorder() = default;
};

// Notes `point` at `ns` on `recorder`, when there is one.
template <typename Point>
void recordAt(TimingRecorder<Point>* recorder, Point point, int64_t ns) {
  if (recorder != nullptr) recorder->record(point, ns);
}

// Notes `point` now on `recorder`, when there is one.
template <typename Point>
void recordNow(TimingRecorder<Point>* recorder, Point point) {
  if (recorder != nullptr) recorder->record(point, monotonicNanoseconds());
}

}  // namespace vesperin
