// One piece of a turn's work: the recording recognised, the reply asked for
// and spoken, on a thread of its own. The turn engine (turn_engine.hpp)
// starts one when a person ends an utterance, or speculatively at a pause
// inside it, and owns it until it has ended.
//
// A job runs on a WorkThread (work_thread.hpp) under a cancellation of its
// own: the node's stop and the engine's cancel reach every thread it starts,
// the reply reader included. Its output is held (held_output.hpp) until the
// job is adopted as the turn's, on every thread it starts; a job dropped
// before that prints nothing, ever. Its gate (JobControl::pass) decides
// whether it may reach the robot: a speculative job waits there, with its
// first audio ready, until it is adopted or dropped.
//
// The job works on a copy of the chat history and hands back the copy; the
// engine decides whether it becomes the conversation's. What the engine must
// know while the job runs (its transcript, whether the robot was sent audio)
// is in JobControl, safe to read from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chat/chat_history.hpp"
#include "held_output.hpp"
#include "turn/turn_timing.hpp"

namespace vesperin {

class WorkThread;

// What a job works on.
struct JobInput {
  std::string wavPath;             // the recording
  std::size_t contextSamples = 0;  // its audio context is fitted to this length
  std::string carried;             // the person's words from before, asked with these
  ChatHistory history;             // the conversation so far (a copy)
};

// What a job hands back once it has ended.
struct JobResult {
  std::string text;      // what is asked: the carried words and the transcript
  bool chatted = false;  // a chat was made: `history` holds its change
  ChatHistory history;   // the copy after the chat
  bool spoken = false;   // the reply was spoken whole
  std::string heard;     // the parts the robot was sent audio of
  TurnTimes times;       // the job's own timeline
};

// Between the engine and a running job; every call is thread-safe.
class JobControl {
 public:
  // The job: waits until the engine decides. True: adopted, the job may
  // reach the robot; false: dropped, the job ends.
  bool pass();
  // The engine: decides once; later calls do nothing.
  void decide(bool adopted);
  bool adopted() const;
  // Runs `step` once adopted: at once when it already is, else within
  // decide(true) on the deciding thread; never when dropped.
  void whenAdopted(std::function<void()> step);

  // The job: its transcript is known (empty when nothing was heard).
  // Returns true when the engine superseded the job before: it then asks
  // for no reply. One step with supersede, so the two never cross.
  bool recognised(const std::string& text);
  std::optional<std::string> transcript() const;
  // The job: the robot accepted audio of the reply.
  void audioSent() { sent = true; }
  bool sentAudio() const { return sent; }
  // The engine: the person went on speaking before the job was recognised;
  // it ends once it knows what they said, without asking for a reply.
  // False when the job was recognised already (it is then to be
  // cancelled).
  bool supersede();
  bool isSuperseded() const;

 private:
  mutable std::mutex lock;
  std::condition_variable decided;
  std::optional<bool> verdict;
  std::vector<std::function<void()>> onAdoption;
  std::optional<std::string> heardText;
  std::atomic<bool> sent{false};
  bool superseded = false;
};

// The work itself: run on the job's thread; it returns what it did.
using JobWork = std::function<JobResult(const JobInput& input, JobControl& control)>;

class TurnJob {
 public:
  // Starts `work` on `input`. An `adopted` job is the turn's from the start:
  // its output passes at once and its gate is open. `ended` is called on
  // the job's thread as it ends. `work` must outlive the job.
  TurnJob(JobInput input, bool adopted, const JobWork& work, std::function<void()> ended);
  ~TurnJob();
  TurnJob(const TurnJob&) = delete;
  TurnJob& operator=(const TurnJob&) = delete;

  JobControl& control() { return gate; }
  const JobInput& input() const { return job; }

  // The job becomes the turn's: what it held is printed, its gate opens.
  void adopt();
  // Drops a speculative job: cancelled, its gate closed, its output never
  // printed.
  void drop();
  // Cancels the job's work where it stands (an interruption).
  void cancel();

  bool ended() const { return finished; }
  // Waits for the job's thread. Later calls return at once.
  void join();
  // REQUIRES: join() returned.
  const JobResult& result() const { return outcome; }

 private:
  const JobInput job;
  JobControl gate;
  HeldOutput output;
  JobResult outcome;
  std::atomic<bool> finished{false};
  std::unique_ptr<WorkThread> thread;
};

}  // namespace vesperin
