/*
 * Turns one utterance from the microphone stream into text. record() runs a MicLoop and writes
 * what it heard as a WAV file; transcribeWith() passes a file to a shell command or to a
 * recognition server, as config.whisperCli decides, and output from either route goes through
 * heard(). A recognition that hits its time limit sets ranIntoLimit, upon which transcribeWith()
 * stores the samples in `unheard`, shared between copies, and the next one puts them in front of
 * its own. Callers of transcribe() call settleKept() once the text is used, or the same words are
 * heard again.
 */
#include "listen/stt.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/error_line.hpp"
#include "base/setting_names.hpp"
#include "base/shell_quote.hpp"
#include "cancellation.hpp"
#include "child_run.hpp"
#include "fresh_file.hpp"
#include "interface.hpp"
#include "listen/audio_context.hpp"
#include "listen/busy_notice.hpp"
#include "listen/mic_loop.hpp"
#include "listen/recognition_server.hpp"
#include "listen/utterance_detector.hpp"
#include "mic_socket.hpp"
#include "mic_stream.hpp"
#include "pcm_format.hpp"
#include "stop_request.hpp"
#include "trim.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

constexpr const char* kCannotOpenWav = "Cannot open WAV file: ";
constexpr const char* kWavWriteFailed = "WAV write failed: ";
constexpr const char* kRecorded = "Recorded ";
constexpr const char* kSeconds = " seconds\n";

constexpr const char* kTranscribing = "Transcribing...\n";
constexpr const char* kCannotStartRecogniser = "Failed to start whisper-cli\n";
constexpr const char* kRecogniserFailed = "whisper-cli failed: ";
constexpr const char* kYou = "You: ";
constexpr const char* kAudioContextOption = " -ac ";
constexpr const char* kRecogniserName = "whisper-cli";
constexpr const char* kRecogniserFlooded = "whisper-cli printed more than ";
constexpr const char* kTranscriptTooLong = "The transcript is longer than ";
constexpr const char* kTurnEnds = " bytes; the turn ends here\n";

constexpr const char* kStillWaiting = "Still waiting for the recogniser after ";
constexpr const char* kBusyEnd = ": it is busy or slow\n";
constexpr const char* kNoTranscriptWithin = " gave no transcript within ";
constexpr const char* kKeptForNext = "; the recording is kept and heard with the next utterance\n";
constexpr const char* kWithKept = "With ";
constexpr const char* kKeptFromBefore = " s kept from before\n";
constexpr const char* kServerName = "Recognition server ";

// The one line of a recognition by `recogniser` that ran into the limit of
// `seconds` set by `setting`.
std::string limitLine(const std::string& recogniser, long seconds, const char* setting) {
  return recogniser + kNoTranscriptWithin + std::to_string(seconds) + " s (" + setting + ")" +
         kKeptForNext;
}

// The line said once a recognition by `recogniser` has run for `ms`.
std::string busyLine(const std::string& recogniser, int32_t ms) {
  std::ostringstream line;
  // Dividing as a double in the stream's default format keeps a fraction and drops trailing zeros:
  // 5000 ms reads "5 s", 2500 ms reads "2.5 s".
  line << kStillWaiting << static_cast<double>(ms) / 1000 << " s (" << recogniser << ")"
       << kBusyEnd;
  return line.str();
}

// The samples of a recording the node wrote (16 kHz mono, 16-bit), or
// nothing when it cannot be read as one.
std::optional<std::vector<int16_t>> recordedSamples(const std::string& wavPath) {
  // A recording that is not there is left to the recogniser to report.
  if (!std::ifstream(wavPath, std::ios::binary)) return std::nullopt;
  std::vector<uint8_t> pcm;
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  uint16_t bitsPerSample = 0;
  if (!readWavPcm(wavPath, pcm, sampleRate, channels, bitsPerSample)) return std::nullopt;
  // Another rate, channel count or width is refused, not converted: samples can only be joined
  // when both recordings share one format.
  if (sampleRate != kPcmSampleRate || channels != kPcmChannels ||
      bitsPerSample != kPcmBitsPerSample) {
    return std::nullopt;
  }
  // The integer division drops an incomplete sample at the end, so the loop stays within pcm.
  std::vector<int16_t> samples(pcm.size() / kPcmBytesPerSample);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // WAV data has the low byte first: the bytes 0x34 0x12 give 0x1234, and 0xFF 0xFF give -1.
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i]) |
                                      static_cast<uint16_t>(pcm[2 * i + 1]) << 8);
  }
  return samples;
}

// Writes `samples` as a WAV file at `path`, without a line.
bool writeSamples(const std::string& path, const std::vector<int16_t>& samples) {
  std::ostringstream wav(std::ios::binary);
  writeWavPcm16(wav, samples);
  return writeFreshFile(path, wav.str());
}

}  // namespace

bool writeRecording(const std::string& path, const std::vector<int16_t>& samples) {
  // A file that cannot be written throws as well, so the one handler below reports it together
  // with whatever building the WAV data may throw.
  try {
    std::ostringstream wav(std::ios::binary);
    writeWavPcm16(wav, samples);
    // Never through a link planted at the fixed name: the file is our own.
    // The system's reason follows the path, with the owner of what stands
    // there when that is another user.
    if (!writeFreshFile(path, wav.str())) {
      // Saved at once, as building the message could overwrite errno.
      const int error = errno;
      throw std::runtime_error(kCannotOpenWav + path + ": " + freshFileProblem(path, error));
    }
  } catch (const std::exception& e) {
    std::cerr << kWavWriteFailed << e.what() << "\n";
    return false;
  }
  // The stream's default format: at most six significant digits.
  std::cout << kRecorded << static_cast<double>(samples.size()) / kPcmSampleRate << kSeconds;
  return true;
}

std::string recogniserCommand(const SttConfig& config, const std::string& wavPath,
                              std::optional<int32_t> audioContext) {
  // Without a context the option is left out altogether; a context of 512 gives " -ac 512".
  const std::string contextOption =
      audioContext ? kAudioContextOption + std::to_string(*audioContext) : "";
  return "\"" + escapeInDoubleQuotes(config.whisperCli) + "\"" + " -m " + "\"" +
         escapeInDoubleQuotes(config.whisperModel) + "\"" + " -f " + "\"" +
         escapeInDoubleQuotes(wavPath) + "\"" + " -l " + config.language + " -t " +
         std::to_string(config.threads) + " --no-timestamps" + " -nt" + contextOption +
         " 2>/dev/null";
}

SpeechToText::SpeechToText(SttConfig sttConfig) : config(std::move(sttConfig)) {}

std::string SpeechToText::listen(const std::function<void()>& recorded) {
  // The member setupRetry goes along so that the pauses grow over repeated calls; recordToWav
  // passes null instead.
  if (!record(kRecordingPath, &setupRetry)) return "";
  if (recorded) recorded();
  // The recording is the node's own: its samples are counted already.
  const std::string text = transcribe(kRecordingPath, lastRecordingSamples);
  // An empty text settles nothing: kept words that the recogniser failed on are heard again with
  // the next utterance.
  if (!text.empty()) settleKept();
  return text;
}

void SpeechToText::settleKept() {
  // The generation noted by transcribeWith() goes along because another copy may have stored a
  // newer recording since, which must stay.
  if (heardKept) unheard->release(*heardKept);
  heardKept.reset();
}

bool SpeechToText::recordToWav(const std::string& path) { return record(path, nullptr); }

bool SpeechToText::record(const std::string& path, SetupRetry* retry) {
  MicLoop mic(config, nullptr, 0);
  std::vector<int16_t> utterance;
  bool ended = false;
  // Every event prints its line, but only kEnd hands over a recording; the lambda runs while
  // mic.record blocks, so capturing the locals by reference holds.
  const bool heard = mic.record(retry, [&](Heard&& event) {
    std::cout << heardLine(event.kind);
    if (event.kind != HeardKind::kEnd) return;
    ended = true;
    // This moment has already passed when the utterance ends, so the time carried by the event is
    // recorded, not the present one.
    recordAt(timing, SpeechInputPoint::kLastLoudDatagram, event.lastLoudNs);
    recordNow(timing, SpeechInputPoint::kRecorderClosed);
    utterance = std::move(event.recording);
  });
  // Without a kEnd event `utterance` is still empty, so no file is written and the last sample
  // count stands.
  if (!heard || !ended) return false;
  if (!writeRecording(path, utterance)) return false;
  // Set only once the file is written; listen() passes it on as the length to fit the audio
  // context to.
  lastRecordingSamples = utterance.size();
  recordNow(timing, SpeechInputPoint::kWavWritten);
  return true;
}

std::optional<int32_t> SpeechToText::audioContextOf(const std::string& wavPath,
                                                    std::optional<std::size_t> contextSamples) {
  // Asked with 0 samples, this settles the settings that do not depend on length; under
  // kAudioContextAuto both branches below replace the value.
  std::optional<int32_t> context = audioContextFor(config.audioContext, 0);
  if (config.audioContext == kAudioContextAuto && contextSamples) {
    context = fittedAudioContext(*contextSamples);
  } else if (config.audioContext == kAudioContextAuto) {
    std::vector<uint8_t> pcm;
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    // A recording that cannot be read gets the full context; the recogniser
    // then says what is wrong with it.
    context = kFullAudioContext;
    // The check for a rate above 0 guards the division below against a damaged header.
    if (readWavPcm(wavPath, pcm, sampleRate, channels, bitsPerSample) && sampleRate > 0) {
      const uint64_t samples = pcm.size() / kPcmBytesPerSample;
      // Scales the count to the node's own rate: 48000 samples at 48 kHz become 48000 * 16000 /
      // 48000 = 16000, one second. Multiplying first, in 64 bits, keeps the integer division from
      // losing more than a fraction of a sample.
      context = fittedAudioContext(samples * kPcmSampleRate / sampleRate);
    }
  }
  if (context) std::cout << audioContextLine(*context);
  return context;
}

std::string SpeechToText::transcribe(const std::string& wavPath) {
  return transcribeWith(wavPath, std::nullopt);
}

std::string SpeechToText::transcribe(const std::string& wavPath, std::size_t contextSamples) {
  return transcribeWith(wavPath, contextSamples);
}

std::string SpeechToText::transcribeWith(const std::string& wavPath,
                                         std::optional<std::size_t> contextSamples) {
  // Both tell of the latest recognition only. A generation left over would let settleKept()
  // release words this text does not hold, and a flag left over would keep a recording that was
  // recognised.
  heardKept.reset();
  ranIntoLimit = false;
  // The words kept from a recognition that ran into its limit come first,
  // heard with these in one recognition: the recogniser then sees them as
  // one utterance, and the turn answers both.
  std::string path = wavPath;
  std::optional<std::vector<int16_t>> joined;
  // peek() leaves the recording in the store, so a recognition that fails further on does not lose
  // it.
  if (const auto kept = unheard->peek()) {
    if (const auto now = recordedSamples(wavPath)) {
      joined = joinedRecording(kept->samples, *now);
      path = joinedRecordingPath(wavPath);
      if (writeSamples(path, *joined)) {
        // Noted only after the joined file is written, since only then does the recogniser get the
        // kept words.
        heardKept = kept->generation;
        // A requested length grows by what the join added: with 40000 own samples and 90000
        // joined, a request for 60000 becomes 110000.
        if (contextSamples) *contextSamples += joined->size() - now->size();
        std::cout << kWithKept << static_cast<double>(kept->samples.size()) / kPcmSampleRate
                  << kKeptFromBefore;
      } else {
        // Falls back to the new recording alone; heardKept is still empty, so settleKept() will
        // not release words that were not heard.
        path = wavPath;
        joined.reset();
      }
    }
  }
  const std::string text = isRecognitionServerUrl(config.whisperCli)
                               ? transcribeOnServer(path, contextSamples)
                               : transcribeByCommand(path, contextSamples);
  if (ranIntoLimit) {
    // What was sent is kept: the joined recording when there was one, so
    // the earlier words stay too.
    if (!joined) joined = recordedSamples(wavPath);
    if (joined) unheard->keep(std::move(*joined));
    // What was just kept takes the place of the generation heard, so settleKept() must have
    // nothing to release now.
    heardKept.reset();
  }
  return text;
}

std::string SpeechToText::transcribeByCommand(const std::string& wavPath,
                                              std::optional<std::size_t> contextSamples) {
  std::cout << kTranscribing;
  // Built before kRecogniserStarted is recorded, so reading the file to fit the context does not
  // count as recognition time.
  const std::string command =
      recogniserCommand(config, wavPath, audioContextOf(wavPath, contextSamples));

  recordNow(timing, SpeechInputPoint::kRecogniserStarted);
  ChildRun run = shellCommand(command);
  run.output = ChildStream::kCaptured;
  // runChild enforces this bound and the time limit; they come back below as kOverflowed and
  // kTimedOut.
  run.captureLimit = kMaxRecogniserOutputBytes;
  run.timeLimit = std::chrono::seconds(config.recogniserLimitSeconds);
  ChildResult result;
  {
    // The block ties the notice to the wait: it is destroyed before the result is looked at.
    const BusyNotice busy(std::chrono::milliseconds(config.busyAfterMs),
                          busyLine(kRecogniserName, config.busyAfterMs));
    result = runChild(run);
  }
  // Returns ahead of kRecogniserEnded, as a recogniser that did not start has no end to record.
  if (result.end == ChildEnd::kNotStarted) {
    std::cerr << kCannotStartRecogniser;
    return "";
  }
  recordNow(timing, SpeechInputPoint::kRecogniserEnded);
  // A stop or a cancellation ends the recogniser on purpose: its status is
  // no failure and its output is of no use.
  if (stopOrCancelled()) return "";
  // Only this end sets ranIntoLimit; after an overflow or a bad status this recording is not kept
  // for the next recognition.
  if (result.end == ChildEnd::kTimedOut) {
    std::cerr << limitLine(kRecogniserName, config.recogniserLimitSeconds, kWhisperLimitVariable);
    ranIntoLimit = true;
    return "";
  }
  if (result.end == ChildEnd::kOverflowed) {
    std::cerr << kRecogniserFlooded << kMaxRecogniserOutputBytes << kTurnEnds;
    return "";
  }
  // Comes after the enforced ends, so a recogniser that was cut off is reported by its cause and
  // not by a bare status number.
  if (result.status != 0) {
    std::cerr << kRecogniserFailed << result.status << "\n";
    return "";
  }
  return heard(result.captured);
}

std::string SpeechToText::transcribeOnServer(const std::string& wavPath,
                                             std::optional<std::size_t> contextSamples) {
  std::cout << kTranscribing;
  const std::optional<int32_t> context = audioContextOf(wavPath, contextSamples);
  // For the printed lines only; the exchange itself takes the address from config.
  const std::string server = redactedUrl(config.whisperCli);
  recordNow(timing, SpeechInputPoint::kRecogniserStarted);
  ServerRecognition recognition;
  {
    const BusyNotice busy(std::chrono::milliseconds(config.busyAfterMs),
                          busyLine(server, config.busyAfterMs));
    recognition = recognitionByServer(config, wavPath, config.serverLimitSeconds, context);
  }
  recordNow(timing, SpeechInputPoint::kRecogniserEnded);
  // Returns before the failure is looked at, so running into the limit prints a single line.
  if (recognition.limitReached) {
    std::cerr << limitLine(kServerName + server, config.serverLimitSeconds,
                           kWhisperServerLimitVariable);
    ranIntoLimit = true;
    return "";
  }
  // Failure and text are checked apart: a message is printed whenever there is one, but only a
  // missing text ends the recognition empty.
  if (recognition.failure) std::cerr << *recognition.failure << "\n";
  if (!recognition.text) return "";
  return heard(*recognition.text);
}

std::string SpeechToText::heard(const std::string& output) {
  const std::string text = trimmed(output);
  // Counted in bytes after trimming, and exactly kMaxTranscriptBytes still passes. A longer text
  // is refused whole, not cut, so no half sentence or split UTF-8 character goes on.
  if (text.size() > kMaxTranscriptBytes) {
    std::cerr << kTranscriptTooLong << kMaxTranscriptBytes << kTurnEnds;
    return "";
  }
  if (!text.empty()) std::cout << kYou << text << "\n";
  return text;
}

}  // namespace vesperin
