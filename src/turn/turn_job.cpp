/*
 * Runs one job on its own thread and settles once whether it may reach the outside. The work waits
 * in pass() until adopt() or drop() sets the verdict; adopt() also releases the held output.
 * Transcript and supersede flag share one mutex, so either recognised() reports the supersession
 * or supersede() finds the text and refuses.
 */
#include "turn/turn_job.hpp"

#include <utility>

#include "work_thread.hpp"

namespace vesperin {

bool JobControl::pass() {
  std::unique_lock<std::mutex> guard(lock);
  decided.wait(guard, [this] { return verdict.has_value(); });
  return *verdict;
}

void JobControl::decide(bool adopted) {
  {
    const std::lock_guard<std::mutex> guard(lock);
    if (verdict) return;
    verdict = adopted;
    if (adopted) {
      // Steps run with `lock` held, so a step must not call back into this JobControl; in exchange
      // none is missed or run twice beside whenAdopted().
      for (const auto& step : onAdoption) step();
    }
    onAdoption.clear();
  }
  decided.notify_all();
}

bool JobControl::adopted() const {
  const std::lock_guard<std::mutex> guard(lock);
  return verdict.value_or(false);
}

void JobControl::whenAdopted(std::function<void()> step) {
  const std::lock_guard<std::mutex> guard(lock);
  if (!verdict) {
    onAdoption.push_back(std::move(step));
  } else if (*verdict) {
    step();
  }
}

bool JobControl::recognised(const std::string& text) {
  const std::lock_guard<std::mutex> guard(lock);
  heardText = text;
  return superseded;
}

bool JobControl::supersede() {
  const std::lock_guard<std::mutex> guard(lock);
  if (heardText) return false;
  superseded = true;
  return true;
}

bool JobControl::isSuperseded() const {
  const std::lock_guard<std::mutex> guard(lock);
  return superseded;
}

std::optional<std::string> JobControl::transcript() const {
  const std::lock_guard<std::mutex> guard(lock);
  return heardText;
}

TurnJob::TurnJob(JobInput input, bool adopted, const JobWork& work, std::function<void()> ended)
    : job(std::move(input)) {
  if (adopted) {
    output.release();
    gate.decide(true);
  }
  thread = std::make_unique<WorkThread>([this, &work, whenEnded = std::move(ended)] {
    {
      const HeldOutputScope held(output);
      // Nothing thrown may end the process from this thread: work that
      // throws (out of memory) has spoken nothing.
      try {
        outcome = work(job, gate);
      } catch (...) {
        outcome = JobResult();
      }
    }
    // Set after the outcome is stored and before the callback, so whoever that wakes already finds
    // ended() true.
    finished = true;
    if (whenEnded) whenEnded();
  });
}

TurnJob::~TurnJob() {
  drop();
  join();
}

void TurnJob::adopt() {
  output.release();
  gate.decide(true);
}

void TurnJob::drop() {
  // An adopted job is left running, so destroying one waits for its work unless cancel() came
  // first.
  if (!gate.adopted()) thread->cancel();
  gate.decide(false);
}

void TurnJob::cancel() { thread->cancel(); }

void TurnJob::join() { thread->join(); }

}  // namespace vesperin
