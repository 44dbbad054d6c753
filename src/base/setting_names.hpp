// The names of the voice node's settings that code outside the table of
// settings (setting_table.hpp) refers to, and where the service keeps them:
// each stage's start-up hints and the readiness check name them, so they
// live below the stages, spelled once.
#pragma once

#include <string>

namespace vesperin {

// The names that code outside the table refers to: the optional arguments'
// settings, and the ones the start-up hints and the readiness check name.
inline constexpr const char* kWhisperCliVariable = "TALVANE_WHISPER_CLI";
inline constexpr const char* kWhisperModelVariable = "TALVANE_WHISPER_MODEL";
inline constexpr const char* kLlmUrlVariable = "TALVANE_LLM_URL";
inline constexpr const char* kPiperVoiceVariable = "TALVANE_PIPER_VOICE";
inline constexpr const char* kPiperUrlVariable = "TALVANE_PIPER_URL";
inline constexpr const char* kAudioContextVariable = "TALVANE_AUDIO_CTX";
// The recognisers' time limits, which the line of a recognition that ran
// into its limit names.
inline constexpr const char* kWhisperLimitVariable = "TALVANE_WHISPER_LIMIT";
inline constexpr const char* kWhisperServerLimitVariable = "TALVANE_WHISPER_SERVER_LIMIT";

// The file the service reads its settings from.
inline constexpr const char* kServiceSettingsFile = "/etc/default/talvane";

// " (for the service: NAME in /etc/default/talvane)": what a start-up hint
// adds, so a user of the service knows where the setting goes.
std::string serviceSettingHint(const char* name);

}  // namespace vesperin
