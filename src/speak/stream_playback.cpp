/*
 * Sends a reply's PCM in paced chunks and finally waits for the audio still playing. Calls of play
 * share the accepted count, the last chunk's time and the estimated end of playback, which finish
 * then turns into its wait.
 */
#include "stream_playback.hpp"

#include <algorithm>
#include <iostream>

namespace vesperin {

bool StreamPlayback::play(const std::vector<uint8_t>& pcm) {
  const auto stopped = [this] { return io.stopped && io.stopped(); };
  const std::vector<std::size_t> sizes = chunkSizes(pcm.size());
  std::size_t offset = 0;
  for (std::size_t index = 0; index < sizes.size(); ++index) {
    // Tests the stream's count, not the index, so a new part's first chunk is paced too. Time
    // already spent since the last chunk, such as on synthesis, shortens the pause.
    if (accepted > 0) io.sleepMs(kChunkPauseMs - (io.elapsedMs() - lastChunkMs));
    // Checked after the pause, so a stop that arrives during it holds back the next chunk.
    if (stopped()) {
      std::cout << kProgressChunksLeft << sizes.size() - index << "\n";
      return true;
    }
    const std::size_t n = sizes[index];
    const std::vector<uint8_t> chunk(pcm.begin() + static_cast<std::ptrdiff_t>(offset),
                                     pcm.begin() + static_cast<std::ptrdiff_t>(offset + n));
    std::cout << kProgressSendingChunk << accepted << ": " << n << kProgressChunkBytes;
    const int32_t code = io.playChunk(chunk);
    std::cout << kProgressPlayStreamReturned << code << "\n";
    if (code != 0) {
      std::cerr << kProgressPlayStreamFailed << accepted << "\n";
      return false;
    }
    lastChunkMs = io.elapsedMs();
    // With playback due to end at 700, a 1000 ms chunk accepted at 200 moves the end to 1700;
    // accepted at 900, after a gap, to 1900.
    playEndMs = std::max(playEndMs, lastChunkMs) + audioLengthMs(n);
    ++accepted;
    offset += n;
  }
  return true;
}

void StreamPlayback::finish() {
  if (accepted == 0) return;
  const auto stopped = [this] { return io.stopped && io.stopped(); };
  const bool stoppedBefore = stopped();
  if (!stoppedBefore) std::cout << kProgressAllSubmitted;
  // A stop silences the robot at once where it can.
  if (stoppedBefore && io.stopPlayback && io.stopPlayback()) {
    std::cout << kProgressFinished;
    return;
  }
  int64_t wait = std::max<int64_t>(playEndMs - io.elapsedMs(), 0) + kPlaybackMarginMs;
  if (stoppedBefore) wait = std::min(wait, kStopPlaybackWaitMs);
  std::cout << kProgressWaiting << wait << kProgressWaitingEnd;
  const int64_t waitStart = io.elapsedMs();
  io.sleepMs(wait);
  if (!stoppedBefore && stopped()) {
    const int64_t left = wait - (io.elapsedMs() - waitStart);
    io.sleepMs(std::min(left, kStopPlaybackWaitMs));
  }
  std::cout << kProgressFinished;
}

}  // namespace vesperin
