#include "speak/playback.hpp"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "pcm_format.hpp"
#include "stop_request.hpp"

namespace vesperin {
namespace {

constexpr double kBytesPerSecond = kPcmBytesPerSecond;

}  // namespace

std::vector<std::size_t> chunkSizes(std::size_t totalBytes) {
  std::vector<std::size_t> sizes;
  for (std::size_t offset = 0; offset < totalBytes; offset += sizes.back()) {
    sizes.push_back(std::min(totalBytes - offset, kMaxChunkBytes));
  }
  return sizes;
}

int64_t audioLengthMs(std::size_t totalBytes) {
  return static_cast<int64_t>(static_cast<double>(totalBytes) / kBytesPerSecond * 1000.0);
}

int64_t playbackWaitMs(std::size_t totalBytes, int64_t elapsedMs) {
  return std::max<int64_t>(audioLengthMs(totalBytes) - elapsedMs, 0) + kPlaybackMarginMs;
}

bool ReplyPlayback::play(const std::vector<uint8_t>& pcm) {
  if (failed) return false;
  if (pcm.empty() || cut) return true;
  const bool firstPart = !begun;
  begun = true;
  const std::vector<std::size_t> sizes = chunkSizes(pcm.size());
  std::size_t offset = 0;
  int64_t partStartMs = 0;
  for (std::size_t index = 0; index < sizes.size(); ++index) {
    // No pause once stopped: no chunk follows.
    bool stop = stopped();
    if (!stop && sent > 0) {
      const int64_t now = io.elapsedMs();
      // The pause ends early when the robot would run out of audio before:
      // a short part is followed at once, not after silence.
      const int64_t pause = std::min(kChunkPauseMs - (now - lastChunkMs), audioEndMs - now);
      if (pause > 0) io.sleepMs(pause);
      stop = stopped();
    }
    if (stop) {
      cut = true;
      std::cout << (stopRequested() ? kProgressChunksLeft : kProgressInterruptedChunksLeft)
                << sizes.size() - index << "\n";
      return true;
    }
    // The reply's clock starts as its first chunk is about to be sent.
    if (index == 0) partStartMs = std::max(firstPart ? 0 : io.elapsedMs(), audioEndMs);
    const std::size_t n = sizes[index];
    const std::vector<uint8_t> chunk(pcm.begin() + static_cast<std::ptrdiff_t>(offset),
                                     pcm.begin() + static_cast<std::ptrdiff_t>(offset + n));
    std::cout << kProgressSendingChunk << sent << ": " << n << kProgressChunkBytes;
    const int32_t code = io.playChunk(chunk);
    std::cout << kProgressPlayStreamReturned << code << "\n";
    if (code != 0) {
      std::cerr << kProgressPlayStreamFailed << sent << "\n";
      failed = true;
      return false;
    }
    lastChunkMs = io.elapsedMs();
    offset += n;
    // The part's audio as one length, so a part sent whole counts as a
    // reply of one part does.
    audioEndMs = partStartMs + audioLengthMs(offset);
    ++sent;
    if (io.accepted) io.accepted(chunk, index == 0);
  }
  return true;
}

bool ReplyPlayback::silenced() {
  if (!io.stopPlayback) return false;
  if (sent > 0 && !io.stopPlayback()) return false;
  if (sent > 0)
    std::cout << (stopRequested() ? kProgressPlaybackStopped : kProgressInterruptedPlaybackStopped);
  std::cout << kProgressFinished;
  return true;
}

void ReplyPlayback::finish() {
  if (!begun || failed) return;
  if (!cut) std::cout << kProgressAllSubmitted;
  // After a stop: silence the robot rather than wait for it, when it can be.
  const bool stoppedBefore = stopped();
  if (stoppedBefore && silenced()) return;
  int64_t wait = std::max<int64_t>(audioEndMs - io.elapsedMs(), 0) + kPlaybackMarginMs;
  if (stoppedBefore) wait = std::min(wait, kStopPlaybackWaitMs);
  std::cout << kProgressWaiting << wait << kProgressWaitingEnd;
  const int64_t waitStart = io.elapsedMs();
  io.sleepMs(wait);
  if (!stoppedBefore && stopped()) {
    if (silenced()) return;
    // A stop cut the wait short: the audio the robot has may still finish,
    // but no longer than one chunk's worth.
    const int64_t left = wait - (io.elapsedMs() - waitStart);
    io.sleepMs(std::min(left, kStopPlaybackWaitMs));
  }
  std::cout << kProgressFinished;
}

void sleepMilliseconds(int64_t ms) {
  if (ms <= 0) return;
  timespec want{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec left{};
  // A signal ends nanosleep early with the time it did not sleep in `left`.
  while (nanosleep(&want, &left) == -1 && errno == EINTR) want = left;
}

}  // namespace vesperin
