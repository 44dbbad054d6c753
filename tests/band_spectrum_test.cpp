// The power per band of speexdsp's spectrum: a tone lies in its own band,
// every instance measures on one scale, silence measures nothing.
#include "listen/band_spectrum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "listen/echo_frame.hpp"

namespace vesperin {
namespace {

// The band of each tone: the bands begin at bins of 50 Hz, 3 5 7 9 12 15 19
// 24 30 37 46 57 70 86 106 130 (up to 160).
struct ToneCase {
  double hz;
  int band;
};

BandPowers measureTone(BandSpectrum& spectrum, double hz, double amplitude) {
  std::vector<int16_t> frame(kEchoFrameSamples);
  BandPowers powers{};
  for (int f = 0; f < 20; ++f) {  // settles the preprocessor's window
    for (std::size_t i = 0; i < frame.size(); ++i) {
      const double t = static_cast<double>(f * kEchoFrameSamples + i) / 16000.0;
      frame[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(6.283185307 * hz * t)));
    }
    powers = spectrum.measure(frame.data());
  }
  return powers;
}

TEST(BandSpectrum, PutsAToneInItsBandOnOneScale) {
  for (const ToneCase& c : std::vector<ToneCase>{{200, 0}, {1000, 6}, {2500, 10}, {6000, 14}}) {
    BandSpectrum spectrum;
    const BandPowers powers = measureTone(spectrum, c.hz, 8000);
    const auto loudest = std::max_element(powers.begin(), powers.end()) - powers.begin();
    EXPECT_EQ(loudest, c.band) << c.hz << " Hz";
    BandSpectrum other;
    const BandPowers again = measureTone(other, c.hz, 8000);
    EXPECT_FLOAT_EQ(again[c.band], powers[c.band]) << "one scale for every instance";
    BandSpectrum quieter;
    const BandPowers low = measureTone(quieter, c.hz, 2530);
    EXPECT_NEAR(10 * std::log10(powers[c.band] / low[c.band]), 10.0, 1.5) << c.hz << " Hz";
  }
  BandSpectrum spectrum;
  const BandPowers silent = measureTone(spectrum, 1000, 0);
  EXPECT_LT(*std::max_element(silent.begin(), silent.end()), 1.f);
}

}  // namespace
}  // namespace vesperin
