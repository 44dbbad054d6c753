#include "listen/mic_loop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <utility>

#include "base/error_line.hpp"
#include "cancellation.hpp"
#include "interface.hpp"
#include "listen/stt.hpp"
#include "mic_socket.hpp"
#include "mic_stream.hpp"
#include "stop_request.hpp"
#include "work_thread.hpp"

namespace vesperin {
namespace {

const std::string kInterfaceNotSet = std::string(kInterfaceVariable) +
                                     " is not set\nExample:\n  export " + kInterfaceVariable +
                                     "=enp3s0\n";
constexpr const char* kNoIpv4For = "Could not find IPv4 address for ";
constexpr const char* kStalled =
    "Microphone stream stalled: no audio for 2 s, the utterance ends here\n";

// Once speech has started, this long without a datagram ends the utterance:
// a stream that stopped must not hold the turn open until it comes back.
constexpr int64_t kStallMs = 2000;
// The most events kept for the turn's thread; beyond, the oldest go.
constexpr std::size_t kMaxWaitingEvents = 256;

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
    failure = std::string(kNoIpv4For) + oneLine(interfaceName) + "\n";
    mic.leave();
    return false;
  }
  if (!mic.join(localIp, failure)) {
    if (!failure.empty()) failure += "\n";
    return false;
  }
  return true;
}

// Joins the stream, paced by `retry` when given. False after the failure's
// message (and the pause) or a stop.
bool joinStream(MicSocket& stream, const std::string& interfaceName, SetupRetry* retry) {
  std::string failure;
  if (openMicStream(stream, interfaceName, failure)) {
    if (retry != nullptr) std::cerr << retry->succeeded();
    return true;
  }
  if (retry == nullptr) {
    std::cerr << failure;
    return false;
  }
  // Paced and reported sparingly, or a lasting fault would spin and fill the
  // journal; a stop (or the reader's end) cuts the pause short.
  std::cerr << retry->failed(failure, monotonicNanoseconds() / 1000000);
  waitUnlessStopped(-1, 0, retry->delayMs(), currentCancellation());
  return false;
}

}  // namespace

MicLoop::MicLoop(const SttConfig& sttConfig, const BargeInConfig* bargeIn, int pauseMs, int quietMs)
    : config(sttConfig),
      continuous(bargeIn != nullptr),
      hearing(std::make_unique<Hearing>(config, bargeIn, pauseMs, quietMs)),
      wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MicLoop::~MicLoop() {
  stop();
  if (wakeFd >= 0) ::close(wakeFd);
}

bool MicLoop::record(SetupRetry* retry, const HeardSink& sink) {
  // Leaves the group and closes the socket on every path out.
  MicSocket stream;
  if (!joinStream(stream, config.interfaceName, retry)) return false;
  recordingEnded = false;
  const HeardSink untilEnd = [&](Heard&& event) {
    if (event.kind == HeardKind::kEnd || event.kind == HeardKind::kNoSpeech) recordingEnded = true;
    sink(std::move(event));
  };
  hearing->begin(untilEnd);
  const bool heard = readStream(stream, untilEnd, recordingEnded);
  stream.leave();
  return heard;
}

bool MicLoop::readStream(MicSocket& stream, const HeardSink& sink, const bool& done) {
  alignas(int16_t) unsigned char buffer[kMicReceiveBytes];
  // A stop request wakes the wait for the next datagram (and, arriving just
  // before a receive, shuts the socket down so the receive returns at once).
  const StopWakesSocket wake(stream.descriptor());
  int64_t lastDatagramAt = monotonicNanoseconds();
  while (!done) {
    // Waiting for speech has no time limit; once it has started, a stream
    // that goes quiet for kStallMs ends the utterance as a quiet run would.
    const bool speaking = hearing->speaking();
    const int64_t stallLeftMs =
        speaking ? kStallMs - (monotonicNanoseconds() - lastDatagramAt) / 1000000 : -1;
    const WaitEnd woke =
        waitUnlessStopped(stream.descriptor(), POLLIN,
                          speaking ? std::max<int64_t>(stallLeftMs, 0) : -1, currentCancellation());
    if (woke == WaitEnd::kStopped || woke == WaitEnd::kCancelled) return false;
    if (woke == WaitEnd::kTimedOut) {
      std::cerr << kStalled;
      hearing->stalled(monotonicNanoseconds(), sink);
      continue;
    }
    // With barge-in the echo's timing is judged by when each datagram
    // reached this machine, not by when this thread came to read it.
    int64_t arrivedAt = 0;
    const ssize_t received = continuous ? receiveArrived(stream.descriptor(), buffer, arrivedAt)
                                        : recvfrom(stream.descriptor(), buffer, sizeof buffer,
                                                   MSG_DONTWAIT, nullptr, nullptr);
    if (received < 1 && stopRequested()) return false;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    const int64_t receivedAt = monotonicNanoseconds();
    if (received >= 1) lastDatagramAt = receivedAt;
    if (continuous) {
      ReferenceNote note;
      while (reference.pop(note)) {
        if (note.kind == ReferenceNote::Kind::kBeginReply) {
          hearing->beginReply();
        } else if (note.kind == ReferenceNote::Kind::kChunk) {
          hearing->addReference(note.pcm.data(), note.pcm.size(), note.ms);
        } else {
          hearing->stopReference(note.ms);
        }
      }
    }
    hearing->feed(buffer, received, continuous ? arrivedAt : receivedAt, sink);
  }
  return true;
}

void MicLoop::start() {
  reader = std::make_unique<WorkThread>([this] { read(); });
}

void MicLoop::stop() { reader.reset(); }

void MicLoop::read() {
  const HeardSink queued = [this](Heard&& event) { push(std::move(event)); };
  const bool never = false;
  while (!stopOrCancelled()) {
    MicSocket stream;
    if (!joinStream(stream, config.interfaceName, &readerRetry)) continue;
    stream.stampArrivals();
    hearing->begin(queued);
    readStream(stream, queued, never);
  }
}

void MicLoop::push(Heard&& event) {
  {
    const std::lock_guard<std::mutex> held(lock);
    if (events.size() == kMaxWaitingEvents) events.pop_front();
    events.push_back(std::move(event));
  }
  if (wakeFd >= 0) {
    const uint64_t one = 1;
    const ssize_t ignored = write(wakeFd, &one, sizeof one);
    (void)ignored;
  }
}

std::vector<Heard> MicLoop::take() {
  if (wakeFd >= 0) {
    uint64_t count = 0;
    const ssize_t ignored = ::read(wakeFd, &count, sizeof count);
    (void)ignored;
  }
  const std::lock_guard<std::mutex> held(lock);
  std::vector<Heard> taken(std::make_move_iterator(events.begin()),
                           std::make_move_iterator(events.end()));
  events.clear();
  return taken;
}

void MicLoop::beginReply() {
  if (continuous) reference.push({ReferenceNote::Kind::kBeginReply, {}, 0});
}

void MicLoop::addReference(const std::vector<uint8_t>& chunk, int64_t acceptedMs) {
  if (continuous) reference.push({ReferenceNote::Kind::kChunk, chunk, acceptedMs});
}

void MicLoop::stopReference(int64_t stoppedMs) {
  if (continuous) reference.push({ReferenceNote::Kind::kStop, {}, stoppedMs});
}

}  // namespace vesperin
