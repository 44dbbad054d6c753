// The turn engine: one state machine that makes a conversation of what the
// microphone hears (hearing.hpp events) and the jobs that answer it
// (turn_job.hpp). It runs on the turn's thread and is the only one that
// starts, adopts, drops or cancels a job, and the only writer of the chat
// history.
//
// What it does with each event:
//   - a pause inside an utterance (with the early start on) starts a
//     speculative job on the recording so far: recognised and answered, but
//     held back at its gate, its lines unprinted;
//   - speech resuming drops it;
//   - with the eager end on, the quiet going on after the pause takes the
//     turn as ended there when the speculative job's transcript ends a
//     sentence: the job is adopted before the quiet run completes, and a
//     person who then goes on speaking is one who spoke on while the node
//     thinks (the reply dropped unheard, the whole utterance answered at
//     its end), or, once audio was sent, one who interrupted it;
//   - the end of the utterance writes the recording and adopts the
//     speculative job when it worked on the same audio context, or starts a
//     job on the recording;
//   - a person heard while the turn's job runs (with barge-in on): after
//     the robot was sent audio, the job is cancelled and its reply kept in
//     the history as far as it was heard; before, the job is cancelled (or,
//     not yet recognised, let finish its recognition) and the person's words
//     are asked again with what they go on to say.
// A job dropped or cancelled is joined before another one starts, so no two
// jobs ever synthesise or play at once. An adopted early start that heard
// nothing (its recogniser failed or timed out) is followed, once, by a job
// on the final recording.
//
// The history: each job works on a copy of it and hands back the copy; the
// engine takes the copy of a job that became the turn's and answered (also
// when its chat failed, as the person's words were asked), and leaves it
// when the person went on speaking before hearing anything.
//
// Single-threaded: every call on the turn's thread. Jobs report their end
// through jobDescriptor; reap() then finishes what ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chat/chat_history.hpp"
#include "listen/hearing.hpp"
#include "turn/turn_job.hpp"
#include "turn/turn_timing.hpp"

namespace vesperin {

// "Reply interrupted: the person spoke over it", and the line of a person
// who went on speaking before the reply was heard.
inline constexpr const char* kReplyInterruptedLine =
    "Reply interrupted: the person spoke over it\n";
inline constexpr const char* kSpokeOnLine =
    "The person went on speaking: the reply is dropped and asked again with what they say\n";

// A turn that has ended, for its latency line and its trace.
struct TurnReport {
  bool answered = false;  // the reply was spoken whole
  TurnTimes times;
};

struct TurnEngineSetup {
  // The pause that starts a speculative job, in milliseconds; 0: never.
  int32_t earlyStartMs = 0;
  // Whether the quiet after a pause (kQuiet) may end the turn eagerly.
  bool eagerEnd = false;
  // The recogniser's audio context setting (config.hpp): a speculative job
  // is adopted only when the final recording gets the same context.
  int32_t audioContext = 0;
  // Where the recording of an utterance and that of a speculative job go.
  std::string recordingPath;
  std::string earlyRecordingPath;
  // The work of every job.
  JobWork work;
  // Writes a recording; false after its message. Prints "Recorded N
  // seconds" for the utterance's (`announce`).
  std::function<bool(const std::string& path, const std::vector<int16_t>& samples, bool announce)>
      writeRecording;
  // A turn ended (its job ended, or its utterance could not be written).
  std::function<void(const TurnReport& report)> turnEnded;
  // The utterance ended and its work begins: the light shows thinking.
  std::function<void()> thinking;
  // The turn was taken as ended before the quiet run: the recording may stop
  // (when nobody listens through the turn). Optional.
  std::function<void()> endedEarly;
};

class TurnEngine {
 public:
  explicit TurnEngine(TurnEngineSetup setup);
  ~TurnEngine();
  TurnEngine(const TurnEngine&) = delete;
  TurnEngine& operator=(const TurnEngine&) = delete;

  // One event of what the microphone heard.
  void handle(Heard&& event);

  // Readable once a job has ended (a poll beside others); -1 when none could
  // be made (then call reap every few milliseconds).
  int jobDescriptor() const { return wakeFd; }
  // Finishes every job that ended: joins it and, for the turn's, takes its
  // history and reports the turn. Returns true when the engine is idle
  // afterwards.
  bool reap();
  // Waits for the turn's job, if any, and finishes it: the end of a turn
  // when nothing is heard while it runs.
  void finishTurn();

  // No job is the turn's: the node only listens.
  bool idle() const { return turnJob == nullptr; }

  const ChatHistory& history() const { return conversation; }
  // The person's words waiting to be asked with their next utterance.
  const std::string& carried() const { return carriedWords; }

 private:
  void paused(Heard& event);
  void quiet(Heard& event);
  void resumed();
  void ended(Heard& event);
  void personHeard(int64_t atNs);
  // Starts a job; `adopted` makes it the turn's at once.
  std::unique_ptr<TurnJob> startJob(const std::string& path, std::size_t contextSamples,
                                    bool adopted);
  void dropSpeculative();
  // Joins and forgets every job dropped or cancelled and not yet the turn's.
  void reapDropped();
  // The turn's job has ended: takes its result.
  void finishTurnJob();
  void signalEnded();

  const TurnEngineSetup setup;
  ChatHistory conversation;
  std::string carriedWords;
  std::unique_ptr<TurnJob> speculative;
  std::unique_ptr<TurnJob> turnJob;
  std::vector<std::unique_ptr<TurnJob>> dropped;
  // How the turn's job ended: the person spoke over its reply (at
  // interruptedAt), or went on speaking before hearing any of it.
  bool interrupted = false;
  bool spokeOn = false;
  // The utterance under way was taken as ended at its quiet (the eager end);
  // the person spoke on after it, so the utterance's own end asks again.
  bool eagerlyEnded = false;
  bool spokeOnAfterEager = false;
  // The turn's job is an adopted early start, and the final recording's
  // length, for a turn that must go on with it.
  bool adoptedEarly = false;
  std::size_t finalSamples = 0;
  int64_t interruptedAt = kUnmarked;
  // The marks of the utterance being answered, and of its early starts.
  TurnTimeline utterance;
  TurnTimeline pending;
  EarlyStartTimes early;
  // "\nListening..." waits for the turn to end.
  bool listeningLine = false;
  int wakeFd = -1;
};

}  // namespace vesperin
