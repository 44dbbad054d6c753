// The machine-readable trace line of a turn: its exact form, reading it
// back, and appending it to the file.
#include "timing_trace.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vesperin {
namespace {

TEST(TimingTrace, LineAndReadingItBack) {
  TimingRecord record;
  record.turn = 12;
  record.answered = true;
  // The marks get distinct values 1000 apart, so a swapped or dropped name in the line would show:
  // index 0 holds 81000000000 and index 13 holds 81000013000. They are also above the 32-bit
  // range, so a truncated number would show too.
  for (std::size_t i = 0; i < kTurnMarkCount; ++i) record.times.ns[i] = 81000000000 + 1000 * i;
  // One mark stays unset: the line must keep its name and write "-" in place of a number.
  record.times.ns[static_cast<std::size_t>(TurnMark::kWavRead)] = kUnmarked;

  const std::string line = timingTraceLine(record);
  EXPECT_EQ(line,
            "turn=12 answered=yes last_loud_datagram=81000000000 recorder_closed=81000001000 "
            "wav_written=81000002000 recogniser_started=81000003000 recogniser_ended=81000004000 "
            "request_composed=81000005000 response_received=81000006000 "
            "reply_extracted=81000007000 piper_started=81000008000 piper_ended=81000009000 "
            "ffmpeg_started=81000010000 ffmpeg_ended=81000011000 wav_read=- "
            "first_chunk_accepted=81000013000\n");

  // The line goes in with its final line break, and comparing the whole array checks that "-"
  // comes back as kUnmarked.
  const auto back = parseTimingTraceLine(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->turn, 12);
  EXPECT_TRUE(back->answered);
  EXPECT_EQ(back->times.ns, record.times.ns);

  // The other extreme: a turn with no mark set and no answer still makes a line that reads back.
  // The turn number stays 12.
  record.answered = false;
  record.times = TurnTimes();
  const auto empty = parseTimingTraceLine(timingTraceLine(record));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->answered);
  EXPECT_EQ(empty->times.ns, TurnTimes().ns);
}

TEST(TimingTrace, ReadsWhatItKnows) {
  struct Case {
    std::string line;
    bool parses;
    // Compared only when the line parses; the 0 in the rejected rows is a filler.
    int64_t wavRead;
  };
  // Only the turn number is required, and the order is free. An absent wav_read reads as
  // kUnmarked, but a malformed one rejects the whole line, as does the 20-digit number, which is
  // above the int64_t maximum of 9223372036854775807.
  const std::vector<Case> cases = {
      {"turn=1 wav_read=7", true, 7},
      {"turn=1 future_point=5 wav_read=7 note", true, 7},  // newer names and words passed over
      {"wav_read=7 turn=3\n", true, 7},
      {"turn=1", true, kUnmarked},
      {"", false, 0},
      {"answered=yes wav_read=7", false, 0},  // no turn number
      {"turn=x wav_read=7", false, 0},
      {"turn=1 wav_read=12a", false, 0},
      {"turn=1 wav_read=", false, 0},
      {"turn=1 wav_read=99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto record = parseTimingTraceLine(c.line);
    ASSERT_EQ(record.has_value(), c.parses);
    if (record) {
      EXPECT_EQ(record->times.at(TurnMark::kWavRead), c.wavRead);
    }
  }
}

TEST(TimingTrace, AppendsWholeLines) {
  // mkdtemp writes the final name over the six X characters, so this has to be a writable array.
  char dir[] = "/tmp/timing_trace_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/trace.log";
  EXPECT_TRUE(appendTimingTrace(path, "turn=1\n"));
  // The second call must add to the file that the first one created, not replace it.
  EXPECT_TRUE(appendTimingTrace(path, "turn=2\n"));
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "turn=1\nturn=2\n");
  // A missing parent directory is reported as false.
  EXPECT_FALSE(appendTimingTrace(std::string(dir) + "/missing/trace.log", "turn=1\n"));
  // rmdir removes only an empty directory, so the file goes first.
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace vesperin
