// Synthesis of one text into the robot's PCM (16 kHz mono 16-bit).
//
// piper runs in one of two forms, chosen once at construction as the
// configuration says: the piper command (config piperCommand with the voice
// config piperModel), which reads the text from /tmp/r1_tts_input.txt on its
// standard input and never on its command line, writes the speech to a WAV
// file, which ffmpeg converts and the node reads back; or piper's own HTTP
// server (config piperUrl, speech_server.hpp), which keeps its voice loaded
// and is posted the text: its answer, a WAV file in memory, is converted in
// the process (pcm_resample.hpp), with no file and no ffmpeg.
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

  // `text` as the robot's PCM in `pcm`, with the line "TTS WAV: R Hz, C
  // channel, B bit, N PCM bytes". The command: synthesize to config wavPath,
  // the conversion to /tmp/r1_tts_16k.wav and its reading back (false also
  // when the converted file is not 16 kHz mono 16-bit). The server: its
  // answer converted in memory ("Piper server answer cannot be converted:
  // ..." when it cannot be). Notes every SpeechOutputPoint of synthesis its
  // form passes on `timing` (may be null): kFfmpegStarted and kFfmpegEnded
  // for the command, kResampled for the server. Returns false after the
  // message of the step that failed.
  bool toPcm(const std::string& text, std::vector<uint8_t>& pcm,
             TimingRecorder<SpeechOutputPoint>* timing = nullptr,
             const std::function<void()>& starting = nullptr);

 private:
  enum class Form { kCommand, kServer };

  bool serverToPcm(const std::string& text, std::vector<uint8_t>& pcm,
                   TimingRecorder<SpeechOutputPoint>* timing,
                   const std::function<void()>& starting);

  TtsConfig config;
  const TurnStop& stop;
  Form form;
};

}  // namespace vesperin
