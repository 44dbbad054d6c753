// A WAV file held in memory (piper's server's answer) made the robot's PCM in
// the process: 16 kHz mono 16-bit, as ffmpeg's conversion makes it for the
// piper command (tts_commands.hpp), but without a process or a file.
//
// The WAV file is read strictly from its bytes: RIFF/WAVE, a "fmt " chunk of
// integer PCM of 16 bits (format 1, or the extensible format 0xFFFE), 1 to 8
// channels at 8000 to 192000 Hz, and a "data" chunk, which the bytes must
// hold whole (chunks between them are passed over). Several channels are
// mixed to one by their mean; another rate is converted by speexdsp's
// resampler (quality kResampleQuality), its delay taken out at both ends, so
// the result holds round(N * 16000 / rate) samples of N input frames, in
// time with the input: within a fraction of a sample of ffmpeg's. 16 kHz
// mono passes through unchanged.
//
// Pure functions; nothing is printed and nothing throws but for memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesperin {

// speexdsp's resampler quality (0..10) used: 8, about 0.6 ms of CPU per
// second of speech on the development machine.
inline constexpr int kResampleQuality = 8;

// The format of a WAV file as it came, before its conversion.
struct WavFormat {
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  uint16_t bitsPerSample = 0;
};

struct RobotPcm {
  WavFormat source;          // the WAV file's own format
  std::vector<uint8_t> pcm;  // 16 kHz mono 16-bit little-endian
};

// The WAV file `bytes` as the robot's PCM; nothing, with `problem` set to a
// one-line reason without a line feed, when the bytes are no WAV file this
// reads (see above).
std::optional<RobotPcm> wavBytesToRobotPcm(const std::string& bytes, std::string& problem);

// Mono 16-bit samples at `rate` Hz converted to 16 kHz (see above).
// REQUIRES: rate > 0.
std::vector<int16_t> resampleTo16k(const std::vector<int16_t>& samples, uint32_t rate);

}  // namespace vesperin
