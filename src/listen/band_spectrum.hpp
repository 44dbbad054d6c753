// The power of a frame in a few frequency bands, from the spectrum speexdsp's
// preprocessor computes for each frame it is given (denoising, gain control
// and dereverberation off, so it only measures).
//
// The bands split 150 Hz to 8 kHz roughly evenly on a log scale, where a
// voice and its reverberation differ most. Each measurement windows the frame
// together with the one measured before it, as the preprocessor does.
// Owns its speexdsp state; not copyable. Single-threaded; nothing blocks.
#pragma once

#include <array>
#include <cstdint>

struct SpeexPreprocessState_;

namespace vesperin {

inline constexpr int kEchoBands = 16;
using BandPowers = std::array<float, kEchoBands>;

class BandSpectrum {
 public:
  // Throws std::bad_alloc when speexdsp cannot make its state.
  BandSpectrum();
  ~BandSpectrum();
  BandSpectrum(const BandSpectrum&) = delete;
  BandSpectrum& operator=(const BandSpectrum&) = delete;

  // The power per band of `frame`, on one scale for every instance (a full
  // scale sine gives about 1e9 in its band).
  // REQUIRES: `frame` holds kEchoFrameSamples samples.
  const BandPowers& measure(const int16_t* frame);

 private:
  SpeexPreprocessState_* state;
  BandPowers bands{};
};

}  // namespace vesperin
