// Speech input of the voice node: records one utterance from the robot's
// microphone stream into a WAV file and has it transcribed by whisper-cli.
//
// SpeechToText owns its configuration by value; its other state is how the
// set-up of the microphone stream has been failing, so that listen paces
// its retries, the timing recorder it may be given (not owned), and the
// recording kept after a recognition that ran into its limit
// (unheard_recording.hpp), which every copy shares: the next recognition by
// any copy hears it before its own recording. A copy recognises as the
// original does, so each piece of a turn's work may have its own with a
// timing recorder of its own; copies may recognise on several threads at
// once. The microphone itself is the
// microphone loop's (mic_loop.hpp); a recording here is one run of it. All
// calls block the calling thread: waiting for speech has no time-out, and
// the recogniser runs to its end; a stop request (stop_request.hpp) ends
// both.
// Failures are reported as false or an empty string after one message on
// standard error; hearing nothing is an ordinary empty result. Progress goes
// to standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/config.hpp"
#include "base/timing_recorder.hpp"
#include "listen/hearing.hpp"
#include "listen/recognition_server.hpp"
#include "listen/setup_retry.hpp"
#include "listen/unheard_recording.hpp"
#include "listen/utterance_detector.hpp"

namespace vesperin {

// The environment variable that names the microphone's interface when it is
// not the one on the voice node's command line; the entry reads it into
// SttConfig interfaceName.
inline constexpr const char* kInterfaceVariable = "R1_NETWORK_INTERFACE";

// The most the recogniser may print, as much as a recognition server may
// answer; past it the recogniser is ended and the turn ends.
inline constexpr std::size_t kMaxRecogniserOutputBytes = kMaxRecognitionAnswerBytes;
// The longest transcript that is passed on: far more than the listening
// window can hold of speech, and so all a single turn may put into the
// history.
inline constexpr std::size_t kMaxTranscriptBytes = 16384;

// The file every recording of listen() is written to and transcribed from.
inline constexpr const char* kRecordingPath = "/tmp/vesperin_record.wav";

// The shell command that runs the recogniser on `wavPath` and discards its
// standard error. The recogniser, model and WAV paths stand between double
// quotes with " \ $ and ` escaped, so no path can change what the shell runs;
// for ordinary paths the command reads exactly as written. An `audioContext`
// adds " -ac N" after the other options.
std::string recogniserCommand(const SttConfig& config, const std::string& wavPath,
                              std::optional<int32_t> audioContext = std::nullopt);

// The moments of speech input that a timing recorder is told of, in the
// order a recording passes them; kCount closes the list.
enum class SpeechInputPoint {
  kLastLoudDatagram,   // a datagram at or above the threshold was received (noted at its arrival)
  kRecorderClosed,     // the listening loop ended the utterance
  kWavWritten,         // the recording is on disk
  kRecogniserStarted,  // just before the recogniser is started
  kRecogniserEnded,    // the recogniser has been waited for
  kCount
};

class SpeechToText {
 public:
  // Takes the configuration over; checks nothing and touches nothing.
  explicit SpeechToText(SttConfig sttConfig);
  SpeechToText(const SpeechToText&) = default;
  SpeechToText& operator=(const SpeechToText&) = delete;

  // From now on tells `recorder` of every SpeechInputPoint reached; null
  // (the default) tells no one. The recorder is not owned and must outlive
  // every later call.
  void setTimingRecorder(TimingRecorder<SpeechInputPoint>* recorder) { timing = recorder; }

  // Records one utterance into kRecordingPath and transcribes it. Returns the
  // recognised text, or an empty string when nothing was recorded, the
  // recogniser failed or it heard nothing. When the stream cannot be set up,
  // waits before returning (1 s, growing to 5 s while the failure lasts) and
  // reports the failure when it starts, then once a minute, and once more
  // when the stream can be set up again. `recorded`, if set, is told once
  // the utterance is on disk, before it is recognised. The audio context
  // fitted to the recording (TALVANE_AUDIO_CTX=auto) counts the samples
  // recorded, without reading the file back.
  std::string listen(const std::function<void()>& recorded = nullptr);

  // Runs the recogniser on `wavPath`, with the audio context that config
  // audioContext gives for the recording's samples; when the setting is on,
  // "Audio context: N of 1500" says which one. Returns its trimmed standard output,
  // after printing "You: " and the text when it is not empty; returns an
  // empty string after a message on standard error when the recogniser
  // cannot be started, ends with a non-zero status, runs past config
  // recogniserLimitSeconds (it is then ended: SIGTERM, SIGKILL a second
  // later), prints more than kMaxRecogniserOutputBytes (ended likewise) or
  // the transcript is longer than kMaxTranscriptBytes. When config whisperCli
  // is an http:// or https:// URL, the file is posted to that recognition
  // server instead (recognition_server.hpp) and its transcript is trimmed and
  // printed the same way (the exchange bounded by config
  // serverLimitSeconds); a failed exchange gives an empty string after its
  // message.
  //
  // A recognition that runs for config busyAfterMs says so once
  // ("Still waiting for the recogniser after 5 s (...)") and goes on. One
  // that runs into its limit, the command's or the server's, prints one
  // line naming the recogniser, the limit and its setting, and its
  // recording is kept; the next recognition hears the kept recording, a
  // short quiet and its own recording as one
  // ("With 3.2 s kept from before"), so nothing the person said is lost.
  // The kept recording stays until settleKept: a recognition that heard it
  // and ran into the limit again keeps the joined recording instead (never
  // more than kMaxKeptMs of it). A recording that cannot be read or joined
  // is recognised alone.
  std::string transcribe(const std::string& wavPath);

  // transcribe, with the audio context under config audioContext fitted to
  // `contextSamples` samples rather than to the recording at `wavPath`: for
  // a recording that is to grow by quiet audio to that length.
  std::string transcribe(const std::string& wavPath, std::size_t contextSamples);

  // The words of the last transcription have been taken into the turn: the
  // kept recording it heard is let go of (not one kept since). Does nothing
  // when it heard none. listen settles by itself.
  void settleKept();
  // True when a recording is kept for the next recognition.
  bool keepsRecording() const { return unheard->peek().has_value(); }

  // Joins the microphone stream on the interface config interfaceName
  // names (when empty: a line saying so, and false), waits for speech, records one utterance
  // with its pre-roll, leaves the stream and writes the WAV file at `path`.
  // Once speech has started, 2 s without a datagram end the utterance (with a
  // line on standard error). The file is written without following a link
  // at `path`.
  // Returns true when an utterance was written; false when the stream could
  // not be joined, no speech was heard or the file could not be written
  // (each after its message).
  // REQUIRES: config maxRecordMs and preRollMs not negative; otherwise
  // std::length_error leaves the call, after the stream has been left.
  bool recordToWav(const std::string& path);

 private:
  std::string transcribeWith(const std::string& wavPath, std::optional<std::size_t> contextSamples);
  std::string transcribeByCommand(const std::string& wavPath,
                                  std::optional<std::size_t> contextSamples);
  std::string transcribeOnServer(const std::string& wavPath,
                                 std::optional<std::size_t> contextSamples);
  // The audio context for the recording at `wavPath` (or of
  // `contextSamples` samples, when given) under config audioContext, after
  // its line when the setting is on; nothing when off.
  std::optional<int32_t> audioContextOf(const std::string& wavPath,
                                        std::optional<std::size_t> contextSamples);
  // The transcript in the recogniser's `output`: trimmed and printed, or
  // empty after a message when it is too long.
  std::string heard(const std::string& output);
  // recordToWav; with `retry`, a failed set-up is reported through it and
  // followed by its pause (cut short by a stop request).
  bool record(const std::string& path, SetupRetry* retry);

  SttConfig config;
  TimingRecorder<SpeechInputPoint>* timing = nullptr;
  // How the set-up of the microphone stream has been failing, across the
  // turns of listen.
  SetupRetry setupRetry;
  std::size_t lastRecordingSamples = 0;
  // The recording kept after a recognition ran into its limit, shared by
  // every copy; the generation the last transcription heard of it; whether
  // the last recognition ran into its limit.
  std::shared_ptr<UnheardRecording> unheard = std::make_shared<UnheardRecording>();
  std::optional<uint64_t> heardKept;
  bool ranIntoLimit = false;
};

// Writes `samples` as the WAV file at `path`, without following a link
// there, and prints "Recorded N seconds". Returns false after "WAV write
// failed: " and the reason when the file cannot be written.
bool writeRecording(const std::string& path, const std::vector<int16_t>& samples);

}  // namespace vesperin
