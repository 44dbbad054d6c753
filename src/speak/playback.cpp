#include "playback.hpp"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "pcm_format.hpp"
#include "stop_request.hpp"

namespace vesperin {
namespace {

constexpr double kBytesPerSecond = kPcmBytesPerSecond;

constexpr const char* kPlaybackStopped = "Stop requested: R1 playback stopped\n";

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

bool playChunked(const std::vector<uint8_t>& pcm, const PlaybackIo& io) {
  const auto stopped = [&io] { return io.stopped && io.stopped(); };
  const std::vector<std::size_t> sizes = chunkSizes(pcm.size());
  std::size_t offset = 0;
  std::size_t index = 0;
  for (; index < sizes.size(); ++index) {
    if (stopped()) break;
    const std::size_t n = sizes[index];
    const std::vector<uint8_t> chunk(pcm.begin() + static_cast<std::ptrdiff_t>(offset),
                                     pcm.begin() + static_cast<std::ptrdiff_t>(offset + n));
    std::cout << kProgressSendingChunk << index << ": " << n << kProgressChunkBytes;
    const int32_t code = io.playChunk(chunk);
    std::cout << kProgressPlayStreamReturned << code << "\n";
    if (code != 0) {
      std::cerr << kProgressPlayStreamFailed << index << "\n";
      return false;
    }
    offset += n;
    // No pause once stopped: no chunk follows.
    if (offset < pcm.size() && !stopped()) io.sleepMs(kChunkPauseMs);
  }
  if (index < sizes.size()) {
    std::cout << kProgressChunksLeft << sizes.size() - index << "\n";
  } else {
    std::cout << kProgressAllSubmitted;
  }

  // After a stop: silence the robot rather than wait for it, when it can be.
  const auto silenced = [&] {
    if (!io.stopPlayback) return false;
    if (offset > 0 && !io.stopPlayback()) return false;
    if (offset > 0) std::cout << kPlaybackStopped;
    std::cout << kProgressFinished;
    return true;
  };
  const bool stoppedBefore = stopped();
  if (stoppedBefore && silenced()) return true;
  int64_t wait = playbackWaitMs(offset, io.elapsedMs());
  if (stoppedBefore) wait = std::min(wait, kStopPlaybackWaitMs);
  std::cout << kProgressWaiting << wait << kProgressWaitingEnd;
  const int64_t waitStart = io.elapsedMs();
  io.sleepMs(wait);
  if (!stoppedBefore && stopped()) {
    if (silenced()) return true;
    // A stop cut the wait short: the audio the robot has may still finish,
    // but no longer than one chunk's worth.
    const int64_t left = wait - (io.elapsedMs() - waitStart);
    io.sleepMs(std::min(left, kStopPlaybackWaitMs));
  }
  std::cout << kProgressFinished;
  return true;
}

void sleepForPlayback(int64_t ms) {
  if (stopRequested()) {
    sleepMilliseconds(ms);
  } else {
    sleepUnlessStopped(ms);
  }
}

void sleepMilliseconds(int64_t ms) {
  if (ms <= 0) return;
  timespec want{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec left{};
  // A signal ends nanosleep early with the time it did not sleep in `left`.
  while (nanosleep(&want, &left) == -1 && errno == EINTR) want = left;
}

}  // namespace vesperin
