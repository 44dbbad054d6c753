// The one audio format of the robot's microphone stream and speaker, and so
// of every recording, conversion and playback here: 16 kHz, mono, signed
// 16-bit little-endian PCM.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesperin {

inline constexpr uint32_t kPcmSampleRate = 16000;  // samples a second
inline constexpr uint16_t kPcmChannels = 1;
inline constexpr uint16_t kPcmBitsPerSample = 16;
inline constexpr std::size_t kPcmBytesPerSample = kPcmBitsPerSample / 8;

inline constexpr std::size_t kPcmSamplesPerMs = kPcmSampleRate / 1000;                // 16
inline constexpr std::size_t kPcmBytesPerMs = kPcmSamplesPerMs * kPcmBytesPerSample;  // 32
inline constexpr uint32_t kPcmBytesPerSecond = kPcmSampleRate * kPcmBytesPerSample;   // 32000
inline constexpr int64_t kPcmNsPerSample = 1000000000 / kPcmSampleRate;               // 62500

}  // namespace vesperin
