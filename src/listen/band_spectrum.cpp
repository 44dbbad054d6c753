#include "listen/band_spectrum.hpp"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <new>

#include "listen/echo_frame.hpp"

namespace vesperin {
namespace {

// The preprocessor's spectrum has one bin per 50 Hz (160 bins up to 8 kHz);
// band i holds the bins from kBandEdges[i] up to kBandEdges[i + 1].
constexpr std::array<int, kEchoBands + 1> kBandEdges = {3,  5,  7,  9,  12, 15,  19,  24, 30,
                                                        37, 46, 57, 70, 86, 106, 130, 160};

}  // namespace

BandSpectrum::BandSpectrum()
    : state(speex_preprocess_state_init(static_cast<int>(kEchoFrameSamples),
                                        static_cast<int>(kPcmSampleRate))) {
  if (state == nullptr) throw std::bad_alloc();
  // Only the spectrum is wanted: nothing that changes the audio, and no
  // call to the voice activity switch, which writes a warning of its own.
  int off = 0;
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &off);
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DEREVERB, &off);
}

BandSpectrum::~BandSpectrum() { speex_preprocess_state_destroy(state); }

const BandPowers& BandSpectrum::measure(const int16_t* frame) {
  std::array<int16_t, kEchoFrameSamples> copy;
  std::copy(frame, frame + kEchoFrameSamples, copy.begin());
  speex_preprocess_run(state, copy.data());
  std::array<spx_int32_t, kEchoFrameSamples> spectrum{};
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_GET_PSD, spectrum.data());
  for (int b = 0; b < kEchoBands; ++b) {
    float sum = 0.0f;
    for (int bin = kBandEdges[b]; bin < kBandEdges[b + 1]; ++bin)
      sum += static_cast<float>(spectrum[bin]);
    bands[b] = sum;
  }
  return bands;
}

}  // namespace vesperin
