#include "turn/early_start.hpp"

#include <sstream>
#include <utility>
#include <vector>

#include "base/timing_recorder.hpp"
#include "fresh_file.hpp"
#include "listen/audio_context.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

constexpr const char* kTakes = "off or a pause in milliseconds from 1 to ";
constexpr const char* kBelowQuietRun = " (below the quiet run)";

// Writes the recording so far for a start. A recording that cannot be
// written gets no start; the turn then goes on as it would without one.
bool writeEarlyRecording(const std::vector<int16_t>& samples) {
  std::ostringstream wav(std::ios::binary);
  writeWavPcm16(wav, samples);
  return writeFreshFile(kEarlyRecordingPath, wav.str());
}

}  // namespace

std::string readEarlyStart(const std::string& name, const std::string& text, int32_t& pauseMs) {
  bool off = false;
  if (readOnOff(name, text, off).empty() && !off) {
    pauseMs = 0;
    return "";
  }
  const std::optional<int64_t> number = readWholeNumber(text, 1, kSilenceMs - 1);
  if (!number) return refusal(name, kTakes + std::to_string(kSilenceMs - 1) + kBelowQuietRun, text);
  pauseMs = static_cast<int32_t>(*number);
  return "";
}

bool EarlyTask::pass() {
  std::unique_lock<std::mutex> guard(lock);
  decided.wait(guard, [this] { return verdict.has_value(); });
  return *verdict;
}

void EarlyTask::decide(bool adopted) {
  {
    const std::lock_guard<std::mutex> guard(lock);
    if (verdict) return;
    verdict = adopted;
    if (adopted) {
      for (const auto& step : onAdoption) step();
    }
    onAdoption.clear();
  }
  decided.notify_all();
}

void EarlyTask::whenAdopted(std::function<void()> step) {
  const std::lock_guard<std::mutex> guard(lock);
  if (!verdict) {
    onAdoption.push_back(std::move(step));
  } else if (*verdict) {
    step();
  }
}

bool EarlyTask::adopted() const {
  const std::lock_guard<std::mutex> guard(lock);
  return verdict.value_or(false);
}

// One start: its thread, what it works on, its cancellation and its held
// output. The thread is joined before the rest goes.
struct EarlyStart::Start {
  Start(std::size_t contextSamples, const Work& work) : task(kEarlyRecordingPath, contextSamples) {
    thread = std::thread([this, &work] {
      const CancellationScope cancelled(cancellation);
      const HeldOutputScope held(output);
      // Nothing thrown may end the process from this thread: work that
      // throws (out of memory) has spoken nothing.
      try {
        spoke = work(task);
      } catch (...) {
        spoke = false;
      }
    });
  }
  ~Start() {
    if (thread.joinable()) thread.join();
  }

  void abandon() {
    cancellation.cancel();
    task.decide(false);
  }

  EarlyTask task;
  Cancellation cancellation;
  HeldOutput output;
  bool spoke = false;  // written by the thread, read once it is joined
  std::thread thread;
};

EarlyStart::EarlyStart(int32_t pauseMs, int32_t audioContext, Work turnWork)
    : pauseLengthMs(pauseMs), audioContextSetting(audioContext), work(std::move(turnWork)) {}

EarlyStart::~EarlyStart() {
  drop();
  reap();
}

void EarlyStart::beginUtterance() {
  drop();
  reap();
  current.reset();
  utteranceMarks = EarlyStartTimes();
}

void EarlyStart::paused(const UtteranceDetector& detector) {
  if (utteranceMarks.starts >= kMaxEarlyStartsPerUtterance) return;
  if (detector.speechMs() > kEarlyStartMaxUtteranceMs) return;
  drop();
  // The start dropped before this pause was cancelled at least a pause ago;
  // its children have ended by now, or end within their grace.
  reap();
  if (!writeEarlyRecording(detector.recording())) return;
  ++utteranceMarks.starts;
  utteranceMarks.lastStartNs = monotonicNanoseconds();
  current = std::make_unique<Start>(detector.samplesAtQuietEnd(), work);
}

void EarlyStart::resumed() { drop(); }

void EarlyStart::drop() {
  if (!current) return;
  current->abandon();
  ++utteranceMarks.abandoned;
  utteranceMarks.abandonedNs = monotonicNanoseconds();
  reap();
  dropped = std::move(current);
}

void EarlyStart::reap() { dropped.reset(); }

bool EarlyStart::adopt(std::size_t samples) {
  if (!current) return false;
  const bool sameContext = audioContextFor(audioContextSetting, current->task.contextSamples()) ==
                           audioContextFor(audioContextSetting, samples);
  if (!sameContext) {
    drop();
    reap();
    return false;
  }
  utteranceMarks.adoptedNs = monotonicNanoseconds();
  current->output.release();
  current->task.decide(true);
  return true;
}

void EarlyStart::abandon() {
  drop();
  reap();
}

bool EarlyStart::finish() {
  if (!current || !current->task.adopted()) return false;
  current->thread.join();
  const bool spoke = current->spoke;
  current.reset();
  return spoke;
}

}  // namespace vesperin
