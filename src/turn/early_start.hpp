// The early start (TALVANE_EARLY_START=MS): the turn's work begins at a
// pause of MS inside the utterance, on the recording so far, while the
// recorder goes on listening; it is taken on when the quiet run confirms the
// end, and dropped when the person speaks again first.
//
// EarlyStart runs each start on a thread of its own, inside a Cancellation
// (cancellation.hpp) and with its output held back (held_output.hpp). The
// work it is given (the turn's steps from the recognition on) must keep to
// this: nothing the person would notice (a line, the light, the robot's
// speaker, the chat history) before EarlyTask::pass returns true. pass
// waits until the end of the utterance decides: true when the work is
// adopted, false when it is abandoned (then the work returns at once).
//
// Adoption is sound because of what the quiet after a pause holds: the
// recorder tells of speech resuming, and that abandons the start, so a start
// still under way at the end of the utterance saw a recording that differs
// from the final one only by the quiet datagrams after the pause. The node
// assumes that the recogniser hears a recording and the same recording with
// quiet audio after it alike. Its audio context is fitted to the length the
// recording was foretold to end with; should the final length give another
// context, the start is abandoned and the turn recognises the final
// recording as it would without the setting.
//
// Threads: every operation is called on the turn's thread, which is the
// recording thread. resumed only cancels the start under way; paused first
// joins a start dropped before it, which was cancelled at least a pause
// earlier (its children end at once, or a second later at most), so the
// recorder is never held by work that goes on. Not copyable.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.hpp"
#include "cancellation.hpp"
#include "held_output.hpp"
#include "listen/utterance_detector.hpp"
#include "turn/turn_timing.hpp"

namespace vesperin {

inline constexpr const char* kEarlyStartVariable = "TALVANE_EARLY_START";
// The most starts one utterance gets: a person who pauses often costs a
// dropped request each time.
inline constexpr int kMaxEarlyStartsPerUtterance = 3;
// No start for an utterance that has already gone on this long: long talks
// change the most and cost the most to recognise and answer twice.
inline constexpr int kEarlyStartMaxUtteranceMs = 12000;
// The recording of a start, beside the utterance's own file, so the final
// recording never replaces a file a recogniser may be reading.
inline constexpr const char* kEarlyRecordingPath = "/tmp/vesperin_early.wav";

// The reader of TALVANE_EARLY_START (setting_table.hpp): "off" (in any
// case) gives 0, the setting off; a whole number of milliseconds from 1 to
// below the node's quiet run (kSilenceMs) that number.
std::string readEarlyStart(const std::string& name, const std::string& text, int32_t& pauseMs);

// What one start works on, and where it waits.
class EarlyTask {
 public:
  EarlyTask(std::string path, std::size_t contextSamples)
      : recordingPath(std::move(path)), foretoldSamples(contextSamples) {}

  // The recording so far, as a WAV file.
  const std::string& path() const { return recordingPath; }
  // The length the recording was foretold to end with, for its audio context.
  std::size_t contextSamples() const { return foretoldSamples; }

  // Waits until the end of the utterance decides. True: adopted, the work
  // goes on as the turn's. False: abandoned (or stopped); the work ends.
  bool pass();

  // Decides: pass returns `adopted`. Later calls do nothing.
  void decide(bool adopted);

  // True once decide(true) was called.
  bool adopted() const;

  // Runs `step` once the work is adopted: at once when it already is, else
  // within decide(true), on the deciding thread; never when abandoned. For
  // what the person may notice only once the turn is confirmed (the light).
  void whenAdopted(std::function<void()> step);

 private:
  const std::string recordingPath;
  const std::size_t foretoldSamples;
  mutable std::mutex lock;
  std::condition_variable decided;
  std::optional<bool> verdict;
  std::vector<std::function<void()>> onAdoption;
};

class EarlyStart {
 public:
  // The turn's work on `task`, run on the start's thread (see the contract
  // above). It returns true when it spoke a reply.
  using Work = std::function<bool(EarlyTask& task)>;

  // `audioContext` is the recogniser's setting (config.hpp), to tell
  // whether the final recording gets the context the start used.
  EarlyStart(int32_t pauseMs, int32_t audioContext, Work work);
  ~EarlyStart();
  EarlyStart(const EarlyStart&) = delete;
  EarlyStart& operator=(const EarlyStart&) = delete;

  int32_t pauseMs() const { return pauseLengthMs; }

  // A new utterance is being recorded: the counts start again. REQUIRES: no
  // start under way (the last utterance was adopted and finished, or
  // abandoned).
  void beginUtterance();

  // The recorder's news (PauseWatch, stt.hpp).
  void paused(const UtteranceDetector& detector);
  void resumed();

  // The utterance ended with `samples` samples. Adopts the start under way
  // when there is one and its context is the final recording's: its held
  // output is printed, its task decided true; returns true, and the turn is
  // then the work's (wait for it with finish). Otherwise abandons whatever
  // is under way and returns false.
  bool adopt(std::size_t samples);

  // Abandons whatever is under way: the recording failed or a stop came.
  void abandon();

  // Waits for the adopted work and returns what it returned; false when
  // nothing was adopted.
  bool finish();

  const EarlyStartTimes& marks() const { return utteranceMarks; }

 private:
  struct Start;
  // Cancels the start under way, if any, and decides it false.
  void drop();
  // Joins a dropped start.
  void reap();

  const int32_t pauseLengthMs;
  const int32_t audioContextSetting;
  const Work work;
  std::unique_ptr<Start> current;
  std::unique_ptr<Start> dropped;
  EarlyStartTimes utteranceMarks;
};

}  // namespace vesperin
