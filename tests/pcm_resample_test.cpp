// piper's server's answer made the robot's PCM in the process, against what
// the real ffmpeg makes of the same WAV file with the node's own conversion
// (tts_commands.hpp) for the voices' rates: as many samples, in time with
// ffmpeg's, the same sound within the two filters' differences; 16 kHz mono
// unchanged; several channels mixed; and the answers that are no usable WAV.
#include "speak/pcm_resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "temp_files.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

std::vector<int16_t> samplesOf(const std::vector<uint8_t>& pcm) {
  std::vector<int16_t> samples(pcm.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
  }
  return samples;
}

// A WAV file of 16-bit PCM, `frames` interleaved over `channels`.
std::string wavFile(const std::vector<int16_t>& frames, uint32_t rate, uint16_t channels,
                    uint16_t bits = 16, uint16_t format = 1) {
  std::string out;
  const auto put32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  const auto put16 = [&out](uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
  };
  const auto dataBytes = static_cast<uint32_t>(frames.size() * 2);
  out += "RIFF";
  put32(36 + 8 + 4 + dataBytes);
  out += "WAVE";
  out += "LIST";  // a chunk before the format, to be passed over
  put32(4);
  out += "INFO";
  out += "fmt ";
  put32(16);
  put16(format);
  put16(channels);
  put32(rate);
  put32(rate * channels * bits / 8);
  put16(static_cast<uint16_t>(channels * bits / 8));
  put16(bits);
  out += "data";
  put32(dataBytes);
  for (const int16_t s : frames) put16(static_cast<uint16_t>(s));
  return out;
}

// Speech at `rate`: espeak-ng's Czech voice, brought to the rate by ffmpeg.
std::string speechAt(const test::TempDir& dir, uint32_t rate) {
  const std::string spoken = dir.file("spoken.wav");
  const std::string at = dir.file("at.wav");
  const std::string command = "espeak-ng -v cs -w '" + spoken +
                              "' 'Dobrý den, mám se výborně. Jak se máte vy?' && ffmpeg -y "
                              "-loglevel error -i '" +
                              spoken + "' -ar " + std::to_string(rate) + " -ac 1 -c:a pcm_s16le '" +
                              at + "'";
  if (std::system(command.c_str()) != 0) return "";
  return test::readFile(at);
}

// What ffmpeg makes of `wav` with the node's conversion (resampleCommand).
std::vector<int16_t> ffmpegConversion(const test::TempDir& dir, const std::string& wav) {
  const std::string in = test::writeFile(dir.file("in.wav"), wav);
  const std::string out = dir.file("out.wav");
  const std::string command = "ffmpeg -y -loglevel error -i '" + in +
                              "' -ar 16000 -ac 1 -c:a pcm_s16le '" + out + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::vector<uint8_t> pcm;
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  if (!readWavPcm(out, pcm, rate, channels, bits)) return {};
  return samplesOf(pcm);
}

// The signal-to-difference ratio of `ours` against `theirs`, `shift`
// samples later, in dB.
double agreementDb(const std::vector<int16_t>& ours, const std::vector<int16_t>& theirs,
                   int shift) {
  double signal = 0;
  double difference = 0;
  for (std::size_t i = 16; i + 16 < ours.size() && i + 16 < theirs.size(); ++i) {
    const double a = ours[i];
    const double b = theirs[static_cast<std::size_t>(static_cast<long>(i) + shift)];
    signal += b * b;
    difference += (a - b) * (a - b);
  }
  return difference == 0 ? 200 : 10 * std::log10(signal / difference);
}

TEST(PcmResample, AsFfmpegMakesItForTheVoicesRates) {
  test::TempDir dir;
  for (const uint32_t rate : {22050u, 16000u, 24000u}) {
    SCOPED_TRACE(rate);
    const std::string wav = speechAt(dir, rate);
    ASSERT_FALSE(wav.empty()) << "espeak-ng and ffmpeg are needed";
    const std::vector<int16_t> theirs = ffmpegConversion(dir, wav);
    ASSERT_FALSE(theirs.empty());
    std::string problem;
    const auto ours = wavBytesToRobotPcm(wav, problem);
    ASSERT_TRUE(ours) << problem;
    EXPECT_EQ(ours->source.sampleRate, rate);
    EXPECT_EQ(ours->source.channels, 1);
    const std::vector<int16_t> samples = samplesOf(ours->pcm);
    EXPECT_EQ(samples.size(), theirs.size());
    if (rate == 16000) {
      EXPECT_EQ(samples, theirs) << "16 kHz mono passes unchanged";
      continue;
    }
    // In time with ffmpeg's: best aligned as they are, and close to it.
    const double aligned = agreementDb(samples, theirs, 0);
    EXPECT_GT(aligned, 30.0);
    EXPECT_GT(aligned, agreementDb(samples, theirs, 1) + 20);
    EXPECT_GT(aligned, agreementDb(samples, theirs, -1) + 20);
  }
}

TEST(PcmResample, ATwoSecondSweepKeepsItsLengthAndLevel) {
  for (const uint32_t rate : {22050u, 24000u, 44100u, 8000u}) {
    SCOPED_TRACE(rate);
    std::vector<int16_t> sweep(2 * rate);
    double phase = 0;
    for (std::size_t i = 0; i < sweep.size(); ++i) {
      const double hz = 100 + 3400.0 * static_cast<double>(i) / static_cast<double>(sweep.size());
      phase += 2 * M_PI * hz / rate;
      sweep[i] = static_cast<int16_t>(10000 * std::sin(phase));
    }
    const std::vector<int16_t> out = resampleTo16k(sweep, rate);
    EXPECT_EQ(out.size(), 32000u);
    double energy = 0;
    for (std::size_t i = 1000; i < 31000; ++i) energy += static_cast<double>(out[i]) * out[i];
    const double rms = std::sqrt(energy / 30000);
    EXPECT_NEAR(rms, 10000 / std::sqrt(2.0), 300);
  }
}

TEST(PcmResample, SeveralChannelsAreMixedByTheirMean) {
  const std::vector<int16_t> frames = {1000, 3000, -2000, 0, 32767, 32767};
  std::string problem;
  const auto pcm = wavBytesToRobotPcm(wavFile(frames, 16000, 2), problem);
  ASSERT_TRUE(pcm) << problem;
  EXPECT_EQ(pcm->source.channels, 2);
  EXPECT_EQ(samplesOf(pcm->pcm), (std::vector<int16_t>{2000, -1000, 32767}));
}

TEST(PcmResample, AnswersThatAreNoUsableWav) {
  const std::vector<int16_t> frames(100, 5);
  const std::string good = wavFile(frames, 22050, 1);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<html>busy</html>", "not a RIFF/WAVE file"},
      {good.substr(0, 30), "it has no fmt chunk"},
      {good.substr(0, good.size() - 2), "its data chunk is cut short"},
      {wavFile(frames, 22050, 1, 8), "it is not 16-bit PCM (8 bit)"},
      {wavFile(frames, 22050, 1, 16, 3), "it is not integer PCM (format 3)"},
      {wavFile(frames, 1000, 1), "its format is unusable (1000 Hz, 1 channels)"},
      {wavFile(frames, 22050, 0), "its format is unusable (22050 Hz, 0 channels)"},
  };
  for (const auto& [bytes, reason] : cases) {
    SCOPED_TRACE(reason);
    std::string problem;
    EXPECT_FALSE(wavBytesToRobotPcm(bytes, problem));
    EXPECT_EQ(problem, reason);
  }
}

}  // namespace
}  // namespace vesperin
