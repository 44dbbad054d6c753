// Synthesis of one text into the robot's PCM: piper writes the speech to a
// WAV file, ffmpeg converts it to 16 kHz mono 16-bit, and the converted file
// is read back into memory.
//
// piper runs in one of two forms, chosen once at construction as the
// configuration says: the piper command (config piperCommand with the voice
// config piperModel), which reads the text from /tmp/r1_tts_input.txt on its
// standard input and never on its command line; or piper's own HTTP server
// (config piperUrl, speech_server.hpp), which keeps its voice loaded and is
// posted the text. ffmpeg is the same for both.
//
// A Synthesiser owns its configuration; the stop it is given is not owned.
// Every call blocks the calling thread until the outside programs ended;
// piper and ffmpeg are ended after config piperLimitSeconds and
// ffmpegLimitSeconds (0: no limit) with a line that names them and the
// limit. A stop ends piper, ffmpeg or the exchange at once, and a text is
// not begun once the reply is to end; either is silent. The fixed files
// under /tmp allow one synthesis at a time on the machine. One thread at a
// time. Failure style: false after one message on standard error; nothing
// throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/config.hpp"
#include "base/timing_recorder.hpp"
#include "base/turn_stop.hpp"
#include "speak/speech_points.hpp"

namespace vesperin {

class Synthesiser {
 public:
  // Takes the configuration and chooses piper's form. REQUIRES: `stop`
  // outlives the object.
  Synthesiser(TtsConfig ttsConfig, const TurnStop& stop);

  // Has piper write `text`, spoken, to the WAV file `outputWav`, after
  // "Synthesizing Czech speech..." on standard output; `starting`, if set,
  // is told just before piper is asked. Notes kPiperStarted and kPiperEnded
  // on `timing` (may be null). Returns true when piper wrote the file (the
  // command: exited with status 0; the WAV file is not checked here).
  bool synthesize(const std::string& text, const std::string& outputWav,
                  TimingRecorder<SpeechOutputPoint>* timing = nullptr,
                  const std::function<void()>& starting = nullptr);

  // `text` as the robot's PCM in `pcm`: synthesize to config wavPath, the
  // conversion to /tmp/r1_tts_16k.wav and its reading back, with the line
  // "TTS WAV: R Hz, C channel, B bit, N PCM bytes". Notes every
  // SpeechOutputPoint of synthesis on `timing` (may be null). Returns false
  // after the message of the step that failed, also when the converted file
  // is not 16 kHz mono 16-bit.
  bool toPcm(const std::string& text, std::vector<uint8_t>& pcm,
             TimingRecorder<SpeechOutputPoint>* timing = nullptr,
             const std::function<void()>& starting = nullptr);

 private:
  enum class Form { kCommand, kServer };

  TtsConfig config;
  const TurnStop& stop;
  Form form;
};

}  // namespace vesperin
