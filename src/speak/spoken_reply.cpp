#include "speak/spoken_reply.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <utility>
#include <vector>

#include "held_output.hpp"
#include "work_thread.hpp"

namespace vesperin {
namespace {

constexpr const char* kNotInitialized = "TTS is not initialized\n";
constexpr const char* kReplyPrefix = "R1: ";
constexpr int64_t kUnmarkedNs = -1;
constexpr int64_t kNsPerMs = 1000000;

// The turn's points of one synthesis, kept until its part is said.
class KeptPoints final : public TimingRecorder<SpeechOutputPoint> {
 public:
  KeptPoints() { ns.fill(kUnmarkedNs); }
  void record(SpeechOutputPoint point, int64_t at) override {
    ns[static_cast<std::size_t>(point)] = at;
  }
  // Tells `recorder` every point noted here.
  void replayTo(TimingRecorder<SpeechOutputPoint>* recorder) const {
    for (std::size_t i = 0; i < ns.size(); ++i) {
      if (ns[i] != kUnmarkedNs) recordAt(recorder, static_cast<SpeechOutputPoint>(i), ns[i]);
    }
  }

 private:
  std::array<int64_t, static_cast<std::size_t>(SpeechOutputPoint::kCount)> ns{};
};

}  // namespace

// One part's synthesis ahead of its saying.
struct AheadJob {
  explicit AheadJob(std::string partText) : text(std::move(partText)) {}
  const std::string text;
  bool started = false;  // under the lock
  bool done = false;     // under the lock; the fields below are the worker's until then
  bool ok = false;
  std::vector<uint8_t> pcm;
  HeldOutput output;  // what its synthesis printed
  KeptPoints points;
  int64_t startedNs = kUnmarkedNs;
  int64_t endedNs = kUnmarkedNs;
};

// The reply's synthesis thread: the parts foreseen, synthesised in order.
class SynthesisAhead {
 public:
  explicit SynthesisAhead(Synthesiser& replySynthesiser)
      : synthesiser(replySynthesiser), thread([this] { run(); }) {}
  ~SynthesisAhead() {
    {
      const std::lock_guard<std::mutex> guard(lock);
      ending = true;
    }
    changed.notify_all();
    // A synthesis under way for a part that will not be said ends now.
    thread.cancel();
    thread.join();
  }
  SynthesisAhead(const SynthesisAhead&) = delete;
  SynthesisAhead& operator=(const SynthesisAhead&) = delete;

  void foresee(const std::string& text) {
    {
      const std::lock_guard<std::mutex> guard(lock);
      jobs.push_back(std::make_shared<AheadJob>(text));
    }
    changed.notify_all();
  }

  // The synthesis of `text` when it was foreseen; null when it was not, and
  // then nothing synthesises ahead until `resume` (say synthesises the part
  // itself). The parts foreseen before it will not be said: they are
  // dropped.
  std::shared_ptr<AheadJob> find(const std::string& text) {
    std::unique_lock<std::mutex> guard(lock);
    const auto match = std::find_if(jobs.begin(), jobs.end(),
                                    [&text](const auto& job) { return job->text == text; });
    if (match == jobs.end()) {
      jobs.clear();
      paused = true;
      changed.wait(guard, [this] { return !busy; });
      return nullptr;
    }
    jobs.erase(jobs.begin(), match);
    return jobs.front();
  }

  // Waits for the synthesis of `job` (of find) and lets the next begin.
  void wait(const std::shared_ptr<AheadJob>& job) {
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&job] { return job->done; });
      jobs.pop_front();
    }
    changed.notify_all();
  }

  // After a part said without being foreseen: synthesis ahead goes on.
  void resume() {
    {
      const std::lock_guard<std::mutex> guard(lock);
      paused = false;
    }
    changed.notify_all();
  }

 private:
  // The next job to synthesise, when one may start. REQUIRES: the lock.
  std::shared_ptr<AheadJob> next() const {
    if (paused) return nullptr;
    std::size_t ready = 0;
    for (const auto& job : jobs) {
      if (job->done) ++ready;
      if (!job->started) return ready < kPartsAhead ? job : nullptr;
    }
    return nullptr;
  }

  void run() {
    for (;;) {
      std::shared_ptr<AheadJob> job;
      {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return ending || next() != nullptr; });
        if (ending) return;
        job = next();
        job->started = true;
        busy = true;
      }
      {
        const HeldOutputScope held(job->output);
        job->startedNs = monotonicNanoseconds();
        job->ok = synthesiser.toPcm(job->text, job->pcm, &job->points);
        job->endedNs = monotonicNanoseconds();
      }
      {
        const std::lock_guard<std::mutex> guard(lock);
        job->done = true;
        busy = false;
      }
      changed.notify_all();
    }
  }

  Synthesiser& synthesiser;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::shared_ptr<AheadJob>> jobs;  // foreseen and not yet said, in order
  bool busy = false;                           // a synthesis is under way
  bool paused = false;                         // say synthesises a part itself
  bool ending = false;
  WorkThread thread;  // last: it starts on a complete object
};

SpokenReply::SpokenReply(Synthesiser& replySynthesiser, RobotAudio& replyRobot,
                         const TurnStop& replyStop, ReplyObservers replyObservers)
    : synthesiser(replySynthesiser),
      robot(replyRobot),
      stop(replyStop),
      observers(std::move(replyObservers)),
      ahead(std::make_unique<SynthesisAhead>(replySynthesiser)) {}

SpokenReply::~SpokenReply() = default;

void SpokenReply::foresee(const std::string& part) {
  if (!part.empty()) ahead->foresee(part);
}

bool SpokenReply::say(const std::string& part) {
  if (!robot.ready()) {
    std::cerr << kNotInitialized;
    return false;
  }
  if (part.empty()) return true;
  if (stop.requested()) return false;
  // One write, so the line stays whole beside the reply reader's lines.
  std::cout << (kReplyPrefix + part + "\n");
  const bool first = parts++ == 0;
  std::vector<uint8_t> pcm;
  if (const std::shared_ptr<AheadJob> job = ahead->find(part)) {
    // Synthesised ahead: its lines and points take their place now.
    if (first && observers.speaking) observers.speaking();
    ahead->wait(job);
    job->output.passOn();
    recordAt(observers.partTiming, SpeechPartPoint::kSynthesisStarted, job->startedNs);
    if (first) job->points.replayTo(observers.turnTiming);
    if (!job->ok) return false;
    recordAt(observers.partTiming, SpeechPartPoint::kSynthesisEnded, job->endedNs);
    pcm = std::move(job->pcm);
  } else {
    recordNow(observers.partTiming, SpeechPartPoint::kSynthesisStarted);
    const bool synthesised = synthesiser.toPcm(part, pcm, first ? observers.turnTiming : nullptr,
                                               first ? observers.speaking : nullptr);
    ahead->resume();
    if (!synthesised) return false;
    recordNow(observers.partTiming, SpeechPartPoint::kSynthesisEnded);
  }
  if (!playback && observers.mayPlay && !observers.mayPlay()) return false;
  if (!playback) {
    PlaybackIo io = robot.replyIo(stop);
    io.accepted = [this](const std::vector<uint8_t>& chunk, bool firstOfPart) {
      const int64_t now = monotonicNanoseconds();
      if (observers.chunkAccepted) observers.chunkAccepted(chunk, now / 1000000);
      if (!anyAccepted) recordAt(observers.turnTiming, SpeechOutputPoint::kFirstChunkAccepted, now);
      anyAccepted = true;
      partAccepted = true;
      recordAt(observers.turnTiming, SpeechOutputPoint::kLastChunkSent, now);
      if (firstOfPart) {
        partFirstChunkNs = now;
        recordAt(observers.partTiming, SpeechPartPoint::kFirstChunkAccepted, now);
      }
    };
    playback.emplace(std::move(io));
  }
  partAccepted = false;
  partFirstChunkNs = kUnmarkedNs;
  const bool played = playback->play(pcm);
  if (partFirstChunkNs != kUnmarkedNs) {
    // The robot plays a stream's chunks one after another: this part from
    // its first chunk on, or once the part before it has played.
    audioEndsNs = std::max(partFirstChunkNs, audioEndsNs) + audioLengthMs(pcm.size()) * kNsPerMs;
    recordAt(observers.partTiming, SpeechPartPoint::kAudioEnds, audioEndsNs);
  }
  if (partAccepted && observers.partSent) observers.partSent(part);
  return played;
}

void SpokenReply::finish() {
  if (playback) playback->finish();
}

}  // namespace vesperin
