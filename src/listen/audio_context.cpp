#include "audio_context.hpp"

#include "pcm_format.hpp"

namespace vesperin {
namespace {

constexpr const char* kOff = "off";
constexpr const char* kAuto = "auto";
constexpr const char* kMustBe = " must be off, auto or a number from 1 to 1500, got '";
constexpr const char* kMustBeEnd = "'";
constexpr const char* kLine = "Audio context: ";
constexpr const char* kLineOf = " of 1500\n";

// Samples of audio per encoder position: 30 s of 16 kHz audio over 1500.
constexpr std::size_t kSamplesPerPosition = 30 * kPcmSampleRate / kFullAudioContext;  // 320

}  // namespace

int32_t fittedAudioContext(std::size_t samples) {
  const std::size_t positions = (samples + kSamplesPerPosition - 1) / kSamplesPerPosition;
  if (positions >= static_cast<std::size_t>(kFullAudioContext - kAudioContextMargin)) {
    return kFullAudioContext;
  }
  return static_cast<int32_t>(positions) + kAudioContextMargin;
}

bool readAudioContextSetting(const EnvironmentLookup& environment, int32_t& value,
                             std::string& error) {
  const std::optional<std::string> text = settingValue(environment, kAudioContextVariable);
  if (!text || *text == kOff) {
    value = kAudioContextOff;
    return true;
  }
  if (*text == kAuto) {
    value = kAudioContextAuto;
    return true;
  }
  // At most four digits, so no number read here can overflow.
  const bool digits =
      text->size() <= 4 && text->find_first_not_of("0123456789") == std::string::npos;
  const int32_t number = digits ? static_cast<int32_t>(std::stoi(*text)) : 0;
  if (number < 1 || number > kFullAudioContext) {
    error = std::string(kAudioContextVariable) + kMustBe + *text + kMustBeEnd;
    return false;
  }
  value = number;
  return true;
}

std::optional<int32_t> audioContextFor(int32_t setting, std::size_t samples) {
  if (setting == kAudioContextOff) return std::nullopt;
  if (setting == kAudioContextAuto) return fittedAudioContext(samples);
  return setting;
}

std::string audioContextLine(int32_t context) { return kLine + std::to_string(context) + kLineOf; }

}  // namespace vesperin
