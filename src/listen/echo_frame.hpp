// The frame every stage of the echo-aware listening works in: 10 ms of the
// one PCM format (160 samples), the step of speexdsp's canceller and
// spectrum, of the delay search's envelopes and of the decisions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pcm_format.hpp"

namespace vesperin {

inline constexpr int kEchoFrameMs = 10;
inline constexpr std::size_t kEchoFrameSamples = kEchoFrameMs * kPcmSamplesPerMs;  // 160

// Mean square of one frame on a scale where full scale is 1.0.
double frameMeanSquare(const int16_t* frame);

// 10·log10 of a frame's mean square, floored at -100 dB so that digital
// silence has a level too.
float frameLevelDb(const int16_t* frame);

}  // namespace vesperin
