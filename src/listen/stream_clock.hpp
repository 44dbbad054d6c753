// The microphone stream's clock: where on the node's monotonic clock (in
// samples, milliseconds × 16) each sample of the stream was recorded, from
// the moments its datagrams arrived.
//
// The last sample of a datagram was recorded at the latest when it arrived,
// so the clock follows the least lateness seen, not each arrival: jitter
// (the network, or this node reading late) never moves it, the datagrams
// after a late one catch up. The sender's sample clock may run faster or
// slower than ours (by up to 2 %): the least lateness then moves by a steady
// amount per sample, whose rate is fitted to the least lateness of each
// quarter second (`drift()`), and lateness is measured against that line.
// Datagrams late by the same amount several times in a row follow audio
// lost on the way, and the clock is set anew (a resync, after which the
// canceller needs a moment). While the robot's voice may be heard (`held`)
// the clock counts the stream's own samples, one clock sample each, and
// moves only for lost audio and a datagram clearly early: the robot plays
// its voice and records the microphone on one sample clock, so its echo
// stays aligned with what was sent only in the stream's samples. A stall of
// more than half a second is decided the same way while held: datagrams
// that were held back and then sent at once arrive in a burst, less late
// one after the other, and are no lost audio; until it is decided the
// frames are in doubt. Otherwise, with nothing to hold it, the clock follows
// the fitted line, and a stall sets it at once.
//
// A value type; single-threaded; nothing blocks or allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesperin {

class StreamClock {
 public:
  enum class Change {
    kSteady,  // the clock stands, or follows the sender's drift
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

  // How much more of our clock a stream sample takes than one sample (the
  // sender slower than ours: positive), as fitted so far; 0 until known.
  double drift() const { return rate; }

 private:
  // The least lateness expected at stream position `at`.
  double lineAt(int64_t at) const { return lineBase + rate * static_cast<double>(at - linePos); }
  // The line passes through `candidate` at the current position.
  void rebase(int64_t candidate);
  // Takes the least lateness of each window into the fit of the rate.
  void fit(int64_t candidate);
  // Forgets the windows fitted (they lie on another line).
  void restartFit();

  bool anchorSet = false;
  int64_t anchor = 0;  // clock sample of stream sample 0
  int lateCount = 0;
  int64_t lateLeast = 0;
  int64_t lateMost = 0;
  int64_t position = 0;
  bool doubt = false;

  double lineBase = 0.0;  // the least lateness at stream position linePos
  int64_t linePos = 0;
  double rate = 0.0;
  bool rateFitted = false;  // fitted over a span long enough to keep
  // The fit: the least lateness of each window of kWindowDatagrams, the
  // last kFitWindows of them.
  static constexpr int kFitWindows = 128;
  struct Point {
    double pos = 0.0;
    double least = 0.0;
  };
  std::array<Point, kFitWindows> points{};
  int pointCount = 0;
  int pointNext = 0;
  int windowDatagrams = 0;
  int64_t windowLeast = 0;
  int64_t windowPos = 0;
};

}  // namespace vesperin
