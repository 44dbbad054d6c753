// The turn engine driven by scripted events against fake jobs: the early
// start (a speculative job adopted or dropped, its held lines printed or
// never), the join of a job let go before the next one starts, a person
// heard over the turn's job, the history each job sees and the one the
// engine keeps, and the lines printed on the way. No recogniser, chat or
// robot: each fake job walks the steps of a turn and stops where the test
// holds it; every wait gives up after kBound and fails the test.
#include "turn/turn_engine.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/config.hpp"
#include "cancellation.hpp"
#include "held_output.hpp"

namespace vesperin {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kBound{5};

constexpr std::size_t kSecond = 16000;  // samples
constexpr const char* kEarlyPath = "early-start.wav";
constexpr const char* kFinalPath = "utterance.wav";
constexpr int64_t kOverNs = 777;  // when the person was heard over the turn's job
constexpr const char* kTurnEndedLine = "[turn ended]\n";

// The steps of a fake job, in order. A job held at a step waits there for
// the test, or (but at kEnd) for its cancellation.
enum class Step {
  kRecognise,  // its transcript not yet known
  kChat,       // recognised, not yet chatted
  kGate,       // its reply ready and its line printed; it asks to pass the gate
  kSpeak,      // the robot was sent the reply's first part
  kEnd,        // about to end: held, it ends slowly
};

struct Script {
  std::string words;      // its transcript
  std::string reply;      // the chat's reply
  std::string firstPart;  // what of it the robot is sent first
  bool failChat = false;  // the chat fails after the person's words are added
  std::set<Step> holds;
};

// What the test sees of a job.
struct Seen {
  bool began = false;
  bool ended = false;
  JobInput input;
  std::vector<std::size_t> runningAtStart;  // the jobs begun and not ended when it began
  std::set<Step> reached;
  std::optional<bool> passed;  // what its gate said
  bool cancelled = false;      // it ended cancelled
  bool superseded = false;     // it found itself superseded once recognised
  bool timedOut = false;       // it waited in vain for the test
};

std::string replyLine(std::size_t job) { return "job " + std::to_string(job) + " replies\n"; }

std::string text(const std::vector<ChatMessage>& messages) {
  std::string all;
  for (const ChatMessage& message : messages) all += message.role + ": " + message.content + "\n";
  return all;
}

std::string exchangeOf(std::size_t job, const std::string& carried = "") {
  const std::string words = "words " + std::to_string(job);
  return "user: " + (carried.empty() ? words : carried + " " + words) + "\nassistant: Reply " +
         std::to_string(job) + ". And more.\n";
}

// The jobs in the order they begin; job N runs the script set for N
// (by default it hears "words N" and replies "Reply N. And more.").
class FakeJobs {
 public:
  FakeJobs() = default;
  FakeJobs(const FakeJobs&) = delete;
  FakeJobs& operator=(const FakeJobs&) = delete;
  ~FakeJobs() {
    for (Record& record : records) {
      if (record.wake >= 0) ::close(record.wake);
    }
  }

  void hold(std::size_t job, std::set<Step> steps) {
    const std::lock_guard<std::mutex> guard(lock);
    slot(job).script.holds = std::move(steps);
  }
  void words(std::size_t job, std::string heard) {
    const std::lock_guard<std::mutex> guard(lock);
    slot(job).script.words = std::move(heard);
  }
  void failChat(std::size_t job) {
    const std::lock_guard<std::mutex> guard(lock);
    slot(job).script.failChat = true;
  }

  // The work of every job: a turn's steps, as the node's work takes them.
  JobResult run(const JobInput& input, JobControl& control) {
    std::size_t job = 0;
    Script script;
    {
      const std::lock_guard<std::mutex> guard(lock);
      job = begun++;
      Record& record = slot(job);
      for (std::size_t other = 0; other < records.size(); ++other) {
        if (other != job && records[other].seen.began && !records[other].seen.ended) {
          record.seen.runningAtStart.push_back(other);
        }
      }
      record.seen.began = true;
      record.seen.input = input;
      script = record.script;
      changed.notify_all();
    }
    JobResult result;
    [&] {
      if (!at(job, Step::kRecognise)) return;
      control.recognised(script.words);
      result.text = input.carried;
      if (!script.words.empty()) result.text += (result.text.empty() ? "" : " ") + script.words;
      if (control.isSuperseded()) {
        note(job, [](Seen& seen) { seen.superseded = true; });
        return;
      }
      if (result.text.empty() || !at(job, Step::kChat)) return;
      result.chatted = true;
      result.history = input.history;
      result.history.add({"user", result.text});
      if (script.failChat) return;
      result.history.add({"assistant", script.reply});
      // Held until the job is adopted; never printed when it is dropped.
      std::cout << replyLine(job);
      at(job, Step::kGate);
      const bool passed = control.pass();
      note(job, [passed](Seen& seen) { seen.passed = passed; });
      // A job cancelled at its gate sends the robot nothing, as the
      // playback asks the stop before every chunk.
      if (!passed || cancelledHere()) return;
      control.audioSent();
      result.heard = script.firstPart;
      if (!at(job, Step::kSpeak)) return;
      result.heard = script.reply;
      result.spoken = true;
    }();
    const bool cancelled = cancelledHere();
    note(job, [cancelled](Seen& seen) { seen.cancelled = cancelled; });
    at(job, Step::kEnd, false);
    note(job, [](Seen& seen) { seen.ended = true; });
    return result;
  }

  // Waits until `job` has reached `step`.
  bool waitAt(std::size_t job, Step step) {
    std::unique_lock<std::mutex> guard(lock);
    const bool reached =
        changed.wait_for(guard, kBound, [&] { return slot(job).seen.reached.count(step) > 0; });
    if (!reached) ADD_FAILURE() << "job " << job << " never reached step " << int(step);
    return reached;
  }
  bool waitBegan(std::size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    const bool all = changed.wait_for(guard, kBound, [&] { return begun >= count; });
    if (!all) ADD_FAILURE() << begun << " jobs began, not " << count;
    return all;
  }
  void release(std::size_t job, Step step) {
    const std::lock_guard<std::mutex> guard(lock);
    Record& record = slot(job);
    record.released.insert(step);
    wake(record);
  }
  // Every hold lets go, now and from now on.
  void releaseAll() {
    const std::lock_guard<std::mutex> guard(lock);
    everything = true;
    for (Record& record : records) wake(record);
  }

  Seen seen(std::size_t job) {
    const std::lock_guard<std::mutex> guard(lock);
    return slot(job).seen;
  }
  std::size_t began() {
    const std::lock_guard<std::mutex> guard(lock);
    return begun;
  }
  bool anyTimedOut() {
    const std::lock_guard<std::mutex> guard(lock);
    for (const Record& record : records) {
      if (record.seen.timedOut) return true;
    }
    return false;
  }

 private:
  struct Record {
    Script script;
    Seen seen;
    std::set<Step> released;
    int wake = -1;  // readable when the test let go of a hold
  };

  // REQUIRES: lock held.
  Record& slot(std::size_t job) {
    while (records.size() <= job) {
      const std::string number = std::to_string(records.size());
      records.emplace_back();
      Record& record = records.back();
      record.script.words = "words " + number;
      record.script.reply = "Reply " + number + ". And more.";
      record.script.firstPart = "Reply " + number + ".";
      record.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    return records[job];
  }

  static void wake(const Record& record) {
    const uint64_t one = 1;
    const ssize_t ignored = ::write(record.wake, &one, sizeof one);
    (void)ignored;
  }

  template <typename Change>
  void note(std::size_t job, Change change) {
    const std::lock_guard<std::mutex> guard(lock);
    change(slot(job).seen);
    changed.notify_all();
  }

  // Marks `step` reached and, where the script holds the job there, waits
  // for the test's release or (when `cancellable`) the job's cancellation.
  // False when the job is cancelled.
  bool at(std::size_t job, Step step, bool cancellable = true) {
    int wakeFd = -1;
    {
      const std::lock_guard<std::mutex> guard(lock);
      Record& record = slot(job);
      record.seen.reached.insert(step);
      changed.notify_all();
      if (record.script.holds.count(step) == 0) return !cancelledHere();
      wakeFd = record.wake;
    }
    const Cancellation* own = currentCancellation();
    const Clock::time_point deadline = Clock::now() + kBound;
    for (;;) {
      {
        const std::lock_guard<std::mutex> guard(lock);
        if (everything || slot(job).released.count(step) > 0) break;
      }
      if (cancellable && cancelledHere()) break;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        note(job, [](Seen& seen) { seen.timedOut = true; });
        break;
      }
      pollfd fds[2] = {{wakeFd, POLLIN, 0}, {own ? own->descriptor() : -1, POLLIN, 0}};
      poll(fds, cancellable ? 2 : 1, static_cast<int>(left));
      uint64_t count = 0;
      const ssize_t ignored = ::read(wakeFd, &count, sizeof count);
      (void)ignored;
    }
    return !cancelledHere();
  }

  std::mutex lock;
  std::condition_variable changed;
  std::deque<Record> records;
  std::size_t begun = 0;
  bool everything = false;
};

struct Write {
  std::string path;
  std::size_t samples = 0;
  bool announce = false;
};

// An engine whose jobs are FakeJobs, whose recordings are only noted, and
// whose turns are collected (each also printing kTurnEndedLine, so the
// lines after a turn's end can be told from those before).
class Rig {
 public:
  Rig(int32_t earlyStartMs, int32_t audioContext, bool eagerEnd = false) {
    installOutputHolding();
    TurnEngineSetup setup;
    setup.earlyStartMs = earlyStartMs;
    setup.eagerEnd = eagerEnd;
    setup.endedEarly = [this] { ++endedEarly; };
    setup.audioContext = audioContext;
    setup.recordingPath = kFinalPath;
    setup.earlyRecordingPath = kEarlyPath;
    setup.work = [this](const JobInput& input, JobControl& control) {
      return jobs.run(input, control);
    };
    setup.writeRecording = [this](const std::string& path, const std::vector<int16_t>& samples,
                                  bool announce) {
      writes.push_back({path, samples.size(), announce});
      return path != failing;
    };
    setup.turnEnded = [this](const TurnReport& report) {
      reports.push_back(report);
      std::cout << kTurnEndedLine;
    };
    setup.thinking = [this] { ++thinking; };
    engine = std::make_unique<TurnEngine>(std::move(setup));
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  ~Rig() { close(); }

  // Ends the engine: every job joined.
  void close() {
    if (!engine) return;
    jobs.releaseAll();
    engine.reset();
    EXPECT_FALSE(jobs.anyTimedOut()) << "a fake job waited in vain for the test";
  }

  void send(Heard event) { engine->handle(std::move(event)); }

  // Reaps, as the turn loop does on the job descriptor, until the turn's job
  // has been finished.
  bool reapTurn() {
    if (engine->idle()) return true;
    for (int round = 0; round < 16; ++round) {
      pollfd fd{engine->jobDescriptor(), POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) <= 0) {
        ADD_FAILURE() << "no job ended";
        return false;
      }
      if (engine->reap()) return true;
    }
    ADD_FAILURE() << "the turn's job was never finished";
    return false;
  }

  std::string history() const { return text(engine->history().messages()); }

  FakeJobs jobs;
  std::vector<Write> writes;
  std::string failing;  // the path whose write fails
  std::vector<TurnReport> reports;
  int thinking = 0;
  int endedEarly = 0;
  std::unique_ptr<TurnEngine> engine;
};

Heard pause(std::size_t samples, std::size_t contextSamples, int speechMs = 1000) {
  Heard event;
  event.kind = HeardKind::kPause;
  event.recording.assign(samples, 0);
  event.contextSamples = contextSamples;
  event.speechMs = speechMs;
  return event;
}

Heard endOf(std::size_t samples, int64_t atNs = 100) {
  Heard event;
  event.kind = HeardKind::kEnd;
  event.recording.assign(samples, 0);
  event.atNs = atNs;
  event.lastLoudNs = atNs;
  return event;
}

Heard heard(HeardKind kind, int64_t atNs = 0) {
  Heard event;
  event.kind = kind;
  event.atNs = atNs;
  return event;
}

// One utterance and the jobs it makes. With the audio context fitted
// (kAudioContextAuto), 1.5 s and 2.5 s of recording get different contexts.
struct UtteranceCase {
  const char* name;
  int32_t earlyStartMs;
  int32_t audioContext;
  std::vector<Heard> events;
  const char* writes;  // the recordings written, in order: 'e' a start's, 'f' the utterance's
  char failing;        // the one whose write fails ('e', 'f'), or 0
  // The jobs in the order they began: 'e'/'f' on a start's or the
  // utterance's recording; upper case the turn's, its line printed; lower
  // case dropped, its line never printed.
  const char* jobs;
};

TEST(TurnEngine, EarlyStartAdoptedOrDropped) {
  const int32_t fitted = kAudioContextAuto;
  const int32_t off = kAudioContextOff;
  const Heard resume = heard(HeardKind::kResume);
  const Heard early = pause(kSecond, kSecond * 3 / 2);
  const Heard end = endOf(kSecond * 3 / 2);
  const Heard longer = endOf(kSecond * 5 / 2);
  const Heard lastPause = pause(2 * kSecond, kSecond * 5 / 2);
  const std::vector<UtteranceCase> cases = {
      {"a start adopted at the end", 300, fitted, {early, end}, "ef", 0, "E"},
      {"adopted with the context off", 300, off, {early, longer}, "ef", 0, "E"},
      {"dropped when speech resumes", 300, fitted, {early, resume, end}, "ef", 0, "eF"},
      {"dropped for another context", 300, fitted, {early, longer}, "ef", 0, "eF"},
      {"the next start adopted", 300, fitted, {early, resume, lastPause, longer}, "eef", 0, "eE"},
      {"three starts at most",
       300,
       fitted,
       {early, resume, early, resume, early, resume, lastPause, longer},
       "eeef",
       0,
       "eeeF"},
      {"three more after a window without speech",
       300,
       fitted,
       {early, resume, early, resume, early, heard(HeardKind::kNoSpeech), lastPause, longer},
       "eeeef",
       0,
       "eeeE"},
      {"a start at 12 s of speech",
       300,
       fitted,
       {pause(kSecond, kSecond, 12000), endOf(kSecond)},
       "ef",
       0,
       "E"},
      {"none beyond 12 s",
       300,
       fitted,
       {pause(kSecond, kSecond, 12001), endOf(kSecond)},
       "f",
       0,
       "F"},
      {"none with the early start off", 0, fitted, {early, end}, "f", 0, "F"},
      {"a start's recording not written", 300, fitted, {early, end}, "ef", 'e', "F"},
      {"the utterance's recording not written", 300, fitted, {end}, "f", 'f', ""},
      {"not written while a start runs", 300, fitted, {early, end}, "ef", 'f', "e"},
  };
  for (const UtteranceCase& row : cases) {
    SCOPED_TRACE(row.name);
    Rig rig(row.earlyStartMs, row.audioContext);
    rig.failing = row.failing == 'e' ? kEarlyPath : row.failing == 'f' ? kFinalPath : "";
    testing::internal::CaptureStdout();
    std::size_t started = 0;
    std::size_t finalSamples = 0;
    bool going = true;
    for (const Heard& event : row.events) {
      if (event.kind == HeardKind::kEnd) finalSamples = event.recording.size();
      const std::size_t written = rig.writes.size();
      rig.send(Heard(event));
      // A start is let reach its gate, its line printed and held, before
      // the next event comes.
      if (event.kind == HeardKind::kPause && rig.writes.size() > written &&
          rig.writes.back().path != rig.failing) {
        going = rig.jobs.waitAt(started++, Step::kGate);
        if (!going) break;
      }
    }
    if (going) {
      EXPECT_TRUE(rig.reapTurn());
    }
    const std::string history = rig.history();
    rig.close();
    const std::string output = testing::internal::GetCapturedStdout();

    std::string writes;
    for (const Write& write : rig.writes) {
      writes += write.path == kEarlyPath ? 'e' : 'f';
      EXPECT_EQ(write.announce, write.path == kFinalPath) << write.path;
      if (write.path == kFinalPath) {
        EXPECT_EQ(write.samples, finalSamples);
      }
    }
    EXPECT_EQ(writes, row.writes);
    std::string jobs;
    std::optional<std::size_t> turn;
    for (std::size_t job = 0; job < rig.jobs.began(); ++job) {
      const Seen seen = rig.jobs.seen(job);
      const bool printed = output.find(replyLine(job)) != std::string::npos;
      const char path = seen.input.wavPath == kEarlyPath ? 'e' : 'f';
      jobs += printed ? static_cast<char>(std::toupper(path)) : path;
      // The turn's job passed its gate; a dropped one was cancelled there.
      EXPECT_EQ(seen.passed, std::optional<bool>(printed)) << "job " << job;
      EXPECT_EQ(seen.cancelled, !printed) << "job " << job;
      if (printed) turn = job;
      if (printed && path == 'f') {
        EXPECT_EQ(seen.input.contextSamples, finalSamples);
      }
    }
    EXPECT_EQ(jobs, row.jobs);
    // Only the turn's job's copy of the history became the conversation's.
    EXPECT_EQ(history, turn ? exchangeOf(*turn) : "");
    ASSERT_EQ(rig.reports.size(), 1u);
    EXPECT_EQ(rig.reports[0].answered, turn.has_value());
    EXPECT_EQ(rig.thinking, row.failing == 'f' ? 0 : 1);
  }
}

// True while thread `tid` of this process sleeps, as in a join.
bool asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t name = line.rfind(')');
  return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
}

// A job let go (dropped or cancelled) that takes a while to end, and the
// event that starts the next job: the next job begins only after it ended,
// so two jobs never synthesise or play at once.
struct LetGoCase {
  const char* name;
  Step heldAt;  // where the first job stands when the events after the first come
  std::vector<Heard> events;
};

TEST(TurnEngine, JobLetGoIsJoinedBeforeTheNextStarts) {
  const Heard early = pause(kSecond, kSecond * 3 / 2);
  const std::vector<LetGoCase> cases = {
      {"speech resumed, then a pause",
       Step::kGate,
       {early, heard(HeardKind::kResume), pause(2 * kSecond, kSecond * 5 / 2)}},
      {"speech resumed, then the end",
       Step::kGate,
       {early, heard(HeardKind::kResume), endOf(kSecond * 3 / 2)}},
      {"another context at the end", Step::kGate, {early, endOf(kSecond * 5 / 2)}},
      {"the end after the reply was interrupted",
       Step::kSpeak,
       {endOf(kSecond), heard(HeardKind::kPerson, kOverNs), endOf(kSecond)}},
      {"the end over a recognised job", Step::kChat, {endOf(kSecond), endOf(kSecond)}},
  };
  for (const LetGoCase& row : cases) {
    SCOPED_TRACE(row.name);
    Rig rig(300, kAudioContextAuto);
    std::set<Step> holds = {Step::kEnd};
    if (row.heldAt != Step::kGate) holds.insert(row.heldAt);
    rig.jobs.hold(0, holds);
    rig.send(Heard(row.events.front()));
    if (!rig.jobs.waitAt(0, row.heldAt)) continue;
    for (std::size_t event = 1; event + 1 < row.events.size(); ++event) {
      rig.send(Heard(row.events[event]));
    }
    // The first job ends once the turn's thread waits inside the last event
    // (joining it), or, should the event return without waiting, once the
    // next job has begun.
    std::atomic<bool> returned{false};
    const pid_t turnThread = static_cast<pid_t>(syscall(SYS_gettid));
    std::thread releaser([&] {
      if (!rig.jobs.waitAt(0, Step::kEnd)) return;
      const Clock::time_point deadline = Clock::now() + kBound;
      while (Clock::now() < deadline) {
        const bool waiting = asleep(turnThread);
        if (returned) {
          rig.jobs.waitBegan(2);
          break;
        }
        if (waiting || rig.jobs.began() >= 2) break;
        std::this_thread::yield();
      }
      rig.jobs.release(0, Step::kEnd);
    });
    rig.send(Heard(row.events.back()));
    returned = true;
    releaser.join();
    if (!rig.jobs.waitBegan(2)) continue;
    const Seen first = rig.jobs.seen(0);
    const Seen next = rig.jobs.seen(1);
    EXPECT_TRUE(first.cancelled);
    EXPECT_TRUE(first.ended);
    EXPECT_TRUE(next.runningAtStart.empty()) << "the next job began while the one let go ran";
    rig.close();
  }
}

// A person heard while the turn's job runs, where the job stands then:
// over the reply it is cancelled and the reply kept as heard; before, it is
// cancelled (or, not yet recognised, let finish its recognition) and the
// person's words are carried into the next job. The end of an utterance
// while the job runs counts as a person heard.
struct OverCase {
  const char* name;
  Step heldAt;
  HeardKind over;  // kPerson, or the end of the person's utterance
  bool cancelled;
  bool superseded;
  const char* history;  // the engine's once the job ended
  const char* carried;
  const char* line;
};

TEST(TurnEngine, PersonHeardWhileTheTurnsJobRuns) {
  const std::string heardReply = "user: words 0\nassistant: Reply 0.\n";
  const std::vector<OverCase> cases = {
      {"over the reply", Step::kSpeak, HeardKind::kPerson, true, false, heardReply.c_str(), "",
       kReplyInterruptedLine},
      {"after recognition", Step::kChat, HeardKind::kPerson, true, false, "", "words 0",
       kSpokeOnLine},
      {"before recognition", Step::kRecognise, HeardKind::kPerson, false, true, "", "words 0",
       kSpokeOnLine},
      {"the end over the reply", Step::kSpeak, HeardKind::kEnd, true, false, heardReply.c_str(), "",
       kReplyInterruptedLine},
      {"the end after recognition", Step::kChat, HeardKind::kEnd, true, false, "", "words 0",
       kSpokeOnLine},
  };
  for (const OverCase& row : cases) {
    SCOPED_TRACE(row.name);
    Rig rig(0, kAudioContextOff);
    rig.jobs.hold(0, {row.heldAt});
    testing::internal::CaptureStdout();
    rig.send(endOf(kSecond));
    bool going = rig.jobs.waitAt(0, row.heldAt);
    if (going && row.over == HeardKind::kPerson) {
      rig.send(heard(HeardKind::kPerson, kOverNs));
      // Not yet recognised, the job goes on to its transcript.
      if (row.heldAt == Step::kRecognise) rig.jobs.release(0, Step::kRecognise);
      going = rig.reapTurn();
      EXPECT_EQ(rig.history(), row.history);
      EXPECT_EQ(rig.engine->carried(), row.carried);
      if (going) rig.send(endOf(kSecond));
    } else if (going) {
      rig.send(endOf(kSecond, kOverNs));
    }
    if (going) going = rig.jobs.waitBegan(2) && rig.reapTurn();
    const std::string history = going ? rig.history() : "";
    const std::string carried = rig.engine->carried();
    rig.close();
    const std::string output = testing::internal::GetCapturedStdout();
    if (!going) continue;

    const Seen first = rig.jobs.seen(0);
    const Seen next = rig.jobs.seen(1);
    EXPECT_EQ(first.cancelled, row.cancelled);
    EXPECT_EQ(first.superseded, row.superseded);
    EXPECT_EQ(text(next.input.history.messages()), row.history);
    EXPECT_EQ(next.input.carried, row.carried);
    EXPECT_EQ(history, row.history + exchangeOf(1, row.carried));
    EXPECT_EQ(carried, "");
    EXPECT_NE(output.find(row.line), std::string::npos) << output;
    const char* other = row.line == kSpokeOnLine ? kReplyInterruptedLine : kSpokeOnLine;
    EXPECT_EQ(output.find(other), std::string::npos) << output;
    ASSERT_EQ(rig.reports.size(), 2u);
    EXPECT_FALSE(rig.reports[0].answered);
    EXPECT_EQ(rig.reports[0].times.interruptedNs,
              row.line == kReplyInterruptedLine ? kOverNs : kUnmarked);
    EXPECT_TRUE(rig.reports[1].answered);
  }
}

TEST(TurnEngine, PersonHeardWithoutTheTurnsJobDoesNothing) {
  Rig rig(300, kAudioContextAuto);
  testing::internal::CaptureStdout();
  rig.send(heard(HeardKind::kPerson, kOverNs));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(rig.engine->idle());
  EXPECT_TRUE(rig.writes.empty());
  EXPECT_TRUE(rig.reports.empty());

  // A start is no turn's job yet: the person is the one speaking.
  rig.send(pause(kSecond, kSecond));
  ASSERT_TRUE(rig.jobs.waitAt(0, Step::kGate));
  rig.send(heard(HeardKind::kPerson, kOverNs));
  rig.send(endOf(kSecond));
  ASSERT_TRUE(rig.reapTurn());
  EXPECT_EQ(rig.jobs.began(), 1u);
  EXPECT_FALSE(rig.jobs.seen(0).cancelled);
  EXPECT_FALSE(rig.jobs.seen(0).superseded);
  ASSERT_EQ(rig.reports.size(), 1u);
  EXPECT_TRUE(rig.reports[0].answered);
  EXPECT_EQ(rig.reports[0].times.interruptedNs, kUnmarked);
}

// A person heard after the turn's job ended, before the engine reaped it
// (the turn loop hands on the microphone's events before it reaps): the
// reply was spoken whole, and nobody spoke over it: the ended job is
// finished first, not taken for a running one.
TEST(TurnEngine, PersonHeardAfterTheJobEndedIsNoInterruption) {
  for (const HeardKind kind : {HeardKind::kPerson, HeardKind::kEnd}) {
    SCOPED_TRACE(kind == HeardKind::kPerson ? "a person" : "the end of an utterance");
    Rig rig(0, kAudioContextOff);
    testing::internal::CaptureStdout();
    rig.send(endOf(kSecond));
    pollfd fd{rig.engine->jobDescriptor(), POLLIN, 0};
    const bool ended =
        rig.jobs.waitAt(0, Step::kEnd) &&
        poll(&fd, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) == 1;
    if (ended) {
      rig.send(kind == HeardKind::kPerson ? heard(kind, kOverNs) : endOf(kSecond, kOverNs));
      EXPECT_TRUE(rig.reapTurn());
    }
    rig.close();
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_EQ(output.find(kReplyInterruptedLine), std::string::npos) << output;
    ASSERT_FALSE(rig.reports.empty());
    EXPECT_TRUE(rig.reports[0].answered);
    EXPECT_EQ(rig.reports[0].times.interruptedNs, kUnmarked);
  }
}

// What one turn leaves in the history: the job's copy when it chatted.
struct HistoryCase {
  const char* name;
  const char* words;
  bool failChat;
  const char* history;
  bool answered;
};

TEST(TurnEngine, HistoryAfterATurn) {
  const std::vector<HistoryCase> cases = {
      {"a reply spoken whole", "words 0", false, "user: words 0\nassistant: Reply 0. And more.\n",
       true},
      {"a failed chat keeps the person's words", "words 0", true, "user: words 0\n", false},
      {"nothing recognised", "", false, "", false},
  };
  for (const HistoryCase& row : cases) {
    SCOPED_TRACE(row.name);
    Rig rig(0, kAudioContextOff);
    rig.jobs.words(0, row.words);
    if (row.failChat) rig.jobs.failChat(0);
    rig.send(endOf(kSecond));
    ASSERT_TRUE(rig.reapTurn());
    EXPECT_EQ(rig.history(), row.history);
    ASSERT_EQ(rig.reports.size(), 1u);
    EXPECT_EQ(rig.reports[0].answered, row.answered);
  }
}

TEST(TurnEngine, EachJobSeesTheHistoryAsItStoodWhenItStarted) {
  Rig rig(300, kAudioContextAuto);
  std::vector<std::string> before;
  // The second turn's job is an adopted start, the third's was interrupted.
  rig.jobs.hold(2, {Step::kSpeak});
  for (std::size_t turn = 0; turn < 3; ++turn) {
    before.push_back(rig.history());
    if (turn == 1) {
      rig.send(pause(kSecond, kSecond));
      ASSERT_TRUE(rig.jobs.waitAt(turn, Step::kGate));
    }
    rig.send(endOf(kSecond));
    if (turn == 2) {
      ASSERT_TRUE(rig.jobs.waitAt(turn, Step::kSpeak));
      rig.send(heard(HeardKind::kPerson, kOverNs));
    }
    ASSERT_TRUE(rig.reapTurn());
  }
  rig.send(endOf(kSecond));
  before.push_back(rig.history());
  ASSERT_TRUE(rig.reapTurn());
  EXPECT_EQ(before[3], exchangeOf(0) + exchangeOf(1) + "user: words 2\nassistant: Reply 2.\n");
  for (std::size_t job = 0; job < before.size(); ++job) {
    EXPECT_EQ(text(rig.jobs.seen(job).input.history.messages()), before[job]) << "job " << job;
  }
}

// The progress lines of events while idle and while the turn's job runs:
// "Listening..." waits for the turn to end.
struct LineCase {
  const char* name;
  HeardKind kind;
  bool busy;
  std::string atOnce;
  std::string afterTurn;  // once the turn's job was reaped
};

TEST(TurnEngine, ProgressLines) {
  const std::string ended = kTurnEndedLine;
  const std::vector<LineCase> cases = {
      {"listening while idle", HeardKind::kListening, false, "\nListening...\n", ""},
      {"listening while a job runs", HeardKind::kListening, true, "", ended + "\nListening...\n"},
      {"no speech while idle", HeardKind::kNoSpeech, false, "No speech detected.\n", ""},
      {"no speech while a job runs", HeardKind::kNoSpeech, true, "", ended},
      {"an onset while a job runs", HeardKind::kOnset, true, "Speech detected\n", ended},
  };
  for (const LineCase& row : cases) {
    SCOPED_TRACE(row.name);
    Rig rig(0, kAudioContextOff);
    rig.jobs.hold(0, {Step::kSpeak});
    if (row.busy) {
      rig.send(endOf(kSecond));
      if (!rig.jobs.waitAt(0, Step::kSpeak)) continue;
    }
    testing::internal::CaptureStdout();
    rig.send(heard(row.kind));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.atOnce);
    if (!row.busy) continue;
    testing::internal::CaptureStdout();
    rig.jobs.release(0, Step::kSpeak);
    const bool reaped = rig.reapTurn();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.afterTurn);
    EXPECT_TRUE(reaped);
  }
}

// The eager end: the quiet after a pause takes the turn as ended when the
// start's transcript ends a sentence; a transcript without an ending, or
// none yet, waits for the quiet run; a person who goes on after an eager
// end is answered once, at the end of their utterance, or interrupted the
// reply once audio of it was sent.
struct EagerCase {
  const char* name;
  std::string words;         // the start's transcript
  Step heldAt;               // where the start is held when the quiet comes
  bool taken;                // the quiet takes the turn as ended
  HeardKind after;           // what follows the quiet: kEnd, or kResume (then kEnd)
  const char* line;          // printed on the way, or nullptr
  const char* firstHistory;  // the history after the first job
};

TEST(TurnEngine, EagerEndTakenOrWaited) {
  const std::string heardReply = "user: Jak se máš?\nassistant: Reply 0.\n";
  const std::string wholeReply = "user: Jak se máš?\nassistant: Reply 0. And more.\n";
  const std::vector<EagerCase> cases = {
      {"a sentence ended", "Jak se máš?", Step::kEnd, true, HeardKind::kEnd, nullptr,
       wholeReply.c_str()},
      {"an ellipsis", "No, tak…", Step::kEnd, true, HeardKind::kEnd, nullptr, nullptr},
      {"no ending waits", "Jak se", Step::kEnd, false, HeardKind::kEnd, nullptr, nullptr},
      {"not yet recognised waits", "Jak se máš?", Step::kRecognise, false, HeardKind::kEnd, nullptr,
       nullptr},
      {"the person goes on before the reply", "Jak se máš?", Step::kGate, true, HeardKind::kResume,
       kSpokeOnLine, ""},
      {"the person goes on over the reply", "Jak se máš?", Step::kSpeak, true, HeardKind::kResume,
       kReplyInterruptedLine, heardReply.c_str()},
  };
  for (const EagerCase& row : cases) {
    SCOPED_TRACE(row.name);
    Rig rig(300, kAudioContextOff, true);
    rig.jobs.words(0, row.words);
    rig.jobs.hold(0, {row.heldAt});
    testing::internal::CaptureStdout();
    rig.send(pause(kSecond, kSecond * 3 / 2));
    const Step reached = row.heldAt == Step::kRecognise ? Step::kRecognise : Step::kChat;
    bool going = rig.jobs.waitAt(0, reached);
    Heard quiet = heard(HeardKind::kQuiet, 200);
    quiet.recording.assign(kSecond + kSecond / 4, 0);
    quiet.lastLoudNs = 150;
    if (going) rig.send(std::move(quiet));
    EXPECT_EQ(rig.endedEarly, row.taken ? 1 : 0);
    EXPECT_EQ(rig.engine->idle(), !row.taken);
    if (going && row.taken && row.heldAt != Step::kEnd) going = rig.jobs.waitAt(0, row.heldAt);
    if (going && row.after == HeardKind::kResume) {
      rig.send(heard(HeardKind::kResume, 300));
      going = rig.reapTurn();
      if (row.firstHistory != nullptr) {
        EXPECT_EQ(rig.history(), row.firstHistory);
      }
      EXPECT_EQ(rig.engine->carried(), "");
    }
    rig.jobs.release(0, row.heldAt);
    if (going) rig.send(endOf(2 * kSecond));
    if (going) going = rig.reapTurn();
    const std::size_t began = rig.jobs.began();
    const std::string history = rig.history();
    rig.close();
    const std::string output = testing::internal::GetCapturedStdout();
    if (!going) continue;
    // The quiet's recording is the utterance's when the turn was taken
    // there; the utterance's own end then writes none, but after a person
    // went on, when it asks again for all they said.
    const bool again = row.after == HeardKind::kResume;
    const std::size_t writes = 1 + (row.taken ? 1 : 0) + (!row.taken || again ? 1 : 0);
    ASSERT_EQ(rig.writes.size(), writes);
    if (row.taken) {
      EXPECT_EQ(rig.writes[1].samples, kSecond + kSecond / 4);
    }
    EXPECT_EQ(began, again ? 2u : 1u);
    EXPECT_EQ(rig.jobs.seen(0).passed, std::optional<bool>(true));
    if (row.line != nullptr) {
      EXPECT_NE(output.find(row.line), std::string::npos) << output;
    }
    ASSERT_EQ(rig.reports.size(), again ? 2u : 1u);
    EXPECT_EQ(rig.reports[0].answered, !again);
    if (again) {
      EXPECT_EQ(rig.jobs.seen(1).input.carried, "");
    }
    if (row.firstHistory != nullptr && !again) {
      EXPECT_EQ(history, row.firstHistory);
    }
  }
}

// An adopted early start that heard nothing (its recogniser failed or ran
// into its limit) is no answer: the turn goes on, once, with a job on the
// final recording, as it would have without the early start.
TEST(TurnEngine, EarlyWorkThatHeardNothingGoesOnWithTheFinalRecording) {
  Rig rig(300, kAudioContextOff);
  rig.jobs.words(0, "");
  rig.jobs.words(1, "");
  rig.send(pause(kSecond, kSecond * 3 / 2));
  ASSERT_TRUE(rig.jobs.waitAt(0, Step::kEnd));
  rig.send(endOf(kSecond * 3 / 2));
  ASSERT_TRUE(rig.reapTurn());
  ASSERT_EQ(rig.jobs.began(), 2u);
  EXPECT_EQ(rig.jobs.seen(0).input.wavPath, kEarlyPath);
  EXPECT_EQ(rig.jobs.seen(1).input.wavPath, kFinalPath);
  EXPECT_EQ(rig.jobs.seen(1).input.contextSamples, kSecond * 3 / 2);
  // The final recording heard nothing either: no third job, one report.
  ASSERT_EQ(rig.reports.size(), 1u);
  EXPECT_FALSE(rig.reports[0].answered);
  EXPECT_EQ(rig.history(), "");
  rig.close();
}

}  // namespace
}  // namespace vesperin
