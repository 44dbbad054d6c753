// Whether the reply of the turn under way is to end now: the one question
// the playback asks between chunks and in its waits, the reply reader asks
// between pieces of the answer, and the synthesis asks before it starts a
// part.
//
// Today only the process-wide stop request (stop_request.hpp, SIGINT or
// SIGTERM) ends a reply; a stop of the turn alone, one that leaves the node
// running, is to be answered here too, so every stage of the reply hears it
// from the same place.
//
// Thread-safe: asked from the reply reader's thread and the turn's thread.
// Cheap to ask; copyable, holding no state of its own.
#pragma once

#include <cstdint>

#include "stop_request.hpp"

namespace vesperin {

class TurnStop {
 public:
  // True once the reply is to end.
  bool requested() const { return stopRequested(); }

  // Sleeps `ms` milliseconds, or less when the reply is to end. Returns
  // false when the sleep ended because of that (also when it came before).
  bool sleep(int64_t ms) const { return sleepUnlessStopped(ms); }

  // Waits until `fd` is ready for the poll(2) `events`, the reply is to end,
  // or `timeoutMs` have passed (negative: no limit); see waitUnlessStopped.
  WaitEnd wait(int fd, short events, int64_t timeoutMs) const {
    return waitUnlessStopped(fd, events, timeoutMs);
  }
};

}  // namespace vesperin
