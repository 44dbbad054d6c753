#include "speak/synthesiser.hpp"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <utility>

#include "child_run.hpp"
#include "fresh_file.hpp"
#include "pcm_format.hpp"
#include "speak/pcm_resample.hpp"
#include "speak/speech_server.hpp"
#include "speak/tts_commands.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

// The whole exchange with piper's server when no piper limit is set.
constexpr long kSpeechServerSeconds = 60;

constexpr const char* kCannotCreate = "Cannot create ";
constexpr const char* kSynthesizing = "Synthesizing Czech speech...\n";
constexpr const char* kPiperFailed = "Piper failed\n";
constexpr const char* kResampleFailed = "ffmpeg resampling failed\n";
constexpr const char* kUnexpectedFormat = "Resampled WAV has unexpected format\n";
constexpr const char* kUnusableAnswer = "Piper server answer cannot be converted: ";
// "TTS WAV: 16000 Hz, 1 channel, 16 bit, 12345 PCM bytes\n"
constexpr const char* kWavFormatLine = "TTS WAV: ";
constexpr const char* kHertz = " Hz, ";
constexpr const char* kChannelWord = " channel, ";
constexpr const char* kBitWord = " bit, ";
constexpr const char* kPcmBytesEnd = " PCM bytes\n";

constexpr const char* kPiperName = "piper";
constexpr const char* kFfmpegName = "ffmpeg";

// Runs the command between the notes of its start and its end, ending it
// after `limitSeconds` (0: no limit) with a line that names `program`. True
// when the shell could be started and ended normally with status 0; false
// for anything else, `failure` printed unless the limit or a stop ended it.
bool runMarked(const std::string& command, const TurnStop& stop,
               TimingRecorder<SpeechOutputPoint>* timing, SpeechOutputPoint started,
               SpeechOutputPoint ended, const char* program, int32_t limitSeconds,
               const char* failure) {
  recordNow(timing, started);
  ChildRun run = shellCommand(command);
  run.timeLimit = std::chrono::seconds(limitSeconds);
  const ChildResult result = runChild(run);
  recordNow(timing, ended);
  if (ranCleanly(result)) return true;
  // A stop ends the child on purpose; that is no failure to report.
  if (stop.requested()) return false;
  if (result.end == ChildEnd::kTimedOut) {
    std::cerr << endedAtLimitLine(program, limitSeconds);
  } else {
    std::cerr << failure;
  }
  return false;
}

}  // namespace

Synthesiser::Synthesiser(TtsConfig ttsConfig, const TurnStop& turnStop)
    : config(std::move(ttsConfig)),
      stop(turnStop),
      form(config.piperUrl.empty() ? Form::kCommand : Form::kServer) {}

bool Synthesiser::synthesize(const std::string& text, const std::string& outputWav,
                             TimingRecorder<SpeechOutputPoint>* timing,
                             const std::function<void()>& starting) {
  if (stop.requested()) return false;
  // Never through a link planted at the fixed name: the file is our own.
  if (form == Form::kCommand && !writeFreshFile(kSynthesisInputPath, text)) {
    std::cerr << kCannotCreate << kSynthesisInputPath << "\n";
    return false;
  }
  // A file left by an earlier run must not pass for this run's output when
  // piper ends well without writing one. unlink removes a link itself, never
  // what it points to.
  unlink(outputWav.c_str());
  std::cout << kSynthesizing;
  if (starting) starting();
  if (form == Form::kServer) {
    recordNow(timing, SpeechOutputPoint::kPiperStarted);
    const long seconds =
        config.piperLimitSeconds > 0 ? config.piperLimitSeconds : kSpeechServerSeconds;
    const bool written = synthesizeOnServer(config.piperUrl, text, outputWav, seconds);
    recordNow(timing, SpeechOutputPoint::kPiperEnded);
    return written;
  }
  const std::string command = synthesisCommand(config.piperCommand, config.piperModel, outputWav);
  return runMarked(command, stop, timing, SpeechOutputPoint::kPiperStarted,
                   SpeechOutputPoint::kPiperEnded, kPiperName, config.piperLimitSeconds,
                   kPiperFailed);
}

bool Synthesiser::toPcm(const std::string& text, std::vector<uint8_t>& pcm,
                        TimingRecorder<SpeechOutputPoint>* timing,
                        const std::function<void()>& starting) {
  if (form == Form::kServer) return serverToPcm(text, pcm, timing, starting);
  if (!synthesize(text, config.wavPath, timing, starting)) return false;
  const std::string resample = resampleCommand(config.wavPath);
  // Likewise the converted file of an earlier reply.
  unlink(kResampledWavPath);
  if (!runMarked(resample, stop, timing, SpeechOutputPoint::kFfmpegStarted,
                 SpeechOutputPoint::kFfmpegEnded, kFfmpegName, config.ffmpegLimitSeconds,
                 kResampleFailed)) {
    return false;
  }

  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  uint16_t bitsPerSample = 0;
  if (!readWavPcm(kResampledWavPath, pcm, sampleRate, channels, bitsPerSample)) return false;
  recordNow(timing, SpeechOutputPoint::kWavRead);
  std::cout << kWavFormatLine << sampleRate << kHertz << channels << kChannelWord << bitsPerSample
            << kBitWord << pcm.size() << kPcmBytesEnd;
  if (sampleRate != kPcmSampleRate || channels != kPcmChannels ||
      bitsPerSample != kPcmBitsPerSample) {
    std::cerr << kUnexpectedFormat;
    return false;
  }
  return true;
}

bool Synthesiser::serverToPcm(const std::string& text, std::vector<uint8_t>& pcm,
                              TimingRecorder<SpeechOutputPoint>* timing,
                              const std::function<void()>& starting) {
  if (stop.requested()) return false;
  std::cout << kSynthesizing;
  if (starting) starting();
  recordNow(timing, SpeechOutputPoint::kPiperStarted);
  const long seconds =
      config.piperLimitSeconds > 0 ? config.piperLimitSeconds : kSpeechServerSeconds;
  const std::optional<std::string> wav = speechFromServer(config.piperUrl, text, seconds);
  recordNow(timing, SpeechOutputPoint::kPiperEnded);
  if (!wav) return false;
  std::string problem;
  std::optional<RobotPcm> robotPcm = wavBytesToRobotPcm(*wav, problem);
  if (!robotPcm) {
    std::cerr << kUnusableAnswer << problem << "\n";
    return false;
  }
  recordNow(timing, SpeechOutputPoint::kResampled);
  pcm = std::move(robotPcm->pcm);
  recordNow(timing, SpeechOutputPoint::kWavRead);
  // The robot's format, as the piper command's conversion gives it.
  std::cout << kWavFormatLine << kPcmSampleRate << kHertz << kPcmChannels << kChannelWord
            << kPcmBitsPerSample << kBitWord << pcm.size() << kPcmBytesEnd;
  return true;
}

}  // namespace vesperin
