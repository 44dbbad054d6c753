// Chunked playback of PCM on the robot's speaker, as decisions apart from the
// world: how the audio is cut into chunks, how long to wait for the robot to
// finish, and the send-pause-wait sequence with its progress lines. The robot
// client, the clock and the sleeps are handed in, so TextToSpeech::playPcm
// passes the real ones and tests pass their own.
//
// PCM here is 16 kHz mono 16-bit: 32000 bytes are one second of audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vesperin {

// The most bytes one playback request carries: three seconds of audio.
inline constexpr std::size_t kMaxChunkBytes = 96000;
// The pause between two chunks, giving the robot time to take the next one.
inline constexpr int64_t kChunkPauseMs = 1000;
// Added to the remaining audio time, so the robot has surely finished.
inline constexpr int64_t kPlaybackMarginMs = 600;

// The progress lines of a playback, shared by playChunked and StreamPlayback:
// "Sending TTS chunk N: B bytes", "PlayStream returned C", on failure
// "PlayStream failed on chunk N", then "All TTS chunks submitted",
// "Waiting W ms for R1 playback to finish", "TTS playback finished"; after a
// stop "Stop requested: TTS chunks left unsent: K".
inline constexpr const char* kProgressSendingChunk = "Sending TTS chunk ";
inline constexpr const char* kProgressChunkBytes = " bytes\n";
inline constexpr const char* kProgressPlayStreamReturned = "PlayStream returned ";
inline constexpr const char* kProgressPlayStreamFailed = "PlayStream failed on chunk ";
inline constexpr const char* kProgressAllSubmitted = "All TTS chunks submitted\n";
inline constexpr const char* kProgressChunksLeft = "Stop requested: TTS chunks left unsent: ";
inline constexpr const char* kProgressWaiting = "Waiting ";
inline constexpr const char* kProgressWaitingEnd = " ms for R1 playback to finish\n";
inline constexpr const char* kProgressFinished = "TTS playback finished\n";

// The sizes of the chunks `totalBytes` of PCM are sent in, in order: every
// chunk but the last holds kMaxChunkBytes. Empty for 0 bytes.
std::vector<std::size_t> chunkSizes(std::size_t totalBytes);

// The length of `totalBytes` of PCM in whole milliseconds, computed in double
// arithmetic as bytes / 32000.0 * 1000.0 and truncated toward zero; for some
// counts this is one millisecond below the exact quotient.
int64_t audioLengthMs(std::size_t totalBytes);

// How long to wait after the last chunk was accepted: the audio still to be
// played (its length less the `elapsedMs` spent sending, never below 0) plus
// the margin. Never below kPlaybackMarginMs.
int64_t playbackWaitMs(std::size_t totalBytes, int64_t elapsedMs);

// After a stop, the longest wait for audio already handed to the robot: one
// chunk and the margin.
inline constexpr int64_t kStopPlaybackWaitMs = 3000 + kPlaybackMarginMs;

// What a playback needs from the world.
struct PlaybackIo {
  // Sends one chunk; returns the robot's result code, 0 = accepted. May throw.
  std::function<int32_t(const std::vector<uint8_t>& chunk)> playChunk;
  // Sleeps for whole milliseconds; may end early when a stop comes during
  // the sleep (stopped() is then true).
  std::function<void(int64_t ms)> sleepMs;
  // Milliseconds since the playback started.
  std::function<int64_t()> elapsedMs;
  // True once the node is asked to stop. Optional: unset, nothing stops.
  std::function<bool()> stopped;
  // Silences the robot at once after a stop, dropping the audio it still has
  // queued; true when it did. May throw. Optional: unset, or false, a stop
  // waits for the audio already sent instead.
  std::function<bool()> stopPlayback;
};

// Sends `pcm` chunk by chunk with a pause between chunks, announcing each
// chunk and its result on standard output, then waits playbackWaitMs.
// Returns true once the wait is over. Returns false at once, after
// "PlayStream failed on chunk N" on standard error, when a chunk is refused;
// chunks already sent stay sent. Exceptions of `io` pass out unchanged.
// Once stopped, no further chunk is sent (a line on standard output says how
// many were left). When chunks were sent, stopPlayback silences the robot
// and there is no wait ("Stop requested: R1 playback stopped"); with nothing
// sent there is nothing to wait for. Without stopPlayback, or when it fails,
// the wait covers only the audio already sent, at most kStopPlaybackWaitMs
// from the stop on. The result is then true as well.
// REQUIRES: `pcm` is not empty; playChunk, sleepMs and elapsedMs are set.
bool playChunked(const std::vector<uint8_t>& pcm, const PlaybackIo& io);

// The sleep TextToSpeech uses for playback: until a stop it ends at the stop;
// once a stop has been requested it sleeps the whole time, so the audio the
// robot already has can finish.
void sleepForPlayback(int64_t ms);

// Sleeps `ms` milliseconds of real time; a signal does not cut it short, the
// sleep goes on for the time that was left. Nothing for ms <= 0.
void sleepMilliseconds(int64_t ms);

}  // namespace vesperin
