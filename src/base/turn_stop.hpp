// Whether the reply of the turn under way is to end now: the one question
// the playback asks between chunks and in its waits, the reply reader asks
// between pieces of the answer, and the synthesis asks before it starts a
// part.
//
// A reply ends on the process-wide stop request (stop_request.hpp, SIGINT
// or SIGTERM) and on the cancellation in force on the asking thread
// (cancellation.hpp): a stop of the turn alone, one that leaves the node
// running. Both are heard from this one place, so every stage of the reply
// ends on either; a thread that works for the turn (the reply reader) opens
// a scope on the turn's cancellation first.
//
// Thread-safe: asked from the reply reader's thread and the turn's thread.
// Cheap to ask; copyable, holding no state of its own.
#pragma once

#include <cstdint>

#include "cancellation.hpp"
#include "stop_request.hpp"

namespace vesperin {

class TurnStop {
 public:
  // True once the reply is to end.
  bool requested() const { return stopOrCancelled(); }

  // Sleeps `ms` milliseconds, or less when the reply is to end. Returns
  // false when the sleep ended because of that (also when it came before).
  bool sleep(int64_t ms) const { return wait(-1, 0, ms < 0 ? 0 : ms) == WaitEnd::kTimedOut; }

  // Waits until `fd` is ready for the poll(2) `events`, the reply is to end,
  // or `timeoutMs` have passed (negative: no limit); see waitUnlessStopped.
  // Ends with kStopped or kCancelled when the reply is to end.
  WaitEnd wait(int fd, short events, int64_t timeoutMs) const {
    return waitUnlessStopped(fd, events, timeoutMs, currentCancellation());
  }
};

}  // namespace vesperin
