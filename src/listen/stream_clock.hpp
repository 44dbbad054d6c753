// The microphone stream's clock: where on the node's monotonic clock (in
// samples, milliseconds × 16) each sample of the stream was recorded, from
// the moments its datagrams arrived.
//
// The last sample of a datagram was recorded at the latest when it arrived,
// so the clock is the least lateness seen, not each arrival: jitter (the
// network, or this node reading late) never moves it, the datagrams after a
// late one catch up. Datagrams late by the same amount several times in a
// row follow audio lost on the way, and the clock is set anew (a resync,
// after which the canceller needs a moment). While the robot's voice may be
// heard (`held`) the clock is kept still but for that and a datagram clearly
// early, as each move shifts the echo against its reference. A stall of more
// than half a second is decided the same way while held: datagrams that were
// held back and then sent at once arrive in a burst, less late one after
// the other, and are no lost audio; until it is decided the frames are in
// doubt. Otherwise, with nothing to hold it, a stall sets the clock at once,
// and a creep of one sample per 32 datagrams follows a sender whose clock
// runs slower than ours.
//
// A value type; single-threaded; nothing blocks or allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesperin {

class StreamClock {
 public:
  enum class Change {
    kSteady,  // the clock stands or crept by a sample
    kSet,     // set anew with nothing to hold it (the first datagram, an early one, a stall)
    kResync,  // set anew after lost audio while held: the echo moved against its reference
  };

  // A datagram of `count` samples arrived at `arrivalMs`; `held` while the
  // robot's voice may be heard. Call before taking its samples' clock.
  Change arrive(int64_t arrivalMs, std::size_t count, bool held);

  // The clock sample of stream sample `index` (counted from the first
  // datagram, every datagram's samples included).
  int64_t at(int64_t index) const { return anchor + index; }

  // A late datagram has not yet been told from a burst of held-back ones:
  // the clock of the last datagram may be off by the lateness.
  bool inDoubt() const { return doubt; }

  // Stream samples counted so far.
  int64_t samples() const { return position; }

 private:
  bool anchorSet = false;
  int64_t anchor = 0;  // clock sample of stream sample 0
  int creepCount = 0;
  int lateCount = 0;
  int64_t lateLeast = 0;
  int64_t lateMost = 0;
  int64_t position = 0;
  bool doubt = false;
};

}  // namespace vesperin
