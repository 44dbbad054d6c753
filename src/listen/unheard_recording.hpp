// The recording of an utterance whose recognition ran into its time limit,
// kept so that the person's words are recognised with their next utterance
// instead of being lost: a busy recogniser (a host shared by several robots)
// then costs a turn, not what was said in it.
//
// One recording at most is kept, and at most kMaxKeptMs of it (the newest
// audio), so what is carried never grows past what one recognition can take
// with an utterance after it. Each keep has a generation of its own; the
// recognition that heard the kept recording lets go of that generation only,
// so a recording kept meanwhile by another job stays.
//
// Thread-safety: every call takes the object's lock; the jobs of a turn may
// share one object across threads. Nothing throws but for memory.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesperin {

// The most audio kept, in milliseconds: with the quiet gap and the node's
// 10 s listening window, a joined recording stays within whisper's 30 s
// window.
inline constexpr int32_t kMaxKeptMs = 19000;
// The quiet audio put between the kept recording and the next utterance.
inline constexpr int32_t kJoinGapMs = 500;

class UnheardRecording {
 public:
  struct Kept {
    std::vector<int16_t> samples;  // 16 kHz mono
    uint64_t generation = 0;
  };

  // Keeps the newest kMaxKeptMs of `samples` in place of what was kept.
  void keep(std::vector<int16_t> samples);
  // A copy of what is kept; nothing when nothing is.
  std::optional<Kept> peek() const;
  // Lets go of the kept recording when it is still of `generation`.
  void release(uint64_t generation);

 private:
  mutable std::mutex lock;
  std::optional<Kept> kept;
  uint64_t generations = 0;
};

// `kept`, then kJoinGapMs of quiet, then `now`: one recording of both.
std::vector<int16_t> joinedRecording(const std::vector<int16_t>& kept,
                                     const std::vector<int16_t>& now);

// Where the recording joined with `wavPath` is written: beside it, "_joined"
// before its ".wav" (or after its name), so that jobs that recognise
// different recordings at once never share a file.
std::string joinedRecordingPath(const std::string& wavPath);

}  // namespace vesperin
