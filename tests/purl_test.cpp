// purl without a network: where the node's detector cuts crafted recordings
// window after window, the verdict on the threshold, the printed lines, the
// picture as an SVG reader sees it, and the program on real files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>

#include "child_process.hpp"
#include "level_picture.hpp"
#include "level_stats.hpp"
#include "meter_text.hpp"
#include "purl_options.hpp"
#include "temp_files.hpp"
#include "turn/entry.hpp"
#include "utterance_watch.hpp"
#include "wav.hpp"

namespace vesperin {
namespace {

using namespace std::chrono_literals;

// The settings the voice node runs with.
SttConfig nodeConfig() { return makeVoiceNodeConfig({}).stt; }

// A stretch of datagrams of 512 samples (32 ms) whose samples are
// +amplitude or -amplitude in a random order: noise whose level is exactly
// amplitude / 32768 in every datagram.
struct Stretch {
  // Stretches are counted in datagrams and not in milliseconds, so the expected sample positions
  // are whole multiples of 512.
  std::size_t datagrams;
  // Given as a positive value or 0; recording() makes the negative samples itself. 0 gives digital
  // silence, whose level is 0 and whose dBFS value is minus infinity.
  int16_t amplitude;
};

// Against the node's threshold of 0.01 (just over 327.68 / 32768).
constexpr int16_t kJustUnder = 327;
constexpr int16_t kJustOver = 328;
// 8000 / 32768 is a level of 0.244 or -12.2 dBFS, the figure that comes back in the picture and in
// the program's output.
constexpr int16_t kSpeech = 8000;

// The seed is fixed, so a recording has the same samples on every run. The random signs do not
// touch the level, because a sample and its negative have the same square.
std::vector<int16_t> recording(const std::vector<Stretch>& stretches) {
  std::mt19937 random(12);
  std::vector<int16_t> samples;
  for (const Stretch& s : stretches) {
    for (std::size_t i = 0; i < s.datagrams * 512; ++i) {
      // The conditional expression has type int after the negation, hence the cast back to the
      // sample type.
      samples.push_back(static_cast<int16_t>(random() % 2 ? s.amplitude : -s.amplitude));
    }
  }
  return samples;
}

struct Cut {
  std::vector<Utterance> utterances;
  std::vector<uint64_t> windowStarts;
};

// Runs a whole recording through a fresh watch in the way datagrams would arrive, and collects
// what the single steps report. A last piece shorter than datagramSamples is fed as it is.
Cut cut(const std::vector<int16_t>& samples, std::size_t datagramSamples = 512) {
  UtteranceWatch watch(nodeConfig());
  Cut c;
  for (std::size_t at = 0; at < samples.size(); at += datagramSamples) {
    const std::size_t n = std::min(datagramSamples, samples.size() - at);
    // Read before feed(), which moves the count on: a window starts at the first sample of the
    // datagram that opened it, not behind that datagram.
    const uint64_t before = watch.streamSamples();
    // feed() takes a length in bytes, two for each sample.
    const WatchStep step = watch.feed(samples.data() + at, static_cast<ssize_t>(n * 2));
    if (step.windowStarted) c.windowStarts.push_back(before);
    if (step.finished) c.utterances.push_back(*step.finished);
  }
  // An utterance still open when the samples run out is reported by finish() alone, with
  // kStreamEnd as its end; without this call the last case of the table would come back empty.
  if (const auto last = watch.finish()) c.utterances.push_back(*last);
  return c;
}

// The part of an utterance that follows from datagram positions alone. Its levels are checked
// separately, in the test below.
struct Expected {
  uint64_t startSample;
  uint64_t sampleCount;
  UtteranceEnd end;
};

// Text for a failed count: it shows where the utterances were cut, with the end as the number of
// its enumerator.
std::string describe(const std::vector<Utterance>& utterances) {
  std::ostringstream text;
  for (const Utterance& u : utterances) {
    text << "[" << u.startSample << " +" << u.sampleCount << " end " << static_cast<int>(u.end)
         << "] ";
  }
  return text.str();
}

// Datagram d starts at sample 512 * d; the node keeps 800 ms (12800
// samples) of pre-roll ending with the onset datagram, ends an utterance
// with the datagram that completes 900 ms of quiet (29 datagrams, 928 ms),
// and fills a window with the datagram that brings it to 10 s (the 313th,
// 10016 ms), after which a new window starts with an empty pre-roll.
TEST(UtteranceWatch, CutsCraftedRecordingsWhereTheNodeWould) {
  struct Case {
    const char* name;
    std::vector<Stretch> stretches;
    std::vector<Expected> expected;
  };
  // The spans are half open, from the start sample to the one behind the last datagram. For the
  // short pause the onset datagram 40 ends at 41 * 512 = 20992, less 12800 gives the start 8192;
  // datagram 143 ends at 144 * 512 = 73728, so the count is 65536. Where less than 800 ms came
  // before the onset, as in the last case with 11 * 512 = 5632 samples, the pre-roll is cut to
  // what there is and the start is 0.
  const std::vector<Case> cases = {
      {"silence only", {{375, 0}}, {}},
      {"noise just under the threshold", {{375, kJustUnder}}, {}},
      // Noise that passes the threshold starts an utterance at once and
      // keeps it going until the window is full, window after window.
      {"noise just over the threshold",
       {{375, kJustOver}},
       {{0, 313 * 512, UtteranceEnd::kWindowFull},
        {313 * 512, 62 * 512, UtteranceEnd::kStreamEnd}}},
      // Onset at datagram 40, speech until 114, quiet from 115: the 480 ms
      // pause does not end it, the 29th quiet datagram (143) does.
      {"speech with a short pause inside",
       {{40, 0}, {30, kSpeech}, {15, 0}, {30, kSpeech}, {40, 0}},
       {{41 * 512 - 12800, 144 * 512 - (41 * 512 - 12800), UtteranceEnd::kQuiet}}},
      // A 960 ms pause ends the first utterance at datagram 98; the next
      // window's pre-roll then holds only datagram 99 and the onset 100.
      {"a pause long enough to end it",
       {{40, 0}, {30, kSpeech}, {30, 0}, {30, kSpeech}, {40, 0}},
       {{41 * 512 - 12800, 99 * 512 - (41 * 512 - 12800), UtteranceEnd::kQuiet},
        {99 * 512, 60 * 512, UtteranceEnd::kQuiet}}},
      // Speech from datagram 32 to 406: the first window fills at 312, the
      // second starts with speech and ends 29 quiet datagrams after 406.
      {"a recording longer than the window",
       {{32, 0}, {375, kSpeech}, {60, 0}},
       {{33 * 512 - 12800, 313 * 512 - (33 * 512 - 12800), UtteranceEnd::kWindowFull},
        {313 * 512, 436 * 512 - 313 * 512, UtteranceEnd::kQuiet}}},
      // The first window hears nothing; the second starts at datagram 313
      // and its pre-roll holds the 7 quiet datagrams before the onset at 320.
      {"speech after a window without any",
       {{320, 0}, {20, kSpeech}, {40, 0}},
       {{313 * 512, 369 * 512 - 313 * 512, UtteranceEnd::kQuiet}}},
      {"speech still going at the end",
       {{10, 0}, {10, kSpeech}},
       {{0, 20 * 512, UtteranceEnd::kStreamEnd}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Cut got = cut(recording(c.stretches));
    // Fatal, because the loop below indexes got.utterances by the expected count. It ends the
    // whole test, so the cases after a wrong count are not run.
    ASSERT_EQ(got.utterances.size(), c.expected.size()) << describe(got.utterances);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got.utterances[i].startSample, c.expected[i].startSample);
      EXPECT_EQ(got.utterances[i].sampleCount, c.expected[i].sampleCount);
      EXPECT_EQ(got.utterances[i].end, c.expected[i].end);
    }
  }
}

// Follows one utterance datagram by datagram through quiet, speech, ending and quiet again, then
// checks its levels. The order of the feeds matters, since each expectation rests on what the
// watch has heard so far.
TEST(UtteranceWatch, LevelsOfAnUtteranceAndTheStateOnTheWay) {
  UtteranceWatch watch(nodeConfig());
  const std::vector<int16_t> quiet(512, 0);
  const std::vector<int16_t> loud(512, 16384);     // level 0.5
  // The negative end of the range is used because -32768 / 32768 is exactly 1.0, while the largest
  // positive sample, 32767, falls just short of it.
  const std::vector<int16_t> louder(512, -32768);  // level 1.0
  auto feed = [&](const std::vector<int16_t>& d) {
    return watch.feed(d.data(), static_cast<ssize_t>(d.size() * 2));
  };
  EXPECT_TRUE(feed(quiet).windowStarted);
  EXPECT_EQ(watch.state(), DetectorState::kQuiet);
  EXPECT_TRUE(feed(loud).loud);
  EXPECT_EQ(watch.state(), DetectorState::kSpeech);
  feed(louder);
  // Five bytes are not a whole number of samples, so the datagram is refused. It must leave no
  // trace: the state stays as it was, and the sample count checked at the end has no room for it.
  const WatchStep odd = watch.feed(quiet.data(), 5);
  EXPECT_FALSE(odd.accepted);
  EXPECT_EQ(watch.state(), DetectorState::kSpeech);
  feed(quiet);
  EXPECT_EQ(watch.state(), DetectorState::kEnding);
  // The quiet already heard, one datagram of 32 ms, comes off the 900 ms, which leaves 868.
  EXPECT_EQ(watch.msToEnd(), 900 - 32);
  std::optional<Utterance> u;
  // With the quiet datagram above these 28 make 29, or 928 ms; 28 in all would be 896 ms and too
  // few. The loop stops at the first result, as a further feed would overwrite it with an empty
  // one.
  for (int i = 0; i < 28 && !u; ++i) u = feed(quiet).finished;
  ASSERT_TRUE(u);
  EXPECT_EQ(watch.state(), DetectorState::kQuiet);
  EXPECT_EQ(u->startSample, 0u);
  EXPECT_EQ(u->sampleCount, 32u * 512);  // pre-roll of one quiet datagram, 2 loud, 29 quiet
  EXPECT_FLOAT_EQ(u->peakLevel, 1.0f);
  // The mean is taken over the squares, not over the levels: 0.5 and 1.0 give 0.25 + 1.0, the 30
  // silent datagrams add 0, and the root of 1.25 / 32 is about 0.198.
  EXPECT_FLOAT_EQ(u->meanLevel, static_cast<float>(std::sqrt((0.25 + 1.0) / 32)));
  // The utterance was already handed out by feed(), so finish() must not report it a second time.
  EXPECT_FALSE(watch.finish());
  // The datagram after a finished utterance opens a new listening window, even though the old one
  // was far from its 10 s.
  EXPECT_TRUE(feed(quiet).windowStarted);
}

// Levels are put in as dBFS through the full-scale level they stand for.
LevelStats statsOf(const std::vector<std::pair<double, int>>& levels, float threshold) {
  LevelStats stats;
  for (const auto& [dbfs, count] : levels) {
    // The inverse of 20 * log10(level): -40 dBFS becomes 0.01, and minus infinity becomes exactly
    // 0.
    const float level = static_cast<float>(std::pow(10.0, dbfs / 20.0));
    // LevelStats is told whether a datagram was loud and does not compare for itself. A level
    // equal to the threshold counts as loud.
    for (int i = 0; i < count; ++i) stats.add(level, level >= threshold);
  }
  return stats;
}

// Walks through the verdicts by moving the noise and the speech around a fixed threshold of -40
// dBFS. The expected lines are compared whole, so a change of wording or rounding in
// summaryLines() shows up here.
TEST(LevelStats, TheVerdictOnTheThreshold) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, int>> levels;  // dBFS, how many datagrams
    std::vector<std::string> lines;
  };
  const std::string floor60 = "Noise floor: -60.0 dBFS (a tenth of the audio is quieter)\n";
  // In the well placed case 50 of 100 datagrams lie at -60, which makes the floor. Of the 50 loud
  // ones 10 lie at -30, enough to fill the quieter tenth but not to move the typical level from
  // -20. Margins of 20 dB pass and margins of 3 dB bring a warning, on either side. With the floor
  // itself above the threshold, loud datagrams can no longer be called speech, so that line says
  // loud audio instead. A floor of minus infinity has no margin in dB to print and reads as far
  // above.
  const std::vector<Case> cases = {
      {"nothing", {}, {"Nothing was received.\n"}},
      {"well placed",
       {{-60, 50}, {-20, 40}, {-30, 10}},
       {floor60, "Speech: -20.0 dBFS typical, -30.0 dBFS in its quieter tenth, peak -20.0 dBFS\n",
        "Threshold: -40.0 dBFS, 20.0 dB above the noise floor and 20.0 dB below typical speech: "
        "well placed\n"}},
      {"noisy room",
       {{-43, 50}, {-20, 50}},
       {"Noise floor: -43.0 dBFS (a tenth of the audio is quieter)\n",
        "Speech: -20.0 dBFS typical, -20.0 dBFS in its quieter tenth, peak -20.0 dBFS\n",
        "Threshold: -40.0 dBFS, 3.0 dB above the noise floor and 20.0 dB below typical speech: "
        "too close to the noise floor, so noise may start utterances or keep them from "
        "ending\n"}},
      {"quiet voice",
       {{-60, 50}, {-37, 50}},
       {floor60, "Speech: -37.0 dBFS typical, -37.0 dBFS in its quieter tenth, peak -37.0 dBFS\n",
        "Threshold: -40.0 dBFS, 20.0 dB above the noise floor and 3.0 dB below typical speech: "
        "too close to speech, so quieter syllables fall below it and may end utterances "
        "early\n"}},
      {"no speech",
       {{-60, 50}, {-45, 5}},
       {floor60, "Speech: none reached the threshold (loudest -45.0 dBFS)\n",
        "Threshold: -40.0 dBFS, 20.0 dB above the noise floor, but nothing louder came: speak "
        "louder or nearer the robot, or raise the microphone's gain\n"}},
      {"noise over the threshold",
       {{-35, 100}},
       {"Noise floor: -35.0 dBFS (a tenth of the audio is quieter)\n",
        "Loud audio: -35.0 dBFS typical\n",
        "Threshold: -40.0 dBFS, 5.0 dB below the noise floor: noise alone passes it, so "
        "utterances start without speech and run until the listening window is full\n"}},
      {"digital silence between words",
       {{-HUGE_VAL, 50}, {-20, 50}},
       {"Noise floor: -inf dBFS (a tenth of the audio is quieter)\n",
        "Speech: -20.0 dBFS typical, -20.0 dBFS in its quieter tenth, peak -20.0 dBFS\n",
        "Threshold: -40.0 dBFS, far above the noise floor and 20.0 dB below typical speech: "
        "well placed\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The threshold goes in twice, once to mark the loud datagrams and once for the text. Both
    // must be the same value, or the verdict would speak of another threshold than the one the
    // levels were sorted by.
    EXPECT_EQ(summaryLines(statsOf(c.levels, 0.01f), 0.01f), c.lines);
  }
}

TEST(MeterText, BarStateAndLines) {
  // The mark is drawn whatever the level is, and it takes the place of one of the 40 columns: 19
  // stand to its left and 20 to its right.
  EXPECT_EQ(levelBar(0.0f, 0.01f), "[...................|....................]");
  EXPECT_EQ(levelBar(1.0f, 0.01f), "[###################|####################]");
  // -28 dBFS fills 26 of the 40 columns (2 dB each, from -80); the mark
  // stands in the column just below -40 dBFS, so a level that reaches it
  // reaches the threshold.
  EXPECT_EQ(levelBar(0.04f, 0.01f), "[###################|######..............]");
  // 0.0099 is about -40.1 dBFS, just short of the threshold, so nothing to the right of the mark
  // may be filled.
  EXPECT_EQ(levelBar(0.0099f, 0.01f), "[###################|....................]");
  EXPECT_EQ(stateText(DetectorState::kQuiet, 0), "quiet");
  EXPECT_EQ(stateText(DetectorState::kSpeech, 0), "speech");
  EXPECT_EQ(stateText(DetectorState::kEnding, 420), "ending in 0.4 s");

  MeterReading reading;
  // 3.25 has an exact binary form and lies halfway between two printed values; it comes out as
  // 3.2, not 3.3.
  reading.streamSeconds = 3.25;
  // Until audio is set the line shows an empty bar and no figures, so the level, floor and peak
  // need no meaningful value yet.
  EXPECT_EQ(meterLine(reading, 0.01f),
            "3.2 s [...................|....................] waiting for audio");
  reading.audio = true;
  // A level of 0.1 is -20 dBFS, 60 dB above the bar's left end, and fills 30 columns: 19, the mark
  // and 10 more.
  reading.level = 0.1f;
  reading.floorDbfs = -61.04;
  reading.peakDbfs = -12.0;
  reading.state = DetectorState::kEnding;
  reading.msToEnd = 868;
  EXPECT_EQ(meterLine(reading, 0.01f),
            "3.2 s [###################|##########..........]  -20.0 dBFS  floor  -61.0 dBFS  "
            "peak  -12.0 dBFS  ending in 0.9 s");
  reading.level = 0.0f;
  // Minus infinity is padded to the same width as a number, so the columns of the line stay in
  // place when the sound drops to digital silence.
  reading.floorDbfs = -HUGE_VAL;
  reading.state = DetectorState::kQuiet;
  EXPECT_EQ(meterLine(reading, 0.01f),
            "3.2 s [...................|....................]   -inf dBFS  floor   -inf dBFS  "
            "peak  -12.0 dBFS  quiet");

  // At 16000 samples a second 8192 is 0.512 s, 65536 is 4.096 s and their sum is 4.608 s. The
  // three are rounded separately to 0.51, 4.10 and 4.61. The levels 0.5 and 0.1 are -6.0 and -20.0
  // dBFS.
  Utterance u;
  u.startSample = 8192;
  u.sampleCount = 65536;
  u.peakLevel = 0.5f;
  u.meanLevel = 0.1f;
  const std::vector<std::pair<UtteranceEnd, std::string>> ends = {
      {UtteranceEnd::kQuiet, "ended by 0.9 s of quiet"},
      {UtteranceEnd::kWindowFull, "cut where the 10 s listening window filled"},
      {UtteranceEnd::kStreamEnd, "still going when the audio ended"},
  };
  // The rest of the line is the same for the three ends; the lengths of quiet and window in the
  // text come from the configuration that is passed in.
  for (const auto& [end, text] : ends) {
    u.end = end;
    EXPECT_EQ(utteranceLine(2, u, nodeConfig()),
              "Utterance 2: 0.51 s to 4.61 s, 4.10 s long, peak -6.0 dBFS, mean -20.0 dBFS, " +
                  text + "\n");
  }
  EXPECT_EQ(detectorLine(nodeConfig()),
            "The voice node's detector: threshold -40.0 dBFS (RMS 0.01), 0.9 s of quiet ends an "
            "utterance, 0.8 s of pre-roll, listening windows of 10 s\n");
}

// Reads the picture back through an XML-side script, so the tests compare positions and texts as a
// reader gets them and not the characters levelPictureSvg() wrote.
nlohmann::json svgFacts(const std::string& path) {
  test::ChildProcess reader(
      {"python3", std::string(VESPERIN_SOURCE_DIR) + "/tests/support/svg_facts.py", path});
  // Not fatal, since this function returns a value. If the script failed, its error text is
  // printed here, and parsing output that is not JSON then throws, which fails the calling test as
  // well.
  EXPECT_EQ(test::exitCode(reader.wait(30s)), 0) << reader.err();
  return nlohmann::json::parse(reader.out());
}

// The picture of a recording longer than the window: a valid SVG whose
// threshold line, windows and utterance spans sit where the numbers put them.
TEST(LevelPicture, MarksSitWhereTheNumbersSay) {
  const std::vector<int16_t> samples = recording({{32, 0}, {375, kSpeech}, {60, 0}});
  LevelTrace trace;
  // Characters that have a meaning in XML. They have to be escaped in the file and come back
  // unchanged from the reader, which the last check of this test looks for.
  trace.title = "a <long> & \"loud\" take";
  trace.threshold = 0.01f;
  UtteranceWatch watch(nodeConfig());
  // The same walk as in cut(), which cannot be used here because the trace also needs the level of
  // each datagram. The fixed 1024 bytes fit, as recording() makes whole datagrams.
  for (std::size_t at = 0; at < samples.size(); at += 512) {
    const uint64_t before = watch.streamSamples();
    const WatchStep step = watch.feed(samples.data() + at, 1024);
    if (step.windowStarted) trace.windowStarts.push_back(before);
    trace.datagrams.push_back({before, 512, step.level});
    if (step.finished) trace.utterances.push_back(*step.finished);
  }
  trace.totalSamples = watch.streamSamples();
  // finish() is not called: both utterances must have ended within the recording, the first by a
  // full window and the second by quiet.
  ASSERT_EQ(trace.utterances.size(), 2u);

  const test::TempDir dir;
  const std::string path = test::writeFile(dir.file("take.svg"), levelPictureSvg(trace));
  const nlohmann::json facts = svgFacts(path);

  const double seconds = 467 * 512 / 16000.0;  // 14.944 s
  EXPECT_NEAR(facts["seconds"].get<double>(), seconds, 0.005);
  // Seconds to a horizontal position: the whole recording is stretched over the width of the plot.
  auto x = [&](double s) { return kPlotLeft + s / seconds * kPlotWidth; };
  // SVG coordinates grow downwards, so the distance is taken from the highest dBFS value at the
  // top of the plot.
  auto y = [&](double dbfs) {
    return kPlotTop +
           (kPlotHighestDbfs - dbfs) / (kPlotHighestDbfs - kPlotLowestDbfs) * kPlotHeight;
  };
  // -40 dBFS on the axis from -90 to 0 is 40/90 of the way down.
  EXPECT_NEAR(facts["threshold"]["y1"].get<double>(), y(-40), 0.01);
  // The same height at both ends makes the threshold line level.
  EXPECT_NEAR(facts["threshold"]["y2"].get<double>(), y(-40), 0.01);
  EXPECT_NEAR(facts["threshold"]["dbfs"].get<double>(), -40.0, 0.01);
  EXPECT_EQ(facts["threshold"]["x1"].get<double>(), kPlotLeft);
  EXPECT_EQ(facts["threshold"]["x2"].get<double>(), kPlotLeft + kPlotWidth);

  // The start and length in seconds of the spans already worked out for this recording: 33 * 512 -
  // 12800 = 4096 samples are 0.256 s, and 313 * 512 = 160256 samples are 10.016 s. The first ends
  // exactly where the second starts.
  const std::vector<std::pair<double, double>> spans = {{0.256, 9.76}, {10.016, 3.936}};
  ASSERT_EQ(facts["utterances"].size(), spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const nlohmann::json& r = facts["utterances"][i];
    EXPECT_NEAR(r["start_s"].get<double>(), spans[i].first, 0.005);
    EXPECT_NEAR(r["length_s"].get<double>(), spans[i].second, 0.005);
    EXPECT_NEAR(r["x"].get<double>(), x(spans[i].first), 0.01);
    // The width is compared as a difference of two positions, so it gets twice the tolerance of
    // one.
    EXPECT_NEAR(r["width"].get<double>(), x(spans[i].first + spans[i].second) - x(spans[i].first),
                0.02);
  }
  // The third window opens at 436 * 512 / 16000 s, right after the second utterance, and hears
  // nothing but the remaining 31 quiet datagrams. It is drawn all the same.
  const std::vector<double> windows = {0.0, 10.016, 13.952};
  ASSERT_EQ(facts["windows"].size(), windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    EXPECT_NEAR(facts["windows"][i].get<double>(), x(windows[i]), 0.01);
  }
  // The level line lies in the plot: at the bottom for silence, at the
  // speech's -12.2 dBFS in the middle of it.
  const double speechY = y(20 * std::log10(8000.0 / 32768));
  // Without this flag the loop would also pass if the level line had no point at all in the
  // stretch of speech.
  bool sawSpeech = false;
  for (const nlohmann::json& point : facts["level"]) {
    const double px = point[0].get<double>();
    const double py = point[1].get<double>();
    EXPECT_GE(px, kPlotLeft);
    EXPECT_LE(px, kPlotLeft + kPlotWidth);
    // Speech lasts from 1.024 s to 13.024 s. The points near these two changes are left out of
    // both height checks, since the line moves between its two heights there.
    if (px > x(2) && px < x(12)) {
      EXPECT_NEAR(py, speechY, 0.01);
      sawSpeech = true;
    }
    // Silence is minus infinity in dBFS and has no place on the axis, so it must be held at the
    // bottom edge of the plot.
    if (px < x(0.9) || px > x(13.1)) {
      EXPECT_NEAR(py, kPlotTop + kPlotHeight, 0.01);
    }
  }
  EXPECT_TRUE(sawSpeech);
  EXPECT_NE(facts["texts"][0].get<std::string>().find("a <long> & \"loud\" take"),
            std::string::npos);
}

TEST(PurlOptions, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
    std::string interfaceName = "";
    std::string file = "";
    std::string svg = "";
    std::size_t bytes = kPurlDefaultDatagramBytes;
  };
  const std::vector<Case> cases = {
      {{"enp3s0"}, "", "enp3s0", "", ""},
      {{"--file", "a.wav"}, "", "", "a.wav", ""},
      {{"--file=a.wav", "--svg", "a.svg", "--size", "5120"}, "", "", "a.wav", "a.svg", 5120},
      {{"--", "-odd"}, "", "-odd", "", ""},
      {{}, "expected an interface, or --file and a recording"},
      {{"a", "b"}, "expected one interface, got 2 arguments"},
      {{"lo", "--file", "a.wav"}, "give an interface or --file, not both"},
      {{"lo", "--svg", "a.svg"}, "--svg draws a recording: it needs --file"},
      {{"lo", "--size", "512"}, "--size cuts a recording: it needs --file"},
      {{"--file", "a.wav", "--size", "3"},
       "--size needs an even number of bytes from 2 to 5120, got '3'"},
      {{"--file", "a.wav", "--size", "99999"},
       "--size needs an even number of bytes from 2 to 5120, got '99999'"},
      {{"--file", "a.wav", "--size", "1e3"},
       "--size needs an even number of bytes from 2 to 5120, got '1e3'"},
      {{"--file"}, "--file needs a value"},
      {{"--file="}, "--file needs a path"},
      {{"--loud"}, "unknown option '--loud'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    PurlOptions o;
    EXPECT_EQ(parsePurlOptions(c.args, o), c.problem);
    if (!c.problem.empty()) continue;
    EXPECT_EQ(o.interfaceName, c.interfaceName);
    EXPECT_EQ(o.file, c.file);
    EXPECT_EQ(o.svgPath, c.svg);
    EXPECT_EQ(o.datagramBytes, c.bytes);
  }
  PurlOptions help;
  EXPECT_EQ(parsePurlOptions({"lo", "--help", "--loud"}, help), "");
  EXPECT_TRUE(help.help);
  PurlOptions version;
  EXPECT_EQ(parsePurlOptions({"--version"}, version), "");
  EXPECT_TRUE(version.version);
  EXPECT_FALSE(version.help);
}

struct Ran {
  int status;
  std::string out;
  std::string err;
};

// Runs the built program with the given arguments and waits for its end before its output is
// collected. The path of the program becomes the first word of the command line.
Ran purl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VESPERIN_PURL};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ChildProcess child(argv);
  Ran r;
  r.status = test::exitCode(child.wait(60s));
  r.out = child.out();
  r.err = child.err();
  return r;
}

std::string wavBytes(const std::vector<int16_t>& samples) {
  std::ostringstream out;
  writeWavPcm16(out, samples);
  return out.str();
}

// The 155 datagrams are 79360 samples or 4.96 s. The utterance has 128 of them, 60 with speech, so
// its mean lies 3.3 dB below the speech: -15.5 against -12.2 dBFS. Comparing the whole output also
// fixes the order of the lines and that nothing else is printed.
TEST(Purl, ReadsARecordingAndDrawsIt) {
  const test::TempDir dir;
  const std::string wav = test::writeFile(
      dir.file("pause.wav"),
      wavBytes(recording({{40, 0}, {30, kSpeech}, {15, 0}, {30, kSpeech}, {40, 0}})));
  const Ran r = purl({"--file", wav, "--svg", dir.file("pause.svg")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Reading " + wav + ": 4.96 s of audio in 1024-byte datagrams\n" +
                "The voice node's detector: threshold -40.0 dBFS (RMS 0.01), 0.9 s of quiet ends "
                "an utterance, 0.8 s of pre-roll, listening windows of 10 s\n"
                "Utterance 1: 0.51 s to 4.61 s, 4.10 s long, peak -12.2 dBFS, mean -15.5 dBFS, "
                "ended by 0.9 s of quiet\n"
                "\n"
                "Summary: 4.96 s of audio, 1 utterance\n"
                "Noise floor: -inf dBFS (a tenth of the audio is quieter)\n"
                "Speech: -12.2 dBFS typical, -12.2 dBFS in its quieter tenth, peak -12.2 dBFS\n"
                "Threshold: -40.0 dBFS, far above the noise floor and 27.8 dB below typical "
                "speech: well placed\n"
                "Written " +
                dir.file("pause.svg") + "\n");
  EXPECT_EQ(svgFacts(dir.file("pause.svg"))["utterances"].size(), 1u);
}

// espeak-ng speaks at 22050 Hz: the file goes through ffmpeg, and its
// speech is found; the summary comes too.
TEST(Purl, ConvertsOtherFormatsWithFfmpeg) {
  const test::TempDir dir;
  test::ChildProcess espeak({"espeak-ng", "-v", "cs", "-w", dir.file("hello.wav"), "Dobrý den"});
  ASSERT_EQ(test::exitCode(espeak.wait(30s)), 0) << espeak.err();
  const Ran r = purl({"--file", dir.file("hello.wav")});
  EXPECT_EQ(r.status, 0) << r.err;
  // A start at 0.00 s means that the voice sets in early enough for the pre-roll to reach back to
  // the first sample. The end is left open, as it depends on how the synthesiser speaks.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nUtterance 1: 0\\.00 s to [0-9.]+ s")))
      << r.out;
  EXPECT_NE(r.out.find("\nSummary: "), std::string::npos) << r.out;
}

// The messages go to standard error with the program's name in front, while a request for help is
// no failure: it prints to standard output and ends with 0.
TEST(Purl, FailuresAreClearAndEndWithStatus1) {
  const test::TempDir dir;
  // A valid recording, so that in the second run the picture's missing directory is the one thing
  // that can go wrong.
  const std::string wav = test::writeFile(dir.file("q.wav"), wavBytes(recording({{10, 0}})));
  const Ran missing = purl({"--file", dir.file("none.wav")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "purl: cannot open " + dir.file("none.wav") + ": No such file or directory\n");
  const Ran unwritable = purl({"--file", wav, "--svg", dir.file("no/such/dir.svg")});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_NE(unwritable.err.find("purl: cannot write " + dir.file("no/such/dir.svg")),
            std::string::npos);
  const Ran usage = purl({});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.err,
            "purl: expected an interface, or --file and a recording\nTry 'purl --help'.\n");
  const Ran help = purl({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, purlUsage("purl"));
}

// An interface name, a path and an argument are outside text: each line that
// names one shows it escaped on one line, so no line can be forged or the
// terminal changed.
TEST(Purl, OutsideTextWithControlBytesIsShownEscaped) {
  const test::TempDir dir;
  const std::string forged = "r1\x1b[2Jnet\n\u2713 forged";
  const std::string shown = "r1\\x1b[2Jnet \u2713 forged";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{forged}, 1, "Could not find IPv4 address for " + shown + "\n"},
      {{"--file", dir.file(forged)},
       1,
       "purl: cannot open " + dir.file(shown) + ": No such file or directory\n"},
      {{"--lo\x07ud"}, 2, "purl: unknown option '--lo\\x07ud'\n" + purlUsage("purl")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Ran r = purl(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace vesperin
