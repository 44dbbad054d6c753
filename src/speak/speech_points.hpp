// The moments of speech output that a timing recorder (timing_recorder.hpp)
// is told of: those of the turn's way to its first sound, and those of each
// part of a reply.
#pragma once

namespace vesperin {

// The moments of speech output in the order a reply passes them; the turn
// notes the first part's synthesis, the reply's first chunk and its latest
// one. kCount closes the list.
enum class SpeechOutputPoint {
  kPiperStarted,        // just before piper (or its server) is asked
  kPiperEnded,          // piper has been waited for
  kFfmpegStarted,       // just before ffmpeg is started
  kFfmpegEnded,         // ffmpeg has been waited for
  kResampled,           // piper's server's answer resampled in the process (no ffmpeg)
  kWavRead,             // the converted speech is in memory
  kFirstChunkAccepted,  // the robot accepted the reply's first chunk
  kLastChunkSent,       // the robot accepted the reply's latest chunk
  kCount
};

// The points of each part of a reply, noted for every part in the order the
// parts are spoken: a new kSynthesisStarted begins the next part. (The next
// part may be synthesised while the robot plays this one; its points are
// noted once it is said, so they stay in order.) kAudioEnds is the later of
// the part's first chunk accepted and the end of the part before, plus the
// part's length: the robot plays a stream's chunks one after another, so
// the next part's first chunk accepted after it is silence between them.
enum class SpeechPartPoint {
  kSynthesisStarted,    // the part's synthesis begins
  kSynthesisEnded,      // the part's audio is converted and in memory
  kFirstChunkAccepted,  // the robot accepted the part's first chunk
  kAudioEnds,           // when the robot should have played the part to its end
  kCount
};

}  // namespace vesperin
