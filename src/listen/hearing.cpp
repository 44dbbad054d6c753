#include "listen/hearing.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "base/timing_recorder.hpp"
#include "mic_stream.hpp"
#include "pcm_format.hpp"

namespace vesperin {
namespace {

// A person's utterance over the robot's voice is kept from this long before
// the onset the echo-aware detector found (at most the recorder's
// pre-roll): enough for an onset found a little late, and little of the
// robot's voice before it, which the recogniser would take for their words.
constexpr int32_t kInterruptionLeadMs = 300;
// Audio kept beyond the listening window and the pre-roll: the onset of a
// person lies up to the confirmation's sustain, and the detector's reach
// for a quiet first syllable, before the confirmation.
constexpr int64_t kOnsetSlackMs = 2000;

std::size_t samplesOf(ssize_t received) {
  if (received < 1 || received % static_cast<ssize_t>(kPcmBytesPerSample) != 0) return 0;
  return static_cast<std::size_t>(received) / kPcmBytesPerSample;
}

constexpr const char* kListening = "\nListening...\n";

// Where the utterance detector's own lines go: nowhere, as the events
// carry them.
std::ostream& unheard() {
  static std::ostream discarded(nullptr);
  return discarded;
}

}  // namespace

const char* heardLine(HeardKind kind) {
  switch (kind) {
    case HeardKind::kListening:
      return kListening;
    case HeardKind::kOnset:
      return kSpeechDetectedLine;
    case HeardKind::kNoSpeech:
      return kNoSpeechLine;
    default:
      return "";
  }
}

const char* heardKindName(HeardKind kind) {
  switch (kind) {
    case HeardKind::kListening:
      return "listening";
    case HeardKind::kOnset:
      return "onset";
    case HeardKind::kPause:
      return "pause";
    case HeardKind::kResume:
      return "resume";
    case HeardKind::kEnd:
      return "end";
    case HeardKind::kNoSpeech:
      return "no speech";
    case HeardKind::kPerson:
      return "person";
    case HeardKind::kStalled:
      return "stalled";
    case HeardKind::kQuiet:
      return "quiet";
  }
  return "?";
}

Hearing::Hearing(const SttConfig& sttConfig, const BargeInConfig* bargeIn, int pauseMs, int quietMs)
    : config(sttConfig),
      pauseLengthMs(pauseMs),
      quietLengthMs(quietMs > pauseMs && pauseMs > 0 ? quietMs : 0),
      leadSamples(
          static_cast<std::size_t>(std::clamp(sttConfig.preRollMs, 0, kInterruptionLeadMs)) *
          kPcmSamplesPerMs),
      silence(kMicReceiveBytes / kPcmBytesPerSample, 0) {
  detector = std::make_unique<UtteranceDetector>(config, unheard());
  if (bargeIn == nullptr) return;
  echo = std::make_unique<BargeInDetector>(*bargeIn);
  const std::size_t window =
      static_cast<std::size_t>(std::max(config.maxRecordMs, 0) + std::max(config.preRollMs, 0) +
                               kOnsetSlackMs) *
      kPcmSamplesPerMs;
  ring.assign(window, 0);
  // Lengths for datagrams of 8 samples on average; with smaller ones the
  // oldest go sooner.
  lengths.assign(window / 8 + 1, 0);
  substituted.assign(lengths.size(), 0);
}

void Hearing::begin(const HeardSink& sink) {
  detector = std::make_unique<UtteranceDetector>(config, unheard());
  detector->watchPauses(pauseLengthMs);
  // Heard throughout, a window's start is no moment anybody chose: a
  // person who begins late in it is heard to the end of what they say.
  if (echo) detector->countWindowFromOnset();
  detectorSubstituted = false;
  personInWindow = false;
  onsetTold = false;
  pauseOpen = false;
  lastLoudNs = -1;
  Heard event;
  event.kind = HeardKind::kListening;
  sink(std::move(event));
  // A window of no length hears nothing: it ends at once. Heard through the
  // node's life, it is never reopened.
  if (!detector->listening() && !echo) endWindow(monotonicNanoseconds(), sink);
}

void Hearing::feed(const void* data, ssize_t received, int64_t arrivalNs, const HeardSink& sink) {
  const std::size_t count = samplesOf(received);
  if (count == 0) return;
  const auto* samples = static_cast<const int16_t*>(data);
  if (!echo) {
    feedDetector(samples, count, arrivalNs, false, sink);
    return;
  }
  const bool confirmed = echo->feed(data, received, arrivalNs / 1000000);
  keep(samples, count);
  if (confirmed) {
    Heard event;
    event.kind = HeardKind::kPerson;
    event.atNs = arrivalNs;
    sink(std::move(event));
  }
  if (confirmed && !personInWindow && detectorSubstituted) {
    personInWindow = true;
    // The person's first syllables were heard as silence: the utterance is
    // rebuilt from the audio kept, this datagram included. The detector was
    // fed the stream up to this datagram; while it speaks, its recording
    // ends there. The echo-aware detector counts the same samples as the
    // stream kept here.
    const int64_t fedUpTo = streamSamples - static_cast<int64_t>(count);
    int64_t from = fedUpTo - static_cast<int64_t>(detector->recording().size());
    if (!detector->speaking()) from = echo->onsetSample() - static_cast<int64_t>(leadSamples);
    rebuildFrom(from, arrivalNs, sink);
    return;
  }
  if (confirmed) personInWindow = true;
  // Once a person was heard in this window, the recording is theirs: it
  // keeps what the microphone heard, their pauses too, so no part of what
  // they say is lost.
  const bool asItCame = !echo->echoExpected() || echo->personSpeaking() || personInWindow;
  if (asItCame) {
    feedDetector(samples, count, arrivalNs, false, sink);
  } else {
    detectorSubstituted = true;
    markSubstituted();
    feedDetector(silence.data(), count, arrivalNs, false, sink);
  }
}

void Hearing::feedDetector(const int16_t* samples, std::size_t count, int64_t arrivalNs,
                           bool rebuilding, const HeardSink& sink) {
  if (!detector->listening()) return;
  const bool wasSpeaking = detector->speaking();
  detector->feed(samples, static_cast<ssize_t>(count * kPcmBytesPerSample));
  fedEnd += static_cast<int64_t>(count);
  if (detector->lastFedLoud()) lastLoudNs = arrivalNs;
  // One onset per window: a rebuilt utterance was told of already.
  if (!wasSpeaking && detector->speaking() && !onsetTold) {
    onsetTold = true;
    Heard event;
    event.kind = HeardKind::kOnset;
    event.atNs = arrivalNs;
    sink(std::move(event));
  }
  if (!detector->listening()) {
    endWindow(arrivalNs, sink);
    return;
  }
  // Pauses found while a recording is rebuilt lie in the past: no work is
  // started on them.
  if (rebuilding) return;
  if (detector->pauseChange() == PauseChange::kBegan) {
    pauseOpen = true;
    quietTold = false;
    Heard event;
    event.kind = HeardKind::kPause;
    event.recording = detector->recording();
    event.contextSamples = detector->samplesAtQuietEnd();
    event.speechMs = detector->speechMs();
    event.atNs = arrivalNs;
    trimSubstituted(event.recording, false);
    sink(std::move(event));
  } else if (detector->pauseChange() == PauseChange::kResumed) {
    resumed(arrivalNs, sink);
  } else if (pauseOpen && !quietTold && quietLengthMs > 0 &&
             detector->silenceRunMs() >= quietLengthMs) {
    quietTold = true;
    Heard event;
    event.kind = HeardKind::kQuiet;
    event.recording = detector->recording();
    event.atNs = arrivalNs;
    event.lastLoudNs = lastLoudNs;
    trimSubstituted(event.recording, false);
    sink(std::move(event));
  }
}

void Hearing::resumed(int64_t atNs, const HeardSink& sink) {
  if (!pauseOpen) return;
  pauseOpen = false;
  Heard event;
  event.kind = HeardKind::kResume;
  event.atNs = atNs;
  sink(std::move(event));
}

void Hearing::stalled(int64_t nowNs, const HeardSink& sink) {
  Heard event;
  event.kind = HeardKind::kStalled;
  event.atNs = nowNs;
  sink(std::move(event));
  endWindow(nowNs, sink);
}

void Hearing::endWindow(int64_t atNs, const HeardSink& sink) {
  Heard event;
  event.atNs = atNs;
  if (detector->finish()) {
    event.kind = HeardKind::kEnd;
    event.recording = detector->recording();
    event.lastLoudNs = lastLoudNs;
    trimSubstituted(event.recording, true);
  } else {
    event.kind = HeardKind::kNoSpeech;
  }
  sink(std::move(event));
  // With barge-in the stream is heard for the node's whole life: the next
  // window begins at once. Without, the caller leaves the stream.
  if (echo) begin(sink);
}

void Hearing::keep(const int16_t* samples, std::size_t count) {
  const std::size_t capacity = ring.size();
  if (count > capacity) return;
  // Drop the oldest datagrams until this one fits.
  while (ringHeld + count > capacity || lengthsHeld == lengths.size()) {
    ringHeld -= lengths[lengthsHead];
    lengthsHead = (lengthsHead + 1) % lengths.size();
    --lengthsHeld;
  }
  const std::size_t at = static_cast<std::size_t>(streamSamples % static_cast<int64_t>(capacity));
  const std::size_t first = std::min(count, capacity - at);
  std::memcpy(ring.data() + at, samples, first * sizeof(int16_t));
  std::memcpy(ring.data(), samples + first, (count - first) * sizeof(int16_t));
  ringHeld += count;
  const std::size_t slot = (lengthsHead + lengthsHeld) % lengths.size();
  lengths[slot] = static_cast<uint32_t>(count);
  substituted[slot] = 0;
  ++lengthsHeld;
  streamSamples += static_cast<int64_t>(count);
  // The detector is fed this datagram next: up to here, it is in step.
  fedEnd = streamSamples - static_cast<int64_t>(count);
}

void Hearing::markSubstituted() {
  if (lengthsHeld > 0) substituted[(lengthsHead + lengthsHeld - 1) % lengths.size()] = 1;
}

void Hearing::trimSubstituted(std::vector<int16_t>& recording, bool atEnd) const {
  if (!echo || recording.empty()) return;
  // The datagrams kept, newest first, down to the recording's start: those
  // heard as silence at either end of it are left out, so no zeros stand
  // for what the microphone heard. The recording ends at fedEnd.
  const int64_t start = fedEnd - static_cast<int64_t>(recording.size());
  int64_t end = streamSamples;
  std::size_t leading = 0;
  std::size_t trailing = 0;
  bool inTail = atEnd;
  for (std::size_t i = lengthsHeld; i-- > 0;) {
    const std::size_t slot = (lengthsHead + i) % lengths.size();
    const int64_t begin = end - static_cast<int64_t>(lengths[slot]);
    if (begin >= fedEnd) {
      end = begin;
      continue;
    }
    if (end <= start) break;
    const int64_t from = std::max(begin, start);
    const int64_t to = std::min(end, fedEnd);
    const std::size_t covered = static_cast<std::size_t>(to - from);
    if (inTail && substituted[slot] != 0) {
      trailing += covered;
    } else {
      inTail = false;
    }
    leading = substituted[slot] != 0 ? leading + covered : 0;
    end = begin;
  }
  if (leading + trailing >= recording.size()) return;
  recording.erase(recording.end() - static_cast<std::ptrdiff_t>(trailing), recording.end());
  recording.erase(recording.begin(), recording.begin() + static_cast<std::ptrdiff_t>(leading));
}

void Hearing::rebuildFrom(int64_t from, int64_t arrivalNs, const HeardSink& sink) {
  // A pause told of in the silence is over: the work begun on it goes.
  resumed(arrivalNs, sink);
  const bool told = onsetTold;
  detector = std::make_unique<UtteranceDetector>(config, unheard());
  detector->watchPauses(pauseLengthMs);
  detector->countWindowFromOnset();
  detectorSubstituted = false;
  onsetTold = told;
  lastLoudNs = -1;
  const std::size_t capacity = ring.size();
  int64_t start = streamSamples - static_cast<int64_t>(ringHeld);
  fedEnd = start;
  // Whole datagrams only: the first one kept that begins at or after `from`.
  std::vector<int16_t>& scratch = silence;
  for (std::size_t i = 0; i < lengthsHeld; ++i) {
    const std::size_t slot = (lengthsHead + i) % lengths.size();
    const std::size_t length = lengths[slot];
    if (start >= from) {
      const std::size_t at = static_cast<std::size_t>(start % static_cast<int64_t>(capacity));
      const std::size_t first = std::min(length, capacity - at);
      std::memcpy(scratch.data(), ring.data() + at, first * sizeof(int16_t));
      std::memcpy(scratch.data() + first, ring.data(), (length - first) * sizeof(int16_t));
      substituted[slot] = 0;
      // Should the rebuilt utterance fill its window, the rest opens the
      // next one (endWindow begins it).
      feedDetector(scratch.data(), length, arrivalNs, true, sink);
      std::fill(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(length), 0);
    } else {
      fedEnd += static_cast<int64_t>(length);
    }
    start += static_cast<int64_t>(length);
  }
}

void Hearing::beginReply() {
  if (echo) echo->beginReply();
}

void Hearing::addReference(const void* pcm, std::size_t bytes, int64_t acceptedMs) {
  if (echo) echo->addReference(pcm, bytes, acceptedMs);
}

void Hearing::stopReference(int64_t stoppedMs) {
  if (echo) echo->stopReference(stoppedMs);
}

}  // namespace vesperin
