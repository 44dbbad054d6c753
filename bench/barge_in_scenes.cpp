/*
 * Runs one benchmark scene against a running node in the simulated room and prints what it
 * measured. runScene hands the rig to a SceneDriver, which speaks into the room, polls the room's
 * events for replies while checking that the node still runs, and chooses its next step from what
 * nextReply returns. New replies are told from old ones by count: a scene notes how many there
 * were, then waits for the one after. The readings are taken once the node has gone quiet, and
 * placeRecordings comes after them because it ends the room.
 */
#include "barge_in_scenes.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>

#include "base/timing_recorder.hpp"
#include "process_cpu.hpp"
#include "process_memory.hpp"

namespace vesperin::bench {
namespace {

using namespace std::chrono_literals;
using robot_sim::RoomEvent;
using Clock = std::chrono::steady_clock;

// The room's delays, drawn per reply as in the plain rounds.
constexpr int64_t kShortestDelayMs = 50;
constexpr int64_t kLongestDelayMs = 1500;
// The idle scene's replies all come back this late, so the cut-ins before
// and after the idle time meet the same room and the same carried delay.
constexpr int64_t kIdleDelayMs = 700;
// The node has let the last utterance go once its output has stood still
// this long with every reply's echo heard: longer than the recording of a
// cut-in after the stop takes to end.
constexpr auto kQuietSpan = 5s;
// Bounds a single wait in nextReply or waitEchoEnd, not a whole scene: waitQuiet may go through
// ten such waits, up to about 1200 s. It has to stay above kQuietSpan, or nextReply could not
// report quiet before giving up.
constexpr auto kStepLimit = 120s;

// Returns false in each case, so that a caller can report and give up in one statement.
bool fail(const std::string& message) {
  std::cerr << "barge_in_bench: " << message << "\n";
  return false;
}

void printMemory(const char* when, const ResidentMemory& m) {
  std::printf("    %-32s VmRSS %6lld kB, RssAnon %6lld kB\n", when, static_cast<long long>(m.rssKb),
              static_cast<long long>(m.anonKb));
}

// Drives a scene on a rig that is already started. Its steps block until the awaited event, the
// node's end or a time limit, and a scene stops at the first step that fails.
class SceneDriver {
 public:
  // The fixed seed makes the drawn delays the same sequence in each run of the same build, so that
  // runs can be compared.
  explicit SceneDriver(SceneRig& theRig) : rig(theRig), random(27) {}

  bool series(int count);
  bool idle(int seconds);
  bool afterEcho(int count);

 private:
  // Both bounds are included. Each call advances the generator, so an added or moved call changes
  // the delays of the rounds after it.
  int64_t drawDelay() {
    return std::uniform_int_distribution<int64_t>(kShortestDelayMs, kLongestDelayMs)(random);
  }
  std::size_t replies() { return rig.room.events(robot_sim::kRoomEventReply).size(); }

  // Where reply `number`'s direct echo ended in the stream, by the room's
  // latest word on it; -1 before it has.
  int64_t echoEnd(int number) {
    // The room may report the end of one reply's echo more than once, so the largest offset is
    // kept. Starting from -1 lets callers test for "not ended yet" with a plain comparison against
    // 0.
    int64_t end = -1;
    for (const RoomEvent& e : rig.room.events(robot_sim::kRoomEventEnded)) {
      if (e.integer("reply") == number) end = std::max(end, e.integer("echo_end_offset"));
    }
    return end;
  }

  // The number of the first reply after the first `before`; 0 once the node
  // has gone quiet without one; -1 when it ended or at the step's limit.
  int nextReply(std::size_t before) {
    const auto deadline = Clock::now() + kStepLimit;
    std::size_t seen = rig.node.out().size();
    auto still = Clock::now();
    // runsFor serves as both the pause between polls and the check that the node is alive.
    while (Clock::now() < deadline && rig.node.runsFor(5ms)) {
      const std::vector<RoomEvent> all = rig.room.events(robot_sim::kRoomEventReply);
      // `before` is a count, so used as an index it names the first new reply: with 3 replies
      // known, all[3] is the fourth. Replies are looked for ahead of the quiet test, so one that
      // is already there wins over a return of 0.
      if (all.size() > before) return all[before].number;
      const auto now = Clock::now();
      // Growth in the node's output restarts the quiet span, so the 5 s must pass without a single
      // new byte being seen.
      if (rig.node.out().size() != seen) {
        seen = rig.node.out().size();
        still = now;
      } else if (now - still >= kQuietSpan && (all.empty() || echoEnd(all.back().number) >= 0)) {
        return 0;
      }
    }
    fail("the node ended or did not go quiet:\n" + rig.node.err());
    return -1;
  }

  // Until the node's output has stood still for kQuietSpan with the echo of
  // every reply heard to its end (through at most a few further replies).
  bool waitQuiet() {
    for (int further = 0; further < 10; ++further) {
      // A reply that comes while waiting starts the wait anew from the new count. The ten rounds
      // keep a node that answers itself from holding the scene for ever.
      const int reply = nextReply(replies());
      if (reply <= 0) return reply == 0;
    }
    return fail("the node goes on replying");
  }

  // Leaves the echo's end in `end`, which stays -1 on failure. Unlike nextReply it prints nothing
  // when it fails, so the caller has to say why.
  bool waitEchoEnd(int number, int64_t& end) {
    const auto deadline = Clock::now() + kStepLimit;
    while ((end = echoEnd(number)) < 0) {
      if (Clock::now() > deadline || !rig.node.runsFor(2ms)) return false;
    }
    return true;
  }

  // One cut-in into the reply to a question, and the reply to the cut-in
  // played out: the cut-in's analysis.
  bool cutInRound(Interruption& result) {
    // Counted before the question is said, so that its reply is sure to lie beyond the count.
    const std::size_t before = replies();
    rig.room.say(rig.question, rig.questionDb);
    // The cut-in's wait is worked out from kIdleDelayMs, so the room must already have been given
    // that same delay, as idle() does first.
    rig.room.sayAfterPlay(std::chrono::milliseconds(seriesCutAfterPlayMs(kIdleDelayMs)),
                          rig.interruption, rig.cutInDb);
    const int reply = nextReply(before);
    if (reply <= 0) return fail("no reply to the question:\n" + rig.node.err());
    if (!waitQuiet()) return false;
    const std::vector<RoomEvent> events = rig.room.events();
    const std::vector<SaidInto> cuts = utterancesNamed(events, rig.interruption);
    // Earlier rounds said the same utterance, so the last one found is this round's. It must have
    // been said into the reply just awaited, or the figures would belong to another reply.
    if (cuts.empty() || cuts.back().reply != reply) return fail("the person did not cut in");
    // The empty last argument passes no placed recordings: these can be had only once the room has
    // ended, and more rounds may follow.
    result = analyseInterruption(cuts.back().voice, reply, events, {});
    return true;
  }

  SceneRig& rig;
  std::mt19937 random;
};

bool SceneDriver::series(int count) {
  const ResidentMemory startMemory = residentMemory(rig.node.pid());
  int64_t delay = drawDelay();
  rig.room.setDelays({delay});
  // The first cut-in is queued together with the question, before the loop. The room's delay and
  // the cut-in's wait come from one drawn value and must be changed together.
  std::size_t before = replies();
  rig.room.say(rig.question, rig.questionDb);
  rig.room.sayAfterPlay(std::chrono::milliseconds(seriesCutAfterPlayMs(delay)), rig.interruption,
                        rig.cutInDb);
  int askedAgain = 0;
  // `said` advances only when a reply has come, so asking again uses up no cut-in. With a count of
  // 3, one cut-in is queued before the loop and one each after the first and second reply; the
  // third reply queues none.
  for (int said = 0; said < count;) {
    const int reply = nextReply(before);
    if (reply < 0) return false;
    before = replies();
    if (reply == 0) {
      // The node let the last cut-in go: the next one waits for the reply
      // to the question asked again.
      if (++askedAgain > count) return fail("the node answers nothing any more");
      rig.room.say(rig.question, rig.questionDb);
      continue;
    }
    // The cut-in waiting for this reply is said into it.
    ++said;
    std::fprintf(stderr, "\rcut-in %d of %d", said, count);
    // The last cut-in has none after it, so the reply that follows gets the shortest delay and is
    // simply played out by waitQuiet.
    delay = said < count ? drawDelay() : kShortestDelayMs;
    rig.room.setDelays({delay});
    if (said < count) {
      rig.room.sayAfterPlay(std::chrono::milliseconds(seriesCutAfterPlayMs(delay)),
                            rig.interruption, rig.cutInDb);
    }
  }
  std::fprintf(stderr, "\n");
  if (!waitQuiet()) return false;
  const ResidentMemory endMemory = residentMemory(rig.node.pid());
  const std::vector<RoomEvent> events = rig.room.events();
  int unplaced = 0;
  // Called for ending the room; the spans are not used here, as the series reports no recordings.
  // The memory and the events are read before it.
  rig.placeRecordings(unplaced);

  std::vector<Interruption> cuts;
  for (const SaidInto& cut : utterancesNamed(events, rig.interruption)) {
    cuts.push_back(analyseInterruption(cut.voice, cut.reply, events, {}));
  }
  const SeriesTally t = tallySeries(cuts);
  std::printf(
      "\n  scene series: %d cut-ins at %+.0f dB in a row, each %lld ms into the echo of the"
      " reply before it\n",
      t.count, rig.cutInDb, static_cast<long long>(kSeriesCutInMs));
  std::printf("    detected (a PlayStop within 2 s of the onset): %d of %d\n", t.detected, t.count);
  std::printf("    of the first 10: %d, of the last 10: %d\n", t.detectedFirst, t.detectedLast);
  std::printf("    %-44s %8s %8s %8s\n", "", "median", "p95", "max");
  printSpread("onset -> PlayStop (goal 300 / 500 ms)", t.latencyNs, 1);
  std::printf(
      "    replies: %zu; the question asked again after a cut-in went unanswered: %d\n",
      std::count_if(events.begin(), events.end(),
                    [](const RoomEvent& e) { return e.kind == robot_sim::kRoomEventReply; }),
      askedAgain);
  printMemory("memory at the start", startMemory);
  printMemory("memory at the end", endMemory);
  return true;
}

bool SceneDriver::idle(int seconds) {
  rig.room.setDelays({kIdleDelayMs});
  Interruption warmUp, before, after;
  // Both rounds end in quiet, so the counts and the CPU reading taken next start with no reply
  // under way. The first round is a warm-up, and the second is the one to compare with the cut-in
  // after the idle time.
  if (!cutInRound(warmUp) || !cutInRound(before)) return false;
  const ResidentMemory beforeMemory = residentMemory(rig.node.pid());
  const std::size_t repliesBefore = replies();
  const std::size_t stopsBefore = rig.room.events(robot_sim::kRoomEventStop).size();
  const int64_t cpu = cpuNanoseconds(rig.node.pid());
  const auto start = Clock::now();
  for (int s = 0; s < seconds; ++s) {
    // The room's log is read now and then, as its pipe holds few events.
    if (!rig.node.runsFor(1s)) return fail("the node ended while idle:\n" + rig.node.err());
    rig.room.events();
    if (s % 30 == 29) std::fprintf(stderr, "\ridle %d of %d s", s + 1, seconds);
  }
  std::fprintf(stderr, "\n");
  // Nanoseconds over 1e6 give milliseconds of CPU, divided by the seconds that really passed
  // rather than by `seconds`. For example, 300,000,000 ns used in 60 s make 5 ms per second.
  const double idleCpu = static_cast<double>(cpuNanoseconds(rig.node.pid()) - cpu) / 1e6 /
                         std::chrono::duration<double>(Clock::now() - start).count();
  const ResidentMemory idleMemory = residentMemory(rig.node.pid());
  // The idle figures have to be taken before the last cut-in, whose round adds replies and a stop
  // of its own.
  const std::size_t idleReplies = replies() - repliesBefore;
  const std::size_t idleStops = rig.room.events(robot_sim::kRoomEventStop).size() - stopsBefore;
  if (!cutInRound(after)) return false;
  const ResidentMemory afterMemory = residentMemory(rig.node.pid());
  int unplaced = 0;
  rig.placeRecordings(unplaced);

  std::printf(
      "\n  scene idle: a cut-in at %+.0f dB %lld ms into the echo (delay %lld ms), before"
      " and after %d s in which nobody spoke\n",
      rig.cutInDb, static_cast<long long>(kSeriesCutInMs), static_cast<long long>(kIdleDelayMs),
      seconds);
  const auto show = [](const char* when, const Interruption& i) {
    std::printf("    %-32s %s, onset -> PlayStop %s ms\n", when,
                i.detected ? "detected" : "not detected",
                i.detected ? ms(i.latencyNs).c_str() : "-");
  };
  show("the cut-in before (a warm-up)", warmUp);
  show("the cut-in before the idle time", before);
  show("the cut-in after it", after);
  std::printf("    while idle: replies %zu, PlayStops %zu (goal 0 and 0); CPU %.3f ms per second\n",
              idleReplies, idleStops, idleCpu);
  printMemory("memory before the idle time", beforeMemory);
  printMemory("memory after it", idleMemory);
  printMemory("memory after the last cut-in", afterMemory);
  return true;
}

bool SceneDriver::afterEcho(int count) {
  const ResidentMemory startMemory = residentMemory(rig.node.pid());
  rig.room.setDelays({drawDelay()});
  std::size_t before = replies();
  // This opening question only brings about a first reply with an echo to wait for. It is not put
  // into `counted`, and neither are the questions asked again in quiet.
  rig.room.say(rig.question, rig.questionDb);
  std::vector<int> counted;
  int askedAgain = 0;
  while (true) {
    const int reply = nextReply(before);
    if (reply < 0) return false;
    if (reply == 0) {
      // The last question was not taken: the next is asked in quiet, and
      // the one after its reply's echo is counted again.
      if (++askedAgain > count) return fail("the node answers nothing any more");
      before = replies();
      rig.room.say(rig.question, rig.questionDb);
      continue;
    }
    // Tested after a reply has come, so the last counted question is answered, or asked again,
    // before the loop ends. With a count of 2, the opening reply leads to question 1, its reply to
    // question 2, and the reply to that one ends the loop.
    if (static_cast<int>(counted.size()) == count) break;
    rig.room.setDelays({drawDelay()});
    int64_t end = -1;
    if (!waitEchoEnd(reply, end)) return fail("the reply's echo did not end");
    // Turns the echo's end, a place in the stream, into a wait from the present moment. The clock
    // is read as late as this because waiting for the echo has itself taken time.
    const int64_t wait = afterEchoWaitMs(rig.room.originNs(), end, monotonicNanoseconds());
    // Taken after the echo's end, so replies that came in the meantime are passed over and not
    // mistaken for the answer to the next question.
    before = replies();
    counted.push_back(
        rig.room.sayIn(std::chrono::milliseconds(wait), rig.question, rig.questionDb).number);
    std::fprintf(stderr, "\rquestion %zu of %d", counted.size(), count);
  }
  std::fprintf(stderr, "\n");
  if (!waitQuiet()) return false;
  const ResidentMemory endMemory = residentMemory(rig.node.pid());
  const std::vector<RoomEvent> events = rig.room.events();
  int unplaced = 0;
  const std::vector<RecordingSpan> spans = rig.placeRecordings(unplaced);

  const AfterEchoTally t = tallyAfterEcho(events, rig.question, counted);
  std::vector<int64_t> missing, robot;
  int recorded = 0, early = 0;
  for (const SaidInto& q : utterancesNamed(events, rig.question)) {
    if (std::find(counted.begin(), counted.end(), q.voice.number) == counted.end()) continue;
    int64_t end = -1;
    for (const RoomEvent& e : events) {
      if (e.kind == robot_sim::kRoomEventEnded && e.integer("reply") == q.reply) {
        end = std::max(end, e.integer("echo_end_offset"));
      }
    }
    // The end may have been moved on after the question was timed, so it is looked up again in the
    // finished log. A question that starts before the final end adds 1 here.
    early += q.voice.integer("offset") < end;
    const Interruption i = analyseInterruption(q.voice, q.reply, events, spans);
    // Questions without a recording are left out of both spreads, which therefore cover `recorded`
    // values and not the number of questions.
    if (!i.recorded) continue;
    ++recorded;
    missing.push_back(i.missingOnsetMs);
    robot.push_back(i.robotVoiceMs);
  }
  std::printf(
      "\n  scene after-echo: %d questions, each %lld ms after the echo of a short reply"
      " ended at the microphone\n",
      t.questions, static_cast<long long>(kAfterEchoMs));
  std::printf("    questions not taken (no reply before the next question): %d of %d (goal 0)\n",
              t.notTaken, t.questions);
  std::printf("    replies to nobody (a second reply to one question): %d (goal 0)\n",
              t.extraReplies);
  std::printf("    PlayStops: %d; questions asked again in quiet: %d\n", t.stops, askedAgain);
  if (early > 0) std::printf("    questions said before the echo's last end: %d\n", early);
  std::printf("    a recording holds the question: %d of %d\n", recorded, t.questions);
  std::printf("    %-44s %8s %8s %8s\n", "", "median", "p95", "max");
  // These two lists are in milliseconds and pass 1000000, the nanoseconds in one; the latencies of
  // the series are in nanoseconds and pass 1.
  printSpread("of its onset missing (goal <= 100 ms)", missing, 1000000);
  printSpread("the robot's voice still in it", robot, 1000000);
  if (unplaced > 0) std::printf("    recordings not found in the stream: %d\n", unplaced);
  printMemory("memory at the start", startMemory);
  printMemory("memory at the end", endMemory);
  return true;
}

}  // namespace

bool runScene(Scene scene, int count, SceneRig& rig) {
  // A new driver for each call starts the delays again from the same seed.
  SceneDriver driver(rig);
  switch (scene) {
    case Scene::kSeries:
      return driver.series(count);
    case Scene::kIdle:
      return driver.idle(count);
    case Scene::kAfterEcho:
      return driver.afterEcho(count);
    case Scene::kRounds:
      break;
  }
  return fail("not a scene");
}

}  // namespace vesperin::bench
