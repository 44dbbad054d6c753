#include "turn_analysis.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace vesperin::bench {
namespace {

// A whole decimal number that fits in 64 bits. The words come split at
// blanks, so strtoll finds no blank to skip.
std::optional<int64_t> parseNumber(const std::string& text) {
  // strtoll reads an empty text as 0 and leaves `end` on its terminator, so the check below would
  // accept it.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // errno catches values beyond 64 bits; `end` catches trailing characters, as in "12ms", and text
  // without digits, such as "-".
  if (errno != 0 || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(value);
}

// The run of `role` that started between `from` and `to`.
const StandinRun* runBetween(const std::vector<StandinRun>& runs, const std::string& role,
                             int64_t from, int64_t to) {
  // The first match in log order wins. Both bounds are inclusive and the run's end is not checked.
  for (const StandinRun& run : runs) {
    if (run.role == role && run.start >= from && run.start <= to) return &run;
  }
  return nullptr;
}

// For "part<N>_<point>": the part's index from 0 and the point, or nothing
// when `key` names no part's point within kMaxMarkedParts.
std::optional<std::pair<std::size_t, std::size_t>> partPointOf(const std::string& key) {
  const std::string prefix = kTracePartPrefix;
  if (key.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  // The first underscore after the prefix ends the number, so the point's name may hold
  // underscores itself: "part2_audio_ends" splits into 2 and "audio_ends".
  const std::size_t underscore = key.find('_', prefix.size());
  if (underscore == std::string::npos) return std::nullopt;
  const auto number = parseNumber(key.substr(prefix.size(), underscore - prefix.size()));
  // The caller indexes `parts` with this number less one, so 0, negative numbers and anything
  // above the limit must stop here.
  if (!number || *number < 1 || *number > static_cast<int64_t>(kMaxMarkedParts)) {
    return std::nullopt;
  }
  const std::string name = key.substr(underscore + 1);
  for (std::size_t i = 0; i < kPartPointCount; ++i) {
    if (name == partPointName(static_cast<SpeechPartPoint>(i))) {
      return std::make_pair(static_cast<std::size_t>(*number - 1), i);
    }
  }
  return std::nullopt;
}

// Where the trace's early start `key` goes in `early`; null for another key.
int64_t* earlyField(EarlyStartTimes& early, const std::string& key) {
  if (key == kTraceEarlyStartedKey) return &early.lastStartNs;
  if (key == kTraceEarlyAdoptedKey) return &early.adoptedNs;
  if (key == kTraceEarlyDroppedKey) return &early.abandonedNs;
  return nullptr;
}

}  // namespace

std::optional<TimingRecord> parseTimingTraceLine(const std::string& line) {
  TimingRecord record;
  bool haveTurn = false;
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    if (key == kTraceAnsweredKey) {
      record.answered = value == kTraceYes;
      continue;
    }
    if (key == kTraceEarlyStartsKey || key == kTraceEarlyAbandonedKey) {
      const auto count = parseNumber(value);
      if (!count) return std::nullopt;
      (key == kTraceEarlyStartsKey ? record.times.early.starts : record.times.early.abandoned) =
          static_cast<int>(*count);
      continue;
    }
    if (key == kTraceTurnKey) {
      const auto turn = parseNumber(value);
      if (!turn) return std::nullopt;
      record.turn = static_cast<int>(*turn);
      haveTurn = true;
      continue;
    }
    if (key == kTraceInterruptedKey) {
      const auto ns = parseNumber(value);
      if (!ns) return std::nullopt;
      record.times.interruptedNs = *ns;
      continue;
    }
    // No comparison with the not-reached mark is needed here: a value that does not parse leaves
    // the field unmarked, and the line is still accepted.
    if (int64_t* early = earlyField(record.times.early, key)) {
      const auto number = parseNumber(value);
      *early = number ? *number : kUnmarked;
      continue;
    }
    if (const auto part = partPointOf(key)) {
      // Counted before the value is looked at, so a part whose points were not reached still
      // counts. The maximum makes the order of the keys irrelevant: index 2 gives at least 3
      // parts.
      record.times.partCount = std::max(record.times.partCount, part->first + 1);
      if (value == kTraceNotReached) continue;
      const auto ns = parseNumber(value);
      if (!ns) return std::nullopt;
      record.times.parts[part->first][part->second] = *ns;
      continue;
    }
    for (std::size_t i = 0; i < kTurnMarkCount; ++i) {
      if (key != turnMarkName(static_cast<TurnMark>(i))) continue;
      if (value == kTraceNotReached) break;
      const auto ns = parseNumber(value);
      if (!ns) return std::nullopt;
      record.times.ns[i] = *ns;
    }
  }
  if (!haveTurn) return std::nullopt;
  return record;
}

TurnAnalysis analyseTurn(const TurnTimes& times, int64_t lastLoudSent,
                         const std::vector<StandinRun>& runs) {
  // The marks are checked before anything is subtracted, since an unmarked one would give a
  // meaningless figure. The first one missing is named in the problem.
  for (std::size_t i = 0; i < kTurnMarkCount; ++i) {
    const auto mark = static_cast<TurnMark>(i);
    // The piper command's turn is converted by ffmpeg, not in the process.
    if (mark == TurnMark::kResampled) continue;
    if (!times.has(mark)) return {std::nullopt, std::string("no ") + turnMarkName(mark)};
  }
  const auto at = [&times](TurnMark mark) { return times.at(mark); };

  struct Program {
    const char* role;
    TurnMark from;
    TurnMark to;
    int64_t TurnFigures::*inside;
  };
  // Pairs each program with the marks its run must start between and the figure that takes its
  // duration.
  const Program programs[] = {
      {"whisper-cli", TurnMark::kRecogniserStarted, TurnMark::kRecogniserEnded,
       &TurnFigures::recogniser},
      {"chat", TurnMark::kRequestComposed, TurnMark::kResponseReceived, &TurnFigures::chatServer},
      {"piper", TurnMark::kPiperStarted, TurnMark::kPiperEnded, &TurnFigures::piper},
      {"ffmpeg", TurnMark::kFfmpegStarted, TurnMark::kFfmpegEnded, &TurnFigures::ffmpeg},
  };
  TurnFigures f;
  for (const Program& p : programs) {
    const StandinRun* run = runBetween(runs, p.role, at(p.from), at(p.to));
    if (run == nullptr) return {std::nullopt, std::string("no ") + p.role + " run in the turn"};
    f.*p.inside = run->end - run->start;
  }

  f.endOfSpeech = at(TurnMark::kRecorderClosed) - lastLoudSent;
  f.delivery = at(TurnMark::kLastLoudDatagram) - lastLoudSent;
  f.writeWav = at(TurnMark::kWavWritten) - at(TurnMark::kRecorderClosed);
  // With the WAV written at 100, the recogniser ended at 160 and a logged run of 45, 15 is left
  // for starting and waiting. Neighbouring stages share a mark, so the overhead equals first chunk
  // accepted minus recorder closed, less the four programs' runs.
  f.startRecogniser = at(TurnMark::kRecogniserEnded) - at(TurnMark::kWavWritten) - f.recogniser;
  f.composeAndPost = at(TurnMark::kReplyExtracted) - at(TurnMark::kRecogniserEnded) - f.chatServer;
  f.startPiper = at(TurnMark::kPiperEnded) - at(TurnMark::kReplyExtracted) - f.piper;
  f.startFfmpeg = at(TurnMark::kFfmpegEnded) - at(TurnMark::kPiperEnded) - f.ffmpeg;
  f.readWav = at(TurnMark::kWavRead) - at(TurnMark::kFfmpegEnded);
  f.firstChunk = at(TurnMark::kFirstChunkAccepted) - at(TurnMark::kWavRead);
  f.overhead = f.writeWav + f.startRecogniser + f.composeAndPost + f.startPiper + f.startFfmpeg +
               f.readWav + f.firstChunk;
  const auto latency = latencyBreakdown(times);
  f.perceived = latency ? latency->total : 0;
  f.lastChunk = latency ? latency->lastChunk : 0;
  return {f, ""};
}

Summary summarise(std::vector<int64_t> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // Rounds percent * n / 100 up, then makes it an index: for 50 values the median is index 24 and
  // the 90th percentile index 44. With no values the subtraction would wrap around.
  const auto rank = [n](std::size_t percent) { return (percent * n + 99) / 100 - 1; };
  return {values[rank(50)], values[rank(90)], values.back()};
}

int64_t longestSilenceBetweenParts(const TurnTimes& times) {
  constexpr auto kAccepted = static_cast<std::size_t>(SpeechPartPoint::kFirstChunkAccepted);
  constexpr auto kEnds = static_cast<std::size_t>(SpeechPartPoint::kAudioEnds);
  int64_t longest = 0;
  // Starts at 1 because each part is compared with the one before it.
  for (std::size_t part = 1; part < times.partCount && part < kMaxMarkedParts; ++part) {
    const int64_t ends = times.parts[part - 1][kEnds];
    const int64_t accepted = times.parts[part][kAccepted];
    if (ends == kUnmarked || accepted == kUnmarked) continue;
    // A part accepted 300 ms after the earlier audio ends counts as 300 ms; one accepted 200 ms
    // before gives -200 and leaves the maximum alone.
    longest = std::max(longest, accepted - ends);
  }
  return longest;
}

int64_t longestQuietRun(const std::vector<int16_t>& samples) {
  constexpr std::size_t kFrame = 160;  // 10 ms at 16 kHz
  // -50 dB is a factor of about 0.00316, so the threshold is an RMS of roughly 103.6 in sample
  // units.
  const double quiet = 32768.0 * std::pow(10.0, -50.0 / 20);
  std::size_t run = 0;
  std::size_t longest = 0;
  // Samples at the end that do not fill a frame are left out.
  for (std::size_t at = 0; at + kFrame <= samples.size(); at += kFrame) {
    double energy = 0;
    for (std::size_t i = at; i < at + kFrame; ++i) energy += double(samples[i]) * samples[i];
    run = std::sqrt(energy / kFrame) < quiet ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // A frame lasts 10,000,000 ns, so 25 quiet frames in a row give 250 ms.
  return static_cast<int64_t>(longest) * 10000000;
}

}  // namespace vesperin::bench
