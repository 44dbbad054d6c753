// What the robot was sent to play, placed on the node's clock: the reference
// of the robot's own voice for the microphone.
//
// Positions are samples of the monotonic clock (milliseconds × 16). The robot
// plays what it accepts in order, without gaps while its queue holds audio,
// so a chunk is placed where the previous one ends, or at the moment it was
// accepted when the queue had run dry by then. How much later the robot's
// speaker actually plays it is the echo delay, found elsewhere.
//
// Holds the audio from the oldest position still asked for (forget()) up to
// the last chunk, at most kMaxReferenceSeconds of it; audio beyond that is
// not kept and reported by the result. The audio is held in runs without
// gaps: the silence between two replies is not stored, so however long the
// robot stays quiet, memory holds only what was sent and not yet forgotten.
// Single-threaded; nothing blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace vesperin {

// A reply queued further ahead than this is not kept beyond it.
inline constexpr int kMaxReferenceSeconds = 300;

class EchoReference {
 public:
  // Places `count` samples accepted by the robot at clock sample
  // `acceptedAt`. Returns where they start. Returns false in `kept` when some
  // of them lay beyond kMaxReferenceSeconds and were dropped.
  int64_t add(const int16_t* samples, std::size_t count, int64_t acceptedAt, bool& kept);

  // A stop: nothing placed from `at` on is played. Later chunks are placed
  // from the moment they are accepted again.
  void cut(int64_t at);

  // Copies the reference from `from` on into `out` (`count` samples); zero
  // where nothing was placed or the position lies outside [spanStart, spanEnd).
  void copy(int64_t from, std::size_t count, int64_t spanStart, int64_t spanEnd,
            int16_t* out) const;
  // As copy(), added to what `out` holds, saturating.
  void mixInto(int64_t from, std::size_t count, int64_t spanStart, int64_t spanEnd,
               int16_t* out) const;

  // The position where the next chunk would start if accepted now at the
  // earliest: the end of what is placed.
  int64_t end() const { return endAt; }

  // Nothing before `at` will be asked for again.
  void forget(int64_t at);

  // Samples of audio held.
  std::size_t heldSamples() const { return held; }

 private:
  // Audio placed without a gap from `base` on.
  struct Run {
    int64_t base = 0;
    std::vector<int16_t> audio;
    int64_t end() const { return base + static_cast<int64_t>(audio.size()); }
  };
  template <typename Apply>
  void walk(int64_t from, std::size_t count, int64_t spanStart, int64_t spanEnd, Apply apply) const;

  std::deque<Run> runs;
  int64_t endAt = 0;
  bool placed = false;  // anything was ever placed
  std::size_t held = 0;
};

}  // namespace vesperin
