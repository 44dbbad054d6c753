/*
 * Maps a scene name to its scene and default count, works out when the person speaks, and reduces
 * a run to tallies. The two functions that read the event log pass over it once and carry the
 * latest reply or open question forward, so events must come in the order they happened. The
 * series tally takes cut-ins already analysed.
 */
#include "barge_in_scene_plan.hpp"

#include <algorithm>

#include "pcm_format.hpp"

namespace vesperin::bench {

std::optional<Scene> sceneNamed(const std::string& name) {
  if (name.empty()) return Scene::kRounds;
  if (name == "series") return Scene::kSeries;
  if (name == "idle") return Scene::kIdle;
  if (name == "after-echo") return Scene::kAfterEcho;
  return std::nullopt;
}

int defaultSceneCount(Scene scene) {
  switch (scene) {
    case Scene::kSeries:
      return 30;
    case Scene::kIdle:
      return 300;
    case Scene::kAfterEcho:
      return 100;
    case Scene::kRounds:
      break;
  }
  return 0;
}

int64_t seriesCutAfterPlayMs(int64_t delayMs) { return delayMs + kSeriesCutInMs; }

int64_t afterEchoWaitMs(int64_t originNs, int64_t echoEndOffset, int64_t nowNs) {
  const int64_t at = originNs + echoEndOffset * kPcmNsPerSample + kAfterEchoMs * 1000000;
  // Rounds up to whole milliseconds so the wait never ends early: 1 ns left gives 1 ms, 2000001 ns
  // gives 3.
  return std::max<int64_t>((at - nowNs + 999999) / 1000000, 0);
}

std::vector<SaidInto> utterancesNamed(const std::vector<robot_sim::RoomEvent>& events,
                                      const std::string& name) {
  std::vector<SaidInto> said;
  int reply = 0;
  for (const robot_sim::RoomEvent& e : events) {
    if (e.kind == robot_sim::kRoomEventReply) reply = e.number;
    if (e.kind == robot_sim::kRoomEventVoice && e.text("name") == name) said.push_back({e, reply});
  }
  return said;
}

SeriesTally tallySeries(const std::vector<Interruption>& cutIns, int edge) {
  SeriesTally t;
  t.count = static_cast<int>(cutIns.size());
  for (int i = 0; i < t.count; ++i) {
    const Interruption& cut = cutIns[static_cast<std::size_t>(i)];
    if (!cut.detected) continue;
    ++t.detected;
    t.latencyNs.push_back(cut.latencyNs);
    // With fewer than twice `edge` cut-ins the two ends overlap: of 12 with edge 10, indices 2 to
    // 9 count in both.
    if (i < edge) ++t.detectedFirst;
    if (i >= t.count - edge) ++t.detectedLast;
  }
  return t;
}

AfterEchoTally tallyAfterEcho(const std::vector<robot_sim::RoomEvent>& events,
                              const std::string& name, const std::vector<int>& counted) {
  AfterEchoTally t;
  int replies = -1;  // replies in the run of a counted question; -1: in no such run
  // Books the open run, if any: no reply is one not taken, three replies add two extra.
  const auto close = [&t, &replies] {
    if (replies == 0) ++t.notTaken;
    if (replies > 1) t.extraReplies += replies - 1;
    replies = -1;
  };
  for (const robot_sim::RoomEvent& e : events) {
    if (e.kind == robot_sim::kRoomEventVoice && e.text("name") == name) {
      close();
      if (std::find(counted.begin(), counted.end(), e.number) != counted.end()) {
        ++t.questions;
        replies = 0;
      }
    } else if (e.kind == robot_sim::kRoomEventReply && replies >= 0) {
      ++replies;
    } else if (e.kind == robot_sim::kRoomEventStop && replies >= 0) {
      ++t.stops;
    }
  }
  // The last run has no later utterance to end it.
  close();
  return t;
}

}  // namespace vesperin::bench
