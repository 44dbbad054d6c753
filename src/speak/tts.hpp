// Speech output of the voice node: makes the robot say a reply.
//
// TextToSpeech owns its configuration and, once init has succeeded, the
// robot's audio client (exclusively; it is destroyed with the object or by a
// failed init); a timing recorder it may be given is not owned. speak runs piper, then ffmpeg,
// reads the converted WAV back and plays it on the robot in chunks. Every operation blocks the
// calling thread until it is done, playback until the robot should have finished speaking. One
// thread at a time; the fixed temporary files under /tmp allow one synthesis at a time on the
// machine.
//
// A stop request (stop_request.hpp) ends piper or ffmpeg at once and makes
// playback send no further chunk; audio already sent is silenced with the
// robot's PlayStop under the application name the chunks went under, so the
// robot goes quiet at once. The call then returns without a failure message.
// A stop that comes while a request to the robot blocks (the SDK waits up
// to its 10 s time-out for an answer) says so on standard error at once.
//
// Failure style: false after one message on standard error (a few failures
// are silent, as noted). Exceptions of the robot SDK are caught only by init;
// during playback they pass out to the caller. Progress goes to standard
// output.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config.hpp"
#include "playback.hpp"
#include "timing_recorder.hpp"

namespace unitree::robot::r1 {
class AudioClient;
}

namespace vesperin {

// The moments of speech output that a timing recorder is told of, in the
// order a reply passes them; kCount closes the list.
enum class SpeechOutputPoint {
  kPiperStarted,        // just before piper is started
  kPiperEnded,          // piper has been waited for
  kFfmpegStarted,       // just before ffmpeg is started
  kFfmpegEnded,         // ffmpeg has been waited for
  kWavRead,             // the converted speech is in memory
  kFirstChunkAccepted,  // the robot accepted the first chunk of a playback
  kLastChunkSent,       // the robot accepted the latest chunk of a playback
  kCount
};

// The points of each part of a reply spoken in parts (speakPart), noted for
// every part in the order the parts are spoken: a new kSynthesisStarted
// begins the next part.
enum class SpeechPartPoint {
  kSynthesisStarted,    // the part's synthesis begins
  kSynthesisEnded,      // the part's audio is converted and in memory
  kFirstChunkAccepted,  // the robot accepted the part's first chunk
  kCount
};

class TextToSpeech {
 public:
  // Takes the configuration; makes no SDK call.
  explicit TextToSpeech(TtsConfig ttsConfig);
  ~TextToSpeech();
  TextToSpeech(const TextToSpeech&) = delete;
  TextToSpeech& operator=(const TextToSpeech&) = delete;

  // Connects to the robot's audio service on the named network interface and
  // sets the speaker volume (the low 8 bits of config.volume). Returns true
  // when the client is ready, also when only the volume call was refused
  // (reported on standard error). Returns false for an empty name, leaving
  // everything as it was, or when the SDK throws: then no client is kept and
  // speak refuses to run. May be called again; it replaces the client.
  bool init(const std::string& interfaceName);

  // From now on tells `recorder` of every SpeechOutputPoint reached; null
  // (the default) tells no one. The recorder is not owned and must outlive
  // every later call.
  void setTimingRecorder(TimingRecorder<SpeechOutputPoint>* recorder) { timing = recorder; }

  // Likewise for the SpeechPartPoints of every part of a reply spoken in
  // parts.
  void setPartTimingRecorder(TimingRecorder<SpeechPartPoint>* recorder) { partTiming = recorder; }

  // From now on, once the first audio of a reply is ready (in speak, or for
  // the first part after beginReply) and before anything of it is sent,
  // `gate` is asked: false drops the reply there, silently, nothing of it
  // sent to the robot (speak and speakPart return false). Null (the
  // default) asks no one. Called on the thread that speaks.
  void setPlaybackGate(std::function<bool()> gate) { playbackGate = std::move(gate); }

  // Plays 16 kHz mono 16-bit PCM on the robot: chunks of at most 96000 bytes
  // with a one-second pause between them, then a wait until the robot should
  // have finished. Returns true once that wait is over; after a stop request
  // the rest goes unsent and the robot is silenced (PlayStop) without a
  // wait; should PlayStop be refused (reported on standard error), the wait
  // is for one chunk at most. Returns false
  // without a message when there is no client or `pcm` is empty, and at once
  // when the robot refuses a chunk. Exceptions of the SDK pass out.
  bool playPcm(const std::vector<uint8_t>& pcm);

  // Sets the robot's light to `colour`. Returns the robot's result code (0 =
  // accepted), or -1 without a client. Exceptions of the SDK pass out.
  int32_t setLight(const LightColour& colour);

  // Has piper write `text`, spoken, to the WAV file `outputWav`. The text
  // reaches piper only through /tmp/r1_tts_input.txt; piper is ended after
  // config piperLimitSeconds (ffmpeg in speak after ffmpegLimitSeconds) with
  // a line that names it and the limit. Returns true when piper
  // exited with status 0; the WAV file is not checked here.
  bool synthesize(const std::string& text, const std::string& outputWav);

  // Says `text` on the robot: synthesis to config.wavPath, conversion to
  // /tmp/r1_tts_16k.wav, playback. Returns true at once for an empty text,
  // otherwise playPcm's result once every earlier step succeeded. Returns
  // false when init has not succeeded.
  bool speak(const std::string& text);

  // A reply spoken in parts, each as soon as it exists (a streamed reply,
  // sentence by sentence): beginReply opens it under a new stream id,
  // speakPart says one part as speak would (its "R1: " line, synthesis,
  // conversion) and sends it on as the next part of the same stream, paced as
  // one playback (stream_playback.hpp); endReply waits until the robot should
  // have played all of it. Only the first part notes its SpeechOutputPoints,
  // so the turn's points lead to its first sound, but for kLastChunkSent;
  // every part notes its SpeechPartPoints. speakPart returns false
  // after the message of the step that failed, or when init has not
  // succeeded; after a stop request it sends nothing more. Exceptions of the
  // SDK pass out. speakPart without beginReply begins one.
  void beginReply();
  bool speakPart(const std::string& text);
  void endReply();

  // Reads the PCM of a mono 16-bit WAV file; see vesperin::readWavPcm in
  // wav.hpp for the contract. Uses no member.
  bool readWavPcm(const std::string& path, std::vector<uint8_t>& pcm, uint32_t& sampleRate,
                  uint16_t& channels, uint16_t& bitsPerSample);

 private:
  struct ReplyStream;

  // Synthesis, conversion and reading back of `text` into `pcm`, with the
  // lines and messages speak prints for them.
  bool preparePcm(const std::string& text, std::vector<uint8_t>& pcm);
  // The robot side of a playback under `streamId` that started at `start`;
  // `anyAccepted` is set, and the first chunk noted, once the robot accepts
  // one; every accepted chunk is noted as the last one sent, on the recorder
  // set when the playback begins, and the first one of a part while
  // partChunkPending. REQUIRES: a client; the references outlive the result.
  PlaybackIo playbackIo(const std::string& streamId, std::chrono::steady_clock::time_point start,
                        bool& anyAccepted);
  static std::string newStreamId();

  TtsConfig config;
  std::unique_ptr<ReplyStream> reply;
  std::unique_ptr<unitree::robot::r1::AudioClient> audioClient;
  bool initialized = false;
  TimingRecorder<SpeechOutputPoint>* timing = nullptr;
  TimingRecorder<SpeechPartPoint>* partTiming = nullptr;
  std::function<bool()> playbackGate;
  bool partChunkPending = false;  // the part being played has no chunk accepted yet
};

}  // namespace vesperin
