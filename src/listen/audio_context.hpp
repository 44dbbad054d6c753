// The recogniser's audio context: how much of whisper's 30-second window the
// encoder works on. The full window (1500) is encoded whatever the length of
// the utterance, the rest being padding; a context fitted to the recording
// encodes only the part that holds audio, which is faster, at the risk of
// garbling the last words when the margin is too small.
//
// The setting TALVANE_AUDIO_CTX chooses: off (the recogniser's own full
// window, today's command and form), auto (fitted to each recording) or a
// fixed number. Pure functions; nothing here reads a file or the environment
// on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "config.hpp"
#include "settings.hpp"

namespace vesperin {

inline constexpr const char* kAudioContextVariable = "TALVANE_AUDIO_CTX";

// The model's full context: 1500 encoder positions for 30 s, one per 20 ms.
inline constexpr int32_t kFullAudioContext = 1500;
// What the fitted context adds beyond the audio, so the last words are kept.
inline constexpr int32_t kAudioContextMargin = 128;

// The context fitted to a recording of `samples` 16 kHz samples:
// (seconds / 30) * 1500 + 128, that is one position per 20 ms of audio
// (a partial 20 ms counted whole) plus the margin, at most the full context.
int32_t fittedAudioContext(std::size_t samples);

// Reads TALVANE_AUDIO_CTX into `value`: unset, empty or "off" gives
// kAudioContextOff, "auto" kAudioContextAuto, a whole number from 1 to 1500
// (decimal digits only) that number. Returns false with one line in `error`
// naming the setting and the values it takes for anything else; `value` is
// then unchanged.
bool readAudioContextSetting(const EnvironmentLookup& environment, int32_t& value,
                             std::string& error);

// The context a recording of `samples` samples is recognised with under
// `setting` (a value readAudioContextSetting gives): nothing when it is off,
// the fitted context for auto, else the fixed number.
std::optional<int32_t> audioContextFor(int32_t setting, std::size_t samples);

// The line the node prints for a turn recognised with `context`.
std::string audioContextLine(int32_t context);

}  // namespace vesperin
