// The robot's own voice on its way from the playback to the microphone's
// reader: what was sent to the robot (a reply begins, a chunk accepted, the
// robot stopped), in order, from one producer thread to one consumer thread.
//
// Lock-free and bounded: a ring of kReferenceSlots notes with an atomic head
// and tail, so the audio path shares no lock with the playback. The
// producer allocates a chunk's bytes (once per chunk); the consumer takes
// them over and allocates nothing. One producer at a time: the turn's jobs
// play one after another, each joined before the next may send. A note that
// finds the ring full (the reader stalled for minutes) is dropped.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vesperin {

struct ReferenceNote {
  enum class Kind { kBeginReply, kChunk, kStop };
  Kind kind = Kind::kChunk;
  std::vector<uint8_t> pcm;  // kChunk: the PCM accepted
  int64_t ms = 0;            // kChunk: accepted at; kStop: stopped at (monotonic)
};

inline constexpr std::size_t kReferenceSlots = 1024;

class ReferenceQueue {
 public:
  ReferenceQueue() = default;
  ReferenceQueue(const ReferenceQueue&) = delete;
  ReferenceQueue& operator=(const ReferenceQueue&) = delete;

  // The producer: appends `note`. False when the ring is full (dropped).
  bool push(ReferenceNote note) {
    const std::size_t tail = back.load(std::memory_order_relaxed);
    const std::size_t next = (tail + 1) % kReferenceSlots;
    if (next == front.load(std::memory_order_acquire)) return false;
    slots[tail] = std::move(note);
    back.store(next, std::memory_order_release);
    return true;
  }

  // The consumer: takes the oldest note into `note`. False when empty.
  bool pop(ReferenceNote& note) {
    const std::size_t head = front.load(std::memory_order_relaxed);
    if (head == back.load(std::memory_order_acquire)) return false;
    note = std::move(slots[head]);
    front.store((head + 1) % kReferenceSlots, std::memory_order_release);
    return true;
  }

 private:
  std::array<ReferenceNote, kReferenceSlots> slots;
  std::atomic<std::size_t> front{0};
  std::atomic<std::size_t> back{0};
};

}  // namespace vesperin
