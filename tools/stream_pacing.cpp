/*
 * Takes the later of two due times, one from the audio already sent and one from the datagram
 * count.
 */
#include "stream_pacing.hpp"

#include <algorithm>
#include <cmath>

#include "pcm_format.hpp"

namespace vesperin {
namespace {

constexpr double kBytesPerSecond = kPcmBytesPerSecond;

}  // namespace

std::chrono::microseconds dueTime(uint64_t index, uint64_t bytesBefore, double speed) {
  const double pace = speed == 0.0 ? kFastestSpeed : std::min(speed, kFastestSpeed);
  const double audioMicroseconds = static_cast<double>(bytesBefore) / kBytesPerSecond * 1e6;
  const auto byAudio = std::chrono::microseconds(std::llround(audioMicroseconds / pace));
  const auto byCount = kMinimumGap * static_cast<int64_t>(index);
  // At speed 1, datagram 1 after 1024 bytes is due at 32000 us by audio, 50 by count: 32000 wins.
  return std::max(byAudio, byCount);
}

}  // namespace vesperin
