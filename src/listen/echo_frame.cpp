/*
 * Turns one frame's samples into a loudness, linear or in decibels.
 */
#include "listen/echo_frame.hpp"

#include <algorithm>
#include <cmath>

namespace vesperin {

double frameMeanSquare(const int16_t* frame) {
  // 160 squares of up to 2^30 each would overflow 32 bits.
  int64_t sum = 0;
  for (std::size_t i = 0; i < kEchoFrameSamples; ++i)
    sum += static_cast<int32_t>(frame[i]) * frame[i];
  // 1073741824 is 32768 squared.
  return static_cast<double>(sum) / 1073741824.0 / static_cast<double>(kEchoFrameSamples);
}

float frameLevelDb(const int16_t* frame) {
  return static_cast<float>(10.0 * std::log10(std::max(frameMeanSquare(frame), 1e-10)));
}

}  // namespace vesperin
