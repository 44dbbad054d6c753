#include "turn_analysis.hpp"

#include <algorithm>

#include "latency_report.hpp"

namespace vesperin::bench {
namespace {

// The run of `role` that started between `from` and `to`.
const StandinRun* runBetween(const std::vector<StandinRun>& runs, const std::string& role,
                             int64_t from, int64_t to) {
  for (const StandinRun& run : runs) {
    if (run.role == role && run.start >= from && run.start <= to) return &run;
  }
  return nullptr;
}

}  // namespace

TurnAnalysis analyseTurn(const TurnTimes& times, int64_t lastLoudSent,
                         const std::vector<StandinRun>& runs) {
  for (std::size_t i = 0; i < kTurnMarkCount; ++i) {
    const auto mark = static_cast<TurnMark>(i);
    if (!times.has(mark)) return {std::nullopt, std::string("no ") + turnMarkName(mark)};
  }
  const auto at = [&times](TurnMark mark) { return times.at(mark); };

  struct Program {
    const char* role;
    TurnMark from;
    TurnMark to;
    int64_t TurnFigures::*inside;
  };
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
  return {f, ""};
}

Summary summarise(std::vector<int64_t> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const auto rank = [n](std::size_t percent) { return (percent * n + 99) / 100 - 1; };
  return {values[rank(50)], values[rank(90)], values.back()};
}

}  // namespace vesperin::bench
