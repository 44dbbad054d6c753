// Playback of one reply that reaches the robot in parts (one per sentence,
// each as soon as it is synthesised) under one stream id, paced as one
// playback: chunks of at most kMaxChunkBytes, at least kChunkPauseMs between
// any two chunks of the stream, and at the end one wait until the robot
// should have played everything it accepted.
//
// The robot plays a stream's chunks one after another; when a part comes
// after the robot ran out of audio, it starts again at once. The playback
// keeps that clock: each accepted chunk ends its audio length after the
// later of its acceptance and the end of the audio before it.
//
// A StreamPlayback is a decision core over the world handed in (playback.hpp's
// PlaybackIo); it prints the same progress lines as playChunked, the chunks
// numbered across the stream. Not thread-safe; not copyable. REQUIRES: `io`
// outlives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "playback.hpp"

namespace vesperin {

class StreamPlayback {
 public:
  explicit StreamPlayback(const PlaybackIo& playbackIo) : io(playbackIo) {}
  StreamPlayback(const StreamPlayback&) = delete;
  StreamPlayback& operator=(const StreamPlayback&) = delete;

  // Sends `pcm` as the next part. Returns true when every chunk was
  // accepted, or when a stop request left the rest unsent (a line says how
  // many chunks of the part); false at once, after "PlayStream failed on
  // chunk N" on standard error, when the robot refuses one. Exceptions of
  // `io` pass out. An empty `pcm` sends nothing.
  bool play(const std::vector<uint8_t>& pcm);

  // The wait at the end of the reply, with playChunked's lines; after a stop
  // at most kStopPlaybackWaitMs from the stop on. Nothing when no chunk was
  // accepted.
  void finish();

  // The chunks the robot accepted so far.
  std::size_t chunksAccepted() const { return accepted; }

 private:
  const PlaybackIo& io;
  std::size_t accepted = 0;
  int64_t lastChunkMs = 0;  // when the last chunk was sent, on io.elapsedMs
  int64_t playEndMs = 0;    // when the robot should have played all it accepted
};

}  // namespace vesperin
