// The playback of a reply on the robot's speaker, as decisions apart from
// the world: how the audio is cut into chunks, how the chunks are paced, how
// long to wait for the robot to finish, and what a stop does. A reply reaches
// the robot in parts (one when it is spoken whole, one per sentence when it
// is spoken as it is written), all under one stream id; the one engine,
// ReplyPlayback, paces every part and owns the final wait and the stop. The
// robot client, the clock and the sleeps are handed in (PlaybackIo), so the
// node passes the real ones (robot_audio.hpp) and tests pass their own.
//
// PCM here is 16 kHz mono 16-bit: 32000 bytes are one second of audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vesperin {

// The most bytes one playback request carries: three seconds of audio.
inline constexpr std::size_t kMaxChunkBytes = 96000;
// The pause between two chunks, giving the robot time to take the next one.
inline constexpr int64_t kChunkPauseMs = 1000;
// Added to the remaining audio time, so the robot has surely finished.
inline constexpr int64_t kPlaybackMarginMs = 600;

// The progress lines of a playback: "Sending TTS chunk N: B bytes",
// "PlayStream returned C", on failure "PlayStream failed on chunk N", then
// "All TTS chunks submitted", "Waiting W ms for R1 playback to finish",
// "TTS playback finished"; after the process-wide stop (stopRequested())
// "Stop requested: TTS chunks left unsent: K" and, once the robot is
// silenced, "Stop requested: R1 playback stopped"; after the turn alone was
// stopped (its cancellation: a person interrupted the reply) the same with
// "Interrupted: " in place of "Stop requested: ", as the node goes on.
inline constexpr const char* kProgressSendingChunk = "Sending TTS chunk ";
inline constexpr const char* kProgressChunkBytes = " bytes\n";
inline constexpr const char* kProgressPlayStreamReturned = "PlayStream returned ";
inline constexpr const char* kProgressPlayStreamFailed = "PlayStream failed on chunk ";
inline constexpr const char* kProgressAllSubmitted = "All TTS chunks submitted\n";
inline constexpr const char* kProgressChunksLeft = "Stop requested: TTS chunks left unsent: ";
inline constexpr const char* kProgressPlaybackStopped = "Stop requested: R1 playback stopped\n";
inline constexpr const char* kProgressInterruptedChunksLeft =
    "Interrupted: TTS chunks left unsent: ";
inline constexpr const char* kProgressInterruptedPlaybackStopped =
    "Interrupted: R1 playback stopped\n";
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
  // Milliseconds since the reply's first chunk was about to be sent.
  std::function<int64_t()> elapsedMs;
  // True once the reply is to end. Optional: unset, nothing stops.
  std::function<bool()> stopped;
  // Silences the robot at once after a stop, dropping the audio it still has
  // queued; true when it did. May throw. Optional: unset, or false, a stop
  // waits for the audio already sent instead.
  std::function<bool()> stopPlayback;
  // Told after every chunk the robot accepted, with the chunk's PCM;
  // `firstOfPart` for the first chunk of a part. Optional.
  std::function<void(const std::vector<uint8_t>& chunk, bool firstOfPart)> accepted;
};

// One reply's playback: its parts in order, each cut into chunks of at most
// kMaxChunkBytes, at least kChunkPauseMs between any two chunks of the reply
// unless the robot would run out of audio sooner (a part shorter than the
// pause: the next chunk is sent as the robot's audio ends, so no silence
// comes between parts that are ready), the chunks numbered across the
// reply, and at the end one wait until the robot should have played
// everything it accepted.
//
// The robot plays a stream's chunks one after another; when a part comes
// after the robot ran out of audio, it starts again at once. The playback
// keeps that clock: a part's audio begins at the later of the moment its
// first chunk is sent (0 for the first part: the reply's clock starts there)
// and the end of the audio before it. A reply of one part therefore waits
// playbackWaitMs of its bytes and the time spent sending them.
//
// A stop (io.stopped) sends no further chunk and no pause follows it: a line
// says how many chunks of the part were left. finish then silences the robot
// with io.stopPlayback and does not wait ("Stop requested: R1 playback
// stopped"); with nothing sent there is nothing to silence. Without
// stopPlayback, or when it fails, the wait covers only the audio already
// sent, at most kStopPlaybackWaitMs from the stop on. A stop that comes
// during the final wait silences the robot the same way.
//
// Not thread-safe; not copyable. Exceptions of `io` pass out unchanged; the
// playback is then over, and finish is not to be called.
class ReplyPlayback {
 public:
  // REQUIRES: playChunk, sleepMs and elapsedMs are set.
  explicit ReplyPlayback(PlaybackIo playbackIo) : io(std::move(playbackIo)) {}
  ReplyPlayback(const ReplyPlayback&) = delete;
  ReplyPlayback& operator=(const ReplyPlayback&) = delete;

  // Sends `pcm` as the next part, announcing each chunk and its result on
  // standard output. Returns true when every chunk was accepted, and when a
  // stop left the rest unsent (then, and for every later part, nothing more
  // is sent). Returns false at once, after "PlayStream failed on chunk N" on
  // standard error, when the robot refuses a chunk: chunks already sent stay
  // sent, later parts are refused too and finish does nothing. An empty
  // `pcm` sends nothing.
  bool play(const std::vector<uint8_t>& pcm);

  // The end of the reply: "All TTS chunks submitted" unless a stop cut a
  // part, then the wait for the robot (or the stop's silencing, see above),
  // and "TTS playback finished". Nothing at all when no part was played or
  // a chunk was refused.
  void finish();

 private:
  bool stopped() const { return io.stopped && io.stopped(); }
  // After a stop: silences the robot where it can, with its lines; false
  // when it cannot.
  bool silenced();

  PlaybackIo io;
  bool begun = false;    // a part was handed over
  bool cut = false;      // a stop left chunks unsent
  bool failed = false;   // the robot refused a chunk
  std::size_t sent = 0;  // the chunks the robot accepted
  int64_t lastChunkMs = 0;
  int64_t audioEndMs = 0;  // when the robot should have played all it accepted
};

// Sleeps `ms` milliseconds of real time; a signal does not cut it short, the
// sleep goes on for the time that was left. Nothing for ms <= 0.
void sleepMilliseconds(int64_t ms);

}  // namespace vesperin
