/*
 * Turns a WAV file held in a string into 16 kHz mono bytes in one walk over its chunks.
 * wavBytesToRobotPcm notes the format at a fmt chunk, and the first data chunk ends the walk: the
 * format is checked, the channels are averaged, resampleTo16k converts the rate and the samples
 * are split into bytes. When the rate differs, resampleTo16k makes a resampler of its own and
 * feeds it twice, first the samples and then silence, so no state passes between calls.
 */
#include "speak/pcm_resample.hpp"

#include <speex/speex_resampler.h>

#include <cstring>
#include <memory>

#include "pcm_format.hpp"

namespace vesperin {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kLowestRate = 8000;
constexpr uint32_t kHighestRate = 192000;
constexpr uint16_t kMostChannels = 8;
// How many input samples the resampler is handed at once.
constexpr std::size_t kBlockSamples = 4096;

// The caller must have checked that four bytes lie at `at`. Plain char may be signed, so each byte
// goes through unsigned char first; otherwise 0xAC would spread ones over the higher bytes. Bytes
// 44 AC 00 00 give 44100.
uint32_t le32(const std::string& bytes, std::size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

uint16_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
}

struct ResamplerDeleter {
  void operator()(SpeexResamplerState* state) const { speex_resampler_destroy(state); }
};

// Hands `count` samples from `in` to the resampler (null: zeros) and
// appends what it gives out to `out`.
void feed(SpeexResamplerState* state, const int16_t* in, std::size_t count,
          std::vector<int16_t>& out, uint32_t rate) {
  // One block of zeros is enough, since no round takes more than kBlockSamples.
  const std::vector<int16_t> zeros(in == nullptr ? std::min(count, kBlockSamples) : 0);
  // Room for what a full block becomes, with 16 samples to spare for rounding: 8208 at 8000 Hz,
  // 1381 at 48000 Hz.
  std::vector<int16_t> block(kBlockSamples * kPcmSampleRate / rate + 16);
  std::size_t done = 0;
  while (done < count) {
    const auto take = static_cast<spx_uint32_t>(std::min(count - done, kBlockSamples));
    spx_uint32_t inLength = take;
    auto outLength = static_cast<spx_uint32_t>(block.size());
    speex_resampler_process_int(state, 0, in != nullptr ? in + done : zeros.data(), &inLength,
                                block.data(), &outLength);
    out.insert(out.end(), block.begin(), block.begin() + outLength);
    // The resampler takes everything it is given once the output has room.
    done += inLength > 0 ? inLength : take;
  }
}

}  // namespace

std::vector<int16_t> resampleTo16k(const std::vector<int16_t>& samples, uint32_t rate) {
  if (rate == kPcmSampleRate || samples.empty()) return samples;
  int error = 0;
  const std::unique_ptr<SpeexResamplerState, ResamplerDeleter> state(
      speex_resampler_init(1, rate, kPcmSampleRate, kResampleQuality, &error));
  if (!state) return {};
  // The filter's delay: the first output samples stand for nothing before
  // the input, and as many input samples of silence push out its end.
  speex_resampler_skip_zeros(state.get());
  const auto latency = static_cast<std::size_t>(speex_resampler_get_input_latency(state.get()));
  // As many samples as ffmpeg gives for the voices' rates: the input's
  // length at 16 kHz, rounded up.
  const std::size_t expected =
      (samples.size() * kPcmSampleRate + rate - 1) / static_cast<std::size_t>(rate);
  // For example, 1000 samples at 22050 Hz give 725.6, so 726 are expected.
  std::vector<int16_t> out;
  out.reserve(expected + kBlockSamples);
  feed(state.get(), samples.data(), samples.size(), out, rate);
  feed(state.get(), nullptr, latency + 1, out, rate);
  // Cuts the surplus that the silence pushed out, or fills a shortfall with zeros, so the length
  // depends only on the input's length and rate.
  out.resize(expected, 0);
  return out;
}

std::optional<RobotPcm> wavBytesToRobotPcm(const std::string& bytes, std::string& problem) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    problem = "not a RIFF/WAVE file";
    return std::nullopt;
  }
  RobotPcm result;
  WavFormat& format = result.source;
  bool haveFormat = false;
  uint16_t tag = 0;
  std::size_t at = 12;
  // A chunk starts with a four-byte name and a four-byte size; fewer than 8 bytes left end the
  // walk.
  while (at + 8 <= bytes.size()) {
    const uint32_t size = le32(bytes, at + 4);
    const std::size_t body = at + 8;
    if (bytes.compare(at, 4, "fmt ") == 0) {
      if (size < 16 || body + 16 > bytes.size()) {
        problem = "its fmt chunk is cut short";
        return std::nullopt;
      }
      tag = le16(bytes, body);
      format.channels = le16(bytes, body + 2);
      format.sampleRate = le32(bytes, body + 4);
      format.bitsPerSample = le16(bytes, body + 14);
      haveFormat = true;
    } else if (bytes.compare(at, 4, "data") == 0) {
      if (!haveFormat) {
        problem = "its data chunk comes before its fmt chunk";
        return std::nullopt;
      }
      if (tag != kFormatPcm && tag != kFormatExtensible) {
        problem = "it is not integer PCM (format " + std::to_string(tag) + ")";
        return std::nullopt;
      }
      if (format.bitsPerSample != kPcmBitsPerSample) {
        problem = "it is not 16-bit PCM (" + std::to_string(format.bitsPerSample) + " bit)";
        return std::nullopt;
      }
      // The divisions by channels and by rate further down rely on this check.
      if (format.channels == 0 || format.channels > kMostChannels ||
          format.sampleRate < kLowestRate || format.sampleRate > kHighestRate) {
        problem = "its format is unusable (" + std::to_string(format.sampleRate) + " Hz, " +
                  std::to_string(format.channels) + " channels)";
        return std::nullopt;
      }
      // The loop condition keeps body within the bytes, so this subtraction cannot wrap, whatever
      // size the file claims.
      if (size > bytes.size() - body) {
        problem = "its data chunk is cut short";
        return std::nullopt;
      }
      // A last frame that is incomplete is dropped: 7 bytes of stereo hold one frame.
      const std::size_t frames = size / (2u * format.channels);
      std::vector<int16_t> mono(frames);
      for (std::size_t frame = 0; frame < frames; ++frame) {
        // Eight channels at -32768 sum to -262144, which 16 bits could not hold.
        int32_t sum = 0;
        for (uint16_t channel = 0; channel < format.channels; ++channel) {
          sum += static_cast<int16_t>(le16(bytes, body + 2 * (frame * format.channels + channel)));
        }
        mono[frame] = static_cast<int16_t>(sum / format.channels);
      }
      const std::vector<int16_t> robot = resampleTo16k(mono, format.sampleRate);
      result.pcm.resize(robot.size() * 2);
      for (std::size_t i = 0; i < robot.size(); ++i) {
        // Going through unsigned makes the split the same on any host: -2 becomes 0xFFFE, stored
        // as FE FF.
        const auto value = static_cast<uint16_t>(robot[i]);
        result.pcm[2 * i] = static_cast<uint8_t>(value & 0xff);
        result.pcm[2 * i + 1] = static_cast<uint8_t>(value >> 8);
      }
      return result;
    }
    // Chunks are padded to an even length.
    const std::size_t next = body + size + (size & 1u);
    // Where size_t has 32 bits, a huge size could wrap next backwards and repeat the walk
    // endlessly.
    if (next <= at) break;
    at = next;
  }
  problem = haveFormat ? "it has no data chunk" : "it has no fmt chunk";
  return std::nullopt;
}

}  // namespace vesperin
