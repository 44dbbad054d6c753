/*
 * Turns the text of the audio context setting into a number, then that number and a recording's
 * length into the context to recognise with, where an empty optional means off.
 */
#include "listen/audio_context.hpp"

#include "pcm_format.hpp"

namespace vesperin {
namespace {

constexpr const char* kOff = "off";
constexpr const char* kAuto = "auto";
constexpr const char* kTakes = "off, auto or a number from 1 to 1500";
constexpr const char* kLine = "Audio context: ";
constexpr const char* kLineOf = " of 1500\n";

// Samples of audio per encoder position: 30 s of 16 kHz audio over 1500.
constexpr std::size_t kSamplesPerPosition = 30 * kPcmSampleRate / kFullAudioContext;  // 320

}  // namespace

int32_t fittedAudioContext(std::size_t samples) {
  // Rounds up to whole positions: 16000 samples give 50, so a context of 178, and 16001 give 51,
  // so 179.
  const std::size_t positions = (samples + kSamplesPerPosition - 1) / kSamplesPerPosition;
  // Compared as std::size_t, before the narrowing cast below, so a huge sample count cannot
  // overflow int32_t; from 1372 positions (27.44 s) on, audio plus margin would reach 1500.
  if (positions >= static_cast<std::size_t>(kFullAudioContext - kAudioContextMargin)) {
    return kFullAudioContext;
  }
  return static_cast<int32_t>(positions) + kAudioContextMargin;
}

std::string readAudioContext(const std::string& name, const std::string& text, int32_t& value) {
  if (text == kOff) {
    value = kAudioContextOff;
  } else if (text == kAuto) {
    value = kAudioContextAuto;
  } else if (const std::optional<int64_t> number = readWholeNumber(text, 1, kFullAudioContext)) {
    value = static_cast<int32_t>(*number);
  } else {
    return refusal(name, kTakes, text);
  }
  return "";
}

std::optional<int32_t> audioContextFor(int32_t setting, std::size_t samples) {
  if (setting == kAudioContextOff) return std::nullopt;
  if (setting == kAudioContextAuto) return fittedAudioContext(samples);
  return setting;
}

std::string audioContextLine(int32_t context) { return kLine + std::to_string(context) + kLineOf; }

}  // namespace vesperin
