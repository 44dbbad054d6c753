// The fixed files of speech output and the two shell command lines it runs:
// piper, which turns the reply text into a WAV file, and ffmpeg, which
// converts that file to the robot's 16 kHz mono 16-bit PCM.
//
// Every value that stands between single quotes is escaped for them, so a
// path holding a quote stays one word; for ordinary paths the command reads
// exactly as written here. The launcher stays unquoted at the head: it is
// meant to be split into words by the shell ("python3 -m piper").
#pragma once

#include <string>

namespace vesperin {

// The reply text, fed to piper's standard input (never on its command line).
inline constexpr const char* kSynthesisInputPath = "/tmp/r1_tts_input.txt";
// What ffmpeg writes: the synthesised speech as 16 kHz mono 16-bit PCM.
inline constexpr const char* kResampledWavPath = "/tmp/r1_tts_16k.wav";

// LAUNCHER --model 'MODEL' --output_file 'WAV' < '/tmp/r1_tts_input.txt'
// >/dev/null 2>&1, all of piper's own output discarded. The readiness check
// gives files of its own for the text, so a node's turn keeps its files.
std::string synthesisCommand(const std::string& launcher, const std::string& model,
                             const std::string& outputWav,
                             const std::string& inputText = kSynthesisInputPath);

// ffmpeg -y -loglevel error -i 'WAV' -ar 16000 -ac 1 -c:a pcm_s16le
// '/tmp/r1_tts_16k.wav' >/dev/null 2>&1; likewise with another output file.
std::string resampleCommand(const std::string& inputWav,
                            const std::string& outputWav = kResampledWavPath);

}  // namespace vesperin
