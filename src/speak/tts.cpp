#include "tts.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <unitree/common/time/time_tool.hpp>
#include <unitree/robot/channel/channel_factory.hpp>
#include <unitree/robot/r1/audio/audio_client.hpp>
#include <utility>

#include "cancellation.hpp"
#include "child_run.hpp"
#include "fresh_file.hpp"
#include "pcm_format.hpp"
#include "playback.hpp"
#include "speech_server.hpp"
#include "stop_request.hpp"
#include "stream_playback.hpp"
#include "tts_commands.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

constexpr int32_t kChannelDomain = 0;
// The whole exchange with piper's server when no piper limit is set.
constexpr long kSpeechServerSeconds = 60;
constexpr float kRequestTimeoutSeconds = 10.0f;

constexpr const char* kEmptyInterface = "TTS: network interface is empty\n";
constexpr const char* kInitFailed = "TTS init failed: ";
constexpr const char* kSetVolumeFailed = "TTS: SetVolume failed: ";
constexpr const char* kInitialized = "TTS initialized\n";
constexpr const char* kPiperModelLine = "  Piper model: ";
constexpr const char* kInterfaceLine = "  R1 interface: ";
constexpr const char* kCannotCreate = "Cannot create ";
constexpr const char* kSynthesizing = "Synthesizing Czech speech...\n";
constexpr const char* kPiperFailed = "Piper failed\n";
constexpr const char* kNotInitialized = "TTS is not initialized\n";
constexpr const char* kReplyPrefix = "R1: ";
constexpr const char* kResampleFailed = "ffmpeg resampling failed\n";
constexpr const char* kUnexpectedFormat = "Resampled WAV has unexpected format\n";
// "TTS WAV: 16000 Hz, 1 channel, 16 bit, 12345 PCM bytes\n"
constexpr const char* kWavFormatLine = "TTS WAV: ";
constexpr const char* kHertz = " Hz, ";
constexpr const char* kChannelWord = " channel, ";
constexpr const char* kBitWord = " bit, ";
constexpr const char* kPcmBytesEnd = " PCM bytes\n";
constexpr const char* kPlayStopFailed = "TTS: PlayStop failed: ";
constexpr int32_t kNoClient = -1;
// Written by the stop signal itself while the robot has not answered yet.
constexpr const char* kStopWaitsForPlayStream =
    "Stop requested: waiting for the robot to answer PlayStream (at most 10 s)\n";
constexpr const char* kStopWaitsForLedControl =
    "Stop requested: waiting for the robot to answer LedControl (at most 10 s)\n";

constexpr const char* kPiperName = "piper";
constexpr const char* kFfmpegName = "ffmpeg";

// Runs the command between the notes of its start and its end, ending it
// after `limitSeconds` (0: no limit) with a line that names `program`. True
// when the shell could be started and ended normally with status 0; false
// for anything else, `failure` printed unless the limit or a stop ended it.
bool runMarked(const std::string& command, TimingRecorder<SpeechOutputPoint>* timing,
               SpeechOutputPoint started, SpeechOutputPoint ended, const char* program,
               int32_t limitSeconds, const char* failure) {
  recordNow(timing, started);
  ChildRun run = shellCommand(command);
  run.timeLimit = std::chrono::seconds(limitSeconds);
  const ChildResult result = runChild(run);
  recordNow(timing, ended);
  if (ranCleanly(result)) return true;
  // A stop or a cancellation ends the child on purpose; that is no failure
  // to report.
  if (stopOrCancelled()) return false;
  if (result.end == ChildEnd::kTimedOut) {
    std::cerr << endedAtLimitLine(program, limitSeconds);
  } else {
    std::cerr << failure;
  }
  return false;
}

}  // namespace

TextToSpeech::TextToSpeech(TtsConfig ttsConfig) : config(std::move(ttsConfig)) {}

TextToSpeech::~TextToSpeech() = default;

bool TextToSpeech::init(const std::string& interfaceName) {
  if (interfaceName.empty()) {
    std::cerr << kEmptyInterface;
    return false;
  }
  try {
    unitree::robot::ChannelFactory::Instance()->Init(kChannelDomain, interfaceName);
    // The earlier client, if any, goes only once the new one has its place.
    audioClient = std::make_unique<unitree::robot::r1::AudioClient>();
    audioClient->Init();
    audioClient->SetTimeout(kRequestTimeoutSeconds);
    const int32_t code = audioClient->SetVolume(static_cast<uint8_t>(config.volume));
    if (code != 0) std::cerr << kSetVolumeFailed << code << "\n";
  } catch (const std::exception& e) {
    std::cerr << kInitFailed << e.what() << "\n";
    audioClient.reset();
    initialized = false;
    return false;
  }
  initialized = true;
  std::cout << kInitialized << kPiperModelLine << config.piperModel << "\n"
            << kInterfaceLine << interfaceName << "\n";
  return true;
}

PlaybackIo TextToSpeech::playbackIo(const std::string& streamId,
                                    std::chrono::steady_clock::time_point start,
                                    bool& anyAccepted) {
  PlaybackIo io;
  // Later parts of a reply note no SpeechOutputPoints of their own, but
  // their chunks are the reply's last ones.
  TimingRecorder<SpeechOutputPoint>* const recorder = timing;
  io.playChunk = [this, streamId, recorder, &anyAccepted](const std::vector<uint8_t>& chunk) {
    const StopNotesWait notice(kStopWaitsForPlayStream);
    const int32_t code = audioClient->PlayStream(config.appName, streamId, chunk);
    if (code != 0) return code;
    const int64_t now = monotonicNanoseconds();
    if (!anyAccepted) {
      anyAccepted = true;
      recordAt(recorder, SpeechOutputPoint::kFirstChunkAccepted, now);
    }
    recordAt(recorder, SpeechOutputPoint::kLastChunkSent, now);
    if (partChunkPending) {
      partChunkPending = false;
      recordAt(partTiming, SpeechPartPoint::kFirstChunkAccepted, now);
    }
    return code;
  };
  io.sleepMs = sleepForPlayback;
  io.stopped = stopRequested;
  io.stopPlayback = [this] {
    const int32_t code = audioClient->PlayStop(config.appName);
    if (code != 0) std::cerr << kPlayStopFailed << code << "\n";
    return code == 0;
  };
  io.elapsedMs = [start] {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
  };
  return io;
}

std::string TextToSpeech::newStreamId() {
  return std::to_string(unitree::common::GetCurrentTimeMillisecond());
}

bool TextToSpeech::playPcm(const std::vector<uint8_t>& pcm) {
  if (!audioClient || pcm.empty()) return false;
  bool anyAccepted = false;
  const PlaybackIo io = playbackIo(newStreamId(), std::chrono::steady_clock::now(), anyAccepted);
  return playChunked(pcm, io);
}

// One reply spoken in parts: its stream id, its clock and its pacing.
struct TextToSpeech::ReplyStream {
  bool anyAccepted = false;
  int parts = 0;
  PlaybackIo io;
  std::unique_ptr<StreamPlayback> playback;
};

void TextToSpeech::beginReply() {
  reply = std::make_unique<ReplyStream>();
  if (!audioClient) return;
  reply->io = playbackIo(newStreamId(), std::chrono::steady_clock::now(), reply->anyAccepted);
  reply->playback = std::make_unique<StreamPlayback>(reply->io);
}

bool TextToSpeech::speakPart(const std::string& text) {
  if (!initialized) {
    std::cerr << kNotInitialized;
    return false;
  }
  if (!reply || !reply->playback) beginReply();
  if (text.empty()) return true;
  std::cout << kReplyPrefix << text << "\n";
  // The turn's points describe the way to its first sound: only the first
  // part notes them.
  TimingRecorder<SpeechOutputPoint>* const turnTiming = timing;
  if (reply->parts++ > 0) timing = nullptr;
  std::vector<uint8_t> pcm;
  bool played = false;
  recordNow(partTiming, SpeechPartPoint::kSynthesisStarted);
  try {
    if (preparePcm(text, pcm)) {
      recordNow(partTiming, SpeechPartPoint::kSynthesisEnded);
      partChunkPending = true;
      played = reply->playback->play(pcm);
    }
  } catch (...) {
    timing = turnTiming;
    partChunkPending = false;
    throw;
  }
  timing = turnTiming;
  partChunkPending = false;
  return played;
}

void TextToSpeech::endReply() {
  if (reply && reply->playback) reply->playback->finish();
  reply.reset();
}

int32_t TextToSpeech::setLight(const LightColour& colour) {
  if (!audioClient) return kNoClient;
  const StopNotesWait notice(kStopWaitsForLedControl);
  return audioClient->LedControl(colour.red, colour.green, colour.blue);
}

bool TextToSpeech::synthesize(const std::string& text, const std::string& outputWav) {
  // Never through a link planted at the fixed name: the file is our own.
  if (!writeFreshFile(kSynthesisInputPath, text)) {
    std::cerr << kCannotCreate << kSynthesisInputPath << "\n";
    return false;
  }
  // A file left by an earlier run must not pass for this run's output when
  // piper ends well without writing one. unlink removes a link itself, never
  // what it points to.
  unlink(outputWav.c_str());
  if (!config.piperUrl.empty()) {
    std::cout << kSynthesizing;
    recordNow(timing, SpeechOutputPoint::kPiperStarted);
    const long seconds =
        config.piperLimitSeconds > 0 ? config.piperLimitSeconds : kSpeechServerSeconds;
    const bool written = synthesizeOnServer(config.piperUrl, text, outputWav, seconds);
    recordNow(timing, SpeechOutputPoint::kPiperEnded);
    return written;
  }
  const std::string command = synthesisCommand(config.piperCommand, config.piperModel, outputWav);
  std::cout << kSynthesizing;
  return runMarked(command, timing, SpeechOutputPoint::kPiperStarted,
                   SpeechOutputPoint::kPiperEnded, kPiperName, config.piperLimitSeconds,
                   kPiperFailed);
}

bool TextToSpeech::speak(const std::string& text) {
  if (!initialized) {
    std::cerr << kNotInitialized;
    return false;
  }
  if (text.empty()) return true;
  std::cout << kReplyPrefix << text << "\n";
  std::vector<uint8_t> pcm;
  return preparePcm(text, pcm) && playPcm(pcm);
}

bool TextToSpeech::preparePcm(const std::string& text, std::vector<uint8_t>& pcm) {
  if (!synthesize(text, config.wavPath)) return false;
  const std::string resample = resampleCommand(config.wavPath);
  // Likewise the converted file of an earlier reply.
  unlink(kResampledWavPath);
  if (!runMarked(resample, timing, SpeechOutputPoint::kFfmpegStarted,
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

bool TextToSpeech::readWavPcm(const std::string& path, std::vector<uint8_t>& pcm,
                              uint32_t& sampleRate, uint16_t& channels, uint16_t& bitsPerSample) {
  return vesperin::readWavPcm(path, pcm, sampleRate, channels, bitsPerSample);
}

}  // namespace vesperin
