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
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/shell_quote.hpp"
#include "cancellation.hpp"
#include "child_run.hpp"
#include "fresh_file.hpp"
#include "interface.hpp"
#include "listen/audio_context.hpp"
#include "listen/recognition_server.hpp"
#include "listen/turn_listener.hpp"
#include "listen/utterance_detector.hpp"
#include "mic_socket.hpp"
#include "mic_stream.hpp"
#include "pcm_format.hpp"
#include "stop_request.hpp"
#include "trim.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

const std::string kInterfaceNotSet = std::string(kInterfaceVariable) +
                                     " is not set\nExample:\n  export " + kInterfaceVariable +
                                     "=enp3s0\n";
constexpr const char* kNoIpv4For = "Could not find IPv4 address for ";

constexpr const char* kListening = "\nListening...\n";
constexpr const char* kStalled =
    "Microphone stream stalled: no audio for 2 s, the utterance ends here\n";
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

// Once speech has started, this long without a datagram ends the utterance:
// a stream that stopped must not hold the turn open until it comes back.
constexpr int64_t kStallMs = 2000;

// Opens `mic` on the microphone port, joined to the microphone group on the
// interface `interfaceName`. Returns false with the failed step's message in
// `failure` (empty for a step that has none) and nothing left open.
bool openMicStream(MicSocket& mic, const std::string& interfaceName, std::string& failure) {
  failure.clear();
  if (!mic.open(failure)) {
    failure += "\n";
    return false;
  }
  if (interfaceName.empty()) {
    failure = kInterfaceNotSet;
    mic.leave();
    return false;
  }
  const std::string localIp = findInterfaceIpv4(interfaceName);
  if (localIp.empty()) {
    failure = std::string(kNoIpv4For) + interfaceName + "\n";
    mic.leave();
    return false;
  }
  if (!mic.join(localIp, failure)) {
    if (!failure.empty()) failure += "\n";
    return false;
  }
  return true;
}

// Writes the utterance as a WAV file and reports it. Returns false after
// "WAV write failed: " when the file cannot be opened or writing throws.
bool writeRecording(const std::string& path, const std::vector<int16_t>& samples) {
  try {
    std::ostringstream wav(std::ios::binary);
    writeWavPcm16(wav, samples);
    // Never through a link planted at the fixed name: the file is our own.
    if (!writeFreshFile(path, wav.str())) throw std::runtime_error(kCannotOpenWav + path);
  } catch (const std::exception& e) {
    std::cerr << kWavWriteFailed << e.what() << "\n";
    return false;
  }
  // The stream's default format: at most six significant digits.
  std::cout << kRecorded << static_cast<double>(samples.size()) / kPcmSampleRate << kSeconds;
  return true;
}

}  // namespace

std::string recogniserCommand(const SttConfig& config, const std::string& wavPath,
                              std::optional<int32_t> audioContext) {
  const std::string contextOption =
      audioContext ? kAudioContextOption + std::to_string(*audioContext) : "";
  return "\"" + escapeInDoubleQuotes(config.whisperCli) + "\"" + " -m " + "\"" +
         escapeInDoubleQuotes(config.whisperModel) + "\"" + " -f " + "\"" +
         escapeInDoubleQuotes(wavPath) + "\"" + " -l " + config.language + " -t " +
         std::to_string(config.threads) + " --no-timestamps" + " -nt" + contextOption +
         " 2>/dev/null";
}

SpeechToText::SpeechToText(SttConfig sttConfig) : config(std::move(sttConfig)) {}

SpeechToText::SpeechToText(const SpeechToText& other)
    : config(other.config),
      timing(other.timing),
      setupRetry(other.setupRetry),
      pauseWatch(other.pauseWatch),
      lastRecordingSamples(other.lastRecordingSamples) {}

// The listener goes first: its reader uses the kept stream's descriptor.
SpeechToText::~SpeechToText() { listener.reset(); }

void SpeechToText::enableBargeIn(const BargeInConfig& bargeIn) {
  listener = std::make_unique<TurnListener>(config, bargeIn);
}

void SpeechToText::listenThroughTurn(std::function<void()> onPerson) {
  if (listener && keptStream) listener->start(keptStream->descriptor(), std::move(onPerson));
}

bool SpeechToText::endListeningThroughTurn() {
  if (!listener) return false;
  listener->stop();
  return listener->interrupted();
}

void SpeechToText::beginReply() {
  if (listener) listener->beginReply();
}

void SpeechToText::addReference(const std::vector<uint8_t>& chunk, int64_t acceptedMs) {
  if (listener) listener->addReference(chunk, acceptedMs);
}

void SpeechToText::stopReference(int64_t stoppedMs) {
  if (listener) listener->stopReference(stoppedMs);
}

std::string SpeechToText::listen(const std::function<void()>& recorded) {
  if (!recordUtterance()) return "";
  if (recorded) recorded();
  // The recording is the node's own: its samples are counted already.
  return transcribe(kRecordingPath, lastRecordingSamples);
}

bool SpeechToText::recordUtterance() { return record(kRecordingPath, &setupRetry); }

bool SpeechToText::recordToWav(const std::string& path) { return record(path, nullptr); }

bool SpeechToText::record(const std::string& path, SetupRetry* retry) {
  // Leaves the group and closes the socket on every path out, an exception
  // included; with barge-in the stream a recording kept open is taken up
  // again, and kept once more at the end.
  std::unique_ptr<MicSocket> owned = std::move(keptStream);
  const bool reopened = owned == nullptr;
  if (reopened) owned = std::make_unique<MicSocket>();
  MicSocket& stream = *owned;
  std::string failure;
  if (reopened && !openMicStream(stream, config.interfaceName, failure)) {
    if (retry == nullptr) {
      std::cerr << failure;
      return false;
    }
    // Paced and reported sparingly, or a lasting fault would spin and fill
    // the journal; a stop cuts the pause short.
    std::cerr << retry->failed(failure, monotonicNanoseconds() / 1000000);
    sleepUnlessStopped(retry->delayMs());
    return false;
  }
  if (retry != nullptr && reopened) std::cerr << retry->succeeded();
  if (listener && reopened) stream.stampArrivals();

  UtteranceDetector detector(config, std::cout);
  detector.watchPauses(pauseWatch.pauseMs);
  std::cout << kListening;
  // A person who interrupted the turn before: their utterance so far, from
  // its pre-roll on.
  if (listener) {
    for (const std::vector<uint8_t>& datagram : listener->takeUtterance()) {
      if (detector.listening())
        detector.feed(datagram.data(), static_cast<ssize_t>(datagram.size()));
    }
  }

  alignas(int16_t) unsigned char buffer[kMicReceiveBytes];
  // A stop request wakes the wait for the next datagram (and, arriving just
  // before a receive, shuts the socket down so the receive returns at once);
  // the utterance is then abandoned so the conversation can end.
  {
    const StopWakesSocket wake(stream.descriptor());
    int64_t lastDatagramAt = monotonicNanoseconds();
    while (detector.listening()) {
      // Waiting for speech has no time limit; once it has started, a stream
      // that goes quiet for kStallMs ends the utterance as a quiet run would.
      const int64_t stallLeftMs =
          detector.speaking() ? kStallMs - (monotonicNanoseconds() - lastDatagramAt) / 1000000 : -1;
      const WaitEnd woke =
          waitUnlessStopped(stream.descriptor(), POLLIN,
                            detector.speaking() ? std::max<int64_t>(stallLeftMs, 0) : -1);
      if (woke == WaitEnd::kStopped) return false;
      if (woke == WaitEnd::kTimedOut) {
        std::cerr << kStalled;
        break;
      }
      // With barge-in the echo's timing is judged by when each datagram
      // reached this machine, not by when this thread came to read it.
      int64_t arrivedAt = 0;
      const ssize_t received = listener ? receiveArrived(stream.descriptor(), buffer, arrivedAt)
                                        : recvfrom(stream.descriptor(), buffer, sizeof buffer,
                                                   MSG_DONTWAIT, nullptr, nullptr);
      if (received < 1 && stopRequested()) return false;
      if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      const int64_t receivedAt = monotonicNanoseconds();
      if (received >= 1) lastDatagramAt = receivedAt;
      feedHeard(detector, buffer, received, listener ? arrivedAt : receivedAt);
      if (detector.lastFedLoud()) recordAt(timing, SpeechInputPoint::kLastLoudDatagram, receivedAt);
      if (detector.pauseChange() == PauseChange::kBegan && pauseWatch.began) {
        pauseWatch.began(detector);
      } else if (detector.pauseChange() == PauseChange::kResumed && pauseWatch.resumed) {
        pauseWatch.resumed();
      }
    }
  }
  recordNow(timing, SpeechInputPoint::kRecorderClosed);
  if (listener) {
    keptStream = std::move(owned);
  } else {
    stream.leave();
  }

  if (!detector.finish()) return false;
  if (!writeRecording(path, detector.recording())) return false;
  lastRecordingSamples = detector.recording().size();
  recordNow(timing, SpeechInputPoint::kWavWritten);
  return true;
}

void SpeechToText::feedHeard(UtteranceDetector& detector, const void* data, ssize_t received,
                             int64_t receivedAtNs) {
  if (!listener) {
    detector.feed(data, received);
    return;
  }
  // While the robot's voice may still be heard, only a person's speech
  // reaches the energy detector: what the robot said is heard as silence.
  // Once a person was heard, the recording is theirs: it is kept as it came,
  // their pauses too, so no part of what they say is lost.
  const bool wasPerson = listener->interrupted();
  if (!listener->feed(data, received, receivedAtNs / 1000000) && !wasPerson) {
    const std::vector<uint8_t> silence(received > 0 ? static_cast<std::size_t>(received) : 0, 0);
    detector.feed(silence.data(), received);
    return;
  }
  if (!wasPerson && listener->interrupted()) {
    // Confirmed just now: the utterance from its pre-roll, this datagram
    // included, instead of the silence it was heard as.
    for (const std::vector<uint8_t>& datagram : listener->takeUtterance()) {
      if (detector.listening())
        detector.feed(datagram.data(), static_cast<ssize_t>(datagram.size()));
    }
    return;
  }
  detector.feed(data, received);
}

std::optional<int32_t> SpeechToText::audioContextOf(const std::string& wavPath,
                                                    std::optional<std::size_t> contextSamples) {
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
    if (readWavPcm(wavPath, pcm, sampleRate, channels, bitsPerSample) && sampleRate > 0) {
      const uint64_t samples = pcm.size() / kPcmBytesPerSample;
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
  if (isRecognitionServerUrl(config.whisperCli)) return transcribeOnServer(wavPath, contextSamples);
  std::cout << kTranscribing;
  const std::string command =
      recogniserCommand(config, wavPath, audioContextOf(wavPath, contextSamples));

  recordNow(timing, SpeechInputPoint::kRecogniserStarted);
  ChildRun run = shellCommand(command);
  run.output = ChildStream::kCaptured;
  run.captureLimit = kMaxRecogniserOutputBytes;
  run.timeLimit = std::chrono::seconds(config.recogniserLimitSeconds);
  const ChildResult result = runChild(run);
  if (result.end == ChildEnd::kNotStarted) {
    std::cerr << kCannotStartRecogniser;
    return "";
  }
  recordNow(timing, SpeechInputPoint::kRecogniserEnded);
  // A stop or a cancellation ends the recogniser on purpose: its status is
  // no failure and its output is of no use.
  if (stopOrCancelled()) return "";
  if (result.end == ChildEnd::kTimedOut) {
    std::cerr << endedAtLimitLine(kRecogniserName, config.recogniserLimitSeconds);
    return "";
  }
  if (result.end == ChildEnd::kOverflowed) {
    std::cerr << kRecogniserFlooded << kMaxRecogniserOutputBytes << kTurnEnds;
    return "";
  }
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
  recordNow(timing, SpeechInputPoint::kRecogniserStarted);
  const std::optional<std::string> output =
      recogniseOnServer(config, wavPath, kRecognitionTimeoutSeconds, context);
  recordNow(timing, SpeechInputPoint::kRecogniserEnded);
  if (!output) return "";
  return heard(*output);
}

std::string SpeechToText::heard(const std::string& output) {
  const std::string text = trimmed(output);
  if (text.size() > kMaxTranscriptBytes) {
    std::cerr << kTranscriptTooLong << kMaxTranscriptBytes << kTurnEnds;
    return "";
  }
  if (!text.empty()) std::cout << kYou << text << "\n";
  return text;
}

}  // namespace vesperin
