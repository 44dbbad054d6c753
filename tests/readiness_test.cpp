// The readiness check's own decisions: the line of a part, the summary, the
// exit status, and the verdict on what came of the microphone stream.
#include "turn/readiness.hpp"

#include <gtest/gtest.h>

namespace vesperin {
namespace {

TEST(Readiness, APartsLineSaysWhatWasFoundAndForAMissingPartWhatToDo) {
  EXPECT_EQ(checkLine({"ffmpeg", true, "ffmpeg version 5.1", "unused"}),
            "✓ ffmpeg       ffmpeg version 5.1\n");
  EXPECT_EQ(checkLine({"chat server", false, "no answer", "start it"}),
            "✗ chat server  no answer → start it\n");
  // A name wider than the column still gets one space.
  EXPECT_EQ(checkLine({"a very long part", false, "x", ""}), "✗ a very long part x\n");
}

TEST(Readiness, TheSummaryNamesEachMissingPartOnceAndTheStatusFollowsIt) {
  const PartCheck good{"ffmpeg", true, "", ""};
  const PartCheck chat{"chat server", false, "", ""};
  const PartCheck setting{"settings", false, "", ""};
  struct Case {
    std::vector<PartCheck> checks;
    std::string summary;
    int status;
  };
  const std::vector<Case> cases = {
      {{good, good}, "Ready: all 2 parts.\n", 0},
      {{setting, setting, good, chat}, "Not ready: 3 of 4 parts (settings, chat server).\n", 1},
      {{}, "Ready: all 0 parts.\n", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summaryLine(c.checks), c.summary);
    EXPECT_EQ(readinessStatus(c.checks), c.status);
  }
}

TEST(Readiness, TheStreamsVerdictWeighsItsLevelsAgainstTheThreshold) {
  struct Case {
    StreamSample sample;
    bool ready;
    std::string found;
  };
  const std::string from = " s from 239.168.123.161:5555, ";
  const std::vector<Case> cases = {
      {{0, 0, 0, 0, 0}, false, "nothing arrived on eth1 from 239.168.123.161:5555 in 3 s"},
      {{32, 32000, 0.1f, 0.0f, 1000},
       true,
       "32 datagrams (1.00 s of audio) in 1.00" + from +
           "loudest -20.0 dBFS, quietest -inf dBFS against the threshold -40.0 dBFS: speech "
           "passes it"},
      {{10, 10240, 0.001f, 0.0001f, 900},
       true,
       "10 datagrams (0.32 s of audio) in 0.90" + from +
           "loudest -60.0 dBFS, quietest -80.0 dBFS against the threshold -40.0 dBFS: all below "
           "it, speak while checking to see speech pass it"},
      {{5, 5120, 0.5f, 0.01f, 1000},
       true,
       "5 datagrams (0.16 s of audio) in 1.00" + from +
           "loudest -6.0 dBFS, quietest -40.0 dBFS against the threshold -40.0 dBFS: even the "
           "quietest passes it, the room's noise counts as speech"},
  };
  for (const Case& c : cases) {
    const PartCheck check = streamVerdict("eth1", c.sample, 0.01f);
    EXPECT_EQ(check.part, "microphone");
    EXPECT_EQ(check.ready, c.ready);
    EXPECT_EQ(check.found, c.found);
    EXPECT_EQ(check.fix.empty(), c.ready) << check.fix;
  }
}

}  // namespace
}  // namespace vesperin
