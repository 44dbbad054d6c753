#include "listen/turn_listener.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "mic_socket.hpp"
#include "mic_stream.hpp"
#include "pcm_format.hpp"
#include "stop_request.hpp"

namespace vesperin {
namespace {

// Before anyone speaks, this much audio beyond the pre-roll is kept: the
// onset lies up to the confirmation's sustain (and its gaps), and the
// detector's reach for a quiet first syllable (1 s), before it.
constexpr int64_t kOnsetSlackMs = 2000;
// A person's utterance is kept from this long before the onset the detector
// found (at most the recorder's pre-roll): enough for the onset it finds a
// little late, and little of the robot's voice before it, which the
// recogniser would otherwise take for the person's words.
constexpr int32_t kInterruptionLeadMs = 300;

std::size_t samplesOf(const std::vector<uint8_t>& datagram) {
  return datagram.size() / kPcmBytesPerSample;
}

}  // namespace

TurnListener::TurnListener(const SttConfig& config, const BargeInConfig& bargeIn)
    : leadSamples(static_cast<std::size_t>(std::clamp(config.preRollMs, 0, kInterruptionLeadMs)) *
                  kPcmSamplesPerMs),
      windowSamples(static_cast<std::size_t>(std::max(config.maxRecordMs, 0)) * kPcmSamplesPerMs),
      detector(bargeIn) {}

void TurnListener::start(int descriptor, std::function<void()> onPerson) {
  stop();
  {
    const std::lock_guard<std::mutex> held(lock);
    kept.clear();
    keptSamples = 0;
    keptStart = detector.samplesFed();
    person = std::move(onPerson);
  }
  personHeard = false;
  ending = std::make_unique<Cancellation>();
  running = true;
  reader = std::thread([this, descriptor] { read(descriptor); });
}

void TurnListener::stop() {
  if (!running.exchange(false)) return;
  ending->cancel();
  reader.join();
}

void TurnListener::read(int descriptor) {
  alignas(int16_t) unsigned char buffer[kMicReceiveBytes];
  while (running) {
    const WaitEnd woke = waitUnlessStopped(descriptor, POLLIN, -1, ending.get());
    if (woke != WaitEnd::kReady) return;
    int64_t arrivalNs = 0;
    const ssize_t received = receiveArrived(descriptor, buffer, arrivalNs);
    if (received < 1) continue;
    bool confirmed = false;
    {
      const std::lock_guard<std::mutex> held(lock);
      confirmed = detector.feed(buffer, received, arrivalNs / 1000000);
      if (confirmed) notePerson();
      keep(buffer, received);
    }
    if (confirmed && person) person();
  }
}

void TurnListener::keep(const void* data, ssize_t received) {
  if (received < 1 || received % static_cast<ssize_t>(kPcmBytesPerSample) != 0) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  kept.emplace_back(bytes, bytes + received);
  keptSamples += static_cast<std::size_t>(received) / kPcmBytesPerSample;
  const int64_t end = detector.samplesFed();
  // From where audio is still wanted: the pre-roll of the person's onset,
  // or of any onset still to be confirmed; never more than the window.
  const int64_t lead = static_cast<int64_t>(leadSamples);
  int64_t from = end - lead - kOnsetSlackMs * static_cast<int64_t>(kPcmSamplesPerMs);
  if (personHeard) {
    from = personOnset - lead;
  } else if (detector.personSpeaking()) {
    from = detector.onsetSample() - lead;
  }
  from = std::max(from, end - static_cast<int64_t>(windowSamples + leadSamples));
  while (!kept.empty() && keptStart + static_cast<int64_t>(samplesOf(kept.front())) <= from) {
    keptStart += static_cast<int64_t>(samplesOf(kept.front()));
    keptSamples -= samplesOf(kept.front());
    kept.erase(kept.begin());
  }
}

void TurnListener::notePerson() {
  // The first confirmation's onset stays the utterance's start: the
  // detector's later runs (after each pause of the person's) have later
  // onsets of their own.
  if (!personHeard) personOnset = detector.onsetSample();
  personHeard = true;
}

void TurnListener::beginReply() {
  const std::lock_guard<std::mutex> held(lock);
  detector.beginReply();
}

void TurnListener::addReference(const std::vector<uint8_t>& chunk, int64_t acceptedMs) {
  const std::lock_guard<std::mutex> held(lock);
  detector.addReference(chunk.data(), chunk.size(), acceptedMs);
}

void TurnListener::stopReference(int64_t stoppedMs) {
  const std::lock_guard<std::mutex> held(lock);
  detector.stopReference(stoppedMs);
}

bool TurnListener::feed(const void* data, ssize_t received, int64_t arrivalMs) {
  const std::lock_guard<std::mutex> held(lock);
  if (detector.feed(data, received, arrivalMs)) notePerson();
  keep(data, received);
  return !detector.echoExpected() || detector.personSpeaking();
}

std::vector<std::vector<uint8_t>> TurnListener::takeUtterance() {
  const std::lock_guard<std::mutex> held(lock);
  std::vector<std::vector<uint8_t>> utterance;
  if (personHeard) utterance.swap(kept);
  kept.clear();
  keptSamples = 0;
  keptStart = detector.samplesFed();
  personHeard = false;
  return utterance;
}

}  // namespace vesperin
