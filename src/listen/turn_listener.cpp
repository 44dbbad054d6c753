#include "turn_listener.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "mic_stream.hpp"
#include "pcm_format.hpp"
#include "stop_request.hpp"
#include "timing_recorder.hpp"

namespace vesperin {
namespace {

// Before anyone speaks, this much audio beyond the pre-roll is kept: the
// onset lies up to the confirmation's sustain (and its gaps) before it.
constexpr int64_t kOnsetSlackMs = 1000;

int64_t nowMs() { return monotonicNanoseconds() / 1000000; }

std::size_t samplesOf(const std::vector<uint8_t>& datagram) {
  return datagram.size() / kPcmBytesPerSample;
}

}  // namespace

TurnListener::TurnListener(const SttConfig& config, const BargeInConfig& bargeIn)
    : preRollSamples(static_cast<std::size_t>(std::max(config.preRollMs, 0)) * kPcmSamplesPerMs),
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
    const ssize_t received =
        recvfrom(descriptor, buffer, sizeof buffer, MSG_DONTWAIT, nullptr, nullptr);
    if (received < 1) continue;
    bool confirmed = false;
    {
      const std::lock_guard<std::mutex> held(lock);
      confirmed = detector.feed(buffer, received, nowMs());
      if (confirmed) personHeard = true;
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
  int64_t from = detector.personSpeaking() || personHeard
                     ? detector.onsetSample() - static_cast<int64_t>(preRollSamples)
                     : end - static_cast<int64_t>(preRollSamples) - kOnsetSlackMs * 16;
  from = std::max(from, end - static_cast<int64_t>(windowSamples + preRollSamples));
  while (!kept.empty() && keptStart + static_cast<int64_t>(samplesOf(kept.front())) <= from) {
    keptStart += static_cast<int64_t>(samplesOf(kept.front()));
    keptSamples -= samplesOf(kept.front());
    kept.erase(kept.begin());
  }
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
  if (detector.feed(data, received, arrivalMs)) personHeard = true;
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
