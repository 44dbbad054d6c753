// When each datagram of a paced microphone stream is due, so a sender plays
// audio at real time (or a multiple of it) without drifting: every datagram
// has a due time measured from the start, not from the one before.
#pragma once

#include <chrono>
#include <cstdint>

namespace vesperin {

// The fastest pace: a receiver that takes a few microseconds per datagram
// keeps up with it easily, and its socket queue (about 200 KB) then holds
// tens of milliseconds of a stall.
inline constexpr double kFastestSpeed = 100.0;
// The shortest gap between two datagrams at any speed. It matters only for
// tiny datagrams at high speeds, whose count and not their bytes would fill
// the queue; at real time even 2-byte datagrams are 62.5 us apart.
inline constexpr std::chrono::microseconds kMinimumGap{50};

// Time from the start at which datagram number `index` (from 0) is due, when
// `bytesBefore` bytes of 16 kHz 16-bit audio went before it, at `speed` times
// real time, and never sooner than kMinimumGap after the one before it. A
// speed of 0, or above kFastestSpeed, paces at kFastestSpeed.
// REQUIRES: speed >= 0.
std::chrono::microseconds dueTime(uint64_t index, uint64_t bytesBefore, double speed);

}  // namespace vesperin
