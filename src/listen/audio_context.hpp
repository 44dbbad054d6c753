// The recogniser's audio context: how much of whisper's 30-second window the
// encoder works on. The full window (1500) is encoded whatever the length of
// the utterance, the rest being padding; a context fitted to the recording
// encodes only the part that holds audio, which is faster, at the risk of
// garbling the last words when the margin is too small.
//
// The setting TALVANE_AUDIO_CTX chooses: off (the recogniser's own full
// window, today's command and form), auto (fitted to each recording) or a
// fixed number. Pure functions; nothing here reads a file or the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/config.hpp"
#include "base/settings.hpp"

namespace vesperin {

// The model's full context: 1500 encoder positions for 30 s, one per 20 ms.
inline constexpr int32_t kFullAudioContext = 1500;
// What the fitted context adds beyond the audio, so the last words are kept.
inline constexpr int32_t kAudioContextMargin = 128;

// The context fitted to a recording of `samples` 16 kHz samples:
// (seconds / 30) * 1500 + 128, that is one position per 20 ms of audio
// (a partial 20 ms counted whole) plus the margin, at most the full context.
int32_t fittedAudioContext(std::size_t samples);

// Reads the text of TALVANE_AUDIO_CTX into `value` (a SettingReader):
// "off" gives kAudioContextOff, "auto" kAudioContextAuto, a whole number
// from 1 to 1500 that number. Returns "" when taken, else the line that
// refuses it; `value` is then unchanged. Unset or empty is off, the
// setting's default.
std::string readAudioContext(const std::string& name, const std::string& text, int32_t& value);

// The context a recording of `samples` samples is recognised with under
// `setting` (a value readAudioContext gives): nothing when it is off,
// the fitted context for auto, else the fixed number.
std::optional<int32_t> audioContextFor(int32_t setting, std::size_t samples);

// The line the node prints for a turn recognised with `context`.
std::string audioContextLine(int32_t context);

}  // namespace vesperin
