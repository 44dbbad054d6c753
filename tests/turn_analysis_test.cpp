// How the turn benchmark takes a turn apart: the node's trace line, exactly
// as written and read back, then the node's marks, the send time of the
// last loud datagram and the stand-ins' own runs, into end-of-speech
// latency and the node's overhead by stage; and its summary statistics.
#include "turn_analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vesperin::bench {
namespace {

TEST(TimingTrace, LineAndReadingItBack) {
  TimingRecord record;
  record.turn = 12;
  record.answered = true;
  for (std::size_t i = 0; i < kTurnMarkCount; ++i) record.times.ns[i] = 81000000000 + 1000 * i;
  record.times.ns[static_cast<std::size_t>(TurnMark::kWavRead)] = kUnmarked;

  const std::string line = timingTraceLine(record);
  EXPECT_EQ(line,
            "turn=12 answered=yes last_loud_datagram=81000000000 recorder_closed=81000001000 "
            "wav_written=81000002000 recogniser_started=81000003000 recogniser_ended=81000004000 "
            "request_composed=81000005000 response_received=81000006000 "
            "reply_extracted=81000007000 first_text=81000008000 first_part=81000009000 "
            "piper_started=81000010000 piper_ended=81000011000 ffmpeg_started=81000012000 "
            "ffmpeg_ended=81000013000 resampled=81000014000 wav_read=- "
            "first_chunk_accepted=81000016000 last_chunk_sent=81000017000\n");

  const auto back = parseTimingTraceLine(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->turn, 12);
  EXPECT_TRUE(back->answered);
  EXPECT_EQ(back->times.ns, record.times.ns);

  // A reply spoken in parts adds each part's points, numbered from 1.
  record.times.partCount = 2;
  record.times.parts[0] = {82000000000, 82000000001, 82000000002, 82000000003};
  record.times.parts[1] = {83000000000, 83000000001, kUnmarked, kUnmarked};
  const std::string withParts = timingTraceLine(record);
  EXPECT_EQ(withParts.substr(line.size() - 1),
            " part1_synthesis_started=82000000000 part1_synthesis_ended=82000000001 "
            "part1_first_chunk_accepted=82000000002 part1_audio_ends=82000000003 "
            "part2_synthesis_started=83000000000 part2_synthesis_ended=83000000001 "
            "part2_first_chunk_accepted=- part2_audio_ends=-\n");
  const auto partsBack = parseTimingTraceLine(withParts);
  ASSERT_TRUE(partsBack);
  EXPECT_EQ(partsBack->times.partCount, 2u);
  EXPECT_EQ(partsBack->times.parts, record.times.parts);
  EXPECT_EQ(partsBack->times.ns, record.times.ns);

  // An utterance with early starts tells of them at the end, and only then.
  record.times.early = {2, 1, 84000000000, 84000000005, 83500000000};
  const std::string withEarly = timingTraceLine(record);
  EXPECT_EQ(withEarly.substr(withParts.size() - 1),
            " early_starts=2 early_abandoned=1 early_started=84000000000 "
            "early_adopted=84000000005 early_dropped=83500000000\n");
  const auto earlyBack = parseTimingTraceLine(withEarly);
  ASSERT_TRUE(earlyBack);
  EXPECT_EQ(earlyBack->times.early.starts, 2);
  EXPECT_EQ(earlyBack->times.early.abandoned, 1);
  EXPECT_EQ(earlyBack->times.early.adoptedNs, 84000000005);
  record.times.early = {1, 1, 84000000000, -1, 84000000001};
  EXPECT_NE(timingTraceLine(record).find(" early_adopted=- "), std::string::npos);

  // A reply a person spoke over tells when, at the very end, and only then.
  EXPECT_EQ(earlyBack->times.interruptedNs, kUnmarked);
  record.times.interruptedNs = 84500000000;
  const std::string withInterruption = timingTraceLine(record);
  EXPECT_EQ(withInterruption.substr(withInterruption.rfind(' ')), " interrupted=84500000000\n");
  const auto interruptedBack = parseTimingTraceLine(withInterruption);
  ASSERT_TRUE(interruptedBack);
  EXPECT_EQ(interruptedBack->times.interruptedNs, 84500000000);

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
    int64_t wavRead;
  };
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
      // names of parts beyond the kept ones, or of no point, are passed over
      {"turn=1 part0_synthesis_started=5 part65_synthesis_started=5 part1_x=5 wav_read=7", true, 7},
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

constexpr int64_t kUs = 1000;
constexpr int64_t kBoot = 5000000000000;  // an arbitrary CLOCK_MONOTONIC origin

// A turn with round numbers (microseconds after the last loud datagram was
// sent) and the stand-in runs inside it.
TurnTimes turnTimes() {
  const std::vector<int64_t> us = {
      100,      // last loud datagram received
      928000,   // recorder closed
      928300,   // WAV written
      928400,   // recogniser started
      931400,   // recogniser ended: 3000 us, 50 of them inside
      931600,   // request composed
      932600,   // response received: 1000 us, 40 of them inside the server
      932700,   // reply extracted
      932700,   // its first text
      932700,   // its first part
      932900,   // piper started
      935900,   // piper ended: 3000 us, 300 inside
      936000,   // ffmpeg started
      1106000,  // ffmpeg ended: 170000 us, 168000 inside
      -1,       // not resampled in the process: the piper command's turn
      1106100,  // WAV read
      1106130,  // first chunk accepted
      2106130,  // last chunk sent, a second later
  };
  TurnTimes times;
  for (std::size_t i = 0; i < us.size(); ++i)
    times.ns[i] = us[i] < 0 ? kUnmarked : kBoot + us[i] * kUs;
  return times;
}

std::vector<StandinRun> turnRuns() {
  const auto run = [](const char* role, int64_t startUs, int64_t insideUs) {
    return StandinRun{role, kBoot + startUs * kUs, kBoot + (startUs + insideUs) * kUs};
  };
  return {// another turn's runs first, which must not be taken for this one's
          run("whisper-cli", 2000000, 999), run("chat", 100, 999),
          // this turn's
          run("whisper-cli", 929900, 50), run("chat", 932000, 40), run("piper", 934000, 300),
          run("ffmpeg", 937000, 168000)};
}

TEST(TurnAnalysis, StagesOfTheNodesOwnWork) {
  const TurnAnalysis analysis = analyseTurn(turnTimes(), kBoot, turnRuns());
  ASSERT_TRUE(analysis.figures) << analysis.problem;
  const TurnFigures& f = *analysis.figures;
  EXPECT_EQ(f.endOfSpeech, 928000 * kUs);
  EXPECT_EQ(f.delivery, 100 * kUs);
  EXPECT_EQ(f.writeWav, 300 * kUs);
  EXPECT_EQ(f.recogniser, 50 * kUs);
  EXPECT_EQ(f.startRecogniser, (3100 - 50) * kUs);
  EXPECT_EQ(f.chatServer, 40 * kUs);
  EXPECT_EQ(f.composeAndPost, (1300 - 40) * kUs);
  EXPECT_EQ(f.piper, 300 * kUs);
  EXPECT_EQ(f.startPiper, (3200 - 300) * kUs);
  EXPECT_EQ(f.ffmpeg, 168000 * kUs);
  EXPECT_EQ(f.startFfmpeg, (170100 - 168000) * kUs);
  EXPECT_EQ(f.readWav, 100 * kUs);
  EXPECT_EQ(f.firstChunk, 30 * kUs);
  // The stages cover the stretch without a gap: all of it but the outside runs.
  EXPECT_EQ(f.overhead, (1106130 - 928000 - 50 - 40 - 300 - 168000) * kUs);
  EXPECT_EQ(f.perceived, (1106130 - 100) * kUs);
  EXPECT_EQ(f.lastChunk, (2106130 - 100) * kUs);
}

TEST(TurnAnalysis, NamesWhatIsMissing) {
  TurnTimes noChunk = turnTimes();
  noChunk.ns[static_cast<std::size_t>(TurnMark::kFirstChunkAccepted)] = kUnmarked;
  EXPECT_EQ(analyseTurn(noChunk, kBoot, turnRuns()).problem, "no first_chunk_accepted");

  std::vector<StandinRun> runs = turnRuns();
  runs.erase(std::remove_if(runs.begin(), runs.end(),
                            [](const StandinRun& run) { return run.role == "piper"; }),
             runs.end());
  const TurnAnalysis analysis = analyseTurn(turnTimes(), kBoot, runs);
  EXPECT_FALSE(analysis.figures);
  EXPECT_EQ(analysis.problem, "no piper run in the turn");
}

TEST(TurnAnalysis, Summary) {
  struct Case {
    std::vector<int64_t> values;
    int64_t median, p90, max;
  };
  std::vector<int64_t> fifty;
  for (int64_t i = 50; i >= 1; --i) fifty.push_back(i);
  const std::vector<Case> cases = {
      {{7}, 7, 7, 7},
      {{3, 1, 2}, 2, 3, 3},
      {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 5, 9, 10},
      {fifty, 25, 45, 50},
  };
  for (const Case& c : cases) {
    const Summary s = summarise(c.values);
    EXPECT_EQ(s.median, c.median);
    EXPECT_EQ(s.p90, c.p90);
    EXPECT_EQ(s.max, c.max);
  }
}

// The silence between parts: a part accepted after the audio before it
// should have ended; none when each came in time.
TEST(TurnAnalysis, TheLongestSilenceBetweenParts) {
  TurnTimes times;
  EXPECT_EQ(longestSilenceBetweenParts(times), 0);
  times.partCount = 3;
  times.parts[0] = {0, 10, 20, 1000};
  times.parts[1] = {30, 40, 1250, 2250};      // 250 after the first ended
  times.parts[2] = {1300, 1400, 2000, 3000};  // queued in time
  EXPECT_EQ(longestSilenceBetweenParts(times), 250);
  times.parts[1][2] = 900;
  EXPECT_EQ(longestSilenceBetweenParts(times), 0);
  std::vector<int16_t> samples(16000, 0);
  for (std::size_t i = 0; i < 4000; ++i) samples[i] = 5000;
  for (std::size_t i = 12000; i < 16000; ++i) samples[i] = -5000;
  EXPECT_EQ(longestQuietRun(samples), 500000000);
}

}  // namespace
}  // namespace vesperin::bench
