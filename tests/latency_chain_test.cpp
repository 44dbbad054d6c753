// The chain from the end of speech to the first sound, read from trace
// lines: each stage after the last loud datagram, the medians, the early
// start's and an interruption's marks, and a bar per turn in the picture.
#include "latency_chain.hpp"

#include <gtest/gtest.h>

namespace vesperin {
namespace {

const std::string kTrace =
    "turn=1 answered=yes last_loud_datagram=1000000000 recorder_closed=1928000000 "
    "recogniser_ended=1930000000 first_text=2230000000 first_part=2300000000 "
    "piper_ended=2400000000 resampled=2401000000 first_chunk_accepted=2402000000\n"
    "turn=2 answered=yes last_loud_datagram=5000000000 recorder_closed=5928000000 "
    "recogniser_ended=5400000000 first_text=5700000000 first_part=5760000000 "
    "piper_ended=5850000000 ffmpeg_ended=5980000000 resampled=- first_chunk_accepted=5990000000 "
    "early_starts=1 early_abandoned=0 early_started=5320000000 early_adopted=5928000000 "
    "early_dropped=- interrupted=8000000000\n"
    "turn=3 answered=no last_loud_datagram=9000000000 first_chunk_accepted=-\n"
    "not a trace line\n";

TEST(LatencyChain, EachStageAfterTheEndOfSpeech) {
  const std::vector<ChainTurn> turns = readChain(kTrace);
  ASSERT_EQ(turns.size(), 2u);
  ASSERT_EQ(turns[0].endsMs.size(), chainStages().size());
  EXPECT_DOUBLE_EQ(*turns[0].endsMs[0], 928);
  EXPECT_DOUBLE_EQ(*turns[0].endsMs[2], 1230);
  EXPECT_DOUBLE_EQ(*turns[0].endsMs[5], 1401);  // resampled in the process
  EXPECT_DOUBLE_EQ(*turns[1].endsMs[5], 980);   // by ffmpeg
  EXPECT_DOUBLE_EQ(*turns[1].endsMs[6], 990);
  EXPECT_FALSE(turns[0].earlyStartedMs);
  EXPECT_DOUBLE_EQ(*turns[1].earlyStartedMs, 320);
  EXPECT_DOUBLE_EQ(*turns[1].interruptedMs, 3000);
  const std::string table = chainTable(turns);
  EXPECT_NE(table.find("median"), std::string::npos);
  EXPECT_NE(table.find(" 1196\n"), std::string::npos) << table;  // (1402 + 990) / 2
  const std::string svg = chainPicture(turns, "trace");
  EXPECT_NE(svg.find(">turn 1<"), std::string::npos);
  EXPECT_NE(svg.find(">turn 2<"), std::string::npos);
  EXPECT_NE(svg.find("stroke=\"red\""), std::string::npos);
}

}  // namespace
}  // namespace vesperin
