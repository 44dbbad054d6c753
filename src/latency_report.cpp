/*
 * Turns a turn's marks into stage durations and formats them as one line of text. Each duration
 * comes from span, which gives nothing for an unusable pair of marks; latencyBreakdown gives up
 * when that pair is the total's and counts 0 when it is a stage's.
 */
#include "latency_report.hpp"

namespace vesperin {
namespace {

constexpr int64_t kNsPerCentisecond = 10000000;

// From `from` to `to`, or nothing when either is missing or they are in the
// wrong order.
std::optional<int64_t> span(const TurnTimes& times, TurnMark from, TurnMark to) {
  if (!times.has(from) || !times.has(to) || times.at(to) < times.at(from)) return std::nullopt;
  return times.at(to) - times.at(from);
}

}  // namespace

std::optional<LatencyBreakdown> latencyBreakdown(const TurnTimes& times) {
  const auto total = span(times, TurnMark::kLastLoudDatagram, TurnMark::kFirstChunkAccepted);
  if (!total) return std::nullopt;
  LatencyBreakdown latency;
  latency.total = *total;
  latency.silence = span(times, TurnMark::kLastLoudDatagram, TurnMark::kRecorderClosed).value_or(0);
  latency.recognition =
      span(times, TurnMark::kRecogniserStarted, TurnMark::kRecogniserEnded).value_or(0);
  latency.languageModel =
      span(times, TurnMark::kRequestComposed, TurnMark::kResponseReceived).value_or(0);
  latency.synthesis = span(times, TurnMark::kPiperStarted, TurnMark::kFfmpegEnded).value_or(0);
  const int64_t parts =
      latency.silence + latency.recognition + latency.languageModel + latency.synthesis;
  // Nothing here keeps the stages from overlapping or reaching outside the total, so their sum can
  // exceed it: a total of 1000 with parts of 1100 leaves 0.
  latency.node = parts < latency.total ? latency.total - parts : 0;
  return latency;
}

std::string formatSeconds(int64_t ns) {
  // Half a centisecond added before the truncating division does the rounding, and the carry
  // reaches the seconds: 1995000000 gives 200, printed as "2.00".
  const int64_t centis = (ns + kNsPerCentisecond / 2) / kNsPerCentisecond;
  const int64_t fraction = centis % 100;
  // Pads a one-digit fraction: 105 centiseconds reads "1.05", not "1.5".
  return std::to_string(centis / 100) + (fraction < 10 ? ".0" : ".") + std::to_string(fraction);
}

std::string latencyLine(const LatencyBreakdown& latency) {
  return "Latency: " + formatSeconds(latency.total) + " s (silence " +
         formatSeconds(latency.silence) + ", recognition " + formatSeconds(latency.recognition) +
         ", language model " + formatSeconds(latency.languageModel) + ", synthesis " +
         formatSeconds(latency.synthesis) + ", node " + formatSeconds(latency.node) + ")\n";
}

}  // namespace vesperin
