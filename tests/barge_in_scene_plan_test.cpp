// The barge-in benchmark's scenes: when the person speaks, which reply an
// utterance went into, and what the room's log of a run comes to.
#include "barge_in_scene_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_memory.hpp"
#include "room_events.hpp"

namespace vesperin::bench {
namespace {

std::vector<robot_sim::RoomEvent> log(const std::string& text) {
  return robot_sim::parseRoomEvents(text);
}

TEST(BargeInScenePlan, ScenesByName) {
  EXPECT_EQ(sceneNamed(""), Scene::kRounds);
  EXPECT_EQ(sceneNamed("series"), Scene::kSeries);
  EXPECT_EQ(sceneNamed("idle"), Scene::kIdle);
  EXPECT_EQ(sceneNamed("after-echo"), Scene::kAfterEcho);
  EXPECT_FALSE(sceneNamed("Series"));
  EXPECT_FALSE(sceneNamed("after_echo"));
  EXPECT_EQ(defaultSceneCount(Scene::kSeries), 30);
  EXPECT_EQ(defaultSceneCount(Scene::kIdle), 300);
  EXPECT_EQ(defaultSceneCount(Scene::kAfterEcho), 100);
}

TEST(BargeInScenePlan, WhenThePersonSpeaks) {
  // A cut-in 1.5 s into the echo, however late the echo comes.
  EXPECT_EQ(seriesCutAfterPlayMs(50), 1550);
  EXPECT_EQ(seriesCutAfterPlayMs(1500), 3000);
  // A question 0.3 s after the echo's end at sample 16000 (1 s after the
  // origin), asked from several moments; never in the past.
  const int64_t origin = 5000000000;
  struct Case {
    int64_t nowNs;
    int64_t waitMs;
  } cases[] = {
      {origin, 1300},           {origin + 1000000000, 300},
      {origin + 1299500000, 1},  // rounded up, never early
      {origin + 1300000000, 0}, {origin + 9000000000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(afterEchoWaitMs(origin, 16000, c.nowNs), c.waitMs) << c.nowNs;
  }
}

TEST(BargeInScenePlan, AnUtteranceGoesIntoTheReplyLoggedBeforeIt) {
  const auto events = log(
      "voice 1 start_ns=1 offset=0 onset_ns=1 onset_offset=0 end_offset=9 gain_db=-6.0 name=q\n"
      "reply 1 stream=a play_ns=2 delay_ms=50 echo_offset=10\n"
      "voice 2 start_ns=3 offset=20 onset_ns=3 onset_offset=20 end_offset=29 gain_db=0.0 name=cut\n"
      "stop reply=1 at_ns=4 echo_end_offset=30\n"
      "reply 2 stream=b play_ns=5 delay_ms=50 echo_offset=40\n"
      "voice 3 start_ns=6 offset=50 onset_ns=6 onset_offset=50 end_offset=59 gain_db=0.0 "
      "name=cut\n");
  const std::vector<SaidInto> cuts = utterancesNamed(events, "cut");
  ASSERT_EQ(cuts.size(), 2u);
  EXPECT_EQ(cuts[0].voice.number, 2);
  EXPECT_EQ(cuts[0].reply, 1);
  EXPECT_EQ(cuts[1].reply, 2);
  const std::vector<SaidInto> questions = utterancesNamed(events, "q");
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].reply, 0);
}

TEST(BargeInScenePlan, TheSeriesCountsItsEnds) {
  // Twelve cut-ins: the 2nd and the 11th missed; the first and last ten
  // overlap in the middle, so the 2nd is only in the first, the 11th in both.
  std::vector<Interruption> cuts(12);
  for (int i = 0; i < 12; ++i) {
    cuts[static_cast<std::size_t>(i)].detected = i != 1 && i != 10;
    cuts[static_cast<std::size_t>(i)].latencyNs = 100 + i;
  }
  const SeriesTally t = tallySeries(cuts);
  EXPECT_EQ(t.count, 12);
  EXPECT_EQ(t.detected, 10);
  EXPECT_EQ(t.detectedFirst, 9);
  EXPECT_EQ(t.detectedLast, 9);
  EXPECT_EQ(t.latencyNs.size(), 10u);
  EXPECT_EQ(tallySeries({}).detected, 0);
}

TEST(BargeInScenePlan, AfterTheEchoEveryQuestionGetsOneReply) {
  const std::string q = " onset_ns=1 onset_offset=0 end_offset=9 gain_db=-6.0 name=q\n";
  const std::string reply = " stream=s play_ns=1 delay_ms=50 echo_offset=0\n";
  const auto events = log(
      // the first question, not counted, and its reply
      "voice 1 start_ns=1 offset=0" + q + "reply 1" + reply +
      // taken
      "voice 2 start_ns=1 offset=0" + q + "reply 2" + reply +
      // not taken: the next question comes with no reply between
      "voice 3 start_ns=1 offset=0" + q +
      // asked again in quiet, not counted, its reply
      "voice 4 start_ns=1 offset=0" + q + "reply 3" + reply +
      // two replies, and a stop between them
      "voice 5 start_ns=1 offset=0" + q + "reply 4" + reply +
      "stop reply=4 at_ns=2 echo_end_offset=5\n" + "reply 5" + reply +
      // another person's utterance does not end a question's run
      "voice 6 start_ns=1 offset=0 onset_ns=1 onset_offset=0 end_offset=9 gain_db=0.0 name=cut\n" +
      // the last, not taken before the log ends
      "voice 7 start_ns=1 offset=0" + q);
  const AfterEchoTally t = tallyAfterEcho(events, "q", {2, 3, 5, 7});
  EXPECT_EQ(t.questions, 4);
  EXPECT_EQ(t.notTaken, 2);
  EXPECT_EQ(t.extraReplies, 1);
  EXPECT_EQ(t.stops, 1);
}

TEST(BargeInScenePlan, ResidentMemoryFromTheStatusText) {
  struct Case {
    const char* text;
    int64_t rss;
    int64_t anon;
  } cases[] = {
      {"Name:\ttalvane\nVmRSS:\t   12345 kB\nRssAnon:\t    6789 kB\nRssFile:\t 5556 kB\n", 12345,
       6789},
      {"VmRSS:\t 1 kB\n", 1, -1},
      {"Name:\tgone\n", -1, -1},
      {"VmRSS:\tkB\n", -1, -1},
  };
  for (const Case& c : cases) {
    const ResidentMemory m = residentMemoryOf(c.text);
    EXPECT_EQ(m.rssKb, c.rss) << c.text;
    EXPECT_EQ(m.anonKb, c.anon) << c.text;
  }
}

}  // namespace
}  // namespace vesperin::bench
