// The barge-in benchmark's scenes beside its plain rounds, and what their
// runs in the simulated robot's room come to:
//
//   - series: cut-ins one after the other, each 1.5 s into the echo of the
//     reply before it (the reply to the last cut-in);
//   - idle: the same cut-in before and after minutes in which nobody spoke;
//   - after-echo: a question 0.3 s after the echo of a short reply has
//     ended at the microphone, turn after turn.
//
// The schedule (when the person speaks) and the tallies are pure functions
// of the room's event log; the benchmark drives the node with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "barge_in_analysis.hpp"
#include "room_events.hpp"

namespace vesperin::bench {

enum class Scene { kRounds, kSeries, kIdle, kAfterEcho };

// The scene a name selects: empty for the plain rounds, "series", "idle",
// "after-echo"; nothing for any other name.
std::optional<Scene> sceneNamed(const std::string& name);
// A scene's count when the command line gives none: cut-ins in the series,
// seconds of idle time, questions after an echo.
int defaultSceneCount(Scene scene);

// The series' cut-ins come this long after the reply's echo reaches the
// microphone; the after-echo questions this long after it has ended there.
inline constexpr int64_t kSeriesCutInMs = 1500;
inline constexpr int64_t kAfterEchoMs = 300;

// The person's cut-in, said `play+MS` after a reply starts playing, lands
// kSeriesCutInMs into its echo when MS is this.
int64_t seriesCutAfterPlayMs(int64_t delayMs);
// How long from `nowNs` until kAfterEchoMs after the stream's sample
// `echoEndOffset` (the room's origin heard at `originNs`); 0 once passed.
int64_t afterEchoWaitMs(int64_t originNs, int64_t echoEndOffset, int64_t nowNs);

// A person's utterance and the reply it was said into or after: the last
// reply the room had started when it logged the utterance (0: none). An
// utterance said after a reply starts playing is logged right after it.
struct SaidInto {
  robot_sim::RoomEvent voice;
  int reply = 0;
};
// Every utterance of the file `name` in `events`, in order.
std::vector<SaidInto> utterancesNamed(const std::vector<robot_sim::RoomEvent>& events,
                                      const std::string& name);

// The series' cut-ins in order, each analysed (analyseInterruption).
struct SeriesTally {
  int count = 0;
  int detected = 0;
  int detectedFirst = 0;  // of the first `edge`
  int detectedLast = 0;   // of the last `edge`
  std::vector<int64_t> latencyNs;
};
SeriesTally tallySeries(const std::vector<Interruption>& cutIns, int edge = 10);

// The after-echo turns. Each utterance of the question file `name` runs
// until the next one (or the log's end); of those whose room number is in
// `counted`, one is taken when the room starts a reply in its run, and a
// second reply there answered something nobody said. The others (the first
// question, one asked again in quiet) only end the run before them.
struct AfterEchoTally {
  int questions = 0;
  int notTaken = 0;
  int extraReplies = 0;
  int stops = 0;  // PlayStops in the counted questions' runs
};
AfterEchoTally tallyAfterEcho(const std::vector<robot_sim::RoomEvent>& events,
                              const std::string& name, const std::vector<int>& counted);

}  // namespace vesperin::bench
